/*
 * Builds a VST3 preset in memory in one pass. A zero goes in the header's list offset, and the
 * real offset is patched in once the list's position is known.
 */
#include "VstPresetFile.h"

#include <juce_data_structures/juce_data_structures.h>

juce::MemoryBlock vstPresetHolding (const juce::MemoryBlock& componentState, bool withComponent)
{
    juce::MemoryOutputStream privateData;
    juce::ValueTree ("JUCEPrivateData", { { "Bypass", false } }).writeToStream (privateData);

    juce::MemoryOutputStream out;
    out.write ("VST3", 4);
    out.writeInt (1);
    out.write ("0123456789ABCDEF0123456789ABCDEF", 32); // class ID
    out.writeInt64 (0);                                 // the list's offset, filled in below

    // The Cont entry records this 4-byte chunk, the single zero int written next.
    const auto controllerStart = out.getPosition();
    out.writeInt (0);
    const auto componentStart = out.getPosition();
    out.write (componentState.getData(), componentState.getSize());
    out.writeInt64 (0);
    out << privateData.getMemoryBlock();
    out.writeInt64 ((juce::int64) privateData.getDataSize());
    out << "JUCEPrivateData";
    const auto listStart = out.getPosition();

    out.write ("List", 4);
    out.writeInt (withComponent ? 2 : 1);
    out.write ("Cont", 4);
    out.writeInt64 (controllerStart);
    out.writeInt64 (4);
    if (withComponent)
    {
        out.write ("Comp", 4);
        out.writeInt64 (componentStart);
        // Comp spans the plug-in state through the private data's marker, ending where the list
        // begins.
        out.writeInt64 (listStart - componentStart);
    }

    auto preset = out.getMemoryBlock();
    // Byte 40 is the header's offset field (4 magic, 4 version, 32 class ID); it is stored
    // little-endian like the stream's other integers.
    const auto offset = juce::ByteOrder::swapIfBigEndian ((juce::uint64) listStart);
    preset.copyFrom (&offset, 40, 8);
    return preset;
}
