/*
 * Writes PNG pictures or raw bytes through a CheckedOutputFile and turns every failure, of
 * encoding or of the file, into a RenderError naming the target.
 */
#include "OutputWriters.h"

#include "RenderError.h"

void cannotWrite (const juce::File& target, const juce::String& reason)
{
    throw RenderError::failure ("cannot write " + target.getFullPathName().toStdString() + ": " + reason.toStdString());
}

void finishOutput (CheckedOutputFile& file, const juce::File& target)
{
    if (const auto result = file.finish(); result.failed())
        cannotWrite (target, result.getErrorMessage());
}

void writePngFile (const juce::Image& image, CheckedOutputFile& file, const juce::File& target)
{
    juce::PNGImageFormat png;
    if (! png.writeImageToStream (image, file))
    {
        finishOutput (file, target); // names the file system's failure, if that was it
        cannotWrite (target, "the picture could not be encoded");
    }
    finishOutput (file, target);
}

void writeDataFile (const juce::MemoryBlock& data, CheckedOutputFile& file, const juce::File& target)
{
    // The write's result is not checked here; finishOutput reports the file's first failure, so a
    // failed write comes out there.
    file.write (data.getData(), data.getSize());
    finishOutput (file, target);
}
