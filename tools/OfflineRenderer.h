#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <optional>

/**
    Runs a whole recording through a processor, block by block, as a host would with its
    transport playing, then keeps going on silence so the effect can ring out.

    The tail is either a fixed length or ends by itself: once the output has stayed below
    -90 dBFS for the time between two repeats (at least minSilenceSeconds), the output is
    cut after its last sample above that level; it never runs longer than
    maxAutomaticTailSeconds.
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

    /** The processor must not be prepared yet; the renderer sets its layout and prepares it. */
    OfflineRenderer (juce::AudioProcessor& processor, int blockSize);

    /** Called now and then with the share of the work done so far, 0 to 1. */
    std::function<void (double)> onProgress;

    /**
        Renders a mono or stereo input and returns the stereo output: the input's length plus
        the tail. repeatSpacing gives the samples from one repeat to the next; it is asked
        while rendering, as the processor may only know it once it runs. Throws RenderError
        if the processor cannot take the input, or if its output is not audio: a sample
        that is not a finite number, or a channel held at full scale for longer than
        maxFullScaleSeconds (the plug-in's limiter keeps sound below full scale after its
        first millisecond, so only processing that has run away to infinity or NaN, cut
        back by the final clip, stays there).
    */
    juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input, double sampleRate, std::optional<double> tailSeconds,
                                     const std::function<int()>& repeatSpacing);

private:
    void prepare (int inputChannels, double sampleRate);
    static void checkIsAudio (const juce::AudioBuffer<float>& block, int position, double sampleRate, std::array<int, 2>& fullScaleRun);

    juce::AudioProcessor& processor;
    int blockSize;
};
