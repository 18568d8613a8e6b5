#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace audio
{
/** How loud a move's click, zipper or crackle is: the loudest 2 ms in [from, to) of every
    channel after an 8th-order Butterworth high-pass at 3 kHz, as the amplitude of a sine of
    that power, in dB against 0.1 (a -20 dBFS tone). A steady low tone scores near -90 dB;
    a step in its level or a jump between two points of it scores far higher. */
double clickDb (const juce::AudioBuffer<float>& buffer, int from, int to, double sampleRate);
} // namespace audio
