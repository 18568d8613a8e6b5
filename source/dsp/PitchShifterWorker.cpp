#include "PitchShifterWorker.h"

#include <algorithm>

PitchShifterWorker::PitchShifterWorker() : juce::Thread ("Crestlow build") // Linux shows at most 15 characters
{
    startThread();
}

PitchShifterWorker::~PitchShifterWorker()
{
    stopThread (10000);
}

void PitchShifterWorker::add (std::shared_ptr<PitchShifterSupply::Exchange> exchange)
{
    {
        const juce::ScopedLock scope (lock);
        exchanges.push_back (std::move (exchange));
    }
    notify();
}

void PitchShifterWorker::remove (const std::shared_ptr<PitchShifterSupply::Exchange>& exchange)
{
    const juce::ScopedLock scope (lock);
    exchanges.erase (std::remove (exchanges.begin(), exchanges.end(), exchange), exchanges.end());
}

void PitchShifterWorker::nudge()
{
    // The request itself may come a block later, from the audio thread: poll closely again.
    nudged.store (true);
    notify();
}

void PitchShifterWorker::run()
{
    std::vector<std::shared_ptr<PitchShifterSupply::Exchange>> pass;
    auto lastWork = juce::Time::getMillisecondCounter();

    while (! threadShouldExit())
    {
        {
            const juce::ScopedLock scope (lock);
            pass = exchanges;
        }

        bool worked = false;
        for (auto& exchange : pass)
        {
            worked = exchange->service ([this] { return threadShouldExit(); }) || worked;
            if (threadShouldExit())
                break;
        }
        const auto any = ! pass.empty();
        pass.clear(); // an exchange whose instance has gone is destroyed here, with what it held

        const auto now = juce::Time::getMillisecondCounter();
        if (worked || nudged.exchange (false))
            lastWork = now;

        if (! any)
            wait (-1);
        else
            wait (now - lastWork < (juce::uint32) quietAfterMs ? busyPollMs : idlePollMs);
    }
}
