# Checking variants, each in a build directory of its own (see the Makefile):
#   CRESTLOW_SANITIZER=address  AddressSanitizer + UndefinedBehaviorSanitizer; any report fails
#   CRESTLOW_SANITIZER=thread   ThreadSanitizer
#   CRESTLOW_FUZZ=ON            libFuzzer targets (clang); every JUCE and product file gets
#                               coverage feedback, so the fuzzer learns the XML parser's paths
# The flags travel with crestlow_juce_settings, so JUCE, the product code and every test
# program are instrumented alike; Rubber Band is the system library and is not.
set(CRESTLOW_SANITIZER "" CACHE STRING "Sanitizer for the whole build: address (with undefined) or thread")
set_property(CACHE CRESTLOW_SANITIZER PROPERTY STRINGS "" address thread)
option(CRESTLOW_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

set(crestlow_sanitize_flags)
if(CRESTLOW_SANITIZER STREQUAL "address")
  set(crestlow_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined
      "-fsanitize-ignorelist=${CMAKE_CURRENT_LIST_DIR}/ubsan-ignorelist.txt")
elseif(CRESTLOW_SANITIZER STREQUAL "thread")
  set(crestlow_sanitize_flags -fsanitize=thread)
elseif(CRESTLOW_SANITIZER)
  message(FATAL_ERROR "CRESTLOW_SANITIZER must be address or thread, not '${CRESTLOW_SANITIZER}'")
endif()

if(CRESTLOW_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "CRESTLOW_FUZZ needs clang (libFuzzer), e.g. CXX=clang++-14")
  endif()
  if(CRESTLOW_SANITIZER STREQUAL "thread")
    message(FATAL_ERROR "CRESTLOW_FUZZ goes with CRESTLOW_SANITIZER=address, not thread")
  endif()
  target_compile_options(crestlow_juce_settings INTERFACE -fsanitize=fuzzer-no-link)
endif()

if(crestlow_sanitize_flags)
  # Line tables and frame pointers give readable reports at little cost in build time.
  target_compile_options(crestlow_juce_settings INTERFACE ${crestlow_sanitize_flags} -fno-omit-frame-pointer -g1)
  target_link_options(crestlow_juce_settings INTERFACE ${crestlow_sanitize_flags})
endif()
