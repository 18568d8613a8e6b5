# The plug-in. juce_add_plugin's shared-code target (CrestlowPitchedDelay) is a static
# library holding JUCE and all of the product's code; the format targets, the tests, the
# benchmarks and the tools link it, so JUCE is compiled once per build.
# JUCE's plug-in client does not compile without a format, so the formats are always
# declared; a build of one target (crestlow_tests, say) compiles none of the others.
set(crestlow_formats VST3 LV2 Standalone)
if(AAX_SDK_PATH AND (APPLE OR WIN32))
  juce_set_aax_sdk_path("${AAX_SDK_PATH}")
  list(APPEND crestlow_formats AAX)
endif()

set(CRESTLOW_LV2_URI "https://quarnel.example/plugins/crestlow-pitched-delay")
set(CRESTLOW_CONTACT_EMAIL "dev@quarnel.example") # the LV2's maintainer and the package's contact

juce_add_plugin(CrestlowPitchedDelay
  PRODUCT_NAME "CrestlowPitchedDelay"
  PLUGIN_NAME "Crestlow Pitched Delay Free Demo"
  DESCRIPTION "Crestlow Pitched Delay Free Demo"
  COMPANY_NAME "Quarnel"
  COMPANY_WEBSITE "https://quarnel.example"
  BUNDLE_ID "com.quarnel.crestlowpitcheddelay"
  PLUGIN_MANUFACTURER_CODE Qrnl
  PLUGIN_CODE Clpd
  VERSION 1.4.5
  FORMATS ${crestlow_formats}
  IS_SYNTH FALSE
  NEEDS_MIDI_INPUT FALSE
  NEEDS_MIDI_OUTPUT FALSE
  IS_MIDI_EFFECT FALSE
  EDITOR_WANTS_KEYBOARD_FOCUS TRUE
  COPY_PLUGIN_AFTER_BUILD FALSE
  VST3_CATEGORIES Fx Delay "Pitch Shift" # one element: the SDK's "Pitch Shift" subcategory
  LV2URI "${CRESTLOW_LV2_URI}"
  AAX_IDENTIFIER com.quarnel.crestlowpitcheddelay
  AAX_CATEGORY ePlugInCategory_Harmonic ePlugInCategory_Effect)

# The product's code, by concern; each folder lists its files.
add_subdirectory(source/dsp)
add_subdirectory(source/plugin)
add_subdirectory(source/editor)

# Debian's JUCE patch ignores LV2URI and would use the product name, which hosts refuse.
target_compile_definitions(CrestlowPitchedDelay PUBLIC
  JucePlugin_LV2URI="${CRESTLOW_LV2_URI}"
  JUCE_REPORT_APP_USAGE=0)

target_link_libraries(CrestlowPitchedDelay
  PRIVATE
    juce::juce_audio_utils
    juce::juce_dsp
    juce::juce_recommended_config_flags
  PUBLIC
    crestlow_juce_settings
    PkgConfig::RUBBERBAND
    PkgConfig::AUDIO_CODECS)

# The editor's fonts and artwork, as BinaryData::DMSans_700Bold_ttf, DMSans_400Regular_ttf
# and background_png.
set(crestlow_resources
  "${PROJECT_SOURCE_DIR}/resources/fonts/DMSans_700Bold.ttf"
  "${PROJECT_SOURCE_DIR}/resources/fonts/DMSans_400Regular.ttf"
  "${PROJECT_SOURCE_DIR}/resources/background.png")
juce_add_binary_data(CrestlowBinaryData SOURCES ${crestlow_resources})
set_target_properties(CrestlowBinaryData PROPERTIES POSITION_INDEPENDENT_CODE ON)
# juceaide's rule only watches the list of names; regenerate when a resource itself changes.
add_custom_command(OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_CrestlowBinaryData/JuceLibraryCode/BinaryData1.cpp"
  APPEND DEPENDS ${crestlow_resources})
target_link_libraries(CrestlowPitchedDelay PRIVATE CrestlowBinaryData)

if(CRESTLOW_LTO)
  target_link_libraries(CrestlowPitchedDelay PUBLIC juce::juce_recommended_lto_flags)
endif()

# Executables that link the shared code see JUCE with the same defines and include paths.
function(crestlow_link_shared_code target)
  target_link_libraries(${target} PRIVATE CrestlowPitchedDelay)
  target_compile_definitions(${target} PRIVATE
    $<TARGET_PROPERTY:CrestlowPitchedDelay,COMPILE_DEFINITIONS>)
  target_include_directories(${target} PRIVATE
    $<TARGET_PROPERTY:CrestlowPitchedDelay,INCLUDE_DIRECTORIES>)
endfunction()

# JACK beside ALSA for the Standalone. The switch matters only to the one JUCE file that
# builds the audio device types, so nothing else is recompiled for it; JUCE opens libjack
# at run time (dlopen), so nothing links it and the package only recommends it.
set_source_files_properties("${JUCE_MODULES_DIR}/juce_audio_devices/juce_audio_devices.cpp"
  TARGET_DIRECTORY CrestlowPitchedDelay PROPERTIES COMPILE_DEFINITIONS JUCE_JACK=1)

# The Standalone answers --help and --version, and says it needs a display when there is
# none, before JUCE's GUI starts (source/plugin/StandaloneMain.cpp).
if(TARGET CrestlowPitchedDelay_Standalone)
  target_sources(CrestlowPitchedDelay_Standalone PRIVATE source/plugin/StandaloneMain.cpp)
  target_compile_definitions(CrestlowPitchedDelay_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_ENTRYPOINT=1)
endif()

# The VST3 and LV2 wrappers carry our fixes to JUCE 7.0.5 (cmake/patches).
if(crestlow_formats)
  include(PatchedJucePluginClient)
  crestlow_use_patched_plugin_client(VST3 LV2)
endif()

if(TARGET CrestlowPitchedDelay_LV2)
  get_target_property(crestlow_lv2_dir CrestlowPitchedDelay_LV2 LIBRARY_OUTPUT_DIRECTORY)
  add_custom_command(TARGET CrestlowPitchedDelay_LV2 POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -DTTL=${crestlow_lv2_dir}/dsp.ttl -DPARAMETERS=mode,sync
            -P "${PROJECT_SOURCE_DIR}/cmake/FixLv2ChoiceScalePoints.cmake"
    COMMAND "${CMAKE_COMMAND}" -DBUNDLE=${crestlow_lv2_dir} -DURI=${CRESTLOW_LV2_URI}
            -DEMAIL=${CRESTLOW_CONTACT_EMAIL}
            -P "${PROJECT_SOURCE_DIR}/cmake/MendLv2Turtle.cmake"
    VERBATIM)
  # A changed mend relinks the plug-in, which writes the turtle afresh and mends it again.
  set_property(TARGET CrestlowPitchedDelay_LV2 APPEND PROPERTY LINK_DEPENDS
    "${PROJECT_SOURCE_DIR}/cmake/FixLv2ChoiceScalePoints.cmake" "${PROJECT_SOURCE_DIR}/cmake/MendLv2Turtle.cmake")
endif()

# `cmake --install` puts the plug-ins where Linux hosts look for them.
set(CRESTLOW_VST3_INSTALL_DIR "$ENV{HOME}/.vst3" CACHE PATH "Where the VST3 bundle is installed")
set(CRESTLOW_LV2_INSTALL_DIR "$ENV{HOME}/.lv2" CACHE PATH "Where the LV2 bundle is installed")
set(CRESTLOW_STANDALONE_INSTALL_DIR "$ENV{HOME}/.local/bin" CACHE PATH "Where the Standalone application is installed")
if(TARGET CrestlowPitchedDelay_VST3)
  install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:CrestlowPitchedDelay_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>" DESTINATION "${CRESTLOW_VST3_INSTALL_DIR}" USE_SOURCE_PERMISSIONS)
endif()
if(TARGET CrestlowPitchedDelay_LV2)
  install(DIRECTORY "${crestlow_lv2_dir}" DESTINATION "${CRESTLOW_LV2_INSTALL_DIR}" USE_SOURCE_PERMISSIONS)
endif()
if(TARGET CrestlowPitchedDelay_Standalone)
  install(TARGETS CrestlowPitchedDelay_Standalone RUNTIME DESTINATION "${CRESTLOW_STANDALONE_INSTALL_DIR}")
endif()
