/*
 * Collects presets in memory and writes them as Turtle: a manifest pointing to one file per
 * preset, each holding the label, the description and the state as a base64 literal. The manifest
 * and the preset files share the prefix block and the URIs from getPresetUri, so both name each
 * preset alike. writeTo writes only the entries added before it is called.
 */
#include "Lv2PresetBundle.h"

namespace
{
constexpr auto prefixes = "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                          "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                          "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                          "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                          "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                          "\n";
}

Lv2PresetBundle::Lv2PresetBundle (juce::String uri) : pluginUri (std::move (uri)) {}

void Lv2PresetBundle::add (const juce::String& slug, const juce::String& label, const juce::String& comment, const juce::MemoryBlock& state)
{
    entries.push_back ({ slug, label, comment, state });
}

juce::String Lv2PresetBundle::getPresetUri (const juce::String& slug) const
{
    // The slug rising-fifths gives the plug-in URI followed by /presets/rising-fifths.
    return pluginUri + "/presets/" + slug;
}

juce::String Lv2PresetBundle::literal (const juce::String& text)
{
    // Backslashes are escaped before quotes; in the other order the backslash added before a quote
    // would itself be doubled.
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

juce::String Lv2PresetBundle::manifest() const
{
    // The wrapper's state property is nowhere described; say what it is, so the presets read cleanly.
    juce::String ttl (prefixes);
    // The property is the plug-in URI plus ":StateString", the same name presetTurtle stores each
    // state under.
    ttl << "<" << pluginUri << ":StateString>\n"
        << "\ta rdf:Property ;\n"
        << "\trdfs:label \"plug-in state\" ;\n"
        << "\trdfs:comment \"The plug-in's saved state, base64-encoded, as its LV2 wrapper stores and restores it.\" .\n\n";
    for (const auto& entry : entries)
        ttl << "<" << getPresetUri (entry.slug) << ">\n"
            << "\ta pset:Preset ;\n"
            << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
            << "\trdfs:seeAlso <" << entry.slug << ".ttl> .\n\n";
    return ttl;
}

juce::String Lv2PresetBundle::presetTurtle (const Entry& entry) const
{
    return juce::String (prefixes)
           + "<" + getPresetUri (entry.slug) + ">\n"
           + "\ta pset:Preset ;\n"
           + "\tlv2:appliesTo <" + pluginUri + "> ;\n"
           + "\trdfs:label " + literal (entry.label) + " ;\n"
           + "\trdfs:comment " + literal (entry.comment) + " ;\n"
           + "\tstate:state [\n"
           + "\t\t<" + pluginUri + ":StateString> " + literal (entry.state.toBase64Encoding()) + "\n"
           + "\t] .\n";
}

bool Lv2PresetBundle::writeTo (const juce::File& bundleFolder) const
{
    // A fresh folder, so a preset taken out of the definition leaves no file behind.
    if (bundleFolder.exists() && ! bundleFolder.deleteRecursively())
        return false;
    if (! bundleFolder.createDirectory())
        return false;

    // It stops at the first failed write, leaving the files written so far in place.
    if (! bundleFolder.getChildFile ("manifest.ttl").replaceWithText (manifest()))
        return false;
    for (const auto& entry : entries)
        if (! bundleFolder.getChildFile (entry.slug + ".ttl").replaceWithText (presetTurtle (entry)))
            return false;
    return true;
}
