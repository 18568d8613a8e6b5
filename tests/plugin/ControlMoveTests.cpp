// Moving a control, as a musician or a host's automation does between blocks, must not be
// heard as a click, a zipper or a fragment that keeps coming back. A steady 431 Hz tone at
// -20 dBFS runs through the processor at Mix 0, 50 and 100; each move is scored by audio::clickDb over
// the two seconds after it and compared with static renders of the old and the new setting.
// Some moves are also made with the shifter builder held back for a while, as a busy
// machine's would be, and the host's bypass also on a mono-in, stereo-out instance.

#include "AudioAnalysis.h"
#include "ClickMeasure.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string_view>
#include <tuple>
#include <vector>

namespace
{
constexpr double toneHz = 431.0;
constexpr float toneAmplitude = 0.1f;
constexpr double moveAt = 1.5;      // seconds: the loop is full by then
constexpr double measureFor = 2.0;  // seconds after the move (after a ramp's end)

int samples (double seconds, double rate) { return (int) std::round (seconds * rate); }

// The tone, faded in and out over 20 ms so that its own ends, repeated, are not scored.
void addTone (juce::AudioBuffer<float>& buffer, int from, int to, double rate)
{
    const auto fade = 0.02 * rate;
    for (int i = std::max (0, from); i < std::min (to, buffer.getNumSamples()); ++i)
    {
        const auto ramp = std::min ({ 1.0, (i - from) / fade, (to - 1 - i) / fade });
        const auto gain = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * ramp);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.setSample (ch, i, toneAmplitude * (float) (gain * std::sin (juce::MathConstants<double>::twoPi * toneHz * i / rate)));
    }
}

// A setting is a parameter in its own units, or one of the host's switches.
struct Setting
{
    const char* id;
    float value;
};
constexpr const char* transport = "transport"; // 1 playing, 0 stopped
constexpr const char* bypass = "bypass";       // 1 bypassed by the host
constexpr const char* tempo = "tempo";         // the host's tempo in BPM

// The host side of one render: parameters, transport and bypass, applied before a block.
struct Host
{
    Host (double rate, int blockSize, int inputChannels = 2) : h (rate, blockSize, inputChannels) {}

    void apply (const Setting& s)
    {
        if (std::string_view (s.id) == transport)
            h.playHead.playing = s.value > 0.5f;
        else if (std::string_view (s.id) == bypass)
            bypassed = s.value > 0.5f;
        else if (std::string_view (s.id) == tempo)
            h.playHead.bpm = s.value;
        else
            h.set (s.id, s.value);
    }

    // Renders the buffer block by block; before each block, automate (seconds) may move settings.
    void render (juce::AudioBuffer<float>& buffer, const std::function<void (double)>& automate = {})
    {
        juce::MidiBuffer midi;
        for (int start = 0; start < buffer.getNumSamples(); start += h.blockSize)
        {
            if (automate)
                automate (start / h.sampleRate);
            // Rendering runs far faster than real time: a new shifter asked for gets the
            // time it would have in a host before the next block, unless the builder is
            // held back to answer late.
            const auto seconds = start / h.sampleRate;
            PitchShifterSupply::holdBuilds (seconds >= lateFrom && seconds < lateUntil);
            if (! PitchShifterSupply::areBuildsHeld())
                h.processor.engine.loopShifter.supply.waitUntilIdle (10000);
            const auto length = std::min (h.blockSize, buffer.getNumSamples() - start);
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
            if (bypassed)
                h.processor.processBlockBypassed (block, midi);
            else
                h.processor.processBlock (block, midi);
        }
        PitchShifterSupply::holdBuilds (false);
    }

    ProcessorHarness h;
    bool bypassed = false;
    double lateFrom = 0.0, lateUntil = 0.0; // the builder answers nothing in [lateFrom, lateUntil)
};

struct MoveCase
{
    const char* name;
    std::vector<Setting> from, to;
    double rampSeconds = 0.0; // 0: at once; otherwise a straight ramp, one step per block
    double builderLate = 0.0; // seconds after the move during which the builder answers nothing
    int inputChannels = 2;    // 1: a mono-in, stereo-out instance
};

// The defaults (Mix 50, DelayTime 300 ms, Feedback -6 dB, Pitch 0) are the common ground.
const std::vector<MoveCase> moves = {
    { "DelayTimeJump", { { "time", 300.0f } }, { { "time", 700.0f } } },
    { "DelayTimeRamp", { { "time", 300.0f } }, { { "time", 600.0f } }, 2.0 },
    { "DelayModeClassicToPingPongL", { { "mode", 1.0f } }, { { "mode", 0.0f } } },
    { "DelayModePingPongRToClassic", { { "mode", 2.0f } }, { { "mode", 1.0f } } },
    { "FilterLowPassToHighPass", { { "filter", -30.0f } }, { { "filter", 30.0f } } },
    { "FilterTurningOn", { { "filter", 0.0f } }, { { "filter", -30.0f } } },
    { "FilterTurningOff", { { "filter", 30.0f } }, { { "filter", 0.0f } } },
    { "FilterCorner", { { "filter", -60.0f } }, { { "filter", -10.0f } } },
    { "InputGain", { { "in", -12.0f } }, { { "in", 0.0f } } },
    { "OutputGain", { { "out", -12.0f } }, { { "out", 0.0f } } },
    { "Mix", { { "mix", 20.0f } }, { { "mix", 80.0f } } },
    { "Pan", { { "pan", -100.0f } }, { { "pan", 100.0f } } },
    { "Feedback", { { "feedback", -12.0f } }, { { "feedback", -0.5f } } },
    { "Pitch", { { "pitch", 0.0f } }, { { "pitch", 7.0f } } },
    { "PitchRamp", { { "pitch", -5.0f } }, { { "pitch", 5.0f } }, 2.0 },
    { "TransportStop", { { transport, 1.0f } }, { { transport, 0.0f } } },
    { "TransportStart", { { transport, 0.0f } }, { { transport, 1.0f } } },
    { "BypassIn", { { bypass, 0.0f } }, { { bypass, 1.0f } } },
    { "BypassOut", { { bypass, 1.0f } }, { { bypass, 0.0f } } },
    { "BypassInMono", { { bypass, 0.0f } }, { { bypass, 1.0f } }, 0.0, 0.0, 1 },
    { "BypassOutMono", { { bypass, 1.0f } }, { { bypass, 0.0f } }, 0.0, 0.0, 1 },
    // Sync 6 is 1/8: 250 ms at 120 BPM, 333 ms at 90; Sync 7 is 1/8 dotted, 375 ms at 120.
    { "TempoChange", { { tempo, 120.0f }, { "sync", 6.0f } }, { { tempo, 90.0f }, { "sync", 6.0f } } },
    { "TempoRamp", { { tempo, 140.0f }, { "sync", 6.0f } }, { { tempo, 90.0f }, { "sync", 6.0f } }, 2.0 },
    { "SyncTurnedOn", { { tempo, 120.0f }, { "sync", 0.0f } }, { { tempo, 120.0f }, { "sync", 7.0f } } },
    { "PitchLateBuilder", { { "pitch", 0.0f } }, { { "pitch", 7.0f } }, 0.0, 0.3 },
    { "PitchRampLateBuilder", { { "pitch", -5.0f } }, { { "pitch", 5.0f } }, 2.0, 0.5 },
    { "TransportStopLateBuilder", { { transport, 1.0f } }, { { transport, 0.0f } }, 0.0, 0.3 },
    { "BypassOutLateBuilder", { { bypass, 1.0f } }, { { bypass, 0.0f } }, 0.0, 0.3 },
    { "DelayModeLateBuilder", { { "mode", 1.0f } }, { { "mode", 0.0f } }, 0.0, 0.3 },
    { "TempoAndPitchLateBuilder", { { tempo, 120.0f }, { "sync", 6.0f }, { "pitch", 0.0f } }, { { tempo, 90.0f }, { "sync", 6.0f }, { "pitch", 5.0f } }, 0.0, 0.3 },
};

const MoveCase& moveNamed (const std::string& name)
{
    for (const auto& m : moves)
        if (name == m.name)
            return m;
    throw std::invalid_argument (name);
}

// Settings part of the way along a ramp (or all the way for a move at once).
std::vector<Setting> along (const MoveCase& m, double fraction)
{
    auto settings = m.to;
    for (size_t k = 0; k < settings.size() && m.rampSeconds > 0.0; ++k)
    {
        const auto start = m.from[k].value;
        settings[k].value = start + (float) std::min (1.0, fraction) * (settings[k].value - start);
    }
    return settings;
}

struct Scores
{
    double moved, staticFrom, staticTo;
};

Scores scoreMove (const MoveCase& m, double rate, int blockSize, float mix = 50.0f)
{
    const auto length = samples (moveAt + m.rampSeconds + measureFor, rate);
    const auto from = samples (moveAt, rate);

    const auto renderWith = [&] (const std::vector<Setting>& settings, bool moving)
    {
        Host host (rate, blockSize, m.inputChannels);
        host.apply ({ "mix", mix });
        for (const auto& s : settings)
            host.apply (s);
        host.h.settle();
        if (moving)
        {
            host.lateFrom = moveAt;
            host.lateUntil = moveAt + m.builderLate;
        }
        juce::AudioBuffer<float> buffer (2, length);
        addTone (buffer, 0, length + samples (1.0, rate), rate);
        host.render (buffer, [&] (double seconds)
        {
            if (moving && seconds >= moveAt)
                for (const auto& s : along (m, m.rampSeconds > 0.0 ? (seconds - moveAt) / m.rampSeconds : 1.0))
                    host.apply (s);
        });
        return audio::clickDb (buffer, from, length, rate);
    };

    return { renderWith (m.from, true), renderWith (m.from, false), renderWith (m.to, false) };
}

// At most -60 dB, or at most 12 dB above the louder static render where that is louder than -72 dB.
void expectClean (const Scores& s, const std::string& what)
{
    const auto louderStatic = std::max (s.staticFrom, s.staticTo);
    const auto allowed = louderStatic > -72.0 ? std::max (-60.0, louderStatic + 12.0) : -60.0;
    std::cout << what << ": " << s.moved << " dB (static " << s.staticFrom << " / " << s.staticTo << ")\n";
    EXPECT_LE (s.moved, allowed) << what << " static " << s.staticFrom << " / " << s.staticTo;
}

std::vector<std::string> moveNames()
{
    std::vector<std::string> names;
    for (const auto& m : moves)
        names.push_back (m.name);
    return names;
}

using MoveBlockAndMix = std::tuple<std::string, int, int>;
class ControlMove : public ::testing::TestWithParam<MoveBlockAndMix> {};
} // namespace

TEST_P (ControlMove, IsCleanAt48kHz)
{
    const auto& [name, blockSize, mix] = GetParam();
    expectClean (scoreMove (moveNamed (name), 48000.0, blockSize, (float) mix),
                 name + " block " + std::to_string (blockSize) + " mix " + std::to_string (mix));
}

INSTANTIATE_TEST_SUITE_P (EveryMove, ControlMove,
                          ::testing::Combine (::testing::ValuesIn (moveNames()), ::testing::Values (64, 512), ::testing::Values (0, 50, 100)),
                          [] (const auto& info)
                          {
                              return std::get<0> (info.param) + "Block" + std::to_string (std::get<1> (info.param))
                                     + "Mix" + std::to_string (std::get<2> (info.param));
                          });

// Outside the rates the pitch shifter serves, the delay is left out: the dry signal passes
// whatever the Mix, and moving the Mix there is silent.
TEST (ControlMoves, OutsideTheShifterRatesTheDryPasses)
{
    for (const auto rate : { 384000.0, 7000.0 })
        for (const auto mix : { 0.0f, 50.0f, 100.0f })
        {
            Host host (rate, 512);
            host.apply ({ "mix", mix });
            const auto length = samples (0.5, rate);
            juce::AudioBuffer<float> buffer (2, length);
            addTone (buffer, 0, length + samples (1.0, rate), rate);
            const auto input = buffer;
            host.render (buffer, [&] (double seconds) { host.apply ({ "mix", seconds < 0.25 ? mix : 100.0f - mix }); });
            float worst = 0.0f;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < length; ++i)
                    worst = std::max (worst, std::abs (buffer.getSample (ch, i) - input.getSample (ch, i)));
            EXPECT_LT (worst, 1.0e-6f) << rate << " Hz, mix " << mix;
        }
}

// The crossfades and glides are timed in seconds, not samples or blocks.
TEST (ControlMoves, AreCleanAtOtherRates)
{
    for (const auto rate : { 44100.0, 96000.0 })
        for (const auto* name : { "DelayTimeJump", "Mix" })
            expectClean (scoreMove (moveNamed (name), rate, 512), std::string (name) + " at " + std::to_string ((int) rate) + " Hz");
}

// Nothing played before a mode change, a return from the host's bypass or a transport stop
// is heard later than about 50 ms after it: the loop is faded out and emptied, the pitch
// shifter with it. The highest feedback would otherwise keep any fragment circulating.
TEST (ControlMoves, OldMaterialIsGoneAfterModeChangeBypassAndStop)
{
    struct Case
    {
        const char* name;
        std::vector<Setting> change, restore;
        double heldSeconds;
        double rate = 48000.0;
        float pitch = 0.0f;
    };
    const Case cases[] = {
        { "mode", { { "mode", 0.0f } }, {}, 0.0 },
        { "mode back and forth", { { "mode", 2.0f } }, { { "mode", 1.0f } }, 0.01 },
        { "mode, shifted up", { { "mode", 2.0f } }, {}, 0.0, 48000.0, 7.0f },
        { "mode, shifted down at the longest shifter latency", { { "mode", 0.0f } }, {}, 0.0, 22050.0, -5.0f },
        { "bypass", { { bypass, 1.0f } }, { { bypass, 0.0f } }, 1.0 },
        { "short bypass", { { bypass, 1.0f } }, { { bypass, 0.0f } }, 0.05 },
        { "one bypassed block", { { bypass, 1.0f } }, { { bypass, 0.0f } }, 0.001 },
        { "stop", { { transport, 0.0f } }, { { transport, 1.0f } }, 0.011 },
    };

    for (const auto& c : cases)
        for (const int blockSize : { 64, 512 })
        {
            const auto rate = c.rate;
            Host host (rate, blockSize);
            host.apply ({ "feedback", -0.5f });
            host.apply ({ "mix", 100.0f });
            host.apply ({ "pitch", c.pitch });
            host.h.settle();
            const auto changeAt = 1.0, toneEnds = 0.9;
            const auto restoreAt = changeAt + c.heldSeconds;
            juce::AudioBuffer<float> buffer (2, samples (restoreAt + 3.0, rate));
            buffer.clear();
            addTone (buffer, samples (0.1, rate), samples (toneEnds, rate), rate);
            auto changed = false; // the restore comes one block after the change at the earliest
            host.render (buffer, [&] (double seconds)
            {
                if (changed && seconds >= restoreAt)
                    for (const auto& s : c.restore)
                        host.apply (s);
                if (seconds >= changeAt && ! changed)
                {
                    for (const auto& s : c.change)
                        host.apply (s);
                    changed = true;
                }
            });

            // The repeats sounded before the change (ten times the silence asked for below).
            const auto heardUntil = samples (changeAt, rate);
            EXPECT_GT (audio::peak (buffer.getReadPointer (0), samples (0.1, rate), heardUntil), 1.0e-3f) << c.name;
            const auto silentFrom = samples (std::max (changeAt + 0.05, restoreAt), rate);
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_LT (audio::peak (buffer.getReadPointer (ch), silentFrom, buffer.getNumSamples()), 1.0e-4f)
                    << c.name << " block " << blockSize << " channel " << ch;
        }
}

// The output filter's corner stays below half the rate at every rate, so the output stays
// finite and at a plausible level, and the plain signal comes back when it is turned off.
TEST (ControlMoves, OutputFilterIsStableAtEveryRate)
{
    for (const auto rate : { 22050.0, 32000.0, 44100.0, 192000.0 })
        for (const auto filter : { -100.0f, -5.0f, -1.0f, 1.0f, 95.0f, 100.0f })
        {
            Host host (rate, 512);
            host.apply ({ transport, 0.0f }); // the output path alone: input, filter, pan, gain, limiter
            host.apply ({ "filter", filter });
            const auto half = samples (0.3, rate);
            juce::AudioBuffer<float> buffer (2, 2 * half);
            addTone (buffer, 0, 4 * half, rate); // no fade-out within the buffer
            buffer.applyGain (5.0f); // -6 dBFS
            host.render (buffer, [&] (double seconds)
            {
                if (seconds >= 0.3)
                    host.apply ({ "filter", 0.0f });
            });

            const auto what = std::to_string ((int) rate) + " Hz, filter " + std::to_string (filter);
            for (int ch = 0; ch < 2; ++ch)
            {
                const auto* x = buffer.getReadPointer (ch);
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    ASSERT_TRUE (std::isfinite (x[i])) << what << " sample " << i;
                const auto inputRms = 20.0 * std::log10 (0.5) - 3.0103;
                EXPECT_LT (audio::rmsDb (x, half / 2, half), inputRms + 3.0) << what;
                EXPECT_NEAR (audio::rmsDb (x, half + half / 2, 2 * half), inputRms, 0.5) << what << ", back at 0";
            }
        }
}

// A filter turned on again starts fresh: what it held when it was turned off stays there.
TEST (ControlMoves, OutputFilterForgetsWhatItHeldWhenOff)
{
    const double rate = 48000.0;
    for (const auto filter : { -30.0f, 30.0f })
    {
        Host host (rate, 512);
        host.apply ({ transport, 0.0f });
        host.apply ({ "filter", filter });
        juce::AudioBuffer<float> buffer (2, samples (2.0, rate));
        buffer.clear();
        addTone (buffer, 0, samples (0.5, rate), rate);
        buffer.applyGain (8.0f);
        host.render (buffer, [&] (double seconds)
        {
            host.apply ({ "filter", seconds >= 0.49 && seconds < 1.5 ? 0.0f : filter });
        });
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_LT (audio::peak (buffer.getReadPointer (ch), samples (1.5, rate), buffer.getNumSamples()), 1.0e-4f) << filter;
    }
}

// A move of DelayTime, at once or as a sweep, ends at the time it was set to.
TEST (ControlMoves, DelayTimeMovesEndAtTheSetTime)
{
    const double rate = 48000.0;
    for (const auto sweepSeconds : { 0.0, 1.0 })
        for (const int blockSize : { 64, 512 })
        {
            Host host (rate, blockSize);
            host.h.wetOnly (300.0f, 0.0f, -12.0f);
            const auto burstAt = samples (sweepSeconds + 0.5, rate);
            juce::AudioBuffer<float> buffer (2, burstAt + samples (1.0, rate));
            buffer.clear();
            audio::addSawBurst (buffer, 0, burstAt, samples (0.03, rate), 220.0, rate, 0.5f);
            const auto inputOnset = audio::onset (buffer.getReadPointer (0), buffer.getNumSamples(), rate, burstAt - 100, burstAt + samples (0.03, rate));
            host.render (buffer, [&] (double seconds)
            {
                const auto along = sweepSeconds > 0.0 ? std::min (1.0, seconds / sweepSeconds) : 1.0;
                host.apply ({ "time", 300.0f + (float) along * 400.0f });
            });
            const auto repeat = audio::onset (buffer.getReadPointer (0), buffer.getNumSamples(), rate, burstAt + samples (0.2, rate), buffer.getNumSamples());
            EXPECT_NEAR (repeat, inputOnset + samples (0.7, rate), 48) << "sweep " << sweepSeconds << " s, block " << blockSize;
        }
}
