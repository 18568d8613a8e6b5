// An instance that hears only silence stops running its pitch shifter, and wakes when sound
// reaches the shifter again. What a listener hears must not change: every render here is
// compared with the same render with sleeping switched off.

#include "AudioAnalysis.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

namespace
{
int ms (double milliseconds, double sampleRate) { return (int) std::lround (milliseconds * 0.001 * sampleRate); }

struct SleepCase
{
    double sampleRate;
    float pitch;
    double silenceSeconds;
};

struct Rendered
{
    juce::AudioBuffer<float> output;
    bool sleptInTheGap = false;
};

constexpr float timeMs = 300.0f;

// Two sawtooth phrases with a silence between them, through a fully wet delay.
Rendered render (const SleepCase& c, bool sleep, int secondPhraseAt)
{
    ProcessorHarness h (c.sampleRate, 512);
    h.processor.engine.loopShifter.sleepWhenSilent = sleep;
    h.wetOnly (timeMs, c.pitch, -6.0f);

    juce::AudioBuffer<float> buffer (2, secondPhraseAt + ms (2000, c.sampleRate));
    buffer.clear();
    for (const auto start : { ms (50, c.sampleRate), secondPhraseAt })
        for (int ch = 0; ch < 2; ++ch)
            audio::addSawBurst (buffer, ch, start, ms (150, c.sampleRate), 220.0, c.sampleRate, 0.3f);

    // Rendered in pieces: a second before the second phrase the background builder gets the
    // time it would have had in a host (this renders far faster than real time).
    Rendered r;
    auto renderPart = [&] (int from, int to)
    {
        juce::AudioBuffer<float> part (buffer.getArrayOfWritePointers(), 2, from, to - from);
        h.render (part);
    };
    const auto pauseAt = juce::jmax (0, (secondPhraseAt - (int) c.sampleRate) / 512 * 512);
    renderPart (0, pauseAt);
    h.processor.engine.loopShifter.supply.waitUntilIdle (10000);
    renderPart (pauseAt, secondPhraseAt - 512);
    r.sleptInTheGap = h.processor.engine.loopShifter.isAsleep();
    renderPart (secondPhraseAt - 512, buffer.getNumSamples());
    r.output = std::move (buffer);
    return r;
}


class SilenceBetweenPhrases : public ::testing::TestWithParam<SleepCase>
{
};
} // namespace

TEST_P (SilenceBetweenPhrases, WakingSoundsAsIfItHadNeverSlept)
{
    const auto c = GetParam();
    const auto rate = c.sampleRate;
    const auto secondPhraseAt = ms (50 + 150, rate) + (int) (c.silenceSeconds * rate);
    const auto slept = render (c, true, secondPhraseAt);

    // Long silences put the shifter to sleep (the first phrase's repeats die away within
    // about four seconds at -6 dB feedback, and it sleeps two seconds later); short ones do not.
    if (c.silenceSeconds >= 8.0)
        EXPECT_TRUE (slept.sleptInTheGap);

    const auto n = ms (timeMs, rate);
    if (c.pitch == 0.0f)
    {
        const auto awake = render (c, false, secondPhraseAt);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto* a = awake.output.getReadPointer (ch);
            const auto* s = slept.output.getReadPointer (ch);
            const auto peak = audio::peak (a, secondPhraseAt, awake.output.getNumSamples());
            ASSERT_GT (peak, 0.01f);
            float worst = 0.0f;
            for (int i = 0; i < awake.output.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (a[i] - s[i]));
            EXPECT_LT (juce::Decibels::gainToDecibels (worst / peak), -60.0f) << "channel " << ch;
        }
        return;
    }

    // Shifted, the stretcher's output depends on its history and on where a sound falls in
    // its analysis grid: with sleeping off, the same phrase arriving a few hundred samples
    // later, or after a longer silence, comes back a few milliseconds off and several dB
    // louder or softer. So each repeat after a sleep must lie within what the awake shifter
    // gives for such arrivals.
    struct Repeat { double centreMs, levelDb, hz; };
    auto measure = [&] (const juce::AudioBuffer<float>& output, int phraseAt, int repeat)
    {
        const auto* x = output.getReadPointer (0);
        const auto expected = phraseAt + repeat * n;
        const auto from = expected - n / 3, to = expected + 2 * n / 3;
        const auto f = 220.0 * std::pow (2.0, repeat * c.pitch / 12.0);
        return Repeat { 1000.0 * (audio::energyCentre (x, from, to) - expected) / rate, audio::rmsDb (x, from, to),
                        audio::fundamental (x, expected + ms (40, rate), ms (100, rate), rate, f / 1.2, f * 1.2) };
    };

    for (int repeat = 1; repeat <= 2; ++repeat)
    {
        // The reference: the awake shifter's answers to the second phrase arriving at a few
        // nearby times, and to the first phrase, which meets a freshly built shifter.
        std::vector<Repeat> awake;
        for (const auto offset : { 0, 256, 512, 1024 })
        {
            const auto rendered = render (c, false, secondPhraseAt + offset);
            awake.push_back (measure (rendered.output, secondPhraseAt + offset, repeat));
            if (offset == 0)
                awake.push_back (measure (rendered.output, ms (50, rate), repeat));
        }

        const auto after = measure (slept.output, secondPhraseAt, repeat);
        auto within = [] (double value, double lowest, double highest, double margin) { return value >= lowest - margin && value <= highest + margin; };
        auto lowest = awake.front(), highest = awake.front();
        for (const auto& r : awake)
        {
            lowest = { std::min (lowest.centreMs, r.centreMs), std::min (lowest.levelDb, r.levelDb), std::min (lowest.hz, r.hz) };
            highest = { std::max (highest.centreMs, r.centreMs), std::max (highest.levelDb, r.levelDb), std::max (highest.hz, r.hz) };
        }
        EXPECT_TRUE (within (after.centreMs, lowest.centreMs, highest.centreMs, repeat == 1 ? 1.0 : 3.0))
            << "repeat " << repeat << " centred at " << after.centreMs << " ms; awake " << lowest.centreMs << " to " << highest.centreMs;
        // The second repeat has been through the shifter twice and the library's spread
        // compounds (up to 7 dB between arrivals, sleeping off): its time gets a wider margin
        // and its level is not compared.
        if (repeat == 1)
            EXPECT_TRUE (within (after.levelDb, lowest.levelDb, highest.levelDb, 1.5))
                << "repeat " << repeat << " at " << after.levelDb << " dB; awake " << lowest.levelDb << " to " << highest.levelDb;
        EXPECT_NEAR (1200.0 * std::log2 (after.hz / awake.front().hz), 0.0, 2.0) << "repeat " << repeat;
    }
}

INSTANTIATE_TEST_SUITE_P (RatesPitchesAndSilences, SilenceBetweenPhrases,
                          ::testing::Values (SleepCase { 44100, 0.0f, 0.1 }, SleepCase { 44100, 7.0f, 9.0 }, SleepCase { 44100, -7.0f, 9.0 },
                                             SleepCase { 48000, 0.0f, 9.0 }, SleepCase { 48000, 7.0f, 0.1 }, SleepCase { 48000, -7.0f, 30.0 },
                                             SleepCase { 48000, 0.0f, 30.0 }, SleepCase { 96000, 0.0f, 9.0 }, SleepCase { 96000, 7.0f, 9.0 },
                                             SleepCase { 96000, -7.0f, 0.1 }));

// Offline renders stay the same at every block size: offline, the shifter never sleeps.
TEST (Sleep, OfflineRendersDoNotDependOnTheBlockSize)
{
    const double rate = 48000;
    juce::AudioBuffer<float> reference;
    for (const int blockSize : { 64, 512, 1000 })
    {
        ProcessorHarness h (rate, blockSize);
        h.processor.setNonRealtime (true);
        h.wetOnly (timeMs, 7.0f, -6.0f);
        juce::AudioBuffer<float> buffer (2, ms (9000, rate));
        buffer.clear();
        for (const auto start : { ms (50, rate), ms (6000, rate) })
            for (int ch = 0; ch < 2; ++ch)
                audio::addSawBurst (buffer, ch, start, ms (150, rate), 220.0, rate, 0.3f);
        h.render (buffer);
        if (reference.getNumSamples() == 0)
        {
            reference = buffer;
            continue;
        }
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_EQ (buffer.getSample (ch, i), reference.getSample (ch, i)) << "blocks of " << blockSize << ", sample " << i;
    }
}
