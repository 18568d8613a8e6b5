#include "PitchShifterSupply.h"

#include "PitchShifterWorker.h"

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

PitchShifterSupply::PitchShifterSupply()
{
    worker->add (*this);
}

PitchShifterSupply::~PitchShifterSupply()
{
    worker->remove (*this);

    delete ready.exchange (nullptr);
    for (auto& slot : retired)
        delete slot.exchange (nullptr);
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
    if (sampleRate < 8000 || sampleRate > 192000)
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

std::uint64_t PitchShifterSupply::pack (std::uint32_t requestGeneration, float pitchSemitones) noexcept
{
    std::uint32_t bits = 0;
    std::memcpy (&bits, &pitchSemitones, sizeof (bits));
    return ((std::uint64_t) requestGeneration << 32) | bits;
}

PitchShifterSupply::Request PitchShifterSupply::unpackRequest() const noexcept
{
    const auto word = requested.load (std::memory_order_acquire);
    const auto bits = (std::uint32_t) (word & 0xffffffffu);
    float pitch = 0.0f;
    std::memcpy (&pitch, &bits, sizeof (pitch));
    return { (std::uint32_t) (word >> 32), requestedRate.load (std::memory_order_acquire), pitch };
}

void PitchShifterSupply::request (int sampleRate, float pitchSemitones) noexcept
{
    // Generation 0 means "nothing asked yet".
    if (++generation == 0)
        ++generation;

    requestedRate.store (sampleRate, std::memory_order_release);
    requested.store (pack (generation, pitchSemitones), std::memory_order_release);
}

FastRubberBandPitchShifter* PitchShifterSupply::collect (int sampleRate, float pitchScale, bool acceptOtherPitch) noexcept
{
    retirePending();

    // Take it before looking at it: the worker may replace (and destroy) what sits in the slot.
    auto* taken = ready.exchange (nullptr, std::memory_order_acq_rel);
    if (taken == nullptr)
        return nullptr;

    if (taken->getSampleRate() == sampleRate && (acceptOtherPitch || taken->getPitchScale() == pitchScale))
        return taken;

    // Built for another request: leave it for the worker to replace.
    FastRubberBandPitchShifter* empty = nullptr;
    if (! ready.compare_exchange_strong (empty, taken, std::memory_order_acq_rel))
        retire (std::unique_ptr<FastRubberBandPitchShifter> (taken));
    return nullptr;
}

void PitchShifterSupply::retire (std::unique_ptr<FastRubberBandPitchShifter> shifter) noexcept
{
    retirePending();
    if (shifter == nullptr || putInRetireSlot (shifter))
        return;

    // Every slot is taken only if the worker has stalled for a long time. Keep one back for
    // later; a second one in that state is destroyed here rather than leaked.
    if (waitingToRetire == nullptr)
        waitingToRetire = std::move (shifter);
    else
        jassertfalse;
}

void PitchShifterSupply::retirePending() noexcept
{
    if (waitingToRetire != nullptr)
        putInRetireSlot (waitingToRetire);
}

bool PitchShifterSupply::putInRetireSlot (std::unique_ptr<FastRubberBandPitchShifter>& shifter) noexcept
{
    for (auto& slot : retired)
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

void PitchShifterSupply::service()
{
    for (auto& slot : retired)
        delete slot.exchange (nullptr, std::memory_order_acq_rel);

    const auto wanted = unpackRequest();
    if (wanted.generation == 0 || wanted.generation == builtGeneration.load())
        return;

    auto shifter = build (wanted.sampleRate, wanted.pitchSemitones);
    if (shifter != nullptr)
        delete ready.exchange (shifter.release(), std::memory_order_acq_rel);

    builtGeneration.store (wanted.generation);
}

bool PitchShifterSupply::waitUntilIdle (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    for (;;)
    {
        const auto wanted = unpackRequest();
        auto idle = wanted.generation == builtGeneration.load();
        for (auto& slot : retired)
            idle = idle && slot.load() == nullptr;

        if (idle)
            return true;
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}
