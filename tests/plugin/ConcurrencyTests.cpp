// The threads a host runs against one instance at once: the audio thread processing blocks
// under automation, a host thread saving and restoring the state, and the message thread
// opening and closing the editor. Run under ThreadSanitizer this proves the three share
// nothing unguarded; in the other builds it is a short stress run.

#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace juce
{
// JUCE's own message-loop step; the public loop needs modal loops, which plug-ins leave off.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr auto runTime = std::chrono::seconds (4);

void dispatchPendingMessages()
{
    for (int i = 0; i < 200 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

// Host automation of one parameter to a value drawn from its whole range.
void automate (juce::AudioProcessorValueTreeState& apvts, const char* id, juce::Random& random)
{
    auto* parameter = apvts.getParameter (id);
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (random.nextFloat());
    parameter->endChangeGesture();
}
} // namespace

TEST (Concurrency, ProcessingSavingRestoringAndEditorAtOnce)
{
    ProcessorHarness harness (48000.0, 256);
    auto& processor = harness.processor;
    harness.set ("mix", 60.0f);
    harness.set ("feedback", -0.5f);

    std::atomic<bool> stop { false };
    std::atomic<bool> outputFinite { true };
    std::atomic<int> blocks { 0 }, restores { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, harness.blockSize);
        juce::MidiBuffer midi;
        juce::Random random (1);
        const char* const automated[] = { "time", "pan", "feedback", "filter", "in", "out", "mix" };

        for (int n = 0; ! stop.load(); ++n)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (ch, i, random.nextFloat() - 0.5f);

            automate (processor.apvts, automated[n % 7], random);

            // The pitch sweeps all the time, and jumps now and then: new shifters keep
            // arriving from the background builder while the old ones go back to it.
            auto* pitch = processor.apvts.getParameter ("pitch");
            pitch->setValueNotifyingHost (n % 64 == 0 ? random.nextFloat() : 0.5f + 0.5f * (float) std::sin (n * 0.01));
            if (n % 8 == 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            if (n % 24 == 0)
                automate (processor.apvts, "mode", random);
            if (n % 200 == 199)
                harness.playHead.playing = ! harness.playHead.playing; // a stop empties the delay

            processor.processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        outputFinite = false;
            ++blocks;
        }
    });

    // The host saving its project and recalling presets: its own saves, and blobs with other values.
    CrestlowPitchedDelayAudioProcessor other; // built and destroyed here: its timer lives on this thread
    std::thread host ([&]
    {
        juce::Random random (2);
        while (! stop.load())
        {
            juce::MemoryBlock blob;
            processor.getStateInformation (blob);
            processor.setStateInformation (blob.getData(), (int) blob.getSize());

            for (auto* parameter : other.getParameters())
                parameter->setValueNotifyingHost (random.nextFloat());
            other.getStateInformation (blob);
            processor.setStateInformation (blob.getData(), (int) blob.getSize());
            ++restores;
        }
    });

    // This thread is JUCE's message thread: the editor lives here, as in a host.
    int editorsOpened = 0;
    const auto end = std::chrono::steady_clock::now() + runTime;
    while (std::chrono::steady_clock::now() < end)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        if (editor == nullptr)
        {
            ADD_FAILURE() << "no editor";
            break;
        }
        ++editorsOpened;

        // Attachments follow the automation through the message queue; the state's own
        // timer runs here too.
        for (int i = 0; i < 10; ++i)
        {
            dispatchPendingMessages();
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        editor.reset();
        EXPECT_EQ (processor.getActiveEditor(), nullptr);
        dispatchPendingMessages();
    }

    stop = true;
    audio.join();
    host.join();
    dispatchPendingMessages();

    std::printf ("%d blocks, %d state round trips, %d editors\n", blocks.load(), restores.load(), editorsOpened);
    EXPECT_TRUE (outputFinite.load());
    EXPECT_GT (blocks.load(), 10);
    EXPECT_GT (restores.load(), 10);
    EXPECT_GT (editorsOpened, 2);
}
