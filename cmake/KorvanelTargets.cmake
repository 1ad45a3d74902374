# One static library per folder: sources in src/, public headers in include/, GoogleTest
# files in tests/ (*_test.cc), all picked up by name so that adding a file needs no edit here.

set(KORVANEL_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wnull-dereference
    -Wimplicit-fallthrough)
if(KORVANEL_WERROR)
  list(APPEND KORVANEL_WARNINGS -Werror)
endif()

function(korvanel_apply_warnings target)
  target_compile_options(${target} PRIVATE ${KORVANEL_WARNINGS})
endfunction()

# korvanel_scale_test_timeouts(<test program> <seconds>)
# Under a sanitizer every test runs several times slower (KORVANEL_TEST_TIME_SCALE), so the
# time limit of each test gtest_discover_tests found in <test program> grows by that factor,
# and the test finds the factor in its environment (tests/support/test_time_scale.h) for the
# waits it bounds itself. Both are set when ctest reads the test list, which leaves the
# program's build steps as they are in a build without a sanitizer.
function(korvanel_scale_test_timeouts program seconds)
  if(KORVANEL_TEST_TIME_SCALE EQUAL 1)
    return()
  endif()
  math(EXPR scaled "${seconds} * ${KORVANEL_TEST_TIME_SCALE}")
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${program}_timeouts.cmake")
  file(WRITE "${script}"
       "foreach(test IN LISTS ${program}_TESTS)\n"
       "  set_tests_properties(\"\${test}\" PROPERTIES TIMEOUT ${scaled}\n"
       "                       ENVIRONMENT KORVANEL_TEST_TIME_SCALE=${KORVANEL_TEST_TIME_SCALE})\n"
       "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# korvanel_scale_test(<test> <seconds>)
# The same for one test of add_test in the current folder: its time limit is <seconds>
# times the scale, and the scale is in its environment.
function(korvanel_scale_test test seconds)
  math(EXPR scaled "${seconds} * ${KORVANEL_TEST_TIME_SCALE}")
  set_tests_properties(${test} PROPERTIES TIMEOUT ${scaled})
  if(NOT KORVANEL_TEST_TIME_SCALE EQUAL 1)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
                 KORVANEL_TEST_TIME_SCALE=${KORVANEL_TEST_TIME_SCALE})
  endif()
endfunction()

# korvanel_library(<name> [DEPS <targets>...] [TEST_DEPS <targets>...] [TEST_MAIN <source>]
#                  [TEST_SOURCES <sources>...] [TEST_DATA <folder>])
# Builds the library of the current folder and, when tests are on, <name>_tests. TEST_MAIN
# gives the tests a main of their own in place of GoogleTest's; TEST_SOURCES adds the bodies
# of fixtures the test files share, compiled once for the program instead of in every file
# that includes them; TEST_DATA names the tests' data folder when it is not the folder's own
# tests/data.
function(korvanel_library name)
  cmake_parse_arguments(ARG "" "TEST_MAIN;TEST_DATA" "DEPS;TEST_DEPS;TEST_SOURCES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cc")
  if(NOT sources)
    message(STATUS "${name}: no sources yet, skipped")
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                     PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  korvanel_apply_warnings(${name})

  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cc")
  if(KORVANEL_BUILD_TESTS AND tests)
    add_executable(${name}_tests ${tests})
    target_include_directories(${name}_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src"
                                                     "${CMAKE_CURRENT_SOURCE_DIR}/tests")
    if(ARG_TEST_MAIN)
      target_sources(${name}_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_TEST_MAIN}")
    endif()
    foreach(source IN LISTS ARG_TEST_SOURCES)
      target_sources(${name}_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/${source}")
    endforeach()
    target_link_libraries(${name}_tests PRIVATE ${name} korvanel_test_support
                          ${ARG_TEST_DEPS} GTest::gtest GTest::gmock)
    if(NOT ARG_TEST_MAIN)
      target_link_libraries(${name}_tests PRIVATE GTest::gtest_main)
    endif()
    korvanel_apply_warnings(${name}_tests)
    if(NOT ARG_TEST_DATA)
      set(ARG_TEST_DATA "${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
    endif()
    target_compile_definitions(${name}_tests PRIVATE KORVANEL_TEST_DATA_DIR="${ARG_TEST_DATA}")
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
    korvanel_scale_test_timeouts(${name}_tests 120)
  endif()
endfunction()

# korvanel_jack_tests(<name> SOURCES <files>... DEPS <targets>...)
# Device tests against the private JACK server that scripts/test.sh starts: labelled "jack",
# run one at a time, each with a timeout; they skip themselves when no server was started.
function(korvanel_jack_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT KORVANEL_BUILD_TESTS)
    return()
  endif()
  if(NOT TARGET korvanel_jack)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(KORVANEL_JACK REQUIRED IMPORTED_TARGET GLOBAL jack)
    add_library(korvanel_jack ALIAS PkgConfig::KORVANEL_JACK)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} korvanel_test_support PkgConfig::KORVANEL_JACK
                        GTest::gtest GTest::gtest_main)
  korvanel_apply_warnings(${name})
  gtest_discover_tests(${name} TEST_PREFIX "jack." DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS jack RESOURCE_LOCK jack TIMEOUT 120)
  korvanel_scale_test_timeouts(${name} 120)
endfunction()
