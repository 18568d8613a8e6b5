#pragma once

#include "CrestlowDelay.h"
#include "OutputLimiter.h"
#include "TempoDivision.h"
#include "TransportFollower.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

/**
    The plug-in's audio side: ten parameters, the block chain (input gain, the pitched
    delay while the transport runs, output filter, pan, output gain, limiter) and the
    saved state. Parameters are polled once per block; every move between two settings is
    smoothed or crossfaded over a few tens of milliseconds, and so are transport stops and
    starts and the host's bypass, so that no move is heard as a click.
*/
class CrestlowPitchedDelayAudioProcessor : public juce::AudioProcessor,
                                           public juce::AudioProcessorValueTreeState::Listener
{
public:
    CrestlowPitchedDelayAudioProcessor();
    ~CrestlowPitchedDelayAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** Moves time, feedback, mode, pitch and mix into the engine. Audio thread. */
    void pushGUIParamsToDelay();

    /** DelayTime's range: a synced time is clamped into it too. */
    static constexpr float shortestTimeMs = 150.0f, longestTimeMs = 2000.0f;

    /**
        The delay time heard, in milliseconds: DelayTime, or while Sync is on and the host
        gives a tempo, the division at that tempo clamped to DelayTime's range. Without a
        tempo (the Standalone, or a host that sends none) a synced instance uses DelayTime.
    */
    static double delayTimeMs (float delayTimeParameter, int syncIndex, double beatsPerMinute) noexcept;

    /** The host's tempo as last seen by the audio thread, 0 while none is known. */
    double getHostTempo() const noexcept { return hostTempo.load (std::memory_order_relaxed); }

    juce::AudioProcessorValueTreeState apvts;
    CrestlowDelay engine;

private:
    // The parameters' atomic values, looked up once by ID.
    struct ParameterValues
    {
        explicit ParameterValues (juce::AudioProcessorValueTreeState& state);
        std::atomic<float>& mode; std::atomic<float>& time; std::atomic<float>& pan;
        std::atomic<float>& pitch; std::atomic<float>& feedback; std::atomic<float>& filter;
        std::atomic<float>& in; std::atomic<float>& out; std::atomic<float>& mix;
        std::atomic<float>& sync;
    };

    template <typename Process>
    void inPreparedSlices (juce::AudioBuffer<float>& buffer, Process&& process);
    void processSlice (juce::AudioBuffer<float>& buffer);
    void passThrough (juce::AudioBuffer<float>& buffer);
    void processChain (juce::AudioBuffer<float>& buffer);
    void processWithBypassFade (juce::AudioBuffer<float>& buffer);
    void followTransport();
    void applyOutputFilter (juce::dsp::AudioBlock<float> block);
    void applyPan (juce::AudioBuffer<float>& buffer);
    void dropNonFiniteState (juce::dsp::AudioBlock<float> block);

    ParameterValues values { apvts };
    juce::dsp::StateVariableTPTFilter<float> outputFilter;
    juce::dsp::Gain<float> inputGain;
    juce::dsp::Gain<float> outputGain;
    OutputLimiter limiter;
    TransportFollower transport;
    std::atomic<double> hostTempo { 0.0 }; // written by the audio thread, read by the editor
    static_assert (std::atomic<double>::is_always_lock_free);

    // Moves: the filter fades in and out (a fresh state each time it comes in) and glides
    // to a new corner; the pan position glides; processedShare crossfades to and from
    // the host's bypass.
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> filterAmount;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> filterCutoff { 1000.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> panPosition;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> processedShare { 1.0f };
    juce::AudioBuffer<float> bypassDry;
    int preparedBlockSize = 1;
    bool transportRunning = false;
    bool engineActive = false;  // the engine is called: the transport runs or its fade-out does
    bool stopping = false;      // a stop was seen; the engine fades out, then is emptied
    bool bypassing = false;     // the host bypasses, or did: the engine is emptied on the way back
    bool skipMoves = true;      // the first block after preparation starts at its settings

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CrestlowPitchedDelayAudioProcessor)
};
