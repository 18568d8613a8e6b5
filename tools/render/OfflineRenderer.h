#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <optional>

/**
    Runs a recording through a processor, block by block, as a host would with its
    transport playing, then keeps going on silence so the effect can ring out.

    It streams: the input is asked for one block at a time and the output handed on as it
    becomes final, so memory does not grow with the length of the recording.

    The tail is either a fixed length or ends by itself: once the output has stayed below
    -90 dBFS for the time between two repeats (at least minSilenceSeconds), the output is
    cut after its last sample above that level; it never runs longer than
    maxAutomaticTailSeconds. Until the tail is over, the samples after its last loud one
    are held back, as they may yet be cut.
*/
class OfflineRenderer
{
public:
    static constexpr double minSampleRate = 8000.0;
    static constexpr double maxSampleRate = 192000.0;
    static constexpr double maxAutomaticTailSeconds = 60.0;
    static constexpr double minSilenceSeconds = 1.0;
    static constexpr double maxFullScaleSeconds = 0.1;
    static constexpr float silenceLevelDb = -90.0f;

    /**
        The processor must not be prepared yet; the renderer sets its layout and prepares it.
        Its play head reports the given tempo, or none.
    */
    OfflineRenderer (juce::AudioProcessor& processor, int blockSize, std::optional<double> beatsPerMinute = std::nullopt);

    /**
        Called after every block with the share of the rendering done so far, 0 to 1. It
        never goes back. While an automatic tail rings out, the rest is estimated from how
        fast the output has been fading, so the share moves on evenly instead of waiting for
        the longest tail.
    */
    std::function<void (double)> onProgress;

    /** The recording to render: mono or stereo, of a known length. */
    struct Input
    {
        int numChannels = 0;
        juce::int64 length = 0;

        /** Fills the destination (numChannels channels) with the samples from position on. */
        std::function<void (juce::AudioBuffer<float>& destination, juce::int64 position)> read;
    };

    /** Takes the stereo output, in order, a block at a time; what it is given is final. */
    using Output = std::function<void (const juce::AudioBuffer<float>& block)>;

    /**
        Renders the input and hands the output on; returns the output's length: the input's
        plus the tail. repeatSpacing gives the samples from one repeat to the next; it is
        asked while rendering, as the processor may only know it once it runs. Throws
        RenderError if the processor cannot take the input, or if its output is not audio:
        a sample that is not a finite number, or a channel held at full scale for longer
        than maxFullScaleSeconds (the plug-in's limiter keeps sound below full scale after
        its first millisecond, so only processing that has run away to infinity or NaN, cut
        back by the final clip, stays there). Exceptions from input and output pass through.
    */
    juce::int64 render (const Input& input, double sampleRate, std::optional<double> tailSeconds,
                        const std::function<int()>& repeatSpacing, const Output& output);

private:
    void prepare (int inputChannels, double sampleRate);
    static void checkIsAudio (const juce::AudioBuffer<float>& block, juce::int64 position, double sampleRate, std::array<int, 2>& fullScaleRun);

    juce::AudioProcessor& processor;
    int blockSize;
    std::optional<double> tempo;
};
