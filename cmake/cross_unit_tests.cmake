# The unit tests of a cross build (arm64), run under qemu by scripts/test: the library's and the
# tool's tests that start no process and need no test server (that one, and the end-to-end
# runs, belong to the native build). GoogleTest is built from the sources that Debian's
# libgtest-dev installs. This file is where the selection is named.
option(TARVANE_CROSS_UNIT_TESTS "Build the unit tests of a cross build" OFF)
if(NOT TARVANE_CROSS_UNIT_TESTS)
  return()
endif()

set(TARVANE_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${TARVANE_GTEST_SOURCE_DIR} googletest EXCLUDE_FROM_ALL SYSTEM)
# GoogleTest's own sources trip g++ 12's false -Wrestrict at -O3: its warnings are not ours.
foreach(target gtest gtest_main gmock gmock_main)
  target_compile_options(${target} PRIVATE -w)
endforeach()

# The library's tests that the Windows build runs too.
set(api_dir ${PROJECT_SOURCE_DIR}/libs/tarvaneapi)
get_directory_property(api_tests DIRECTORY ${api_dir} DEFINITION TARVANEAPI_PORTABLE_TESTS)
list(TRANSFORM api_tests PREPEND ${api_dir}/)
add_executable(tarvaneapi_cross_tests EXCLUDE_FROM_ALL ${api_tests})
target_include_directories(tarvaneapi_cross_tests PRIVATE ${api_dir}/src)
target_link_libraries(tarvaneapi_cross_tests PRIVATE tarvaneapi ZLIB::ZLIB GTest::gtest_main
                      GTest::gmock)
target_compile_definitions(tarvaneapi_cross_tests PRIVATE TARVANE_TESTDATA_DIR="${api_dir}/tests/data")

# The tool's: the command-line framework, the catalog, listings and text.
set(cli_dir ${PROJECT_SOURCE_DIR}/services/cli)
file(GLOB cli_tests CONFIGURE_DEPENDS ${cli_dir}/tests/*_test.cpp)
list(FILTER cli_tests INCLUDE REGEX
     "/(column_writer|commandline_(command|help|parse|quote|resolve|values|completion_scripts)|catalog|listing|terminal_text|platform_explorer_guard)_test\\.cpp$")
add_executable(tarvane_cli_cross_tests EXCLUDE_FROM_ALL ${cli_tests})
target_link_libraries(tarvane_cli_cross_tests PRIVATE tarvane_cli GTest::gtest_main GTest::gmock)
target_compile_definitions(tarvane_cli_cross_tests PRIVATE TARVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

tarvane_libc_compat(tarvaneapi_cross_tests)
tarvane_libc_compat(tarvane_cli_cross_tests)
add_custom_target(tarvane_cross_unit_tests DEPENDS tarvaneapi_cross_tests tarvane_cli_cross_tests)
