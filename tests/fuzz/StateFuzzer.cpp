// libFuzzer target: the saved-state reader with any bytes a host (or a damaged project) may
// hand in.
//
// Each input goes to SavedStateCodec::read, which must change nothing and either restore a
// tree or refuse with a reason; the tree is then handed to the parameters as the plug-in
// does. The ten parameter values are taken before and after, and the blob is read a
// second time, here, as the saved-state format defines it:
//   - not a blob (too short, wrong magic, length field 0 or negative, text up to its zero
//     byte not valid UTF-8, after the leading XML declaration a processing instruction, a
//     document type or an '&' that starts no plain character reference, no XML element,
//     root tag other than PARAMS in any case, an attribute anywhere named "base64:...", or
//     a value that is not a number or not a finite float):
//     every parameter must keep its value;
//   - otherwise it is restored: the reader's tree holds this reading's children in order
//     (each with its first id and value) and then one child, with the current value, per
//     parameter they do not name (its default for one added after the first nine, Sync);
//     each parameter that some child names by `id` takes that child's `value` (its default
//     if the child has none), clamped and snapped to its range as the parameter itself
//     does; a parameter no child names keeps its value, or goes to its default if it was
//     added later (a state from before it turns it off).
// In both cases every value must be finite and inside its range, a save and restore of the
// result must change nothing, and a block processed with new values must come out finite.
// Any violation aborts, which libFuzzer reports with the input that caused it.

#include "PluginProcessor.h"
#include "SavedStateCodec.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <regex>

namespace
{
constexpr int numParameters = 10;
using Values = std::array<float, numParameters>;

void fail (const char* what)
{
    std::fprintf (stderr, "state fuzzer: %s\n", what);
    std::abort();
}

struct Fixture
{
    Fixture()
    {
        processor.setPlayHead (&playHead);
        processor.prepareToPlay (48000.0, blockSize);
        for (auto* p : processor.getParameters())
            parameters.push_back (static_cast<juce::RangedAudioParameter*> (p));
        if (parameters.size() != numParameters)
            fail ("expected ten parameters");
    }

    Values values() const
    {
        Values v {};
        for (size_t i = 0; i < parameters.size(); ++i)
            v[i] = processor.apvts.getRawParameterValue (parameters[i]->getParameterID())->load();
        return v;
    }

    struct PlayingHead : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setIsPlaying (true);
            return info;
        }
    };

    static constexpr int blockSize = 64;
    juce::ScopedJuceInitialiser_GUI juce;
    CrestlowPitchedDelayAudioProcessor processor;
    PlayingHead playHead;
    std::vector<juce::RangedAudioParameter*> parameters;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer midi;
};

Fixture* fixture = nullptr;

// What a parameter the blob does not name holds afterwards: its value, or its default if it
// came after the first nine (version hint above 1).
float unnamedValue (const juce::RangedAudioParameter& parameter, float before)
{
    return parameter.getVersionHint() > 1 ? parameter.convertFrom0to1 (parameter.getDefaultValue()) : before;
}

// The value a parameter ends up with when handed x in its own units.
float settle (const juce::RangedAudioParameter& parameter, float x)
{
    return parameter.convertFrom0to1 (parameter.convertTo0to1 (x));
}

bool isFiniteFloat (double x)
{
    return std::isfinite (x) && std::abs (x) <= (double) std::numeric_limits<float>::max();
}

// The blob's tree, or nothing when the blob must be ignored. The header is checked on the
// raw bytes; the text is copied out (up to the first zero byte) before it is decoded.
std::optional<juce::ValueTree> readBlob (const uint8_t* data, size_t size)
{
    if (size <= 8 || size > (size_t) std::numeric_limits<int>::max())
        return {};

    const auto word = [data] (size_t offset)
    { return (uint32_t) data[offset] | (uint32_t) data[offset + 1] << 8 | (uint32_t) data[offset + 2] << 16 | (uint32_t) data[offset + 3] << 24; };

    if (word (0) != 0x21324356u)
        return {};

    const auto length = (int32_t) word (4);
    if (length <= 0)
        return {};

    const auto available = std::min ((size_t) length, size - 8);
    std::string text ((const char*) data + 8, available);
    text = text.c_str(); // a zero byte ends the text
    if (! juce::CharPointer_UTF8::isValidString (text.c_str(), (int) text.size()))
        return {};

    // No processing instruction but the leading XML declaration, and no document type.
    auto body = text;
    if (const auto start = body.find_first_not_of (" \t\n\v\f\r"); start != std::string::npos && body.compare (start, 5, "<?xml") == 0)
    {
        const auto declarationEnd = body.find ("?>", start);
        if (declarationEnd == std::string::npos)
            return {};
        body.erase (0, declarationEnd + 2);
    }
    const auto bodyText = juce::String::fromUTF8 (body.c_str(), (int) body.size());
    if (bodyText.contains ("<?") || bodyText.containsIgnoreCase ("<!DOCTYPE"))
        return {};

    // Every '&' starts one of the five named references or a numbered character (1 to 10FFFF).
    static const std::regex reference ("&((amp|lt|gt|quot|apos)|#([0-9]{1,7})|#[xX]([0-9a-fA-F]{1,6}));", std::regex::icase);
    for (auto at = body.find ('&'); at != std::string::npos; at = body.find ('&', at + 1))
    {
        std::smatch match;
        const auto from = body.cbegin() + (std::ptrdiff_t) at;
        if (! std::regex_search (from, body.cend(), match, reference, std::regex_constants::match_continuous))
            return {};
        if (! match[2].matched)
        {
            const auto code = match[3].matched ? std::stol (match[3].str()) : std::stol (match[4].str(), nullptr, 16);
            if (code < 1 || code > 0x10ffff)
                return {};
        }
    }

    text.append (8, '\0'); // the parser may step past the end of a damaged text
    const auto xml = juce::parseXML (juce::String::fromUTF8 (text.c_str(), (int) text.size()));
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("PARAMS"))
        return {};

    std::function<bool (const juce::XmlElement&)> encoded = [&] (const juce::XmlElement& e)
    {
        for (int i = 0; i < e.getNumAttributes(); ++i)
            if (e.getAttributeName (i).substring (0, 7) == "base64:")
                return true;
        for (auto* child = e.getFirstChildElement(); child != nullptr; child = child->getNextElement())
            if (encoded (*child))
                return true;
        return false;
    };
    if (encoded (*xml))
        return {};

    // Values must be plain numbers (blanks and a leading '+' aside); the tree returned holds
    // them as numbers.
    auto tree = juce::ValueTree::fromXml (*xml);
    for (auto child : tree)
    {
        if (! child.hasProperty ("value"))
            continue;

        auto number = child.getProperty ("value").toString().trim();
        if (number.startsWithChar ('+'))
            number = number.substring (1);
        const auto utf8 = number.toStdString();
        double x = 0.0;
        const auto [end, error] = std::from_chars (utf8.data(), utf8.data() + utf8.size(), x);
        if (error != std::errc() || end != utf8.data() + utf8.size() || ! isFiniteFloat (x))
            return {};
        child.setProperty ("value", x, nullptr);
    }

    return tree;
}

void checkInRange (const Values& v)
{
    for (size_t i = 0; i < numParameters; ++i)
    {
        const auto& parameter = *fixture->parameters[i];
        const auto range = parameter.getNormalisableRange();
        if (! std::isfinite (v[i]) || v[i] < range.start || v[i] > range.end)
            fail ("a parameter is not finite or outside its range");
        if (dynamic_cast<const juce::AudioParameterChoice*> (&parameter) != nullptr && v[i] != std::round (v[i]))
            fail ("a choice is not a whole number");
    }
}

void checkRestore (const Values& before, const Values& after, const std::optional<juce::ValueTree>& tree)
{
    if (! tree.has_value())
    {
        if (after != before)
            fail ("an ignored blob changed a parameter");
        return;
    }

    for (size_t i = 0; i < numParameters; ++i)
    {
        const auto& parameter = *fixture->parameters[i];
        // A value is taken as it is when the parameter already holds exactly that.
        std::vector<float> candidates;
        for (const auto& child : *tree)
            if (child.getProperty ("id").toString() == parameter.getParameterID())
            {
                const auto x = child.hasProperty ("value") ? (float) (double) child.getProperty ("value")
                                                           : parameter.convertFrom0to1 (parameter.getDefaultValue());
                candidates.push_back (settle (parameter, x));
                candidates.push_back (x);
            }

        if (candidates.empty())
        {
            if (after[i] != unnamedValue (parameter, before[i]))
                fail ("a parameter the blob does not name changed (or one added later is not at its default)");
        }
        else if (std::find (candidates.begin(), candidates.end(), after[i]) == candidates.end())
        {
            std::fprintf (stderr, "parameter %s is %g\n", parameter.getParameterID().toRawUTF8(), (double) after[i]);
            fail ("a restored parameter does not hold a value the blob gives it");
        }
    }
}

// The reader's tree: this reading's children first, then the parameters they leave out.
void checkTree (const juce::ValueTree& restored, const juce::ValueTree& expected, const Values& before)
{
    if (restored.getNumChildren() < expected.getNumChildren())
        fail ("the restored tree lost a child");

    for (int i = 0; i < expected.getNumChildren(); ++i)
    {
        const auto a = restored.getChild (i), b = expected.getChild (i);
        if (a.getType() != b.getType() || a.getProperty ("id").toString() != b.getProperty ("id").toString()
            || a.hasProperty ("value") != b.hasProperty ("value")
            || (b.hasProperty ("value") && (double) a.getProperty ("value") != (double) b.getProperty ("value")))
            fail ("the restored tree differs from the blob's");
    }

    for (size_t p = 0; p < numParameters; ++p)
    {
        const auto id = fixture->parameters[p]->getParameterID();
        if (expected.getChildWithProperty ("id", id).isValid())
            continue;
        const auto added = restored.getChildWithProperty ("id", id);
        if (restored.indexOf (added) < expected.getNumChildren()
            || (float) (double) added.getProperty ("value") != unnamedValue (*fixture->parameters[p], before[p]))
            fail ("a parameter the blob leaves out is not kept at its value (or one added later set to its default)");
    }
}

void processOneBlock()
{
    auto& f = *fixture;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < f.blockSize; ++i)
            f.buffer.setSample (ch, i, 0.5f * std::sin (0.05f * (float) i + (float) ch));

    f.processor.processBlock (f.buffer, f.midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < f.blockSize; ++i)
            if (! std::isfinite (f.buffer.getSample (ch, i)))
                fail ("a block after the restore is not finite");
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fixture = new Fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = fixture->processor;
    const auto before = fixture->values();

    const auto result = SavedStateCodec (processor.apvts).read (data, (int) std::min (size, (size_t) std::numeric_limits<int>::max()));
    if (fixture->values() != before)
        fail ("reading a blob changed a parameter");

    const auto expected = readBlob (data, size);
    if (result.wasRestored() != expected.has_value())
        fail (expected.has_value() ? "the reader refused a saved state" : "the reader took a blob that is not a saved state");
    if (! result.wasRestored() && result.getReason().isEmpty())
        fail ("a refused blob has no reason");
    if (result.wasRestored())
    {
        checkTree (result.getTree(), *expected, before);
        processor.apvts.replaceState (result.getTree()); // what the plug-in does with it
    }

    const auto after = fixture->values();
    checkInRange (after);
    checkRestore (before, after, expected);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    if (fixture->values() != after)
        fail ("saving and restoring the restored state changed a parameter");

    // Unchanged values were already through the audio path after an earlier input.
    if (after != before)
        processOneBlock();
    return 0;
}
