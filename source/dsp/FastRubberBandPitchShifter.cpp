#include "FastRubberBandPitchShifter.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace
{
using Stretcher = RubberBand::RubberBandStretcher;

constexpr int maxFramesPerStep = 1024;
constexpr int fifoHeadroom = 4096;

struct Configuration
{
    int options;
    int blockSize;
};

// Below this scale (-9 st) the mixed transient handling of the long window misfires:
// around an attack it can throw out a burst 15-45 dB louder than the input, measured at
// 12-32 kHz for shifts between -9.8 and -12 st on noise, clicks and plucks. Smooth
// transient handling never does.
constexpr float lowestScaleForMixedTransients = 0.5946f;

bool usesLongWindow (int sampleRate) noexcept { return sampleRate < 32000; }

// The long window keeps low sample rates smooth; the short window keeps the loop tight
// elsewhere. Real-time mode runs the stretcher on the caller's thread, with no workers.
Configuration configurationFor (int sampleRate, float pitchScale)
{
    if (usesLongWindow (sampleRate))
    {
        const auto transients = pitchScale < lowestScaleForMixedTransients ? Stretcher::OptionTransientsSmooth
                                                                           : Stretcher::OptionTransientsMixed;
        return { Stretcher::OptionProcessRealTime | transients | Stretcher::OptionWindowLong | Stretcher::OptionSmoothingOn,
                 256 };
    }

    if (sampleRate <= 96000)
        return { Stretcher::OptionProcessRealTime | Stretcher::OptionTransientsSmooth
                     | Stretcher::OptionWindowShort | Stretcher::OptionFormantPreserved,
                 512 };

    return { Stretcher::OptionProcessRealTime | Stretcher::OptionTransientsSmooth
                 | Stretcher::OptionWindowShort | Stretcher::OptionSmoothingOn,
             1024 };
}

// Where the stretcher puts input frame i in its output stream: i + the returned offset.
// The library's own figure (pad the input with getPreferredStartPad() frames, drop
// getStartDelay() frames of output) holds for upward shifts, where the input is resampled
// before stretching. For downward shifts it stretches first and resamples after, and its
// start delay (the pad divided by the pitch scale) is twice too far from the pad: the
// stream really lands halfway between the two (measured: a -12 st repeat otherwise comes
// a quarter of an analysis window early, 5 ms at 44.1-96 kHz, 11 ms at 192 kHz).
// The long window lands later still, by up to a sixteenth of its pad but never past the
// library's figure (measured at 8-32 kHz: 4-8 ms late otherwise, from -2 st down).
int streamAlignment (int startDelay, int startPad, float pitchScale, bool longWindow) noexcept
{
    const auto libraryFigure = startDelay - startPad;
    if (pitchScale >= 1.0f)
        return libraryFigure;

    const auto halfway = libraryFigure / 2;
    return longWindow ? halfway + std::min (libraryFigure - halfway, startPad / 16) : halfway;
}
} // namespace

FastRubberBandPitchShifter::FastRubberBandPitchShifter (int rate, int channels, float scale)
    : sampleRate (rate), numChannels (channels), pitchScale (scale)
{
    latencyBudget = (int) (0.05f * (float) sampleRate + 0.5f);
    prepare();
}

FastRubberBandPitchShifter::~FastRubberBandPitchShifter()
{
    cleanup();
}

void FastRubberBandPitchShifter::prepare()
{
    if (sampleRate < 1 || sampleRate > 384000 || numChannels < 1)
        return;

    if (! std::isfinite (pitchScale) || pitchScale <= 0.0f || pitchScale > 8.0f)
        return;

    const auto config = configurationFor (sampleRate, pitchScale);
    blockSize = config.blockSize;
    latencyBudget = juce::jlimit ((int) (0.01f * (float) sampleRate), (int) (0.05f * (float) sampleRate), latencyBudget);
    primingFrames = std::min (latencyBudget / 4, 256);

    try
    {
        stretcher = std::make_unique<Stretcher> ((size_t) sampleRate, (size_t) numChannels, config.options, 1.0, 1.0);
        if (stretcher == nullptr)
            throw std::runtime_error ("Failed to create RubberBandStretcher");

        stretcher->setPitchScale ((double) pitchScale);

        const auto startDelay = (int) stretcher->getStartDelay();
        const auto startPad = (int) stretcher->getPreferredStartPad();
        alignment = streamAlignment (startDelay, startPad, pitchScale, usesLongWindow (sampleRate));

        // Before its first output the stretcher must fill a whole analysis window, and its
        // output comes in bursts after that. Measured across rates and pitches, one and a
        // half windows plus two sub-blocks always covers the first delivery.
        // The start pad is half a window, shrunk by upward shifts; undo that shrinking.
        const auto window = (int) (2 * std::max (startDelay, startPad) * std::max (1.0f, pitchScale));
        const auto margin = window * 3 / 2 + 2 * blockSize;
        // Sized with the library's figure, as measured: for downward shifts the true
        // alignment is smaller, which only puts more silence in front of the stream.
        latencySamples = std::max (latencyBudget, startDelay - startPad + primingFrames + margin);

        capacity = blockSize + latencySamples + fifoHeadroom;

        // AbstractFifo keeps one slot free, so its storage is one frame longer than it holds.
        fifo.setTotalSize (capacity + 1);
        fifoStorage.assign ((size_t) numChannels, std::vector<float> ((size_t) capacity + 1, 0.0f));
        retrieveBuffers.assign ((size_t) numChannels, std::vector<float> ((size_t) capacity, 0.0f));

        feedPointers.calloc ((size_t) numChannels);
        inputPointers.calloc ((size_t) numChannels);
        outputPointers.calloc ((size_t) numChannels);
        retrievePointers.calloc ((size_t) numChannels);
        for (int ch = 0; ch < numChannels; ++ch)
            retrievePointers[ch] = retrieveBuffers[(size_t) ch].data();

        silenceToEmit = leadingSilenceFor (0);
        framesOwed = 0;
        prepared = true;
    }
    catch (...)
    {
        cleanup();
    }
}

int FastRubberBandPitchShifter::leadingSilenceFor (int primedFrames) const noexcept
{
    // Input frame i comes out of the stretcher as stream frame i + primed + alignment;
    // silence in front of the stream moves it to exactly i + latencySamples.
    return std::max (0, latencySamples - alignment - primedFrames);
}

int FastRubberBandPitchShifter::getLatencySamples() const noexcept
{
    return prepared.load() ? latencySamples : 0;
}

void FastRubberBandPitchShifter::zeroFill (float* const* outputs, int numSamples) const
{
    if (outputs == nullptr || numSamples <= 0)
        return;

    for (int ch = 0; ch < numChannels; ++ch)
        if (outputs[ch] != nullptr)
            std::fill (outputs[ch], outputs[ch] + numSamples, 0.0f);
}

void FastRubberBandPitchShifter::process (const float* const* inputs, float* const* outputs, int numSamples)
{
    const std::lock_guard<std::mutex> lock (mutex);

    if (! prepared.load() || numSamples < 1 || numSamples > maxFramesPerCall
        || inputs == nullptr || outputs == nullptr || stretcher == nullptr)
    {
        zeroFill (outputs, numSamples);
        return;
    }

    for (int ch = 0; ch < numChannels; ++ch)
    {
        if (inputs[ch] == nullptr || outputs[ch] == nullptr)
        {
            zeroFill (outputs, numSamples);
            return;
        }
        inputPointers[ch] = inputs[ch];
        outputPointers[ch] = outputs[ch];
    }

    for (int position = 0; position < numSamples; position += blockSize)
    {
        const auto n = std::min (blockSize, numSamples - position);
        feedAndCollect (position, n);
        payOut (position, n);

        if (! prepared.load())
        {
            zeroFill (outputs, numSamples);
            return;
        }
    }
}

void FastRubberBandPitchShifter::feedAndCollect (int position, int numFrames)
{
    for (int done = 0; done < numFrames;)
    {
        int required = 256;
        try
        {
            required = (int) stretcher->getSamplesRequired();
        }
        catch (...)
        {
        }

        const auto chunk = std::min (juce::jlimit (1, maxFramesPerStep, required), numFrames - done);

        try
        {
            for (int ch = 0; ch < numChannels; ++ch)
                feedPointers[ch] = inputPointers[ch] + position + done;

            stretcher->process (feedPointers.get(), (size_t) chunk, false);

            // Collect everything the stretcher has ready, as far as the FIFO takes it;
            // the rest stays in the stretcher for a later step.
            for (;;)
            {
                const auto k = std::min ({ (int) stretcher->available(), fifo.getFreeSpace(), maxFramesPerStep });
                if (k <= 0)
                    break;

                const auto got = std::min (k, (int) stretcher->retrieve (retrievePointers.get(), (size_t) k));
                if (got <= 0)
                    break;

                const auto scope = fifo.write (got);
                for (int ch = 0; ch < numChannels; ++ch)
                {
                    const auto* source = retrievePointers[ch];
                    auto* storage = fifoStorage[(size_t) ch].data();
                    std::copy (source, source + scope.blockSize1, storage + scope.startIndex1);
                    std::copy (source + scope.blockSize1, source + got, storage + scope.startIndex2);
                }
            }
        }
        catch (...)
        {
        }

        done += chunk;
    }
}

void FastRubberBandPitchShifter::payOut (int position, int numFrames)
{
    int written = std::min (silenceToEmit, numFrames);
    for (int ch = 0; ch < numChannels; ++ch)
        std::fill (outputPointers[ch] + position, outputPointers[ch] + position + written, 0.0f);
    silenceToEmit -= written;

    // After an underrun the stream runs late by framesOwed: drop that much surplus to get
    // the exact latency back.
    if (framesOwed > 0)
    {
        const auto surplus = fifo.getNumReady() - (numFrames - written);
        const auto drop = std::min (surplus, framesOwed);
        if (drop > 0)
        {
            fifo.read (drop);
            framesOwed -= drop;
            ++resyncCount;
        }
    }

    const auto take = std::min (fifo.getNumReady(), numFrames - written);
    if (take > 0)
    {
        const auto scope = fifo.read (take);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* out = outputPointers[ch] + position + written;
            const auto* source = fifoStorage[(size_t) ch].data();
            std::copy (source + scope.startIndex1, source + scope.startIndex1 + scope.blockSize1, out);
            std::copy (source + scope.startIndex2, source + scope.startIndex2 + scope.blockSize2, out + scope.blockSize1);
        }
        written += take;
    }

    if (written < numFrames)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            std::fill (outputPointers[ch] + position + written, outputPointers[ch] + position + numFrames, 0.0f);

        if (silenceToEmit == 0)
            framesOwed += numFrames - written;
    }
}

void FastRubberBandPitchShifter::reset()
{
    const std::lock_guard<std::mutex> lock (mutex);

    if (! prepared.load() || stretcher == nullptr)
        return;

    try
    {
        stretcher->reset();
        stretcher->setPitchScale ((double) pitchScale);
        fifo.reset();
        for (auto& channel : retrieveBuffers)
            std::fill (channel.begin(), channel.end(), 0.0f);
        framesOwed = 0;

        // A short run of silence gets the stretcher's analysis going before real input.
        if (primingFrames > 0)
            stretcher->process (retrievePointers.get(), (size_t) primingFrames, false);

        silenceToEmit = leadingSilenceFor (primingFrames);
    }
    catch (...)
    {
        prepared = false;
    }
}

void FastRubberBandPitchShifter::cleanup()
{
    const std::lock_guard<std::mutex> lock (mutex);

    prepared = false;
    feedPointers.free();
    inputPointers.free();
    outputPointers.free();
    retrievePointers.free();
    fifoStorage.clear();
    retrieveBuffers.clear();
    fifo.reset();
    stretcher.reset();
}
