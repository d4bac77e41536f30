# Warnings for the project's own targets only; the libraries we link are not ours.
# The option comes first: read before it exists, a fresh build folder would
# compile without -Werror once and then, configured again, rebuild everything.
option(CORVANE_WERROR "treat warnings in the project's own code as errors" ON)
add_library(corvane_warnings INTERFACE)
target_compile_options(corvane_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  $<$<BOOL:${CORVANE_WERROR}>:-Werror>)

# Sanitizer builds (the asan preset) switch this on for everything we compile.
option(CORVANE_SANITIZE "build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(CORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Thread-sanitizer builds (the tsan preset) for the engine's threaded code.
option(CORVANE_TSAN "build with ThreadSanitizer" OFF)
if(CORVANE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
