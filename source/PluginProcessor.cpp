#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "SavedStateCodec.h"

#include <cmath>

namespace
{
const juce::StringArray modeChoices { "Ping-Pong L", "Classic", "Ping-Pong R" };

// 60 dB above full scale: far beyond any real signal, and far enough below the float range
// that the whole chain stays finite on it.
constexpr float largestInputSample = 1000.0f;

float decibelsToGain (float dB) noexcept
{
    return dB > -100.0f ? std::pow (10.0f, dB * 0.05f) : 0.0f;
}

std::atomic<float>& rawValue (juce::AudioProcessorValueTreeState& state, const char* parameterID)
{
    auto* value = state.getRawParameterValue (parameterID);
    jassert (value != nullptr);
    return *value;
}
} // namespace

CrestlowPitchedDelayAudioProcessor::ParameterValues::ParameterValues (juce::AudioProcessorValueTreeState& state)
    : mode (rawValue (state, "mode")), time (rawValue (state, "time")), pan (rawValue (state, "pan")),
      pitch (rawValue (state, "pitch")), feedback (rawValue (state, "feedback")), filter (rawValue (state, "filter")),
      in (rawValue (state, "in")), out (rawValue (state, "out")), mix (rawValue (state, "mix"))
{
}

juce::AudioProcessorValueTreeState::ParameterLayout CrestlowPitchedDelayAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    auto addFloat = [&layout] (const char* id, const char* name, float minimum, float maximum, float defaultValue)
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, minimum, maximum, defaultValue));
    };

    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "mode", 1 }, "DelayMode", modeChoices, 1));
    addFloat ("time", "DelayTime", 150.0f, 2000.0f, 300.0f);
    addFloat ("pan", "Pan", -100.0f, 100.0f, 0.0f);
    addFloat ("pitch", "Pitch", -12.0f, 12.0f, 0.0f);
    addFloat ("feedback", "Feedback", -12.0f, -0.5f, -6.0f);
    addFloat ("filter", "Filter", -100.0f, 100.0f, 0.0f);
    addFloat ("in", "InputGain", -24.0f, 24.0f, 0.0f);
    addFloat ("out", "OutputGain", -24.0f, 24.0f, 0.0f);
    addFloat ("mix", "Mix", 0.0f, 100.0f, 50.0f);
    return layout;
}

CrestlowPitchedDelayAudioProcessor::CrestlowPitchedDelayAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMS", createParameterLayout()),
      transport (wrapperType == wrapperType_Standalone)
{
    for (auto* id : { "in", "out", "mode", "time", "pan", "pitch", "feedback", "filter", "mix" })
        apvts.addParameterListener (id, this);
}

CrestlowPitchedDelayAudioProcessor::~CrestlowPitchedDelayAudioProcessor()
{
    for (auto* id : { "in", "out", "mode", "time", "pan", "pitch", "feedback", "filter", "mix" })
        apvts.removeParameterListener (id, this);
}

const juce::String CrestlowPitchedDelayAudioProcessor::getName() const { return JucePlugin_Name; }
bool CrestlowPitchedDelayAudioProcessor::acceptsMidi() const { return false; }
bool CrestlowPitchedDelayAudioProcessor::producesMidi() const { return false; }
bool CrestlowPitchedDelayAudioProcessor::isMidiEffect() const { return false; }
double CrestlowPitchedDelayAudioProcessor::getTailLengthSeconds() const { return 60.0; }
int CrestlowPitchedDelayAudioProcessor::getNumPrograms() { return 1; }
int CrestlowPitchedDelayAudioProcessor::getCurrentProgram() { return 0; }
void CrestlowPitchedDelayAudioProcessor::setCurrentProgram (int) {}
// The single program is the default settings; an unnamed one shows as an empty entry in hosts.
const juce::String CrestlowPitchedDelayAudioProcessor::getProgramName (int index) { return index == 0 ? "Default" : juce::String(); }
void CrestlowPitchedDelayAudioProcessor::changeProgramName (int, const juce::String&) {}
void CrestlowPitchedDelayAudioProcessor::releaseResources() {}
void CrestlowPitchedDelayAudioProcessor::parameterChanged (const juce::String&, float) {}

bool CrestlowPitchedDelayAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo()
           && (input == juce::AudioChannelSet::mono() || input == juce::AudioChannelSet::stereo());
}

void CrestlowPitchedDelayAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const auto rate = (float) sampleRate;
    const juce::dsp::ProcessSpec spec { (double) rate, (juce::uint32) juce::jmax (0, maximumExpectedSamplesPerBlock), 2 };

    engine.sampleRate = rate;
    engine.delayLine.prepare (spec);
    engine.delayLine.setMaximumDelayInSamples (juce::jmax (1, (int) (engine.sampleRate * 4.5f)));
    engine.lastDelaySamples = -1.0f;
    engine.nonRealtime = isNonRealtime();
    engine.pitchSemitones = values.pitch.load(); // the shifter is built here, for the pitch in force
    engine.pitchChanged = false;
    engine.rebuildPitchShifter();

    const auto blockSize = juce::jmax (1, maximumExpectedSamplesPerBlock);
    if (engine.delayedBuffer.getNumChannels() != 2 || engine.delayedBuffer.getNumSamples() != blockSize)
    {
        engine.delayedBuffer.setSize (2, blockSize);
        engine.shiftedBuffer.setSize (2, blockSize);
    }

    engine.reset();
    engine.reset();
    pushGUIParamsToDelay();

    inputGain.prepare (spec);
    outputGain.prepare (spec);
    outputFilter.prepare (spec);
    limiter.prepare (spec);
    limiter.setThreshold (-0.3f);
}

void CrestlowPitchedDelayAudioProcessor::pushGUIParamsToDelay()
{
    const auto timeMs = values.time.load();
    const auto seconds = timeMs < 150.0f ? 0.15f : (timeMs > 4000.0f ? 4.0f : timeMs * 0.001f);
    engine.setDelayTimeSamples ((int) std::round (seconds * engine.sampleRate));

    engine.feedbackDb.setTargetValue (values.feedback.load());

    const auto newMode = juce::jlimit (0, 3, (int) values.mode.load());
    if (newMode != engine.mode)
    {
        engine.mode = newMode;
        engine.delayLine.reset();
    }

    const auto pitch = values.pitch.load();
    if (std::abs (pitch - engine.pitchSemitones) > 0.01f)
    {
        engine.pitchSemitones = pitch;
        engine.pitchChanged = true;
    }

    engine.mixPercent.setTargetValue (values.mix.load());
}

void CrestlowPitchedDelayAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto numSamples = buffer.getNumSamples();
    for (auto ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
        buffer.clear (ch, 0, numSamples);

    if (numSamples <= 0)
        return;

    const juce::ScopedNoDenormals noDenormals;

    if (getTotalNumInputChannels() == 1 && getTotalNumOutputChannels() == 2 && buffer.getNumChannels() >= 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);

    // A NaN or infinity from the host would lock the filter and limiter states for good,
    // and so would a finite value so large that the gain, the delay line's interpolation or
    // the stretcher's transforms overflow on it. Neither is audio: both become silence.
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* samples = buffer.getWritePointer (ch);
        for (int i = 0; i < numSamples; ++i)
            if (! (std::abs (samples[i]) <= largestInputSample))
                samples[i] = 0.0f;
    }

    engine.nonRealtime = isNonRealtime();
    const auto running = transport.isRunning (getPlayHead());
    if (! running && wasPlaying)
        engine.reset();
    wasPlaying = running;

    pushGUIParamsToDelay();

    juce::dsp::AudioBlock<float> block (buffer);
    inputGain.setGainLinear (decibelsToGain (values.in.load()));
    inputGain.process (juce::dsp::ProcessContextReplacing<float> (block));

    if (running)
        engine.process (block);

    applyOutputFilter (block);
    applyPan (buffer, values.pan.load());

    outputGain.setGainLinear (decibelsToGain (values.out.load()));
    outputGain.process (juce::dsp::ProcessContextReplacing<float> (block));

    limiter.process (block);
}

void CrestlowPitchedDelayAudioProcessor::applyOutputFilter (juce::dsp::AudioBlock<float> block)
{
    const auto f = values.filter.load();
    if (std::abs (f) <= 0.5f)
        return;

    outputFilter.setType (f > 0.0f ? juce::dsp::StateVariableTPTFilterType::highpass
                                   : juce::dsp::StateVariableTPTFilterType::lowpass);
    const auto x = f > 0.0f ? f : 100.0f - std::abs (f);
    outputFilter.setCutoffFrequency (std::pow (10.0f, 2.30103f + 1.9542425f * x / 100.0f));
    outputFilter.process (juce::dsp::ProcessContextReplacing<float> (block));
}

void CrestlowPitchedDelayAudioProcessor::applyPan (juce::AudioBuffer<float>& buffer, float panPercent)
{
    const auto p = juce::jlimit (-1.0f, 1.0f, panPercent / 100.0f);
    if (std::abs (p) <= 0.001f || buffer.getNumChannels() < 2)
        return;

    const auto angle = std::abs (p) * 1.5707964f;
    const auto sa = std::sin (angle);
    const auto ca = std::cos (angle);
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto l = left[i];
        const auto r = right[i];
        if (p > 0.0f)
        {
            left[i] = l * ca;
            right[i] = r + l * sa;
        }
        else
        {
            left[i] = l + r * sa;
            right[i] = r * ca;
        }
    }
}

void CrestlowPitchedDelayAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    SavedStateCodec (apvts).save (destData);
}

// A refused blob is ignored: every parameter keeps its value. Hosts get no message.
void CrestlowPitchedDelayAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    SavedStateCodec (apvts).restore (data, sizeInBytes);
}

bool CrestlowPitchedDelayAudioProcessor::hasEditor() const { return true; }

juce::AudioProcessorEditor* CrestlowPitchedDelayAudioProcessor::createEditor()
{
    return new CrestlowPitchedDelayAudioProcessorEditor (*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CrestlowPitchedDelayAudioProcessor();
}
