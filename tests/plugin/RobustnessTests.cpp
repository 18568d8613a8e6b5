// Odd hosts and long sessions: every sample rate and block size a host may choose, and an
// hour of playing at the highest feedback. Everything runs through the real processor and
// is measured from its output.

#include "AudioAnalysis.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

namespace
{
int ms (double milliseconds, double sampleRate) { return (int) std::lround (milliseconds * 0.001 * sampleRate); }

// First sample that is not finite or lies beyond +-1, or -1.
int firstBadSample (const float* x, int from, int to)
{
    for (int i = from; i < to; ++i)
        if (! std::isfinite (x[i]) || std::abs (x[i]) > 1.0f)
            return i;
    return -1;
}

// A host's way of cutting the audio: the block size it announces, and the sizes it then
// sends, in turn.
struct BlockPattern
{
    const char* name;
    int prepared;
    std::vector<int> sizes;
    int inputChannels;
    float pitch;
};

const BlockPattern blockPatterns[] = {
    { "SingleSamples", 1, { 1 }, 2, 0.0f },
    { "Largest", 8192, { 8192 }, 2, 12.0f },
    { "Varying", 512, { 512, 1, 7, 333, 8192, 2, 4096, 513, 64, 1000, 3, 2048 }, 2, -7.0f },
    { "AllLongerThanPrepared", 16, { 2048, 8192, 100 }, 2, 5.0f },
    { "MonoVarying", 256, { 1, 255, 256, 257, 4099 }, 1, 0.0f },
};

void PrintTo (const BlockPattern& p, std::ostream* os) { *os << p.name; }

const double sampleRates[] = { 8000, 11025, 16000, 22050, 32000, 44100, 48000, 64000, 88200, 96000, 176400, 192000 };

void renderInPattern (ProcessorHarness& h, juce::AudioBuffer<float>& buffer, const std::vector<int>& sizes)
{
    juce::MidiBuffer midi;
    size_t next = 0;
    for (int start = 0; start < buffer.getNumSamples();)
    {
        const auto length = std::min (sizes[next++ % sizes.size()], buffer.getNumSamples() - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
        h.processor.processBlock (block, midi);
        start += length;
    }
}

class RatesAndBlocks : public ::testing::TestWithParam<std::tuple<double, BlockPattern>>
{
};
} // namespace

// Whatever rate and block sizes the host picks, the output stays finite and within +-1 and
// the first repeat arrives at the set time. (One second: below 32 kHz the stretcher's long
// window needs up to that long before it delivers, so shorter times come late there.)
TEST_P (RatesAndBlocks, RepeatArrivesOnTimeAndOutputStaysInRange)
{
    const auto rate = std::get<0> (GetParam());
    const auto& pattern = std::get<1> (GetParam());
    ProcessorHarness h (rate, pattern.prepared, pattern.inputChannels);
    h.wetOnly (1000.0f, pattern.pitch, -0.5f);

    const auto delay = ms (1000, rate), start = ms (50, rate);
    juce::AudioBuffer<float> buffer (pattern.inputChannels, start + delay + ms (200, rate));
    buffer.clear();
    for (int ch = 0; ch < pattern.inputChannels; ++ch)
        audio::addSawBurst (buffer, ch, start, ms (60, rate), 220.0, rate, 0.5f);
    const auto inputOnset = audio::onset (buffer.getReadPointer (0), buffer.getNumSamples(), rate, 0, start + delay / 2);

    // The processor works on two channels even where the host feeds it one.
    juce::AudioBuffer<float> io (2, buffer.getNumSamples());
    io.clear();
    io.copyFrom (0, 0, buffer, 0, 0, buffer.getNumSamples());
    if (pattern.inputChannels == 2)
        io.copyFrom (1, 0, buffer, 1, 0, buffer.getNumSamples());
    renderInPattern (h, io, pattern.sizes);

    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (firstBadSample (io.getReadPointer (ch), 0, io.getNumSamples()), -1) << "channel " << ch;
        const auto found = audio::onset (io.getReadPointer (ch), io.getNumSamples(), rate, inputOnset + delay / 2, io.getNumSamples());
        // A shifted burst's attack is spread over the analysis window, the long one below
        // 32 kHz most, so its onset reads late against its energy centre.
        const auto toleranceMs = pattern.pitch == 0.0f ? 1.0 : (rate < 32000 ? 60.0 : 12.0);
        EXPECT_NEAR (found, inputOnset + delay, toleranceMs * 0.001 * rate) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P (EveryHost, RatesAndBlocks,
                          ::testing::Combine (::testing::ValuesIn (sampleRates), ::testing::ValuesIn (blockPatterns)),
                          [] (const auto& info)
                          { return std::to_string ((int) std::get<0> (info.param)) + "Hz" + std::get<1> (info.param).name; });

// A block longer than what the delay line holds before the shifter (the shortest time,
// the slowest shifter, a host's biggest blocks) still repeats at the set time.
TEST (OddHosts, BlocksLongerThanTheDelayLineRepeatOnTime)
{
    struct Case { double rate; int blockSize; float pitch; };
    for (const auto c : { Case { 48000, 8192, 0.0f }, Case { 48000, 8192, -12.0f }, Case { 44100, 4096, -12.0f }, Case { 96000, 8192, -12.0f } })
    {
        ProcessorHarness h (c.rate, c.blockSize);
        h.wetOnly (150.0f, c.pitch, -3.0f);
        // The burst comes after the first block: the new pitch's shifter (and with it the
        // delay line's share of the time) is only settled from the second block on.
        const auto delay = ms (150, c.rate), start = c.blockSize + ms (50, c.rate);
        juce::AudioBuffer<float> buffer (2, start + 3 * delay + ms (100, c.rate));
        buffer.clear();
        for (int ch = 0; ch < 2; ++ch)
            audio::addSawBurst (buffer, ch, start, ms (40, c.rate), 220.0, c.rate, 0.5f);
        const auto inputOnset = audio::onset (buffer.getReadPointer (0), buffer.getNumSamples(), c.rate, 0, start + delay / 2);
        h.render (buffer);

        // A repeat shifted twice downwards is too ragged to time, so the second one is
        // checked where the pitch stays put.
        auto expected = inputOnset + delay;
        for (int repeat = 1; repeat <= (c.pitch == 0.0f ? 2 : 1); ++repeat)
        {
            const auto found = audio::onset (buffer.getReadPointer (0), buffer.getNumSamples(), c.rate, expected - delay / 2, expected + delay / 2);
            EXPECT_NEAR (found, expected, (c.pitch == 0.0f ? 0.001 : 0.011) * c.rate) << c.rate << " Hz, blocks of " << c.blockSize << ", pitch " << c.pitch << ", repeat " << repeat;
            expected = found + delay;
        }
    }
}

// Floating-point hosts may send far more than full scale, and that is still audio; only
// values beyond 60 dB above full scale are taken as damage and silenced, like NaN.
TEST (OddHosts, SignalsFarAboveFullScalePassUpToTheBound)
{
    struct Case { float amplitude; float expectedPeak; };
    for (const auto c : { Case { 10.0f, 10.0f * 0.0631f }, Case { 900.0f, 0.97f }, Case { 2000.0f, 0.0f } })
    {
        ProcessorHarness h;
        h.playHead.playing = false; // the dry path alone
        h.set ("out", -24.0f);
        juce::AudioBuffer<float> buffer (2, 4800);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, (i / 50) % 2 == 0 ? c.amplitude : -c.amplitude);
        h.render (buffer);
        EXPECT_NEAR (audio::peak (buffer.getReadPointer (0), 2400, 4800), c.expectedPeak, 0.02f) << c.amplitude;
    }
}

// A host that changes its sample rate mid-session prepares the same instance again: the
// repeats follow the new rate each time.
TEST (OddHosts, OneInstanceFollowsEveryChangeOfRate)
{
    ProcessorHarness h;
    h.wetOnly (1000.0f, 0.0f, -0.5f);
    for (const auto rate : { 192000.0, 8000.0, 44100.0, 11025.0, 96000.0, 48000.0 })
    {
        h.processor.prepareToPlay (rate, 480);
        const auto delay = ms (1000, rate), start = ms (20, rate);
        juce::AudioBuffer<float> buffer (2, start + delay + ms (100, rate));
        buffer.clear();
        for (int ch = 0; ch < 2; ++ch)
            audio::addSawBurst (buffer, ch, start, ms (40, rate), 220.0, rate, 0.5f);
        const auto inputOnset = audio::onset (buffer.getReadPointer (0), buffer.getNumSamples(), rate, 0, start + delay / 2);
        h.render (buffer, 480);

        EXPECT_EQ (firstBadSample (buffer.getReadPointer (0), 0, buffer.getNumSamples()), -1) << rate;
        EXPECT_NEAR (audio::onset (buffer.getReadPointer (0), buffer.getNumSamples(), rate, inputOnset + delay / 2, buffer.getNumSamples()),
                     inputOnset + delay, 0.001 * rate)
            << rate;
    }
}

namespace
{
struct LongRunCase
{
    int mode;
    float pitch;
    double sampleRate;
};

void PrintTo (const LongRunCase& c, std::ostream* os) { *os << "mode " << c.mode << ", pitch " << c.pitch << ", " << c.sampleRate << " Hz"; }

class HourAtHighestFeedback : public ::testing::TestWithParam<LongRunCase>
{
};

// Ten seconds of playing at full scale: saw notes at several pitches and a noise burst.
juce::AudioBuffer<float> makePhrase (double rate)
{
    juce::AudioBuffer<float> phrase (2, ms (10000, rate));
    phrase.clear();
    const double notes[] = { 110.0, 220.0, 330.0, 165.0, 440.0, 55.0, 247.0, 196.0 };
    for (int k = 0; k < 8; ++k)
        audio::addSawBurst (phrase, k % 2, ms (k * 1100.0, rate), ms (700, rate), notes[k], rate, 1.0f);

    std::minstd_rand random (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (int i = ms (9000, rate); i < ms (9400, rate); ++i)
        for (int ch = 0; ch < 2; ++ch)
            phrase.setSample (ch, i, noise (random));

    for (int ch = 0; ch < 2; ++ch)
        phrase.applyGain (ch, 0, phrase.getNumSamples(), 1.0f / std::max (1.0e-6f, phrase.getMagnitude (ch, 0, phrase.getNumSamples())));
    return phrase;
}
} // namespace

// An hour of playing into the highest feedback: the output stays finite within +-1 and
// what circulates in the delay stays finite and stops growing once the loop is full.
TEST_P (HourAtHighestFeedback, StaysBounded)
{
    const auto c = GetParam();
    const auto rate = c.sampleRate;
    const int blockSize = 8192;
    ProcessorHarness h (rate, blockSize);
    h.wetOnly (1000.0f, c.pitch, -0.5f, c.mode);
    h.set ("mix", 50.0f);

    const auto phrase = makePhrase (rate);
    const auto totalBlocks = (int) (3600.0 * rate / blockSize);
    const auto blocksPerMinute = (int) (60.0 * rate / blockSize);
    std::vector<float> loopPeakPerMinute;

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    int phrasePosition = 0;
    const auto began = std::chrono::steady_clock::now();

    for (int b = 0; b < totalBlocks; ++b)
    {
        for (int i = 0; i < blockSize; ++i, phrasePosition = (phrasePosition + 1) % phrase.getNumSamples())
            for (int ch = 0; ch < 2; ++ch)
                block.setSample (ch, i, phrase.getSample (ch, phrasePosition));

        h.processor.processBlock (block, midi);

        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (firstBadSample (block.getReadPointer (ch), 0, blockSize), -1) << "block " << b << " channel " << ch;

        if (b % blocksPerMinute == 0)
            loopPeakPerMinute.push_back (0.0f);
        // What left the delay line and what left the shifter this block.
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto* line = h.processor.engine.delayedBuffer.getReadPointer (ch);
            const auto* shifted = h.processor.engine.shiftedBuffer.getReadPointer (ch);
            for (int i = 0; i < blockSize; ++i)
            {
                ASSERT_TRUE (std::isfinite (line[i]) && std::isfinite (shifted[i])) << "block " << b << " channel " << ch;
                loopPeakPerMinute.back() = std::max (loopPeakPerMinute.back(), std::abs (line[i]));
            }
        }
    }

    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - began).count();
    RecordProperty ("seconds", std::to_string (seconds));
    std::cout << "an hour at " << rate << " Hz took " << seconds << " s\n";

    // The loop fills within its first minute; after that its peak may wander with the
    // material but must not climb. Full-scale input circulating at -0.5 dB could add up to
    // at most 1 / (1 - 0.944), about 18, if every pass came back in phase.
    const auto settled = *std::max_element (loopPeakPerMinute.begin() + 1, loopPeakPerMinute.begin() + 11);
    const auto lastQuarter = *std::max_element (loopPeakPerMinute.end() - 15, loopPeakPerMinute.end());
    std::cout << "loop peak: first minutes " << settled << ", last quarter hour " << lastQuarter << "\n";
    EXPECT_GT (settled, 0.1f) << "the loop carries sound";
    EXPECT_LE (lastQuarter, 1.25f * settled);
    EXPECT_LE (*std::max_element (loopPeakPerMinute.begin(), loopPeakPerMinute.end()), 18.0f);
}

// A shifted loop costs the stretcher about four times what an unshifted one does, so the
// shifted hours run at 22.05 kHz: together the three take about four minutes of CPU.
INSTANTIATE_TEST_SUITE_P (Modes, HourAtHighestFeedback,
                          ::testing::Values (LongRunCase { 0, 7.0f, 22050 }, LongRunCase { 1, 0.0f, 48000 }, LongRunCase { 2, -5.0f, 22050 }),
                          [] (const auto& info) { return std::string (info.param.mode == 0 ? "PingPongLeft" : info.param.mode == 1 ? "Classic" : "PingPongRight"); });
