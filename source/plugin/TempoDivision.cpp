/*
 * Backs every query with one fixed table of note divisions. names() copies the table's names once,
 * in table order, so an index into that list is also an index into the table. quarterNotes() and
 * milliseconds() look lengths up by that index, and parse() rebuilds a listed name from typed
 * text.
 */
#include "TempoDivision.h"

namespace
{
struct Division
{
    const char* name;
    double quarterNotes;
};

// Plain values are whole fractions of a 4/4 bar; a triplet is two thirds of the plain
// value, a dotted one half as long again.
constexpr Division divisions[] {
    { "Off", 0.0 },
    { "1/32", 0.125 },
    { "1/16 triplet", 0.25 * 2.0 / 3.0 },
    { "1/16", 0.25 },
    { "1/16 dotted", 0.375 },
    { "1/8 triplet", 0.5 * 2.0 / 3.0 },
    { "1/8", 0.5 },
    { "1/8 dotted", 0.75 },
    { "1/4 triplet", 2.0 / 3.0 },
    { "1/4", 1.0 },
    { "1/4 dotted", 1.5 },
    { "1/2 triplet", 4.0 / 3.0 },
    { "1/2", 2.0 },
    { "1/2 dotted", 3.0 },
    { "1/1", 4.0 },
};
} // namespace

const juce::StringArray& TempoDivision::names()
{
    static const juce::StringArray all = []
    {
        juce::StringArray result;
        for (const auto& division : divisions)
            result.add (division.name);
        return result;
    }();
    return all;
}

double TempoDivision::quarterNotes (int index) noexcept
{
    // Off (0), negative indices and indices past the table's end all give 0, so the table is never
    // read out of range.
    return index > off && index < (int) std::size (divisions) ? divisions[index].quarterNotes : 0.0;
}

double TempoDivision::milliseconds (int index, double beatsPerMinute) noexcept
{
    // Example: "1/8 dotted" is 0.75 quarter notes, so at 120 bpm it lasts 0.75 × 60000 / 120 = 375
    // ms; a tempo of 0 or below gives 0 rather than dividing by it.
    return beatsPerMinute > 0.0 ? quarterNotes (index) * 60000.0 / beatsPerMinute : 0.0;
}

std::optional<int> TempoDivision::parse (const juce::String& text)
{
    // "1/8 dotted" -> "1/8dotted": the note value, then what modifies it.
    const auto compact = text.toLowerCase().removeCharacters (" \t");
    // For "1/8t" the value is "1/8" and the modifier "t"; text that starts with a letter, such as
    // "off", leaves an empty value and an unrecognised modifier.
    const auto value = compact.initialSectionContainingOnly ("0123456789/");
    const auto modifier = compact.substring (value.length());

    juce::String suffix;
    if (modifier == "." || modifier == "d" || modifier == "dot" || modifier == "dotted")
        suffix = " dotted";
    else if (modifier == "t" || modifier == "trip" || modifier == "triplet")
        suffix = " triplet";
    else if (modifier.isNotEmpty())
        return {};

    const auto index = names().indexOf (value + suffix);
    // indexOf gives -1 when the rebuilt name is not listed, such as "1/3" or "1/32 dotted"; the
    // check also keeps Off's index out.
    if (index <= off)
        return {};
    return index;
}
