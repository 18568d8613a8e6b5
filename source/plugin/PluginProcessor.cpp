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

// NaN or infinity from a filter or limiter that went wrong: the samples become silence and
// the caller empties the state that made them, so that it cannot persist.
bool silenceNonFinite (juce::dsp::AudioBlock<float> block) noexcept
{
    bool found = false;
    for (size_t ch = 0; ch < block.getNumChannels(); ++ch)
    {
        auto* samples = block.getChannelPointer (ch);
        for (size_t i = 0; i < block.getNumSamples(); ++i)
        {
            if (! std::isfinite (samples[i]))
            {
                samples[i] = 0.0f;
                found = true;
            }
        }
    }
    return found;
}

// A NaN or infinity from the host would lock the filter and limiter states for good, and
// so would a finite value so large that the gain, the delay line's interpolation or the
// stretcher's transforms overflow on it. Neither is audio: both become silence.
void silenceBadInput (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* samples = buffer.getWritePointer (ch);
        for (int i = 0; i < numSamples; ++i)
            if (! (std::abs (samples[i]) <= largestInputSample))
                samples[i] = 0.0f;
    }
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
      in (rawValue (state, "in")), out (rawValue (state, "out")), mix (rawValue (state, "mix")),
      sync (rawValue (state, "sync"))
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

    // Added after the first nine, so their order, IDs and saved states stay as they were.
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "sync", 2 }, "Sync", TempoDivision::names(), TempoDivision::off));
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

// Parameters are polled by the audio thread; the only thing done here is to tell the
// shifter builder that a pitch turned in the editor (or by a host on its message thread)
// is about to be asked for, so that it answers within milliseconds even after a long idle.
void CrestlowPitchedDelayAudioProcessor::parameterChanged (const juce::String& parameterID, float)
{
    if (parameterID == "pitch" && juce::MessageManager::existsAndIsCurrentThread())
        engine.loopShifter.supply.nudge();
}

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

    engine.pitchSemitones = values.pitch.load(); // the shifter is built here, for the pitch in force
    engine.prepare (sampleRate, maximumExpectedSamplesPerBlock, isNonRealtime());
    preparedBlockSize = juce::jmax (1, maximumExpectedSamplesPerBlock);
    pushGUIParamsToDelay();

    // The gains start at their settings and glide from there.
    inputGain.setRampDurationSeconds (CrestlowDelay::moveSeconds);
    outputGain.setRampDurationSeconds (CrestlowDelay::moveSeconds);
    inputGain.setGainLinear (juce::Decibels::decibelsToGain (values.in.load()));
    outputGain.setGainLinear (juce::Decibels::decibelsToGain (values.out.load()));
    inputGain.prepare (spec);
    outputGain.prepare (spec);
    outputFilter.prepare (spec);
    limiter.prepare (spec);
    limiter.setThreshold (-0.3f);

    const auto steps = CrestlowDelay::stepsFor (CrestlowDelay::moveSeconds, rate);
    filterAmount.reset (steps);
    filterAmount.setCurrentAndTargetValue (0.0f);
    filterCutoff.reset (steps);
    panPosition.reset (steps);
    processedShare.reset (steps);
    processedShare.setCurrentAndTargetValue (1.0f);
    if (bypassDry.getNumChannels() != 2 || bypassDry.getNumSamples() != preparedBlockSize)
        bypassDry.setSize (2, preparedBlockSize);

    engineActive = false;
    stopping = false;
    bypassing = false;
    skipMoves = true;
}

double CrestlowPitchedDelayAudioProcessor::delayTimeMs (float delayTimeParameter, int syncIndex, double beatsPerMinute) noexcept
{
    const auto synced = TempoDivision::milliseconds (syncIndex, beatsPerMinute);
    if (synced > 0.0)
        return juce::jlimit ((double) shortestTimeMs, (double) longestTimeMs, synced);
    return delayTimeParameter;
}

void CrestlowPitchedDelayAudioProcessor::pushGUIParamsToDelay()
{
    const auto timeMs = values.time.load();
    const auto sync = (int) values.sync.load();
    const auto tempo = transport.getBeatsPerMinute();
    if (TempoDivision::milliseconds (sync, tempo) > 0.0)
    {
        // In double, so that a division lands on the sample its tempo puts it on.
        engine.setDelayTimeSamples ((int) std::round (delayTimeMs (timeMs, sync, tempo) * 0.001 * engine.sampleRate));
    }
    else
    {
        const auto seconds = timeMs < 150.0f ? 0.15f : (timeMs > 4000.0f ? 4.0f : timeMs * 0.001f);
        engine.setDelayTimeSamples ((int) std::round (seconds * engine.sampleRate));
    }

    engine.feedbackDb.setTargetValue (values.feedback.load());

    // The engine fades the old routing out and empties the loop before it takes the new one.
    engine.requestedMode = juce::jlimit (0, 3, (int) values.mode.load());

    const auto pitch = values.pitch.load();
    if (std::abs (pitch - engine.pitchSemitones) > 0.01f)
    {
        engine.pitchSemitones = pitch;
        engine.pitchChanged = true;
    }

    engine.mixPercent.setTargetValue (values.mix.load());
}

// A host block longer than the prepared size (some wrappers pass one on) is processed in
// prepared-size slices, so that nothing is allocated for it.
template <typename Process>
void CrestlowPitchedDelayAudioProcessor::inPreparedSlices (juce::AudioBuffer<float>& buffer, Process&& process)
{
    const auto numSamples = buffer.getNumSamples();
    if (numSamples <= preparedBlockSize)
    {
        process (buffer);
        return;
    }

    for (int start = 0; start < numSamples; start += preparedBlockSize)
    {
        juce::AudioBuffer<float> slice (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                                        std::min (preparedBlockSize, numSamples - start));
        process (slice);
    }
}

void CrestlowPitchedDelayAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    inPreparedSlices (buffer, [this] (juce::AudioBuffer<float>& slice) { processSlice (slice); });
}

void CrestlowPitchedDelayAudioProcessor::processSlice (juce::AudioBuffer<float>& buffer)
{
    if (bypassing && buffer.getNumSamples() > 0)
    {
        // A bypass, however short, ends with the engine emptied: nothing from before it
        // comes back. Its fade-out runs to the end first.
        if (processedShare.isSmoothing())
        {
            processWithBypassFade (buffer);
            return;
        }

        bypassing = false;
        engine.emptyLoop();
        engine.setEngaged (false, true);
        filterAmount.setCurrentAndTargetValue (0.0f);
        limiter.reset();
    }

    processedShare.setTargetValue (1.0f);
    if (processedShare.isSmoothing())
        processWithBypassFade (buffer);
    else
        processChain (buffer);
}

void CrestlowPitchedDelayAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    bypassing = true;
    processedShare.setTargetValue (0.0f);
    inPreparedSlices (buffer, [this] (juce::AudioBuffer<float>& slice)
    {
        if (processedShare.isSmoothing())
            processWithBypassFade (slice);
        else
            passThrough (slice);
    });
}

// What the bypass passes: the input, on both sides for a mono input, as processing does.
void CrestlowPitchedDelayAudioProcessor::passThrough (juce::AudioBuffer<float>& buffer)
{
    const auto numInputs = getTotalNumInputChannels();
    for (auto ch = numInputs; ch < buffer.getNumChannels(); ++ch)
    {
        if (numInputs == 1)
            buffer.copyFrom (ch, 0, buffer, 0, 0, buffer.getNumSamples());
        else
            buffer.clear (ch, 0, buffer.getNumSamples());
    }
}

// Into and out of the host's bypass: the chain keeps running while its output crossfades
// with what the bypass passes.
// The buffer is at most the prepared size (processBlock and processBlockBypassed slice it).
void CrestlowPitchedDelayAudioProcessor::processWithBypassFade (juce::AudioBuffer<float>& buffer)
{
    const auto numChannels = std::min (buffer.getNumChannels(), bypassDry.getNumChannels());
    const auto length = buffer.getNumSamples();
    juce::AudioBuffer<float> dry (bypassDry.getArrayOfWritePointers(), numChannels, 0, length);
    for (int ch = 0; ch < numChannels; ++ch)
        dry.copyFrom (ch, 0, buffer, ch, 0, length);
    passThrough (dry);
    silenceBadInput (dry, numChannels, length);

    processChain (buffer);

    for (int i = 0; i < length; ++i)
    {
        const auto share = processedShare.getNextValue();
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto d = dry.getSample (ch, i);
            buffer.setSample (ch, i, d + share * (buffer.getSample (ch, i) - d));
        }
    }
}

void CrestlowPitchedDelayAudioProcessor::processChain (juce::AudioBuffer<float>& buffer)
{
    const auto numSamples = buffer.getNumSamples();
    for (auto ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
        buffer.clear (ch, 0, numSamples);

    if (numSamples <= 0)
        return;

    const juce::ScopedNoDenormals noDenormals;

    if (getTotalNumInputChannels() == 1 && getTotalNumOutputChannels() == 2 && buffer.getNumChannels() >= 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);

    silenceBadInput (buffer, buffer.getNumChannels(), numSamples);

    engine.loopShifter.setNonRealtime (isNonRealtime());

    followTransport();
    pushGUIParamsToDelay();

    inputGain.setGainLinear (juce::Decibels::decibelsToGain (values.in.load()));
    outputGain.setGainLinear (juce::Decibels::decibelsToGain (values.out.load()));
    panPosition.setTargetValue (juce::jlimit (-1.0f, 1.0f, values.pan.load() / 100.0f));
    if (skipMoves)
    {
        engine.skipMoves();
        inputGain.reset();
        outputGain.reset();
        panPosition.setCurrentAndTargetValue (panPosition.getTargetValue());
    }

    juce::dsp::AudioBlock<float> block (buffer);
    inputGain.process (juce::dsp::ProcessContextReplacing<float> (block));

    if (engineActive)
    {
        engine.process (block);

        // A stop has faded the engine out: empty it, so that no repeat outlives the stop.
        if (stopping && engine.isDisengaged())
        {
            engine.reset();
            stopping = false;
            engineActive = transportRunning;
        }
    }

    applyOutputFilter (block);
    applyPan (buffer);
    outputGain.process (juce::dsp::ProcessContextReplacing<float> (block));
    limiter.process (block);
    if (silenceNonFinite (block))
        limiter.reset();

    skipMoves = false;
}

// Repeats only while the transport runs; a synced delay time follows its tempo. A stop fades the engine out over a few tens of
// milliseconds (the dry input takes over) before it is emptied; a start fades it in.
void CrestlowPitchedDelayAudioProcessor::followTransport()
{
    transport.follow (getPlayHead());
    transportRunning = transport.isRunning();
    hostTempo.store (transport.getBeatsPerMinute(), std::memory_order_relaxed);
    if (engineActive && ! transportRunning)
        stopping = true;
    if (transportRunning)
        engineActive = true;
    engine.setEngaged (transportRunning && ! stopping, skipMoves);
}

void CrestlowPitchedDelayAudioProcessor::applyOutputFilter (juce::dsp::AudioBlock<float> block)
{
    const auto rate = engine.sampleRate;
    if (rate <= 0.0f)
        return;

    const auto f = values.filter.load();
    const auto wanted = std::abs (f) > 0.5f;
    const auto type = f > 0.0f ? juce::dsp::StateVariableTPTFilterType::highpass
                               : juce::dsp::StateVariableTPTFilterType::lowpass;
    const auto x = f > 0.0f ? f : 100.0f - std::abs (f);
    // The corner stays well below half the rate, where the filter would turn unstable.
    const auto cutoff = std::min (std::pow (10.0f, 2.30103f + 1.9542425f * x / 100.0f), 0.45f * rate);

    if (! filterAmount.isSmoothing() && filterAmount.getCurrentValue() == 0.0f)
    {
        if (! wanted)
            return;

        // Coming in, from a fresh state: nothing of an earlier use comes back.
        outputFilter.reset();
        outputFilter.setType (type);
        filterCutoff.setCurrentAndTargetValue (cutoff);
        outputFilter.setCutoffFrequency (cutoff);
        filterAmount.setTargetValue (1.0f);
    }
    else if (! wanted || type != outputFilter.getType())
    {
        // Out first: a new type comes in afterwards, fresh.
        filterAmount.setTargetValue (0.0f);
    }
    else
    {
        filterAmount.setTargetValue (1.0f);
        filterCutoff.setTargetValue (cutoff);
    }

    if (skipMoves)
    {
        filterAmount.setCurrentAndTargetValue (filterAmount.getTargetValue());
        filterCutoff.setCurrentAndTargetValue (filterCutoff.getTargetValue());
        outputFilter.setCutoffFrequency (filterCutoff.getTargetValue());
        if (filterAmount.getCurrentValue() == 0.0f)
            return;
    }

    if (! filterAmount.isSmoothing() && ! filterCutoff.isSmoothing())
        outputFilter.process (juce::dsp::ProcessContextReplacing<float> (block));
    else
    {
        // Fading in or out, or gliding to a new corner: the filtered and the unfiltered
        // signal are mixed sample by sample.
        for (size_t i = 0; i < block.getNumSamples(); ++i)
        {
            if (filterCutoff.isSmoothing())
                outputFilter.setCutoffFrequency (filterCutoff.getNextValue());
            const auto amount = filterAmount.getNextValue();
            for (size_t ch = 0; ch < block.getNumChannels(); ++ch)
            {
                const auto in = block.getSample ((int) ch, (int) i);
                const auto filtered = outputFilter.processSample ((int) ch, in);
                block.setSample ((int) ch, (int) i, in + amount * (filtered - in));
            }
        }
        outputFilter.snapToZero();
    }

    if (silenceNonFinite (block))
        outputFilter.reset();
}

void CrestlowPitchedDelayAudioProcessor::applyPan (juce::AudioBuffer<float>& buffer)
{
    if (buffer.getNumChannels() < 2)
        return;

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    const auto pan = [left, right] (int i, float p, float sa, float ca)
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
    };

    if (! panPosition.isSmoothing())
    {
        const auto p = panPosition.getTargetValue();
        if (std::abs (p) <= 0.001f)
            return;

        const auto angle = std::abs (p) * 1.5707964f;
        const auto sa = std::sin (angle);
        const auto ca = std::cos (angle);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            pan (i, p, sa, ca);
        return;
    }

    // Gliding: the law is continuous through the centre, where both sides pass unchanged.
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto p = panPosition.getNextValue();
        const auto angle = std::abs (p) * 1.5707964f;
        pan (i, p, std::sin (angle), std::cos (angle));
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
