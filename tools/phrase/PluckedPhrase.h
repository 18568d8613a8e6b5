#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/**
    A short phrase of plucked-string notes, synthesised with the Karplus-Strong method: a
    burst of noise circulating in a delay line one period long, softened a little on every
    pass. Deterministic, so the demo renders the same audio on every machine.
*/
class PluckedPhrase
{
public:
    struct Note
    {
        double startSeconds;
        double frequencyHz;
        float level;
        double ringSeconds; // time to fade by 60 dB
    };

    /** Four notes strummed up an A minor chord in about a quarter of a second. */
    static std::vector<Note> demoNotes();

    /** Renders the notes into a mono buffer of the given length, peaking at -6 dBFS. */
    static juce::AudioBuffer<float> render (const std::vector<Note>& notes, double lengthSeconds, double sampleRate);

private:
    static void addPluck (juce::AudioBuffer<float>& buffer, const Note& note, double sampleRate, juce::Random& random);
};
