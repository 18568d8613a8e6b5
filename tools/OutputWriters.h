#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

/*
    The render tool's outputs. Each is written to `file`, the temporary that stands for
    `target`, then flushed to the disk, closed and checked for completeness before the
    caller renames it into place; any failure throws RenderError naming the target.
*/

/** Stereo WAV, 24-bit or 32-bit float; its header is read back and must give every frame. */
void writeWavFile (const juce::AudioBuffer<float>& audio, double sampleRate, bool asFloat, const juce::File& file, const juce::File& target);

/** A PNG picture. */
void writePngFile (const juce::Image& image, const juce::File& file, const juce::File& target);

/** Bytes as they are (a saved state). */
void writeDataFile (const juce::MemoryBlock& data, const juce::File& file, const juce::File& target);
