#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/**
    What the AAX wrapper registers with Pro Tools for this plug-in: names, codes, category,
    version and one component per supported channel configuration.

    Pro Tools and the AAX SDK cannot run on our Linux build machines; this stands in for
    the host's side of registration so that the processor's answers can be checked here,
    the same way the wrapper collects them. It is built into the tests only: the shipped
    plug-ins have no use for it.
*/
struct AaxHostDescription
{
    struct Component
    {
        juce::AudioChannelSet input, output;
        juce::uint32 manufacturerId = 0, productId = 0;
        bool bypassAllowed = true, usesOwnEditor = true, multiMonoAllowed = true;
    };

    juce::String effectIdentifier;
    juce::StringArray effectNames;
    juce::String manufacturerName;
    juce::StringArray packageNames;
    juce::uint32 category = 0;
    juce::uint32 packageVersion = 0;
    juce::uint32 sdkVersion = 0;
    int numMeters = 0;
    std::vector<Component> components;

    /** The stem formats the wrapper offers, in the order it asks about them. */
    static juce::Array<juce::AudioChannelSet> stemFormats();

    /** Packs four characters big-endian, first character in the top byte. */
    static juce::uint32 fourCharCode (const char (&code)[5]);

    /** Builds the description from a temporary processor, as the wrapper does. */
    static AaxHostDescription describe();
};
