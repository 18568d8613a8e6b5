#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <vector>

/**
    A picture of how a recording's spectrum moves over time, drawn for people: time across
    in seconds, frequency up on a logarithmic scale (so every pitch step is the same
    height, and repeats climbing or falling by a fixed interval make an even staircase),
    level as colour against a dBFS scale.

    The channels are summed to mono; each pixel column is one Hann-windowed FFT of about
    85 ms centred on that column's time.
*/
class Spectrogram
{
public:
    static constexpr int imageWidth = 1400;
    static constexpr int imageHeight = 720;

    Spectrogram (const juce::AudioBuffer<float>& audio, double sampleRate);

    juce::Image draw (const juce::String& title) const;

private:
    juce::Rectangle<int> plotArea() const;
    float levelAt (int column, double lowHz, double highHz) const;
    juce::Image paintPlot (float topDb, float rangeDb) const;
    void drawTimeAxis (juce::Graphics& g) const;
    void drawFrequencyAxis (juce::Graphics& g) const;
    void drawLevelScale (juce::Graphics& g, float topDb, float rangeDb) const;
    static juce::Colour colourFor (float proportion);

    double sampleRate;
    double durationSeconds;
    int fftSize;
    double lowestHz;
    double highestHz;
    float peakDb = -120.0f;
    std::vector<std::vector<float>> columnMagnitudes; // linear, 0 dBFS sine = 1
};
