#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace RubberBand
{
class RubberBandStretcher;
}

/**
    A synchronous pitch shifter over Rubber Band's real-time stretcher.

    Every process() call returns exactly as many frames as it is given. The stretcher
    consumes input at its own pace and delivers output in bursts; this class feeds it in
    small chunks, parks its output in a FIFO and pays out from there.

    The delay from input to output is exactly getLatencySamples(), whatever the pitch: the
    output is held back by a counted run of silence so that the stretcher's own (pitch
    dependent) alignment plus that silence always add up to the reported figure. The
    figure is never below a 50 ms budget and grows where the stretcher needs more time to
    deliver its first output, with a margin so that the FIFO does not run dry.

    The pitch scale is fixed for the life of an instance; a new pitch means a new instance.
    An instance that is not prepared only writes silence.
*/
class FastRubberBandPitchShifter
{
public:
    static constexpr int maxFramesPerCall = 8192;

    /** Builds and prepares the stretcher; check isPrepared() afterwards. Never throws. */
    FastRubberBandPitchShifter (int sampleRate, int numChannels, float pitchScale);
    ~FastRubberBandPitchShifter();

    bool isPrepared() const noexcept { return prepared.load(); }

    /** Shifts numSamples frames of every channel; outputs are always fully written. */
    void process (const float* const* inputs, float* const* outputs, int numSamples);

    /** Returns to silence and primes the stretcher, keeping the exact latency. */
    void reset();

    /** Frees the stretcher and every buffer. Idempotent. */
    void cleanup();

    /** Input-to-output delay in frames; 0 when not prepared. */
    int getLatencySamples() const noexcept;

    /** Times a stored output frame was dropped to win back lost alignment (diagnostics). */
    int getResyncCount() const noexcept { return resyncCount.load(); }

    float getPitchScale() const noexcept { return pitchScale; }
    int getSampleRate() const noexcept { return sampleRate; }
    int getBlockSize() const noexcept { return blockSize; }

private:
    void prepare();
    void zeroFill (float* const* outputs, int numSamples) const;
    void feedAndCollect (int position, int numFrames);
    void payOut (int position, int numFrames);
    int leadingSilenceFor (int primedFrames) const noexcept;

    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;

    // Output FIFO: all channels always hold the same count, so one index manager serves all.
    // Plain storage: the stretcher writes through raw pointers.
    juce::AbstractFifo fifo { 1 };
    std::vector<std::vector<float>> fifoStorage;
    std::vector<std::vector<float>> retrieveBuffers;
    juce::HeapBlock<const float*> feedPointers;
    juce::HeapBlock<const float*> inputPointers;
    juce::HeapBlock<float*> outputPointers;
    juce::HeapBlock<float*> retrievePointers;

    int sampleRate = 0;
    int numChannels = 0;
    float pitchScale = 1.0f;
    int blockSize = 512;
    int latencyBudget = 0;   // 50 ms: the least latency ever reported
    int latencySamples = 0;  // the latency actually delivered
    int alignment = 0;       // where the stretcher puts input frame i in its output stream: i + alignment
    int primingFrames = 0;
    int capacity = 0;

    int silenceToEmit = 0;   // leading silence still owed before the stretcher's stream starts
    int framesOwed = 0;      // stream frames replaced by silence after an underrun, dropped later

    std::atomic<bool> prepared { false };
    std::atomic<int> resyncCount { 0 };
    std::mutex mutex;

    JUCE_DECLARE_NON_COPYABLE (FastRubberBandPitchShifter)
};
