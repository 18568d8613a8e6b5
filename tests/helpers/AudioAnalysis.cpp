/*
 * Builds test signals (a Hann-windowed noise burst and a faded sum-of-sines saw) and measures
 * recordings of them. The measurements are a 1 ms energy envelope with onset detection built on
 * it, an energy centre, a peak, RMS in dB, and an autocorrelation pitch estimate. Every
 * measurement reads a raw float pointer over a half-open sample range and keeps no state between
 * calls.
 */
#include "AudioAnalysis.h"

#include <algorithm>
#include <cmath>

namespace audio
{
void addNoiseBurst (juce::AudioBuffer<float>& buffer, int start, int length, float amplitude, int seed)
{
    // A fresh Random with the given seed makes every call write identical samples. The burst
    // overwrites rather than adds, and the caller must keep start + length within the buffer.
    juce::Random random (seed);
    for (int i = 0; i < length; ++i)
    {
        // The (i + 0.5) offset samples the raised cosine at bin centres, so neither end sample is
        // exactly zero.
        const auto window = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * (i + 0.5) / length);
        const auto v = (float) (amplitude * window * (random.nextDouble() * 2.0 - 1.0));
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.setSample (ch, start + i, v);
    }
}

void addSawBurst (juce::AudioBuffer<float>& buffer, int channel, int start, int length, double frequency, double sampleRate, float amplitude)
{
    // Sum of the first harmonics below a quarter of the sample rate, with 2 ms fades.
    const auto harmonics = std::max (1, (int) (sampleRate * 0.25 / frequency));
    // At 48 kHz the fade is 96 samples, and a 440 Hz saw gets 27 harmonics (12000 / 440 = 27.3).
    const auto fade = (int) (0.002 * sampleRate);
    auto* out = buffer.getWritePointer (channel);
    for (int i = 0; i < length && start + i < buffer.getNumSamples(); ++i)
    {
        double v = 0.0;
        for (int h = 1; h <= harmonics; ++h)
            v += std::sin (juce::MathConstants<double>::twoPi * frequency * h * i / sampleRate) / h;
        // The ramp is the smallest of 1 and the distances to either end divided by the fade, so a
        // burst shorter than two fades becomes a triangle. The result is added into the channel.
        const auto ramp = std::min ({ 1.0, (double) i / fade, (double) (length - 1 - i) / fade });
        out[start + i] += (float) (amplitude * 0.55 * v * ramp);
    }
}

std::vector<double> envelope (const float* x, int numSamples, double sampleRate)
{
    // At 48 kHz the window is 48 samples. A prefix sum of squares turns each window's energy into
    // two lookups.
    const auto window = std::max (1, (int) (sampleRate / 1000.0));
    std::vector<double> prefix ((size_t) numSamples + 1, 0.0);
    for (int i = 0; i < numSamples; ++i)
        prefix[(size_t) i + 1] = prefix[(size_t) i] + (double) x[i] * x[i];

    std::vector<double> env ((size_t) numSamples, 0.0);
    for (int i = 0; i < numSamples; ++i)
    {
        const auto a = std::max (0, i - window / 2);
        const auto b = std::min (numSamples, a + window);
        // Near the end, b is clipped to numSamples but the divisor stays the full window, so the
        // last half window reads lower.
        env[(size_t) i] = (prefix[(size_t) b] - prefix[(size_t) a]) / window;
    }
    return env;
}

int onset (const float* x, int numSamples, double sampleRate, int from, int to)
{
    from = std::max (0, from);
    to = std::min (numSamples, to);
    if (from >= to)
        return -1;

    // The envelope is built over the whole signal, so samples just outside [from, to) still feed
    // the windows at its edges.
    const auto env = envelope (x, numSamples, sampleRate);
    const auto highest = *std::max_element (env.begin() + from, env.begin() + to);
    if (highest < 1.0e-12)
        return -1;

    // The threshold is half the highest envelope value inside the range, not an absolute level.
    for (int i = from; i < to; ++i)
        if (env[(size_t) i] >= 0.5 * highest)
            return i;
    return -1;
}

double energyCentre (const float* x, int from, int to)
{
    double moment = 0.0, energy = 0.0;
    for (int i = from; i < to; ++i)
    {
        moment += (double) i * x[i] * x[i];
        energy += (double) x[i] * x[i];
    }
    return energy > 0.0 ? moment / energy : -1.0;
}

float peak (const float* x, int from, int to)
{
    float p = 0.0f;
    for (int i = std::max (0, from); i < to; ++i)
        p = std::max (p, std::abs (x[i]));
    return p;
}

double rmsDb (const float* x, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    // The 1e-30 floor makes silence come out at -300 dB instead of minus infinity, and an empty
    // range divides by 1.
    return 10.0 * std::log10 (sum / std::max (1, to - from) + 1.0e-30);
}

double fundamental (const float* x, int from, int length, double sampleRate, double minHz, double maxHz)
{
    // Normalised autocorrelation; the best lag is refined by a parabola through its neighbours.
    const auto minLag = std::max (2, (int) (sampleRate / maxHz));
    // For 48 kHz with 50–1000 Hz, lags run from 48 to 961. n subtracts maxLag + 1 so that x[from +
    // i + lag] stays below from + length even at lag maxLag + 1.
    const auto maxLag = (int) (sampleRate / minHz) + 1;
    const auto n = length - maxLag - 1;
    std::vector<double> score ((size_t) maxLag + 2, 0.0);

    // Scores are also taken at minLag - 1 and maxLag + 1, so the neighbour test and the parabola
    // always have both sides.
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag)
    {
        double cross = 0.0, energyA = 0.0, energyB = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double a = x[from + i], b = x[from + i + lag];
            cross += a * b;
            energyA += a * a;
            energyB += b * b;
        }
        score[(size_t) lag] = cross / std::sqrt (energyA * energyB + 1.0e-30);
    }

    // The first lag that comes close to the best one avoids choosing a multiple of the period.
    const auto best = *std::max_element (score.begin() + minLag, score.begin() + maxLag + 1);
    int lag = minLag;
    // Stops at the first local maximum scoring at least 90% of the best. If none qualifies, lag
    // ends at maxLag.
    while (lag < maxLag && ! (score[(size_t) lag] >= 0.9 * best && score[(size_t) lag] >= score[(size_t) lag - 1] && score[(size_t) lag] >= score[(size_t) lag + 1]))
        ++lag;

    const auto a = score[(size_t) lag - 1], b = score[(size_t) lag], c = score[(size_t) lag + 1];
    const auto denominator = a - 2.0 * b + c;
    // This is the vertex of the parabola through the three scores, which lies within half a lag
    // when b is a local maximum. A flat curvature gives no offset.
    const auto offset = std::abs (denominator) > 1.0e-12 ? 0.5 * (a - c) / denominator : 0.0;
    return sampleRate / (lag + offset);
}
} // namespace audio
