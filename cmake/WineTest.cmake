# Test registration under Wine. tools/run-tests prepares throwaway prefixes below
# ${WINE_TEST_ROOT}, several per host (pfx-xp32, pfx-xp32_2, ...; WINE_TEST_PREFIXES),
# each with a wineserver and an Xvfb display of its own; a test names the host it needs:
#   xp32   32-bit prefix reporting Windows XP (5.1)
#   w7x64  64-bit prefix reporting Windows 7 (6.1), the program runs under WOW64
# CTest hands the prefixes of a host out as resources of that host (RESOURCE_GROUPS),
# and cmake/wine-test.sh runs the test in the prefix it was given, on that prefix's
# display. So the serial tests of one host run side by side, each in a prefix of its
# own, and message boxes and the wizard are real windows on a screen no other prefix
# draws on.
set(WINE_TEST_ROOT ${CMAKE_BINARY_DIR}/wine-run CACHE INTERNAL "")
set(WINE_TEST_HOSTS xp32 w7x64 CACHE INTERNAL "")
set(WINE_TEST_LAUNCHER ${CMAKE_SOURCE_DIR}/cmake/wine-test.sh CACHE INTERNAL "")
# The slots of one prefix: tools/run-tests gives every prefix this many ("slots": 8 in
# its list); a test that shares its prefix takes one, a SERIAL test all of them.
set(WINE_TEST_SLOTS 8 CACHE INTERNAL "")

# add_wine_test(<name> HOST <host> COMMAND <cmd...> [ENV <VAR=value>...] [LABELS <l>...] [TIMEOUT s] [SERIAL])
# COMMAND: a program target of the build (run with Wine) or any command (a Python
# script that runs Wine itself); either way in the prefix CTest hands out.
# SERIAL: the test installs, takes the single-instance mutex, looks for windows by
# title or reads the screen, so it runs alone in its prefix and on its display.
function(add_wine_test name)
  cmake_parse_arguments(T "SERIAL" "HOST;TIMEOUT" "COMMAND;ENV;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  list(GET T_COMMAND 0 program)
  if(TARGET ${program})
    list(REMOVE_AT T_COMMAND 0)
    set(T_COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${program}> ${T_COMMAND})
  endif()
  add_test(NAME ${name} COMMAND ${WINE_TEST_LAUNCHER} ${T_COMMAND})
  string(REPLACE "/" "\\" build_win "Z:${CMAKE_BINARY_DIR}")
  # WINEPREFIX names the host's first prefix; the launcher takes the one handed out.
  set(env "WINEPREFIX=${WINE_TEST_ROOT}/pfx-${T_HOST}" "WINEDEBUG=-all"
          "SETUP_TEST_BUILD=${build_win}" "SETUP_TEST_HOST=${T_HOST}" ${T_ENV})
  set(slots 1)
  if(T_SERIAL)
    set(slots ${WINE_TEST_SLOTS})
  endif()
  # COST: a fresh build folder (CI) has no measured times yet, so CTest starts the tests
  # with the longest allowance first instead of in the order they were declared; after
  # a run it goes by what it measured.
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} COST ${T_TIMEOUT} ENVIRONMENT "${env}"
                       LABELS "${T_HOST};${T_LABELS}" RESOURCE_GROUPS "${T_HOST}:${slots}")
endfunction()

# add_wine_test_per_host(<name> COMMAND ...): the same test once in every host prefix,
# as <name>_<host>.
function(add_wine_test_per_host name)
  foreach(h ${WINE_TEST_HOSTS})
    add_wine_test(${name}_${h} HOST ${h} ${ARGN})
  endforeach()
endfunction()

# add_wine_test_parts(<name> HOST <host> COMMAND <binary> PARTS <part> <filter>... [options of add_wine_test])
# A long test binary as several CTest entries, so that its tests spread over the host's
# prefixes: <name>_<part> runs the tests of its GoogleTest filter (patterns joined by
# ':', no '-'), <name>_rest every test that no part names, new ones included.
function(add_wine_test_parts name)
  cmake_parse_arguments(P "SERIAL" "HOST;TIMEOUT" "COMMAND;ENV;LABELS;PARTS" ${ARGN})
  set(options HOST ${P_HOST})
  if(P_SERIAL)
    list(APPEND options SERIAL)
  endif()
  if(P_TIMEOUT)
    list(APPEND options TIMEOUT ${P_TIMEOUT})
  endif()
  if(P_ENV)
    list(APPEND options ENV ${P_ENV})
  endif()
  if(P_LABELS)
    list(APPEND options LABELS ${P_LABELS})
  endif()
  set(named)
  while(P_PARTS)
    list(POP_FRONT P_PARTS part filter)
    add_wine_test(${name}_${part} ${options} COMMAND ${P_COMMAND} --gtest_filter=${filter})
    list(APPEND named ${filter})
  endwhile()
  list(JOIN named ":" others)
  add_wine_test(${name}_rest ${options} COMMAND ${P_COMMAND} --gtest_filter=-${others})
endfunction()
