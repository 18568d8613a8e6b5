// The pitched delay as a listener hears it: everything is rendered through the real
// processor with a playing transport and measured from the output.

#include "AudioAnalysis.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

namespace
{
int ms (double milliseconds, double sampleRate) { return (int) std::lround (milliseconds * 0.001 * sampleRate); }

struct TimingCase
{
    double sampleRate;
    float pitch;
    float timeMs;
    double toleranceMs;
};

class EchoTiming : public ::testing::TestWithParam<TimingCase>
{
};
} // namespace

// Each repeat starts "time" after the one before it, the first "time" after the input.
TEST_P (EchoTiming, RepeatsArriveAtTheSetTime)
{
    const auto c = GetParam();
    ProcessorHarness h (c.sampleRate, 512);
    h.wetOnly (c.timeMs, c.pitch, -3.0f);

    const auto n = (int) std::lround (c.timeMs * 0.001 * c.sampleRate);
    const auto start = ms (100, c.sampleRate);
    juce::AudioBuffer<float> buffer (2, start + 3 * n + ms (300, c.sampleRate));
    buffer.clear();
    for (int ch = 0; ch < 2; ++ch)
        audio::addSawBurst (buffer, ch, start, ms (120, c.sampleRate), 220.0, c.sampleRate, 0.25f);

    const juce::AudioBuffer<float> input (buffer);
    h.render (buffer);

    const auto inputOnset = audio::onset (input.getReadPointer (0), input.getNumSamples(), c.sampleRate, 0, start + n / 2);
    const auto tolerance = c.toleranceMs * 0.001 * c.sampleRate;
    auto expected = inputOnset + n;
    // A 1 ms envelope of a repeat shifted twice downwards is too ragged to time, so the
    // second repeat is checked where the pitch stays put.
    for (int repeat = 1; repeat <= (c.pitch == 0.0f ? 2 : 1); ++repeat)
    {
        const auto found = audio::onset (buffer.getReadPointer (0), buffer.getNumSamples(), c.sampleRate,
                                         expected - n / 2, expected + n / 2);
        EXPECT_NEAR (found, expected, tolerance) << "repeat " << repeat;
        expected = found + n;
    }
    EXPECT_EQ (h.processor.engine.loopShifter.getShifter()->getResyncCount(), 0);
}

// Shifted onsets read late by the attack's spread over the analysis window (energy
// centres: ShiftedRepeatTests).
INSTANTIATE_TEST_SUITE_P (RatesAndPitches, EchoTiming,
                          ::testing::Values (TimingCase { 44100, 0.0f, 300.0f, 1.0 }, TimingCase { 48000, 0.0f, 300.0f, 1.0 },
                                             TimingCase { 96000, 0.0f, 300.0f, 1.0 }, TimingCase { 44100, 12.0f, 300.0f, 11.0 },
                                             TimingCase { 44100, -12.0f, 300.0f, 11.0 }, TimingCase { 48000, 12.0f, 300.0f, 11.0 },
                                             TimingCase { 48000, -12.0f, 300.0f, 11.0 }, TimingCase { 96000, 12.0f, 300.0f, 11.0 },
                                             TimingCase { 96000, -12.0f, 300.0f, 11.0 }, TimingCase { 22050, 0.0f, 1000.0f, 1.0 },
                                             TimingCase { 192000, 0.0f, 500.0f, 1.0 },
                                             TimingCase { 192000, -12.0f, 500.0f, 10.0 }, TimingCase { 192000, 12.0f, 500.0f, 8.0 }));

// At pitch 0 each repeat is the feedback gain below the one before it, the first one the
// feedback gain below the input.
TEST (DelayEngine, RepeatsDecayByTheFeedbackGain)
{
    const double rate = 48000;
    ProcessorHarness h (rate, 512);
    h.wetOnly (300.0f, 0.0f, -6.0f);

    const auto n = ms (300, rate), start = ms (100, rate), length = ms (150, rate);
    juce::AudioBuffer<float> buffer (2, start + 4 * n);
    buffer.clear();
    audio::addSawBurst (buffer, 0, start, length, 220.0, rate, 0.5f);
    audio::addSawBurst (buffer, 1, start, length, 330.0, rate, 0.5f);
    const juce::AudioBuffer<float> input (buffer);
    h.render (buffer);

    for (int ch = 0; ch < 2; ++ch)
    {
        // Measure the body of each burst, away from its edges.
        auto level = [&] (const juce::AudioBuffer<float>& b, int k)
        { return audio::rmsDb (b.getReadPointer (ch), start + k * n + ms (30, rate), start + k * n + length - ms (30, rate)); };

        auto previous = level (input, 0);
        for (int k = 1; k <= 3; ++k)
        {
            const auto current = level (buffer, k);
            EXPECT_NEAR (current - previous, -6.0, 1.5) << "channel " << ch << " repeat " << k;
            previous = current;
        }
    }
}

struct PitchCase
{
    float pitch;
    int repeats;
};

class RepeatPitch : public ::testing::TestWithParam<PitchCase>
{
};

// Every pass round the loop shifts once more: repeat k sounds k times "pitch" away.
TEST_P (RepeatPitch, EachRepeatShiftsByThePitchAgain)
{
    const auto c = GetParam();
    const double rate = 48000, f0 = 220.0;
    ProcessorHarness h (rate, 512);
    h.wetOnly (600.0f, c.pitch, -0.5f);

    const auto n = ms (600, rate), start = ms (100, rate);
    juce::AudioBuffer<float> buffer (2, start + (c.repeats + 1) * n);
    buffer.clear();
    for (int ch = 0; ch < 2; ++ch)
        audio::addSawBurst (buffer, ch, start, ms (200, rate), f0, rate, 0.3f);
    h.render (buffer);

    for (int k = 1; k <= c.repeats; ++k)
    {
        const auto expected = f0 * std::pow (2.0, k * c.pitch / 12.0);
        const auto from = start + k * n + ms (60, rate);
        const auto measured = audio::fundamental (buffer.getReadPointer (0), from, ms (100, rate), rate, expected / 1.25, expected * 1.25);
        EXPECT_NEAR (audio::cents (measured / f0, k * c.pitch), 0.0, 10.0) << "repeat " << k << " measured " << measured << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P (Pitches, RepeatPitch, ::testing::Values (PitchCase { 3.0f, 3 }, PitchCase { -5.0f, 3 }, PitchCase { 12.0f, 2 }, PitchCase { -12.0f, 2 }));

struct RoutingCase
{
    int mode;
    int inputChannel;
    std::array<int, 3> sideOfRepeat; // channel that carries repeats 1, 2, 3
};

class Routing : public ::testing::TestWithParam<RoutingCase>
{
};

TEST_P (Routing, RepeatsLandOnTheSideTheModeSends)
{
    const auto c = GetParam();
    const double rate = 48000;
    ProcessorHarness h (rate, 512);
    h.wetOnly (300.0f, 0.0f, -3.0f, c.mode);

    const auto n = ms (300, rate), start = ms (100, rate), length = ms (100, rate);
    juce::AudioBuffer<float> buffer (2, start + 4 * n);
    buffer.clear();
    audio::addSawBurst (buffer, c.inputChannel, start, length, 220.0, rate, 0.5f);
    h.render (buffer);

    for (int k = 1; k <= 3; ++k)
    {
        const auto from = start + k * n + ms (20, rate), to = start + k * n + length - ms (20, rate);
        const auto loud = c.sideOfRepeat[(size_t) k - 1];
        const auto quiet = 1 - loud;
        const auto loudDb = audio::rmsDb (buffer.getReadPointer (loud), from, to);
        EXPECT_GT (loudDb, -30.0) << "repeat " << k;
        EXPECT_GT (loudDb - audio::rmsDb (buffer.getReadPointer (quiet), from, to), 40.0) << "repeat " << k;
    }
}

INSTANTIATE_TEST_SUITE_P (Modes, Routing,
                          ::testing::Values (RoutingCase { 1, 0, { 0, 0, 0 } }, RoutingCase { 1, 1, { 1, 1, 1 } },
                                             RoutingCase { 0, 1, { 0, 1, 0 } }, RoutingCase { 0, 0, { 0, 1, 0 } },
                                             RoutingCase { 2, 0, { 1, 0, 1 } }, RoutingCase { 2, 1, { 1, 0, 1 } }));

// With a factor of one on the cross-fed line, ping-pong at the highest feedback dies away.
TEST (DelayEngine, PingPongAtHighestFeedbackDecays)
{
    const double rate = 48000;
    for (int mode : { 0, 2 })
    {
        ProcessorHarness h (rate, 512);
        h.wetOnly (150.0f, 0.0f, -0.5f, mode);
        const auto n = ms (150, rate), start = ms (50, rate);
        juce::AudioBuffer<float> buffer (2, start + 40 * n);
        buffer.clear();
        audio::addSawBurst (buffer, 0, start, ms (50, rate), 220.0, rate, 0.5f);
        h.render (buffer);

        const auto early = audio::peak (buffer.getReadPointer (0), start + n, start + 3 * n);
        const auto late = std::max (audio::peak (buffer.getReadPointer (0), start + 36 * n, start + 40 * n),
                                    audio::peak (buffer.getReadPointer (1), start + 36 * n, start + 40 * n));
        EXPECT_LT (late, early) << "mode " << mode;
    }
}

// A mode change and a transport stop both cut every pending repeat.
TEST (DelayEngine, ModeChangeAndStopLeaveNoEarlierRepeat)
{
    const double rate = 48000;
    for (int action = 0; action < 2; ++action)
    {
        ProcessorHarness h (rate, 512);
        h.wetOnly (300.0f, 0.0f, -0.5f);
        const auto start = ms (50, rate);
        juce::AudioBuffer<float> before (2, ms (150, rate));
        before.clear();
        for (int ch = 0; ch < 2; ++ch)
            audio::addSawBurst (before, ch, start, ms (40, rate), 220.0, rate, 0.5f);
        h.render (before);

        if (action == 0)
        {
            h.set ("mode", 0.0f);
        }
        else
        {
            h.playHead.playing = false;
            juce::AudioBuffer<float> stopped (2, 1024);
            stopped.clear();
            h.render (stopped);
            h.playHead.playing = true;
        }

        juce::AudioBuffer<float> after (2, ms (2000, rate));
        after.clear();
        h.render (after);
        EXPECT_EQ (audio::peak (after.getReadPointer (0), 0, after.getNumSamples()), 0.0f) << "action " << action;
        EXPECT_EQ (audio::peak (after.getReadPointer (1), 0, after.getNumSamples()), 0.0f) << "action " << action;
    }
}

// A new shifter starts empty, so a pitch change shows as one gap in a steady wet signal:
// offline at the block of the change, live as soon as the background build is handed over.
TEST (DelayEngine, PitchChangeSwapsShifterOnceAndSmallMovesDoNot)
{
    for (const auto offline : { true, false })
    {
        const double rate = 48000;
        ProcessorHarness h (rate, 512);
        h.processor.setNonRealtime (offline);
        h.wetOnly (150.0f, 0.0f, -12.0f);

        double phase = 0.0;
        auto renderTone = [&] (int length)
        {
            juce::AudioBuffer<float> b (2, length);
            for (int i = 0; i < length; ++i, phase += 220.0 / rate)
                for (int ch = 0; ch < 2; ++ch)
                    b.setSample (ch, i, 0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * phase));
            h.render (b);
            return b;
        };
        auto countGaps = [&] (const juce::AudioBuffer<float>& b)
        {
            // A gap is at least 1 ms of silence (a new shifter's first output may dip briefly).
            int gaps = 0, silentRun = 0;
            for (auto e : audio::envelope (b.getReadPointer (0), b.getNumSamples(), rate))
            {
                silentRun = e < 1.0e-8 ? silentRun + 1 : 0;
                gaps += silentRun == ms (1, rate) ? 1 : 0;
            }
            return gaps;
        };

        renderTone (ms (500, rate));
        EXPECT_EQ (countGaps (renderTone (ms (500, rate))), 0) << "offline " << offline;

        h.set ("pitch", 0.01f);
        EXPECT_EQ (countGaps (renderTone (ms (500, rate))), 0) << "a move of 0.01 semitones changes nothing";

        h.set ("pitch", 3.0f);
        auto changed = renderTone (512);
        h.processor.engine.loopShifter.supply.waitUntilIdle (10000);
        juce::AudioBuffer<float> rest = renderTone (ms (1500, rate));
        changed.setSize (2, 512 + rest.getNumSamples(), true);
        for (int ch = 0; ch < 2; ++ch)
            changed.copyFrom (ch, 512, rest, ch, 0, rest.getNumSamples());
        EXPECT_EQ (countGaps (changed), 1) << "offline " << offline;
        EXPECT_NEAR (h.processor.engine.loopShifter.getShifter()->getPitchScale(), std::pow (2.0f, 3.0f / 12.0f), 1.0e-6);
        EXPECT_EQ (countGaps (renderTone (ms (1000, rate))), 0) << "offline " << offline;
    }
}

// At mix 0 the output is the input, sample for sample.
TEST (DelayEngine, MixZeroIsTheDrySignal)
{
    const double rate = 44100;
    ProcessorHarness h (rate, 256);
    h.set ("mix", 0.0f);
    juce::AudioBuffer<float> buffer (2, ms (800, rate));
    buffer.clear();
    for (int ch = 0; ch < 2; ++ch)
        audio::addSawBurst (buffer, ch, 100, ms (600, rate), 110.0 * (ch + 1), rate, 0.25f);
    const juce::AudioBuffer<float> input (buffer);
    h.render (buffer);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_EQ (buffer.getSample (ch, i), input.getSample (ch, i)) << ch << ":" << i;
}

// Values fed back below -90 dB are stored as exact zeros; a bad sample is never stored.
TEST (DelayEngine, DelayLineFlushesTinyAndNonFiniteValues)
{
    struct Case { float in; float stored; };
    const Case cases[] = { { 3.1e-5f, 0.0f }, { 3.2e-5f, 3.2e-5f }, { -3.1e-5f, 0.0f },
                           { std::numeric_limits<float>::quiet_NaN(), 0.0f },
                           { std::numeric_limits<float>::infinity(), 0.0f }, { 0.25f, 0.25f } };

    for (const auto& c : cases)
    {
        CrestlowDelay engine;
        engine.prepare (48000.0, 64, false);
        engine.delayLine.setDelay (64.0f);
        engine.feedbackDb.setCurrentAndTargetValue (0.0f); // gain 1
        engine.mixPercent.setCurrentAndTargetValue (0.0f);

        juce::AudioBuffer<float> block (2, 64);
        block.clear();
        block.setSample (0, 0, c.in);
        block.setSample (1, 0, c.in);
        engine.process (juce::dsp::AudioBlock<float> (block));
        block.clear();
        engine.process (juce::dsp::AudioBlock<float> (block));
        EXPECT_EQ (engine.delayedBuffer.getSample (0, 0), c.stored) << c.in;
    }
}

namespace
{
constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
constexpr auto inf = std::numeric_limits<float>::infinity();
constexpr auto huge = std::numeric_limits<float>::max();

struct BadBurst
{
    const char* name;
    std::array<float, 2> values; // alternated through the burst
    double lengthMs;
    float pitch;
    float mixPercent;
    float inputGainDb;
    float filter;
};

const BadBurst badBursts[] = {
    { "NaNAndMinusInfinity", { nan, -inf }, 64.0 / 48.0, 5.0f, 50.0f, 0.0f, 0.0f },
    { "OneNaN", { nan, nan }, 1.0 / 48.0, 0.0f, 100.0f, 0.0f, 0.0f },
    { "SecondOfInfinity", { inf, inf }, 1000.0, -12.0f, 100.0f, 0.0f, -50.0f },
    { "HugeValuesAtHighestInputGain", { huge, -huge }, 20.0, 12.0f, 50.0f, 24.0f, 50.0f },
    { "HugeValuesWet", { huge, huge }, 5.0, 0.0f, 100.0f, 0.0f, 0.0f },
};

void PrintTo (const BadBurst& b, std::ostream* os) { *os << b.name; }

class BadInput : public ::testing::TestWithParam<std::tuple<int, BadBurst>>
{
};

std::string modeName (int mode) { return mode == 0 ? "PingPongLeft" : mode == 1 ? "Classic" : "PingPongRight"; }

int zeroCrossings (const float* x, int from, int to)
{
    int n = 0;
    for (int i = from + 1; i < to; ++i)
        n += (x[i - 1] < 0.0f) != (x[i] < 0.0f) ? 1 : 0;
    return n;
}
} // namespace

// A burst of NaN, infinity or absurdly large values must not poison the loop: the output
// stays finite and within +-1, and one second after the burst it sounds as it would have
// without the burst: about as loud, and still a tone rather than a stuck level.
TEST_P (BadInput, OutputStaysFiniteAndTheLoopRecovers)
{
    const auto mode = std::get<0> (GetParam());
    const auto& c = std::get<1> (GetParam());
    const double rate = 48000;
    const auto burst = ms (1000, rate), burstLength = std::max (1, ms (c.lengthMs, rate));
    const auto recovered = burst + burstLength + ms (1000, rate);

    auto render = [&] (bool withBurst)
    {
        ProcessorHarness h (rate, 512);
        h.wetOnly (200.0f, c.pitch, -0.5f, mode);
        h.set ("mix", c.mixPercent);
        h.set ("in", c.inputGainDb);
        h.set ("filter", c.filter);

        juce::AudioBuffer<float> buffer (2, recovered + ms (1000, rate));
        buffer.clear();
        for (int ch = 0; ch < 2; ++ch)
            audio::addSawBurst (buffer, ch, 0, buffer.getNumSamples(), 220.0, rate, 0.3f);
        for (int i = 0; withBurst && i < burstLength; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, burst + i, c.values[(size_t) i % 2]);
        h.render (buffer);
        return buffer;
    };

    const auto clean = render (false);
    const auto buffer = render (true);
    const auto end = buffer.getNumSamples();
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < end; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)) && std::abs (buffer.getSample (ch, i)) <= 1.0f)
                << "channel " << ch << " sample " << i;

        const auto* x = buffer.getReadPointer (ch);
        const auto* reference = clean.getReadPointer (ch);
        // A loop that falls an octave a pass stacks its octaves by their timing: after a
        // second of silence it may settle some dB away from a loop that never stopped.
        EXPECT_NEAR (audio::rmsDb (x, recovered, end), audio::rmsDb (reference, recovered, end), 8.0) << "channel " << ch;
        EXPECT_GT (zeroCrossings (x, recovered, end), zeroCrossings (reference, recovered, end) / 2) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P (EveryMode, BadInput, ::testing::Combine (::testing::Values (0, 1, 2), ::testing::ValuesIn (badBursts)),
                          [] (const auto& info) { return modeName (std::get<0> (info.param)) + std::get<1> (info.param).name; });
