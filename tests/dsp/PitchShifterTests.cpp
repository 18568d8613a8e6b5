/*
 * Runs FastRubberBandPitchShifter on its own, outside the processor: which rates and scales it
 * accepts, with the block size and latency it picks for each; whether its output lags its input by
 * exactly the latency it reports; whether it moves a tone by its scale; and what it does on empty,
 * over-long, half-null and unprepared calls. The two helpers build a stereo saw burst and feed it
 * through process() in fixed-size blocks, as an audio callback would, so each test sees the same
 * calling pattern a host gives.
 */
#include "AudioAnalysis.h"
#include "FastRubberBandPitchShifter.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// Runs a stereo buffer through the shifter in blocks and returns what came out.
juce::AudioBuffer<float> shift (FastRubberBandPitchShifter& shifter, const juce::AudioBuffer<float>& input, int blockSize)
{
    // Left uncleared on purpose: the loop below writes every sample, because its blocks tile the
    // whole length with no gap.
    juce::AudioBuffer<float> output (2, input.getNumSamples());
    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        // The last block takes what is left, so 1000 samples in blocks of 333 go as 333, 333, 333
        // and 1.
        const auto n = std::min (blockSize, input.getNumSamples() - start);
        // Both read and write pointers are offset to the block's start, so each call sees only its
        // own block and writes into the matching place in the output.
        const float* in[] = { input.getReadPointer (0, start), input.getReadPointer (1, start) };
        float* out[] = { output.getWritePointer (0, start), output.getWritePointer (1, start) };
        shifter.process (in, out, n);
    }
    return output;
}

// A silent stereo buffer carrying the same 220 Hz saw burst, 0.3 in amplitude, on both channels
// from start for burstLength samples.
juce::AudioBuffer<float> burst (double rate, int length, int start, int burstLength)
{
    juce::AudioBuffer<float> b (2, length);
    b.clear();
    for (int ch = 0; ch < 2; ++ch)
        audio::addSawBurst (b, ch, start, burstLength, 220.0, rate, 0.3f);
    return b;
}
} // namespace

TEST (PitchShifter, PreparesOnlyForUsableRatesAndScales)
{
    // prepared is what isPrepared() should report after construction; blockSize is checked only
    // for prepared cases.
    struct Case { int rate; float scale; bool prepared; int blockSize; };
    // The rows pin the block size to the rate: 256 below 32000 Hz, 512 from 32000 to 96000, 1024
    // above that. Rate 0 and 384001 are refused, and among the scales tried, 0, -1, 8.5, infinity
    // and NaN are refused while 8.0 is accepted.
    const Case cases[] = {
        { 8000, 1.0f, true, 256 },    { 31999, 1.0f, true, 256 },  { 32000, 1.0f, true, 512 },
        { 96000, 1.0f, true, 512 },   { 96001, 1.0f, true, 1024 }, { 192000, 1.0f, true, 1024 },
        { 0, 1.0f, false, 0 },        { 384001, 1.0f, false, 0 },  { 44100, 0.0f, false, 0 },
        { 44100, -1.0f, false, 0 },   { 44100, 8.5f, false, 0 },   { 44100, 8.0f, true, 512 },
        { 44100, std::numeric_limits<float>::infinity(), false, 0 },
        { 44100, std::numeric_limits<float>::quiet_NaN(), false, 0 },
    };
    for (const auto& c : cases)
    {
        FastRubberBandPitchShifter shifter (c.rate, 2, c.scale);
        EXPECT_EQ (shifter.isPrepared(), c.prepared) << c.rate << " Hz, scale " << c.scale;
        if (c.prepared)
        {
            EXPECT_EQ (shifter.getBlockSize(), c.blockSize) << c.rate;
            // The lower bound is 50 ms rounded to the nearest sample: at 44100 Hz, 0.05 × 44100 +
            // 0.5 = 2205.5, truncated to 2205.
            EXPECT_GE (shifter.getLatencySamples(), (int) (0.05f * (float) c.rate + 0.5f)) << "never below the 50 ms budget";
        }
        else
        {
            // A shifter that refused its settings reports no latency at all, so a host is never
            // told to compensate for one.
            EXPECT_EQ (shifter.getLatencySamples(), 0);
        }
    }
}

// Whatever the stretcher does inside, the output starts exactly getLatencySamples() after
// the input, and keeps that alignment over a long run with odd block sizes.
TEST (PitchShifter, LatencyIsExactAtEveryPitch)
{
    for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const float semitones : { -12.0f, 0.0f, 12.0f })
        {
            // Below 32 kHz the long window smears a shifted onset over tens of ms.
            if (rate < 32000.0 && semitones != 0.0f)
                continue;

            // The scale is 2^(semitones / 12): -12 gives 0.5, 12 gives 2.
            FastRubberBandPitchShifter shifter ((int) rate, 2, std::pow (2.0f, semitones / 12.0f));
            shifter.reset();
            const auto latency = shifter.getLatencySamples();
            const auto start = (int) (0.3 * rate);
            // The burst starts at 0.3 s and lasts 0.2 s; the buffer runs latency plus 0.5 s past
            // the start, so the delayed burst fits inside it with room to spare.
            const auto input = burst (rate, start + latency + (int) (0.5 * rate), start, (int) (0.2 * rate));
            // A block of 333 divides none of the rates, so block edges land at a different place
            // in every block and alignment errors would pile up.
            const auto output = shift (shifter, input, 333);

            const auto in = audio::onset (input.getReadPointer (0), input.getNumSamples(), rate, 0, input.getNumSamples());
            const auto out = audio::onset (output.getReadPointer (0), output.getNumSamples(), rate, 0, output.getNumSamples());
            // Exact at pitch 0. A shifted burst's attack is spread over the analysis window,
            // so its onset (half its peak) reads up to 10 ms after its energy centre, which
            // the shifted-repeat table holds to 3 ms.
            const auto toleranceMs = semitones == 0.0f ? 1.0 : 10.0;
            // The tolerance is turned into samples: 10 ms at 48000 Hz allows 480 samples either
            // way around the reported latency.
            EXPECT_NEAR (out - in, latency, toleranceMs * 0.001 * rate) << rate << " Hz, " << semitones << " st";
            EXPECT_EQ (shifter.getResyncCount(), 0) << "the output never ran dry";
        }
}

TEST (PitchShifter, ShiftsByItsScale)
{
    const double rate = 48000;
    // Seven semitones up, a scale of about 1.498, takes the 220 Hz burst to about 329.6 Hz, inside
    // the 250 to 400 Hz search band.
    FastRubberBandPitchShifter shifter ((int) rate, 2, std::pow (2.0f, 7.0f / 12.0f));
    const auto input = burst (rate, (int) rate, 0, (int) rate);
    const auto output = shift (shifter, input, 512);
    // Measured on the right channel over 0.2 s from half a second in, clear of the start-up
    // transient.
    const auto f = audio::fundamental (output.getReadPointer (1), (int) (0.5 * rate), (int) (0.2 * rate), rate, 250.0, 400.0);
    EXPECT_NEAR (audio::cents (f / 220.0, 7.0), 0.0, 10.0);
}

TEST (PitchShifter, OddCallsWriteSilenceOrNothing)
{
    // Outputs start at 1.0 so any sample the shifter writes, or leaves alone, shows; 8193 is the
    // length this test treats as over-long.
    FastRubberBandPitchShifter shifter (48000, 2, 1.5f);
    std::vector<float> left (8193, 1.0f), right (8193, 1.0f), input (8193, 0.5f);
    const float* in[] = { input.data(), input.data() };
    float* out[] = { left.data(), right.data() };

    shifter.process (in, out, 0);
    EXPECT_EQ (left[0], 1.0f) << "an empty call leaves the outputs alone";

    // An over-long call writes silence to both outputs for the whole length instead of processing.
    shifter.process (in, out, 8193);
    EXPECT_EQ (audio::peak (left.data(), 0, 8193) + audio::peak (right.data(), 0, 8193), 0.0f) << "over-long calls are silent";

    std::fill (right.begin(), right.end(), 1.0f);
    float* oneMissing[] = { nullptr, right.data() };
    // With one output pointer null, only the other channel is silenced, and only for the 100
    // samples asked: sample 100 keeps its 1.0.
    shifter.process (in, oneMissing, 100);
    EXPECT_EQ (audio::peak (right.data(), 0, 100), 0.0f);
    EXPECT_EQ (right[100], 1.0f);

    // Rate 0 leaves the shifter unprepared; processing it must still write silence, and reset and
    // repeated cleanup must be harmless.
    FastRubberBandPitchShifter broken (0, 2, 1.0f);
    std::fill (left.begin(), left.end(), 1.0f);
    broken.process (in, out, 512);
    EXPECT_EQ (audio::peak (left.data(), 0, 512), 0.0f);
    broken.reset();
    broken.cleanup();
    broken.cleanup();
    EXPECT_FALSE (broken.isPrepared());

    // cleanup() twice on a prepared shifter is allowed, and afterwards it reports zero latency
    // like an unprepared one.
    shifter.cleanup();
    shifter.cleanup();
    EXPECT_EQ (shifter.getLatencySamples(), 0);
}
