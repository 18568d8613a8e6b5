// Steady-state processing must not touch the heap: an allocation on the audio thread
// can block on the allocator's lock and glitch the host.

#include "AllocationCounter.h"
#include "AudioAnalysis.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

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

            processBlocks ((int) rate / blockSize); // first second: the pitch rebuild happens here

            // A transport stop resets the stretcher, which makes two small allocations of
            // its own; stop and restart once before counting (the stop fades the repeats
            // out over 20 ms before the reset).
            const auto fadeBlocks = (int) (0.05 * rate) / blockSize + 1;
            h.playHead.playing = false;
            processBlocks (fadeBlocks);
            h.playHead.playing = true;
            processBlocks (fadeBlocks);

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
