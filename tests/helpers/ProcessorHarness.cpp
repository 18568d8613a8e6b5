/*
 * Drives the plug-in processor as a host would. The constructor sets the buses, attaches the test
 * play head and prepares. set and wetOnly change parameters in plain units, settle lets a new
 * shifter take effect, and render feeds audio in host-sized blocks.
 */
#include "ProcessorHarness.h"

juce::Optional<juce::AudioPlayHead::PositionInfo> TestPlayHead::getPosition() const
{
    // Every query counts: with answerEvery 3, calls 0, 3 and 6 answer and the others get no
    // position, while 0 or less never answers.
    const auto call = calls++;
    if (answerEvery <= 0 || call % answerEvery != 0)
        return {};

    PositionInfo info;
    info.setIsPlaying (playing);
    if (bpm > 0.0)
        info.setBpm (bpm);
    return info;
}

ProcessorHarness::ProcessorHarness (double rate, int size, int inputChannels)
    : sampleRate (rate), blockSize (size)
{
    // Set before prepareToPlay so that preparing sees the mono-in layout; other channel counts
    // keep the default buses.
    if (inputChannels == 1)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::mono());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        processor.setBusesLayout (layout);
    }
    processor.setPlayHead (&playHead);
    processor.prepareToPlay (sampleRate, blockSize);
}

void ProcessorHarness::set (const char* parameterID, float plainValue)
{
    auto* parameter = processor.apvts.getParameter (parameterID);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

float ProcessorHarness::get (const char* parameterID) const
{
    return processor.apvts.getRawParameterValue (parameterID)->load();
}

void ProcessorHarness::render (juce::AudioBuffer<float>& buffer, int blockSizeOverride)
{
    const auto size = blockSizeOverride > 0 ? blockSizeOverride : blockSize;
    juce::MidiBuffer midi;
    for (int start = 0; start < buffer.getNumSamples(); start += size)
    {
        // The last block takes the rest: 1000 samples in blocks of 512 give 512, then 488.
        const auto length = std::min (size, buffer.getNumSamples() - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
        processor.processBlock (block, midi);
    }
}

void ProcessorHarness::wetOnly (float timeMs, float pitch, float feedbackDb, int mode)
{
    set ("time", timeMs);
    set ("pitch", pitch);
    set ("feedback", feedbackDb);
    set ("mode", (float) mode);
    set ("mix", 100.0f);
    settle();
}

void ProcessorHarness::settle()
{
    // As between a musician's turn of a knob and pressing play: the first silent sample
    // asks for the new shifter, the worker builds it, the next one takes it into the loop.
    juce::AudioBuffer<float> silence (2, 1);
    juce::MidiBuffer midi;
    for (int pass = 0; pass < 2; ++pass)
    {
        silence.clear();
        processor.processBlock (silence, midi);
        // Waiting after each pass gives the worker up to 10 s to finish, so the next pass finds
        // the shifter built.
        processor.engine.loopShifter.supply.waitUntilIdle (10000);
    }
}
