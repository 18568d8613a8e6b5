// Repeats on the beat: with Sync on, the delay time is a note value at the host's tempo.
// Rendered through the processor with a play head that gives the tempo.

#include "AudioAnalysis.h"
#include "ProcessorHarness.h"
#include "TempoDivision.h"

#include <gtest/gtest.h>

namespace
{
constexpr double rate = 48000.0;

int samplesFor (double milliseconds) { return (int) std::lround (milliseconds * 0.001 * rate); }

int division (const char* name)
{
    const auto index = TempoDivision::names().indexOf (name);
    EXPECT_GT (index, 0) << name;
    return index;
}

juce::AudioBuffer<float> noiseBurst (int start, int length, int total)
{
    juce::AudioBuffer<float> buffer (2, total);
    buffer.clear();
    audio::addNoiseBurst (buffer, start, length, 0.3f, 29);
    return buffer;
}

struct Render
{
    double bpm = 0.0; // 0: the play head gives no tempo
    int sync = 0;
    float timeMs = 300.0f;
    float pitch = 0.0f;
    bool offline = false;
};

juce::AudioBuffer<float> render (const Render& r, juce::AudioBuffer<float> buffer, int blockSize = 512)
{
    ProcessorHarness h (rate, blockSize);
    h.processor.setNonRealtime (r.offline);
    h.playHead.bpm = r.bpm;
    h.set ("sync", (float) r.sync);
    h.wetOnly (r.timeMs, r.pitch, -3.0f);
    h.render (buffer);
    return buffer;
}
} // namespace

// At pitch 0 a synced render is the same, sample for sample, as one with the division typed
// in as a time, and repeat k starts k divisions after the note.
TEST (TempoSync, RepeatsLandOnTheBeat)
{
    struct Row { double bpm; const char* division; double divisionMs; };
    const Row rows[] = {
        { 90.0, "1/8 dotted", 500.0 },
        { 90.0, "1/4 triplet", 444.44 },
        { 120.0, "1/8", 250.0 },
        { 120.0, "1/16 dotted", 187.5 },
        { 140.0, "1/8", 214.29 },
        { 140.0, "1/4", 428.57 },
    };
    const auto noteAt = 2000;
    auto input = noiseBurst (noteAt, 480, samplesFor (2000.0));
    const auto noteOnset = audio::onset (input.getReadPointer (0), input.getNumSamples(), rate, 0, noteAt + 2000);

    for (const auto& row : rows)
        for (const auto blockSize : { 64, 512 })
        {
            const auto what = juce::String (row.bpm) + " BPM " + row.division + ", blocks of " + juce::String (blockSize);
            const auto synced = render ({ row.bpm, division (row.division) }, input, blockSize);
            const auto typed = render ({ row.bpm, TempoDivision::off, (float) row.divisionMs }, input, blockSize);
            for (int i = 0; i < synced.getNumSamples(); ++i)
                ASSERT_EQ (synced.getSample (0, i), typed.getSample (0, i)) << what << ", sample " << i;

            const auto exact = TempoDivision::milliseconds (division (row.division), row.bpm) * 0.001 * rate;
            for (int k = 1; k <= 3 && noteOnset + (k + 0.5) * exact < synced.getNumSamples(); ++k)
            {
                const auto found = audio::onset (synced.getReadPointer (0), synced.getNumSamples(), rate,
                                                 noteOnset + (int) ((k - 0.5) * exact), noteOnset + (int) ((k + 0.5) * exact));
                EXPECT_NEAR (found, noteOnset + k * exact, 48.0) << what << ", repeat " << k;
            }
        }
}

// Shifted, repeat 1 is centred one division after the note, as for a typed time.
TEST (TempoSync, ShiftedRepeatsLandOnTheBeat)
{
    struct Row { double bpm; const char* division; float pitch; };
    const Row rows[] = { { 90.0, "1/8", 5.0f }, { 120.0, "1/8 dotted", 3.0f }, { 140.0, "1/4", -7.0f } };
    const auto noteAt = samplesFor (200.0), length = samplesFor (80.0);
    const auto input = noiseBurst (noteAt, length, samplesFor (1200.0));
    const auto noteCentre = audio::energyCentre (input.getReadPointer (0), 0, input.getNumSamples());

    for (const auto& row : rows)
    {
        const auto output = render ({ row.bpm, division (row.division), 300.0f, row.pitch, true }, input);
        const auto expected = noteCentre + TempoDivision::milliseconds (division (row.division), row.bpm) * 0.001 * rate;
        const auto reach = samplesFor (150.0);
        const auto found = audio::energyCentre (output.getReadPointer (0), (int) expected - reach, (int) expected + reach);
        EXPECT_NEAR ((found - expected) / rate * 1000.0, 0.0, 3.0) << row.bpm << " BPM " << row.division << " at " << row.pitch << " st";
    }
}

// A division outside DelayTime's range is clamped into it; without a tempo (a host that
// sends none, or the Standalone) the typed DelayTime is heard.
TEST (TempoSync, ClampedOrWithoutATempoTheTimeIsDelayTimes)
{
    struct Row { const char* what; Render render; double heardMs; };
    const Row rows[] = {
        { "1/32 at 120 BPM is 62.5 ms", { 120.0, division ("1/32"), 700.0f }, 150.0 },
        { "1/1 at 90 BPM is 2667 ms", { 90.0, division ("1/1"), 700.0f }, 2000.0 },
        { "no tempo from the host", { 0.0, division ("1/8"), 700.0f }, 700.0 },
        { "Sync off", { 120.0, TempoDivision::off, 700.0f }, 700.0 },
    };
    const auto noteAt = 2000;
    const auto input = noiseBurst (noteAt, 480, samplesFor (2600.0));
    const auto noteOnset = audio::onset (input.getReadPointer (0), input.getNumSamples(), rate, 0, noteAt + 2000);
    for (const auto& row : rows)
    {
        const auto output = render (row.render, input);
        const auto repeat = noteOnset + samplesFor (row.heardMs);
        EXPECT_NEAR (audio::onset (output.getReadPointer (0), output.getNumSamples(), rate, noteAt + samplesFor (100.0), output.getNumSamples()),
                     repeat, 48) << row.what;
    }

    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    ProcessorHarness standalone (rate, 512);
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    standalone.playHead.bpm = 120.0;
    standalone.set ("sync", (float) division ("1/8"));
    standalone.wetOnly (700.0f, 0.0f, -3.0f);
    auto buffer = input;
    standalone.render (buffer);
    EXPECT_NEAR (audio::onset (buffer.getReadPointer (0), buffer.getNumSamples(), rate, noteAt + samplesFor (100.0), buffer.getNumSamples()),
                 noteOnset + samplesFor (700.0), 48) << "the Standalone has no tempo";
}

// The host's tempo changes mid-phrase: notes before the change repeat at the old tempo's
// note value, notes after it at the new one's. Also as real hosts time it around the
// change: switched to offline there without a new preparation, the transport stopped or
// the plug-in bypassed across it (both empty the loop, which then waits for a fresh
// shifter), and the shifter builder answering late.
TEST (TempoSync, FollowsATempoChangeMidPhrase)
{
    struct HostTiming
    {
        const char* what;
        bool offlineFromTheChange = false;
        bool stoppedAcross = false;
        bool bypassedAcross = false;
        double builderHeldFor = 0.0; // seconds from just before the change
    };
    const HostTiming timings[] = {
        { "live" },
        { "offline from the change on, without preparing", true },
        { "transport stopped across the change", false, true },
        { "bypassed across the change", false, false, true },
        { "bypassed across the change, the builder late", false, false, true, 0.25 },
        { "stopped across the change, then offline, the builder late", true, true, false, 0.25 },
    };

    const auto changeAt = samplesFor (1000.0), aroundChange = samplesFor (50.0);
    const int notes[] = { samplesFor (100.0), samplesFor (1300.0) };
    juce::AudioBuffer<float> input (2, samplesFor (2000.0));
    input.clear();
    for (const auto note : notes)
        audio::addNoiseBurst (input, note, 480, 0.3f, 29);

    // The burst's onset (half its peak) comes this long after its first sample.
    const auto onsetDelay = audio::onset (input.getReadPointer (0), input.getNumSamples(), rate, 0, notes[0] + 2000) - notes[0];

    for (const auto& timing : timings)
        for (const auto blockSize : { 64, 512 })
        {
            const auto what = juce::String (timing.what) + ", blocks of " + juce::String (blockSize);
            ProcessorHarness h (rate, blockSize);
            h.playHead.bpm = 120.0;
            h.set ("sync", (float) division ("1/8"));
            h.wetOnly (300.0f, 0.0f, -12.0f);

            auto buffer = input;
            juce::MidiBuffer midi;
            for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
            {
                const auto nearChange = std::abs (start - changeAt) < aroundChange;
                h.playHead.bpm = start < changeAt ? 120.0 : 90.0;
                h.playHead.playing = ! (timing.stoppedAcross && nearChange);
                if (timing.offlineFromTheChange && start >= changeAt)
                    h.processor.setNonRealtime (true);

                // A host gives the builder time between blocks, unless it is held back.
                PitchShifterSupply::holdBuilds (start >= changeAt - aroundChange && start < changeAt - aroundChange + samplesFor (timing.builderHeldFor * 1000.0));
                if (! PitchShifterSupply::areBuildsHeld())
                    h.processor.engine.loopShifter.supply.waitUntilIdle (10000);

                juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, std::min (blockSize, buffer.getNumSamples() - start));
                if (timing.bypassedAcross && nearChange)
                    h.processor.processBlockBypassed (block, midi);
                else
                    h.processor.processBlock (block, midi);
            }
            PitchShifterSupply::holdBuilds (false);

            const auto firstRepeat = [&] (int note, double divisionMs)
            {
                return audio::onset (buffer.getReadPointer (0), buffer.getNumSamples(), rate, note + samplesFor (divisionMs / 2), note + samplesFor (divisionMs * 1.5));
            };
            EXPECT_NEAR (firstRepeat (notes[0], 250.0), notes[0] + onsetDelay + samplesFor (250.0), 48) << what << ": before the change, 1/8 at 120 BPM";
            EXPECT_NEAR (firstRepeat (notes[1], 333.33), notes[1] + onsetDelay + samplesFor (333.33), 48) << what << ": after the change, 1/8 at 90 BPM";
            EXPECT_NEAR (h.processor.getHostTempo(), 90.0, 1e-9) << what;
        }
}

// Sixteen synced instances in one process, each on its own note value, all following the
// same tempo change: every one repeats at its own note value of the new tempo.
TEST (TempoSync, SixteenInstancesFollowTheTempoEachAtTheirNoteValue)
{
    constexpr int blockSize = 128;
    std::vector<std::unique_ptr<ProcessorHarness>> instances;
    for (int i = 0; i < 16; ++i)
    {
        instances.push_back (std::make_unique<ProcessorHarness> (rate, blockSize));
        instances.back()->playHead.bpm = 140.0;
        instances.back()->set ("sync", (float) (1 + i % (TempoDivision::count() - 1)));
        instances.back()->wetOnly (300.0f, 0.0f, -12.0f);
    }

    const auto changeAt = samplesFor (500.0), noteAt = samplesFor (700.0);
    juce::AudioBuffer<float> input (2, samplesFor (3500.0));
    input.clear();
    audio::addNoiseBurst (input, noteAt, 480, 0.3f, 29);
    const auto noteOnset = audio::onset (input.getReadPointer (0), input.getNumSamples(), rate, 0, noteAt + 2000);

    std::vector<juce::AudioBuffer<float>> outputs (instances.size(), input);
    juce::MidiBuffer midi;
    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        // One host block: every instance in turn, the new tempo reaching all in the same block.
        for (size_t i = 0; i < instances.size(); ++i)
        {
            instances[i]->playHead.bpm = start < changeAt ? 140.0 : 96.0;
            juce::AudioBuffer<float> block (outputs[i].getArrayOfWritePointers(), 2, start, std::min (blockSize, input.getNumSamples() - start));
            instances[i]->processor.processBlock (block, midi);
        }
    }

    for (size_t i = 0; i < instances.size(); ++i)
    {
        const auto sync = (int) instances[i]->get ("sync");
        const auto heard = CrestlowPitchedDelayAudioProcessor::delayTimeMs (300.0f, sync, 96.0);
        const auto expected = noteOnset + samplesFor (heard);
        const auto found = audio::onset (outputs[i].getReadPointer (0), outputs[i].getNumSamples(), rate,
                                         noteAt + samplesFor (heard / 2), std::min (outputs[i].getNumSamples(), noteAt + samplesFor (heard * 1.5)));
        EXPECT_NEAR (found, expected, 48) << "instance " << i << ", " << TempoDivision::names()[sync] << " at 96 BPM: " << heard << " ms";
    }
}

// What a musician types into the time caption or the render tool's --sync.
TEST (TempoSync, TypedDivisions)
{
    const std::pair<const char*, const char*> valid[] = {
        { "1/8", "1/8" },          { "1/8.", "1/8 dotted" },   { "1/8 dotted", "1/8 dotted" }, { "1/8D", "1/8 dotted" },
        { " 1/4t ", "1/4 triplet" }, { "1/4 T", "1/4 triplet" }, { "1/16 triplet", "1/16 triplet" }, { "1/2 dot", "1/2 dotted" },
        { "1/1", "1/1" },          { "1/32", "1/32" },
    };
    for (const auto& [text, name] : valid)
    {
        const auto parsed = TempoDivision::parse (text);
        ASSERT_TRUE (parsed.has_value()) << text;
        EXPECT_EQ (TempoDivision::names()[*parsed], name) << text;
    }

    for (const auto* text : { "", "off", "Off", "1/64", "1/32.", "1/1t", "1/8..", "1/8x", "250", "1/", "/8", "1/8 dotted triplet", "½" })
        EXPECT_FALSE (TempoDivision::parse (text).has_value()) << text;
}
