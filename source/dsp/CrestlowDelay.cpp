#include "CrestlowDelay.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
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
    if (numSamples <= 0 || block.getNumChannels() < 2 || ! loopShifter.canShift())
        return;

    if (pitchChanged.exchange (false))
        loopShifter.changePitch (pitchSemitones);

    // The loop's delay stays the set time: the delay line makes up for a new shifter's latency.
    if (loopShifter.update (numSamples))
        setDelayTimeSamples (delayTimeSamples);

    // The processor hands over at most the prepared block size; only a caller that did not
    // prepare the engine for its blocks gets the buffers grown here.
    if (delayedBuffer.getNumSamples() < numSamples || delayedBuffer.getNumChannels() < 2)
    {
        delayedBuffer.setSize (2, numSamples, false, true, true);
        shiftedBuffer.setSize (2, numSamples, false, true, true);
    }

    if (isIdle (block))
        return;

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
        loopShifter.process (delayedBuffer, shiftedBuffer, start, length);
        processSlice (block.getChannelPointer (0), block.getChannelPointer (1), start, length);
        finishSlice (length);
        start += length;
    }

    // Reading two taps moves the line's delay setting; it keeps holding the one requested
    // (which a shifter swapped in meanwhile may have changed).
    delayLine.setDelay (lastDelaySamples >= 0.0f ? lastDelaySamples : requestedDelay);
}

void CrestlowDelay::beginMoves (float requestedDelay) noexcept
{
    // Nothing to fade where nothing sounds (a mode set at load time, or before the first repeat).
    if (modeFadeRemaining == 0 && requestedMode != mode && loopIsSilent (requestedDelay))
        mode = requestedMode;

    if (modeFadeRemaining == 0 && requestedMode != mode)
    {
        modeFadeRemaining = moveSteps();
        loopLevel.reset (modeFadeRemaining);
        loopLevel.setTargetValue (0.0f);
        inputLevel.reset (modeFadeRemaining);
        inputLevel.setTargetValue (0.0f);
    }

    // After the loop was emptied, the shifter's output stays shut until the fresh shifter is
    // in, then fades in: one that arrives after new sound has reached it starts on an edge.
    if (modeFadeRemaining == 0 && loopLevel.getTargetValue() < 1.0f && ! loopShifter.isShut())
    {
        loopLevel.reset (moveSteps());
        loopLevel.setTargetValue (1.0f);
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
    auto g = juce::Decibels::decibelsToGain (feedbackDb.getTargetValue());

    for (int i = 0; i < numSamples; ++i)
    {
        if (feedbackDb.isSmoothing())
            g = juce::Decibels::decibelsToGain (feedbackDb.getNextValue());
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

    // The old routing has faded out: the loop is emptied, shifter included, and starts
    // over in the new one.
    if (modeFadeRemaining > 0 && (modeFadeRemaining = std::max (0, modeFadeRemaining - numSamples)) == 0)
    {
        mode = requestedMode;
        emptyLoop();
    }
}

// Nothing can sound: the shifter sleeps, the delay line holds only silence, no move is under
// way and the block brings silence. The block passes untouched (silence in, silence out);
// the line's contents are all zeros, so not moving through it changes nothing.
bool CrestlowDelay::isIdle (const juce::dsp::AudioBlock<float>& block) noexcept
{
    if (! loopShifter.isAsleep() || silentRun <= delayLine.getMaximumDelayInSamples() || modeFadeRemaining > 0 || tapFadeRemaining > 0
        || requestedMode != mode || delayLine.getDelay() != heardDelay || engaged.isSmoothing() || loopLevel.isSmoothing()
        || inputLevel.isSmoothing() || feedbackDb.isSmoothing() || mixPercent.isSmoothing())
        return false;

    return LoopShifter::isSilent (block.getChannelPointer (0), block.getChannelPointer (1), (int) block.getNumSamples());
}

// Silence has entered the line for longer than a trip round the loop: the line and the
// shifter hold nothing.
bool CrestlowDelay::loopIsSilent (float requestedDelay) const noexcept
{
    const auto longestTap = std::max ({ requestedDelay, heardDelay, fadingDelay });
    const auto latency = loopShifter.getLatencySamples();
    return (double) silentRun > (double) longestTap + latency + 0.05 * sampleRate;
}

int CrestlowDelay::stepsFor (double seconds, double rate) noexcept
{
    return juce::jmax (1, (int) std::round (seconds * rate));
}

int CrestlowDelay::moveSteps() const noexcept
{
    return stepsFor (moveSeconds, sampleRate);
}

int CrestlowDelay::tapFadeSteps() const noexcept
{
    return stepsFor (tapFadeSeconds, sampleRate);
}

void CrestlowDelay::emptyLoop()
{
    const auto feedback = feedbackDb;
    const auto mix = mixPercent;
    const auto presence = engaged;
    reset();
    feedbackDb = feedback;
    mixPercent = mix;
    engaged = presence;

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

// Every fade finished at once: the loop heard at full level, in the requested routing,
// reading the requested delay.
void CrestlowDelay::endMoves() noexcept
{
    loopLevel.setCurrentAndTargetValue (1.0f);
    inputLevel.setCurrentAndTargetValue (1.0f);
    modeFadeRemaining = 0;
    mode = requestedMode;
    tapFadeRemaining = 0;
    heardDelay = -1.0f;
}

void CrestlowDelay::skipMoves() noexcept
{
    feedbackDb.setCurrentAndTargetValue (feedbackDb.getTargetValue());
    mixPercent.setCurrentAndTargetValue (mixPercent.getTargetValue());
    engaged.setCurrentAndTargetValue (engaged.getTargetValue());
    endMoves();
}

int CrestlowDelay::getShifterLatencySamples() const noexcept
{
    return loopShifter.getLatencySamples();
}

void CrestlowDelay::setDelayTimeSamples (int samples)
{
    delayTimeSamples = samples;
    const auto lineDelay = (float) juce::jmax (1, samples - getShifterLatencySamples());
    if (lineDelay != lastDelaySamples)
    {
        delayLine.setDelay (lineDelay);
        lastDelaySamples = lineDelay;
    }
}

void CrestlowDelay::prepare (double newSampleRate, int maximumBlockSize, bool isNonRealtime)
{
    sampleRate = (float) newSampleRate;
    const auto blockSize = juce::jmax (1, maximumBlockSize);
    delayLine.prepare ({ newSampleRate, (juce::uint32) blockSize, 2 });
    delayLine.setMaximumDelayInSamples (juce::jmax (1, (int) (sampleRate * 4.5f)));
    lastDelaySamples = -1.0f;
    pitchChanged = false;
    loopShifter.prepare (newSampleRate, pitchSemitones, isNonRealtime);

    if (delayedBuffer.getNumChannels() != 2 || delayedBuffer.getNumSamples() != blockSize)
    {
        delayedBuffer.setSize (2, blockSize);
        shiftedBuffer.setSize (2, blockSize);
    }
    reset();
}

void CrestlowDelay::rebuildPitchShifter()
{
    if (sampleRate <= 0.0f)
        return;
    loopShifter.prepare (sampleRate, pitchSemitones, loopShifter.isNonRealtime());
}

void CrestlowDelay::reset()
{
    if (sampleRate <= 0.0f)
        return;

    // Mix and feedback stand at their settings: the next start fades the engine in at them.
    feedbackDb.reset ((double) sampleRate, moveSeconds);
    feedbackDb.setCurrentAndTargetValue (feedbackDb.getTargetValue());
    mixPercent.reset ((double) sampleRate, moveSeconds);
    mixPercent.setCurrentAndTargetValue (mixPercent.getTargetValue());
    engaged.reset ((double) sampleRate, moveSeconds);
    endMoves();
    silentRun = emptyLoopRun;

    // A shifter that has heard audio still holds some of it. Offline it is replaced here;
    // otherwise it goes silent now and a fresh one for the same pitch follows from the worker.
    loopShifter.empty();

    delayLine.reset();
    delayedBuffer.clear();
    shiftedBuffer.clear();

    // A shut shifter's fresh replacement fades in once it is there.
    if (loopShifter.isShut())
        loopLevel.setCurrentAndTargetValue (0.0f);
}
