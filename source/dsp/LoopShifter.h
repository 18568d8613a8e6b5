#pragma once

#include "FastRubberBandPitchShifter.h"
#include "PitchShifterSupply.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

/**
    The pitch shifter in the delay's feedback loop, with everything that happens around it:
    a new shifter for every pitch change, the fades from the old one to the new one, sleep
    while nothing but silence reaches it, and what the loop hears while a shifter is late
    or missing.

    Live, new shifters come from the background builder (PitchShifterSupply); offline (the
    host renders faster than real time) they are built in place, at the block that needs
    them, so that a render comes out the same every time.

    Phases, and the one place each is entered:
    - missing:   no shifter can run (rate out of range, build failed): silence. swapIn().
    - running:   the shifter in the loop is heard. swapIn(), or wake() from asleep.
    - fadingOut: a new shifter is in hand; the old one's output fades to silence, then
                 swapIn() takes over. beginFadeOut().
    - asleep:    silence in and out for a while: the shifter is not run. fallAsleep().
    - shut:      what the shifter holds must not be heard (the loop was emptied, or the
                 sound reached a sleeping shifter whose pitch is no longer wanted): silence
                 until a fresh shifter comes in and fades in. shut().

    Beside the phase, changeWanted says a shifter other than the one in the loop is wanted
    (another pitch, or a fresh one after emptying or sleeping), already asked for.
*/
class LoopShifter
{
public:
    /** Preparation: builds a shifter for this rate and pitch here and now. Allocates. */
    void prepare (double newSampleRate, float pitchSemitones, bool isNonRealtime);

    /** Builds a new shifter for the current rate and pitch in place. Allocates. */
    void rebuild();

    /** Hosts switch between live and offline rendering between blocks, without preparing. */
    void setNonRealtime (bool isNonRealtime) noexcept { nonRealtime = isNonRealtime; }
    bool isNonRealtime() const noexcept { return nonRealtime; }

    /** Audio thread: the loop should shift by this many semitones from now on. */
    void changePitch (float pitchSemitones) noexcept;

    /** Start of a block of blockLength samples: takes in a shifter that has arrived (offline:
        builds it). Returns true when the shifter in the loop changed, latency and all. */
    bool update (int blockLength);

    /** Shifts numSamples of delayed (from start) into shifted; a fading-in shifter's input
        is faded in place. */
    void process (juce::AudioBuffer<float>& delayed, juce::AudioBuffer<float>& shifted, int start, int numSamples);

    /** The loop has been emptied: nothing the shifter holds may be heard again. */
    void empty();

    bool canShift() const noexcept { return PitchShifterSupply::canShiftAt (sampleRate); }
    bool isShut() const noexcept { return phase == Phase::shut; }
    bool isAsleep() const noexcept { return phase == Phase::asleep; }
    int getLatencySamples() const noexcept;
    int getFadeSamples() const noexcept;

    /** Exact silence in both channels: what the delay line holds after emptying, and what
        lets the shifter (and the whole engine) rest. */
    static bool isSilent (const float* left, const float* right, int numSamples) noexcept;

    /** The shifter in the loop, or null (tests, and the render tool's tail length). */
    const FastRubberBandPitchShifter* getShifter() const noexcept { return current.get(); }

    // While nothing but silence reaches the shifter and it has emptied, it is not run at all
    // (an idle instance costs next to nothing). Tests compare against renders without it.
    bool sleepWhenSilent = true;

    PitchShifterSupply supply;

private:
    enum class Phase { missing, running, fadingOut, asleep, shut };

    bool swapIn();
    void beginFadeOut() noexcept;
    void fallAsleep() noexcept;
    bool wake() noexcept;
    void shut() noexcept;
    void askForShifter() noexcept;
    void discard (std::unique_ptr<FastRubberBandPitchShifter>& shifter) noexcept;
    bool isStale() const noexcept;
    void applyFadeIn (juce::AudioBuffer<float>& buffer, int start, int numSamples) noexcept;
    void applyFadeOut (juce::AudioBuffer<float>& buffer, int start, int numSamples) noexcept;

    static constexpr int maxShifterSlice = 4096;
    static constexpr float sleepOutputLevel = 1.0e-6f; // -120 dB: nothing left to hear

    Phase phase = Phase::missing;
    std::unique_ptr<FastRubberBandPitchShifter> current;
    std::unique_ptr<FastRubberBandPitchShifter> incoming;
    double sampleRate = 0.0;
    float pitch = 0.0f;
    bool nonRealtime = false;
    bool changeWanted = false;
    bool heardAudio = false;      // the shifter in the loop has been fed sound
    int fadeOutRemaining = 0;
    int fadeInRemaining = 0;
    int samplesSinceSwap = 0;     // how long the shifter in the loop has been there
    int silentInputRun = 0;       // samples of exact silence fed to the shifter in a row
};
