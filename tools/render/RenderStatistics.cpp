/*
 * Works out the summary figures for a finished render from the input and output Recordings and
 * formats them as one line. The repeat count measures both recordings' last audible samples
 * against thresholds that audibleLevel sets from each recording's own peak.
 */
#include "RenderStatistics.h"

// The threshold is the peak times 10^(-60/20), one thousandth of the peak, so a peak of 0.5 gives
// 0.0005. A peak of 0 gives infinity, which no sample exceeds, so lastAudibleSample stays -1.
float RenderStatistics::audibleLevel (float peak)
{
    return peak > 0.0f ? peak * juce::Decibels::decibelsToGain (-audibleRangeDb) : std::numeric_limits<float>::infinity();
}

RenderStatistics::RenderStatistics (const Recording& input, const Recording& output, double rate, int repeatSpacingSamples)
    : inputSeconds ((double) input.length / rate),
      tailSeconds ((double) (output.length - input.length) / rate),
      outputSeconds ((double) output.length / rate),
      sampleRate (rate),
      peakDb (juce::Decibels::gainToDecibels (output.peak, -100.0f))
{
    const auto inputEnd = input.lastAudibleSample;
    const auto outputEnd = output.lastAudibleSample;
    // For example, with the output audible 48000 samples past the input's end and a spacing of
    // 24000, the count is 2. It stays 0 when the input was never audible, the output ends no later
    // than the input, or the spacing is 0.
    if (inputEnd >= 0 && outputEnd > inputEnd && repeatSpacingSamples > 0)
        repeatsHeard = (int) std::lround ((double) (outputEnd - inputEnd) / repeatSpacingSamples);
}

juce::String RenderStatistics::summaryLine (const juce::String& outputName, bool floatOutput) const
{
    return outputName + ": " + juce::String (outputSeconds, 2) + " s (" + juce::String (inputSeconds, 2) + " s input + "
           + juce::String (tailSeconds, 2) + " s tail), " + juce::String ((int) sampleRate) + " Hz stereo "
           + (floatOutput ? "32-bit float" : "24-bit") + ", peak " + juce::String (peakDb, 1) + " dBFS, "
           + juce::String (repeatsHeard) + (repeatsHeard == 1 ? " repeat" : " repeats") + " heard";
}
