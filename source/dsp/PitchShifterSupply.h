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
    the audio thread posts a request (a rate and a pitch, in one atomic word) and later
    collects a finished, warmed-up shifter from a single-slot hand-over. The shifter it
    replaces goes back through a small retire queue and is destroyed on the worker. Every
    call made from the audio thread is a handful of atomic operations: no lock, no
    allocation, no system call.

    The slots live in an Exchange shared with the worker: an engine that goes away while
    its shifter is being built leaves the Exchange to the worker, which finishes the build
    and throws it away, so creating or deleting an instance never waits for a build.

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

    /** Whether a shifter can be built at this rate at all. */
    static bool canShiftAt (double sampleRate) noexcept;

    /** The pitch scale a shifter for pitchSemitones gets (1.0 where the ratio is out of bounds). */
    static float pitchScaleFor (float pitchSemitones) noexcept;

    /** Audio thread: asks for a fresh shifter for this rate and pitch. */
    void request (int sampleRate, float pitchSemitones) noexcept;

    /** Audio thread: a finished shifter for this rate and exactly this pitch scale, or null.
        With acceptOtherPitch, the latest finished one for this rate, whatever its pitch. */
    FastRubberBandPitchShifter* collect (int sampleRate, float pitchScale, bool acceptOtherPitch = false) noexcept;

    /** Audio thread: hands a shifter back for destruction off the audio thread. */
    void retire (std::unique_ptr<FastRubberBandPitchShifter> shifter) noexcept;

    /** Message thread: a request may be waiting; the worker looks now rather than at its
        next idle poll. Never call it from the audio thread. */
    void nudge();

    /** Any thread: waits until the worker has nothing left to do for this supply (tests). */
    bool waitUntilIdle (int timeoutMs);

    /** Tests: while held, the worker stops before its next build and waits (a builder that
        answers late); retired shifters wait with it. */
    static void holdBuilds (bool shouldHold) noexcept;
    static bool areBuildsHeld() noexcept;

    /** What the audio thread and the worker share. */
    struct Exchange
    {
        ~Exchange();

        /** Worker: destroys what was retired and builds what was last asked for.
            Returns whether there was anything to do. */
        bool service (const std::function<bool()>& shouldStop);
        bool isIdle() const noexcept;

        std::atomic<std::uint64_t> requested { 0 }; // generation | rate | pitch, 0: nothing asked
        std::atomic<std::uint64_t> built { 0 };     // the request last built for
        std::atomic<FastRubberBandPitchShifter*> ready { nullptr };
        static constexpr int retireSlots = 8;
        std::array<std::atomic<FastRubberBandPitchShifter*>, retireSlots> retired {};
    };

    struct Request
    {
        int sampleRate;
        float pitchSemitones;
    };
    static std::uint64_t pack (std::uint32_t generation, int sampleRate, float pitchSemitones) noexcept;
    static Request unpack (std::uint64_t word) noexcept;

private:
    bool putInRetireSlot (std::unique_ptr<FastRubberBandPitchShifter>& shifter) noexcept;
    void retirePending() noexcept;

    std::shared_ptr<Exchange> exchange;
    std::uint32_t generation = 0; // audio thread's counter

    // Shifters the retire queue had no room for (only while the worker is stalled): kept
    // here, never destroyed on the audio thread, and passed on as slots free up.
    std::array<std::unique_ptr<FastRubberBandPitchShifter>, 8> waitingToRetire;

    juce::SharedResourcePointer<PitchShifterWorker> worker;

    JUCE_DECLARE_NON_COPYABLE (PitchShifterSupply)
};
