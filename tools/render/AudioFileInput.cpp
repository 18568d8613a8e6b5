#include "AudioFileInput.h"

#include "RenderError.h"

#include <FLAC/stream_decoder.h>

namespace
{
std::string pathOf (const juce::File& file) { return file.getFullPathName().toStdString(); }

// Whether a FLAC file holds the last sample its stream header promises. JUCE's reader fills
// what is missing with silence and says nothing, so the library is asked to seek there: a
// seek past the end of what the file holds fails. Unsure answers (no decoder) count as whole.
bool flacReachesItsEnd (const juce::File& file, juce::int64 lengthInSamples)
{
    auto* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        return true;

    const auto ignoreFrame = [] (const FLAC__StreamDecoder*, const FLAC__Frame*, const FLAC__int32* const[], void*)
    { return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE; };
    const auto ignoreError = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};
    FLAC__stream_decoder_set_md5_checking (decoder, false);
    auto reaches = true;
    if (FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), ignoreFrame, nullptr, ignoreError, nullptr)
        == FLAC__STREAM_DECODER_INIT_STATUS_OK)
    {
        reaches = FLAC__stream_decoder_process_until_end_of_metadata (decoder)
                  && FLAC__stream_decoder_seek_absolute (decoder, (FLAC__uint64) (lengthInSamples - 1));
        FLAC__stream_decoder_finish (decoder);
    }
    FLAC__stream_decoder_delete (decoder);
    return reaches;
}
} // namespace

/**
    The file as the reader sees it, noting every read that brings fewer bytes than asked
    for. The WAV and AIFF readers ask for exactly the bytes their header promises, so such
    a read of sample data means the file ends early.
*/
class AudioFileInput::WatchedStream : public juce::InputStream
{
public:
    explicit WatchedStream (std::unique_ptr<juce::FileInputStream> source) : file (std::move (source)) {}

    bool hasFailed() const { return file->failedToOpen(); }
    bool cameShort = false;

    juce::int64 getTotalLength() override { return file->getTotalLength(); }
    bool isExhausted() override { return file->isExhausted(); }
    juce::int64 getPosition() override { return file->getPosition(); }
    bool setPosition (juce::int64 position) override { return file->setPosition (position); }

    int read (void* destination, int maxBytes) override
    {
        const auto got = file->read (destination, maxBytes);
        cameShort = cameShort || got < maxBytes;
        return got;
    }

private:
    std::unique_ptr<juce::FileInputStream> file;
};

AudioFileInput::AudioFileInput (const juce::File& fileToRead)
    : file (fileToRead)
{
    if (file.isDirectory())
        throw RenderError::failure (pathOf (file) + " is a folder, not an audio file");
    if (! file.existsAsFile())
        throw RenderError::failure ("cannot find the input file " + pathOf (file));
    if (! file.hasReadAccess())
        throw RenderError::failure ("cannot read " + pathOf (file) + ": permission denied");

    auto watched = std::make_unique<WatchedStream> (file.createInputStream());
    if (watched->hasFailed())
        throw RenderError::failure ("cannot read " + pathOf (file) + ": " + juce::String (std::strerror (errno)).toStdString());

    juce::AudioFormatManager formats;
    formats.registerBasicFormats(); // WAV, AIFF, FLAC and OGG Vorbis: formatNames
    stream = watched.get();
    reader.reset (formats.createReaderFor (std::move (watched)));
    if (reader == nullptr)
        throw RenderError::failure ("cannot read " + pathOf (file) + ": not a " + formatNames + " file, or a damaged one");

    if (reader->numChannels < 1 || reader->numChannels > 2)
        throw RenderError::failure (pathOf (file) + " has " + std::to_string (reader->numChannels)
                                    + " channels; the delay takes mono or stereo");
    if (reader->lengthInSamples <= 0)
        throw RenderError::failure (pathOf (file) + " holds no audio (0 samples); there is nothing to render");

    // The compressed formats read ahead in pieces that may run past the end of the file
    // (and know their length from what is there); the plain ones read exactly what they need.
    readsExactly = reader->getFormatName().startsWith ("WAV") || reader->getFormatName().startsWith ("AIFF");

    // Reading the last sample shows whether the file holds all that its header promises.
    juce::AudioBuffer<float> last (getNumChannels(), 1);
    stream->cameShort = false;
    reader->read (&last, 0, 1, getLength() - 1, true, true);
    const auto isFlac = reader->getFormatName().startsWith ("FLAC");
    if ((readsExactly && stream->cameShort) || (isFlac && ! flacReachesItsEnd (file, getLength())))
        throw RenderError::failure (
            pathOf (file) + " is cut off: its header promises " + juce::String ((double) getLength() / getSampleRate(), 2).toStdString()
            + " s of audio, but the file ends before that (a copy or download that stopped?); render a complete file");
}

AudioFileInput::~AudioFileInput() = default;

void AudioFileInput::read (juce::AudioBuffer<float>& destination, juce::int64 position)
{
    stream->cameShort = false;
    if (! reader->read (&destination, 0, destination.getNumSamples(), position, true, true) || (readsExactly && stream->cameShort))
        throw RenderError::failure ("cannot read " + pathOf (file) + ": it changed or became unreadable while it was being rendered");
}

juce::int64 AudioFileInput::findLastSampleAbove (float level)
{
    return findLastSampleAbove (*reader, level);
}

juce::int64 AudioFileInput::findLastSampleAbove (juce::AudioFormatReader& source, float level)
{
    constexpr int stretch = 1 << 15;
    juce::AudioBuffer<float> buffer ((int) source.numChannels, stretch);
    for (auto end = source.lengthInSamples; end > 0; end -= stretch)
    {
        const auto start = juce::jmax ((juce::int64) 0, end - stretch);
        const auto count = (int) (end - start);
        source.read (&buffer, 0, count, start, true, true);
        for (int i = count; --i >= 0;)
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                if (std::abs (buffer.getSample (ch, i)) >= level)
                    return start + i;
    }
    return -1;
}
