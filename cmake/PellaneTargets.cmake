# Helpers shared by the module folders.

# pell_add_tests(<name> [ENGINES] LIBS <targets...>)
# Builds every tests/*.cpp of the calling folder into one GoogleTest program and
# registers each test case with CTest, so ctest -j runs them side by side.
# ENGINES: the program's PostgreSQL instances (PostgreSQL/*) share one private
# cluster, so they run as one CTest test, in one process.
function(pell_add_tests name)
  cmake_parse_arguments(ARG "ENGINES" "" "LIBS" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT test_sources)
    return()
  endif()
  add_executable(${name} ${test_sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    PELL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
    PELL_BUILD_DIR="${CMAKE_BINARY_DIR}")
  if(ARG_ENGINES)
    target_link_libraries(${name} PRIVATE pelldbtesting)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-PostgreSQL/*"
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    add_test(NAME ${name}.PostgreSQL COMMAND ${name} --gtest_filter=PostgreSQL/*)
    set_tests_properties(${name}.PostgreSQL PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 1200)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()

# pell_add_benchmark(<name> LIBS <targets...>)
# Builds tests/bench/*.cpp into a Google Benchmark program (not a CTest test).
function(pell_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  if(NOT benchmark_FOUND)
    return()
  endif()
  file(GLOB bench_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/bench/*.cpp)
  if(NOT bench_sources)
    return()
  endif()
  add_executable(${name} ${bench_sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# pell_tests_timeout(<seconds> <test names...>)
# A time limit for named tests of a pell_add_tests program: they are discovered
# when CTest runs, so the property is set by a file CTest reads after the list.
function(pell_tests_timeout seconds)
  string(MD5 id "${seconds};${ARGN}")
  set(file ${CMAKE_CURRENT_BINARY_DIR}/pell_timeouts_${id}.cmake)
  set(lines "")
  foreach(test IN LISTS ARGN)
    string(APPEND lines "set_tests_properties([==[${test}]==] PROPERTIES TIMEOUT ${seconds})\n")
  endforeach()
  file(WRITE ${file} "${lines}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# pell_add_fuzz_target(<name> LIBS <targets...>)
# tests/fuzz/<name>Fuzz.cpp of the calling folder defines LLVMFuzzerTestOneInput;
# tests/fuzz/<name>/ holds its seed corpus and the reproducers of faults found.
# With PELL_FUZZ the target is a libFuzzer program (clang, scripts/fuzz.sh);
# otherwise a small driver feeds it every file of the corpus, as the CTest test
# Fuzz.<name>.
function(pell_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  set(target fuzz_${name})
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/${name}Fuzz.cpp)
  if(PELL_FUZZ)
    add_executable(${target} ${source})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${target} ${source} ${CMAKE_SOURCE_DIR}/lib/base/tests/fuzz/FuzzDriver.cpp)
    add_test(NAME Fuzz.${name} COMMAND ${target} ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/${name})
  endif()
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/lib/base/tests/fuzz)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
endfunction()
