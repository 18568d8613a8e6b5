#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/**
    Follows the host's transport: whether it runs in this block, and its tempo.

    Some hosts (LV2 ones such as jalv, through JUCE's wrapper) send the time position only
    when it changes, so a play head that stops answering after it has answered keeps the
    last state and tempo it reported. A host that never answers counts as stopped, with no
    tempo. Where there is no transport at all (the Standalone application) it always runs,
    like a pedal, and has no tempo.
*/
class TransportFollower
{
public:
    explicit TransportFollower (bool alwaysRunning = false) : runsWithoutTransport (alwaysRunning) {}

    /** Reads the play head once; call at the start of each block. */
    void follow (juce::AudioPlayHead* playHead) noexcept;

    bool isRunning() const noexcept { return runsWithoutTransport || lastKnownRunning; }

    /** The host's tempo in beats per minute, or 0 while none is known. */
    double getBeatsPerMinute() const noexcept { return lastKnownTempo; }

private:
    bool runsWithoutTransport;
    bool lastKnownRunning = false;
    double lastKnownTempo = 0.0;
};
