#include "SavedStateCodec.h"

#include <algorithm>
#include <cstring>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

namespace
{
constexpr juce::uint32 blobMagic = 0x21324356; // what copyXmlToBinary writes first

// Text from a damaged blob, quoted and cut short enough for a message.
juce::String quoted (const juce::String& text)
{
    constexpr int longest = 40;
    return "\"" + (text.length() > longest ? text.substring (0, longest) + "..." : text) + "\"";
}

// Whether text starts with the rest of a reference the parser reads safely: one of the five
// named ones or a numbered character, closed by ';'. The parser takes anything else after an
// '&' for an entity name, and parses its text again where a damaged reference makes it read
// past the end of that text.
bool isCharacterReference (std::string_view text)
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
// an '&' that does not start a plain character reference. Returns what is wrong, if anything.
std::optional<juce::String> findUnsafeXml (std::string_view text)
{
    const auto start = text.find_first_not_of (" \t\n\v\f\r");
    if (start != std::string_view::npos && text.substr (start, 5) == "<?xml")
    {
        const auto declarationEnd = text.find ("?>", start);
        if (declarationEnd == std::string_view::npos)
            return "its XML declaration is not closed";
        text.remove_prefix (declarationEnd + 2);
    }

    const auto opening = [text] (std::string_view what)
    {
        return std::search (text.begin(), text.end(), what.begin(), what.end(),
                            [] (char a, char b) { return std::toupper ((unsigned char) a) == b; })
               != text.end();
    };
    if (opening ("<?"))
        return "its text holds a processing instruction, which a saved state never has";
    if (opening ("<!DOCTYPE"))
        return "its text holds a document type, which a saved state never has";

    for (auto at = text.find ('&'); at != std::string_view::npos; at = text.find ('&', at + 1))
        if (! isCharacterReference (text.substr (at + 1)))
            return "its text holds an '&' that starts no character reference";

    return {};
}

struct ParsedBlob
{
    std::unique_ptr<juce::XmlElement> xml;
    juce::String problem;
};

// The framework's getXmlFromBinary hands the host's bytes to its XML parser unchecked, and
// the parser steps over a multi-byte UTF-8 sequence by its lead byte alone: a cut-off
// sequence at the end of a damaged blob makes it read past the end of the text. So the text
// (up to its terminating zero) must be valid UTF-8; a blob whose text is not is damaged.
ParsedBlob parseBlob (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return { {}, "it is empty" };
    if (sizeInBytes <= 8)
        return { {}, "it holds only " + juce::String (sizeInBytes) + " bytes, too few for a saved state" };
    if (juce::ByteOrder::littleEndianInt (data) != blobMagic)
        return { {}, "it does not start with the header of a saved state" };

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0)
        return { {}, "its length field is " + juce::String (length) + ", where a saved state has a positive length" };

    const auto* text = static_cast<const char*> (data) + 8;
    const auto* end = text + std::min (sizeInBytes - 8, length);
    const auto textLength = (int) (std::find (text, end, '\0') - text);
    if (textLength == 0)
        return { {}, "its text is empty" };
    if (! juce::CharPointer_UTF8::isValidString (text, textLength))
        return { {}, "its text is not valid UTF-8" };
    if (auto problem = findUnsafeXml ({ text, (size_t) textLength }))
        return { {}, *problem };

    // The parser also steps one character past the end of some damaged constructs (a
    // character reference cut off by the end of the text), so the copy it reads ends in a
    // run of zeros: such a step lands on another terminator.
    juce::MemoryBlock padded (text, (size_t) textLength);
    padded.setSize ((size_t) textLength + 8, true);
    juce::XmlDocument document (juce::String::fromUTF8 (static_cast<const char*> (padded.getData()), (int) padded.getSize()));
    auto xml = document.getDocumentElement();
    if (xml == nullptr)
    {
        const auto error = document.getLastParseError();
        return { {}, "its text is not well-formed XML" + (error.isNotEmpty() ? " (" + error + ")" : juce::String()) };
    }
    return { std::move (xml), {} };
}

// The framework decodes an attribute named "base64:..." into binary data as it builds the
// tree, allocating whatever size the text claims (a negative one wraps round to all of
// memory). A saved state holds only numbers and names, so such an attribute means damage.
bool hasEncodedAttribute (const juce::XmlElement& element)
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
std::optional<double> readNumber (const juce::String& value)
{
    auto text = value.trim().toStdString();
    if (! text.empty() && text.front() == '+')
        text.erase (0, 1);

    double number = 0.0;
    const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size())
        return {};
    return number;
}

// The blob inside a VST3 preset file (see the VST3 SDK's PresetFile): a 48-byte header
// ("VST3", version, class ID, offset of the chunk list), the chunks, then the list ("List",
// count, and per chunk its ID, offset and size). The component state ("Comp") is what the
// plug-in's VST3 wrapper wrote: the blob, then the framework's private data (a size and
// the marker "JUCEPrivateData" at the very end), which is not part of the blob.
struct PresetBlob
{
    const char* data = nullptr;
    size_t size = 0;
    juce::String problem;
};

PresetBlob findPresetBlob (const char* file, size_t fileSize)
{
    constexpr size_t headerSize = 48, entrySize = 20;
    const auto damaged = [] (const juce::String& what) { return PresetBlob { nullptr, 0, "it is a VST3 preset, but " + what }; };

    if (fileSize < headerSize)
        return damaged ("it is cut off inside its header");
    const auto listOffset = (juce::uint64) juce::ByteOrder::littleEndianInt64 (file + 40);
    if (listOffset < headerSize || listOffset > fileSize || fileSize - listOffset < 8 || std::memcmp (file + listOffset, "List", 4) != 0)
        return damaged ("its list of chunks is missing or damaged");

    const auto entries = (juce::uint64) juce::ByteOrder::littleEndianInt (file + listOffset + 4);
    if (entries > (fileSize - listOffset - 8) / entrySize)
        return damaged ("its list of chunks runs past the end of the file");

    for (juce::uint64 i = 0; i < entries; ++i)
    {
        const auto* entry = file + listOffset + 8 + i * entrySize;
        if (std::memcmp (entry, "Comp", 4) != 0)
            continue;

        const auto offset = (juce::uint64) juce::ByteOrder::littleEndianInt64 (entry + 4);
        auto size = (juce::uint64) juce::ByteOrder::littleEndianInt64 (entry + 12);
        if (offset > fileSize || size > fileSize - offset)
            return damaged ("its component state runs past the end of the file");

        const auto* chunk = file + offset;
        constexpr std::string_view marker = "JUCEPrivateData";
        if (size >= marker.size() + 16 && std::string_view (chunk + size - marker.size(), marker.size()) == marker)
        {
            const auto privateSize = (juce::uint64) juce::ByteOrder::littleEndianInt64 (chunk + size - marker.size() - 8);
            if (privateSize > size - marker.size() - 16)
                return damaged ("the private data at the end of its component state is damaged");
            size -= privateSize + marker.size() + 16;
        }
        return { chunk, (size_t) size, {} };
    }
    return damaged ("it holds no component state (no \"Comp\" chunk)");
}

// A damaged element may carry an attribute twice. The framework reads the first but saves
// the last, so the next restore would bring a different value: keep only the first.
void keepFirstOfEachProperty (juce::ValueTree& tree)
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
// Parameters that came after the first version: absent from a state, they are at their default.
bool isAddedLater (const juce::RangedAudioParameter& parameter)
{
    return parameter.getVersionHint() > 1;
}

// A parameter's default in its own units, as the tree holds values.
float defaultValueOf (const juce::RangedAudioParameter& parameter)
{
    return parameter.convertFrom0to1 (parameter.getDefaultValue());
}
} // namespace

SavedStateCodec::SavedStateCodec (juce::AudioProcessorValueTreeState& parameterState)
    : parameters (parameterState)
{
}

void SavedStateCodec::save (juce::MemoryBlock& destData) const
{
    auto tree = parameters.copyState();
    for (auto* parameter : parameters.processor.getParameters())
    {
        // Judged on the copy, so that a value moving meanwhile cannot drop a setting it holds.
        const auto& ranged = *static_cast<juce::RangedAudioParameter*> (parameter);
        const auto child = tree.getChildWithProperty ("id", ranged.getParameterID());
        if (isAddedLater (ranged) && (float) child.getProperty ("value") == defaultValueOf (ranged))
            tree.removeChild (child, nullptr);
    }

    if (const auto xml = tree.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destData);
}

SavedStateCodec::Result SavedStateCodec::read (const void* data, int sizeInBytes) const
{
    const auto parsed = parseBlob (data, sizeInBytes);
    if (parsed.xml == nullptr)
        return Result::refused (parsed.problem);

    const auto expectedTag = parameters.state.getType().toString();
    if (! parsed.xml->getTagName().equalsIgnoreCase (expectedTag))
        return Result::refused ("its root element is " + quoted (parsed.xml->getTagName()) + ", where a saved state has " + quoted (expectedTag));
    if (hasEncodedAttribute (*parsed.xml))
        return Result::refused ("it holds an encoded (base64) attribute, which a saved state never has");

    auto tree = juce::ValueTree::fromXml (*parsed.xml);
    for (auto child : tree)
    {
        keepFirstOfEachProperty (child);

        if (! child.hasProperty ("value"))
            continue;

        // A value that reads as NaN or infinity would reach the audio path as such, and one
        // beyond the float range is infinity to a float parameter: such a blob is damaged.
        const auto text = child.getProperty ("value").toString();
        const auto value = readNumber (text);
        if (! value.has_value() || ! (std::abs (*value) <= (double) std::numeric_limits<float>::max()))
            return Result::refused ("the value of " + (child.hasProperty ("id") ? quoted (child["id"].toString()) : "a parameter")
                                    + ", " + quoted (text) + (value.has_value() ? ", is not finite or too large for a parameter" : ", is not a number"));
        child.setProperty ("value", *value, nullptr);
    }

    // A parameter the blob does not mention keeps its current value (left alone, the
    // framework would append an empty child for it, which resets it to its default), unless
    // it came later than the blob's format: then it is at its default.
    for (auto* parameter : parameters.processor.getParameters())
    {
        const auto& ranged = *static_cast<juce::RangedAudioParameter*> (parameter);
        const auto id = ranged.getParameterID();
        if (! tree.getChildWithProperty ("id", id).isValid())
        {
            const auto value = isAddedLater (ranged) ? defaultValueOf (ranged) : parameters.getRawParameterValue (id)->load();
            tree.appendChild (juce::ValueTree ("PARAM", { { "id", id }, { "value", value } }), nullptr);
        }
    }

    return Result::restored (std::move (tree));
}

SavedStateCodec::Result SavedStateCodec::restore (const void* data, int sizeInBytes)
{
    auto result = read (data, sizeInBytes);
    if (result.wasRestored())
        parameters.replaceState (result.getTree());
    return result;
}

SavedStateCodec::Result SavedStateCodec::readFile (const juce::File& file) const
{
    if (file.isDirectory())
        return Result::refused ("it is a folder");
    if (! file.existsAsFile())
        return Result::refused ("there is no such file");
    if (file.getSize() > largestFile)
        return Result::refused ("at " + juce::String (file.getSize()) + " bytes it is far too large for saved settings");

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return Result::refused ("it cannot be read");

    const auto* data = static_cast<const char*> (bytes.getData());
    if (bytes.getSize() < 4 || std::memcmp (data, "VST3", 4) != 0)
    {
        if (bytes.getSize() >= 4 && juce::ByteOrder::littleEndianInt (data) != blobMagic)
            return Result::refused ("it does not start with the header of a saved state or of a VST3 preset (.vstpreset)");
        return read (data, (int) bytes.getSize());
    }

    const auto preset = findPresetBlob (data, bytes.getSize());
    if (preset.data == nullptr)
        return Result::refused (preset.problem);

    auto result = read (preset.data, (int) preset.size);
    if (! result.wasRestored())
        return Result::refused ("it is a VST3 preset, but its component state is not this plug-in's saved state: " + result.getReason());
    return result;
}

SavedStateCodec::Result SavedStateCodec::restoreFile (const juce::File& file)
{
    auto result = readFile (file);
    if (result.wasRestored())
        parameters.replaceState (result.getTree());
    return result;
}
