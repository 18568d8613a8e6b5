#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/**
    What the summary line reports about a render: lengths, the output's peak and how many
    repeats can be heard.

    A repeat counts as heard while the sound is within audibleRangeDb of its own peak: the
    count is the number of repeat spacings (the time from one repeat to the next) by which
    the output stays audible after the input has gone quiet (each measured against its own
    peak), rounded to the nearest whole one.
*/
class RenderStatistics
{
public:
    static constexpr float audibleRangeDb = 60.0f;

    RenderStatistics (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, double sampleRate, int repeatSpacingSamples);

    juce::String summaryLine (const juce::String& outputName, bool floatOutput) const;

    double inputSeconds = 0.0;
    double tailSeconds = 0.0;
    double outputSeconds = 0.0;
    double sampleRate = 0.0;
    float peakDb = -100.0f;
    int repeatsHeard = 0;

private:
    /** Index of the last sample within audibleRangeDb of the buffer's peak, -1 if silent. */
    static int lastAudibleSample (const juce::AudioBuffer<float>& buffer);
};
