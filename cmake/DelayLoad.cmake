# Import libraries whose DLL is loaded on the first call of one of its functions.
#
# A mode of setup.exe that never calls into a DLL then never loads it: the silent
# install needs no common controls, the wizard no COM and no shell until its
# install or uninstall runs. dlltool writes the library from a list of the functions
# (with their stdcall argument bytes); the binding code is the C run time's
# __delayLoadHelper2, whose notification hook (engine/host/DelayLoad.cpp) loads the DLL
# from the system folder by its full path.
#
# delay_import_library(<target> <dll> <function@bytes>...): an INTERFACE library
# <target> that links the delay-load import library for <dll>. A function used but
# not listed is not resolved by it: the normal import library, if linked too, takes
# it and loads the DLL at start-up (the release checks of tests/release see that).

find_program(SETUP_DLLTOOL NAMES i686-w64-mingw32-dlltool REQUIRED)

function(delay_import_library target dll)
  set(dir ${CMAKE_BINARY_DIR}/delayload)
  set(def ${dir}/${target}.def)
  set(lib ${dir}/lib${target}.a)
  list(JOIN ARGN "\n" exports)
  set(text "LIBRARY ${dll}\nEXPORTS\n${exports}\n")
  file(MAKE_DIRECTORY ${dir})
  # Written and built at configure time: the list only changes with this file's
  # callers, which reconfigure the build.
  set(old "")
  if(EXISTS ${def})
    file(READ ${def} old)
  endif()
  if(NOT old STREQUAL text OR NOT EXISTS ${lib})
    file(WRITE ${def} "${text}")
    execute_process(COMMAND ${SETUP_DLLTOOL} -m i386 --as-flags=--32 -k -d ${def} -D ${dll} -y ${lib}
                    RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "dlltool could not write ${lib}: ${err}")
    endif()
  endif()
  add_library(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE ${lib})
  # The hook that loads the DLL from the system folder lives in the engine library; a
  # program that does not link the engine keeps the run time's own load by name.
  target_link_options(${target} INTERFACE -Wl,--undefined=___pfnDliNotifyHook2)
  # The import slot of a function starts out pointing at its binding thunk. A call
  # through the slot (the headers declare these functions dllimport) does not make
  # the 32-bit linker take the thunk in, and the slot would stay 0: each thunk is
  # asked for by name.
  foreach(fn ${ARGN})
    target_link_options(${target} INTERFACE -Wl,--undefined=_${fn})
  endforeach()
endfunction()
