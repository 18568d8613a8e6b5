#pragma once

#include "DelayMemory.h"
#include "LoopShifter.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>

/**
    The pitched stereo delay. The pitch shifter sits inside the feedback loop, so each
    pass round the loop shifts the repeats by the pitch once more.

    The engine holds the delay line, the taps, the routing, feedback and mix; the shifter
    in the loop, with its hand-overs, sleep and fades, is its LoopShifter. The processor
    prepares the engine, writes its parameter members once per block and calls process()
    while the host transport runs. Members are public on purpose: the engine is a plain
    part of the processor, not an interface of its own.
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

    static constexpr float flushThreshold = 3.1623e-5f; // about -90 dB

    // How long a move takes: mix, feedback, the fade in and out of the whole engine, and
    // the fade of the loop before a mode change empties it.
    static constexpr double moveSeconds = 0.02;
    // A new delay time is reached by a crossfade from the old tap to the new one.
    static constexpr double tapFadeSeconds = 0.03;

    /** A move of this many seconds at this rate, in samples (at least one). */
    static int stepsFor (double seconds, double sampleRate) noexcept;

    /** Sizes the line (4.5 s), the work buffers and the shifter for a rate and a largest
        block, and empties everything. Allocates. */
    void prepare (double newSampleRate, int maximumBlockSize, bool isNonRealtime);

    /** Reads channels 0 and 1 as the dry input and leaves dry and wet mixed in them; at a
        rate where no shifter can run, the block passes unchanged (dry only). */
    void process (juce::dsp::AudioBlock<float> block);

    /** Builds a new shifter for sampleRate and pitchSemitones here and now; never throws.
        Allocates: for preparation, offline use and benchmarks. */
    void rebuildPitchShifter();

    /** Silences the delay memory, the shifter and the work buffers; a pending move of the
        delay time, the mode, mix or feedback is taken at once. Safe on the audio thread: a
        shifter that has heard audio is muted and replaced by a fresh one, and the line is
        emptied in constant time. */
    void reset();

    /** The delay from the shifter's input to its output, in samples (0 without a shifter). */
    int getShifterLatencySamples() const noexcept;

    /** Sets the whole loop delay; the delay line gets it less the shifter's latency. */
    void setDelayTimeSamples (int samples);

    /** Fades the engine in or out over moveSeconds. Out, the block passes unchanged and
        nothing enters the loop; the processor then resets the engine. */
    void setEngaged (bool shouldBeEngaged, bool immediately = false) noexcept;
    bool isDisengaged() const noexcept;

    /** Takes every pending move at once (first block after preparation). */
    void skipMoves() noexcept;

    /** Empties the loop as reset() does, but mix, feedback and the fade in or out stay
        where they are, and the input fades back into the empty loop. */
    void emptyLoop();

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> feedbackDb { -6.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixPercent { 100.0f };
    DelayMemory delayLine { 48000 };
    int mode = classic;          // the routing heard
    int requestedMode = classic; // set by the parameter feed; taken once the loop is faded out and emptied
    float sampleRate = 44100.0f;
    juce::AudioBuffer<float> delayedBuffer;
    juce::AudioBuffer<float> shiftedBuffer;
    float pitchSemitones = 0.0f;
    std::atomic<bool> pitchChanged { false };
    float lastDelaySamples = -1.0f;

    // The shifter in the loop and its hand-overs; public so that tests can look at the
    // shifter, wait for the builder or keep it awake.
    LoopShifter loopShifter;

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

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> engaged { 1.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> loopLevel { 1.0f };  // the shifter's output, heard and fed back
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> inputLevel { 1.0f }; // the input into the loop
    int modeFadeRemaining = 0;  // the old routing fading out
    static constexpr int emptyLoopRun = 1 << 30;
    int silentRun = emptyLoopRun; // samples since anything but silence entered the delay line
    float heardDelay = -1.0f;   // the tap heard; -1: take the next requested delay at once
    float fadingDelay = -1.0f;  // the tap being faded out
    int tapFadeRemaining = 0;
    int delayTimeSamples = 0;
};
