# libFuzzer targets. The project builds with gcc, which has no fuzzer runtime,
# so a fuzz target is a small CMake project of its own, configured with
# clang++ as an external project and run as a bounded test.
#
#   corvane_fuzz_project(NAME SOURCE_DIR dir TARGET exe RUNNER script SECONDS n
#                        WATCH dirs...)
#
# WATCH names the folders whose sources the target compiles (read at configure
# time, which the project scripts always run first): the outer build
# re-runs the inner one only when a file there changes, so a build with
# nothing changed does no work.
# The test runs `RUNNER <built exe> SECONDS <work folder>` with label fuzz.
include(ExternalProject)

find_program(CORVANE_CLANGXX NAMES clang++)

# True when clang++ links a fuzzer: the compiler alone is not enough, the
# runtime comes in a package of its own.
function(corvane_fuzzer_works out)
  if(NOT CORVANE_CLANGXX)
    set(${out} FALSE PARENT_SCOPE)
    return()
  endif()
  if(NOT DEFINED CACHE{CORVANE_FUZZER_WORKS})
    set(probe ${CMAKE_BINARY_DIR}/fuzz-probe.cpp)
    file(WRITE ${probe} "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t *, std::size_t) { return 0; }\n")
    execute_process(COMMAND ${CORVANE_CLANGXX} -fsanitize=fuzzer ${probe} -o ${CMAKE_BINARY_DIR}/fuzz-probe
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(rc EQUAL 0)
      set(CORVANE_FUZZER_WORKS TRUE CACHE INTERNAL "clang++ links libFuzzer")
    else()
      set(CORVANE_FUZZER_WORKS FALSE CACHE INTERNAL "clang++ links libFuzzer")
    endif()
  endif()
  set(${out} ${CORVANE_FUZZER_WORKS} PARENT_SCOPE)
endfunction()

function(corvane_fuzz_project name)
  cmake_parse_arguments(F "" "SOURCE_DIR;TARGET;RUNNER;SECONDS" "WATCH" ${ARGN})
  # Fuzz tests run in the default pass only: the sanitizer builds leave them out.
  if(CORVANE_SANITIZE OR CORVANE_TSAN)
    return()
  endif()
  corvane_fuzzer_works(works)
  if(NOT works)
    message(STATUS "${name}: no clang++ with libFuzzer, fuzz test left out")
    return()
  endif()
  set(bin ${CMAKE_BINARY_DIR}/${name})
  ExternalProject_Add(${name}
    SOURCE_DIR ${F_SOURCE_DIR}
    BINARY_DIR ${bin}
    CMAKE_GENERATOR ${CMAKE_GENERATOR}
    CMAKE_ARGS -DCMAKE_CXX_COMPILER=${CORVANE_CLANGXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
    BUILD_BYPRODUCTS ${bin}/${F_TARGET}
    INSTALL_COMMAND "")
  set(watched)
  foreach(dir IN LISTS F_SOURCE_DIR F_WATCH)
    file(GLOB_RECURSE found
         ${dir}/*.cpp ${dir}/*.h ${dir}/*.inc ${dir}/CMakeLists.txt)
    list(APPEND watched ${found})
  endforeach()
  list(REMOVE_DUPLICATES watched)
  ExternalProject_Add_StepDependencies(${name} build ${watched})
  add_test(NAME ${F_TARGET}
           COMMAND ${F_RUNNER} ${bin}/${F_TARGET} ${F_SECONDS} ${CMAKE_BINARY_DIR}/${name}-run)
  set_tests_properties(${F_TARGET} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()
