# Shared build helpers.

# hc_glob_sources(<out-var>): the .cpp files of the current folder, tests and
# benchmarks excluded.
function(hc_glob_sources out)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_(test|bench)\\.cpp$")
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# hc_add_folder_tests(LIBS <libs...>): one GoogleTest program per *_test.cpp
# of the current folder, each registered with CTest. Test programs run with
# the folder as working directory and HC_TESTDATA naming the shared test data.
# Tests are listed when ctest runs; listing a program under the sanitizers on
# a loaded machine can take far longer than CMake's 5 s default, and one slow
# listing fails the whole run, so it gets HC_TEST_DISCOVERY_TIMEOUT seconds.
set(HC_TEST_DISCOVERY_TIMEOUT 600 CACHE STRING "Seconds a test program may take to list its tests")
function(hc_add_folder_tests)
  if(NOT HC_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(t IN LISTS tests)
    get_filename_component(name ${t} NAME_WE)
    add_executable(${name} ${t})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE
      HC_TESTDATA="${HC_TESTDATA_DIR}"
      HC_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
    gtest_discover_tests(${name}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT ${HC_TEST_DISCOVERY_TIMEOUT}
      PROPERTIES ENVIRONMENT "HC_REGISTRY_FILE=")
  endforeach()
endfunction()

# hc_add_folder_benchmarks(LIBS <libs...>): one Google Benchmark program per
# *_bench.cpp of the current folder (when HC_BUILD_BENCHMARKS is on). They are
# not registered with CTest: run them by hand, from a release build.
function(hc_add_folder_benchmarks)
  if(NOT HC_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
  foreach(b IN LISTS benches)
    get_filename_component(name ${b} NAME_WE)
    add_executable(${name} ${b})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark_main)
  endforeach()
endfunction()

# hc_export_only(<target> <version-script>): a shared library that exports
# only the symbols its version script names.
function(hc_export_only target script)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${script})
  target_link_options(${target} PRIVATE
    "LINKER:--version-script=${script}" "LINKER:--no-undefined")
endfunction()
