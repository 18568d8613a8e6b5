#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/**
    The render tool's input: an audio file in one of the formats it reads, opened and
    checked, then read a block at a time.

    Checked before anything is rendered: that it is a file the tool can read, mono or
    stereo, not empty, and holding every sample its header promises. A WAV or AIFF file
    cut off early (a copy or download that stopped) still has the header of the whole
    file, and the framework's readers would fill the missing part with silence.
*/
class AudioFileInput
{
public:
    /** The formats read, as the user sees them named. */
    static constexpr const char* formatNames = "WAV, AIFF, FLAC or OGG Vorbis";

    /** Opens the file; throws RenderError, naming the file and the fault, if it cannot be rendered. */
    explicit AudioFileInput (const juce::File& file);
    ~AudioFileInput();

    int getNumChannels() const noexcept { return (int) reader->numChannels; }
    juce::int64 getLength() const noexcept { return reader->lengthInSamples; }
    double getSampleRate() const noexcept { return reader->sampleRate; }

    /** Fills the destination, one channel per input channel, with the samples from position on. */
    void read (juce::AudioBuffer<float>& destination, juce::int64 position);

    /**
        The index of the last sample at or above the level in any channel, or -1 if there
        is none. Reads the file backwards from its end, a stretch at a time.
    */
    juce::int64 findLastSampleAbove (float level);

    /** The same search in any reader (the render tool also uses it on the WAV it wrote). */
    static juce::int64 findLastSampleAbove (juce::AudioFormatReader& reader, float level);

private:
    class WatchedStream;

    juce::File file;
    WatchedStream* stream = nullptr; // owned by the reader
    std::unique_ptr<juce::AudioFormatReader> reader;
    bool readsExactly = false; // a short read of the file means it ends early
};
