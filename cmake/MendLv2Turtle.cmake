# JUCE 7.0.5 writes LV2 turtle that lv2_validate faults and hosts misread. Mends, in the
# bundle's generated files:
# - dsp.ttl: the plug-in is a delay (lv2:DelayPlugin, so hosts list it under Delay, not
#   "Plugin") and a doap:Project, the class its doap:maintainer and doap:release (which
#   carries the version) belong to; its empty foaf:mbox, which hosts read as the turtle
#   file's own path, becomes the given mailto: address (or goes, when none is given);
# - ui.ttl: ui:noUserResize is a feature, not extension data, and opts:interface is extension
#   data, not a feature;
# - manifest.ttl: the property JUCE's program preset stores its program under is described,
#   and so is the class, as LV2's own lv2core.ttl has it: Debian ships that file only with
#   lv2-dev, and a host on a machine without it would list the plug-in as "Plugin".
# Usage: cmake -DBUNDLE=<bundle folder> -DURI=<plug-in URI> [-DEMAIL=<address>] -P MendLv2Turtle.cmake
cmake_minimum_required(VERSION 3.22)

# Replaces `from` in the text, which must hold it: JUCE writing something else
# stops the build rather than leaving a half-mended bundle.
function(mend variable from to)
  string(FIND "${${variable}}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "MendLv2Turtle: JUCE's turtle no longer holds:\n${from}")
  endif()
  string(REPLACE "${from}" "${to}" text "${${variable}}")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

file(READ "${BUNDLE}/dsp.ttl" dsp)
mend(dsp "\ta lv2:Plugin ;\n\tdoap:name" "\ta lv2:DelayPlugin , doap:Project ;\n\tdoap:name")
if(EMAIL)
  mend(dsp "\t\tfoaf:mbox <> ;\n" "\t\tfoaf:mbox <mailto:${EMAIL}> ;\n")
else()
  mend(dsp "\t\tfoaf:mbox <> ;\n" "")
endif()
file(WRITE "${BUNDLE}/dsp.ttl" "${dsp}")

file(READ "${BUNDLE}/ui.ttl" ui)
mend(ui "\t\topts:interface ,\n\t\tui:noUserResize ,\n\t\tui:resize ;" "\t\topts:interface ,\n\t\tui:resize ;")
mend(ui "\t\topts:interface ,\n\t\topts:options ;" "\t\topts:options ;")
file(WRITE "${BUNDLE}/ui.ttl" "${ui}")

file(READ "${BUNDLE}/manifest.ttl" manifest)
string(APPEND manifest
  "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n\n"
  "<${URI}:Program>\n"
  "\ta rdf:Property ;\n"
  "\trdfs:label \"program\" ;\n"
  "\trdfs:comment \"The number of the plug-in's own program that a preset selects.\" .\n\n"
  "lv2:DelayPlugin\n"
  "\ta rdfs:Class ;\n"
  "\trdfs:subClassOf lv2:Plugin ;\n"
  "\trdfs:label \"Delay Plugin\" .\n")
file(WRITE "${BUNDLE}/manifest.ttl" "${manifest}")
