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
    if (numSamples <= 0 || block.getNumChannels() < 2)
        return;

    updatePitchShifter();
    samplesSinceSwap = std::min (samplesSinceSwap + numSamples, std::numeric_limits<int>::max() / 2);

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
        shiftDelayedSignal (start, length);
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
    if (modeFadeRemaining == 0 && loopLevel.getTargetValue() < 1.0f && ! shifterMuted)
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
    if (! shifterAsleep || changeWanted || silentRun <= delayLine.getMaximumDelayInSamples() || modeFadeRemaining > 0 || tapFadeRemaining > 0
        || requestedMode != mode || delayLine.getDelay() != heardDelay || engaged.isSmoothing() || loopLevel.isSmoothing()
        || inputLevel.isSmoothing() || feedbackDb.isSmoothing() || mixPercent.isSmoothing())
        return false;

    return isSilent (block.getChannelPointer (0), block.getChannelPointer (1), (int) block.getNumSamples());
}

// Silence has entered the line for longer than a trip round the loop: the line and the
// shifter hold nothing.
bool CrestlowDelay::loopIsSilent (float requestedDelay) const noexcept
{
    const auto longestTap = std::max ({ requestedDelay, heardDelay, fadingDelay });
    const auto latency = pitchShifter != nullptr ? pitchShifter->getLatencySamples() : 0;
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

void CrestlowDelay::shiftDelayedSignal (int first, int numSamples)
{
    if (pitchShifter == nullptr || ! pitchShifter->isPrepared() || shifterMuted)
    {
        shiftedBuffer.clear (first, numSamples);
        return;
    }

    const auto inputIsSilent = isSilent (delayedBuffer.getReadPointer (0, first), delayedBuffer.getReadPointer (1, first), numSamples);
    if (shifterAsleep)
    {
        takeFreshShifterWhileAsleep();
        if (inputIsSilent)
        {
            shiftedBuffer.clear (first, numSamples);
            return;
        }
        shifterAsleep = false;
    }

    applyShifterFades (first, numSamples, true);

    // Until a shifter has been fed sound it holds only silence and can be swapped at once.
    shifterHeardAudio = shifterHeardAudio || ! inputIsSilent;

    for (int start = first; start < first + numSamples; start += maxShifterSlice)
    {
        const auto length = std::min (maxShifterSlice, first + numSamples - start);
        const float* inputs[] = { delayedBuffer.getReadPointer (0, start), delayedBuffer.getReadPointer (1, start) };
        float* outputs[] = { shiftedBuffer.getWritePointer (0, start), shiftedBuffer.getWritePointer (1, start) };
        pitchShifter->process (inputs, outputs, length);
    }

    applyShifterFades (first, numSamples, false);

    // Silence in and, once the shifter has emptied, silence out: it can stop working until
    // sound reaches it again. Resuming is the same as having fed it silence all along: a
    // stretcher that has emptied holds nothing that more silence would change.
    silentInputRun = inputIsSilent ? std::min (silentInputRun + numSamples, std::numeric_limits<int>::max() / 2) : 0;
    // Well past emptying (latency plus two seconds): pauses between phrases keep the shifter
    // running, whose answer to the next sound then depends only on what it heard.
    const auto emptyAfter = pitchShifter->getLatencySamples() + (int) (2.0f * sampleRate);
    if (sleepWhenSilent && ! nonRealtime && silentInputRun > emptyAfter
        && shiftedBuffer.getMagnitude (first, numSamples) < sleepOutputLevel)
    {
        shifterAsleep = true;
        shiftedBuffer.clear (first, numSamples);

        // A stretcher's response drifts the longer it runs on silence, and one that merely
        // paused would answer the next sound as if the silence had been short. Sound after
        // a sleep meets a fresh shifter instead, the same as after loading the plug-in.
        freshShifterForWaking = ! changeWanted;
        if (freshShifterForWaking)
            shifterSupply.request ((int) sampleRate, pitchSemitones);
    }
}

void CrestlowDelay::takeFreshShifterWhileAsleep()
{
    if (! freshShifterForWaking || changeWanted)
        return;

    if (auto* fresh = shifterSupply.collect ((int) sampleRate, PitchShifterSupply::pitchScaleFor (pitchSemitones)))
    {
        incomingShifter.reset (fresh);
        swapInIncomingShifter();
        shifterAsleep = true;  // it stays asleep until sound arrives,
        fadeInRemaining = 0;   // and the sound that wakes it starts after silence
    }
}

bool CrestlowDelay::isSilent (const float* left, const float* right, int numSamples) noexcept
{
    const auto zero = [] (float v) { return v == 0.0f; };
    return std::all_of (left, left + numSamples, zero) && std::all_of (right, right + numSamples, zero);
}

int CrestlowDelay::getShifterFadeSamples() const noexcept
{
    return juce::jmax (1, (int) (0.02f * sampleRate));
}

// Fade-in acts on the new shifter's input, so its output starts as smoothly as a sound
// entering the loop; fade-out acts on the old shifter's output, which ends in silence.
void CrestlowDelay::applyShifterFades (int start, int numSamples, bool toInput)
{
    const auto length = (float) getShifterFadeSamples();
    auto* left = (toInput ? delayedBuffer : shiftedBuffer).getWritePointer (0, start);
    auto* right = (toInput ? delayedBuffer : shiftedBuffer).getWritePointer (1, start);

    if (toInput && fadeInRemaining > 0)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const auto gain = fadeInRemaining > 0 ? 1.0f - (float) fadeInRemaining-- / length : 1.0f;
            left[i] *= gain;
            right[i] *= gain;
        }
    }

    if (! toInput && fadeOutRemaining >= 0)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const auto gain = fadeOutRemaining > 0 ? (float) fadeOutRemaining-- / length : 0.0f;
            left[i] *= gain;
            right[i] *= gain;
        }
    }
}

void CrestlowDelay::updatePitchShifter()
{
    if (pitchChanged.exchange (false))
    {
        changeWanted = true;

        // One built for an earlier pitch is no use now.
        if (nonRealtime)
            incomingShifter.reset();
        else
            shifterSupply.retire (std::move (incomingShifter));

        if (nonRealtime)
            incomingShifter = PitchShifterSupply::build ((int) sampleRate, pitchSemitones);
        else
            shifterSupply.request ((int) sampleRate, pitchSemitones);
    }

    if (! changeWanted)
        return;

    // While the pitch keeps moving, the worker's shifters are overtaken before they are
    // collected. Once the shifter in the loop has had time to be heard, the latest finished
    // one is taken anyway, so that a long sweep is followed in steps rather than not at all.
    if (incomingShifter == nullptr && ! nonRealtime)
    {
        const auto acceptOtherPitch = ! shifterMuted && samplesSinceSwap > (int) (0.25f * sampleRate) + getShifterLatencySamples();
        incomingShifter.reset (shifterSupply.collect ((int) sampleRate, PitchShifterSupply::pitchScaleFor (pitchSemitones), acceptOtherPitch));
    }

    if (incomingShifter == nullptr)
    {
        // Offline, and no shifter could be built for this rate: the loop goes on without one.
        if (nonRealtime)
        {
            pitchShifter.reset();
            changeWanted = false;
        }
        return;
    }

    const auto oldIsSilent = pitchShifter == nullptr || shifterMuted || ! shifterHeardAudio;
    if (oldIsSilent || fadeOutRemaining == 0)
        swapInIncomingShifter();
    else if (fadeOutRemaining < 0)
        fadeOutRemaining = getShifterFadeSamples();
}

void CrestlowDelay::swapInIncomingShifter()
{
    if (nonRealtime)
        pitchShifter.reset();
    else
        shifterSupply.retire (std::move (pitchShifter));

    pitchShifter = std::move (incomingShifter);
    changeWanted = pitchShifter != nullptr && pitchShifter->getPitchScale() != PitchShifterSupply::pitchScaleFor (pitchSemitones);
    // The new shifter may start in the middle of what the delay line holds: its input fades in.
    startShifterState (getShifterFadeSamples());

    // The loop's delay stays the set time: the delay line makes up for the new latency.
    setDelayTimeSamples (delayTimeSamples);
}

// What the engine knows of the shifter in the loop, for one that has just come in.
void CrestlowDelay::startShifterState (int fadeInSamples)
{
    samplesSinceSwap = 0;
    shifterMuted = false;
    shifterHeardAudio = false;
    shifterAsleep = false;
    freshShifterForWaking = false;
    silentInputRun = 0;
    fadeOutRemaining = -1;
    fadeInRemaining = fadeInSamples;
}

int CrestlowDelay::getShifterLatencySamples() const noexcept
{
    return pitchShifter != nullptr ? pitchShifter->getLatencySamples() : 0;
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

void CrestlowDelay::rebuildPitchShifter()
{
    if (sampleRate <= 0.0f)
        return;

    pitchShifter.reset();
    incomingShifter.reset();
    changeWanted = false;
    startShifterState (0);

    pitchShifter = PitchShifterSupply::build ((int) sampleRate, pitchSemitones);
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
    endMoves();
    silentRun = emptyLoopRun;

    // A shifter that has heard audio still holds some of it. Offline it is replaced here;
    // otherwise it goes silent now and a fresh one for the same pitch follows from the worker.
    if (pitchShifter != nullptr && shifterHeardAudio)
    {
        if (nonRealtime)
        {
            rebuildPitchShifter();
        }
        else
        {
            shifterMuted = true;
            fadeOutRemaining = -1;
            if (incomingShifter == nullptr && ! changeWanted)
                shifterSupply.request ((int) sampleRate, pitchSemitones);
            changeWanted = true;
        }
    }

    delayLine.reset();
    delayedBuffer.clear();
    shiftedBuffer.clear();

    // A muted shifter's fresh replacement fades in once it is there.
    if (shifterMuted)
        loopLevel.setCurrentAndTargetValue (0.0f);
}
