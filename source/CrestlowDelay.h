#pragma once

#include "FastRubberBandPitchShifter.h"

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

    /** Reads channels 0 and 1 as the dry input and leaves dry and wet mixed in them. */
    void process (juce::dsp::AudioBlock<float> block);

    /** Builds a new shifter for sampleRate and pitchSemitones; never throws. */
    void rebuildPitchShifter();

    /** Silences the delay memory, the shifter and the work buffers; a pending move of the
        delay time or the mode is taken at once. */
    void reset();

    /** Fades the engine in or out over moveSeconds. Out, the block passes unchanged and
        nothing enters the loop; the processor then resets the engine. */
    void setEngaged (bool shouldBeEngaged, bool immediately = false) noexcept;
    bool isDisengaged() const noexcept;

    /** Takes every pending move at once (first block after preparation). */
    void skipMoves() noexcept;

    /** Empties the loop without allocating: the delay line is cleared, and the shifter's
        output stays muted until what it held has run out of it, then fades back in. The
        input fades in meanwhile. */
    void startOver() noexcept;

    /** How long the shifter's output stays muted after startOver(): its latency and this. */
    static constexpr double shifterFlushMarginSeconds = 0.05;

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

private:
    void beginMoves (float requestedDelay) noexcept;
    int sliceLength (int remaining) const noexcept;
    void readDelayLine (int start, int numSamples);
    void processSlice (float* left, float* right, int start, int numSamples);
    void finishSlice (int numSamples);
    bool loopIsSilent (float requestedDelay) const noexcept;
    int moveSteps() const noexcept;
    int tapFadeSteps() const noexcept;
    void shiftDelayedSignal (int start, int numSamples);

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> engaged { 1.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> loopLevel { 1.0f };  // the shifter's output, heard and fed back
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> inputLevel { 1.0f }; // the input into the loop
    int modeFadeRemaining = 0;  // the old routing fading out
    int flushRemaining = 0;     // the shifter's output muted while it runs out
    static constexpr int emptyLoopRun = 1 << 30;
    int silentRun = emptyLoopRun; // samples since anything but silence entered the delay line
    float heardDelay = -1.0f;   // the tap heard; -1: take the next requested delay at once
    float fadingDelay = -1.0f;  // the tap being faded out
    int tapFadeRemaining = 0;
};
