#include "TransportFollower.h"

#include <cmath>

void TransportFollower::follow (juce::AudioPlayHead* playHead) noexcept
{
    if (runsWithoutTransport || playHead == nullptr)
        return;

    if (const auto position = playHead->getPosition())
    {
        lastKnownRunning = position->getIsPlaying() || position->getIsRecording();

        // A tempo outside what any host offers is a host's fault, not a tempo: keep the last.
        if (const auto bpm = position->getBpm(); bpm.hasValue() && std::isfinite (*bpm) && *bpm >= 1.0 && *bpm <= 1000.0)
            lastKnownTempo = *bpm;
    }
}
