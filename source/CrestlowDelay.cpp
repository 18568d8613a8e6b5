#include "CrestlowDelay.h"

#include <algorithm>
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

    // The delay line is read a whole run ahead of writing it back, which is right only while
    // the run is no longer than the line's delay (the shorter one while two taps are read):
    // a longer block (a host's big offline blocks, or the shortest times with a slow
    // shifter) goes round the loop in slices. A slice also ends where a fade ends.
    const auto requestedDelay = delayLine.getDelay();
    for (int start = 0; start < numSamples;)
    {
        beginMoves (requestedDelay);
        const auto length = sliceLength (numSamples - start);
        readDelayLine (start, length);
        shiftDelayedSignal (start, length);
        processSlice (block.getChannelPointer (0), block.getChannelPointer (1), start, length);
        finishSlice (length);
        start += length;
    }

    // Reading two taps moves the line's delay setting; it keeps holding the one requested.
    delayLine.setDelay (requestedDelay);
}

void CrestlowDelay::beginMoves (float requestedDelay) noexcept
{
    // Nothing to fade where nothing sounds (a mode set at load time, or before the first repeat).
    if (modeFadeRemaining == 0 && flushRemaining == 0 && requestedMode != mode && loopIsSilent (requestedDelay))
        mode = requestedMode;

    if (modeFadeRemaining == 0 && flushRemaining == 0 && requestedMode != mode)
    {
        modeFadeRemaining = moveSteps();
        loopLevel.reset (modeFadeRemaining);
        loopLevel.setTargetValue (0.0f);
        inputLevel.reset (modeFadeRemaining);
        inputLevel.setTargetValue (0.0f);
    }

    if (tapFadeRemaining == 0 && requestedDelay != heardDelay)
    {
        // An empty line has nothing to fade from.
        if (heardDelay >= 0.0f)
        {
            fadingDelay = heardDelay;
            tapFadeRemaining = tapFadeSteps();
        }
        heardDelay = requestedDelay;
    }
}

int CrestlowDelay::sliceLength (int remaining) const noexcept
{
    auto shortestTap = heardDelay;
    if (tapFadeRemaining > 0)
    {
        shortestTap = std::min (shortestTap, fadingDelay);
        remaining = std::min (remaining, tapFadeRemaining);
    }
    if (modeFadeRemaining > 0)
        remaining = std::min (remaining, modeFadeRemaining);
    if (flushRemaining > 0)
        remaining = std::min (remaining, flushRemaining);
    return juce::jlimit (1, juce::jmax (1, remaining), (int) shortestTap);
}

void CrestlowDelay::readDelayLine (int start, int numSamples)
{
    auto* delayedL = delayedBuffer.getWritePointer (0, start);
    auto* delayedR = delayedBuffer.getWritePointer (1, start);

    if (tapFadeRemaining == 0)
    {
        if (delayLine.getDelay() != heardDelay)
            delayLine.setDelay (heardDelay);
        for (int i = 0; i < numSamples; ++i)
        {
            delayedL[i] = delayLine.popSample (0);
            delayedR[i] = delayLine.popSample (1);
        }
        return;
    }

    // A smoothstep from the old tap to the new one: no edge at either end of the fade.
    const auto fadeLength = (float) tapFadeSteps();
    const auto done = fadeLength - (float) tapFadeRemaining;
    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = (done + (float) (i + 1)) / fadeLength;
        const auto w = t * t * (3.0f - 2.0f * t);
        const auto oldL = delayLine.popSample (0, fadingDelay, false);
        const auto newL = delayLine.popSample (0, heardDelay, true);
        const auto oldR = delayLine.popSample (1, fadingDelay, false);
        const auto newR = delayLine.popSample (1, heardDelay, true);
        delayedL[i] = oldL + (newL - oldL) * w;
        delayedR[i] = oldR + (newR - oldR) * w;
    }
}

void CrestlowDelay::processSlice (float* left, float* right, int start, int numSamples)
{
    left += start;
    right += start;
    const auto* shiftedLeft = shiftedBuffer.getReadPointer (0, start);
    const auto* shiftedRight = shiftedBuffer.getReadPointer (1, start);
    auto g = decibelsToGain (feedbackDb.getTargetValue());

    for (int i = 0; i < numSamples; ++i)
    {
        if (feedbackDb.isSmoothing())
            g = decibelsToGain (feedbackDb.getNextValue());
        const auto presence = engaged.getNextValue();
        const auto loop = loopLevel.getNextValue();
        const auto intoLoop = presence * inputLevel.getNextValue();
        const auto wet = mixPercent.getNextValue() * 0.01f * presence;

        const auto inL = left[i];
        const auto inR = right[i];
        const auto wetL = shiftedLeft[i] * loop;
        const auto wetR = shiftedRight[i] * loop;
        const auto feedL = inL * intoLoop;
        const auto feedR = inR * intoLoop;

        float toLeft, toRight;
        switch (mode)
        {
            case pingPongLeft:
                toLeft = ((feedL + feedR) * 0.5f + wetR) * g;
                toRight = wetL * g;
                break;
            case pingPongRight:
                toLeft = wetR * g;
                toRight = ((feedL + feedR) * 0.5f + wetL) * g;
                break;
            default:
                toLeft = (feedL + wetL) * g;
                toRight = (feedR + wetR) * g;
                break;
        }

        const auto intoLeft = sanitiseForLine (toLeft);
        const auto intoRight = sanitiseForLine (toRight);
        delayLine.pushSample (0, intoLeft);
        delayLine.pushSample (1, intoRight);
        silentRun = (intoLeft == 0.0f && intoRight == 0.0f) ? std::min (silentRun + 1, emptyLoopRun) : 0;

        const auto dry = 1.0f - wet;
        left[i] = inL * dry + wetL * wet;
        right[i] = inR * dry + wetR * wet;
    }
}

void CrestlowDelay::finishSlice (int numSamples)
{
    if (tapFadeRemaining > 0)
        tapFadeRemaining = std::max (0, tapFadeRemaining - numSamples);

    // The old routing has faded out: the loop starts over in the new one.
    if (modeFadeRemaining > 0 && (modeFadeRemaining = std::max (0, modeFadeRemaining - numSamples)) == 0)
    {
        mode = requestedMode;
        startOver();
    }

    // What the shifter held has run out: its output fades back in.
    if (flushRemaining > 0 && (flushRemaining = std::max (0, flushRemaining - numSamples)) == 0)
    {
        loopLevel.reset (moveSteps());
        loopLevel.setTargetValue (1.0f);
    }
}

// Silence has entered the line for longer than a trip round the loop: the line and the
// shifter hold nothing.
bool CrestlowDelay::loopIsSilent (float requestedDelay) const noexcept
{
    const auto longestTap = std::max ({ requestedDelay, heardDelay, fadingDelay });
    const auto latency = pitchShifter != nullptr ? pitchShifter->getLatencySamples() : 0;
    return (double) silentRun > (double) longestTap + latency + shifterFlushMarginSeconds * sampleRate;
}

int CrestlowDelay::moveSteps() const noexcept
{
    return juce::jmax (1, (int) std::round (moveSeconds * sampleRate));
}

int CrestlowDelay::tapFadeSteps() const noexcept
{
    return juce::jmax (1, (int) std::round (tapFadeSeconds * sampleRate));
}

void CrestlowDelay::startOver() noexcept
{
    delayLine.reset();
    heardDelay = -1.0f;
    tapFadeRemaining = 0;
    modeFadeRemaining = 0;

    silentRun = 0;
    const auto latency = pitchShifter != nullptr ? pitchShifter->getLatencySamples() : 0;
    flushRemaining = latency + (int) std::round (shifterFlushMarginSeconds * sampleRate) + 1;
    loopLevel.setCurrentAndTargetValue (0.0f);
    inputLevel.reset (moveSteps());
    inputLevel.setCurrentAndTargetValue (0.0f);
    inputLevel.setTargetValue (1.0f);
}

void CrestlowDelay::setEngaged (bool shouldBeEngaged, bool immediately) noexcept
{
    const auto target = shouldBeEngaged ? 1.0f : 0.0f;
    if (immediately)
        engaged.setCurrentAndTargetValue (target);
    else
        engaged.setTargetValue (target);
}

bool CrestlowDelay::isDisengaged() const noexcept
{
    return ! engaged.isSmoothing() && engaged.getCurrentValue() == 0.0f;
}

void CrestlowDelay::skipMoves() noexcept
{
    feedbackDb.setCurrentAndTargetValue (feedbackDb.getTargetValue());
    mixPercent.setCurrentAndTargetValue (mixPercent.getTargetValue());
    engaged.setCurrentAndTargetValue (engaged.getTargetValue());
    loopLevel.setCurrentAndTargetValue (1.0f);
    inputLevel.setCurrentAndTargetValue (1.0f);
    modeFadeRemaining = 0;
    flushRemaining = 0;
    mode = requestedMode;
    tapFadeRemaining = 0;
    heardDelay = -1.0f;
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

    feedbackDb.reset ((double) sampleRate, moveSeconds);
    feedbackDb.setCurrentAndTargetValue (-6.0f);
    mixPercent.reset ((double) sampleRate, moveSeconds);
    mixPercent.setCurrentAndTargetValue (100.0f);
    engaged.reset ((double) sampleRate, moveSeconds);
    loopLevel.setCurrentAndTargetValue (1.0f);
    inputLevel.setCurrentAndTargetValue (1.0f);
    modeFadeRemaining = 0;
    flushRemaining = 0;
    mode = requestedMode;
    tapFadeRemaining = 0;
    heardDelay = -1.0f;
    silentRun = emptyLoopRun;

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
