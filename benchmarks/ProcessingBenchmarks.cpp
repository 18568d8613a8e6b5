// What the plug-in costs next to the stretcher it wraps, at 48 kHz in blocks of 512,
// pitch +7. Compare the per-block times of one run:
//   Engine / BareStretcher and Processor / BareStretcher (goal: at most 1.05),
//   Rebuild (one pitch change), and WorstBlockWithPitchChanges (share of the block period)
//   next to WorstBlockBareStretcherWithPitchChanges, the same figure for the bare library.

#include "PluginProcessor.h"
#include "RunningPlayHead.h"

#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>
#include <malloc.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr float pitch = 7.0f;

// A steady harmonic tone, the same for every contender.
juce::AudioBuffer<float> makeInput (int numBlocks)
{
    juce::AudioBuffer<float> input (2, numBlocks * blockSize);
    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        const auto phase = std::fmod (i * 220.0 / rate, 1.0);
        for (int ch = 0; ch < 2; ++ch)
            input.setSample (ch, i, (float) (0.3 * (2.0 * phase - 1.0)));
    }
    return input;
}

void prepareEngine (CrestlowDelay& engine)
{
    const juce::dsp::ProcessSpec spec { rate, (juce::uint32) blockSize, 2 };
    engine.sampleRate = (float) rate;
    engine.delayLine.prepare (spec);
    engine.delayLine.setMaximumDelayInSamples ((int) (rate * 4.5));
    engine.pitchSemitones = pitch;
    engine.rebuildPitchShifter();
    engine.delayedBuffer.setSize (2, blockSize);
    engine.shiftedBuffer.setSize (2, blockSize);
    engine.reset();
    engine.delayLine.setDelay ((float) (0.3 * rate - engine.loopShifter.getShifter()->getLatencySamples()));
    engine.feedbackDb.setTargetValue (-3.0f);
    engine.mixPercent.setTargetValue (50.0f);
}

// The bare library as the plug-in configures it at 48 kHz.
using BareRubberBand = RubberBand::RubberBandStretcher;

std::unique_ptr<BareRubberBand> makeBareStretcher (float semitones)
{
    using RB = BareRubberBand;
    auto stretcher = std::make_unique<RB> ((size_t) rate, 2, RB::OptionProcessRealTime | RB::OptionTransientsSmooth | RB::OptionWindowShort | RB::OptionFormantPreserved, 1.0, 1.0);
    stretcher->setPitchScale (std::pow (2.0, semitones / 12.0));
    return stretcher;
}

// One block of input in, everything ready taken out.
void runBareBlock (BareRubberBand& stretcher, const juce::AudioBuffer<float>& input, int block, juce::AudioBuffer<float>& output)
{
    const float* in[] = { input.getReadPointer (0, block * blockSize), input.getReadPointer (1, block * blockSize) };
    stretcher.process (in, (size_t) blockSize, false);
    auto* const* out = output.getArrayOfWritePointers();
    while (stretcher.available() > 0)
        stretcher.retrieve (out, (size_t) std::min (output.getNumSamples(), (int) stretcher.available()));
}

void BareStretcher (benchmark::State& state)
{
    auto stretcher = makeBareStretcher (pitch);
    const auto input = makeInput (64);
    juce::AudioBuffer<float> output (2, 4096);
    int block = 0;
    for (auto _ : state)
    {
        runBareBlock (*stretcher, input, block, output);
        block = (block + 1) % 64;
    }
}
BENCHMARK (BareStretcher);

void Engine (benchmark::State& state)
{
    CrestlowDelay engine;
    prepareEngine (engine);
    const auto input = makeInput (64);
    juce::AudioBuffer<float> buffer (2, blockSize);
    int block = 0;
    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, input, ch, block * blockSize, blockSize);
        engine.process (juce::dsp::AudioBlock<float> (buffer));
        block = (block + 1) % 64;
    }
}
BENCHMARK (Engine);

// Arg 1: synced (1/8 dotted) to a host tempo of 120 BPM, read from the play head every block.
void Processor (benchmark::State& state)
{
    const auto synced = state.range (0) == 1;
    CrestlowPitchedDelayAudioProcessor processor;
    RunningPlayHead head { rate, synced ? std::optional<double> (120.0) : std::nullopt };
    processor.setPlayHead (&head);
    if (synced)
        processor.apvts.getParameter ("sync")->setValueNotifyingHost (processor.apvts.getParameter ("sync")->convertTo0to1 (7.0f));
    processor.apvts.getParameter ("pitch")->setValueNotifyingHost (processor.apvts.getParameter ("pitch")->convertTo0to1 (pitch));
    processor.apvts.getParameter ("filter")->setValueNotifyingHost (processor.apvts.getParameter ("filter")->convertTo0to1 (-30.0f));
    processor.prepareToPlay (rate, blockSize);

    const auto input = makeInput (64);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    int block = 0;
    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, input, ch, block * blockSize, blockSize);
        processor.processBlock (buffer, midi);
        block = (block + 1) % 64;
    }
}
BENCHMARK (Processor)->Arg (0)->Arg (1);

void Rebuild (benchmark::State& state)
{
    CrestlowDelay engine;
    prepareEngine (engine);
    for (auto _ : state)
    {
        engine.pitchSemitones = engine.pitchSemitones > 0.0f ? -5.0f : 7.0f;
        engine.rebuildPitchShifter();
    }
}
BENCHMARK (Rebuild);

// CPU time of the calling thread: a block's own cost, not the time other processes took
// the core away (wall time on a busy machine says more about the machine than the block).
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

// "pitch" moves every 50 blocks through every semitone from -12 to +12.
constexpr int blocksPerPitch = 50;
float pitchForBlock (int block)
{
    return (float) ((block / blocksPerPitch) % 25 - 12);
}

// The slowest block while "pitch" moves every 50 blocks, as a share of the block period.
void WorstBlockWithPitchChanges (benchmark::State& state)
{
    CrestlowPitchedDelayAudioProcessor processor;
    RunningPlayHead head { rate };
    processor.setPlayHead (&head);
    processor.prepareToPlay (rate, blockSize);
    auto* pitchParameter = processor.apvts.getParameter ("pitch");

    const auto input = makeInput (64);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    double worstSeconds = 0.0;
    int block = 0;
    for (auto _ : state)
    {
        if (block % blocksPerPitch == 0)
            pitchParameter->setValueNotifyingHost (pitchParameter->convertTo0to1 (pitchForBlock (block)));
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, input, ch, (block % 64) * blockSize, blockSize);

        const auto start = threadSeconds();
        processor.processBlock (buffer, midi);
        worstSeconds = std::max (worstSeconds, threadSeconds() - start);
        ++block;
    }
    state.counters["worst_block_share"] = worstSeconds / (blockSize / rate);
}
BENCHMARK (WorstBlockWithPitchChanges)->Iterations (2000);

// Live playing: blocks come at the host's pace (the loop sleeps out each block period, so
// the background builder gets the time it would have in a host). The busiest block while
// "pitch" moves, against the busiest block of the same size with the pitch standing still.
// A run takes turns: one second of moves, one to settle, one standing still, six times
// over. The moves are jumps between -5 and +7 every third of a second, or a ramp from -12
// to +12 taken a sixth in each turn. Arguments: block size, and 0 (jumps) or 1 (ramp).
//
// A virtual machine now and then runs slow for a stretch, or stalls a block, whatever the
// code does, and the busiest block is all outlier. So each turn is judged on its own (its
// busiest moving block against its busiest standing one, the very busiest of each set
// aside at small blocks), and move_to_steady is the median over the turns of three runs;
// raw_move_to_steady compares the plain maxima of whole runs (median of the runs).
// Goal: move_to_steady at most 1.25.
void BusiestBlockWhilePitchMoves (benchmark::State& state)
{
    const auto size = (int) state.range (0);
    const auto ramp = state.range (1) == 1;
    const auto low = ramp ? -12.0f : -5.0f, high = ramp ? 12.0f : 7.0f;
    const auto period = std::chrono::duration<double> (size / rate);
    const auto blocksPerSecond = (int) (rate / size);
    constexpr int turns = 6;
    const auto setAside = blocksPerSecond / 250; // 2 at 64 samples, 1 at 128, none at 512

    // The busiest block once the `setAside` busiest are left out.
    auto busiest = [setAside] (std::vector<double> costs)
    {
        std::sort (costs.begin(), costs.end(), std::greater<>());
        return costs[(size_t) setAside];
    };
    auto median = [] (std::vector<double> v) { std::sort (v.begin(), v.end()); return v[v.size() / 2]; };

    std::vector<double> turnRatios, steadyShares, moveShares, rawRatios;
    for (auto _ : state)
    {
        CrestlowPitchedDelayAudioProcessor processor;
        RunningPlayHead head { rate };
        processor.setPlayHead (&head);
        auto* pitchParameter = processor.apvts.getParameter ("pitch");
        auto setPitch = [&] (float semitones) { pitchParameter->setValueNotifyingHost (pitchParameter->convertTo0to1 (semitones)); };
        setPitch (low);
        processor.prepareToPlay (rate, size);

        const auto input = makeInput (64);
        juce::AudioBuffer<float> buffer (2, size);
        juce::MidiBuffer midi;
        std::vector<std::vector<double>> steady ((size_t) turns), moving ((size_t) turns);
        for (auto* kind : { &steady, &moving })
            for (auto& costs : *kind)
                costs.reserve ((size_t) blocksPerSecond);
        auto next = std::chrono::steady_clock::now();
        // Second 0 settles in; then each turn is seconds 1 (moves), 2 (settles), 3 (counted still).
        for (int block = 0; block < (1 + 3 * turns) * blocksPerSecond; ++block)
        {
            const auto second = block / blocksPerSecond;
            const auto turn = (second - 1) / 3, phase = (second - 1) % 3;
            const auto movingNow = second >= 1 && phase == 0;
            if (movingNow)
            {
                const auto t = (double) (block % blocksPerSecond) / blocksPerSecond; // 0..1 within the second
                if (ramp)
                    setPitch ((float) (low + (high - low) * (turn + t) / turns));
                else
                    setPitch ((turn * 3 + (int) (t * 3.0)) % 2 == 0 ? high : low);
            }

            const auto offset = (block * size) % (input.getNumSamples() - size);
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, input, ch, offset, size);

            const auto start = threadSeconds();
            processor.processBlock (buffer, midi);
            const auto cost = threadSeconds() - start;
            if (movingNow)
                moving[(size_t) turn].push_back (cost);
            else if (second >= 1 && phase == 2)
                steady[(size_t) turn].push_back (cost);

            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
            std::this_thread::sleep_until (next);
        }

        double rawSteady = 0.0, rawMoving = 0.0;
        for (int turn = 0; turn < turns; ++turn)
        {
            const auto& m = moving[(size_t) turn];
            const auto& s = steady[(size_t) turn];
            turnRatios.push_back (busiest (m) / busiest (s));
            moveShares.push_back (busiest (m) / period.count());
            steadyShares.push_back (busiest (s) / period.count());
            rawMoving = std::max (rawMoving, *std::max_element (m.begin(), m.end()));
            rawSteady = std::max (rawSteady, *std::max_element (s.begin(), s.end()));
        }
        rawRatios.push_back (rawMoving / rawSteady);
    }

    state.counters["steady_share"] = median (steadyShares);
    state.counters["move_share"] = median (moveShares);
    state.counters["move_to_steady"] = median (turnRatios);
    state.counters["raw_move_to_steady"] = median (rawRatios);
}
BENCHMARK (BusiestBlockWhilePitchMoves)->Args ({ 64, 0 })->Args ({ 64, 1 })->Args ({ 128, 0 })->Args ({ 128, 1 })
    ->Args ({ 512, 0 })->Args ({ 512, 1 })->Iterations (3)->Unit (benchmark::kMillisecond);

// Pink-ish noise (three one-pole bands summed), the same every run.
juce::AudioBuffer<float> makePinkNoise (int numSamples)
{
    juce::AudioBuffer<float> noise (2, numSamples);
    juce::Random random (7);
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        const auto white = random.nextFloat() * 2.0f - 1.0f;
        b0 = 0.997f * b0 + 0.029591f * white;
        b1 = 0.985f * b1 + 0.032534f * white;
        b2 = 0.950f * b2 + 0.048056f * white;
        const auto pink = 0.5f * (b0 + b1 + b2 + 0.1848f * white);
        noise.setSample (0, i, pink);
        noise.setSample (1, i, pink);
    }
    return noise;
}

// What an idle instance costs: the processor at +7 on three seconds of pink noise, then on
// digital silence once the repeats have died away, then on noise again. Paced in real time.
// silence_to_noise: mean block on silence / mean block on noise (goal: at most 0.05).
// wake_to_steady: the busiest block of the second after sound returns / the busiest block
// on noise before (goal: at most 1.25).
void IdleInstance (benchmark::State& state)
{
    const auto size = (int) state.range (0);
    const auto period = std::chrono::duration<double> (size / rate);
    const auto blocksPerSecond = (int) (rate / size);
    const auto noise = makePinkNoise (4 * (int) rate);

    for (auto _ : state)
    {
        CrestlowPitchedDelayAudioProcessor processor;
        RunningPlayHead head { rate };
        processor.setPlayHead (&head);
        auto* pitchParameter = processor.apvts.getParameter ("pitch");
        pitchParameter->setValueNotifyingHost (pitchParameter->convertTo0to1 (pitch));
        processor.prepareToPlay (rate, size);

        juce::AudioBuffer<float> buffer (2, size);
        juce::MidiBuffer midi;
        double noiseSum = 0.0, silenceSum = 0.0, steadyMax = 0.0, wakeMax = 0.0;
        int noiseBlocks = 0, silenceBlocks = 0;
        auto next = std::chrono::steady_clock::now();
        // Seconds 0-2 noise, 3-11 silence (the repeats at -6 dB die away within four
        // seconds and the shifter sleeps two seconds later; 9-11 are counted), 12 noise again.
        for (int block = 0; block < 13 * blocksPerSecond; ++block)
        {
            const auto second = block / blocksPerSecond;
            const auto sounding = second < 3 || second >= 12;
            if (sounding)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.copyFrom (ch, 0, noise, ch, (block * size) % (noise.getNumSamples() - size), size);
            else
                buffer.clear();

            const auto start = threadSeconds();
            processor.processBlock (buffer, midi);
            const auto cost = threadSeconds() - start;
            if (second >= 1 && second < 3)
            {
                noiseSum += cost;
                ++noiseBlocks;
                steadyMax = std::max (steadyMax, cost);
            }
            else if (second >= 9 && second < 12)
            {
                silenceSum += cost;
                ++silenceBlocks;
            }
            else if (second >= 12)
            {
                wakeMax = std::max (wakeMax, cost);
            }

            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
            std::this_thread::sleep_until (next);
        }

        state.counters["silence_to_noise"] = (silenceSum / silenceBlocks) / (noiseSum / noiseBlocks);
        state.counters["wake_to_steady"] = wakeMax / steadyMax;
        state.counters["noise_block_share"] = (noiseSum / noiseBlocks) / period.count();
    }
}
BENCHMARK (IdleInstance)->Arg (512)->Arg (64)->Iterations (1)->Unit (benchmark::kMillisecond);

// The floor for the figure above: the bare stretcher, built anew for each pitch as the
// plug-in does, on the same audio and the same pitch moves. Its first blocks after a
// change include the library's own set-up for the new ratio.
void WorstBlockBareStretcherWithPitchChanges (benchmark::State& state)
{
    std::unique_ptr<BareRubberBand> stretcher;
    const auto input = makeInput (64);
    juce::AudioBuffer<float> output (2, 4096);
    double worstSeconds = 0.0;
    int block = 0;
    for (auto _ : state)
    {
        const auto start = threadSeconds();
        if (block % blocksPerPitch == 0)
        {
            stretcher.reset();
            stretcher = makeBareStretcher (pitchForBlock (block));
        }
        runBareBlock (*stretcher, input, block % 64, output);
        worstSeconds = std::max (worstSeconds, threadSeconds() - start);
        ++block;
    }
    state.counters["worst_block_share"] = worstSeconds / (blockSize / rate);
}
BENCHMARK (WorstBlockBareStretcherWithPitchChanges)->Iterations (2000);

// Heap held by one prepared instance at 48 kHz (delay memory, shifter, buffers): the
// allocator's bytes in use, heap and mapped blocks both, before and after.
std::size_t heapInUse()
{
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The bare stretcher with the plug-in's options is measured alongside, as the floor.
void InstanceMemory (benchmark::State& state)
{
    std::size_t bytes = 0, stretcherBytes = 0;
    for (auto _ : state)
    {
        auto before = heapInUse();
        auto processor = std::make_unique<CrestlowPitchedDelayAudioProcessor>();
        processor->prepareToPlay (rate, blockSize);
        bytes = heapInUse() - before;
        benchmark::DoNotOptimize (processor.get());

        before = heapInUse();
        auto stretcher = makeBareStretcher (pitch);
        stretcherBytes = heapInUse() - before;
        benchmark::DoNotOptimize (stretcher.get());
    }
    const auto megabytes = 1024.0 * 1024.0;
    state.counters["instance_MB"] = (double) bytes / megabytes;
    state.counters["bare_stretcher_MB"] = (double) stretcherBytes / megabytes;
}
BENCHMARK (InstanceMemory)->Iterations (5);

// From createEditor() to the end of the first paint of the whole window.
void EditorOpenToFirstPaint (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    CrestlowPitchedDelayAudioProcessor processor;
    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (400, 300));
    }
}
BENCHMARK (EditorOpenToFirstPaint)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
