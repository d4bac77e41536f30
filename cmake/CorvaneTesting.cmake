# Helpers for tests. Labels: unit (no model), model (reads or generates a model), gui (widgets).
# Labels that pick the sanitizer passes of tools/test.sh: engine or sanitize (ASan/UBSan),
# tsan (ThreadSanitizer, and ASan/UBSan too). A Qt test may carry several; a
# GoogleTest one keeps the widest (see corvane_add_gtest).

# corvane_add_gtest(NAME SOURCES... LIBS ... [LABELS ...] [COST SECONDS]): COST, the
# seconds its dearest test takes under the sanitizers, lets ctest start its
# tests first on a clean clone (which has no times of earlier runs).
function(corvane_add_gtest name)
  cmake_parse_arguments(T "" "COST" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main corvane_warnings)
  target_compile_definitions(${name} PRIVATE
    CORVANE_TEST_MODELS_DIR="${CORVANE_TEST_MODELS_DIR}"
    CORVANE_BUILD_DIR="${CMAKE_BINARY_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  # gtest discovery writes its properties out unquoted, so a discovered test
  # keeps one label only: the one that puts it in the widest sanitizer pass
  # (callers may still give a list, escaped or not).
  string(REPLACE "\\" "" T_LABELS "${T_LABELS}")
  if("tsan" IN_LIST T_LABELS)
    set(T_LABELS tsan)
  elseif("engine" IN_LIST T_LABELS)
    set(T_LABELS engine)
  elseif("sanitize" IN_LIST T_LABELS)
    set(T_LABELS sanitize)
  else()
    list(GET T_LABELS 0 T_LABELS)
  endif()
  # The ThreadSanitizer pass runs the tsan tests only: its build leaves the
  # others out (ctest lists them as not built, without a label, so that pass
  # never picks them).
  if(CORVANE_TSAN AND NOT T_LABELS STREQUAL "tsan")
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
  set(cost "")
  if(T_COST)
    set(cost COST ${T_COST})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${cost})
endfunction()

# corvane_add_qtest(NAME SOURCES... LIBS ... [LABELS ...] [SPLIT] [COST SECONDS] [PROPERTIES NAME VALUE...]):
# one Qt Test executable = one CTest test. With SPLIT, one CTest test per test
# function (NAME/function, each in a process of its own), which ctest runs side
# by side: for executables whose functions take minutes each. The functions
# are asked of the executable when ctest starts (-functions), so a function
# added later gets its entry by itself. COST is the seconds the longest entry
# takes under the sanitizers: ctest starts the dearest tests first, and a
# clean clone has no times of earlier runs. PROPERTIES go to every entry
# (values without semicolons).
function(corvane_add_qtest name)
  cmake_parse_arguments(T "SPLIT" "COST" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} Qt6::Test corvane_warnings)
  target_compile_definitions(${name} PRIVATE
    CORVANE_TEST_MODELS_DIR="${CORVANE_TEST_MODELS_DIR}"
    CORVANE_BUILD_DIR="${CMAKE_BINARY_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  set(properties ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${T_PROPERTIES})
  if(T_COST)
    list(APPEND properties COST ${T_COST})
  endif()
  if(NOT T_SPLIT)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" ${properties})
    return()
  endif()
  set(quoted " LABELS [==[${T_LABELS}]==]")
  foreach(value IN LISTS properties)
    string(APPEND quoted " [==[${value}]==]")
  endforeach()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_functions.cmake)
  file(GENERATE OUTPUT ${script} CONTENT "# One ctest entry per test function of ${name}.
set(exe [==[$<TARGET_FILE:${name}>]==])
set(listed \"\")
if(EXISTS \"\${exe}\")
  execute_process(COMMAND [==[${CMAKE_COMMAND}]==] -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
                          \"\${exe}\" -functions
                  OUTPUT_VARIABLE listed ERROR_QUIET TIMEOUT 120)
endif()
string(REGEX MATCHALL \"[A-Za-z_][A-Za-z_0-9]*[(][)]\" functions \"\${listed}\")
if(NOT functions)
  # Not built, or it does not answer: the whole executable, which then fails
  # as it would alone.
  add_test([==[${name}]==] \"\${exe}\")
  set_tests_properties([==[${name}]==] PROPERTIES${quoted}
                       WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==])
endif()
foreach(function IN LISTS functions)
  string(REPLACE \"()\" \"\" function \"\${function}\")
  add_test(\"${name}/\${function}\" \"\${exe}\" \"\${function}\")
  set_tests_properties(\"${name}/\${function}\" PROPERTIES${quoted}
                       WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==])
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
