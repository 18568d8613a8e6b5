#pragma once

#include "PluginProcessor.h"

/** A play head whose transport the test controls; it can also answer only now and then. */
class TestPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override;

    bool playing = true;
    double bpm = 0.0;    // the host's tempo; 0: the play head gives none
    int answerEvery = 1; // 1: every block; n: only every n-th call; 0: never
private:
    mutable int calls = 0;
};

/** A processor prepared as a host would prepare it, with a playing transport. */
struct ProcessorHarness
{
    explicit ProcessorHarness (double sampleRate = 48000.0, int blockSize = 512, int inputChannels = 2);

    /** Sets a parameter by ID in its own units, as host automation would. */
    void set (const char* parameterID, float plainValue);
    float get (const char* parameterID) const;

    /** Processes the buffer in place, cut into blocks of the prepared size (or the given one). */
    void render (juce::AudioBuffer<float>& buffer, int blockSizeOverride = 0);

    /** Settings that leave only the engine audible: 100 % wet, no filter, no pan. */
    void wetOnly (float timeMs, float pitch, float feedbackDb, int mode = 1);

    /** Lets a pitch set before playing take effect, as the time before pressing play would. */
    void settle();

    double sampleRate;
    int blockSize;
    CrestlowPitchedDelayAudioProcessor processor;
    TestPlayHead playHead;
};
