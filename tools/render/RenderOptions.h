#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

/**
    What crestlow-render was asked to do, read from its command line.

    Options take their value as the next argument or after '=' (--time 300, --time=300);
    everything that does not start with "--" is a file name. Parameter options are the
    processor's parameter IDs; their values are checked later against the parameters
    themselves (see ParameterAssigner). Throws RenderError for anything it cannot read.
*/
class RenderOptions
{
public:
    static constexpr int minBlockSize = 16;
    static constexpr int maxBlockSize = 8192;
    static constexpr double maxTailSeconds = 600.0;
    static constexpr double minBeatsPerMinute = 20.0;
    static constexpr double maxBeatsPerMinute = 999.0;

    static RenderOptions parse (const juce::StringArray& arguments, const juce::StringArray& parameterIDs);

    /** The text of --help; parameterLines lists the parameter options with their ranges. */
    static juce::String helpText (const juce::String& parameterLines);

    /** The text of --version. */
    static juce::String versionText();

    juce::File input;
    juce::File output;
    std::vector<std::pair<juce::String, juce::String>> parameterValues; // ID and text, in command-line order
    juce::File stateFile; // --state; juce::File() when not given
    juce::String presetName; // --preset; empty when not given
    juce::File saveStateFile; // --save-state
    juce::File spectrogramFile; // --spectrogram
    std::optional<double> tailSeconds; // none: ring out automatically
    std::optional<double> beatsPerMinute; // --bpm: the tempo the play head reports; none: no tempo
    int blockSize = 512;
    bool floatOutput = false;
    bool force = false;
    bool showHelp = false;
    bool showVersion = false;
    bool listPresets = false;
};
