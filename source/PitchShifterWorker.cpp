/*
 * Runs the shared background thread that calls service() on each registered supply under one lock,
 * so remove() waits out a build in progress. While any supply is registered it polls every
 * pollIntervalMs; with none, it waits until add() notifies it.
 */
#include "PitchShifterWorker.h"

#include "PitchShifterSupply.h"

PitchShifterWorker::PitchShifterWorker() : juce::Thread ("Crestlow shifter builder")
{
    startThread();
}

PitchShifterWorker::~PitchShifterWorker()
{
    stopThread (10000);
}

void PitchShifterWorker::add (PitchShifterSupply& supply)
{
    const juce::ScopedLock scope (lock);
    supplies.addIfNotAlreadyThere (&supply);
    notify();
}

void PitchShifterWorker::remove (PitchShifterSupply& supply)
{
    // Taking the lock waits for a build in progress for this supply to finish.
    const juce::ScopedLock scope (lock);
    supplies.removeAllInstancesOf (&supply);
}

void PitchShifterWorker::run()
{
    while (! threadShouldExit())
    {
        bool any = false;
        {
            const juce::ScopedLock scope (lock);
            for (auto* supply : supplies)
                supply->service();
            any = ! supplies.isEmpty();
        }

        // A timeout of -1 waits with no limit, until add() calls notify() or stopThread() signals
        // the thread.
        wait (any ? pollIntervalMs : -1);
    }
}
