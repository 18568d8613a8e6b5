#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

/**
    Sets a processor's parameters from command-line text, by parameter ID and in the
    parameter's own units (--time 300, --pitch -5). Choice parameters also take the
    choice's index or its name, written as on screen ("Ping-Pong L") or in lower case with
    dashes (ping-pong-l). Sync takes "off" or a note value as a musician writes it (1/8,
    1/8. or 1/8d, 1/4t; see TempoDivision), not an index, which would read as a note value.
    A value outside the parameter's range is refused, never clamped.
*/
class ParameterAssigner
{
public:
    explicit ParameterAssigner (juce::AudioProcessor& processor);

    juce::StringArray getParameterIDs() const;

    /** Checks the text and sets the parameter; throws RenderError saying what is allowed. */
    void assign (const juce::String& parameterID, const juce::String& text);

    /** The parameter's current plain value (a choice's index). */
    float getValue (const juce::String& parameterID) const;

    /** One help line per parameter: option, range, unit and default. */
    juce::String describeParameters() const;

private:
    juce::RangedAudioParameter& find (const juce::String& parameterID) const;
    float choiceIndexFromText (const juce::AudioParameterChoice& choice, const juce::String& text) const;
    static std::optional<int> syncIndexFromText (const juce::String& text);
    juce::String allowedValues (const juce::RangedAudioParameter& parameter) const;
    juce::String rangeText (const juce::RangedAudioParameter& parameter) const;

    static juce::String unitOf (const juce::String& parameterID);
    static juce::String optionSpelling (const juce::String& choiceName);

    juce::Array<juce::RangedAudioParameter*> parameters;
};
