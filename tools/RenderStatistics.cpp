/*
 * Summarises a render for the tool's last line. Durations come from the sample counts and the peak
 * is given in dBFS. Repeats heard are estimated by how many repeat spacings the output's last
 * audible sample lies beyond the input's.
 */
#include "RenderStatistics.h"

RenderStatistics::RenderStatistics (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, double rate, int repeatSpacingSamples)
    : inputSeconds (input.getNumSamples() / rate), tailSeconds ((output.getNumSamples() - input.getNumSamples()) / rate), outputSeconds (output.getNumSamples() / rate), sampleRate (rate)
{
    float peak = 0.0f;
    for (int ch = 0; ch < output.getNumChannels(); ++ch)
        peak = juce::jmax (peak, output.getMagnitude (ch, 0, output.getNumSamples()));
    // A silent output reads -100 dB rather than minus infinity.
    peakDb = juce::Decibels::gainToDecibels (peak, -100.0f);

    const auto inputEnd = lastAudibleSample (input);
    const auto outputEnd = lastAudibleSample (output);
    // Otherwise repeatsHeard is not assigned here. For example, ends 48000 samples apart with a
    // spacing of 24000 give 2.
    if (inputEnd >= 0 && outputEnd > inputEnd && repeatSpacingSamples > 0)
        repeatsHeard = (int) std::lround ((double) (outputEnd - inputEnd) / repeatSpacingSamples);
}

int RenderStatistics::lastAudibleSample (const juce::AudioBuffer<float>& buffer)
{
    float peak = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        peak = juce::jmax (peak, buffer.getMagnitude (ch, 0, buffer.getNumSamples()));
    if (peak <= 0.0f)
        return -1;

    // Audible means within audibleRangeDb of the buffer's own peak, so each buffer is judged by
    // its own level.
    const auto audible = peak * juce::Decibels::decibelsToGain (-audibleRangeDb);
    // Scans backwards, so the first sample found on either channel is the last audible one.
    for (int i = buffer.getNumSamples(); --i >= 0;)
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            if (std::abs (buffer.getSample (ch, i)) >= audible)
                return i;
    return -1;
}

juce::String RenderStatistics::summaryLine (const juce::String& outputName, bool floatOutput) const
{
    return outputName + ": " + juce::String (outputSeconds, 2) + " s (" + juce::String (inputSeconds, 2) + " s input + "
           + juce::String (tailSeconds, 2) + " s tail), " + juce::String ((int) sampleRate) + " Hz stereo "
           + (floatOutput ? "32-bit float" : "24-bit") + ", peak " + juce::String (peakDb, 1) + " dBFS, "
           + juce::String (repeatsHeard) + (repeatsHeard == 1 ? " repeat" : " repeats") + " heard";
}
