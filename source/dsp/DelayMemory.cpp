/*
 * Keeps a circular line per channel in which writes and reads both step backward one slot per
 * sample, so the slot delayInt ahead of the read position holds the sample pushed delayInt samples
 * earlier. Resizing empties the line. reset() only clears a per-channel read count, and popSample
 * treats slots older than that count as silence.
 */
#include "DelayMemory.h"

#include <cmath>

DelayMemory::DelayMemory (int maximumDelayInSamples)
{
    setMaximumDelayInSamples (maximumDelayInSamples);
}

void DelayMemory::prepare (const juce::dsp::ProcessSpec& spec)
{
    numChannels = (int) spec.numChannels;
    resize();
}

void DelayMemory::setMaximumDelayInSamples (int maxDelayInSamples)
{
    // One slot more than the longest delay, so index2 at delayInt + 1 still exists.
    totalSize = juce::jmax (4, maxDelayInSamples + 1);
    resize();
}

void DelayMemory::resize()
{
    buffer.setSize (numChannels, totalSize, false, false, true);
    buffer.clear();
    writePos.assign ((size_t) numChannels, 0);
    readPos.assign ((size_t) numChannels, 0);
    readsSinceReset.assign ((size_t) numChannels, 0);
    // Clamps the kept delay to the new length.
    setDelay (delay);
}

void DelayMemory::setDelay (float newDelayInSamples) noexcept
{
    // Example: 10.25 gives delayInt 10 and delayFrac 0.25.
    delay = juce::jlimit (0.0f, (float) getMaximumDelayInSamples(), newDelayInSamples);
    delayInt = (int) std::floor (delay);
    delayFrac = delay - (float) delayInt;
}

void DelayMemory::pushSample (int channel, float sample) noexcept
{
    auto& pos = writePos[(size_t) channel];
    buffer.setSample (channel, pos, sample);
    // Adding totalSize - 1 keeps the remainder non-negative: from 0 the next slot is totalSize -
    // 1.
    pos = (pos + totalSize - 1) % totalSize;
}

float DelayMemory::popSample (int channel, float delayInSamples, bool updateReadPointer) noexcept
{
    if (delayInSamples >= 0.0f)
        setDelay (delayInSamples);

    const auto ch = (size_t) channel;
    auto index1 = readPos[ch] + delayInt;
    auto index2 = index1 + 1;
    if (index2 >= totalSize)
    {
        index1 %= totalSize;
        index2 %= totalSize;
    }

    // The sample at index1 was the (reads - delayInt)-th written since the reset; one
    // written before the reset is silence.
    const auto reads = readsSinceReset[ch];
    const auto value1 = reads >= delayInt ? buffer.getSample (channel, index1) : 0.0f;
    const auto value2 = reads >= delayInt + 1 ? buffer.getSample (channel, index2) : 0.0f;
    const auto result = value1 + delayFrac * (value2 - value1);

    if (updateReadPointer)
    {
        readPos[ch] = (readPos[ch] + totalSize - 1) % totalSize;
        // Counting stops at totalSize + 1, above delayInt + 1 for any delay, so it cannot
        // overflow.
        if (reads <= totalSize)
            readsSinceReset[ch] = reads + 1;
    }
    return result;
}

void DelayMemory::reset() noexcept
{
    // Reading and writing stay where they are; what was written before now reads as silence.
    std::fill (readsSinceReset.begin(), readsSinceReset.end(), 0);
}
