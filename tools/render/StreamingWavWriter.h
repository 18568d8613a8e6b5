#pragma once

#include "CheckedOutputFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/**
    Writes the render's stereo WAV as it comes, a block at a time, 24-bit or 32-bit float.

    A failed write stops the run at once, naming the target. finish() completes the
    header, pushes the file to the disk and reads the header back: it must give every
    frame written. The file can then be read back, as written.
*/
class StreamingWavWriter
{
public:
    /** Starts the WAV in file, the temporary standing for target; throws RenderError if WAV cannot take the rate. */
    StreamingWavWriter (CheckedOutputFile& file, const juce::File& target, double sampleRate, bool asFloat);
    ~StreamingWavWriter();

    void write (const juce::AudioBuffer<float>& block);

    /** Completes and checks the file; throws RenderError naming the target on any failure. */
    void finish();

    /** The finished file, read back from the disk (only after finish()). */
    juce::AudioFormatReader& getWrittenFile() { return *readBack; }

private:
    CheckedOutputFile& file;
    juce::File target;
    double sampleRate;
    int bits;
    juce::int64 framesWritten = 0;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::unique_ptr<juce::AudioFormatReader> readBack;
};
