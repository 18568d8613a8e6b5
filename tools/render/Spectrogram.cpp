/*
 * Builds a spectrogram picture of streamed audio without keeping the whole recording. add mixes
 * each block to mono and analyses Hann-windowed FFT frames as soon as their window is complete.
 * Each frame's per-row levels are folded into time slots by maximum, and when the slots run out
 * mergeSlots pairs them up, doubling the slot span and widening the hop. The constructor maps each
 * pixel row, log-spaced from 30 Hz to 20 kHz or the Nyquist frequency, to FFT bins ahead of time.
 * draw analyses the remaining frames, then paints the plot, the axes, the level scale and the
 * title.
 */
#include "Spectrogram.h"

namespace
{
constexpr int leftMargin = 96, rightMargin = 112, topMargin = 58, bottomMargin = 66;
const auto background = juce::Colour (0xff15151c);
const auto inkColour = juce::Colour (0xffd8d8e0);
const auto gridColour = juce::Colours::white.withAlpha (0.16f);

juce::String frequencyLabel (double hz)
{
    // 1500 gives "1.5k", 2000 gives "2k", 20000 gives "20k" and 500 gives "500". One decimal is
    // used only below 10 kHz when the value is not a whole thousand.
    return hz >= 1000.0 ? juce::String (hz / 1000.0, hz < 10000.0 && std::fmod (hz, 1000.0) != 0.0 ? 1 : 0) + "k"
                        : juce::String ((int) hz);
}

// The window is about 80 ms, rounded up to a power of two: 48000 Hz gives 3840, so 4096, and 44100
// Hz gives 3528, also 4096.
int fftSizeFor (double rate) { return juce::nextPowerOfTwo ((int) (rate * 0.08)); }
} // namespace

// frame holds twice fftSize because JUCE's frequency-only transform needs a buffer of twice the
// transform size.
Spectrogram::Spectrogram (double rate)
    : sampleRate (rate),
      fftSize (fftSizeFor (rate)),
      lowestHz (30.0),
      highestHz (juce::jmin (20000.0, rate * 0.5)),
      fft (juce::roundToInt (std::log2 (fftSize))),
      window ((size_t) fftSize, juce::dsp::WindowingFunction<float>::hann, false),
      frame ((size_t) fftSize * 2)
{
    // At 48 kHz binHz is about 11.7 Hz, so the top rows span many bins while the lowest rows, at a
    // few Hz each, fall between bins.
    const auto area = plotArea();
    const auto octaves = std::log2 (highestHz / lowestHz);
    const auto binHz = sampleRate / fftSize;
    const auto lastBin = fftSize / 2;

    // Where a pixel row spans several bins it shows the strongest; below that, the
    // spectrum is interpolated between the two nearest bins.
    for (int row = 0; row < area.getHeight(); ++row)
    {
        // Row 0 is the top edge: the highest frequency.
        const auto highHz = lowestHz * std::exp2 (octaves * (1.0 - (double) row / area.getHeight()));
        const auto lowHz = lowestHz * std::exp2 (octaves * (1.0 - (double) (row + 1) / area.getHeight()));
        const auto low = lowHz / binHz, high = highHz / binHz;

        RowBins bins;
        // Rows that span at least one bin take the bins whose centres fall inside them, capped at
        // the Nyquist bin.
        if (high - low >= 1.0)
        {
            bins.first = (int) std::ceil (low);
            bins.last = juce::jmin (lastBin, (int) std::floor (high));
        }
        else
        {
            // The row's geometric centre, in bin units, is where the interpolation between the two
            // nearest bins is taken.
            const auto position = std::sqrt (low * high);
            bins.below = juce::jlimit (0, lastBin, (int) std::floor (position));
            bins.above = juce::jmin (lastBin, bins.below + 1);
            bins.fraction = (float) (position - bins.below);
        }
        rows.push_back (bins);
    }

    // There are twice as many slots as plot columns, and each holds one level per row.
    slotLevels.assign ((size_t) (2 * area.getWidth()) * rows.size(), 0.0f);
}

juce::Rectangle<int> Spectrogram::plotArea()
{
    return { leftMargin, topMargin, imageWidth - leftMargin - rightMargin, imageHeight - topMargin - bottomMargin };
}

void Spectrogram::add (const juce::AudioBuffer<float>& audio)
{
    // The channels are averaged, so in stereo each one is weighted by 0.5.
    const auto channelGain = 1.0f / (float) juce::jmax (1, audio.getNumChannels());
    const auto offset = mono.size();
    mono.resize (offset + (size_t) audio.getNumSamples(), 0.0f);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            mono[offset + (size_t) i] += audio.getSample (ch, i) * channelGain;
    length += audio.getNumSamples();

    // A frame can be analysed once every sample of its window has come.
    analyseFramesUpTo (length - fftSize / 2);

    // Keep only what frames still to come will read.
    const auto unneeded = juce::jmin (nextCentre - fftSize / 2 - monoStart, (juce::int64) mono.size());
    if (unneeded > (juce::int64) fftSize * 4)
    {
        mono.erase (mono.begin(), mono.begin() + (std::ptrdiff_t) unneeded);
        monoStart += unneeded;
    }
}

void Spectrogram::analyseFramesUpTo (juce::int64 lastCentre)
{
    // Frames are placed in slots by centre / slotSpan, so this many slots cover capacity ×
    // slotSpan samples.
    const auto slotCapacity = (juce::int64) (slotLevels.size() / rows.size());
    for (;;)
    {
        // Merging comes before the end test, so a merge can happen even when no frame is analysed.
        // It also resets nextCentre to the new hop grid.
        while (nextCentre / slotSpan >= slotCapacity)
            mergeSlots();
        if (nextCentre > lastCentre)
            return;
        analyseFrame (nextCentre);
        nextCentre += hop;
    }
}

void Spectrogram::analyseFrame (juce::int64 centre)
{
    // Samples outside the recording count as silence.
    const auto start = centre - fftSize / 2;
    std::fill (frame.begin(), frame.end(), 0.0f);
    // Positions before sample 0 or at or past length stay zero. monoStart converts absolute sample
    // positions into indexes into the trimmed mono buffer.
    for (auto i = juce::jmax ((juce::int64) 0, -start); i < fftSize && start + i < length; ++i)
        frame[(size_t) i] = mono[(size_t) (start + i - monoStart)];

    window.multiplyWithWindowingTable (frame.data(), (size_t) fftSize);
    fft.performFrequencyOnlyForwardTransform (frame.data(), true);

    // A full-scale sine reads 0 dBFS: the Hann window halves the coherent sum of N/2.
    const auto scale = 4.0f / (float) fftSize;
    for (int bin = 0; bin <= fftSize / 2; ++bin)
    {
        frame[(size_t) bin] *= scale;
        // The loudest bin of every frame sets the top of draw's colour scale.
        peak = juce::jmax (peak, frame[(size_t) bin]);
    }

    // Several frames can fall in one slot, so levels are combined with the maximum instead of
    // overwritten.
    const auto slot = (int) (centre / slotSpan);
    usedSlots = juce::jmax (usedSlots, slot + 1);
    auto* levels = slotLevels.data() + (size_t) slot * rows.size();
    for (size_t row = 0; row < rows.size(); ++row)
    {
        const auto& bins = rows[row];
        float level = 0.0f;
        if (bins.last >= bins.first)
            for (auto bin = bins.first; bin <= bins.last; ++bin)
                level = juce::jmax (level, frame[(size_t) bin]);
        else
            level = frame[(size_t) bins.below] + bins.fraction * (frame[(size_t) bins.above] - frame[(size_t) bins.below]);
        levels[row] = juce::jmax (levels[row], level);
    }
}

// Slot k becomes the maximum of slots 2k and 2k+1; for example, 7 used slots become 4, and the
// last copies alone. The freed slots are zeroed so that later frames' maxima start from silence.
void Spectrogram::mergeSlots()
{
    const auto rowCount = rows.size();
    const auto merged = (usedSlots + 1) / 2;
    for (int slot = 0; slot < merged; ++slot)
    {
        auto* into = slotLevels.data() + (size_t) slot * rowCount;
        const auto* first = slotLevels.data() + (size_t) (2 * slot) * rowCount;
        const auto* second = first + rowCount;
        const auto hasSecond = 2 * slot + 1 < usedSlots;
        for (size_t row = 0; row < rowCount; ++row)
            into[row] = hasSecond ? juce::jmax (first[row], second[row]) : first[row];
    }
    std::fill (slotLevels.begin() + (std::ptrdiff_t) ((size_t) merged * rowCount), slotLevels.end(), 0.0f);
    usedSlots = merged;
    slotSpan *= 2;

    // Wider slots need fewer frames, but frames further apart than half a window would miss sounds.
    hop = juce::jmin (slotSpan, (juce::int64) fftSize / 2);
    // nextCentre is rounded up to a multiple of the new hop: with hop 2048 a centre of 3000
    // becomes 4096.
    nextCentre = (nextCentre + hop - 1) / hop * hop;
}

// Proportions outside 0 to 1 are clamped, so anything below the scale is the darkest colour and
// anything above it the brightest.
juce::Colour Spectrogram::colourFor (float proportion)
{
    // A dark-to-bright perceptual ramp: quiet is near black, loud is near white.
    static const juce::ColourGradient ramp = []
    {
        juce::ColourGradient gradient (juce::Colour (0xff000004), 0.0f, 0.0f, juce::Colour (0xfffcffa4), 1.0f, 0.0f, false);
        gradient.addColour (0.14, juce::Colour (0xff1b0c41));
        gradient.addColour (0.30, juce::Colour (0xff4a0c6b));
        gradient.addColour (0.45, juce::Colour (0xff781c6d));
        gradient.addColour (0.60, juce::Colour (0xffa52c60));
        gradient.addColour (0.72, juce::Colour (0xffcf4446));
        gradient.addColour (0.84, juce::Colour (0xffed6925));
        gradient.addColour (0.93, juce::Colour (0xfffb9b06));
        return gradient;
    }();
    return ramp.getColourAtPosition (juce::jlimit (0.0f, 1.0f, proportion));
}

juce::Image Spectrogram::paintPlot (float topDb, float rangeDb) const
{
    const auto area = plotArea();
    juce::Image plot (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
    if (usedSlots == 0)
        return plot;

    juce::Image::BitmapData pixels (plot, juce::Image::BitmapData::writeOnly);
    std::vector<float> column (rows.size());
    for (int x = 0; x < area.getWidth(); ++x)
    {
        // The slots this column's stretch of time touches.
        const auto from = (juce::int64) x * length / area.getWidth();
        const auto to = juce::jmax (from + 1, (juce::int64) (x + 1) * length / area.getWidth());
        const auto firstSlot = (int) juce::jmin ((juce::int64) usedSlots - 1, from / slotSpan);
        const auto lastSlot = (int) juce::jmin ((juce::int64) usedSlots - 1, (to - 1) / slotSpan);

        std::fill (column.begin(), column.end(), 0.0f);
        for (auto slot = firstSlot; slot <= lastSlot; ++slot)
            for (size_t row = 0; row < rows.size(); ++row)
                column[row] = juce::jmax (column[row], slotLevels[(size_t) slot * rows.size() + row]);

        for (int row = 0; row < area.getHeight(); ++row)
        {
            // The floor of -200 dB keeps a silent level far below any scale, so it clamps to the
            // darkest colour.
            const auto db = juce::Decibels::gainToDecibels (column[(size_t) row], -200.0f);
            // With topDb -5 and rangeDb 75, -80 dB maps to 0, -42.5 dB to 0.5 and -5 dB to 1.
            pixels.setPixelColour (x, row, colourFor ((db - (topDb - rangeDb)) / rangeDb));
        }
    }
    return plot;
}

void Spectrogram::drawTimeAxis (juce::Graphics& g) const
{
    const auto area = plotArea();
    // A length of at least one sample keeps the divisions below away from zero for an empty
    // recording.
    const auto durationSeconds = juce::jmax (1.0, (double) length) / sampleRate;
    // Long recordings get ticks minutes apart, so their labels never run into each other.
    auto step = std::ceil (durationSeconds / 14.0 / 3600.0) * 3600.0;
    for (auto candidate : { 0.05, 0.1, 0.2, 0.25, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1800.0, 3600.0 })
        if (durationSeconds / candidate <= 14.0)
        {
            step = candidate;
            break;
        }
    // Steps of 0.05 and 0.25 get two decimals, 0.1 to 0.5 get one, and whole-second steps get
    // none.
    const auto decimals = step < 0.1 ? 2 : (step < 1.0 ? (step == 0.25 ? 2 : 1) : 0);

    g.setFont (15.0f);
    // The small tolerance lets a tick that falls exactly at the end be drawn despite rounding
    // error.
    for (int tick = 0; tick * step <= durationSeconds + 1.0e-9; ++tick)
    {
        const auto seconds = tick * step;
        const auto x = area.getX() + (float) (seconds / durationSeconds * area.getWidth());
        g.setColour (gridColour);
        g.drawVerticalLine (juce::roundToInt (x), (float) area.getY(), (float) area.getBottom());
        g.setColour (inkColour);
        g.drawVerticalLine (juce::roundToInt (x), (float) area.getBottom(), (float) area.getBottom() + 6.0f);
        g.drawText (juce::String (seconds, decimals), juce::Rectangle<float> (x - 40.0f, (float) area.getBottom() + 8.0f, 80.0f, 20.0f), juce::Justification::centred);
    }

    g.setFont (16.0f);
    g.drawText ("Time (s)", area.getX(), area.getBottom() + 32, area.getWidth(), 24, juce::Justification::centred);
}

void Spectrogram::drawFrequencyAxis (juce::Graphics& g) const
{
    const auto area = plotArea();
    const auto octaves = std::log2 (highestHz / lowestHz);

    g.setFont (15.0f);
    for (auto hz : { 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0 })
    {
        if (hz < lowestHz || hz > highestHz)
            continue;
        // The same log mapping as the rows: from 30 to 20000 Hz is about 9.4 octaves, so 1000 Hz
        // sits about 54 % of the way up.
        const auto y = area.getBottom() - (float) (std::log2 (hz / lowestHz) / octaves * area.getHeight());
        g.setColour (gridColour);
        g.drawHorizontalLine (juce::roundToInt (y), (float) area.getX(), (float) area.getRight());
        g.setColour (inkColour);
        g.drawHorizontalLine (juce::roundToInt (y), (float) area.getX() - 6.0f, (float) area.getX());
        g.drawText (frequencyLabel (hz), juce::Rectangle<float> ((float) area.getX() - 58.0f, y - 10.0f, 48.0f, 20.0f), juce::Justification::centredRight);
    }

    // The rotation of -90° about (24, centreY) stands the label upright along the left edge, and
    // the saved state undoes it when the scope ends.
    juce::Graphics::ScopedSaveState rotated (g);
    const auto centreY = (float) area.getCentreY();
    g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, 24.0f, centreY));
    g.setFont (16.0f);
    g.drawText ("Frequency (Hz)", juce::Rectangle<float> (24.0f - 150.0f, centreY - 12.0f, 300.0f, 24.0f), juce::Justification::centred);
}

void Spectrogram::drawLevelScale (juce::Graphics& g, float topDb, float rangeDb) const
{
    const auto area = plotArea();
    const juce::Rectangle<int> bar (area.getRight() + 22, area.getY(), 16, area.getHeight());

    for (int y = 0; y < bar.getHeight(); ++y)
    {
        // The bar runs from proportion 1 at the top to 0 at the bottom, matching the plot's
        // colours.
        g.setColour (colourFor (1.0f - (float) y / (float) (bar.getHeight() - 1)));
        g.drawHorizontalLine (bar.getY() + y, (float) bar.getX(), (float) bar.getRight());
    }
    g.setColour (inkColour);
    g.drawRect (bar.expanded (1));

    g.setFont (14.0f);
    // Ticks fall every 15 dB, so a range of 75 dB gives six labels. The 0.01 tolerance keeps the
    // bottom one.
    for (auto db = topDb; db >= topDb - rangeDb - 0.01f; db -= 15.0f)
    {
        const auto y = bar.getY() + (topDb - db) / rangeDb * bar.getHeight();
        g.drawHorizontalLine (juce::roundToInt (y), (float) bar.getRight(), (float) bar.getRight() + 5.0f);
        g.drawText (juce::String (juce::roundToInt (db)), juce::Rectangle<float> ((float) bar.getRight() + 8.0f, y - 9.0f, 44.0f, 18.0f), juce::Justification::centredLeft);
    }
    g.drawText ("dBFS", bar.getX() - 14, area.getY() - 26, 60, 20, juce::Justification::centredLeft);
}

juce::Image Spectrogram::draw (const juce::String& title)
{
    // The last frames reach past the end, which counts as silence.
    analyseFramesUpTo (length - 1);

    // The colour scale spans 75 dB below the loudest moment, rounded up to 5 dB: enough to
    // follow the repeats down, not so much that the pitch shifter's faint noise fills the picture.
    const auto topDb = std::ceil (juce::Decibels::gainToDecibels (peak, -120.0f) / 5.0f) * 5.0f;
    const auto rangeDb = 75.0f;

    juce::Image image (juce::Image::RGB, imageWidth, imageHeight, true);
    juce::Graphics g (image);
    g.fillAll (background);

    const auto area = plotArea();
    g.drawImageAt (paintPlot (topDb, rangeDb), area.getX(), area.getY());
    drawTimeAxis (g);
    drawFrequencyAxis (g);
    drawLevelScale (g, topDb, rangeDb);

    g.setColour (inkColour);
    g.drawRect (area.expanded (1));
    g.setFont (juce::Font (19.0f, juce::Font::bold));
    g.drawText (title, area.getX(), 14, area.getWidth(), 28, juce::Justification::centredLeft);
    return image;
}
