#pragma once

#include "FastRubberBandPitchShifter.h"
#include "PitchShifterSupply.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>

/**
    The pitched stereo delay. The pitch shifter sits inside the feedback loop, so each
    pass round the loop shifts the repeats by the pitch once more.

    The processor prepares the engine, writes its parameter members once per block and
    calls process() while the host transport runs. Members are public on purpose: the
    engine is a plain part of the processor, not an interface of its own.
*/
class CrestlowDelay
{
public:
    enum Mode
    {
        pingPongLeft = 0,
        classic = 1,
        pingPongRight = 2
    };

    static constexpr int maxShifterSlice = 4096;
    static constexpr float flushThreshold = 3.1623e-5f; // about -90 dB

    // How long a move takes: mix, feedback, the fade in and out of the whole engine, and
    // the fade of the loop before a mode change empties it.
    static constexpr double moveSeconds = 0.02;
    // A new delay time is reached by a crossfade from the old tap to the new one.
    static constexpr double tapFadeSeconds = 0.03;

    /** A move of this many seconds at this rate, in samples (at least one). */
    static int stepsFor (double seconds, double sampleRate) noexcept;

    /** Reads channels 0 and 1 as the dry input and leaves dry and wet mixed in them. */
    void process (juce::dsp::AudioBlock<float> block);

    /** Builds a new shifter for sampleRate and pitchSemitones here and now; never throws.
        Allocates: for preparation and offline use. */
    void rebuildPitchShifter();

    /** Silences the delay memory, the shifter and the work buffers; a pending move of the
        delay time or the mode is taken at once. Safe on the audio thread: a shifter that
        has heard audio is muted and replaced by a fresh one. */
    void reset();

    /** The delay from the shifter's input to its output, in samples (0 without a shifter). */
    int getShifterLatencySamples() const noexcept;

    /** Sets the whole loop delay; the delay line gets it less the shifter's latency. */
    void setDelayTimeSamples (int samples);

    /** Fades used around a shifter change, in samples at the current rate. */
    int getShifterFadeSamples() const noexcept;

    /** Fades the engine in or out over moveSeconds. Out, the block passes unchanged and
        nothing enters the loop; the processor then resets the engine. */
    void setEngaged (bool shouldBeEngaged, bool immediately = false) noexcept;
    bool isDisengaged() const noexcept;

    /** Takes every pending move at once (first block after preparation). */
    void skipMoves() noexcept;

    /** Empties the loop as reset() does, but mix, feedback and the fade in or out stay
        where they are, and the input fades back into the empty loop. */
    void emptyLoop();

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> feedbackDb { 0.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixPercent { 0.0f };
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> delayLine { 48000 };
    int mode = classic;          // the routing heard
    int requestedMode = classic; // set by the parameter feed; taken once the loop is faded out and emptied
    float sampleRate = 44100.0f;
    std::unique_ptr<FastRubberBandPitchShifter> pitchShifter;
    juce::AudioBuffer<float> delayedBuffer;
    juce::AudioBuffer<float> shiftedBuffer;
    float pitchSemitones = 0.0f;
    std::atomic<bool> pitchChanged { false };
    float lastDelaySamples = -1.0f;

    // Offline (the host renders faster than real time): new shifters are built in place, at
    // the block of the change, so that a render comes out the same every time.
    bool nonRealtime = false;

    // While nothing but silence reaches the shifter and it has emptied, it is not run at all
    // (an idle instance costs next to nothing). Tests compare against renders without it.
    bool sleepWhenSilent = true;
    bool isShifterAsleep() const noexcept { return shifterAsleep; }

    // Worker hand-over for new shifters; public so that tests can wait for the worker.
    PitchShifterSupply shifterSupply;

private:
    void beginMoves (float requestedDelay) noexcept;
    int sliceLength (int remaining) const noexcept;
    void readDelayLine (int start, int numSamples);
    void processSlice (float* left, float* right, int start, int numSamples);
    void finishSlice (int numSamples);
    bool loopIsSilent (float requestedDelay) const noexcept;
    bool isIdle (const juce::dsp::AudioBlock<float>& block) noexcept;
    void endMoves() noexcept;
    int moveSteps() const noexcept;
    int tapFadeSteps() const noexcept;
    void shiftDelayedSignal (int start, int numSamples);

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> engaged { 1.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> loopLevel { 1.0f };  // the shifter's output, heard and fed back
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> inputLevel { 1.0f }; // the input into the loop
    int modeFadeRemaining = 0;  // the old routing fading out
    static constexpr int emptyLoopRun = 1 << 30;
    int silentRun = emptyLoopRun; // samples since anything but silence entered the delay line
    float heardDelay = -1.0f;   // the tap heard; -1: take the next requested delay at once
    float fadingDelay = -1.0f;  // the tap being faded out
    int tapFadeRemaining = 0;

    void updatePitchShifter();
    void swapInIncomingShifter();
    void startShifterState (int fadeInSamples);
    void applyShifterFades (int start, int numSamples, bool toInput);
    void takeFreshShifterWhileAsleep();
    static bool isSilent (const float* left, const float* right, int numSamples) noexcept;

    static constexpr float sleepOutputLevel = 1.0e-6f; // -120 dB: nothing left to hear

    int delayTimeSamples = 0;

    // A shifter change: the incoming shifter waits while the one in the loop fades out, then
    // takes over with its input faded in. A shifter that must be emptied is muted at once
    // (its caller has faded the loop already) until its fresh replacement arrives.
    std::unique_ptr<FastRubberBandPitchShifter> incomingShifter;
    bool changeWanted = false;    // a shifter for the current pitch is wanted in the loop
    bool shifterHeardAudio = false;
    bool shifterMuted = false;
    int fadeOutRemaining = -1;    // -1: no fade-out running
    int fadeInRemaining = 0;
    int samplesSinceSwap = 0;     // how long the shifter in the loop has been there
    bool shifterAsleep = false;
    bool freshShifterForWaking = false;
    int silentInputRun = 0;       // samples of exact silence fed to the shifter in a row
};
