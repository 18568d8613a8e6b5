#include "OutputWriters.h"

#include "CheckedOutputFile.h"
#include "RenderError.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
// The WAV writer owns its stream and writes the final header as it is deleted. This stream
// passes everything on to the file, which stays with the caller so that it can be finished
// and checked once the writer is gone.
class ForwardingStream : public juce::OutputStream
{
public:
    explicit ForwardingStream (juce::OutputStream& destination) : target (destination) {}

    bool write (const void* data, size_t numBytes) override { return target.write (data, numBytes); }
    bool setPosition (juce::int64 newPosition) override { return target.setPosition (newPosition); }
    juce::int64 getPosition() override { return target.getPosition(); }
    void flush() override { target.flush(); }

private:
    juce::OutputStream& target;
};

[[noreturn]] void cannotWrite (const juce::File& target, const juce::String& reason)
{
    throw RenderError::failure ("cannot write " + target.getFullPathName().toStdString() + ": " + reason.toStdString());
}

void finish (CheckedOutputFile& stream, const juce::File& target)
{
    if (const auto result = stream.finish(); result.failed())
        cannotWrite (target, result.getErrorMessage() + " (is the disk full?)");
}
} // namespace

void writeWavFile (const juce::AudioBuffer<float>& audio, double sampleRate, bool asFloat, const juce::File& file, const juce::File& target)
{
    const auto bits = asFloat ? 32 : 24;
    CheckedOutputFile stream (file);
    {
        juce::WavAudioFormat wav;
        auto forwarding = std::make_unique<ForwardingStream> (stream);
        const std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (forwarding.get(), sampleRate, juce::AudioChannelSet::stereo(), bits, {}, 0));
        if (writer == nullptr)
            cannotWrite (target, "WAV does not take " + juce::String (sampleRate) + " Hz");
        forwarding.release(); // the writer owns it now

        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    finish (stream, target);

    // The header is only complete once the writer is gone: read it back from the disk.
    juce::WavAudioFormat wav;
    auto input = file.createInputStream();
    const std::unique_ptr<juce::AudioFormatReader> reader (input != nullptr ? wav.createReaderFor (input.release(), true) : nullptr);
    if (reader == nullptr || reader->numChannels != 2 || (int) reader->bitsPerSample != bits
        || (int) reader->sampleRate != (int) sampleRate) // the header holds whole hertz
        cannotWrite (target, "the file written does not read back as the WAV file it should be");
    if (reader->lengthInSamples != audio.getNumSamples())
        cannotWrite (target, "the file written reads back with " + juce::String (reader->lengthInSamples) + " of the "
                                 + juce::String (audio.getNumSamples()) + " frames written");
}

void writePngFile (const juce::Image& image, const juce::File& file, const juce::File& target)
{
    CheckedOutputFile stream (file);
    juce::PNGImageFormat png;
    if (! png.writeImageToStream (image, stream))
    {
        finish (stream, target); // names the file system's failure, if that was it
        cannotWrite (target, "the picture could not be encoded");
    }
    finish (stream, target);
}

void writeDataFile (const juce::MemoryBlock& data, const juce::File& file, const juce::File& target)
{
    CheckedOutputFile stream (file);
    stream.write (data.getData(), data.getSize());
    finish (stream, target);
}
