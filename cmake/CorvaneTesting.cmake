# Helpers for tests. Labels: unit (no model), model (reads or generates a model), gui (widgets).
# Labels that pick the sanitizer passes of tools/test.sh: engine or sanitize (ASan/UBSan),
# tsan (ThreadSanitizer). A test may carry several.

# corvane_add_gtest(NAME SOURCES... LIBS ... [LABELS ...])
function(corvane_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main corvane_warnings)
  target_compile_definitions(${name} PRIVATE
    CORVANE_TEST_MODELS_DIR="${CORVANE_TEST_MODELS_DIR}"
    CORVANE_BUILD_DIR="${CMAKE_BINARY_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  # gtest discovery passes its properties on unquoted, so several labels
  # need an escaped ";" between them (an already escaped one stays as it is).
  list(JOIN T_LABELS [[\\;]] T_LABELS)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# corvane_add_qtest(NAME SOURCES... LIBS ... [LABELS ...]): one Qt Test executable = one CTest test.
function(corvane_add_qtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} Qt6::Test corvane_warnings)
  target_compile_definitions(${name} PRIVATE
    CORVANE_TEST_MODELS_DIR="${CORVANE_TEST_MODELS_DIR}"
    CORVANE_BUILD_DIR="${CMAKE_BINARY_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
