/*
 * Reports a transport that is always playing, deriving seconds and, when a tempo is set, beats
 * from the sample count that advance moves on.
 */
#include "RunningPlayHead.h"

RunningPlayHead::RunningPlayHead (double rate, std::optional<double> beatsPerMinute)
    : sampleRate (rate), tempo (beatsPerMinute) {}

juce::Optional<juce::AudioPlayHead::PositionInfo> RunningPlayHead::getPosition() const
{
    PositionInfo info;
    info.setIsPlaying (true);
    info.setTimeInSamples (samplePosition);
    const auto seconds = (double) samplePosition / sampleRate;
    info.setTimeInSeconds (seconds);
    if (tempo)
    {
        info.setBpm (*tempo);
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature {});
        // Quarter notes elapsed: 1.5 s at 120 bpm gives 3.
        info.setPpqPosition (seconds * *tempo / 60.0);
    }
    return info;
}
