#include "PluckedPhrase.h"

#include <numeric>

std::vector<PluckedPhrase::Note> PluckedPhrase::demoNotes()
{
    return { { 0.00, 220.00, 0.50f, 0.45 }, // A3
             { 0.08, 261.63, 0.42f, 0.40 }, // C4
             { 0.16, 329.63, 0.42f, 0.35 }, // E4
             { 0.24, 440.00, 0.38f, 0.30 } }; // A4
}

juce::AudioBuffer<float> PluckedPhrase::render (const std::vector<Note>& notes, double lengthSeconds, double sampleRate)
{
    juce::AudioBuffer<float> buffer (1, (int) std::lround (lengthSeconds * sampleRate));
    buffer.clear();
    juce::Random random (20240611);
    for (const auto& note : notes)
        addPluck (buffer, note, sampleRate, random);

    // Peaks at -6 dBFS, leaving the delay room to add its repeats on top.
    if (const auto peak = buffer.getMagnitude (0, buffer.getNumSamples()); peak > 0.0f)
        buffer.applyGain (0.5f / peak);
    return buffer;
}

void PluckedPhrase::addPluck (juce::AudioBuffer<float>& buffer, const Note& note, double sampleRate, juce::Random& random)
{
    const auto period = sampleRate / note.frequencyHz;
    const auto length = (int) period;
    const auto fraction = (float) (period - length); // tuned by a first-order all-pass
    const auto allPassCoefficient = (1.0f - fraction) / (1.0f + fraction);

    // The excitation: noise through two gentle low-passes around 1.5 kHz, a soft pick
    // rather than a bright one, so the notes' lower harmonics carry the picture.
    const auto smoothing = (float) std::exp (-juce::MathConstants<double>::twoPi * 1500.0 / sampleRate);
    std::vector<float> line ((size_t) length);
    float firstStage = 0.0f, secondStage = 0.0f;
    for (int warmUp = -length; warmUp < length; ++warmUp)
    {
        const auto noise = random.nextFloat() * 2.0f - 1.0f;
        firstStage = noise + smoothing * (firstStage - noise);
        secondStage = firstStage + smoothing * (secondStage - firstStage);
        if (warmUp >= 0)
            line[(size_t) warmUp] = secondStage;
    }

    // The loop keeps any offset alive as a slowly fading thump; a string has none.
    const auto offset = std::accumulate (line.begin(), line.end(), 0.0f) / (float) length;
    for (auto& sample : line)
        sample -= offset;

    const auto start = (int) std::lround (note.startSeconds * sampleRate);
    const auto attackSamples = juce::jmax (1, (int) (0.003 * sampleRate)); // no click at the onset
    // Each pass through the loop takes one period; together they fade by 60 dB in ringSeconds.
    const auto decayPerPass = (float) std::pow (10.0, -3.0 / (note.ringSeconds * note.frequencyHz));
    auto* out = buffer.getWritePointer (0);
    float allPassIn = 0.0f, allPassOut = 0.0f, lastSample = 0.0f;

    for (int i = start, index = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto current = line[(size_t) index];
        const auto averaged = decayPerPass * 0.5f * (current + lastSample);
        lastSample = current;

        allPassOut = allPassCoefficient * (averaged - allPassOut) + allPassIn;
        allPassIn = averaged;

        line[(size_t) index] = allPassOut;
        index = (index + 1) % length;
        const auto attack = juce::jmin (1.0f, (float) (i - start) / (float) attackSamples);
        out[i] += note.level * attack * current;
    }
}
