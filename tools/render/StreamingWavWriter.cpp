#include "StreamingWavWriter.h"

#include "OutputWriters.h"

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
} // namespace

StreamingWavWriter::StreamingWavWriter (CheckedOutputFile& fileToWrite, const juce::File& targetFile, double rate, bool asFloat)
    : file (fileToWrite), target (targetFile), sampleRate (rate), bits (asFloat ? 32 : 24)
{
    juce::WavAudioFormat wav;
    auto forwarding = std::make_unique<ForwardingStream> (file);
    writer.reset (wav.createWriterFor (forwarding.get(), sampleRate, juce::AudioChannelSet::stereo(), bits, {}, 0));
    if (writer == nullptr)
        cannotWrite (target, "WAV does not take " + juce::String (sampleRate) + " Hz");
    forwarding.release(); // the writer owns it now
}

StreamingWavWriter::~StreamingWavWriter() = default;

void StreamingWavWriter::write (const juce::AudioBuffer<float>& block)
{
    if (! writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples()))
        cannotWrite (target, file.getStatus().failed() ? file.getStatus().getErrorMessage() : "writing failed");
    framesWritten += block.getNumSamples();
}

void StreamingWavWriter::finish()
{
    writer.reset(); // writes the final header
    finishOutput (file, target);

    // The header is only complete once the writer is gone: read it back from the disk.
    juce::WavAudioFormat wav;
    auto input = file.getFile().createInputStream();
    readBack.reset (input != nullptr ? wav.createReaderFor (input.release(), true) : nullptr);
    if (readBack == nullptr || readBack->numChannels != 2 || (int) readBack->bitsPerSample != bits
        || (int) readBack->sampleRate != (int) sampleRate) // the header holds whole hertz
        cannotWrite (target, "the file written does not read back as the WAV file it should be");
    if (readBack->lengthInSamples != framesWritten)
        cannotWrite (target, "the file written reads back with " + juce::String (readBack->lengthInSamples) + " of the "
                                 + juce::String (framesWritten) + " frames written");
}
