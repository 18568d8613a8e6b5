#include "LoopShifter.h"

#include <algorithm>
#include <limits>

void LoopShifter::prepare (double newSampleRate, float pitchSemitones, bool isNonRealtime)
{
    sampleRate = newSampleRate;
    pitch = pitchSemitones;
    nonRealtime = isNonRealtime;
    rebuild();
}

void LoopShifter::rebuild()
{
    if (sampleRate <= 0.0)
        return;

    current.reset();
    incoming = PitchShifterSupply::build ((int) sampleRate, pitch);
    changeWanted = false;
    swapIn();
    fadeInRemaining = 0;
}

void LoopShifter::changePitch (float pitchSemitones) noexcept
{
    pitch = pitchSemitones;
    if (! canShift())
        return;

    // One built for an earlier pitch is no use now.
    discard (incoming);

    // Back to the pitch the loop already has: nothing to change.
    if (phase == Phase::running && current != nullptr && ! isStale())
    {
        changeWanted = false;
        return;
    }

    askForShifter();
}

void LoopShifter::askForShifter() noexcept
{
    changeWanted = true;
    if (! nonRealtime)
        supply.request ((int) sampleRate, pitch);
}

bool LoopShifter::update (int blockLength)
{
    samplesSinceSwap = std::min (samplesSinceSwap + blockLength, std::numeric_limits<int>::max() / 2);
    if (! changeWanted)
        return false;

    if (incoming == nullptr)
    {
        if (nonRealtime)
        {
            // Offline, a pending change is built at this block, whatever asked for it and
            // whether the request went to the builder while the host was live.
            incoming = PitchShifterSupply::build ((int) sampleRate, pitch);
            if (incoming == nullptr)
                return swapIn(); // none can be built: the loop goes on without a shifter
        }
        else
        {
            // While the pitch keeps moving, the builder's shifters are overtaken before they
            // are collected. Once the shifter in the loop has had time to be heard, the
            // latest finished one is taken anyway, so that a long sweep is followed in steps
            // rather than not at all. Never while asleep or shut: that would be heard first.
            const auto acceptOtherPitch = (phase == Phase::running || phase == Phase::fadingOut)
                                          && samplesSinceSwap > (int) (0.25 * sampleRate) + getLatencySamples();
            incoming.reset (supply.collect ((int) sampleRate, PitchShifterSupply::pitchScaleFor (pitch), acceptOtherPitch));
            if (incoming == nullptr)
                return false;
        }
    }

    // The old shifter is heard only while it runs with sound in it: then it fades out first.
    if (phase == Phase::running && heardAudio)
    {
        beginFadeOut();
        return false;
    }
    if (phase == Phase::fadingOut && fadeOutRemaining > 0)
        return false;

    const auto wasAsleep = phase == Phase::asleep;
    swapIn();
    if (wasAsleep && phase == Phase::running)
    {
        // A fresh shifter taken while asleep sleeps on: the sound that wakes it starts
        // after silence, with no fade.
        phase = Phase::asleep;
        fadeInRemaining = 0;
    }
    return true;
}

bool LoopShifter::swapIn()
{
    discard (current);
    current = std::move (incoming);
    changeWanted = current != nullptr && isStale();
    phase = current != nullptr ? Phase::running : Phase::missing;

    samplesSinceSwap = 0;
    heardAudio = false;
    silentInputRun = 0;
    fadeOutRemaining = 0;
    // The new shifter may start in the middle of what the delay line holds: its input fades in.
    fadeInRemaining = getFadeSamples();
    return true;
}

void LoopShifter::beginFadeOut() noexcept
{
    phase = Phase::fadingOut;
    fadeOutRemaining = getFadeSamples();
}

void LoopShifter::fallAsleep() noexcept
{
    phase = Phase::asleep;

    // A stretcher's response drifts the longer it runs on silence, and one that merely
    // paused would answer the next sound as if the silence had been short. Sound after a
    // sleep meets a fresh shifter instead, the same as after loading the plug-in.
    if (! changeWanted)
        askForShifter();
}

// Sound has reached a sleeping shifter. One for a pitch no longer wanted is never heard:
// the loop stays shut until the right one is in.
bool LoopShifter::wake() noexcept
{
    if (isStale())
    {
        shut();
        return false;
    }

    phase = Phase::running;
    changeWanted = false; // the fresh one asked for at sleep is not needed now
    discard (incoming);
    return true;
}

void LoopShifter::shut() noexcept
{
    phase = Phase::shut;
    fadeOutRemaining = 0;
    if (! changeWanted)
        askForShifter();
}

void LoopShifter::empty()
{
    if (current == nullptr || ! heardAudio)
        return;

    if (nonRealtime)
        rebuild();
    else
        shut();
}

void LoopShifter::process (juce::AudioBuffer<float>& delayed, juce::AudioBuffer<float>& shifted, int first, int numSamples)
{
    const auto inputIsSilent = isSilent (delayed.getReadPointer (0, first), delayed.getReadPointer (1, first), numSamples);
    if (phase == Phase::asleep && ! inputIsSilent)
        wake();

    if (phase == Phase::missing || phase == Phase::shut || phase == Phase::asleep || ! current->isPrepared())
    {
        shifted.clear (first, numSamples);
        return;
    }

    applyFadeIn (delayed, first, numSamples);

    // Until a shifter has been fed sound it holds only silence and can be swapped at once.
    heardAudio = heardAudio || ! inputIsSilent;

    for (int start = first; start < first + numSamples; start += maxShifterSlice)
    {
        const auto length = std::min (maxShifterSlice, first + numSamples - start);
        const float* inputs[] = { delayed.getReadPointer (0, start), delayed.getReadPointer (1, start) };
        float* outputs[] = { shifted.getWritePointer (0, start), shifted.getWritePointer (1, start) };
        current->process (inputs, outputs, length);
    }

    if (phase == Phase::fadingOut)
        applyFadeOut (shifted, first, numSamples);

    // Silence in and, once the shifter has emptied, silence out: it can stop working until
    // sound reaches it again. Well past emptying (latency plus two seconds): pauses between
    // phrases keep the shifter running, whose answer to the next sound then depends only on
    // what it heard. Offline it never sleeps.
    silentInputRun = inputIsSilent ? std::min (silentInputRun + numSamples, std::numeric_limits<int>::max() / 2) : 0;
    const auto emptyAfter = getLatencySamples() + (int) (2.0 * sampleRate);
    if (sleepWhenSilent && ! nonRealtime && phase == Phase::running && silentInputRun > emptyAfter
        && shifted.getMagnitude (first, numSamples) < sleepOutputLevel)
    {
        shifted.clear (first, numSamples);
        fallAsleep();
    }
}

bool LoopShifter::isStale() const noexcept
{
    return current == nullptr || current->getPitchScale() != PitchShifterSupply::pitchScaleFor (pitch);
}

void LoopShifter::discard (std::unique_ptr<FastRubberBandPitchShifter>& shifter) noexcept
{
    // Offline the host's thread may take its time; live, destruction belongs to the builder.
    if (nonRealtime)
        shifter.reset();
    else
        supply.retire (std::move (shifter));
}

int LoopShifter::getLatencySamples() const noexcept
{
    return current != nullptr ? current->getLatencySamples() : 0;
}

int LoopShifter::getFadeSamples() const noexcept
{
    return juce::jmax (1, (int) (0.02 * sampleRate));
}

// Fade-in acts on the new shifter's input, so its output starts as smoothly as a sound
// entering the loop; fade-out acts on the old shifter's output, which ends in silence.
void LoopShifter::applyFadeIn (juce::AudioBuffer<float>& buffer, int start, int numSamples) noexcept
{
    if (fadeInRemaining <= 0)
        return;

    const auto length = (float) getFadeSamples();
    auto* left = buffer.getWritePointer (0, start);
    auto* right = buffer.getWritePointer (1, start);
    for (int i = 0; i < numSamples; ++i)
    {
        const auto gain = fadeInRemaining > 0 ? 1.0f - (float) fadeInRemaining-- / length : 1.0f;
        left[i] *= gain;
        right[i] *= gain;
    }
}

void LoopShifter::applyFadeOut (juce::AudioBuffer<float>& buffer, int start, int numSamples) noexcept
{
    const auto length = (float) getFadeSamples();
    auto* left = buffer.getWritePointer (0, start);
    auto* right = buffer.getWritePointer (1, start);
    for (int i = 0; i < numSamples; ++i)
    {
        const auto gain = fadeOutRemaining > 0 ? (float) fadeOutRemaining-- / length : 0.0f;
        left[i] *= gain;
        right[i] *= gain;
    }
}

bool LoopShifter::isSilent (const float* left, const float* right, int numSamples) noexcept
{
    const auto zero = [] (float v) { return v == 0.0f; };
    return std::all_of (left, left + numSamples, zero) && std::all_of (right, right + numSamples, zero);
}
