#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

/**
    The delay engine's memory: a circular line per channel, read with linear interpolation,
    with the same reading and writing as juce::dsp::DelayLine (a sample pushed now is heard
    `delay` pops later), so the two sound the same to the sample.

    What it adds: reset() costs the same whatever the line's length. The line is not
    zeroed; it remembers how much has been written since, and reads of anything older come
    back as silence. A stop, a mode change or a return from bypass in the audio callback
    then costs nothing, even with 4.5 s of memory at 192 kHz.
*/
class DelayMemory
{
public:
    explicit DelayMemory (int maximumDelayInSamples = 0);

    /** Allocates: the channel count comes from the spec. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Allocates. */
    void setMaximumDelayInSamples (int maxDelayInSamples);
    int getMaximumDelayInSamples() const noexcept { return totalSize - 1; }

    void setDelay (float newDelayInSamples) noexcept;
    float getDelay() const noexcept { return delay; }

    void pushSample (int channel, float sample) noexcept;

    /** Reads at delayInSamples (or the current delay when negative); updateReadPointer
        moves on by one sample, as after the last tap read for this sample. */
    float popSample (int channel, float delayInSamples = -1.0f, bool updateReadPointer = true) noexcept;

    /** Empties the line in constant time. */
    void reset() noexcept;

private:
    void resize();

    juce::AudioBuffer<float> buffer;
    std::vector<int> writePos, readPos;
    std::vector<int> readsSinceReset; // capped: past totalSize every sample is fresh
    int numChannels = 0;
    int totalSize = 4;
    float delay = 0.0f;
    int delayInt = 0;
    float delayFrac = 0.0f;
};
