# Factory presets. One definition, presets/factory-presets.json, is built into the programs
# that need it (crestlow_add_factory_presets) and turned by the build into an LV2 preset
# bundle and VST3 preset files, both written from the plug-in's own saved state.
set(CRESTLOW_PRESET_DEFINITION "${PROJECT_SOURCE_DIR}/presets/factory-presets.json")
# What the command-line programs share: preset reading, parameter assignment, output files.
set(CRESTLOW_TOOLS_COMMON "${PROJECT_SOURCE_DIR}/tools/common")

# Adds the definition, as text in a generated source file, and its reader to a target.
function(crestlow_add_factory_presets target)
  set(embedded "${CMAKE_CURRENT_BINARY_DIR}/${target}_factory_presets.cpp")
  add_custom_command(OUTPUT "${embedded}"
    COMMAND "${CMAKE_COMMAND}" -DINPUT=${CRESTLOW_PRESET_DEFINITION} -DOUTPUT=${embedded}
            -P "${PROJECT_SOURCE_DIR}/cmake/EmbedPresetDefinition.cmake"
    DEPENDS "${CRESTLOW_PRESET_DEFINITION}" "${PROJECT_SOURCE_DIR}/cmake/EmbedPresetDefinition.cmake"
    VERBATIM)
  target_sources(${target} PRIVATE "${CRESTLOW_TOOLS_COMMON}/FactoryPresets.cpp" "${embedded}")
  target_include_directories(${target} PRIVATE "${CRESTLOW_TOOLS_COMMON}")
endfunction()

if(NOT (TARGET CrestlowPitchedDelay_VST3 AND TARGET CrestlowPitchedDelay_LV2))
  return()
endif()

# JUCE with plug-in hosting, for programs that load the built plug-ins as a host does. The
# plug-in itself must not carry hosting, so this is a copy of its own.
add_library(crestlow_plugin_host STATIC)
target_compile_definitions(crestlow_plugin_host PUBLIC
  JUCE_STANDALONE_APPLICATION=1
  JUCE_PLUGINHOST_VST3=1
  JUCE_PLUGINHOST_LV2=1)
target_link_libraries(crestlow_plugin_host
  PRIVATE juce::juce_audio_processors juce::juce_recommended_config_flags
  PUBLIC crestlow_juce_settings)
if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS) # what JUCE gives its own apps and plug-ins
  target_link_libraries(crestlow_plugin_host PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()

function(crestlow_link_plugin_host target)
  target_link_libraries(${target} PRIVATE crestlow_plugin_host)
  target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:crestlow_plugin_host,COMPILE_DEFINITIONS>)
  target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:crestlow_plugin_host,INCLUDE_DIRECTORIES>)
endfunction()

# The definition as saved states and the LV2 bundle, from the plug-in's processor.
add_executable(crestlow-make-presets
  tools/presets/MakePresetsMain.cpp
  tools/presets/Lv2PresetBundle.cpp
  tools/common/ParameterAssigner.cpp)
crestlow_link_shared_code(crestlow-make-presets)
crestlow_add_factory_presets(crestlow-make-presets)

# The saved states as .vstpreset files, as the VST3 wrapper lays them out.
add_executable(crestlow-make-vst3-presets tools/presets/MakeVst3PresetsMain.cpp)
crestlow_link_shared_code(crestlow-make-vst3-presets)

set(crestlow_presets_dir "${PROJECT_BINARY_DIR}/presets")
set(CRESTLOW_LV2_PRESET_BUNDLE "${crestlow_presets_dir}/lv2/CrestlowPitchedDelayPresets.lv2")
set(CRESTLOW_VST3_PRESET_FOLDER "${crestlow_presets_dir}/vst3")
add_custom_command(OUTPUT "${crestlow_presets_dir}/lv2.stamp"
  COMMAND crestlow-make-presets "${CRESTLOW_LV2_PRESET_BUNDLE}" "${crestlow_presets_dir}/states"
  COMMAND "${CMAKE_COMMAND}" -E touch "${crestlow_presets_dir}/lv2.stamp"
  DEPENDS crestlow-make-presets
  COMMENT "Writing the factory presets for LV2"
  VERBATIM)
add_custom_command(OUTPUT "${crestlow_presets_dir}/vst3.stamp"
  COMMAND crestlow-make-vst3-presets "${crestlow_presets_dir}/states" "${CRESTLOW_VST3_PRESET_FOLDER}"
  COMMAND "${CMAKE_COMMAND}" -E touch "${crestlow_presets_dir}/vst3.stamp"
  DEPENDS crestlow-make-vst3-presets "${crestlow_presets_dir}/lv2.stamp"
  COMMENT "Writing the factory presets for VST3"
  VERBATIM)
add_custom_target(CrestlowPitchedDelay_Presets ALL
  DEPENDS "${crestlow_presets_dir}/lv2.stamp" "${crestlow_presets_dir}/vst3.stamp")

# The LV2 bundle goes beside the plug-in's; VST3 presets go where VST3 hosts look for them,
# <preset root>/<company>/<plug-in name> (per user: ~/.vst3/presets; system: /usr/share/vst3/presets).
set(CRESTLOW_LV2_PRESET_INSTALL_DIR "" CACHE PATH "Where the LV2 preset bundle is installed (empty: beside the plug-in, in CRESTLOW_LV2_INSTALL_DIR)")
set(CRESTLOW_VST3_PRESET_INSTALL_DIR "$ENV{HOME}/.vst3/presets" CACHE PATH "The VST3 preset root the factory presets are installed under")
get_target_property(crestlow_company CrestlowPitchedDelay JUCE_COMPANY_NAME)
get_target_property(crestlow_plugin_name CrestlowPitchedDelay JUCE_PLUGIN_NAME)
if(CRESTLOW_LV2_PRESET_INSTALL_DIR)
  install(DIRECTORY "${CRESTLOW_LV2_PRESET_BUNDLE}" DESTINATION "${CRESTLOW_LV2_PRESET_INSTALL_DIR}")
else()
  install(DIRECTORY "${CRESTLOW_LV2_PRESET_BUNDLE}" DESTINATION "${CRESTLOW_LV2_INSTALL_DIR}")
endif()
install(DIRECTORY "${CRESTLOW_VST3_PRESET_FOLDER}/"
  DESTINATION "${CRESTLOW_VST3_PRESET_INSTALL_DIR}/${crestlow_company}/${crestlow_plugin_name}")
