#include "RunningPlayHead.h"

RunningPlayHead::RunningPlayHead (double rate)
    : sampleRate (rate) {}

juce::Optional<juce::AudioPlayHead::PositionInfo> RunningPlayHead::getPosition() const
{
    PositionInfo info;
    info.setIsPlaying (true);
    info.setTimeInSamples (samplePosition);
    info.setTimeInSeconds ((double) samplePosition / sampleRate);
    return info;
}
