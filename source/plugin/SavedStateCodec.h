#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/**
    The saved-state blob: the parameter tree as XML inside the framework's binary wrapping
    (magic number, length, UTF-8 text, zero byte; see AudioProcessor::copyXmlToBinary).

    Reading never hands unchecked text to the framework's XML parser: the parser can loop
    for ever, read past its text or allocate without bound on damaged input, so the text is
    checked first and any blob that fails a check is refused with the reason. A refused
    blob changes nothing. The plug-in and the render tool both read states through here.

    Parameters added after the first nine (version hint above 1) are written only while
    they differ from their default, and a blob without them restores their default: a state
    that does not use them is byte for byte what earlier versions wrote, and a state from an
    earlier version turns them back to their default.

    A file of settings may also be a VST3 preset (.vstpreset), as the factory presets and
    VST3 hosts write them: its component state ("Comp" chunk) holds the same blob, followed
    by the framework's private data, which is set aside.
*/
class SavedStateCodec
{
public:
    /** What reading a blob gave: the tree to hand to the parameter state, or why not. */
    class Result
    {
    public:
        static Result restored (juce::ValueTree tree) { return Result (std::move (tree), {}); }
        static Result refused (const juce::String& reason) { return Result ({}, reason); }

        bool wasRestored() const noexcept { return tree.isValid(); }

        /** The complete tree, ready for replaceState; invalid when refused. */
        const juce::ValueTree& getTree() const noexcept { return tree; }

        /** Why the blob was refused, in words for a user ("its text is not well-formed XML"). */
        const juce::String& getReason() const noexcept { return reason; }

    private:
        Result (juce::ValueTree t, juce::String r) : tree (std::move (t)), reason (std::move (r)) {}

        juce::ValueTree tree;
        juce::String reason;
    };

    explicit SavedStateCodec (juce::AudioProcessorValueTreeState& parameters);

    /** The blob of the parameters' current values. */
    void save (juce::MemoryBlock& destData) const;

    /**
        Checks a blob and builds the tree it restores, without changing anything: values
        read as numbers, each element's first copy of an attribute kept, and every parameter
        the blob does not name added with its current value (so that it keeps it), or with
        its default for a parameter added later.
    */
    Result read (const void* data, int sizeInBytes) const;

    /** Reads a blob and, unless it is refused, hands its tree to the parameter state. */
    Result restore (const void* data, int sizeInBytes);

    /**
        Reads a file of settings as read() reads a blob: a saved state as save() writes it,
        or a .vstpreset whose component state holds one (told apart by their first bytes).
        Anything else, and a file that cannot be read, is refused with the reason.
    */
    Result readFile (const juce::File& file) const;

    /** Reads a file as readFile() does and, unless it is refused, hands its tree to the parameter state. */
    Result restoreFile (const juce::File& file);

    /** The largest file readFile() takes: far more than any saved state or preset needs. */
    static constexpr juce::int64 largestFile = 16 << 20;

private:
    juce::AudioProcessorValueTreeState& parameters;
};
