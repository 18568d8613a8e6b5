// The plug-in as a host sees it: parameters, layouts, properties and the block chain.

#include "AudioAnalysis.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

namespace
{
// Steady-state level of a sine through the processor with the transport stopped, in dB
// relative to the input.
double sineGainDb (ProcessorHarness& h, double frequency, int channel = 0)
{
    // One second of audio at the harness's rate, so the measurement spans the same time at any
    // rate; at 48 kHz that is 48000 samples.
    const auto length = (int) h.sampleRate;
    juce::AudioBuffer<float> buffer (2, length);
    for (int i = 0; i < length; ++i)
        for (int ch = 0; ch < 2; ++ch)
            buffer.setSample (ch, i, 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / h.sampleRate));
    // Rendered in place: buffer now holds the output.
    h.render (buffer);
    // Only the second half is measured, so the filter's start-up transient does not count.
    const auto from = length / 2;
    // The reference is the input's own level: a sine of amplitude 0.25 has RMS 0.25/√2, that is
    // 20·log10(0.25) − 3.0103 ≈ −15.05 dB, so an unchanged sine reads 0 dB.
    return audio::rmsDb (buffer.getReadPointer (channel), from, length) - (20.0 * std::log10 (0.25) - 3.0103);
}
} // namespace

// The nine first are as they have always been; Sync came later and is appended.
TEST (Processor, PublishesTenParametersInOrder)
{
    struct Expected { const char* id; const char* name; float minimum, maximum, defaultValue; };
    const Expected table[] = {
        { "mode", "DelayMode", 0.0f, 2.0f, 1.0f },      { "time", "DelayTime", 150.0f, 2000.0f, 300.0f },
        { "pan", "Pan", -100.0f, 100.0f, 0.0f },        { "pitch", "Pitch", -12.0f, 12.0f, 0.0f },
        { "feedback", "Feedback", -12.0f, -0.5f, -6.0f }, { "filter", "Filter", -100.0f, 100.0f, 0.0f },
        { "in", "InputGain", -24.0f, 24.0f, 0.0f },     { "out", "OutputGain", -24.0f, 24.0f, 0.0f },
        { "mix", "Mix", 0.0f, 100.0f, 50.0f },          { "sync", "Sync", 0.0f, 14.0f, 0.0f },
    };

    CrestlowPitchedDelayAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    // ASSERT, since the loop below indexes ten parameters and the table has ten rows.
    ASSERT_EQ (parameters.size(), 10);
    for (int i = 0; i < 10; ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (p, nullptr);
        const auto& e = table[i];
        EXPECT_EQ (p->getParameterID(), e.id);
        EXPECT_EQ (p->getName (64), e.name);
        // The first nine carry version hint 1 and Sync, at index 9, carries 2.
        EXPECT_EQ (p->getVersionHint(), i < 9 ? 1 : 2);
        EXPECT_EQ (p->getNormalisableRange().start, e.minimum) << e.id;
        EXPECT_EQ (p->getNormalisableRange().end, e.maximum) << e.id;
        // A fresh processor has not been touched, so its normalised value mapped back to the plain
        // range must equal the default; FLOAT_EQ allows for the round trip through 0..1.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getValue()), e.defaultValue) << e.id;
        EXPECT_TRUE (p->isAutomatable());
    }

    // Mode is a choice of three whose default, 1.0 in the table, selects the middle entry.
    auto* mode = dynamic_cast<juce::AudioParameterChoice*> (parameters[0]);
    ASSERT_NE (mode, nullptr);
    EXPECT_EQ (mode->choices, juce::StringArray ({ "Ping-Pong L", "Classic", "Ping-Pong R" }));
    EXPECT_EQ (mode->getCurrentChoiceName(), "Classic");

    // Sync's fifteen choices match its 0..14 range: index 0 is Off and each step above it is one
    // division.
    auto* sync = dynamic_cast<juce::AudioParameterChoice*> (parameters[9]);
    ASSERT_NE (sync, nullptr);
    EXPECT_EQ (sync->choices, juce::StringArray ({ "Off", "1/32", "1/16 triplet", "1/16", "1/16 dotted", "1/8 triplet", "1/8",
                                                   "1/8 dotted", "1/4 triplet", "1/4", "1/4 dotted", "1/2 triplet", "1/2",
                                                   "1/2 dotted", "1/1" }));
}

TEST (Processor, ValuesSnapToHundredthsAndStayInRange)
{
    ProcessorHarness h;
    struct Case { const char* id; float set; float expected; };
    // Worked cases: 299.996 snaps to the nearest hundredth, 300.00; feedback 3 is clamped to its
    // −0.5 maximum; time 20 is raised to its 150 minimum; pitch 3.004 snaps to 3.00.
    const Case cases[] = { { "time", 299.996f, 300.0f }, { "feedback", 3.0f, -0.5f }, { "time", 20.0f, 150.0f }, { "pitch", 3.004f, 3.0f } };
    for (const auto& c : cases)
    {
        h.set (c.id, c.set);
        EXPECT_NEAR (h.get (c.id), c.expected, 1.0e-4) << c.id << " " << c.set;
    }
}

TEST (Processor, AcceptsMonoOrStereoIntoStereoOnly)
{
    using Set = juce::AudioChannelSet;
    struct Case { Set in; Set out; bool accepted; };
    // Only the first two are accepted, mono or stereo in and stereo out; a mono output, a disabled
    // input and 5.1 on either side are refused.
    const Case cases[] = { { Set::mono(), Set::stereo(), true },   { Set::stereo(), Set::stereo(), true },
                           { Set::stereo(), Set::mono(), false },  { Set::mono(), Set::mono(), false },
                           { Set::disabled(), Set::stereo(), false }, { Set::create5point1(), Set::stereo(), false },
                           { Set::stereo(), Set::create5point1(), false } };

    CrestlowPitchedDelayAudioProcessor processor;
    for (const auto& c : cases)
    {
        // One input and one output bus per layout.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (Processor, HostFacingProperties)
{
    CrestlowPitchedDelayAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Crestlow Pitched Delay Free Demo");
    EXPECT_FALSE (processor.acceptsMidi() || processor.producesMidi() || processor.isMidiEffect());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    // With a single program, asking for program 3 leaves the current program at 0.
    processor.setCurrentProgram (3);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    EXPECT_EQ (processor.getTailLengthSeconds(), 60.0);
    EXPECT_TRUE (processor.hasEditor());

    // One instance prepared at two rates: the delay line's capacity follows the rate, 4.5 s in
    // both cases (44100 × 4.5 = 198450, 96000 × 4.5 = 432000), while latency stays 0 and the tail
    // stays 60 s.
    for (const auto& [rate, maximum] : { std::pair { 44100.0, 198450 }, std::pair { 96000.0, 432000 } })
    {
        processor.prepareToPlay (rate, 512);
        EXPECT_EQ (processor.engine.delayLine.getMaximumDelayInSamples(), maximum);
        EXPECT_EQ (processor.getLatencySamples(), 0);
        EXPECT_EQ (processor.getTailLengthSeconds(), 60.0);
    }
}

// The output filter: off within +-0.5, else a high-pass (positive) or low-pass (negative)
// whose cutoff runs from 200 Hz to 18 kHz on a log scale. The cutoff is the -3 dB point.
TEST (Processor, OutputFilterDeadZoneAndCutoffs)
{
    struct Case { float filter; double frequency; double expectedDb; };
    // The cases put the −3 dB point of a high-pass setting f at 200 · 90^(f/100) Hz: 0.6 gives 200
    // · 90^0.006 ≈ 205.5 Hz, 50 gives 200 · √90 ≈ 1897.4 Hz, 100 gives 18 kHz. At −100 the
    // low-pass sits at 200 Hz and a decade above it the level is down 40 dB.
    const Case cases[] = { { 0.5f, 60.0, 0.0 },        { -0.5f, 15000.0, 0.0 },     { 0.6f, 205.5, -3.01 },
                           { 0.6f, 50.0, -24.5 },      { -100.0f, 200.0, -3.01 },   { -100.0f, 2000.0, -40.0 },
                           { 100.0f, 18000.0, -3.01 }, { 50.0f, 1897.4, -3.01 } };
    for (const auto& c : cases)
    {
        // A fresh harness per case, so no filter state or setting carries over from the case
        // before.
        ProcessorHarness h (48000.0, 512);
        // Stopped, so the delay engine does not run and what is measured is the filter on the dry
        // signal.
        h.playHead.playing = false;
        h.set ("filter", c.filter);
        EXPECT_NEAR (sineGainDb (h, c.frequency), c.expectedDb, 0.3) << c.filter << " at " << c.frequency << " Hz";
    }
}

TEST (Processor, PanMovesTheFarSideOntoTheNearSide)
{
    struct Case { float pan; float left; float right; };
    // Gains for pan 50, a quarter turn: cos and sin of π/4, both about 0.7071.
    const auto c45 = std::cos (juce::MathConstants<float>::halfPi * 0.5f), s45 = std::sin (juce::MathConstants<float>::halfPi * 0.5f);
    // Input: left 0.2, right 0.1.
    const Case cases[] = { { 0.0f, 0.2f, 0.1f }, { 0.1f, 0.2f, 0.1f }, { 100.0f, 0.0f, 0.3f },
                           { -100.0f, 0.3f, 0.0f }, { 50.0f, 0.2f * c45, 0.1f + 0.2f * s45 } };
    for (const auto& c : cases)
    {
        ProcessorHarness h;
        h.playHead.playing = false;
        h.set ("pan", c.pan);
        juce::AudioBuffer<float> buffer (2, 256);
        for (int i = 0; i < 256; ++i)
        {
            buffer.setSample (0, i, 0.2f);
            buffer.setSample (1, i, 0.1f);
        }
        h.render (buffer);
        EXPECT_NEAR (buffer.getSample (0, 100), c.left, 1.0e-6) << c.pan;
        EXPECT_NEAR (buffer.getSample (1, 100), c.right, 1.0e-6) << c.pan;
    }
}

// Gains in dB, and a limiter that leaves everything below -0.3 dBFS alone.
TEST (Processor, GainsAndLimiter)
{
    struct Case { float in; float out; float inputDbfs; double expectedGainDb; };
    // All cases stay far below the limiter's threshold, the loudest peaking at −12 dBFS; the last
    // shows the gains cancel, −24 dB in and +24 dB out on a −30 dBFS sine netting 0 dB.
    const Case cases[] = { { 0.0f, 0.0f, -12.0f, 0.0 }, { 6.0f, 0.0f, -24.0f, 6.0 }, { 0.0f, -6.0f, -12.0f, -6.0 },
                           { -24.0f, 24.0f, -30.0f, 0.0 } };
    for (const auto& c : cases)
    {
        ProcessorHarness h (48000.0, 512);
        // Mix 0 keeps the delay out of the measurement, so only the two gains act.
        h.set ("mix", 0.0f);
        h.set ("in", c.in);
        h.set ("out", c.out);
        juce::AudioBuffer<float> buffer (2, 48000);
        const auto amplitude = std::pow (10.0f, c.inputDbfs / 20.0f);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / 48000.0));
        // A copy of the input, kept to measure the gain against.
        const juce::AudioBuffer<float> input (buffer);
        h.render (buffer);
        // Both levels are taken over the last half-second of the right channel, so the start of
        // the render is left out.
        const auto gain = audio::rmsDb (buffer.getReadPointer (1), 24000, 48000) - audio::rmsDb (input.getReadPointer (1), 24000, 48000);
        EXPECT_NEAR (gain, c.expectedGainDb, 0.01) << c.in << " / " << c.out;
    }

    ProcessorHarness loud (48000.0, 512);
    // A sine of peak 2.0 with +24 dB of output gain would reach far beyond 1 without the limiter.
    loud.set ("out", 24.0f);
    juce::AudioBuffer<float> buffer (2, 48000);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            buffer.setSample (ch, i, 2.0f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / 48000.0));
    loud.render (buffer);
    // The peak of channel 0 over the whole second must not exceed full scale.
    EXPECT_LE (buffer.getMagnitude (0, buffer.getNumSamples()), 1.0f);
}

// Stopped: the engine does not run, so even at mix 100 the input passes unchanged.
TEST (Processor, StoppedTransportPassesTheInput)
{
    for (const int answerEvery : { 1, 0 }) // a stopped host, and a host that never gives a position
    {
        ProcessorHarness h;
        h.playHead.playing = false;
        // With answerEvery 0 the play head never reports a position, and outside the standalone
        // wrapper that must count as stopped.
        h.playHead.answerEvery = answerEvery;
        h.wetOnly (150.0f, 0.0f, -0.5f);
        juce::AudioBuffer<float> buffer (2, 48000);
        buffer.clear();
        audio::addSawBurst (buffer, 0, 100, 4800, 220.0, 48000.0, 0.3f);
        const juce::AudioBuffer<float> input (buffer);
        h.render (buffer);
        // Exact equality on every sample of the left channel: a stopped transport leaves the input
        // bit for bit.
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_EQ (buffer.getSample (0, i), input.getSample (0, i)) << i;
    }
}

// At Mix 0 only the dry input is heard, through every stop and start of the transport:
// a start fades the delay in at the Mix and Feedback that are set, not from other values.
TEST (Processor, AtMixZeroStopsAndStartsPassTheInputUnchanged)
{
    for (const int blockSize : { 64, 512 })
    {
        // A small and a large block size, so the transport changes fall at different places inside
        // the blocks.
        ProcessorHarness h (48000.0, blockSize);
        h.set ("mix", 0.0f);
        h.set ("feedback", -12.0f);
        h.settle();
        juce::AudioBuffer<float> buffer (2, 3 * 48000);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, 0.2f * (float) std::sin (0.05 * i));
        const juce::AudioBuffer<float> input (buffer);
        for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
        {
            // Twelve quarter-second periods (12000 samples at 48 kHz), alternately playing and
            // stopped; the flag is read once per block, so a change takes effect on the first
            // block that starts at or after each boundary.
            h.playHead.playing = (start / 12000) % 2 == 0; // stops and starts every quarter second
            // This AudioBuffer refers to the big buffer's memory from sample start on, so
            // processing writes the output straight into buffer; the last block is shortened to
            // what remains.
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, std::min (blockSize, buffer.getNumSamples() - start));
            juce::MidiBuffer midi;
            h.processor.processBlock (block, midi);
        }
        // Within 1e-6 on every sample of both channels: at Mix 0 neither the delay nor any step
        // where the transport turned may reach the output.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_NEAR (buffer.getSample (ch, i), input.getSample (ch, i), 1.0e-6f) << "blocks of " << blockSize << ", sample " << i;
    }
}

// LV2 hosts send the position only when it changes: the last known state holds.
TEST (Processor, TransportStateHoldsBetweenSparsePositions)
{
    const double rate = 48000;
    ProcessorHarness h (rate, 256);
    // The play head answers only one query in ten, so most blocks get no position and the last
    // known playing state must carry over.
    h.playHead.answerEvery = 10;
    h.wetOnly (300.0f, 0.0f, -6.0f);
    juce::AudioBuffer<float> buffer (2, (int) rate);
    buffer.clear();
    // A 4800-sample saw burst on the left channel, starting at sample 1000.
    audio::addSawBurst (buffer, 0, 1000, 4800, 220.0, rate, 0.3f);
    // The input onset is searched for in the first 7200 samples, 150 ms.
    const auto inputOnset = audio::onset (buffer.getReadPointer (0), buffer.getNumSamples(), rate, 0, 7200);
    h.render (buffer);
    // The repeat is searched for from 150 to 450 ms after the burst starts and must land 300 ms
    // (14400 samples) after the input onset, within 48 samples, 1 ms.
    EXPECT_NEAR (audio::onset (buffer.getReadPointer (0), buffer.getNumSamples(), rate, 1000 + 7200, 1000 + 21600), inputOnset + 14400, 48);
}

TEST (Processor, MonoInputFeedsBothSides)
{
    // The third argument gives the harness one input channel, as a mono host would.
    ProcessorHarness h (48000.0, 512, 1);
    h.wetOnly (200.0f, 0.0f, -6.0f);
    juce::AudioBuffer<float> buffer (2, 48000);
    buffer.clear();
    audio::addSawBurst (buffer, 0, 100, 2400, 220.0, 48000.0, 0.3f);
    // Channel 1 is cleared, so anything in it afterwards came from the processor.
    buffer.clear (1, 0, buffer.getNumSamples()); // whatever the host leaves in the second channel
    h.render (buffer);
    // Burst start plus 200 ms at 48 kHz (9600 samples): where the first repeat begins.
    const auto repeat = 100 + 9600;
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_GT (audio::rmsDb (buffer.getReadPointer (ch), repeat + 200, repeat + 2000), -30.0) << ch;
    // The two channels must also match sample for sample.
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        ASSERT_EQ (buffer.getSample (0, i), buffer.getSample (1, i)) << i;
}

// Hosts may send empty blocks and blocks longer than they announced.
TEST (Processor, EmptyAndOverlongBlocks)
{
    const double rate = 48000;
    ProcessorHarness h (rate, 128);
    h.wetOnly (300.0f, 0.0f, -6.0f);

    // A block of zero samples before any audio; what follows must still come out on time.
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    h.processor.processBlock (empty, midi);

    juce::AudioBuffer<float> buffer (2, (int) rate);
    buffer.clear();
    audio::addSawBurst (buffer, 0, 1000, 2400, 220.0, rate, 0.3f);
    const auto inputOnset = audio::onset (buffer.getReadPointer (0), buffer.getNumSamples(), rate, 0, 7200);
    // Rendered in blocks of 4096 while prepared for 128, 32 times the announced size; the repeat
    // must still land 300 ms after the input.
    h.render (buffer, 4096);
    EXPECT_NEAR (audio::onset (buffer.getReadPointer (0), buffer.getNumSamples(), rate, 1000 + 7200, 1000 + 21600), inputOnset + 14400, 48);
}

// The Standalone application has no transport: there the delay runs like a pedal.
TEST (Processor, StandaloneRunsWithoutATransport)
{
    // The wrapper type is taken when a processor is constructed, so it is set just before the
    // harness makes its processor and reset straight after, leaving processors made later in other
    // tests undefined.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    ProcessorHarness h (48000.0, 512);
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    // No position ever; under the standalone wrapper the delay must run all the same.
    h.playHead.answerEvery = 0;
    h.wetOnly (250.0f, 0.0f, -6.0f);

    juce::AudioBuffer<float> buffer (2, 48000);
    buffer.clear();
    audio::addSawBurst (buffer, 0, 1000, 2400, 220.0, 48000.0, 0.3f);
    const auto inputOnset = audio::onset (buffer.getReadPointer (0), buffer.getNumSamples(), 48000.0, 0, 7200);
    h.render (buffer);
    // 250 ms at 48 kHz is 12000 samples; the search window, 150 to 500 ms, covers it.
    EXPECT_NEAR (audio::onset (buffer.getReadPointer (0), buffer.getNumSamples(), 48000.0, 7200, 24000), inputOnset + 12000, 48);
}
