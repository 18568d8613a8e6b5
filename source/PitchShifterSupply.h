#pragma once

#include "FastRubberBandPitchShifter.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class PitchShifterWorker;

/**
    One engine's connection to the background thread that builds its pitch shifters.

    Building a Rubber Band stretcher allocates megabytes and its first chunks at a new ratio
    cost more than a whole small audio block, so none of that happens on the audio thread:
    the audio thread posts a request (a pitch) and later collects a finished, warmed-up
    shifter from a single-slot hand-over. The shifter it replaces goes back through a small
    retire queue and is destroyed on the worker. Every call made from the audio thread is
    a handful of atomic operations: no lock, no allocation, no system call.

    The worker builds only the latest request; a request that is overtaken before its
    shifter is collected is simply built again.
*/
class PitchShifterSupply
{
public:
    PitchShifterSupply();
    ~PitchShifterSupply();

    /** Builds a prepared, warmed-up shifter for a rate and a pitch, or null. Allocates. */
    static std::unique_ptr<FastRubberBandPitchShifter> build (int sampleRate, float pitchSemitones);

    /** The pitch scale a shifter for pitchSemitones gets (1.0 where the ratio is out of bounds). */
    static float pitchScaleFor (float pitchSemitones) noexcept;

    /** Audio thread: asks for a fresh shifter for this rate and pitch. */
    void request (int sampleRate, float pitchSemitones) noexcept;

    /** Audio thread: a finished shifter for this rate and exactly this pitch scale, or null.
        With acceptOtherPitch, the latest finished one for this rate, whatever its pitch. */
    FastRubberBandPitchShifter* collect (int sampleRate, float pitchScale, bool acceptOtherPitch = false) noexcept;

    /** Audio thread: hands a shifter back for destruction off the audio thread. */
    void retire (std::unique_ptr<FastRubberBandPitchShifter> shifter) noexcept;

    /** Worker thread: empties the retire queue and builds what was last asked for. */
    void service();

    /** Any thread: waits until the worker has nothing left to do for this supply (tests). */
    bool waitUntilIdle (int timeoutMs);

private:
    struct Request
    {
        std::uint32_t generation;
        int sampleRate;
        float pitchSemitones;
    };

    static std::uint64_t pack (std::uint32_t generation, float pitchSemitones) noexcept;
    Request unpackRequest() const noexcept;
    void retirePending() noexcept;
    bool putInRetireSlot (std::unique_ptr<FastRubberBandPitchShifter>& shifter) noexcept;

    // The request: generation and pitch in one atomic word, the rate beside it (it only
    // changes together with a new generation).
    std::atomic<std::uint64_t> requested { 0 };
    std::atomic<int> requestedRate { 0 };
    std::uint32_t generation = 0;                   // audio thread's counter
    std::atomic<std::uint32_t> builtGeneration { 0 }; // the last request the worker built for

    std::atomic<FastRubberBandPitchShifter*> ready { nullptr };

    static constexpr int retireSlots = 8;
    std::array<std::atomic<FastRubberBandPitchShifter*>, retireSlots> retired {};
    std::unique_ptr<FastRubberBandPitchShifter> waitingToRetire; // audio thread: queue was full

    juce::SharedResourcePointer<PitchShifterWorker> worker;

    JUCE_DECLARE_NON_COPYABLE (PitchShifterSupply)
};
