# corvane_test_model(NAME [ARGS...])
#
# Generates ${CMAKE_BINARY_DIR}/test-models/NAME.gguf at build time by running
# cv-make-gguf with ARGS (see README.md). The vocabulary is the generator's own:
# without --vocab in ARGS the 32,000-token SentencePiece one (--vocab spm), or
# --vocab bpe for the byte-level BPE one; a file path is taken too, but must be
# part of the sources or the build, never of a folder beside the clone.
# Every model hangs off the target corvane_test_models; a test that reads one does
#   add_dependencies(<test target> corvane_test_models)
# and finds the file under CORVANE_BUILD_DIR "/test-models/NAME.gguf".
#
#   corvane_test_model(toolchain-gguf-v1 --gguf-v1)   a GGUF version 1 file, for refusals

set(CORVANE_TEST_MODEL_DIR ${CMAKE_BINARY_DIR}/test-models CACHE INTERNAL "")

if(NOT TARGET corvane_test_models)
  add_custom_target(corvane_test_models ALL)
endif()

function(corvane_test_model name)
  set(out ${CORVANE_TEST_MODEL_DIR}/${name}.gguf)
  set(args ${ARGN})
  set(depends cv-make-gguf)
  list(FIND args --vocab vocab_at)
  list(FIND args --gguf-v1 v1_at)
  if(vocab_at EQUAL -1 AND v1_at EQUAL -1)
    list(APPEND args --vocab spm)
  elseif(NOT vocab_at EQUAL -1)
    math(EXPR vocab_at "${vocab_at} + 1")
    list(GET args ${vocab_at} vocab)
    if(NOT vocab MATCHES "^(spm|bpe)$")
      if(NOT EXISTS ${vocab} AND NOT vocab MATCHES "^${CMAKE_BINARY_DIR}/")
        message(FATAL_ERROR "corvane_test_model(${name}): no vocabulary file ${vocab}; "
                            "use the generator's own with --vocab spm or --vocab bpe")
      endif()
      list(APPEND depends ${vocab})
    endif()
  endif()
  # a custom command's output only gets a rule in the directory that consumes
  # it, so each model has its own small target in the caller's directory
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CORVANE_TEST_MODEL_DIR}
    COMMAND cv-make-gguf --out ${out} ${args}
    DEPENDS ${depends}
    COMMENT "Generating test model ${name}.gguf"
    VERBATIM)
  add_custom_target(corvane_test_model_${name} DEPENDS ${out})
  add_dependencies(corvane_test_models corvane_test_model_${name})
endfunction()
