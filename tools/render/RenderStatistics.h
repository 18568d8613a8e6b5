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

    /** What is known of one recording: its length and peak, and its last audible sample (-1: none). */
    struct Recording
    {
        juce::int64 length = 0;
        float peak = 0.0f;
        juce::int64 lastAudibleSample = -1;
    };

    /** The lowest level that counts as audible in a recording with this peak; nothing is, if the peak is 0. */
    static float audibleLevel (float peak);

    RenderStatistics (const Recording& input, const Recording& output, double sampleRate, int repeatSpacingSamples);

    juce::String summaryLine (const juce::String& outputName, bool floatOutput) const;

    double inputSeconds = 0.0;
    double tailSeconds = 0.0;
    double outputSeconds = 0.0;
    double sampleRate = 0.0;
    float peakDb = -100.0f;
    int repeatsHeard = 0;
};
