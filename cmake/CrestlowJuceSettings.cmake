# Settings shared by every target that compiles JUCE code. The defines must be identical
# wherever JUCE headers are seen, so they travel as an interface library.
add_library(crestlow_juce_settings INTERFACE)
target_compile_definitions(crestlow_juce_settings INTERFACE
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_VST3_CAN_REPLACE_VST2=0)
# GCC 12 reports false dangling-pointer warnings from inside JUCE's headers.
target_compile_options(crestlow_juce_settings INTERFACE
  $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-pointer>)
