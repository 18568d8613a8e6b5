#pragma once

#include <juce_core/juce_core.h>

/**
    The bytes of a VST3 preset file as VST3 hosts and the factory presets have them: the
    48-byte header, a controller chunk ("Cont"), the component chunk ("Comp": the plug-in's
    state, then the framework's private data with its size and marker), and the list of
    chunks, Cont first. Without a component, the list names the controller chunk only.
*/
juce::MemoryBlock vstPresetHolding (const juce::MemoryBlock& componentState, bool withComponent = true);
