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

    /** Reads channels 0 and 1 as the dry input and leaves dry and wet mixed in them. */
    void process (juce::dsp::AudioBlock<float> block);

    /** Builds a new shifter for sampleRate and pitchSemitones; never throws. */
    void rebuildPitchShifter();

    /** Silences the delay memory, the shifter and the work buffers. */
    void reset();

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

private:
    void processSlice (float* left, float* right, int start, int numSamples, float wet, float dry, float g);
    void shiftDelayedSignal (int start, int numSamples);
};
