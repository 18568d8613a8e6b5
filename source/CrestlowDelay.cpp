#include "CrestlowDelay.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

    updatePitchShifter();
    samplesSinceSwap = std::min (samplesSinceSwap + numSamples, std::numeric_limits<int>::max() / 2);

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
    if (pitchShifter == nullptr || ! pitchShifter->isPrepared() || shifterMuted)
    {
        shiftedBuffer.clear (first, numSamples);
        return;
    }

    const auto inputIsSilent = isSilent (delayedBuffer, first, numSamples);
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
    const auto emptyAfter = pitchShifter->getLatencySamples() + (int) (0.1f * sampleRate);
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
        shifterAsleep = true; // it stays asleep until sound arrives
    }
}

bool CrestlowDelay::isSilent (const juce::AudioBuffer<float>& buffer, int start, int numSamples)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto* x = buffer.getReadPointer (ch, start);
        if (std::any_of (x, x + numSamples, [] (float v) { return v != 0.0f; }))
            return false;
    }
    return true;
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

    // Only a shifter that was heard fades out, and only then does the new one fade in: it
    // starts in the middle of what the delay line holds.
    const auto wasAudible = pitchShifter != nullptr && shifterHeardAudio && ! shifterMuted && ! shifterAsleep;
    pitchShifter = std::move (incomingShifter);
    changeWanted = pitchShifter != nullptr && pitchShifter->getPitchScale() != PitchShifterSupply::pitchScaleFor (pitchSemitones);
    samplesSinceSwap = 0;
    shifterMuted = false;
    shifterHeardAudio = false;
    shifterAsleep = false;
    freshShifterForWaking = false;
    silentInputRun = 0;
    fadeOutRemaining = -1;
    fadeInRemaining = wasAudible ? getShifterFadeSamples() : 0;

    // The loop's delay stays the set time: the delay line makes up for the new latency.
    setDelayTimeSamples (delayTimeSamples);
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
    shifterMuted = false;
    shifterHeardAudio = false;
    shifterAsleep = false;
    silentInputRun = 0;
    fadeOutRemaining = -1;
    fadeInRemaining = 0;

    pitchShifter = PitchShifterSupply::build ((int) sampleRate, pitchSemitones);
}

void CrestlowDelay::reset()
{
    if (sampleRate <= 0.0f)
        return;

    feedbackDb.reset ((double) sampleRate, 0.0);
    feedbackDb.setCurrentAndTargetValue (-6.0f);
    mixPercent.reset ((double) sampleRate, 0.0);
    mixPercent.setCurrentAndTargetValue (100.0f);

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
}
