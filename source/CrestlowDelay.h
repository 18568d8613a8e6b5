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

    /** Reads channels 0 and 1 as the dry input and leaves dry and wet mixed in them. */
    void process (juce::dsp::AudioBlock<float> block);

    /** Builds a new shifter for sampleRate and pitchSemitones here and now; never throws.
        Allocates: for preparation and offline use. */
    void rebuildPitchShifter();

    /** Silences the delay memory, the shifter and the work buffers. Safe on the audio
        thread: a shifter that has heard audio is muted and replaced by a fresh one. */
    void reset();

    /** The delay from the shifter's input to its output, in samples (0 without a shifter). */
    int getShifterLatencySamples() const noexcept;

    /** Sets the whole loop delay; the delay line gets it less the shifter's latency. */
    void setDelayTimeSamples (int samples);

    /** Fades used around a shifter change, in samples at the current rate. */
    int getShifterFadeSamples() const noexcept;

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> feedbackDb { 0.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixPercent { 0.0f };
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> delayLine { 48000 };
    int mode = classic;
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
    void processSlice (float* left, float* right, int start, int numSamples, float wet, float dry, float g);
    void shiftDelayedSignal (int start, int numSamples);
    void updatePitchShifter();
    void swapInIncomingShifter();
    void applyShifterFades (int start, int numSamples, bool toInput);
    void takeFreshShifterWhileAsleep();
    static bool isSilent (const juce::AudioBuffer<float>& buffer, int start, int numSamples);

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
