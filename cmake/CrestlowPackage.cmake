# The Debian package: `make package` builds build/crestlow-pitched-delay_<version>_<arch>.deb.
#
# Its files are install rules of their own component, "system", with destinations relative
# to the install prefix (/usr in the package). The component is left out of a plain
# `cmake --install`, so the per-user install of `make demo` (CrestlowPlugin.cmake) is
# untouched, and the package is made from the same build directory without compiling
# anything twice. The tests need not be built: the package needs only the targets that
# crestlow_package_contents depends on.

set(CRESTLOW_PACKAGE_NAME crestlow-pitched-delay)
set(crestlow_packaging_dir "${PROJECT_SOURCE_DIR}/packaging")
set(crestlow_package_files_dir "${CMAKE_CURRENT_BINARY_DIR}/package-files")
set(crestlow_doc_dir "share/doc/${CRESTLOW_PACKAGE_NAME}")

# Where the package puts things, relative to /usr; the factory presets' places included
# (see "Factory presets" below). VST3 hosts look for system-wide presets in
# /usr/share/vst3/presets/<company>/<plug-in name>.
set(CRESTLOW_PACKAGE_VST3_DIR lib/vst3)
set(CRESTLOW_PACKAGE_LV2_DIR lib/lv2)
set(CRESTLOW_PACKAGE_VST3_PRESET_DIR "share/vst3/presets/Quarnel/Crestlow Pitched Delay Free Demo")

# The changelog names the version it describes; a release needs an entry of its own.
file(STRINGS "${crestlow_packaging_dir}/changelog" crestlow_changelog_top LIMIT_COUNT 1)
if(NOT crestlow_changelog_top MATCHES "^${CRESTLOW_PACKAGE_NAME} \\(${PROJECT_VERSION}\\) ")
  message(WARNING "packaging/changelog does not start with an entry for ${PROJECT_VERSION}")
endif()

set(crestlow_package_targets)
set(crestlow_package_dependencies) # generated files

# The plug-ins and the application.
if(TARGET CrestlowPitchedDelay_VST3)
  install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:CrestlowPitchedDelay_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
    DESTINATION "${CRESTLOW_PACKAGE_VST3_DIR}" USE_SOURCE_PERMISSIONS COMPONENT system EXCLUDE_FROM_ALL)
  list(APPEND crestlow_package_targets CrestlowPitchedDelay_VST3)
endif()
if(TARGET CrestlowPitchedDelay_LV2)
  install(DIRECTORY "${crestlow_lv2_dir}"
    DESTINATION "${CRESTLOW_PACKAGE_LV2_DIR}" USE_SOURCE_PERMISSIONS COMPONENT system EXCLUDE_FROM_ALL)
  list(APPEND crestlow_package_targets CrestlowPitchedDelay_LV2)
endif()
if(TARGET CrestlowPitchedDelay_Standalone)
  install(TARGETS CrestlowPitchedDelay_Standalone RUNTIME DESTINATION bin COMPONENT system EXCLUDE_FROM_ALL)
  install(FILES "${crestlow_packaging_dir}/crestlow-pitched-delay.desktop"
    DESTINATION share/applications COMPONENT system EXCLUDE_FROM_ALL)
  list(APPEND crestlow_package_targets CrestlowPitchedDelay_Standalone)

  # Man pages are installed compressed, without a time stamp in the gzip header.
  set(page "${crestlow_package_files_dir}/CrestlowPitchedDelay.1.gz")
  add_custom_command(OUTPUT "${page}"
    COMMAND "${CMAKE_COMMAND}" -DIN=${crestlow_packaging_dir}/CrestlowPitchedDelay.1 -DOUT=${page}
            -P "${PROJECT_SOURCE_DIR}/cmake/GzipFile.cmake"
    DEPENDS "${crestlow_packaging_dir}/CrestlowPitchedDelay.1" "${PROJECT_SOURCE_DIR}/cmake/GzipFile.cmake"
    VERBATIM)
  install(FILES "${page}" DESTINATION share/man/man1 COMPONENT system EXCLUDE_FROM_ALL)
  list(APPEND crestlow_package_dependencies "${page}")
endif()

# The desktop menu's icon, drawn by the artwork tool at the sizes icon themes look for.
if(TARGET crestlow-make-artwork)
  foreach(size 16 22 24 32 48 64 128 256)
    set(icon "${crestlow_package_files_dir}/icons/${size}x${size}/${CRESTLOW_PACKAGE_NAME}.png")
    add_custom_command(OUTPUT "${icon}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${crestlow_package_files_dir}/icons/${size}x${size}"
      COMMAND crestlow-make-artwork --icon ${size} "${icon}"
      DEPENDS crestlow-make-artwork
      VERBATIM)
    install(FILES "${icon}" DESTINATION share/icons/hicolor/${size}x${size}/apps COMPONENT system EXCLUDE_FROM_ALL)
    list(APPEND crestlow_package_dependencies "${icon}")
  endforeach()
endif()

# The render tool and its man page, made from its --help.
if(TARGET crestlow-render)
  install(TARGETS crestlow-render RUNTIME DESTINATION bin COMPONENT system EXCLUDE_FROM_ALL)
  find_program(HELP2MAN_EXECUTABLE help2man)
  set(page "${crestlow_package_files_dir}/crestlow-render.1.gz")
  add_custom_command(OUTPUT "${page}"
    COMMAND "${CMAKE_COMMAND}" -DHELP2MAN=${HELP2MAN_EXECUTABLE} -DPROGRAM=$<TARGET_FILE:crestlow-render>
            -DINCLUDE=${crestlow_packaging_dir}/crestlow-render.h2m -DVERSION=${PROJECT_VERSION} -DOUT=${page}
            -P "${PROJECT_SOURCE_DIR}/cmake/RenderManPage.cmake"
    DEPENDS crestlow-render "${crestlow_packaging_dir}/crestlow-render.h2m"
            "${PROJECT_SOURCE_DIR}/cmake/RenderManPage.cmake" "${PROJECT_SOURCE_DIR}/cmake/GzipFile.cmake"
    VERBATIM)
  install(FILES "${page}" DESTINATION share/man/man1 COMPONENT system EXCLUDE_FROM_ALL)
  list(APPEND crestlow_package_targets crestlow-render)
  list(APPEND crestlow_package_dependencies "${page}")
endif()

# Licence and history, where Debian keeps them.
set(changelog "${crestlow_package_files_dir}/changelog.gz")
add_custom_command(OUTPUT "${changelog}"
  COMMAND "${CMAKE_COMMAND}" -DIN=${crestlow_packaging_dir}/changelog -DOUT=${changelog}
          -P "${PROJECT_SOURCE_DIR}/cmake/GzipFile.cmake"
  DEPENDS "${crestlow_packaging_dir}/changelog" "${PROJECT_SOURCE_DIR}/cmake/GzipFile.cmake"
  VERBATIM)
install(FILES "${crestlow_packaging_dir}/copyright" "${changelog}"
  DESTINATION "${crestlow_doc_dir}" COMPONENT system EXCLUDE_FROM_ALL)
list(APPEND crestlow_package_dependencies "${changelog}")

# Factory presets: the LV2 preset bundle beside the plug-in, the .vstpreset files where VST3
# hosts look for system-wide presets.
if(TARGET CrestlowPitchedDelay_Presets)
  install(DIRECTORY "${CRESTLOW_LV2_PRESET_BUNDLE}" DESTINATION "${CRESTLOW_PACKAGE_LV2_DIR}" COMPONENT system EXCLUDE_FROM_ALL)
  install(DIRECTORY "${CRESTLOW_VST3_PRESET_FOLDER}/" DESTINATION "${CRESTLOW_PACKAGE_VST3_PRESET_DIR}" COMPONENT system EXCLUDE_FROM_ALL)
  list(APPEND crestlow_package_targets CrestlowPitchedDelay_Presets)
endif()

# Everything the package holds, built: `cmake --build build --target crestlow_package_contents`.
add_custom_target(crestlow_package_contents DEPENDS ${crestlow_package_dependencies})
if(crestlow_package_targets)
  add_dependencies(crestlow_package_contents ${crestlow_package_targets})
endif()

# Binaries stripped and plug-in libraries not executable, as Debian's own helpers leave them.
# This runs after the rules above, on the installed copies of this package's files only.
install(CODE "set(crestlow_bundles \"${CRESTLOW_PACKAGE_VST3_DIR}/CrestlowPitchedDelay.vst3\" \"${CRESTLOW_PACKAGE_LV2_DIR}/CrestlowPitchedDelay.lv2\")"
  COMPONENT system EXCLUDE_FROM_ALL)
install(CODE [[
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  foreach(bundle IN LISTS crestlow_bundles)
    file(GLOB_RECURSE libraries "${root}/${bundle}/*.so")
    foreach(library IN LISTS libraries)
      execute_process(COMMAND strip --remove-section=.comment --remove-section=.note --strip-unneeded "${library}"
        COMMAND_ERROR_IS_FATAL ANY)
      file(CHMOD "${library}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endforeach()
  endforeach()
  foreach(program CrestlowPitchedDelay crestlow-render)
    if(EXISTS "${root}/bin/${program}")
      execute_process(COMMAND strip --remove-section=.comment --remove-section=.note "${root}/bin/${program}"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endforeach()
]] COMPONENT system EXCLUDE_FROM_ALL)

# CPack's Debian generator, for the "system" component alone. dpkg-shlibdeps works out the
# dependencies from the libraries the binaries link. CPack builds the "preinstall" target
# first; without this it would build everything, tests included.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${CRESTLOW_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR Quarnel)
set(CPACK_PACKAGE_CONTACT "Quarnel <${CRESTLOW_CONTACT_EMAIL}>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL system)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_PACKAGE_NAME "${CRESTLOW_PACKAGE_NAME}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quarnel.example/plugins/crestlow-pitched-delay")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The extended description, wrapped as dpkg shows it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "stereo delay whose repeats climb or fall in pitch
A pitch shifter sits inside the delay's feedback loop, so every repeat is
shifted again: at +3 semitones the first repeat is 3 semitones up, the
second 6, the third 9. Three routings let each side repeat on itself or
bounce the repeats between left and right.

This package holds the VST3 and LV2 plug-ins (listed in hosts as Crestlow
Pitched Delay Free Demo), a standalone application for live input, and
crestlow-render, which runs audio files through the delay from the command
line.")
# The window system and JACK are opened at run time, so dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2, libxrender1, libjack-jackd2-0 | libjack0")
# After installing, the package names any user's own copy of the plug-ins (make demo),
# which that user's hosts load instead of the package's.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${crestlow_packaging_dir}/postinst")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
