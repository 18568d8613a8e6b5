// A host's timing, not a test's: the background builder answers late (a gate holds it),
// the host switches to offline rendering without preparing again, changes the rate,
// stops, bypasses and runs sixteen instances at once. Whatever the order in which things
// arrive, what is heard must be right: the repeats after the move land on time and at the
// right pitch, nothing from before an emptying comes back, and the loop is not silent
// where sound belongs.

#include "AudioAnalysis.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
int samples (double seconds, double rate) { return (int) std::lround (seconds * rate); }


/** Holds the builder for as long as it lives (and always lets it go again). */
struct HeldBuilder
{
    HeldBuilder() { PitchShifterSupply::holdBuilds (true); }
    ~HeldBuilder() { release(); }
    void release() { PitchShifterSupply::holdBuilds (false); }
};

constexpr float timeMs = 300.0f;
constexpr double burstHz = 220.0;
constexpr double burstSeconds = 0.15;

void addBurst (juce::AudioBuffer<float>& buffer, double atSeconds, double rate)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        audio::addSawBurst (buffer, ch, samples (atSeconds, rate), samples (burstSeconds, rate), burstHz, rate, 0.3f);
}

void addNoiseBurst (juce::AudioBuffer<float>& buffer, double atSeconds, double rate)
{
    audio::addNoiseBurst (buffer, samples (atSeconds, rate), samples (0.08, rate));
}

// The probe: a noise burst for the timing of its first repeat, then a tone for its pitch.
constexpr double pitchProbeAfter = 0.45; // its repeat falls between the noise's second and third

struct ProbeResult
{
    double offMs, levelDb, cents;
};

ProbeResult measureProbe (const juce::AudioBuffer<float>& output, double inputCentre, double probeAt, float pitch, double rate)
{
    const auto* left = output.getReadPointer (0);
    const auto expected = inputCentre + samples (timeMs * 0.001, rate);
    const auto from = (int) expected - samples (0.15, rate), to = (int) expected + samples (0.15, rate);
    const auto wantedHz = burstHz * std::pow (2.0, pitch / 12.0);
    const auto toneRepeat = samples (probeAt + pitchProbeAfter + timeMs * 0.001, rate);
    const auto hz = audio::fundamental (left, toneRepeat + samples (0.04, rate), samples (0.08, rate), rate, wantedHz / 1.3, wantedHz * 1.3);
    return { 1000.0 * (audio::energyCentre (left, from, to) - expected) / rate, audio::rmsDb (left, from, to), audio::cents (hz / burstHz, pitch) };
}

/** One instance as a host drives it: blocks, transport, bypass, and a builder that gets the
    host's time between blocks unless it is held. */
struct LiveHost
{
    LiveHost (double rate, int blockSize, float pitch) : h (rate, blockSize)
    {
        h.wetOnly (timeMs, pitch, -6.0f);
    }

    void render (juce::AudioBuffer<float>& buffer, int from, int to, const std::function<void (int)>& beforeBlock = {})
    {
        juce::MidiBuffer midi;
        for (int start = from; start < to; start += h.blockSize)
        {
            if (beforeBlock)
                beforeBlock (start);
            if (! PitchShifterSupply::areBuildsHeld())
                h.processor.engine.loopShifter.supply.waitUntilIdle (10000);
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, std::min (h.blockSize, to - start));
            if (bypassed)
                h.processor.processBlockBypassed (block, midi);
            else
                h.processor.processBlock (block, midi);
        }
    }

    ProcessorHarness h;
    bool bypassed = false;
};

struct LateCase
{
    const char* name;
    float pitchBefore, pitchAfter;
    std::function<void (LiveHost&, int block)> act; // called before each block from the move on, builder held
    bool emptiesTheLoop;     // nothing played before the move is heard after it
    bool loopSoundsMeanwhile; // the repeats in flight go on while the builder is late
    double quietBefore = 0.0; // seconds of silence before the move (long enough to sleep)
};

struct Timeline
{
    double moveAt, releaseAt, probeAt, end;
};

Timeline timelineFor (const LateCase& c)
{
    const auto moveAt = 1.0 + c.quietBefore;
    return { moveAt, moveAt + 0.4, moveAt + 1.0, moveAt + 1.8 };
}

void runLateCase (const LateCase& c, double rate, int blockSize)
{
    const auto what = std::string (c.name) + ", blocks of " + std::to_string (blockSize);
    const auto t = timelineFor (c);

    LiveHost host (rate, blockSize, c.pitchBefore);
    juce::AudioBuffer<float> buffer (2, samples (t.end, rate));
    buffer.clear();
    addBurst (buffer, 0.1, rate);
    addNoiseBurst (buffer, t.probeAt, rate);
    addBurst (buffer, t.probeAt + pitchProbeAfter, rate);
    const auto inputCentre = audio::energyCentre (buffer.getReadPointer (0), samples (t.probeAt, rate), samples (t.probeAt + 0.1, rate));

    const auto moveAt = samples (t.moveAt, rate), releaseAt = samples (t.releaseAt, rate);
    host.render (buffer, 0, moveAt);
    if (c.quietBefore > 0.0)
        ASSERT_TRUE (host.h.processor.engine.loopShifter.isAsleep()) << what;

    {
        HeldBuilder held;
        host.render (buffer, moveAt, releaseAt, [&] (int start) { c.act (host, start - moveAt); });
    }
    host.render (buffer, releaseAt, buffer.getNumSamples());

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto* x = buffer.getReadPointer (ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (x[i]) && std::abs (x[i]) < 1.0f) << what << " sample " << i;
    }

    const auto* left = buffer.getReadPointer (0);
    const auto probeAt = samples (t.probeAt, rate);
    if (c.emptiesTheLoop)
        EXPECT_LT (audio::peak (left, moveAt + samples (0.05, rate), probeAt), 1.0e-4f) << what << ": the loop was not emptied";
    if (c.loopSoundsMeanwhile)
        EXPECT_GT (audio::rmsDb (left, moveAt, releaseAt), -50.0) << what << ": the repeats stopped while the builder was late";

    // The probe's first repeat: on time, at the new pitch.
    const auto probe = measureProbe (buffer, inputCentre, t.probeAt, c.pitchAfter, rate);
    EXPECT_GT (probe.levelDb, -40.0) << what << ": no repeat";
    EXPECT_NEAR (probe.offMs, 0.0, 3.0) << what << ": repeat 1 off by " << probe.offMs << " ms";
    EXPECT_NEAR (probe.cents, 0.0, 20.0) << what << ": repeat 1 off by " << probe.cents << " cents";
}

void setOnce (LiveHost& host, int block, const char* id, float value)
{
    if (block == 0)
        host.h.set (id, value);
}

const std::vector<LateCase> lateCases = {
    { "pitch change", 0.0f, 7.0f, [] (LiveHost& host, int block) { setOnce (host, block, "pitch", 7.0f); }, false, true },
    { "stop and start", 5.0f, 5.0f, [] (LiveHost& host, int block)
      {
          if (block == 0)
              host.h.playHead.playing = false;
          if (block > 0 && block >= host.h.blockSize * 8)
              host.h.playHead.playing = true;
      }, true, false },
    { "mode change", -5.0f, -5.0f, [] (LiveHost& host, int block) { setOnce (host, block, "mode", 0.0f); }, true, false },
    { "bypass in and out", 3.0f, 3.0f, [] (LiveHost& host, int block) { host.bypassed = block < (int) (0.1 * host.h.sampleRate); }, true, false },
    { "pitch change while asleep", 0.0f, 7.0f, [] (LiveHost& host, int block) { setOnce (host, block, "pitch", 7.0f); }, false, false, 8.0 },
    { "pitch change, then offline without preparing", 0.0f, -7.0f, [] (LiveHost& host, int block)
      {
          setOnce (host, block, "pitch", -7.0f);
          if (block == 2 * host.h.blockSize)
              host.h.processor.setNonRealtime (true);
      }, false, true },
    { "stop, then offline without preparing", 4.0f, 4.0f, [] (LiveHost& host, int block)
      {
          if (block == 0)
              host.h.playHead.playing = false;
          if (block == 8 * host.h.blockSize)
          {
              host.h.processor.setNonRealtime (true);
              host.h.playHead.playing = true;
          }
      }, true, false },
};

class LateBuilder : public ::testing::TestWithParam<std::tuple<int, int>> {};
} // namespace

TEST_P (LateBuilder, MovesSoundRight)
{
    const auto& [index, blockSize] = GetParam();
    runLateCase (lateCases[(size_t) index], 48000.0, blockSize);
}

INSTANTIATE_TEST_SUITE_P (EveryMove, LateBuilder, ::testing::Combine (::testing::Range (0, (int) lateCases.size()), ::testing::Values (64, 512)),
                          [] (const auto& info)
                          {
                              auto name = std::string (lateCases[(size_t) std::get<0> (info.param)].name);
                              for (auto& ch : name)
                                  if (! std::isalnum ((unsigned char) ch))
                                      ch = '_';
                              return name + "_block" + std::to_string (std::get<1> (info.param));
                          });

// The host changes the rate while a pitch change waits for the builder: the shifter built
// for the old rate must never be taken, and the new rate's repeats land and sound right.
TEST (LateBuilderRate, RateChangeWhileAChangeWaits)
{
    LiveHost host (48000.0, 512, 0.0f);
    juce::AudioBuffer<float> before (2, samples (0.5, 48000.0));
    before.clear();
    addBurst (before, 0.1, 48000.0);
    host.render (before, 0, before.getNumSamples());

    const double rate = 96000.0;
    {
        HeldBuilder held;
        host.h.set ("pitch", 5.0f);
        host.render (before, 0, 512); // the request for 48 kHz goes out
        host.h.processor.prepareToPlay (rate, 512);
        host.h.sampleRate = rate;
    }

    juce::AudioBuffer<float> after (2, samples (1.5, rate));
    after.clear();
    addNoiseBurst (after, 0.3, rate);
    addBurst (after, 0.3 + pitchProbeAfter, rate);
    const auto inputCentre = audio::energyCentre (after.getReadPointer (0), samples (0.3, rate), samples (0.4, rate));
    host.render (after, 0, after.getNumSamples());

    const auto probe = measureProbe (after, inputCentre, 0.3, 5.0f, rate);
    EXPECT_GT (probe.levelDb, -40.0);
    EXPECT_NEAR (probe.offMs, 0.0, 3.0);
    EXPECT_NEAR (probe.cents, 0.0, 20.0);
}

// Sixteen instances wait for one builder that answers late; each then gets its own pitch.
TEST (LateBuilderInstances, SixteenInstancesEachGetTheirPitch)
{
    const double rate = 48000.0;
    std::vector<std::unique_ptr<LiveHost>> hosts;
    for (int k = 0; k < 16; ++k)
        hosts.push_back (std::make_unique<LiveHost> (rate, 512, 0.0f));

    juce::AudioBuffer<float> warmUp (2, 512);
    {
        HeldBuilder held;
        for (int k = 0; k < 16; ++k)
        {
            hosts[(size_t) k]->h.set ("pitch", (float) (k % 8) - 3.0f);
            warmUp.clear();
            hosts[(size_t) k]->render (warmUp, 0, 512);
        }
    }

    for (int k = 0; k < 16; ++k)
    {
        const auto pitch = (float) (k % 8) - 3.0f;
        juce::AudioBuffer<float> buffer (2, samples (0.9, rate));
        buffer.clear();
        addBurst (buffer, 0.1, rate);
        hosts[(size_t) k]->render (buffer, 0, buffer.getNumSamples());
        const auto expected = samples (0.1 + timeMs * 0.001, rate);
        const auto wantedHz = burstHz * std::pow (2.0, pitch / 12.0);
        const auto hz = audio::fundamental (buffer.getReadPointer (0), expected + samples (0.04, rate), samples (0.08, rate), rate, wantedHz / 1.3, wantedHz * 1.3);
        EXPECT_NEAR (audio::cents (hz / burstHz, pitch), 0.0, 20.0) << "instance " << k << " at " << hz << " Hz";
    }
}
