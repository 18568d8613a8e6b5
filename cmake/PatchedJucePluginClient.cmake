# JUCE's plug-in client module with our fixes to its wrappers (cmake/patches/*.patch), for
# JUCE versions whose fixes Debian does not carry yet. The configure copies the module, and
# every other file a patch names, into the build tree, applies the patches there, and points
# the given format wrappers at the copy; /usr/share/juce stays untouched. A patch that no
# longer applies (a different JUCE) stops the configure: mend the patch or drop it.
find_program(CRESTLOW_PATCH_EXECUTABLE patch REQUIRED)

function(crestlow_use_patched_plugin_client)
  set(formats ${ARGN})
  set(modules "${JUCE_MODULES_DIR}")
  set(copy "${CMAKE_BINARY_DIR}/patched-juce-modules")
  file(GLOB patches CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/patches/*.patch")
  list(SORT patches)
  # A patch edited in place re-runs the configure, which redoes the copy.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patches})

  # Files outside the plug-in client module that the patches change (paths from "+++ b/...").
  set(named_files)
  foreach(patch IN LISTS patches)
    file(STRINGS "${patch}" targets REGEX "^\\+\\+\\+ b/")
    list(TRANSFORM targets REPLACE "^\\+\\+\\+ b/([^\t]*).*$" "\\1")
    list(APPEND named_files ${targets})
  endforeach()
  list(REMOVE_DUPLICATES named_files)

  # Redo the copy only when the patches or the JUCE files it copies change (a Debian update
  # may change them and keep the version), so that an ordinary re-configure does not
  # rebuild the wrappers. A changed JUCE file also re-runs the configure.
  file(GLOB_RECURSE juce_sources "${modules}/juce_audio_plugin_client/*")
  foreach(file IN LISTS named_files)
    list(APPEND juce_sources "${modules}/${file}")
  endforeach()
  list(SORT juce_sources)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${juce_sources})
  set(fingerprint "${modules} ${JUCE_VERSION}")
  foreach(file IN LISTS patches juce_sources)
    file(SHA256 "${file}" hash)
    string(APPEND fingerprint " ${hash}")
  endforeach()
  set(stamp "${copy}/.applied")
  set(applied "")
  if(EXISTS "${stamp}")
    file(READ "${stamp}" applied)
  endif()

  if(NOT applied STREQUAL fingerprint)
    file(REMOVE_RECURSE "${copy}")
    file(COPY "${modules}/juce_audio_plugin_client" DESTINATION "${copy}")
    foreach(file IN LISTS named_files)
      get_filename_component(folder "${copy}/${file}" DIRECTORY)
      file(COPY "${modules}/${file}" DESTINATION "${folder}")
    endforeach()
    # JUCE's sources end lines with CR LF; the patches are kept with plain line ends.
    foreach(file IN LISTS named_files)
      file(READ "${copy}/${file}" text)
      string(REPLACE "\r\n" "\n" text "${text}")
      file(WRITE "${copy}/${file}" "${text}")
    endforeach()
    foreach(patch IN LISTS patches)
      execute_process(
        COMMAND "${CRESTLOW_PATCH_EXECUTABLE}" -p1 --forward --batch --fuzz=0 --no-backup-if-mismatch -i "${patch}"
        WORKING_DIRECTORY "${copy}"
        RESULT_VARIABLE result
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
      if(NOT result EQUAL 0)
        message(FATAL_ERROR "${patch} does not apply to the JUCE modules in ${modules}:\n${output}")
      endif()
    endforeach()
    # file(COPY) keeps the system files' old times; a fresh copy must still rebuild what
    # was built from the previous one.
    file(GLOB_RECURSE copied "${copy}/*")
    file(TOUCH_NOCREATE ${copied})
    file(WRITE "${stamp}" "${fingerprint}")
    message(STATUS "JUCE plug-in client patched in ${copy}")
  endif()

  foreach(format IN LISTS formats)
    set(wrapper juce_audio_plugin_client_${format})
    if(NOT TARGET ${wrapper}) # a format this platform does not build
      continue()
    endif()
    get_target_property(sources ${wrapper} INTERFACE_SOURCES)
    set(patched_sources)
    foreach(source IN LISTS sources)
      string(REPLACE "${modules}/juce_audio_plugin_client/" "${copy}/juce_audio_plugin_client/" source "${source}")
      list(APPEND patched_sources "${source}")
    endforeach()
    set_target_properties(${wrapper} PROPERTIES INTERFACE_SOURCES "${patched_sources}")
    # The patched copies of files from other modules come before the system's.
    if(TARGET CrestlowPitchedDelay_${format})
      target_include_directories(CrestlowPitchedDelay_${format} BEFORE PRIVATE "${copy}")
    endif()
  endforeach()
endfunction()
