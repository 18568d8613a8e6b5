#pragma once

#include "CheckedOutputFile.h"

#include <juce_graphics/juce_graphics.h>

/*
    The render tool's outputs. Each is written to `file`, the temporary that stands for
    `target`, then flushed to the disk, closed and checked for completeness before the
    caller renames it into place; any failure throws RenderError naming the target.
*/

/** Throws RenderError naming the target and the reason. */
[[noreturn]] void cannotWrite (const juce::File& target, const juce::String& reason);

/** Flushes, syncs and closes the file; throws RenderError with the first failure of its life. */
void finishOutput (CheckedOutputFile& file, const juce::File& target);

/** A PNG picture. */
void writePngFile (const juce::Image& image, CheckedOutputFile& file, const juce::File& target);

/** Bytes as they are (a saved state). */
void writeDataFile (const juce::MemoryBlock& data, CheckedOutputFile& file, const juce::File& target);
