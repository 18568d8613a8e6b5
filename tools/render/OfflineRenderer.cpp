/*
 * Drives a processor block by block over an input and then over silence, handing each block of
 * output on once it is final. prepare sets a mono or stereo input and a stereo output and prepares
 * the processor. render reads the input into one shared two-channel buffer, processes it, checks
 * it with checkIsAudio and tracks the last sample above the silence level. With an automatic tail,
 * samples after that sample wait in HeldOutput, which hands on only what a later loud sample makes
 * final; what is still held when the silence has lasted a full wait is dropped.
 */
#include "OfflineRenderer.h"

#include "RenderError.h"
#include "RunningPlayHead.h"

namespace
{
/**
    The output after its last loud sample, held until a louder one makes it final or the
    tail ends and it is cut. Kept in one buffer that only grows to the longest such stretch.
*/
class HeldOutput
{
public:
    int size() const noexcept { return end - start; }

    void append (const juce::AudioBuffer<float>& block)
    {
        const auto count = block.getNumSamples();
        // Example: with 100 slots, start 60, end 90 and a block of 30, the 30 held samples move to
        // the front, end becomes 30, and 30 + 30 fits without growing.
        if (end + count > storage.getNumSamples())
        {
            // Move what is held to the front, and grow only if that is not enough.
            if (start > 0)
                for (int ch = 0; ch < 2; ++ch)
                    std::memmove (storage.getWritePointer (ch), storage.getReadPointer (ch, start), sizeof (float) * (size_t) size());
            end -= start;
            start = 0;
            // Doubling keeps reallocations few as the held stretch grows, and setSize keeps the
            // samples already held.
            if (end + count > storage.getNumSamples())
                storage.setSize (2, juce::jmax (end + count, 2 * storage.getNumSamples()), true, false, true);
        }
        // Always copies two channels, so every block appended must have at least two; render's
        // blocks do.
        for (int ch = 0; ch < 2; ++ch)
            storage.copyFrom (ch, end, block, ch, 0, count);
        end += count;
    }

    /** Hands on the first count samples held. */
    void release (int count, const OfflineRenderer::Output& output)
    {
        if (count <= 0)
            return;
        // Refers to the held samples in place, without copying them, so output sees them before
        // start moves past them.
        const juce::AudioBuffer<float> released (storage.getArrayOfWritePointers(), 2, start, count);
        output (released);
        start += count;
        // Once everything held has gone out, both indices return to zero and the next append
        // starts at the front.
        if (start == end)
            start = end = 0;
    }

private:
    juce::AudioBuffer<float> storage { 2, 0 };
    int start = 0, end = 0;
};
} // namespace

OfflineRenderer::OfflineRenderer (juce::AudioProcessor& processorToUse, int samplesPerBlock, std::optional<double> beatsPerMinute)
    : processor (processorToUse), blockSize (samplesPerBlock), tempo (beatsPerMinute)
{
}

void OfflineRenderer::prepare (int inputChannels, double sampleRate)
{
    juce::AudioProcessor::BusesLayout layout;
    // Only one input bus and one stereo output bus are asked for; a processor that refuses stops
    // the render before any block is processed.
    layout.inputBuses.add (inputChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    if (! processor.setBusesLayout (layout))
        throw RenderError::failure ("the plug-in cannot take " + std::to_string (inputChannels) + "-channel input");

    // The offline flag, rate and block size are set before prepareToPlay, so the processor has
    // them when it prepares.
    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

juce::int64 OfflineRenderer::render (const Input& input, double sampleRate, std::optional<double> tailSeconds,
                                     const std::function<int()>& repeatSpacing, const Output& output)
{
    if (sampleRate < minSampleRate || sampleRate > maxSampleRate)
        throw RenderError::failure ("the input's sample rate of " + juce::String (sampleRate).toStdString()
                                    + " Hz is outside the 8000 to 192000 Hz the delay works at");

    const auto inputChannels = input.numChannels;
    if (inputChannels < 1 || inputChannels > 2)
        throw RenderError::failure ("the input has " + std::to_string (inputChannels)
                                    + " channels; the delay takes mono or stereo");

    prepare (inputChannels, sampleRate);
    RunningPlayHead playHead (sampleRate, tempo);
    processor.setPlayHead (&playHead);
    // Runs on every exit, exceptions from input, output or the checks included, so the processor
    // is never left with a play head that lives on this stack frame.
    const juce::ScopeGuard finished { [this]
                                      {
                                          processor.setPlayHead (nullptr);
                                          processor.releaseResources();
                                      } };

    const auto inputLength = input.length;
    const auto automaticTail = ! tailSeconds.has_value();
    // With no tail given, the render may run at most maxAutomaticTailSeconds past the input: at
    // 48000 Hz that is 60 × 48000 = 2880000 samples.
    const auto maxTailSamples = (juce::int64) std::llround (tailSeconds.value_or (maxAutomaticTailSeconds) * sampleRate);
    const auto end = inputLength + maxTailSamples;
    const auto silenceLevel = juce::Decibels::decibelsToGain (silenceLevelDb);
    const auto minSilenceSamples = (juce::int64) std::llround (minSilenceSeconds * sampleRate);

    juce::AudioBuffer<float> storage (2, blockSize);
    juce::MidiBuffer midi;
    std::array<int, 2> fullScaleRun {}; // samples each channel has been at full scale for
    HeldOutput held;
    juce::int64 position = 0;
    juce::int64 lastLoudSample = -1;
    // Stays at end unless the automatic tail stops early; whether the held samples go out at the
    // finish depends on that.
    juce::int64 length = end;

    // Progress through an automatic tail: it is reckoned at a few silence waits until the
    // output shows how fast it fades; from then on, the level of each stretch of one
    // silence wait against the one before tells how long it has left to -90 dBFS.
    const auto firstSilenceWait = juce::jmax (minSilenceSamples, (juce::int64) repeatSpacing());
    // Example: at 48000 Hz the minimum wait is 48000 samples; with a repeat spacing of 24000 the
    // first wait is 48000, and the tail is first reckoned at 192000 samples, or the maximum if
    // that is shorter.
    auto tailLeft = juce::jmin (maxTailSamples, 4 * firstSilenceWait);
    float stretchPeak = 0.0f, previousStretchDb = 0.0f;
    juce::int64 stretchPeakPosition = 0;
    bool hasPreviousStretch = false;
    auto stretchStart = inputLength;
    double shown = 0.0;

    // remaining is the samples left to the hard end, cut for an automatic tail to the input left
    // plus the estimated tail; once the input is over, the tail counts at least the wait still due
    // after the last loud sample. shown only rises.
    const auto report = [&] (juce::int64 silenceWait)
    {
        if (! onProgress)
            return;

        auto remaining = end - position;
        if (automaticTail)
        {
            const auto inputLeft = juce::jmax ((juce::int64) 0, inputLength - position);
            const auto tail = position < inputLength ? tailLeft : juce::jmax (tailLeft, lastLoudSample + 1 + silenceWait - position);
            remaining = juce::jmin (remaining, inputLeft + tail);
        }
        shown = juce::jmax (shown, (double) position / (double) juce::jmax ((juce::int64) 1, position + remaining));
        onProgress (shown);
    };

    while (position < end)
    {
        // The last block is shorter than blockSize when end is not a multiple of it.
        const auto numSamples = (int) juce::jmin ((juce::int64) blockSize, end - position);
        // Both channels are cleared so the processor gets silence past the input's end and on the
        // second channel of a mono input.
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::clear (storage.getWritePointer (ch), numSamples);
        if (position < inputLength)
        {
            // Only the input's channels and the samples it still has are read into the front of
            // the storage; the rest stays cleared.
            juce::AudioBuffer<float> inputPart (storage.getArrayOfWritePointers(), inputChannels, 0,
                                                (int) juce::jmin ((juce::int64) numSamples, inputLength - position));
            input.read (inputPart, position);
        }
        // Made after the input is in: a buffer that was cleared through itself counts as
        // silent, and the processor would skip it.
        juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), 2, 0, numSamples);

        processor.processBlock (block, midi);
        playHead.advance (numSamples);
        checkIsAudio (block, position, sampleRate, fullScaleRun);

        // Scanning from the block's end, the first sample above the level in either channel is the
        // block's latest loud one, so the loop stops there.
        for (int i = numSamples; --i >= 0;)
            if (std::abs (block.getSample (0, i)) > silenceLevel || std::abs (block.getSample (1, i)) > silenceLevel)
            {
                lastLoudSample = juce::jmax (lastLoudSample, position + i);
                break;
            }

        // Everything up to the input's end and the last loud sample stays; the rest may be cut.
        const auto final = automaticTail ? juce::jmax (inputLength, lastLoudSample + 1) : position + numSamples;
        // Nothing held and the whole block settled: it goes straight on, with no copy.
        if (held.size() == 0 && final >= position + numSamples)
            output (block);
        else
        {
            held.append (block);
            // position + numSamples - held.size() is where the held samples begin. Example: held
            // from 1200 to 1600 with final 1500 releases 300; a count of zero or less releases
            // none.
            held.release ((int) (final - (position + numSamples - held.size())), output);
        }

        position += numSamples;
        // Asked after every block, as the spacing may change while the processor runs; it is never
        // below minSilenceSeconds.
        const auto silenceWait = juce::jmax (minSilenceSamples, (juce::int64) repeatSpacing());

        if (automaticTail && position > inputLength)
        {
            tailLeft = juce::jmax ((juce::int64) 0, tailLeft - numSamples);
            if (const auto blockPeak = block.getMagnitude (0, numSamples); blockPeak > stretchPeak)
            {
                stretchPeak = blockPeak;
                stretchPeakPosition = position - numSamples;
            }
            if (position - stretchStart >= silenceWait)
            {
                // The output falls below -90 dBFS where the fade from this stretch's peak gets
                // there, and the tail ends a silence wait later.
                const auto stretchDb = juce::Decibels::gainToDecibels (stretchPeak, silenceLevelDb);
                if (hasPreviousStretch)
                {
                    const auto fall = previousStretchDb - stretchDb;
                    // Example: a stretch peak of -60 dB after -54 dB is a fall of 6 dB per wait,
                    // and the 30 dB left to -90 take 5 waits after this stretch's peak. The 0.5 dB
                    // floor keeps the division from a zero or negative fall.
                    const auto silentFrom = stretchPeakPosition + (juce::int64) ((stretchDb - silenceLevelDb) / juce::jmax (fall, 0.5f) * (float) silenceWait);
                    tailLeft = fall > 0.5f ? juce::jmax ((juce::int64) 0, silentFrom + silenceWait - position)
                                           : end - position; // not fading: it may well run to the end
                }
                previousStretchDb = stretchDb;
                hasPreviousStretch = true;
                stretchPeak = 0.0f;
                stretchStart = position;
            }
        }
        report (silenceWait);

        // The automatic tail ends only once the input is over and a full silence wait has passed
        // after the last loud sample; the output is cut after that sample and what is still held
        // is dropped.
        if (automaticTail && position >= inputLength && position - 1 - lastLoudSample >= silenceWait)
        {
            length = juce::jmax (inputLength, lastLoudSample + 1);
            break;
        }
    }

    // The render ran to its hard end, so nothing is cut and everything still held goes out.
    if (length == end)
        held.release (held.size(), output);
    if (onProgress)
        onProgress (1.0);
    return length;
}

void OfflineRenderer::checkIsAudio (const juce::AudioBuffer<float>& block, juce::int64 position, double sampleRate, std::array<int, 2>& fullScaleRun)
{
    // Example: 0.1 s at 44100 Hz allows a run of 4410 samples at or above full scale in one
    // channel; the 4411th throws.
    const auto longestFullScale = (int) std::lround (maxFullScaleSeconds * sampleRate);
    const auto where = [sampleRate] (int channel, juce::int64 sample)
    {
        return "sample " + std::to_string (sample) + " (" + juce::String ((double) sample / sampleRate, 3).toStdString() + " s) of the "
               + (channel == 0 ? "left" : "right") + " channel";
    };

    for (int ch = 0; ch < block.getNumChannels(); ++ch)
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            const auto x = block.getSample (ch, i);
            if (! std::isfinite (x))
                throw RenderError::failure ("the plug-in's output is not audio: " + where (ch, position + i) + " is not a finite number");

            // The run is carried across blocks in fullScaleRun, so a stretch split over two blocks
            // counts whole, and the error names the run's first sample.
            fullScaleRun[(size_t) ch] = std::abs (x) >= 1.0f ? fullScaleRun[(size_t) ch] + 1 : 0;
            if (fullScaleRun[(size_t) ch] > longestFullScale)
                throw RenderError::failure ("the plug-in's output is not audio: from " + where (ch, position + i + 1 - fullScaleRun[(size_t) ch])
                                            + " on it is held at full scale, so its processing has run away");
        }
}
