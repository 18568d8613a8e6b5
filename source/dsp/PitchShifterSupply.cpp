#include "PitchShifterSupply.h"

#include "PitchShifterWorker.h"

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
std::atomic<bool> buildsHeld { false };

// The request word: 14 bits of generation, 18 of sample rate (up to 262143 Hz), 32 of pitch.
constexpr int rateBits = 18;
constexpr std::uint32_t generationMask = (1u << (32 - rateBits)) - 1;
constexpr std::uint32_t rateMask = (1u << rateBits) - 1;
} // namespace

PitchShifterSupply::PitchShifterSupply() : exchange (std::make_shared<Exchange>())
{
    worker->add (exchange);
}

PitchShifterSupply::~PitchShifterSupply()
{
    // The worker may be building for us right now: it keeps the exchange alive until it is
    // done and destroys what it built there.
    worker->remove (exchange);
}

PitchShifterSupply::Exchange::~Exchange()
{
    delete ready.exchange (nullptr);
    for (auto& slot : retired)
        delete slot.exchange (nullptr);
}

bool PitchShifterSupply::canShiftAt (double sampleRate) noexcept
{
    return sampleRate >= 8000.0 && sampleRate <= 192000.0;
}

float PitchShifterSupply::pitchScaleFor (float pitchSemitones) noexcept
{
    const auto ratio = std::pow (2.0f, pitchSemitones / 12.0f);
    if (! std::isfinite (ratio) || ratio <= 0.1f || ratio >= 4.0f)
        return 1.0f;
    return ratio;
}

std::unique_ptr<FastRubberBandPitchShifter> PitchShifterSupply::build (int sampleRate, float pitchSemitones)
{
    if (! canShiftAt (sampleRate))
        return {};

    try
    {
        auto shifter = std::make_unique<FastRubberBandPitchShifter> (sampleRate, 2, pitchScaleFor (pitchSemitones));
        if (! shifter->isPrepared())
            return {};

        // Run silence through it until the stretcher has delivered output at its ratio: its
        // resampler sets itself up and its tables are touched here, not in the audio
        // callback. The delay from input to output stays exact: the shifter has simply
        // heard some silence already.
        const auto warmUpFrames = shifter->getLatencySamples() + 4 * shifter->getBlockSize();
        std::vector<float> silence ((size_t) FastRubberBandPitchShifter::maxFramesPerCall, 0.0f);
        std::vector<float> scratchLeft (silence.size()), scratchRight (silence.size());
        const float* inputs[] = { silence.data(), silence.data() };
        float* outputs[] = { scratchLeft.data(), scratchRight.data() };
        for (int done = 0; done < warmUpFrames;)
        {
            const auto n = std::min (warmUpFrames - done, shifter->getBlockSize());
            shifter->process (inputs, outputs, n);
            done += n;
        }

        if (! shifter->isPrepared())
            return {};
        return shifter;
    }
    catch (...)
    {
        return {};
    }
}

std::uint64_t PitchShifterSupply::pack (std::uint32_t requestGeneration, int sampleRate, float pitchSemitones) noexcept
{
    std::uint32_t bits = 0;
    std::memcpy (&bits, &pitchSemitones, sizeof (bits));
    const auto high = ((requestGeneration & generationMask) << rateBits) | ((std::uint32_t) sampleRate & rateMask);
    return ((std::uint64_t) high << 32) | bits;
}

PitchShifterSupply::Request PitchShifterSupply::unpack (std::uint64_t word) noexcept
{
    const auto bits = (std::uint32_t) (word & 0xffffffffu);
    float pitch = 0.0f;
    std::memcpy (&pitch, &bits, sizeof (pitch));
    return { (int) ((word >> 32) & rateMask), pitch };
}

void PitchShifterSupply::request (int sampleRate, float pitchSemitones) noexcept
{
    // Generation 0 would make the word 0, "nothing asked yet", for a rate of 0.
    generation = (generation + 1) & generationMask;
    if (generation == 0)
        generation = 1;

    exchange->requested.store (pack (generation, sampleRate, pitchSemitones), std::memory_order_release);
}

FastRubberBandPitchShifter* PitchShifterSupply::collect (int sampleRate, float pitchScale, bool acceptOtherPitch) noexcept
{
    retirePending();

    // Take it before looking at it: the worker may replace (and destroy) what sits in the slot.
    auto* taken = exchange->ready.exchange (nullptr, std::memory_order_acq_rel);
    if (taken == nullptr)
        return nullptr;

    if (taken->getSampleRate() == sampleRate && (acceptOtherPitch || taken->getPitchScale() == pitchScale))
        return taken;

    // Built for another request: leave it for the worker to replace.
    FastRubberBandPitchShifter* empty = nullptr;
    if (! exchange->ready.compare_exchange_strong (empty, taken, std::memory_order_acq_rel))
        retire (std::unique_ptr<FastRubberBandPitchShifter> (taken));
    return nullptr;
}

void PitchShifterSupply::retire (std::unique_ptr<FastRubberBandPitchShifter> shifter) noexcept
{
    retirePending();
    if (shifter == nullptr || putInRetireSlot (shifter))
        return;

    for (auto& waiting : waitingToRetire)
    {
        if (waiting == nullptr)
        {
            waiting = std::move (shifter);
            return;
        }
    }

    // Sixteen shifters out and none destroyed: the worker is gone. Freeing it here is the
    // lesser evil than keeping it for ever.
    jassertfalse;
}

void PitchShifterSupply::retirePending() noexcept
{
    for (auto& waiting : waitingToRetire)
        if (waiting != nullptr && ! putInRetireSlot (waiting))
            return;
}

bool PitchShifterSupply::putInRetireSlot (std::unique_ptr<FastRubberBandPitchShifter>& shifter) noexcept
{
    for (auto& slot : exchange->retired)
    {
        FastRubberBandPitchShifter* empty = nullptr;
        if (slot.compare_exchange_strong (empty, shifter.get(), std::memory_order_acq_rel))
        {
            shifter.release();
            return true;
        }
    }
    return false;
}

void PitchShifterSupply::nudge()
{
    worker->nudge();
}

bool PitchShifterSupply::Exchange::service (const std::function<bool()>& shouldStop)
{
    if (isIdle())
        return false;

    // A builder that answers late (tests hold it here): the exchange's owner may come and go.
    while (buildsHeld.load() && ! shouldStop())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    for (auto& slot : retired)
        delete slot.exchange (nullptr, std::memory_order_acq_rel);

    const auto wanted = requested.load (std::memory_order_acquire);
    if (wanted == built.load())
        return true;

    const auto request = unpack (wanted);
    auto shifter = build (request.sampleRate, request.pitchSemitones);
    if (shifter != nullptr)
        delete ready.exchange (shifter.release(), std::memory_order_acq_rel);

    built.store (wanted);
    return true;
}

bool PitchShifterSupply::Exchange::isIdle() const noexcept
{
    auto idle = requested.load() == built.load();
    for (auto& slot : retired)
        idle = idle && slot.load() == nullptr;
    return idle;
}

bool PitchShifterSupply::waitUntilIdle (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    nudge();
    while (! exchange->isIdle())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

void PitchShifterSupply::holdBuilds (bool shouldHold) noexcept
{
    buildsHeld.store (shouldHold);
}

bool PitchShifterSupply::areBuildsHeld() noexcept
{
    return buildsHeld.load();
}
