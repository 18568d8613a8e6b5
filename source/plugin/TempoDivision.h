#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/**
    The note values the delay time can follow at the host's tempo: the choices of the Sync
    parameter, in its order (index 0 is Off). Shared by the processor, the editor and the
    tools, so that a division reads, parses and times the same everywhere.
*/
class TempoDivision
{
public:
    static constexpr int off = 0;

    /** "Off", "1/32", "1/16 triplet", ... "1/1": the Sync parameter's choices. */
    static const juce::StringArray& names();

    static int count() { return names().size(); }

    /** Length in quarter notes (0 for Off or an index out of range). */
    static double quarterNotes (int index) noexcept;

    /** The division's length at a tempo, in milliseconds, before any clamping. */
    static double milliseconds (int index, double beatsPerMinute) noexcept;

    /**
        A division as a musician types it: "1/8", "1/8." or "1/8d" or "1/8 dotted", "1/4t"
        or "1/4 triplet", in any letter case and spacing. Off is not a division: typing
        "off" gives nothing. Anything else gives nothing either.
    */
    static std::optional<int> parse (const juce::String& text);
};
