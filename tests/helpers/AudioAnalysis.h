#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** Signal makers and measurements shared by the sound tests. */
namespace audio
{
/** A band-limited-enough sawtooth burst: rich in harmonics, so pitch survives formant handling. */
void addSawBurst (juce::AudioBuffer<float>& buffer, int channel, int start, int length, double frequency, double sampleRate, float amplitude);

/**
    White noise under a raised cosine, the same on every channel, at [start, start + length).
    A shifted tone's level drifts within a burst and moves its energy centre by milliseconds,
    while noise keeps its shape, so timing is read from this. Seeded: every call is the same.
*/
void addNoiseBurst (juce::AudioBuffer<float>& buffer, int start, int length, float amplitude = 0.3f, int seed = 17);

/** Energy of x over the 1 ms window centred on each sample. */
std::vector<double> envelope (const float* x, int numSamples, double sampleRate);

/** First sample in [from, to) where the 1 ms envelope reaches half its peak in that range; -1 if silent. */
int onset (const float* x, int numSamples, double sampleRate, int from, int to);

/** Where the energy of x[from, to) is centred, in samples; -1 if it is silent. */
double energyCentre (const float* x, int from, int to);

/** Peak absolute level in [from, to). */
float peak (const float* x, int from, int to);

/** RMS level in [from, to), in dB (very low for silence). */
double rmsDb (const float* x, int from, int to);

/** Fundamental frequency of x[from, from + length), searched between minHz and maxHz. */
double fundamental (const float* x, int from, int length, double sampleRate, double minHz, double maxHz);

inline double cents (double measuredRatio, double semitones)
{
    return 1200.0 * std::log2 (measuredRatio) - 100.0 * semitones;
}
} // namespace audio
