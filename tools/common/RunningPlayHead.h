#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** A host transport that is always playing, at the position the renderer has reached. */
class RunningPlayHead : public juce::AudioPlayHead
{
public:
    explicit RunningPlayHead (double sampleRate);

    juce::Optional<PositionInfo> getPosition() const override;

    void advance (int numSamples) noexcept { samplePosition += numSamples; }

private:
    double sampleRate;
    juce::int64 samplePosition = 0;
};
