#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>

/**
    An output stream onto a file in which no failure goes unnoticed: a short or failed
    write, the flush to the disk and the close all count, and finish() reports the first.

    juce::FileOutputStream loses some of these (a short write leaves its status "ok", its
    close is not checked, and writers that own their stream flush it in a destructor), so
    a full disk could leave a truncated file behind a successful run.

    A long file is pushed to the disk every syncInterval bytes as it is written, so the
    final sync does not stall at the end and any failure to store it shows early.
*/
class CheckedOutputFile : public juce::OutputStream
{
public:
    static constexpr juce::int64 syncInterval = 32 << 20;

    /** Creates or empties the file; a failure to open shows in getStatus() and finish(). */
    explicit CheckedOutputFile (const juce::File& file);
    ~CheckedOutputFile() override;

    const juce::File& getFile() const noexcept { return file; }

    /** The first failure so far, with the system's reason ("cannot create it: Read-only file system"). */
    const juce::Result& getStatus() const noexcept { return status; }

    /**
        Flushes everything to the disk, closes the file and checks that it holds every byte
        written. Returns the first failure of the stream's whole life, with the system's
        reason. Nothing can be written afterwards.
    */
    juce::Result finish();

    bool write (const void* data, size_t numBytes) override;
    bool setPosition (juce::int64 newPosition) override;
    juce::int64 getPosition() override;
    void flush() override;

private:
    void fail (const juce::String& what);
    void sync();

    juce::File file;
    std::FILE* handle = nullptr;
    juce::int64 position = 0;
    juce::int64 end = 0; // the length the file must have: the furthest point written
    juce::int64 unsynced = 0; // bytes written since the last sync
    juce::Result status = juce::Result::ok();

    JUCE_DECLARE_NON_COPYABLE (CheckedOutputFile)
};
