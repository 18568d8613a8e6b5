#pragma once

#include <juce_core/juce_core.h>

class PitchShifterSupply;

/**
    The one background thread of the process that builds and destroys pitch shifters for
    every plug-in instance (shared through juce::SharedResourcePointer).

    The audio threads never signal it (waking a thread is a system call and may take a
    lock): it looks at its supplies every few milliseconds while any are registered.
*/
class PitchShifterWorker : private juce::Thread
{
public:
    PitchShifterWorker();
    ~PitchShifterWorker() override;

    /** Registration, from the supplies' constructors and destructors (never the audio thread). */
    void add (PitchShifterSupply& supply);
    void remove (PitchShifterSupply& supply);

    static constexpr int pollIntervalMs = 2;

private:
    void run() override;

    juce::CriticalSection lock;
    juce::Array<PitchShifterSupply*> supplies;

    JUCE_DECLARE_NON_COPYABLE (PitchShifterWorker)
};
