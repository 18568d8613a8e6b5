#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/**
    Tells whether the host transport runs in this block.

    Some hosts (LV2 ones such as jalv, through JUCE's wrapper) send the time position only
    when it changes, so a play head that stops answering after it has answered keeps the
    last state it reported. A host that never answers counts as stopped. Where there is no
    transport at all (the Standalone application) it always runs, like a pedal.
*/
class TransportFollower
{
public:
    explicit TransportFollower (bool alwaysRunning = false) : runsWithoutTransport (alwaysRunning) {}

    bool isRunning (juce::AudioPlayHead* playHead) noexcept;

private:
    bool runsWithoutTransport;
    bool lastKnownRunning = false;
};
