#pragma once

#include "PitchShifterSupply.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <vector>

/**
    The one background thread of the process that builds and destroys pitch shifters for
    every plug-in instance (shared through juce::SharedResourcePointer).

    The audio threads never signal it (waking a thread is a system call and may take a
    lock): it looks at its supplies every few milliseconds while they keep it busy, and
    only a few times a second once they have been quiet for a while. The message thread
    may wake it at once (a pitch turned in the editor).

    The lock guards only the list of exchanges: a pass takes a copy and builds outside it,
    so adding or removing an instance never waits for a build.
*/
class PitchShifterWorker : private juce::Thread
{
public:
    PitchShifterWorker();
    ~PitchShifterWorker() override;

    /** Registration, from the supplies' constructors and destructors (never the audio thread). */
    void add (std::shared_ptr<PitchShifterSupply::Exchange> exchange);
    void remove (const std::shared_ptr<PitchShifterSupply::Exchange>& exchange);

    /** Message thread: look at the supplies now. */
    void nudge();

    static constexpr int busyPollMs = 2;    // while requests keep coming
    static constexpr int idlePollMs = 50;   // once nothing has happened for quietAfterMs
    static constexpr int quietAfterMs = 1000;

private:
    void run() override;

    std::atomic<bool> nudged { false };
    juce::CriticalSection lock;
    std::vector<std::shared_ptr<PitchShifterSupply::Exchange>> exchanges;

    JUCE_DECLARE_NON_COPYABLE (PitchShifterWorker)
};
