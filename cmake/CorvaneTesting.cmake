# Helpers for tests. Labels: unit (no model), model (reads or generates a model), gui (widgets).
# Labels that pick the sanitizer passes of tools/test.sh: engine or sanitize (ASan/UBSan),
# tsan (ThreadSanitizer, and ASan/UBSan too). A Qt test may carry several; a
# GoogleTest one keeps the widest (see corvane_add_gtest).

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
