/*
 * Parses the JSON preset definition that the build embeds into named, described presets, each with
 * its settings as text. Parsing stops at the first problem and throws std::runtime_error.
 * builtIn() parses once, on its first call. Names are compared through keyOf, which lowercases
 * them and keeps only ASCII letters and digits. find() and the duplicate check both go through it,
 * so "Octave-Fifth" and "octave fifth" count as the same preset.
 */
#include "FactoryPresets.h"

#include <stdexcept>

// The definition's text, written into a source file by the build (cmake/EmbedPresetDefinition.cmake).
extern const char* const crestlowFactoryPresetDefinition;

namespace
{
[[noreturn]] void fail (const juce::String& what)
{
    throw std::runtime_error (("factory preset definition: " + what).toStdString());
}

juce::String settingText (const juce::var& value)
{
    // JSON's own writer gives the shortest text that reads back as the same number (0.15, not 0.1499...).
    return value.isString() ? value.toString() : juce::JSON::toString (value);
}
} // namespace

// Letters and digits are kept, and each run of anything else becomes one hyphen. A leading run
// adds nothing because the slug is still empty, and a trailing hyphen is trimmed, so "Octave &
// Fifth!" gives "octave-fifth".
juce::String FactoryPresets::Preset::getSlug() const
{
    juce::String slug;
    for (auto c : name.toLowerCase())
    {
        if (juce::CharacterFunctions::isLetterOrDigit (c))
            slug << juce::String::charToString (c);
        else if (slug.isNotEmpty() && ! slug.endsWithChar ('-'))
            slug << "-";
    }
    return slug.trimCharactersAtEnd ("-");
}

juce::String FactoryPresets::keyOf (const juce::String& name)
{
    // Lowercasing first keeps capital letters, which the retained set lists only in lower case.
    return name.toLowerCase().retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789");
}

FactoryPresets FactoryPresets::fromJson (const juce::String& text)
{
    juce::var root;
    if (const auto parsed = juce::JSON::parse (text, root); parsed.failed())
        fail ("not valid JSON: " + parsed.getErrorMessage());

    const auto* list = root.getProperty ("presets", {}).getArray();
    if (list == nullptr || list->isEmpty())
        fail ("expected an object with a non-empty array \"presets\"");

    FactoryPresets result;
    for (const auto& entry : *list)
    {
        Preset preset;
        preset.name = entry.getProperty ("name", {}).toString().trim();
        preset.description = entry.getProperty ("description", {}).toString().trim();

        // The name becomes a file name (VST3) and a label in hosts' menus.
        if (preset.name.isEmpty() || preset.name.containsAnyOf ("/\\:*?\"<>|") || keyOf (preset.name).isEmpty())
            fail ("every preset needs a name of letters, digits, spaces and simple punctuation (got \"" + preset.name + "\")");
        // Duplicates are caught by key: "Half Step" clashes with "half-step".
        if (result.find (preset.name) != nullptr)
            fail ("two presets are called \"" + preset.name + "\"");
        if (preset.description.isEmpty() || preset.description.containsAnyOf ("\n\r"))
            fail ("\"" + preset.name + "\" needs a one-line description");

        auto* settings = entry.getProperty ("settings", {}).getDynamicObject();
        if (settings == nullptr || settings->getProperties().isEmpty())
            fail ("\"" + preset.name + "\" has no settings");
        // Settings keep the order of the object's properties; anything other than a string or a
        // number, such as a bool, array or object, is refused.
        for (const auto& [id, value] : settings->getProperties())
        {
            if (! (value.isString() || value.isDouble() || value.isInt() || value.isInt64()))
                fail ("\"" + preset.name + "\": " + id.toString() + " must be a number or a name");
            preset.settings.emplace_back (id.toString(), settingText (value));
        }

        result.presets.push_back (std::move (preset));
    }
    return result;
}

const FactoryPresets& FactoryPresets::builtIn()
{
    // A local static is initialised on the first call only; if fromJson throws, the exception
    // reaches that caller and the next call tries again.
    static const auto presets = fromJson (juce::String::fromUTF8 (crestlowFactoryPresetDefinition));
    return presets;
}

const FactoryPresets::Preset* FactoryPresets::find (const juce::String& name) const
{
    const auto key = keyOf (name);
    for (const auto& preset : presets)
        if (keyOf (preset.name) == key)
            return &preset;
    return nullptr;
}

juce::String FactoryPresets::describe() const
{
    juce::String lines;
    for (const auto& preset : presets)
        lines << "  " << preset.name.paddedRight (' ', 20) << "  " << preset.description << "\n";
    return lines;
}
