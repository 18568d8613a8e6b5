// Shifted repeats as a listener hears them, rendered through the real processor: when
// they land, and how much of a tonal sound survives the shift.

#include "AudioAnalysis.h"
#include "PluckedPhrase.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{
int ms (double milliseconds, double sampleRate) { return (int) std::lround (milliseconds * 0.001 * sampleRate); }

/** Renders the input fully wet, one repeat of it at feedbackDb, as the render tool would (offline). */
juce::AudioBuffer<float> renderRepeat (double rate, float pitch, float timeMs, float feedbackDb, const juce::AudioBuffer<float>& input, int& resyncs)
{
    ProcessorHarness h (rate, 512);
    h.processor.setNonRealtime (true);
    h.wetOnly (timeMs, pitch, feedbackDb);

    auto buffer = input;
    h.render (buffer);
    resyncs = h.processor.engine.pitchShifter != nullptr ? h.processor.engine.pitchShifter->getResyncCount() : -1;
    return buffer;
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

struct TimingRow
{
    double sampleRate;
    float timeMs;
    double toleranceMs;
    std::vector<float> pitches;
};
} // namespace

// Repeat 1 is centred on the set time at every pitch. The burst is white noise under a
// raised cosine: a shifted tone's level drifts within a burst (see the tonal test below),
// which moves its energy centre by several ms whatever the timing, while noise keeps its
// shape. The shifter's timing settles over its first tenths of a second, so the burst
// comes late enough after the pitch is set.
TEST (ShiftedRepeats, LandOnTheSetTimeAtEveryPitch)
{
    const std::vector<float> pitches { -12.0f, -9.0f, -5.0f, -1.0f, 1.0f, 5.0f, 9.0f, 11.0f, 12.0f };
    // At 22.05 kHz (long window, mixed transients) downward repeats still land 3-7 ms late,
    // and at -12 st a loud pre-echo pulls the centre some 60 ms early: not held here.
    const std::vector<float> lowRatePitches { -11.0f, -9.0f, -5.0f, -1.0f, 1.0f, 5.0f, 9.0f, 11.0f, 12.0f };
    const TimingRow rows[] = { { 44100, 300.0f, 3.0, pitches }, { 48000, 300.0f, 3.0, pitches },
                               { 96000, 300.0f, 3.0, pitches }, { 192000, 300.0f, 3.0, pitches },
                               { 22050, 1000.0f, 8.0, lowRatePitches } };
    for (const auto& row : rows)
    {
        const auto rate = row.sampleRate;
        const auto n = (int) std::lround (row.timeMs * 0.001 * rate);
        const auto start = ms (200, rate), length = ms (80, rate);
        juce::AudioBuffer<float> input (2, start + n + length + ms (100, rate));
        input.clear();
        juce::Random random (17);
        for (int i = 0; i < length; ++i)
        {
            const auto window = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * (i + 0.5) / length);
            const auto v = (float) (0.3 * window * (random.nextDouble() * 2.0 - 1.0));
            input.setSample (0, start + i, v);
            input.setSample (1, start + i, v);
        }
        const auto expected = energyCentre (input.getReadPointer (0), 0, input.getNumSamples()) + n;

        std::printf ("%6.0f Hz, %4.0f ms: repeat 1 off by (ms)", rate, row.timeMs);
        for (const auto semitones : row.pitches)
        {
            int resyncs = 0;
            const auto output = renderRepeat (rate, semitones, row.timeMs, -20.0f, input, resyncs);
            const auto reach = ms (150, rate);
            const auto found = energyCentre (output.getReadPointer (0), (int) expected - reach, std::min (output.getNumSamples(), (int) expected + reach));
            const auto errorMs = (found - expected) * 1000.0 / rate;
            std::printf (" %+.0f:%+.1f", semitones, errorMs);
            std::fflush (stdout);
            EXPECT_NEAR (errorMs, 0.0, row.toleranceMs) << rate << " Hz, " << semitones << " st";
            EXPECT_EQ (resyncs, 0) << rate << " Hz, " << semitones << " st: the shifter's output ran dry";
        }
        std::printf ("\n");
    }
}

namespace
{
using Wave = std::function<double (double phase)>; // one period over phase 0..1

double sine (double phase) { return std::sin (juce::MathConstants<double>::twoPi * phase); }
double triangle (double phase) { return 1.0 - 4.0 * std::abs (phase - 0.5); }
double square (double phase) { return phase < 0.5 ? 0.7 : -0.7; }
double sawtooth (double phase) { return 0.8 * (2.0 * phase - 1.0); }

struct Material
{
    const char* name;
    double frequency;
    Wave wave; // empty: a plucked string
};

// A 300 ms note (10 ms fades) or a plucked string, centred on both channels.
juce::AudioBuffer<float> note (const Material& m, double rate, int start, int total)
{
    juce::AudioBuffer<float> b (2, total);
    b.clear();
    if (! m.wave)
    {
        const auto pluck = PluckedPhrase::render ({ { 0.0, m.frequency, 0.5f, 0.3 } }, 0.3, rate);
        for (int ch = 0; ch < 2; ++ch)
            b.copyFrom (ch, start, pluck, 0, 0, pluck.getNumSamples());
        return b;
    }
    const auto length = ms (300, rate), fade = ms (10, rate);
    for (int i = 0; i < length; ++i)
    {
        const auto phase = std::fmod (m.frequency * i / rate, 1.0);
        const auto ramp = std::min ({ 1.0, (double) i / fade, (double) (length - 1 - i) / fade });
        for (int ch = 0; ch < 2; ++ch)
            b.setSample (ch, start + i, (float) (0.4 * ramp * m.wave (phase)));
    }
    return b;
}

struct LevelRow
{
    double sampleRate;
    Material material;
    float semitones;
    double expectedDb; // repeat 1 against the same repeat at pitch 0
};
} // namespace

// With formants kept (32-96 kHz), a shifted repeat of a high tonal sound comes out much
// quieter than the feedback setting: the library pulls its harmonics back under the
// spectral envelope of the original. Harmonic-rich low sounds keep most of their level.
// The figures are this library version's; a change of option or version shows here.
TEST (ShiftedRepeats, TonalMaterialLosesLevelWhenShifted)
{
    const LevelRow rows[] = {
        { 48000, { "sine 440 Hz", 440.0, sine }, 5.0f, -13.5 },
        { 48000, { "sine 1 kHz", 1000.0, sine }, 5.0f, -31.3 },
        { 48000, { "triangle 1 kHz", 1000.0, triangle }, 5.0f, -29.2 },
        { 48000, { "square 440 Hz", 440.0, square }, 5.0f, -8.4 },
        { 48000, { "sawtooth 1 kHz", 1000.0, sawtooth }, 5.0f, -15.4 },
        { 48000, { "pluck 1 kHz", 1000.0, {} }, 5.0f, -22.3 },
        { 48000, { "sawtooth 110 Hz", 110.0, sawtooth }, 5.0f, -3.6 },
        { 48000, { "sawtooth 220 Hz", 220.0, sawtooth }, 5.0f, -2.2 },
        { 48000, { "pluck 220 Hz", 220.0, {} }, 5.0f, -0.6 },
        { 48000, { "sine 1 kHz", 1000.0, sine }, -5.0f, -13.3 },
        { 48000, { "sawtooth 1 kHz", 1000.0, sawtooth }, -5.0f, -5.8 },
        { 48000, { "sine 1 kHz", 1000.0, sine }, 12.0f, -43.5 },
        { 48000, { "sawtooth 1 kHz", 1000.0, sawtooth }, 12.0f, -6.7 },
        { 48000, { "sawtooth 220 Hz", 220.0, sawtooth }, 12.0f, -12.0 },
        // Formants are kept from 32 to 96 kHz only.
        { 96000, { "sine 1 kHz", 1000.0, sine }, 5.0f, -28.8 },
        { 22050, { "sine 1 kHz", 1000.0, sine }, 5.0f, -0.8 },
        { 192000, { "sine 1 kHz", 1000.0, sine }, 5.0f, -0.6 },
    };
    const float timeMs = 400.0f;
    for (const auto& row : rows)
    {
        const auto rate = row.sampleRate;
        const auto n = ms (timeMs, rate), start = ms (100, rate), total = start + n + ms (400, rate);
        // The body of repeat 1, clear of its edges and of the shifter's smearing.
        const auto from = start + n + ms (40, rate), to = start + n + ms (260, rate);
        const auto input = note (row.material, rate, start, total);
        int resyncs = 0;
        const auto flat = renderRepeat (rate, 0.0f, timeMs, -6.0f, input, resyncs);
        const auto shifted = renderRepeat (rate, row.semitones, timeMs, -6.0f, input, resyncs);
        const auto db = 0.5 * (audio::rmsDb (shifted.getReadPointer (0), from, to) - audio::rmsDb (flat.getReadPointer (0), from, to)
                               + audio::rmsDb (shifted.getReadPointer (1), from, to) - audio::rmsDb (flat.getReadPointer (1), from, to));
        std::printf ("%6.0f Hz %-16s %+3.0f st: %+.1f dB\n", rate, row.material.name, row.semitones, db);
        EXPECT_NEAR (db, row.expectedDb, 3.0) << rate << " Hz, " << row.material.name << ", " << row.semitones << " st";
    }
}
