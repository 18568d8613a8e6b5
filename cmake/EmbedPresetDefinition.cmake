# Writes the factory preset definition into a C++ source file, so programs carry it with
# them and need no data files once installed.
# Usage: cmake -DINPUT=<factory-presets.json> -DOUTPUT=<file.cpp> -P EmbedPresetDefinition.cmake
cmake_minimum_required(VERSION 3.22)
file(READ "${INPUT}" text)
string(FIND "${text}" ")crestlow_presets\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the text that ends the embedded string")
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; edit that file instead.\n"
  "extern const char* const crestlowFactoryPresetDefinition;\n"
  "const char* const crestlowFactoryPresetDefinition = R\"crestlow_presets(${text})crestlow_presets\";\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
