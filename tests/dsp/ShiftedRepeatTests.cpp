// Shifted repeats as a listener hears them, rendered through the real processor: when
// they land, and how much of a tonal sound survives the shift.

#include "AudioAnalysis.h"
#include "PluckedPhrase.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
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
    resyncs = h.processor.engine.loopShifter.getShifter() != nullptr ? h.processor.engine.loopShifter.getShifter()->getResyncCount() : -1;
    return buffer;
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
    // Below 32 kHz the long analysis window smears more and its latency is ~0.7 s, so the
    // time is set well past it and the goal is wider.
    const std::vector<float> lowRatePitches { -12.0f, -11.0f, -10.0f, -9.0f, -7.0f, -5.0f, -3.0f, -1.0f, 1.0f, 5.0f, 9.0f, 11.0f, 12.0f };
    const TimingRow rows[] = { { 44100, 300.0f, 3.0, pitches }, { 48000, 300.0f, 3.0, pitches },
                               { 96000, 300.0f, 3.0, pitches }, { 192000, 300.0f, 3.0, pitches },
                               { 22050, 1000.0f, 5.0, lowRatePitches } };
    for (const auto& row : rows)
    {
        const auto rate = row.sampleRate;
        const auto n = (int) std::lround (row.timeMs * 0.001 * rate);
        const auto start = ms (200, rate), length = ms (80, rate);
        juce::AudioBuffer<float> input (2, start + n + length + ms (100, rate));
        input.clear();
        audio::addNoiseBurst (input, start, length);
        const auto expected = audio::energyCentre (input.getReadPointer (0), 0, input.getNumSamples()) + n;

        std::printf ("%6.0f Hz, %4.0f ms: repeat 1 off by (ms)", rate, row.timeMs);
        for (const auto semitones : row.pitches)
        {
            int resyncs = 0;
            const auto output = renderRepeat (rate, semitones, row.timeMs, -20.0f, input, resyncs);
            const auto reach = ms (150, rate);
            const auto found = audio::energyCentre (output.getReadPointer (0), (int) expected - reach, std::min (output.getNumSamples(), (int) expected + reach));
            const auto errorMs = (found - expected) * 1000.0 / rate;
            std::printf (" %+.0f:%+.1f", semitones, errorMs);
            std::fflush (stdout);
            EXPECT_NEAR (errorMs, 0.0, row.toleranceMs) << rate << " Hz, " << semitones << " st";
            EXPECT_EQ (resyncs, 0) << rate << " Hz, " << semitones << " st: the shifter's output ran dry";
        }
        std::printf ("\n");
    }
}

// A deep downward shift at a low sample rate throws out no bursts. Mixed transient
// handling with the long window once put 17-26 dB over the input's own peak around the
// attacks of this material at these settings (the repeat itself peaks some 10 dB under).
TEST (ShiftedRepeats, DeepDownwardShiftsAtLowRatesThrowNoBursts)
{
    const std::pair<double, float> rows[] = { { 22050, -12.0f }, { 16000, -11.5f }, { 31999, -12.0f } };
    for (const auto& [rate, semitones] : rows)
    {
        // A noise burst, four clicks and a plucked note, at -26 dBFS so the output limiter
        // cannot hide a burst.
        constexpr float peak = 0.05f;
        juce::AudioBuffer<float> input (2, ms (3000, rate));
        input.clear();
        juce::Random random (5);
        const auto burstStart = ms (300, rate), burstLength = ms (80, rate);
        for (int i = 0; i < burstLength; ++i)
            input.setSample (0, burstStart + i, (float) (peak * (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * (i + 0.5) / burstLength)) * (random.nextDouble() * 2.0 - 1.0)));
        for (int k = 0; k < 4; ++k)
            input.setSample (0, ms (500 + 60 * k, rate), peak);
        const auto pluck = PluckedPhrase::render ({ { 0.0, 330.0, 0.5f, 0.3 } }, 0.2, rate);
        for (int i = 0; i < pluck.getNumSamples(); ++i)
            input.setSample (0, ms (800, rate) + i, peak * pluck.getSample (0, i) / std::max (1.0e-6f, pluck.getMagnitude (0, 0, pluck.getNumSamples())));
        input.copyFrom (1, 0, input, 0, 0, input.getNumSamples());

        int resyncs = 0;
        const auto output = renderRepeat (rate, semitones, 1000.0f, -20.0f, input, resyncs);
        const auto gainDb = juce::Decibels::gainToDecibels (output.getMagnitude (0, output.getNumSamples()) / peak);
        std::printf ("%6.0f Hz %+5.1f st: peak %+.1f dB against the input\n", rate, semitones, gainDb);
        EXPECT_LT (gainDb, 0.0) << rate << " Hz, " << semitones << " st";
        EXPECT_GT (gainDb, -20.0) << rate << " Hz, " << semitones << " st: the repeat is missing";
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

// Where a tone meets the shifter's analysis frames decides how much of it survives (by up
// to 10 dB for a sine), so each measurement plays the note several times, each at its own
// phase against the frames, and takes the level of them all.
constexpr int notesPerRender = 4;
constexpr double noteMs = 250.0, noteSpacingMs = 333.0, firstNoteMs = 100.0;

// The notes (10 ms fades) or plucked strings, the same on both channels.
juce::AudioBuffer<float> notes (const Material& m, double rate, int total)
{
    juce::AudioBuffer<float> b (2, total);
    b.clear();
    const auto length = ms (noteMs, rate), fade = ms (10, rate);
    const auto pluck = PluckedPhrase::render ({ { 0.0, m.frequency, 0.5f, 0.3 } }, noteMs * 0.001, rate);
    for (int k = 0; k < notesPerRender; ++k)
    {
        const auto start = ms (firstNoteMs + k * noteSpacingMs, rate);
        for (int i = 0; i < length; ++i)
        {
            const auto phase = std::fmod (m.frequency * i / rate, 1.0);
            const auto ramp = std::min ({ 1.0, (double) i / fade, (double) (length - 1 - i) / fade });
            const auto v = m.wave ? (float) (0.4 * ramp * m.wave (phase)) : pluck.getSample (0, i);
            b.setSample (0, start + i, v);
            b.setSample (1, start + i, v);
        }
    }
    return b;
}

// Mean power, in dB, of the bodies of the notes' first repeats (clear of their edges).
double repeatLevelDb (const juce::AudioBuffer<float>& b, double rate, float timeMs)
{
    double sum = 0.0;
    int count = 0;
    for (int k = 0; k < notesPerRender; ++k)
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto start = ms (firstNoteMs + k * noteSpacingMs + timeMs, rate);
            const auto* x = b.getReadPointer (ch);
            for (int i = start + ms (30, rate); i < start + ms (noteMs - 30, rate); ++i, ++count)
                sum += (double) x[i] * x[i];
        }
    return 10.0 * std::log10 (sum / count + 1.0e-30);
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
        { 48000, { "sine 440 Hz", 440.0, sine }, 5.0f, -12.8 },
        { 48000, { "sine 1 kHz", 1000.0, sine }, 5.0f, -26.3 },
        { 48000, { "triangle 1 kHz", 1000.0, triangle }, 5.0f, -25.0 },
        { 48000, { "square 440 Hz", 440.0, square }, 5.0f, -7.8 },
        { 48000, { "sawtooth 1 kHz", 1000.0, sawtooth }, 5.0f, -13.6 },
        { 48000, { "pluck 1 kHz", 1000.0, {} }, 5.0f, -21.4 },
        { 48000, { "sawtooth 110 Hz", 110.0, sawtooth }, 5.0f, -2.9 },
        { 48000, { "sawtooth 220 Hz", 220.0, sawtooth }, 5.0f, -1.3 },
        { 48000, { "pluck 220 Hz", 220.0, {} }, 5.0f, -2.1 },
        { 48000, { "sine 1 kHz", 1000.0, sine }, -5.0f, -17.8 },
        { 48000, { "sine 1 kHz", 1000.0, sine }, 12.0f, -43.2 },
        { 48000, { "sawtooth 220 Hz", 220.0, sawtooth }, 12.0f, -6.4 },
        // Formants are kept from 32 to 96 kHz only.
        { 96000, { "sine 1 kHz", 1000.0, sine }, 5.0f, -27.9 },
        { 22050, { "sine 1 kHz", 1000.0, sine }, 5.0f, -0.9 },
        { 192000, { "sine 1 kHz", 1000.0, sine }, 5.0f, -0.5 },
    };
    // Long enough that every note's first repeat comes before the second repeat of any.
    const auto timeMs = (float) (firstNoteMs + notesPerRender * noteSpacingMs);
    std::map<std::pair<double, std::string>, double> unshifted; // rate and sound: level at pitch 0
    for (const auto& row : rows)
    {
        const auto rate = row.sampleRate;
        const auto input = notes (row.material, rate, ms (2 * timeMs, rate));
        int resyncs = 0;
        auto& reference = unshifted[{ rate, row.material.name }];
        if (reference == 0.0)
            reference = repeatLevelDb (renderRepeat (rate, 0.0f, timeMs, -6.0f, input, resyncs), rate, timeMs);
        const auto db = repeatLevelDb (renderRepeat (rate, row.semitones, timeMs, -6.0f, input, resyncs), rate, timeMs) - reference;
        std::printf ("%6.0f Hz %-16s %+3.0f st: %+.1f dB\n", rate, row.material.name, row.semitones, db);
        EXPECT_NEAR (db, row.expectedDb, 3.0) << rate << " Hz, " << row.material.name << ", " << row.semitones << " st";
    }
}
