/*
 * Drives a processor over a whole recording offline. render checks the rate and channel count,
 * then prepare sets a mono-or-stereo-in, stereo-out layout and prepares the processor. Each block
 * is then processed in place inside one stereo output buffer while a running play head advances.
 * Every processed block is checked for non-finite samples and for long runs at full scale, and the
 * last sample above -90 dBFS is tracked so an automatic tail can stop once the silence after it
 * has lasted long enough. Once prepared, the play head is cleared and resources are released on
 * every exit from render, including a throw.
 */
#include "OfflineRenderer.h"

#include "RenderError.h"
#include "RunningPlayHead.h"

OfflineRenderer::OfflineRenderer (juce::AudioProcessor& processorToUse, int samplesPerBlock)
    : processor (processorToUse), blockSize (samplesPerBlock)
{
}

void OfflineRenderer::prepare (int inputChannels, double sampleRate)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (inputChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    if (! processor.setBusesLayout (layout))
        throw RenderError::failure ("the plug-in cannot take " + std::to_string (inputChannels) + "-channel input");

    // Set before prepareToPlay so the processor is already marked non-realtime when it prepares.
    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

juce::AudioBuffer<float> OfflineRenderer::render (const juce::AudioBuffer<float>& input, double sampleRate, std::optional<double> tailSeconds,
                                                  const std::function<int()>& repeatSpacing)
{
    if (sampleRate < minSampleRate || sampleRate > maxSampleRate)
        throw RenderError::failure ("the input's sample rate of " + juce::String (sampleRate).toStdString()
                                    + " Hz is outside the 8000 to 192000 Hz the delay works at");

    const auto inputChannels = input.getNumChannels();
    if (inputChannels < 1 || inputChannels > 2)
        throw RenderError::failure ("the input has " + std::to_string (inputChannels)
                                    + " channels; the delay takes mono or stereo");

    prepare (inputChannels, sampleRate);
    RunningPlayHead playHead (sampleRate);
    processor.setPlayHead (&playHead);
    const juce::ScopeGuard finished { [this]
                                      {
                                          processor.setPlayHead (nullptr);
                                          processor.releaseResources();
                                      } };

    const auto inputLength = input.getNumSamples();
    const auto automaticTail = ! tailSeconds.has_value();
    // With no fixed tail the cap is maxAutomaticTailSeconds; at 48000 Hz, 60 s allows 2,880,000
    // samples past the input.
    const auto maxTailSamples = (int) std::lround (tailSeconds.value_or (maxAutomaticTailSeconds) * sampleRate);
    const auto end = inputLength + maxTailSamples;
    const auto silenceLevel = juce::Decibels::decibelsToGain (silenceLevelDb);
    const auto minSilenceSamples = (int) std::lround (minSilenceSeconds * sampleRate);

    // Grown as the tail goes on, so a tail that ends early never costs its whole cap.
    juce::AudioBuffer<float> output (2, juce::jmin (end, inputLength + (int) sampleRate));
    // Cleared so the tail's region, and the right channel of a mono input, start as silence; a
    // mono input fills channel 0 only.
    output.clear();
    for (int ch = 0; ch < inputChannels; ++ch)
        output.copyFrom (ch, 0, input, ch, 0, inputLength);

    juce::MidiBuffer midi;
    std::array<int, 2> fullScaleRun {}; // samples each channel has been at full scale for
    int position = 0;
    int lastLoudSample = -1;
    int length = end;

    while (position < end)
    {
        // The last block is shorter when end is not a multiple of the block size.
        const auto numSamples = juce::jmin (blockSize, end - position);
        // Grows by doubling, capped at end, keeping the samples so far; e.g. a 48000-sample input
        // at 48 kHz starts at 96000 and grows to 192000 when a block first crosses 96000.
        if (position + numSamples > output.getNumSamples())
            output.setSize (2, juce::jmin (end, juce::jmax (position + numSamples, 2 * output.getNumSamples())), true, true, true);

        // The block points into the output from position on, so the processor overwrites the
        // copied input in place; it is built anew each pass because a resize can move the samples.
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, position, numSamples);
        processor.processBlock (block, midi);
        playHead.advance (numSamples);
        // fullScaleRun carries over between blocks, so a run that spans a block boundary is
        // counted whole.
        checkIsAudio (block, position, sampleRate, fullScaleRun);

        // Scans from the block's end, so the first loud sample found is its latest and the loop
        // can stop there.
        for (int i = numSamples; --i >= 0;)
            if (std::abs (block.getSample (0, i)) > silenceLevel || std::abs (block.getSample (1, i)) > silenceLevel)
            {
                lastLoudSample = juce::jmax (lastLoudSample, position + i);
                break;
            }

        position += numSamples;

        if (onProgress)
            onProgress ((double) position / end);

        // Only once the input has been passed. It stops when the quiet samples since the last loud
        // one reach the larger of minSilenceSeconds and the repeat spacing, which is asked anew
        // each block; at 48 kHz with a spacing of 72000, that is 72000 quiet samples.
        if (automaticTail && position >= inputLength
            && position - 1 - lastLoudSample >= juce::jmax (minSilenceSamples, repeatSpacing()))
        {
            // Cuts just after the last loud sample but never below the input's length; with
            // nothing loud, lastLoudSample is -1 and the input's length is kept.
            length = juce::jmax (inputLength, lastLoudSample + 1);
            break;
        }
    }

    // Trims while keeping the samples; with a fixed tail, or when the cap is reached, length is
    // still end.
    output.setSize (2, length, true);
    if (onProgress)
        onProgress (1.0);
    return output;
}

void OfflineRenderer::checkIsAudio (const juce::AudioBuffer<float>& block, int position, double sampleRate, std::array<int, 2>& fullScaleRun)
{
    // At 48000 Hz, 0.1 s is 4800 samples, so a 4801st consecutive sample at full scale throws.
    const auto longestFullScale = (int) std::lround (maxFullScaleSeconds * sampleRate);
    const auto where = [sampleRate] (int channel, int sample)
    {
        return "sample " + std::to_string (sample) + " (" + juce::String (sample / sampleRate, 3).toStdString() + " s) of the "
               + (channel == 0 ? "left" : "right") + " channel";
    };

    for (int ch = 0; ch < block.getNumChannels(); ++ch)
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            const auto x = block.getSample (ch, i);
            if (! std::isfinite (x))
                throw RenderError::failure ("the plug-in's output is not audio: " + where (ch, position + i) + " is not a finite number");

            // A run grows by one for each sample of magnitude 1.0 or more and resets to zero on
            // any quieter sample.
            fullScaleRun[(size_t) ch] = std::abs (x) >= 1.0f ? fullScaleRun[(size_t) ch] + 1 : 0;
            // position + i + 1 - run is the run's first sample, which the message reports.
            if (fullScaleRun[(size_t) ch] > longestFullScale)
                throw RenderError::failure ("the plug-in's output is not audio: from " + where (ch, position + i + 1 - fullScaleRun[(size_t) ch])
                                            + " on it is held at full scale, so its processing has run away");
        }
}
