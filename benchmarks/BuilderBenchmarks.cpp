// The shifter builder as a host meets it, and what emptying the loop costs:
//   InstanceCreateDelete/16: creating and deleting a whole instance while sixteen others keep
//     the builder busy, against InstanceCreateDelete/0 (builder idle): goal, a few ms at most.
//   IdleWakeUps: how often the builder thread wakes per second with one idle instance
//     (counter wakeups_per_s; goal: about 20 at most).
//   EmptyLoop/48000, EmptyLoop/192000: a reset with the delay line full of sound, as a
//     share of a 64-sample block period (counter share_of_64_block; goal: at most 0.1).

#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Sixteen instances whose pitch keeps changing, so that the builder always has work.
struct BusyNeighbours
{
    explicit BusyNeighbours (int count)
    {
        for (int k = 0; k < count; ++k)
            supplies.push_back (std::make_unique<PitchShifterSupply>());
    }

    void keepBusy()
    {
        for (auto& supply : supplies)
            supply->request (48000, (float) (++turn % 11) - 5.0f);
    }

    std::vector<std::unique_ptr<PitchShifterSupply>> supplies;
    int turn = 0;
};

void InstanceCreateDelete (benchmark::State& state)
{
    BusyNeighbours neighbours ((int) state.range (0));
    for (auto _ : state)
    {
        neighbours.keepBusy();
        auto instance = std::make_unique<CrestlowPitchedDelayAudioProcessor>();
        benchmark::DoNotOptimize (instance.get());
        instance.reset();
    }
}
BENCHMARK (InstanceCreateDelete)->Arg (0)->Arg (16)->Unit (benchmark::kMillisecond)->Iterations (50);

// Voluntary context switches of the builder thread: each is a wake-up from its wait.
long builderSwitches()
{
    for (const auto& entry : std::filesystem::directory_iterator ("/proc/self/task"))
    {
        std::ifstream comm (entry.path() / "comm");
        std::string name;
        std::getline (comm, name);
        if (name != "Crestlow build")
            continue;
        std::ifstream status (entry.path() / "status");
        for (std::string line; std::getline (status, line);)
            if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
                return std::stol (line.substr (line.find (':') + 1));
    }
    return -1;
}

void IdleWakeUps (benchmark::State& state)
{
    CrestlowPitchedDelayAudioProcessor instance;
    instance.prepareToPlay (48000.0, 512);
    std::this_thread::sleep_for (std::chrono::milliseconds (1500)); // past the builder's busy spell
    double perSecond = 0.0;
    for (auto _ : state)
    {
        const auto before = builderSwitches();
        std::this_thread::sleep_for (std::chrono::seconds (2));
        perSecond = (double) (builderSwitches() - before) / 2.0;
    }
    state.counters["wakeups_per_s"] = perSecond;
}
BENCHMARK (IdleWakeUps)->Iterations (1)->Unit (benchmark::kMillisecond);

void EmptyLoop (benchmark::State& state)
{
    const auto rate = (double) state.range (0);
    CrestlowDelay engine;
    engine.prepare (rate, 64, true);
    engine.setDelayTimeSamples ((int) (2.0 * rate));
    engine.mixPercent.setCurrentAndTargetValue (50.0f);
    juce::AudioBuffer<float> block (2, 64);
    for (int i = 0; i < (int) (4.5 * rate) / 64; ++i)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < 64; ++s)
                block.setSample (ch, s, 0.1f * (float) std::sin (0.05 * (i * 64 + s)));
        engine.process (juce::dsp::AudioBlock<float> (block));
    }

    engine.loopShifter.setNonRealtime (false); // live: the shifter is handed on, not rebuilt
    double seconds = 0.0;
    for (auto _ : state)
    {
        engine.process (juce::dsp::AudioBlock<float> (block)); // sound in the line again
        const auto start = std::chrono::steady_clock::now();
        engine.reset();
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }
    state.counters["share_of_64_block"] = seconds / (double) state.iterations() / (64.0 / rate);
}
BENCHMARK (EmptyLoop)->Arg (48000)->Arg (192000);
} // namespace
