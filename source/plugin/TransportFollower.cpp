#include "TransportFollower.h"

bool TransportFollower::isRunning (juce::AudioPlayHead* playHead) noexcept
{
    if (runsWithoutTransport)
        return true;

    if (playHead != nullptr)
        if (const auto position = playHead->getPosition())
            lastKnownRunning = position->getIsPlaying() || position->getIsRecording();

    return lastKnownRunning;
}
