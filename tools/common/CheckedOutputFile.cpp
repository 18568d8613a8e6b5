/*
 * Writes through a stdio FILE and records each failure through fail(), which keeps only the first.
 * write() tracks the current position and the furthest byte written, and flushes and syncs to the
 * disk each time syncInterval bytes have gone by. finish() flushes, syncs and closes the file,
 * then compares its size on disk with that furthest point. After finish() the handle is null, so
 * every later write or seek returns false.
 */
#include "CheckedOutputFile.h"

#include <cerrno>
#include <cstring>

#if JUCE_WINDOWS
 #include <io.h>
#else
 #include <unistd.h>
#endif

CheckedOutputFile::CheckedOutputFile (const juce::File& fileToWrite)
    : file (fileToWrite)
{
    handle = std::fopen (file.getFullPathName().toRawUTF8(), "wb");
    if (handle == nullptr)
        fail ("cannot create it");
}

CheckedOutputFile::~CheckedOutputFile()
{
    // Only a run that has already failed gets here with the file open.
    if (handle != nullptr)
        std::fclose (handle);
}

void CheckedOutputFile::fail (const juce::String& what)
{
    // errno is cleared before each checked call, so a reason is added only when that call set one.
    if (status.wasOk())
        status = juce::Result::fail (what + (errno != 0 ? ": " + juce::String (std::strerror (errno)) : juce::String()));
}

bool CheckedOutputFile::write (const void* data, size_t numBytes)
{
    if (handle == nullptr || status.failed())
        return false;

    errno = 0;
    if (std::fwrite (data, 1, numBytes, handle) != numBytes)
    {
        fail ("writing failed");
        return false;
    }

    position += (juce::int64) numBytes;
    // setPosition can move back, so end keeps the furthest byte written rather than the current
    // position.
    end = juce::jmax (end, position);

    unsynced += (juce::int64) numBytes;
    if (unsynced >= syncInterval)
    {
        flush();
        sync();
    }
    return status.wasOk();
}

void CheckedOutputFile::sync()
{
    unsynced = 0;
    errno = 0;
   #if JUCE_WINDOWS
    const auto synced = _commit (_fileno (handle)) == 0;
   #else
    const auto synced = ::fsync (fileno (handle)) == 0;
   #endif
    if (! synced)
        fail ("writing it to the disk failed");
}

bool CheckedOutputFile::setPosition (juce::int64 newPosition)
{
    // Seeking past end is refused, so end always equals the length the file should have.
    if (handle == nullptr || status.failed() || newPosition < 0 || newPosition > end)
        return false;

    errno = 0;
    if (std::fseek (handle, (long) newPosition, SEEK_SET) != 0)
    {
        fail ("seeking failed");
        return false;
    }

    position = newPosition;
    return true;
}

juce::int64 CheckedOutputFile::getPosition()
{
    return position;
}

void CheckedOutputFile::flush()
{
    errno = 0;
    if (handle != nullptr && std::fflush (handle) != 0)
        fail ("writing failed");
}

juce::Result CheckedOutputFile::finish()
{
    if (handle != nullptr)
    {
        flush();
        sync();

        errno = 0;
        const auto closed = std::fclose (handle) == 0;
        // Clearing the handle stops the destructor from closing the file a second time.
        handle = nullptr;
        if (! closed)
            fail ("closing it failed");
    }

    errno = 0;
    // A size that differs from end turns a successful run into a failure even when every call
    // succeeded.
    if (status.wasOk() && file.getSize() != end)
        fail ("it holds " + juce::String (file.getSize()) + " bytes of the " + juce::String (end) + " written");

    return status;
}
