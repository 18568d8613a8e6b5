# cmake -DHELP2MAN=... -DPROGRAM=crestlow-render -DINCLUDE=crestlow-render.h2m -DVERSION=x.y.z
#       -DOUT=crestlow-render.1.gz -P RenderManPage.cmake
# Makes the render tool's man page from its --help with help2man, so the page lists the
# options the tool really has.
if(NOT HELP2MAN)
  message(FATAL_ERROR "help2man is missing (scripts/setup installs it)")
endif()
get_filename_component(dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
set(page "${dir}/crestlow-render.1")
execute_process(COMMAND "${HELP2MAN}" --no-info --no-discard-stderr --section=1 --version-string=${VERSION}
                        "--source=Crestlow Pitched Delay" "--manual=User Commands" --include=${INCLUDE}
                        --output=${page} "${PROGRAM}"
  COMMAND_ERROR_IS_FATAL ANY)

# help2man takes a negative number ("-12 to 12 semitones") for an option: it sets it in
# bold and runs an option whose description starts with one into a single hanging line.
# Numbers go back to plain text, and such options get the two-line layout of the others.
file(READ "${page}" text)
string(REGEX REPLACE "\\\\fB\\\\-([0-9][0-9.]*)\\\\fR" "\\\\-\\1" text "${text}")
string(REGEX REPLACE "\n\\.HP\n(\\\\fB[^\n]*\\\\fR [A-Z|]+) +\\\\-([0-9])" "\n.TP\n\\1\n\\\\-\\2" text "${text}")
file(WRITE "${page}" "${text}")
execute_process(COMMAND "${CMAKE_COMMAND}" -DIN=${page} -DOUT=${OUT} -P "${CMAKE_CURRENT_LIST_DIR}/GzipFile.cmake"
  COMMAND_ERROR_IS_FATAL ANY)
