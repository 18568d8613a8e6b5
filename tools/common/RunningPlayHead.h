#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

/**
    A host transport that is always playing, at the position the renderer has reached, and
    at a fixed tempo when one is given (a tempo-synced delay times its repeats from it).
    Without one it reports no tempo, as a host without a tempo map does.
*/
class RunningPlayHead : public juce::AudioPlayHead
{
public:
    explicit RunningPlayHead (double sampleRate, std::optional<double> beatsPerMinute = std::nullopt);

    juce::Optional<PositionInfo> getPosition() const override;

    void advance (int numSamples) noexcept { samplePosition += numSamples; }

private:
    double sampleRate;
    std::optional<double> tempo;
    juce::int64 samplePosition = 0;
};
