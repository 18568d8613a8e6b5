// Steady-state processing must not touch the heap: an allocation on the audio thread
// can block on the allocator's lock and glitch the host.

#include "AllocationCounter.h"
#include "AudioAnalysis.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <functional>

TEST (AudioThread, SteadyStateProcessingAllocatesNothing)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int blockSize : { 64, 128, 256, 441, 512, 1024 })
        {
            ProcessorHarness h (rate, blockSize);
            h.wetOnly (300.0f, 7.0f, -3.0f);
            h.set ("filter", -40.0f);
            h.set ("pan", 30.0f);

            juce::AudioBuffer<float> block (2, blockSize);
            juce::MidiBuffer midi;
            double phase = 0.0;
            auto processBlocks = [&] (int count)
            {
                for (int b = 0; b < count; ++b)
                {
                    for (int i = 0; i < blockSize; ++i, phase += 220.0 / rate)
                        for (int ch = 0; ch < 2; ++ch)
                            block.setSample (ch, i, 0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * phase));
                    h.processor.processBlock (block, midi);
                }
            };

            processBlocks ((int) rate / blockSize);

            // Automation of everything but the pitch.
            CountedAllocations counted;
            processBlocks ((int) rate / blockSize);
            h.set ("time", 700.0f);
            h.set ("feedback", -1.0f);
            h.set ("mix", 40.0f);
            h.set ("mode", 0.0f);
            h.set ("filter", 60.0f);
            processBlocks ((int) rate / blockSize);
            EXPECT_EQ (counted.count(), 0u) << rate << " Hz, blocks of " << blockSize;
        }
}

namespace
{
// A tone, played live: blocks come at the host's pace so that the background builder has
// the time it would have in a host (its work is not counted: it is another thread).
struct LivePlayer
{
    LivePlayer (ProcessorHarness& harness) : h (harness), block (2, harness.blockSize) {}

    void play (double seconds, const std::function<void (double)>& automate = {}, float level = 0.3f)
    {
        const auto blocks = (int) (seconds * h.sampleRate / h.blockSize);
        for (int b = 0; b < blocks; ++b)
        {
            if (automate)
                automate (elapsed);
            for (int i = 0; i < h.blockSize; ++i, phase += 220.0 / h.sampleRate)
                for (int ch = 0; ch < 2; ++ch)
                    block.setSample (ch, i, level * (float) std::sin (juce::MathConstants<double>::twoPi * phase));
            h.processor.processBlock (block, midi);
            elapsed += h.blockSize / h.sampleRate;
            if (b % 8 == 0)
                juce::Thread::sleep (1);
        }
    }

    ProcessorHarness& h;
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
    double phase = 0.0, elapsed = 0.0;
};
} // namespace

// Pitch jumps and sweeps, mode changes, transport stop and restart and the host's bypass:
// new shifters arrive from the background, the old ones leave through it.
TEST (AudioThread, PitchMovesStopsAndBypassAllocateNothing)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int blockSize : { 64, 256, 1024 })
        {
            ProcessorHarness h (rate, blockSize);
            h.wetOnly (300.0f, 3.0f, -3.0f);
            LivePlayer player (h);
            player.play (0.2);
            juce::AudioBuffer<float> bypassed (2, blockSize);
            juce::AudioBuffer<float> longBlock (2, 3 * blockSize + 17);

            CountedAllocations counted;
            player.play (1.5, [&] (double t) { h.set ("pitch", ((int) (t * 2.0) % 2 == 0) ? 7.0f : -5.0f); });
            player.play (1.0, [&] (double t) { h.set ("pitch", (float) std::fmod (t * 10.0, 24.0) - 12.0f); });
            h.set ("mode", 0.0f);
            player.play (0.3);
            h.set ("mode", 2.0f);
            player.play (0.3);
            h.playHead.playing = false;
            player.play (0.2);
            h.playHead.playing = true;
            player.play (0.3);

            bypassed.clear();
            for (int b = 0; b < 8; ++b)
                h.processor.processBlockBypassed (bypassed, player.midi);
            player.play (0.3);

            // A builder that answers late, with a stop and a return from bypass waiting for it.
            PitchShifterSupply::holdBuilds (true);
            h.set ("pitch", -3.0f);
            player.play (0.2);
            h.playHead.playing = false;
            player.play (0.1);
            h.playHead.playing = true;
            for (int b = 0; b < 8; ++b)
                h.processor.processBlockBypassed (bypassed, player.midi);
            player.play (0.2);
            PitchShifterSupply::holdBuilds (false);
            player.play (0.3);

            // A host block longer than the prepared size, live and bypassed.
            longBlock.clear();
            h.processor.processBlock (longBlock, player.midi);
            h.processor.processBlockBypassed (longBlock, player.midi);
            player.play (0.1);

            // Synced to a host tempo that moves, then unsynced.
            h.set ("sync", 7.0f);
            player.play (0.3, [&] (double t) { h.playHead.bpm = 90.0 + 150.0 * t; });
            h.set ("sync", 0.0f);
            player.play (0.1);
            EXPECT_EQ (counted.count(), 0u) << rate << " Hz, blocks of " << blockSize;
        }
}

// Sixteen instances in one process, all moving the pitch (half of them also synced to a
// new tempo) in the same block: nothing is allocated on the audio thread and every
// instance gets its new shifter.
TEST (AudioThread, SixteenInstancesMovingTogetherEachGetTheirShifter)
{
    std::vector<std::unique_ptr<ProcessorHarness>> instances;
    for (int i = 0; i < 16; ++i)
    {
        instances.push_back (std::make_unique<ProcessorHarness> (48000.0, 128));
        instances.back()->wetOnly (300.0f, 0.0f, -3.0f);
    }

    juce::AudioBuffer<float> block (2, 128);
    juce::MidiBuffer midi;
    auto playAll = [&] (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            for (auto& h : instances)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 128; ++i)
                        block.setSample (ch, i, 0.2f * (float) std::sin (0.03 * (b * 128 + i)));
                h->processor.processBlock (block, midi);
            }
            juce::Thread::sleep (1);
        }
    };

    playAll (50);
    CountedAllocations counted;
    for (size_t i = 0; i < instances.size(); ++i)
    {
        // Half of them also synced, to a host tempo that changes in the same block.
        instances[i]->set ("pitch", 5.0f);
        instances[i]->playHead.bpm = 110.0;
        if (i % 2 == 0)
            instances[i]->set ("sync", 7.0f);
    }
    playAll (750); // about two seconds of audio, paced for the builder
    EXPECT_EQ (counted.count(), 0u);

    const auto expectedScale = std::pow (2.0f, 5.0f / 12.0f);
    for (auto& h : instances)
    {
        ASSERT_NE (h->processor.engine.loopShifter.getShifter(), nullptr);
        EXPECT_NEAR (h->processor.engine.loopShifter.getShifter()->getPitchScale(), expectedScale, 1.0e-6f);
    }
}

// An instance left in silence stops its shifter and takes a fresh one from the background;
// sound wakes it. Neither allocates on the audio thread.
TEST (AudioThread, SleepAndWakeAllocateNothing)
{
    for (const int blockSize : { 64, 1024 })
    {
        ProcessorHarness h (48000.0, blockSize);
        h.wetOnly (300.0f, 7.0f, -12.0f);
        LivePlayer player (h);
        player.play (0.3);

        CountedAllocations counted;
        bool slept = false;
        player.play (4.5, [&] (double) { slept = slept || h.processor.engine.loopShifter.isAsleep(); }, 0.0f);
        player.play (0.5);
        EXPECT_EQ (counted.count(), 0u) << "blocks of " << blockSize;
        EXPECT_TRUE (slept);
        EXPECT_FALSE (h.processor.engine.loopShifter.isAsleep());
    }
}
