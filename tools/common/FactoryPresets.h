#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

/**
    The factory presets, read from their one definition (presets/factory-presets.json).

    Each preset is a name, a one-line description and the value of every parameter, by
    parameter ID and written as crestlow-render takes it (a number in the parameter's own
    units, a choice by its name). The build turns the same definition into the LV2 preset
    bundle and the VST3 preset files, and builds it into the programs that need it.
*/
class FactoryPresets
{
public:
    struct Preset
    {
        juce::String name;
        juce::String description;
        std::vector<std::pair<juce::String, juce::String>> settings; // parameter ID and value, in definition order

        /** "Rising Fifths" -> "rising-fifths": for URIs, file names and the command line. */
        juce::String getSlug() const;
    };

    /** Reads a definition; throws std::runtime_error saying what is wrong with it. */
    static FactoryPresets fromJson (const juce::String& text);

    /** The definition this program was built with. */
    static const FactoryPresets& builtIn();

    const std::vector<Preset>& getPresets() const noexcept { return presets; }

    /** By name, ignoring case, spaces and punctuation ("Rising Fifths", rising-fifths); nullptr if none. */
    const Preset* find (const juce::String& name) const;

    /** One line per preset: its name and what it does. */
    juce::String describe() const;

private:
    static juce::String keyOf (const juce::String& name);

    std::vector<Preset> presets;
};
