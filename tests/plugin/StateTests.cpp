// The saved state: the host stores this blob in its project and hands it back later.

#include "PluginProcessor.h"
#include "SavedStateCodec.h"
#include "VstPresetFile.h"

#include <gtest/gtest.h>

namespace
{
// The ten parameter IDs, Sync last; values() reads each of them, so comparing two maps compares
// the whole parameter state.
const char* const ids[] = { "mode", "time", "pan", "pitch", "feedback", "filter", "in", "out", "mix", "sync" };

std::map<juce::String, float> values (CrestlowPitchedDelayAudioProcessor& p)
{
    std::map<juce::String, float> result;
    for (auto* id : ids)
        result[id] = p.apvts.getRawParameterValue (id)->load();
    return result;
}

void set (CrestlowPitchedDelayAudioProcessor& p, const char* id, float plain)
{
    auto* parameter = p.apvts.getParameter (id);
    // The plain value is normalised through the parameter's own range, so set() goes through the
    // same clamping and snapping as a change from a host.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

// Builds a blob in the saved-state layout: a 32-bit header value, a 32-bit length, the UTF-8 text
// and one zero byte, 9 bytes beyond the text, so 100 bytes of text give a 109-byte blob. A
// lengthField of 0 or more is written instead of the true length, for blobs whose length field is
// wrong.
juce::MemoryBlock blobWithText (const juce::String& xml, int lengthField = -1)
{
    juce::MemoryOutputStream out;
    // MemoryOutputStream writes ints little-endian, the order BlobLayout reads back.
    out.writeInt (0x21324356);
    const auto utf8 = xml.toRawUTF8();
    const auto size = (int) std::strlen (utf8);
    out.writeInt (lengthField >= 0 ? lengthField : size);
    out.write (utf8, (size_t) size);
    // The terminating zero, which the length field does not count.
    out.writeByte (0);
    return out.getMemoryBlock();
}

juce::String paramsXml (const juce::String& tag, const juce::String& children)
{
    // The declaration, a space, then the root element with the given tag around the children, as
    // the processor's own state text begins.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + tag + ">" + children + "</" + tag + ">";
}
} // namespace

TEST (SavedState, BlobLayout)
{
    CrestlowPitchedDelayAudioProcessor processor;
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);

    const auto* bytes = static_cast<const juce::uint8*> (blob.getData());
    // More than 9 bytes: header, length and terminator plus at least one byte of text.
    ASSERT_GT (blob.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    // The length field counts only the text: the whole minus the 8 bytes in front and the zero
    // behind.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    // The text runs from byte 8 for size − 9 bytes, leaving out the zero at the end.
    const juce::String text (juce::CharPointer_UTF8 ((const char*) bytes + 8), blob.getSize() - 9);
    // Sync is absent at its default, Off; the other nine appear in alphabetical order of ID, each
    // value with one decimal.
    EXPECT_EQ (text,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS>"
               "<PARAM id=\"feedback\" value=\"-6.0\"/><PARAM id=\"filter\" value=\"0.0\"/>"
               "<PARAM id=\"in\" value=\"0.0\"/><PARAM id=\"mix\" value=\"50.0\"/>"
               "<PARAM id=\"mode\" value=\"1.0\"/><PARAM id=\"out\" value=\"0.0\"/>"
               "<PARAM id=\"pan\" value=\"0.0\"/><PARAM id=\"pitch\" value=\"0.0\"/>"
               "<PARAM id=\"time\" value=\"300.0\"/></PARAMS>");

    juce::MemoryBlock again;
    processor.getStateInformation (again);
    // Saving twice without a change yields the same bytes.
    EXPECT_EQ (blob, again);
}

TEST (SavedState, RoundTripRestoresEveryValue)
{
    CrestlowPitchedDelayAudioProcessor source;
    const std::pair<const char*, float> settings[] = { { "mode", 2.0f }, { "time", 1234.56f }, { "pan", -33.0f },
                                                       { "pitch", 7.25f }, { "feedback", -0.5f }, { "filter", -41.0f },
                                                       { "in", 3.5f }, { "out", -24.0f }, { "mix", 12.0f },
                                                       { "sync", 7.0f } };
    // Values go through the parameters' ranges and snapping, so 1234.56 and 7.25 must come through
    // saving exactly.
    for (auto [id, value] : settings)
        set (source, id, value);

    juce::MemoryBlock blob;
    source.getStateInformation (blob);
    CrestlowPitchedDelayAudioProcessor restored;
    restored.setStateInformation (blob.getData(), (int) blob.getSize());
    // The restored instance starts from defaults and every setting above differs from its default,
    // so each matching value came from the blob.
    EXPECT_EQ (values (restored), values (source));
}

// Sync is saved only while it is on, in the tree's place for its ID: a state that does not
// use it is what earlier versions wrote, byte for byte, and an earlier version's state
// (which has no Sync) turns it off.
TEST (SavedState, SyncIsWrittenOnlyWhileOn)
{
    const auto earlierVersionText = juce::String (
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS>"
        "<PARAM id=\"feedback\" value=\"-3.0\"/><PARAM id=\"filter\" value=\"0.0\"/>"
        "<PARAM id=\"in\" value=\"0.0\"/><PARAM id=\"mix\" value=\"40.0\"/>"
        "<PARAM id=\"mode\" value=\"1.0\"/><PARAM id=\"out\" value=\"0.0\"/>"
        "<PARAM id=\"pan\" value=\"0.0\"/><PARAM id=\"pitch\" value=\"3.0\"/>"
        "<PARAM id=\"time\" value=\"375.0\"/></PARAMS>");
    // This blob stands for a state saved before Sync existed.
    const auto earlierVersionBlob = blobWithText (earlierVersionText);
    // Drops the 8 bytes of header and length in front and the zero byte at the end.
    const auto textOf = [] (const juce::MemoryBlock& blob)
    { return juce::String (juce::CharPointer_UTF8 (static_cast<const char*> (blob.getData()) + 8), blob.getSize() - 9); };

    // Synced: the division is saved and comes back exactly.
    CrestlowPitchedDelayAudioProcessor synced;
    // Starting from the earlier state, so after saving Sync is the only difference.
    synced.setStateInformation (earlierVersionBlob.getData(), (int) earlierVersionBlob.getSize());
    set (synced, "sync", 7.0f);
    juce::MemoryBlock syncedBlob;
    synced.getStateInformation (syncedBlob);
    // Sync's entry follows time at the very end of the list.
    EXPECT_TRUE (textOf (syncedBlob).endsWith ("<PARAM id=\"time\" value=\"375.0\"/><PARAM id=\"sync\" value=\"7.0\"/></PARAMS>"))
        << textOf (syncedBlob);

    CrestlowPitchedDelayAudioProcessor restored;
    restored.setStateInformation (syncedBlob.getData(), (int) syncedBlob.getSize());
    EXPECT_EQ (values (restored), values (synced));
    juce::MemoryBlock again;
    restored.getStateInformation (again);
    // Restoring and saving again gives the same bytes, so a synced state survives round trips
    // unchanged.
    EXPECT_EQ (again, syncedBlob);

    // An earlier version's state over a synced instance: Sync off, the rest as saved, and
    // saved again it is the same bytes.
    restored.setStateInformation (earlierVersionBlob.getData(), (int) earlierVersionBlob.getSize());
    // Other parameters a state leaves out keep their current values, but Sync goes off when the
    // state has no entry for it.
    EXPECT_EQ (restored.apvts.getRawParameterValue ("sync")->load(), 0.0f);
    EXPECT_EQ (restored.apvts.getRawParameterValue ("time")->load(), 375.0f);
    juce::MemoryBlock unsynced;
    restored.getStateInformation (unsynced);
    // Saved again, the text equals the earlier version's byte for byte.
    EXPECT_EQ (textOf (unsynced), earlierVersionText);

    // Turned off by hand, the state is again what an earlier version would have written.
    set (synced, "sync", 0.0f);
    // With Sync set back to 0 by hand, the first instance's state again has no Sync entry.
    synced.getStateInformation (unsynced);
    EXPECT_EQ (textOf (unsynced), earlierVersionText);
}

// A broken or foreign blob changes nothing, and the reader says what is wrong with it.
TEST (SavedState, BadBlobsLeaveEveryParameterAsItWas)
{
    // Valid children, so each case fails only through the one defect it adds.
    const auto goodChildren = juce::String ("<PARAM id=\"time\" value=\"999.0\"/><PARAM id=\"mix\" value=\"10.0\"/>");
    struct Case { const char* what; juce::MemoryBlock blob; const char* reason; };
    std::vector<Case> cases;
    // Each case pairs a defect with a fragment the reader's reason must contain.
    cases.push_back ({ "empty", {}, "it is empty" });
    // A header with a length field of 0 and empty text.
    cases.push_back ({ "header only", blobWithText ("", 0), "its length field is 0" });
    {
        auto b = blobWithText (paramsXml ("PARAMS", goodChildren));
        // Cut back to header and length, with no text at all.
        b.setSize (8);
        cases.push_back ({ "exactly 8 bytes", b, "it holds only 8 bytes" });
    }
    {
        auto b = blobWithText (paramsXml ("PARAMS", goodChildren));
        // Overwrites the first header byte.
        static_cast<char*> (b.getData())[0] = 0x55;
        cases.push_back ({ "wrong magic", b, "it does not start with the header of a saved state" });
    }
    {
        auto b = blobWithText (paramsXml ("PARAMS", goodChildren));
        const juce::uint32 negative = 0x80000001u;
        // Read as a signed 32-bit int, 0x80000001 is −2147483647, as the reason quotes; memcpy
        // writes it in the machine's own byte order.
        std::memcpy (static_cast<char*> (b.getData()) + 4, &negative, 4);
        cases.push_back ({ "negative length", b, "its length field is -2147483647" });
    }
    cases.push_back ({ "not XML", blobWithText ("this is not xml <<<"), "its text is not well-formed XML" });
    // Well-formed up to where the root should close, but never closed.
    cases.push_back ({ "unclosed XML", blobWithText ("<?xml version=\"1.0\"?> <PARAMS><PARAM id=\"time\" value=\"999.0\"/>"), "its text is not well-formed XML" });
    // The singular name as root is refused, and the reason names the root a saved state has.
    cases.push_back ({ "root PARAM", blobWithText (paramsXml ("PARAM", goodChildren)), "its root element is \"PARAM\", where a saved state has \"PARAMS\"" });
    cases.push_back ({ "foreign root", blobWithText (paramsXml ("Preset", goodChildren)), "its root element is \"Preset\"" });
    cases.push_back ({ "NaN value", blobWithText (paramsXml ("PARAMS", "<PARAM id=\"time\" value=\"nan\"/>" + goodChildren)), "the value of \"time\", \"nan\", is not finite" });
    cases.push_back ({ "infinite value", blobWithText (paramsXml ("PARAMS", goodChildren + "<PARAM id=\"pitch\" value=\"-inf\"/>")), "the value of \"pitch\", \"-inf\", is not finite" });
    // This case and the next few use forms the reader refuses outright: a processing instruction,
    // a document type, cut-off or named references and an encoded attribute.
    cases.push_back ({ "processing instruction before text", blobWithText (paramsXml ("PARAMS", goodChildren + "<?x?>text")), "processing instruction" });
    cases.push_back ({ "document type", blobWithText ("<?xml version=\"1.0\"?> <!DOCTYPE PARAMS [<!ENTITY e \"1\">]><PARAMS>" + goodChildren + "</PARAMS>"), "document type" });
    cases.push_back ({ "character reference cut off", blobWithText ("<?xml version=\"1.0\"?> <PARAMS>" + goodChildren + "&#x"), "an '&' that starts no character reference" });
    cases.push_back ({ "encoded attribute", blobWithText (paramsXml ("PARAMS", goodChildren + "<PARAM id=\"pan\" base64:value=\"-6.0\"/>")), "encoded (base64) attribute" });
    // Only the start of the reason is required here.
    cases.push_back ({ "value with an endless exponent", blobWithText (paramsXml ("PARAMS", goodChildren + "<PARAM id=\"pan\" value=\"4e-45444444444444\"/>")), "the value of \"pan\"" });
    cases.push_back ({ "value that is not a number", blobWithText (paramsXml ("PARAMS", goodChildren + "<PARAM id=\"pan\" value=\"0x10\"/>")), "the value of \"pan\", \"0x10\", is not a number" });
    cases.push_back ({ "decimal comma", blobWithText (paramsXml ("PARAMS", goodChildren + "<PARAM id=\"pan\" value=\"80,0\"/>")), "the value of \"pan\", \"80,0\", is not a number" });
    cases.push_back ({ "entity reference", blobWithText (paramsXml ("PARAMS", goodChildren + "&<PARAMS>&#x30;")), "an '&' that starts no character reference" });
    // 1e39 lies beyond the largest float, about 3.4e38.
    cases.push_back ({ "value beyond the float range", blobWithText (paramsXml ("PARAMS", goodChildren + "<PARAM id=\"pan\" value=\"1e39\"/>")), "the value of \"pan\", \"1e39\", is not finite or too large" });

    for (const auto& c : cases)
    {
        // A fresh processor per case, with time moved off its default to 500, so a restore of
        // anything would show.
        CrestlowPitchedDelayAudioProcessor processor;
        set (processor, "time", 500.0f);
        const auto before = values (processor);

        // read() only checks and reports; the same blob then goes to setStateInformation, which
        // must also leave every value as it was.
        const auto result = SavedStateCodec (processor.apvts).read (c.blob.getData(), (int) c.blob.getSize());
        EXPECT_FALSE (result.wasRestored()) << c.what;
        // contains rather than equality: a reason may carry more after the part quoted.
        EXPECT_TRUE (result.getReason().contains (c.reason)) << c.what << ": " << result.getReason();

        processor.setStateInformation (c.blob.getData(), (int) c.blob.getSize());
        EXPECT_EQ (values (processor), before) << c.what;
    }
}

// Reading alone changes nothing; its tree names every parameter, those the blob leaves out
// with their current values, so that restoring it keeps them.
TEST (SavedState, ReadingGivesACompleteTreeAndChangesNothing)
{
    CrestlowPitchedDelayAudioProcessor processor;
    set (processor, "mix", 77.0f);
    const auto before = values (processor);
    // The time value has a plus sign and spaces round it, and the blob names an ID the processor
    // does not have.
    const auto blob = blobWithText (paramsXml ("PARAMS", "<PARAM id=\"time\" value=\" +999 \"/><PARAM id=\"unknown\" value=\"1\"/>"));

    SavedStateCodec codec (processor.apvts);
    // read() must succeed and still leave the processor's values untouched.
    const auto result = codec.read (blob.getData(), (int) blob.getSize());
    ASSERT_TRUE (result.wasRestored()) << result.getReason();
    EXPECT_TRUE (result.getReason().isEmpty());
    EXPECT_EQ (values (processor), before);

    const auto& tree = result.getTree();
    // The padded text " +999 " is stored as the number 999, not as a string.
    EXPECT_EQ (tree.getChild (0).getProperty ("value"), juce::var (999.0)); // read as a number
    EXPECT_EQ (tree.getChild (1).getProperty ("id"), juce::var ("unknown"));
    // The blob's two children plus the nine parameters it leaves out, ten minus time.
    EXPECT_EQ (tree.getNumChildren(), 2 + 9);
    // Mix, absent from the blob, carries its current 77 rather than its default 50.
    EXPECT_EQ (tree.getChildWithProperty ("id", "mix").getProperty ("value"), juce::var (77.0));

    // restore() applies the tree: only time changes, and the unknown ID is ignored.
    codec.restore (blob.getData(), (int) blob.getSize());
    auto expected = before;
    expected["time"] = 999.0f;
    EXPECT_EQ (values (processor), expected);
}

TEST (SavedState, LenientForms)
{
    // Each case gives the time and mix expected after restoring over an instance whose mix is 77.
    struct Case { const char* what; juce::MemoryBlock blob; float time; float mix; };
    const auto children = juce::String ("<PARAM id=\"time\" value=\"999.0\"/><PARAM id=\"unknown\" value=\"1\"/>");
    // A lower-case root is accepted; a missing mix keeps 77; a length field of 100000, beyond the
    // data, still restores; 99999 is clamped to time's 2000 maximum.
    const Case cases[] = {
        { "lower-case root", blobWithText (paramsXml ("params", children + "<PARAM id=\"mix\" value=\"10.0\"/>")), 999.0f, 10.0f },
        { "no mix child keeps mix", blobWithText (paramsXml ("PARAMS", children)), 999.0f, 77.0f },
        { "length field beyond the data", blobWithText (paramsXml ("PARAMS", children), 100000), 999.0f, 77.0f },
        { "out of range is clamped", blobWithText (paramsXml ("PARAMS", "<PARAM id=\"time\" value=\"99999\"/>")), 2000.0f, 77.0f },
    };
    for (const auto& c : cases)
    {
        CrestlowPitchedDelayAudioProcessor processor;
        set (processor, "mix", 77.0f);
        processor.setStateInformation (c.blob.getData(), (int) c.blob.getSize());
        EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("time")->load(), c.time) << c.what;
        EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("mix")->load(), c.mix) << c.what;
    }
}

// A damaged blob whose text ends inside a multi-byte UTF-8 sequence is ignored, and nothing
// past the text is read (the address-sanitizer build sees any such read). Valid non-ASCII
// text still restores.
TEST (SavedState, TextMustBeValidUtf8)
{
    const auto text = std::string ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS><PARAM id=\"time\" value=\"999.0\"/>");
    // Unlike blobWithText this writes no trailing zero and sets the length to exactly the text, so
    // the text ends at the last byte of the buffer.
    const auto exactBlob = [] (const std::string& xml)
    {
        std::vector<char> bytes (8 + xml.size());
        // Little-endian on any machine.
        const auto magic = juce::ByteOrder::swapIfBigEndian ((juce::uint32) 0x21324356);
        const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) xml.size());
        std::memcpy (bytes.data(), &magic, 4);
        std::memcpy (bytes.data() + 4, &length, 4);
        std::memcpy (bytes.data() + 8, xml.data(), xml.size());
        return bytes;
    };

    {
        CrestlowPitchedDelayAudioProcessor processor;
        set (processor, "time", 500.0f);
        // The text ends in a byte that opens a multi-byte sequence with nothing after it, so a
        // decoder looking for its continuation bytes would read past the buffer.
        const auto blob = exactBlob (text + "x\xf2");
        // The UTF-8 reason is given although the text also never closes its root, so the encoding
        // is checked before the XML.
        EXPECT_EQ (SavedStateCodec (processor.apvts).read (blob.data(), (int) blob.size()).getReason(), "its text is not valid UTF-8");
        processor.setStateInformation (blob.data(), (int) blob.size());
        EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("time")->load(), 500.0f);
    }
    {
        CrestlowPitchedDelayAudioProcessor processor;
        // An ID holding a complete two-byte sequence: valid UTF-8 that names no parameter, so it
        // is ignored and time still restores.
        const auto blob = exactBlob (text + "<PARAM id=\"caf\xc3\xa9\" value=\"1\"/></PARAMS>");
        processor.setStateInformation (blob.data(), (int) blob.size());
        EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("time")->load(), 999.0f);
    }
}

// An element with an attribute twice restores what the first says, and saving keeps it so.
TEST (SavedState, DuplicatedAttributeRestoresTheFirstAndSavesIt)
{
    CrestlowPitchedDelayAudioProcessor processor;
    set (processor, "mix", 77.0f);
    // Two ids and two values on one element: the first of each, time and 999, is used, so mix
    // keeps 77.
    const auto blob = blobWithText (paramsXml ("PARAMS", "<PARAM id=\"time\" id=\"mix\" value=\"999.0\" value=\"10.0\"/>"));
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("time")->load(), 999.0f);
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("mix")->load(), 77.0f);

    juce::MemoryBlock saved;
    // Saved and reopened on a new instance, to show the values survive a further save.
    processor.getStateInformation (saved);
    CrestlowPitchedDelayAudioProcessor reopened;
    reopened.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (values (reopened), values (processor));
}

namespace
{
// Takes the block by value, so the caller's copy stays intact, and writes value as 8 little-endian
// bytes at offset.
juce::MemoryBlock withInt64 (juce::MemoryBlock bytes, size_t offset, juce::uint64 value)
{
    const auto littleEndian = juce::ByteOrder::swapIfBigEndian (value);
    bytes.copyFrom (&littleEndian, (int) offset, 8);
    return bytes;
}
} // namespace

// A file of settings is a saved state or a VST3 preset whose component state holds one (the
// factory presets, a host's user presets); either restores its values. Anything else, or a
// preset damaged anywhere on the way to its state, is refused with the reason and changes nothing.
TEST (SavedState, FilesAreStatesOrVstPresetsHoldingOne)
{
    const auto state = blobWithText (paramsXml ("PARAMS", "<PARAM id=\"time\" value=\"999.0\"/><PARAM id=\"mix\" value=\"10.0\"/>"));
    const auto preset = vstPresetHolding (state);
    // In the VST3 preset format the 64-bit offset of the chunk list sits at byte 40 of the header.
    const auto listOffset = (size_t) juce::ByteOrder::littleEndianInt64 (static_cast<const char*> (preset.getData()) + 40);
    // The list opens with an 8-byte header and holds 20-byte entries (4-byte ID, 8-byte offset,
    // 8-byte size), so this is the second entry; its offset field is at +4 and its size at +12.
    const auto componentEntry = listOffset + 8 + 20;
    const auto privateSizeField = listOffset - 15 - 8; // before the marker that ends the component chunk

    struct Case { const char* what; juce::MemoryBlock bytes; const char* reason; }; // no reason: restores
    // Each damaged preset changes one field of the good one, or cuts it short, so its reason
    // points at that place; the component size (uint64) −8 is close to 2^64 and must be reported
    // as running past the end.
    const Case cases[] = {
        { "saved state", state, nullptr },
        { "VST3 preset", preset, nullptr },
        { "VST3 preset without private data", [&]
          {
              // A fresh preset whose component size is then set to the state's own size, so no
              // private data follows the state.
              auto bare = vstPresetHolding (state);
              // Its component chunk ends where the blob does.
              return withInt64 (bare, componentEntry + 12, state.getSize());
          }(), nullptr },
        { "neither", juce::MemoryBlock ("RIFF....WAVE", 12), "it does not start with the header of a saved state or of a VST3 preset" },
        { "preset cut inside its header", juce::MemoryBlock (preset.getData(), 30), "it is a VST3 preset, but it is cut off inside its header" },
        { "list beyond the end", withInt64 (preset, 40, preset.getSize() + 100), "its list of chunks is missing or damaged" },
        { "preset cut inside its list", juce::MemoryBlock (preset.getData(), preset.getSize() - 10), "its list of chunks runs past the end of the file" },
        { "no component chunk", vstPresetHolding (state, false), "it holds no component state (no \"Comp\" chunk)" },
        { "component beyond the end", withInt64 (preset, componentEntry + 4, preset.getSize() - 4), "its component state runs past the end of the file" },
        { "component size beyond the end", withInt64 (preset, componentEntry + 12, (juce::uint64) -8), "its component state runs past the end of the file" },
        { "private data larger than the component", withInt64 (preset, privateSizeField, 1u << 20), "the private data at the end of its component state is damaged" },
        { "another plug-in's preset", vstPresetHolding (juce::MemoryBlock ("<Other plug-in/>", 16)), "its component state is not this plug-in's saved state: it does not start with the header of a saved state" },
        { "preset of a damaged state", vstPresetHolding (blobWithText (paramsXml ("PARAMS", "<PARAM id=\"time\" value=\"80,0\"/>"))), "the value of \"time\", \"80,0\", is not a number" },
    };

    // One temporary file with a .state suffix, overwritten for each case.
    const juce::TemporaryFile file (".state");
    for (const auto& c : cases)
    {
        // The bytes go through a real file, since restoreFile reads from disk.
        ASSERT_TRUE (file.getFile().replaceWithData (c.bytes.getData(), c.bytes.getSize())) << c.what;
        CrestlowPitchedDelayAudioProcessor processor;
        // Time 500 and mix 77 differ from the defaults and from the 999 and 10 of the good files,
        // so both a restore and its absence show.
        set (processor, "time", 500.0f);
        set (processor, "mix", 77.0f);
        const auto before = values (processor);

        // A good file is applied at once; a refused one must leave the values as in before.
        const auto result = SavedStateCodec (processor.apvts).restoreFile (file.getFile());
        if (c.reason == nullptr)
        {
            EXPECT_TRUE (result.wasRestored()) << c.what << ": " << result.getReason();
            EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("time")->load(), 999.0f) << c.what;
            EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("mix")->load(), 10.0f) << c.what;
        }
        else
        {
            EXPECT_FALSE (result.wasRestored()) << c.what;
            EXPECT_TRUE (result.getReason().contains (c.reason)) << c.what << ": " << result.getReason();
            EXPECT_EQ (values (processor), before) << c.what;
        }
    }
}

// Files that are no settings at all are refused without being read in whole.
TEST (SavedState, FilesThatCannotHoldSettings)
{
    CrestlowPitchedDelayAudioProcessor processor;
    SavedStateCodec codec (processor.apvts);
    // A temporary path, made into a folder so that readFile meets a directory.
    const juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    EXPECT_EQ (codec.readFile (folder.getFile()).getReason(), "it is a folder");
    // A path inside the folder that was never created.
    EXPECT_EQ (codec.readFile (folder.getFile().getChildFile ("missing.vstpreset")).getReason(), "there is no such file");

    const auto huge = folder.getFile().getChildFile ("huge.state");
    {
        juce::FileOutputStream out (huge);
        // Seeking to largestFile and writing one byte gives a file of largestFile + 1 bytes, one
        // past the limit, without writing the bytes before it.
        ASSERT_TRUE (out.setPosition (SavedStateCodec::largestFile));
        out.writeByte (0);
    }
    // Checked with contains; on failure the message shows the whole reason.
    EXPECT_TRUE (codec.readFile (huge).getReason().contains ("far too large for saved settings")) << codec.readFile (huge).getReason();
    // Removes the folder together with the huge file in it.
    folder.getFile().deleteRecursively();
}
