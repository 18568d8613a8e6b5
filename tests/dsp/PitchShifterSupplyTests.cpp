// The hand-over between the audio thread and the shifter builder, with the builder late,
// its queue full, or its instance gone while it builds.

#include "PitchShifterSupply.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace
{
struct HeldBuilder
{
    HeldBuilder() { PitchShifterSupply::holdBuilds (true); }
    ~HeldBuilder() { PitchShifterSupply::holdBuilds (false); }
};

// Collects what the builder has made for this rate and pitch, giving it up to ten seconds.
std::unique_ptr<FastRubberBandPitchShifter> collectWithin10s (PitchShifterSupply& supply, int rate, float pitch)
{
    for (int tries = 0; tries < 10000; ++tries)
    {
        if (auto* shifter = supply.collect (rate, PitchShifterSupply::pitchScaleFor (pitch)))
            return std::unique_ptr<FastRubberBandPitchShifter> (shifter);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return {};
}
} // namespace

// A request carries its rate and pitch together, and a shifter built for another rate or
// pitch is never handed over for this one.
TEST (ShifterSupply, HandsOverOnlyWhatWasAskedFor)
{
    for (const auto rate : { 8000, 44100, 176400, 192000 })
        for (const auto pitch : { -12.0f, -0.25f, 0.0f, 7.0f, 12.0f })
        {
            const auto request = PitchShifterSupply::unpack (PitchShifterSupply::pack (16383, rate, pitch));
            EXPECT_EQ (request.sampleRate, rate);
            EXPECT_EQ (request.pitchSemitones, pitch);
        }

    PitchShifterSupply supply;
    supply.request (48000, 5.0f);
    ASSERT_TRUE (supply.waitUntilIdle (10000));
    EXPECT_EQ (supply.collect (44100, PitchShifterSupply::pitchScaleFor (5.0f)), nullptr) << "wrong rate";
    EXPECT_EQ (supply.collect (48000, PitchShifterSupply::pitchScaleFor (4.0f)), nullptr) << "wrong pitch";

    // The right one is still there after the refusals.
    auto shifter = collectWithin10s (supply, 48000, 5.0f);
    ASSERT_NE (shifter, nullptr);
    EXPECT_EQ (shifter->getSampleRate(), 48000);

    // A new rate with the same pitch is a new request, built at that rate.
    supply.request (96000, 5.0f);
    auto atNewRate = collectWithin10s (supply, 96000, 5.0f);
    ASSERT_NE (atNewRate, nullptr);
    EXPECT_EQ (atNewRate->getSampleRate(), 96000);
}

// More shifters retired than the queue holds while the builder is stalled: none is lost,
// none destroyed by the caller, and all go once the builder is back.
TEST (ShifterSupply, FullRetireQueueWaitsForTheBuilder)
{
    PitchShifterSupply supply;
    std::vector<std::unique_ptr<FastRubberBandPitchShifter>> built;
    for (int k = 0; k < 14; ++k)
        built.push_back (PitchShifterSupply::build (48000, (float) k));

    {
        HeldBuilder held;
        supply.request (48000, 1.0f); // gives the stalled builder something to be stuck on
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        for (auto& shifter : built)
            supply.retire (std::move (shifter));
    }
    // The retire slots drain as the builder comes back; the overflow follows on the next call.
    EXPECT_TRUE (supply.waitUntilIdle (10000));
    supply.retire (nullptr);
    EXPECT_TRUE (supply.waitUntilIdle (10000));
}

// An instance deleted while its shifter is being built does not wait for the build, and
// the builder throws the result away (the sanitizer builds check that nothing leaks).
TEST (ShifterSupply, InstanceDeletedDuringItsBuild)
{
    HeldBuilder held;
    auto supply = std::make_unique<PitchShifterSupply>();
    supply->request (48000, 7.0f);
    std::this_thread::sleep_for (std::chrono::milliseconds (20)); // the builder is now held inside the build

    auto deleted = std::async (std::launch::async, [&] { supply.reset(); });
    EXPECT_EQ (deleted.wait_for (std::chrono::seconds (5)), std::future_status::ready) << "deleting waited for the build";
    PitchShifterSupply::holdBuilds (false);
    deleted.wait();

    // The builder carries on for the others.
    PitchShifterSupply other;
    other.request (48000, 3.0f);
    EXPECT_NE (collectWithin10s (other, 48000, 3.0f), nullptr);
}
