#include "PluginProcessor.h"

#include "PluginEditor.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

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
    if (const auto xml = apvts.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

// Whether text starts with the rest of a reference the parser reads safely: one of the five
// named ones or a numbered character, closed by ';'. The parser takes anything else after an
// '&' for an entity name, and parses its text again where a damaged reference makes it read
// past the end of that text.
static bool isCharacterReference (std::string_view text)
{
    const auto end = text.find (';');
    if (end == std::string_view::npos || end > 8)
        return false;

    const auto name = juce::String::fromUTF8 (text.data(), (int) end);
    if (name.equalsIgnoreCase ("amp") || name.equalsIgnoreCase ("lt") || name.equalsIgnoreCase ("gt")
        || name.equalsIgnoreCase ("quot") || name.equalsIgnoreCase ("apos"))
        return true;

    if (! name.startsWithChar ('#'))
        return false;

    const auto hex = name[1] == 'x' || name[1] == 'X';
    const auto digits = name.substring (hex ? 2 : 1);
    if (digits.isEmpty() || digits.length() > (hex ? 6 : 7)
        || ! digits.containsOnly (hex ? "0123456789abcdefABCDEF" : "0123456789"))
        return false;

    const auto code = hex ? digits.getHexValue64() : digits.getLargeIntValue();
    return code >= 1 && code <= 0x10ffff;
}

// The framework's XML parser never returns from an element whose content holds a processing
// instruction followed by text (it rolls back over the instruction and reads it again), and
// it expands entities that a document type declares. A saved state holds neither: apart
// from the XML declaration at its start, a text with either is damaged, and so is one with
// an '&' that does not start a plain character reference.
static bool holdsOnlyPlainXml (std::string_view text)
{
    const auto start = text.find_first_not_of (" \t\n\v\f\r");
    if (start != std::string_view::npos && text.substr (start, 5) == "<?xml")
    {
        const auto declarationEnd = text.find ("?>", start);
        if (declarationEnd == std::string_view::npos)
            return false;
        text.remove_prefix (declarationEnd + 2);
    }

    const auto opening = [text] (std::string_view what)
    {
        return std::search (text.begin(), text.end(), what.begin(), what.end(),
                            [] (char a, char b) { return std::toupper ((unsigned char) a) == b; })
               != text.end();
    };
    if (opening ("<?") || opening ("<!DOCTYPE"))
        return false;

    for (auto at = text.find ('&'); at != std::string_view::npos; at = text.find ('&', at + 1))
        if (! isCharacterReference (text.substr (at + 1)))
            return false;

    return true;
}

// The framework's getXmlFromBinary hands the host's bytes to its XML parser unchecked, and
// the parser steps over a multi-byte UTF-8 sequence by its lead byte alone: a cut-off
// sequence at the end of a damaged blob makes it read past the end of the text. So the text
// (up to its terminating zero) must be valid UTF-8; a blob whose text is not is damaged.
static std::unique_ptr<juce::XmlElement> xmlFromBlob (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356; // what copyXmlToBinary writes first
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magic)
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0)
        return {};

    const auto* text = static_cast<const char*> (data) + 8;
    const auto* end = text + std::min (sizeInBytes - 8, length);
    const auto textLength = (int) (std::find (text, end, '\0') - text);
    if (textLength == 0 || ! juce::CharPointer_UTF8::isValidString (text, textLength)
        || ! holdsOnlyPlainXml ({ text, (size_t) textLength }))
        return {};

    // The parser also steps one character past the end of some damaged constructs (a
    // character reference cut off by the end of the text), so the copy it reads ends in a
    // run of zeros: such a step lands on another terminator.
    juce::MemoryBlock padded (text, (size_t) textLength);
    padded.setSize ((size_t) textLength + 8, true);
    return juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (padded.getData()), (int) padded.getSize()));
}

// The framework decodes an attribute named "base64:..." into binary data as it builds the
// tree, allocating whatever size the text claims (a negative one wraps round to all of
// memory). A saved state holds only numbers and names, so such an attribute means damage.
static bool hasEncodedAttribute (const juce::XmlElement& element)
{
    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (element.getAttributeName (i).startsWith ("base64:"))
            return true;

    for (auto* child : element.getChildIterator())
        if (hasEncodedAttribute (*child))
            return true;

    return false;
}

// A value as a number, read here once (the tree then holds the number): the framework's own
// reading overflows an int on an exponent of ten digits or more. Leading and trailing
// blanks and a leading '+' are allowed; any other text than a number is damage.
static std::optional<double> readNumber (const juce::var& value)
{
    auto text = value.toString().trim().toStdString();
    if (! text.empty() && text.front() == '+')
        text.erase (0, 1);

    double number = 0.0;
    const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size())
        return {};
    return number;
}

// A damaged element may carry an attribute twice. The framework reads the first but saves
// the last, so the next restore would bring a different value: keep only the first.
static void keepFirstOfEachProperty (juce::ValueTree& tree)
{
    juce::NamedValueSet firsts;
    for (int i = 0; i < tree.getNumProperties(); ++i)
        if (const auto name = tree.getPropertyName (i); ! firsts.contains (name))
            firsts.set (name, tree.getProperty (name));

    if (firsts.size() != tree.getNumProperties())
    {
        tree.removeAllProperties (nullptr);
        for (const auto& property : firsts)
            tree.setProperty (property.name, property.value, nullptr);
    }
}

void CrestlowPitchedDelayAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = xmlFromBlob (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString())
        || hasEncodedAttribute (*xml))
        return;

    auto restored = juce::ValueTree::fromXml (*xml);
    for (auto child : restored)
    {
        keepFirstOfEachProperty (child);

        if (! child.hasProperty ("value"))
            continue;

        // A value that reads as NaN or infinity would reach the audio path as such, and one
        // beyond the float range is infinity to a float parameter: such a blob is damaged,
        // and is ignored like any other damaged blob.
        const auto value = readNumber (child.getProperty ("value"));
        if (! value.has_value() || ! (std::abs (*value) <= (double) std::numeric_limits<float>::max()))
            return;
        child.setProperty ("value", *value, nullptr);
    }

    // A parameter the blob does not mention keeps its current value. (Left alone, the
    // framework would append an empty child for it, which resets it to its default.)
    for (auto* parameter : getParameters())
    {
        const auto id = static_cast<juce::RangedAudioParameter*> (parameter)->getParameterID();
        if (! restored.getChildWithProperty ("id", id).isValid())
            restored.appendChild (juce::ValueTree ("PARAM", { { "id", id }, { "value", apvts.getRawParameterValue (id)->load() } }), nullptr);
    }

    apvts.replaceState (restored);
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
