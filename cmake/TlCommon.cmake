# Shared compile settings and helpers for every library, test, benchmark and fuzz target.

add_library(tl_warnings INTERFACE)
target_compile_options(tl_warnings INTERFACE -Wall -Wextra -Werror -Wshadow -Wnon-virtual-dtor)

if(TL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TL_FUZZ)
  # Coverage feedback from every library, not only from the fuzz targets' own files.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# tl_library(name SOURCES ... DEPS ...): a static library with include/ as its public headers.
function(tl_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE tl_warnings ${ARG_PRIVATE_DEPS})
endfunction()

# tl_test(name SOURCES ... DEPS ...): a GoogleTest binary whose cases are registered with CTest.
function(tl_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest_main GTest::gmock tl_warnings)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${ARG_PROPERTIES})
endfunction()

# tl_benchmark(name SOURCES ... DEPS ...): a Google Benchmark program (not run by CTest).
function(tl_benchmark name)
  if(NOT TL_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark_main tl_warnings)
endfunction()

# tl_fuzz(name SOURCES ... DEPS ...): a target defining LLVMFuzzerTestOneInput.
# With TL_FUZZ (clang) it is a libFuzzer binary and CTest runs it briefly on generated input;
# otherwise it links a small replay driver and CTest feeds it pseudo-random and edge inputs.
function(tl_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tl_warnings)
  if(TL_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_test(NAME fuzz.${name} COMMAND ${name} -max_total_time=${TL_FUZZ_SECONDS} -rss_limit_mb=4096)
  else()
    target_link_libraries(${name} PRIVATE tl_fuzz_driver)
    add_test(NAME fuzz.${name} COMMAND ${name} --iterations=20000)
  endif()
endfunction()

set(TL_FUZZ_SECONDS 5 CACHE STRING "Seconds each fuzz target runs under CTest")
add_library(tl_fuzz_driver STATIC ${CMAKE_CURRENT_LIST_DIR}/fuzz_driver.cpp)
target_link_libraries(tl_fuzz_driver PRIVATE tl_warnings)
