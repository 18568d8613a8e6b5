#include "CrestlowDelay.h"

#include <cmath>

namespace
{
float decibelsToGain (float dB) noexcept
{
    return dB > -100.0f ? std::pow (10.0f, dB * 0.05f) : 0.0f;
}

// What enters the delay line: tiny tails end in exact zeros, and a value that is not
// finite is dropped so that one bad input sample cannot circulate until the next reset.
float sanitiseForLine (float value) noexcept
{
    if (! std::isfinite (value) || std::abs (value) < CrestlowDelay::flushThreshold)
        return 0.0f;
    return value;
}
} // namespace

void CrestlowDelay::process (juce::dsp::AudioBlock<float> block)
{
    const juce::ScopedNoDenormals noDenormals;

    const auto numSamples = (int) block.getNumSamples();
    if (numSamples <= 0 || block.getNumChannels() < 2)
        return;

    if (pitchChanged.exchange (false))
        rebuildPitchShifter();

    if (delayedBuffer.getNumSamples() < numSamples || delayedBuffer.getNumChannels() < 2)
    {
        delayedBuffer.setSize (2, numSamples, false, true, true);
        shiftedBuffer.setSize (2, numSamples, false, true, true);
    }

    const auto wet = mixPercent.getNextValue() / 100.0f;
    const auto dry = 1.0f - wet;
    const auto g = decibelsToGain (feedbackDb.getTargetValue());

    // The delay line is read a whole run ahead of writing it back, which is right only while
    // the run is no longer than the line's delay: a longer block (a host's big offline
    // blocks, or the shortest times with a slow shifter) goes round the loop in slices.
    const auto slice = juce::jlimit (1, numSamples, (int) delayLine.getDelay());
    for (int start = 0; start < numSamples; start += slice)
        processSlice (block.getChannelPointer (0), block.getChannelPointer (1), start, std::min (slice, numSamples - start), wet, dry, g);
}

void CrestlowDelay::processSlice (float* left, float* right, int start, int numSamples, float wet, float dry, float g)
{
    auto* delayedL = delayedBuffer.getWritePointer (0, start);
    auto* delayedR = delayedBuffer.getWritePointer (1, start);
    for (int i = 0; i < numSamples; ++i)
    {
        delayedL[i] = delayLine.popSample (0);
        delayedR[i] = delayLine.popSample (1);
    }

    shiftDelayedSignal (start, numSamples);

    left += start;
    right += start;
    const auto* wetLeft = shiftedBuffer.getReadPointer (0, start);
    const auto* wetRight = shiftedBuffer.getReadPointer (1, start);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto inL = left[i];
        const auto inR = right[i];
        const auto wetL = wetLeft[i];
        const auto wetR = wetRight[i];

        float toLeft, toRight;
        switch (mode)
        {
            case pingPongLeft:
                toLeft = ((inL + inR) * 0.5f + wetR) * g;
                toRight = wetL * g;
                break;
            case pingPongRight:
                toLeft = wetR * g;
                toRight = ((inL + inR) * 0.5f + wetL) * g;
                break;
            default:
                toLeft = (inL + wetL) * g;
                toRight = (inR + wetR) * g;
                break;
        }

        delayLine.pushSample (0, sanitiseForLine (toLeft));
        delayLine.pushSample (1, sanitiseForLine (toRight));

        left[i] = inL * dry + wetL * wet;
        right[i] = inR * dry + wetR * wet;
    }
}

void CrestlowDelay::shiftDelayedSignal (int first, int numSamples)
{
    if (pitchShifter == nullptr || ! pitchShifter->isPrepared())
    {
        shiftedBuffer.clear (first, numSamples);
        return;
    }

    for (int start = first; start < first + numSamples; start += maxShifterSlice)
    {
        const auto length = std::min (maxShifterSlice, first + numSamples - start);
        const float* inputs[] = { delayedBuffer.getReadPointer (0, start), delayedBuffer.getReadPointer (1, start) };
        float* outputs[] = { shiftedBuffer.getWritePointer (0, start), shiftedBuffer.getWritePointer (1, start) };
        pitchShifter->process (inputs, outputs, length);
    }
}

void CrestlowDelay::rebuildPitchShifter()
{
    if (sampleRate <= 0.0f)
        return;

    pitchShifter.reset();

    auto ratio = std::pow (2.0f, pitchSemitones / 12.0f);
    if (! std::isfinite (ratio) || ratio <= 0.1f)
        ratio = 1.0f;

    if (sampleRate < 8000.0f || sampleRate > 192000.0f)
        return;

    try
    {
        pitchShifter = std::make_unique<FastRubberBandPitchShifter> ((int) sampleRate, 2, ratio < 4.0f ? ratio : 1.0f);
        if (! pitchShifter->isPrepared())
            pitchShifter.reset();
    }
    catch (...)
    {
        pitchShifter.reset();
    }
}

void CrestlowDelay::reset()
{
    if (sampleRate <= 0.0f)
        return;

    feedbackDb.reset ((double) sampleRate, 0.0);
    feedbackDb.setCurrentAndTargetValue (-6.0f);
    mixPercent.reset ((double) sampleRate, 0.0);
    mixPercent.setCurrentAndTargetValue (100.0f);

    if (pitchShifter != nullptr && pitchShifter->isPrepared())
    {
        try
        {
            pitchShifter->reset();
        }
        catch (...)
        {
            rebuildPitchShifter();
        }
    }

    delayLine.reset();
    delayedBuffer.clear();
    shiftedBuffer.clear();
}
