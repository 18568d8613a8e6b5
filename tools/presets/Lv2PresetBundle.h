#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/**
    An LV2 preset bundle for the plug-in: a manifest naming every preset and one turtle file
    per preset with its label, its description and the plug-in's saved state.

    The state goes in the form the plug-in's LV2 wrapper (JUCE 7) restores: the state blob,
    base64-encoded as JUCE's MemoryBlock writes it, as the string property
    <plug-in URI>:StateString. Hosts apply it through the plug-in's state interface.
*/
class Lv2PresetBundle
{
public:
    explicit Lv2PresetBundle (juce::String pluginUri);

    void add (const juce::String& slug, const juce::String& label, const juce::String& comment, const juce::MemoryBlock& state);

    /** Replaces the folder with the bundle; returns false if a file cannot be written. */
    bool writeTo (const juce::File& bundleFolder) const;

    juce::String getPresetUri (const juce::String& slug) const;

private:
    struct Entry
    {
        juce::String slug, label, comment;
        juce::MemoryBlock state;
    };

    juce::String manifest() const;
    juce::String presetTurtle (const Entry& entry) const;
    static juce::String literal (const juce::String& text);

    juce::String pluginUri;
    std::vector<Entry> entries;
};
