// The render tool's spectrogram on its own: fed a long recording block by block, as a render
// feeds it, with one short tone somewhere in the middle.

#include "Spectrogram.h"

#include <gtest/gtest.h>

#include <cmath>

// A 50 ms tone at 1 kHz, 30 minutes into 40 minutes of silence and off any frame's grid,
// shows in the column of its time and the row of its pitch, and nowhere else: merging the
// time slots as the recording grows loses neither the tone nor where it was.
TEST (Spectrogram, AShortToneInALongRecordingShowsWhereItIs)
{
    constexpr double rate = 8000.0, minutes = 40.0, toneSeconds = 1800.013, toneHz = 1000.0;
    const auto length = (juce::int64) (minutes * 60.0 * rate);
    const auto toneStart = (juce::int64) (toneSeconds * rate), toneEnd = toneStart + (juce::int64) (0.05 * rate);

    Spectrogram spectrogram (rate);
    juce::AudioBuffer<float> block (2, 4096);
    for (juce::int64 position = 0; position < length; position += block.getNumSamples())
    {
        block.clear();
        for (auto i = juce::jmax (toneStart, position); i < juce::jmin (toneEnd, position + block.getNumSamples()); ++i)
            for (int ch = 0; ch < 2; ++ch)
                block.setSample (ch, (int) (i - position), 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * toneHz * (double) i / rate));
        spectrogram.add (block);
    }
    const auto image = spectrogram.draw ("tone");

    // The plot's corners, as the picture is laid out; frequency runs from 30 Hz to half the rate.
    const juce::Rectangle<int> plot (96, 58, Spectrogram::imageWidth - 96 - 112, Spectrogram::imageHeight - 58 - 66);
    const auto expectedX = plot.getX() + toneSeconds / (minutes * 60.0) * plot.getWidth();
    const auto expectedY = plot.getBottom() - std::log2 (toneHz / 30.0) / std::log2 (rate / 2.0 / 30.0) * plot.getHeight();

    int brightestX = -1, brightestY = -1;
    float brightest = 0.0f;
    for (int y = plot.getY(); y < plot.getBottom(); ++y)
        for (int x = plot.getX(); x < plot.getRight(); ++x)
        {
            const auto pixel = image.getPixelAt (x, y);
            if (pixel.getPerceivedBrightness() > 0.3f) // brighter than the grid lines over silence
                EXPECT_NEAR (x, expectedX, 2.0) << "sound shown at column " << x << ", row " << y;
            if (pixel.getPerceivedBrightness() > brightest)
            {
                brightest = pixel.getPerceivedBrightness();
                brightestX = x;
                brightestY = y;
            }
        }
    EXPECT_NEAR (brightestX, expectedX, 1.5); // a window reaches 64 ms either side of its column
    EXPECT_NEAR (brightestY, expectedY, 3.0);
}
