# corvane_test_model(NAME [ARGS...])
#
# Generates ${CMAKE_BINARY_DIR}/test-models/NAME.gguf at build time by running
# cv-make-gguf with ARGS (see README.md). Without --vocab in ARGS the 32,000-token
# llama-spm vocabulary from the shared test models is used. Every model hangs off
# the target corvane_test_models; a test that reads one does
#   add_dependencies(<test target> corvane_test_models)
# and finds the file under CORVANE_BUILD_DIR "/test-models/NAME.gguf".

set(CORVANE_TEST_MODEL_DIR ${CMAKE_BINARY_DIR}/test-models CACHE INTERNAL "")
set(CORVANE_TEST_VOCAB_DIR ${CORVANE_TEST_MODELS_DIR}/vocab CACHE INTERNAL "")

if(NOT TARGET corvane_test_models)
  add_custom_target(corvane_test_models ALL)
endif()

function(corvane_test_model name)
  set(out ${CORVANE_TEST_MODEL_DIR}/${name}.gguf)
  set(args ${ARGN})
  list(FIND args --vocab vocab_at)
  if(vocab_at EQUAL -1)
    set(vocab ${CORVANE_TEST_VOCAB_DIR}/ggml-vocab-llama-spm.gguf)
    list(APPEND args --vocab ${vocab})
  else()
    math(EXPR vocab_at "${vocab_at} + 1")
    list(GET args ${vocab_at} vocab)
  endif()
  # a custom command's output only gets a rule in the directory that consumes
  # it, so each model has its own small target in the caller's directory
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CORVANE_TEST_MODEL_DIR}
    COMMAND cv-make-gguf --out ${out} ${args}
    DEPENDS cv-make-gguf ${vocab}
    COMMENT "Generating test model ${name}.gguf"
    VERBATIM)
  add_custom_target(corvane_test_model_${name} DEPENDS ${out})
  add_dependencies(corvane_test_models corvane_test_model_${name})
endfunction()
