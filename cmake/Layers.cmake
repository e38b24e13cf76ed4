# How the folders of the tree see each other.
#
# Every folder is one library. Its headers are reached as "<folder>/Name.h" through an
# include root of its own below the build folder (a link to the folder and nothing
# else), which a target gets only by linking that library. So an include that points
# the wrong way, or into a folder the target does not link, does not compile.
#
# project_options: the compile settings of every target of ours (linked PRIVATE, so
# they do not leak into the targets of GoogleTest).

add_library(project_options INTERFACE)
# Wide-character Win32 throughout; XP is the oldest host we run on.
target_compile_definitions(project_options INTERFACE
  UNICODE _UNICODE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0501 WINVER=0x0501 _WIN32_IE=0x0600)
target_compile_options(project_options INTERFACE $<$<COMPILE_LANGUAGE:C,CXX>:-Wall -Wextra>)
target_compile_features(project_options INTERFACE cxx_std_17)
# No run-time type information anywhere: nothing asks a type at run time, and classes
# of the program's layers are derived from in tests, so both sides must agree.
target_compile_options(project_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>)
# Release is what ships: each function in a section of its own, so that the linker
# drops what nothing calls, and binaries without debugging sections or symbols. (Not
# each datum: with -fdata-sections this toolchain puts zero-filled data into the file,
# a 32 KiB buffer of the single-file program among it, instead of leaving it to .bss.)
target_compile_options(project_options INTERFACE
  $<$<AND:$<CONFIG:Release>,$<COMPILE_LANGUAGE:C,CXX>>:-ffunction-sections>)
target_link_options(project_options INTERFACE $<$<CONFIG:Release>:-Wl,--gc-sections -s>)

# product_options: the code that goes into setup.exe (fw, skin, engine, wizard, app)
# needs none of the heavy parts of the C++ run time: no exceptions and no unwinding
# tables, so that the static run time contributes next to nothing. No guarded
# statics either: a function's static object that needs a constructor or destructor
# calls the run time's guard, which throws, and brings in its whole exception
# machinery (tests/release checks the shipped setup.exe for it).
# Its release build is optimised for size: its time goes to the system, not to its
# own loops, and a smaller image loads faster.
add_library(product_options INTERFACE)
target_compile_options(product_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-threadsafe-statics>
  $<$<COMPILE_LANGUAGE:C,CXX>:-fno-asynchronous-unwind-tables>
  $<$<AND:$<CONFIG:Release>,$<COMPILE_LANGUAGE:C,CXX>>:-Os>)

# publish_headers(<target> <folder>): users of <target> include "<folder>/X.h".
function(publish_headers target folder)
  string(REPLACE "/" "_" key ${folder})
  set(root ${CMAKE_BINARY_DIR}/include/${key})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# layer(<folder> [<folder it stands on>...]): declares what the code of <folder> may
# include, for cmake/check_layers.py (the test include_layers), which also refuses a
# loop of files and an include by a relative path. The link lines enforce the same
# direction at compile time; this names it in one table.
function(layer folder)
  list(JOIN ARGN "," below)
  set_property(GLOBAL APPEND PROPERTY SETUP_LAYERS "${folder}=${below}")
endfunction()

# engine_room(<room> <source>... [ROOMS <room>...] [LINKS <library>...]): one room of
# the engine, engine/<room>/, as the library setup_engine_<room>. Its headers are
# "engine/<room>/X.h" to the rooms and layers that link it (ROOMS: the rooms below it
# that it uses; LINKS: other libraries). Called from engine/CMakeLists.txt.
function(engine_room room)
  cmake_parse_arguments(ROOM "" "" "ROOMS;LINKS" ${ARGN})
  list(TRANSFORM ROOM_UNPARSED_ARGUMENTS PREPEND ${room}/)
  add_library(setup_engine_${room} STATIC ${ROOM_UNPARSED_ARGUMENTS})
  publish_headers(setup_engine_${room} engine/${room})
  set(below)
  set(layers)
  foreach(r ${ROOM_ROOMS})
    list(APPEND below setup_engine_${r})
    list(APPEND layers engine/${r})
  endforeach()
  target_link_libraries(setup_engine_${room} PRIVATE project_options product_options PUBLIC ${below} ${ROOM_LINKS})
  layer(engine/${room} ${layers})
endfunction()
