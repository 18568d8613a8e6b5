#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_graphics/juce_graphics.h>

#include <vector>

/**
    A picture of how a recording's spectrum moves over time, drawn for people: time across
    in seconds, frequency up on a logarithmic scale (so every pitch step is the same
    height, and repeats climbing or falling by a fixed interval make an even staircase),
    level as colour against a dBFS scale.

    Built as the audio passes, in memory that does not grow with its length: the channels
    are summed to mono and cut into Hann-windowed FFTs of about 85 ms, each reduced at once
    to one level per pixel row. Their times are gathered into at most twice as many slots
    as the picture has columns; when the slots run out, neighbours merge (the louder level
    of each row stays) and each slot covers twice the time. Frames come at most half a
    window apart, so a short sound shows wherever it falls, and a column shows the loudest
    of the slots it covers.
*/
class Spectrogram
{
public:
    static constexpr int imageWidth = 1400;
    static constexpr int imageHeight = 720;

    explicit Spectrogram (double sampleRate);

    /** Takes the next samples of the recording (any number of channels, summed to mono). */
    void add (const juce::AudioBuffer<float>& audio);

    /** Draws the recording taken so far. */
    juce::Image draw (const juce::String& title);

private:
    static juce::Rectangle<int> plotArea();
    void analyseFramesUpTo (juce::int64 lastCentre);
    void analyseFrame (juce::int64 centre);
    void mergeSlots();
    juce::Image paintPlot (float topDb, float rangeDb) const;
    void drawTimeAxis (juce::Graphics& g) const;
    void drawFrequencyAxis (juce::Graphics& g) const;
    void drawLevelScale (juce::Graphics& g, float topDb, float rangeDb) const;
    static juce::Colour colourFor (float proportion);

    /** Where one pixel row reads the spectrum: the strongest of a run of bins, or between two. */
    struct RowBins
    {
        int first = 0, last = -1; // the run, when the row spans at least one bin
        int below = 0, above = 0; // otherwise the two bins around its centre
        float fraction = 0.0f;
    };

    double sampleRate;
    int fftSize;
    double lowestHz;
    double highestHz;
    juce::dsp::FFT fft;
    juce::dsp::WindowingFunction<float> window;
    std::vector<RowBins> rows; // from the top row down
    std::vector<float> frame;

    std::vector<float> mono;     // the mono samples from monoStart on, as far as they have come
    juce::int64 monoStart = 0;
    juce::int64 length = 0;      // samples taken so far
    juce::int64 nextCentre = 0;  // the centre of the next frame
    juce::int64 hop = 16;        // samples from one frame to the next: never more than a slot
    juce::int64 slotSpan = 16;   // samples each slot covers
    int usedSlots = 0;
    std::vector<float> slotLevels; // linear, 0 dBFS sine = 1; one run of rows per slot
    float peak = 0.0f; // the strongest bin of any frame
};
