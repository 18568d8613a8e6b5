/*
 * Turns a buffer into a labelled spectrogram picture. The constructor sums the channels to mono
 * and runs one Hann-windowed FFT per pixel column of plotArea(). It stores each column's bins
 * scaled so that a full-scale sine reads 1, and tracks the loudest bin in peakDb. draw() then
 * paints the plot and lays the axes, the level scale and the title over it. paintPlot maps each
 * pixel row to a band on a logarithmic axis from lowestHz to highestHz, takes that band's level
 * from levelAt, and colours it by where its dB value falls in a 75 dB window. The constructor and
 * paintPlot both take the number of columns from plotArea(), so the stored columns and the drawn
 * pixels always match one to one.
 */
#include "Spectrogram.h"

#include <juce_dsp/juce_dsp.h>

namespace
{
// Margins in pixels round the plot: the frequency labels and the rotated axis title sit on the
// left, the level bar and its numbers on the right, the title above and the time labels below;
// with the fixed image size they leave a 1192 x 596 plot.
constexpr int leftMargin = 96, rightMargin = 112, topMargin = 58, bottomMargin = 66;
const auto background = juce::Colour (0xff15151c);
const auto inkColour = juce::Colour (0xffd8d8e0);
const auto gridColour = juce::Colours::white.withAlpha (0.16f);

// Hertz below 1000 print as whole numbers ("500"); kilohertz get one decimal only below 10k when
// not whole, so 2000 reads "2k", 2500 would read "2.5k" and 20000 reads "20k".
juce::String frequencyLabel (double hz)
{
    return hz >= 1000.0 ? juce::String (hz / 1000.0, hz < 10000.0 && std::fmod (hz, 1000.0) != 0.0 ? 1 : 0) + "k"
                        : juce::String ((int) hz);
}
} // namespace

// fftSize is the next power of two at or above 80 ms, e.g. 48 kHz gives 3840 and so 4096 (about 85
// ms); highestHz stops at the Nyquist frequency, so a 32 kHz recording tops out at 16 kHz.
Spectrogram::Spectrogram (const juce::AudioBuffer<float>& audio, double rate)
    : sampleRate (rate), durationSeconds (audio.getNumSamples() / rate), fftSize (juce::nextPowerOfTwo ((int) (rate * 0.08))), lowestHz (30.0), highestHz (juce::jmin (20000.0, rate * 0.5))
{
    // fftSize is an exact power of two, so rounding only guards the log against floating error:
    // 4096 gives order 12.
    const auto order = juce::roundToInt (std::log2 (fftSize));
    juce::dsp::FFT fft (order);
    juce::dsp::WindowingFunction<float> window ((size_t) fftSize, juce::dsp::WindowingFunction<float>::hann, false);

    const auto numSamples = audio.getNumSamples();
    const auto columns = plotArea().getWidth();
    // Averaging rather than adding the channels keeps identical stereo channels at the level one
    // of them would show; the jmax keeps a buffer with no channels from dividing by zero.
    const auto channelGain = 1.0f / (float) juce::jmax (1, audio.getNumChannels());
    // A full-scale sine reads 0 dBFS: the Hann window halves the coherent sum of N/2.
    const auto scale = 4.0f / (float) fftSize;
    // The frequency-only transform works in place and needs twice fftSize floats of room.
    std::vector<float> frame ((size_t) fftSize * 2);

    for (int column = 0; column < columns; ++column)
    {
        // Each column's FFT is centred on the middle of its time slice, e.g. column 0 of 1192
        // centres 0.5 / 1192 of the way in.
        const auto centre = (int) (((double) column + 0.5) / columns * numSamples);
        const auto start = centre - fftSize / 2;
        // The previous transform left magnitudes in the frame, and the zero padding at both ends
        // of the recording relies on these zeros.
        std::fill (frame.begin(), frame.end(), 0.0f);
        // Near the edges the window reaches outside the recording: with fftSize 4096 and centre
        // 100, start is -1948, so copying begins at i = 1948 and the earlier slots stay zero.
        for (int i = juce::jmax (0, -start); i < fftSize && start + i < numSamples; ++i)
            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                frame[(size_t) i] += audio.getSample (ch, start + i) * channelGain;

        window.multiplyWithWindowingTable (frame.data(), (size_t) fftSize);
        fft.performFrequencyOnlyForwardTransform (frame.data(), true);

        // Bins 0 to fftSize / 2 run from DC to Nyquist: 2049 of them for 4096.
        std::vector<float> magnitudes ((size_t) fftSize / 2 + 1);
        for (size_t bin = 0; bin < magnitudes.size(); ++bin)
        {
            magnitudes[bin] = frame[bin] * scale;
            // Levels are floored at -120 dB, so a silent recording leaves peakDb at its starting
            // -120.
            peakDb = juce::jmax (peakDb, juce::Decibels::gainToDecibels (magnitudes[bin], -120.0f));
        }
        columnMagnitudes.push_back (std::move (magnitudes));
    }
}

juce::Rectangle<int> Spectrogram::plotArea() const
{
    return { leftMargin, topMargin, imageWidth - leftMargin - rightMargin, imageHeight - topMargin - bottomMargin };
}

// Converts the band's edges into fractional bin positions; at 48 kHz with 4096 bins one bin is
// about 11.7 Hz wide.
float Spectrogram::levelAt (int column, double lowHz, double highHz) const
{
    const auto& magnitudes = columnMagnitudes[(size_t) column];
    const auto binHz = sampleRate / fftSize;
    const auto lastBin = (int) magnitudes.size() - 1;
    const auto low = lowHz / binHz, high = highHz / binHz;

    // Where a pixel row spans several bins it shows the strongest; below that, the
    // spectrum is interpolated between the two nearest bins.
    if (high - low >= 1.0)
    {
        // A band at least one bin wide always contains a whole bin: from 3.5 to 4.5 only bin 4 is
        // read.
        float strongest = 0.0f;
        for (auto bin = (int) std::ceil (low); bin <= juce::jmin (lastBin, (int) std::floor (high)); ++bin)
            strongest = juce::jmax (strongest, magnitudes[(size_t) bin]);
        return strongest;
    }

    // The geometric mean is the band's centre on the logarithmic axis, e.g. bins 2 to 2.5 give
    // 2.236, read as bin 2 plus 0.236 of the way to bin 3.
    const auto position = std::sqrt (low * high);
    const auto below = juce::jlimit (0, lastBin, (int) std::floor (position));
    // At the last bin, above equals below, so the read never passes the end of the vector.
    const auto above = juce::jmin (lastBin, below + 1);
    const auto fraction = (float) (position - below);
    return magnitudes[(size_t) below] + fraction * (magnitudes[(size_t) above] - magnitudes[(size_t) below]);
}

// The gradient is built once on the first call; proportions outside 0 to 1 are clamped, so
// anything louder than the top or quieter than the floor gets the end colours.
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
    juce::Image plot (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
    juce::Image::BitmapData pixels (plot, juce::Image::BitmapData::writeOnly);
    // With 30 Hz to 20 kHz this is about 9.4 octaves over 596 rows, roughly 63 rows per octave.
    const auto octaves = std::log2 (highestHz / lowestHz);

    for (int row = 0; row < area.getHeight(); ++row)
    {
        // Row 0 is the top edge: the highest frequency.
        const auto highHz = lowestHz * std::exp2 (octaves * (1.0 - (double) row / area.getHeight()));
        // A row's band runs from its lower edge (row + 1) to its upper edge, and neighbouring rows
        // share an edge, so the bands cover the whole range without gaps or overlaps.
        const auto lowHz = lowestHz * std::exp2 (octaves * (1.0 - (double) (row + 1) / area.getHeight()));

        for (int column = 0; column < area.getWidth(); ++column)
        {
            // The -200 dB floor sends empty bins well below the window, where colourFor clamps
            // them to the darkest colour.
            const auto db = juce::Decibels::gainToDecibels (levelAt (column, lowHz, highHz), -200.0f);
            // A proportion of 0 is topDb - rangeDb and 1 is topDb: with a top of 0 and a range of
            // 75, -30 dB gives 0.6.
            pixels.setPixelColour (column, row, colourFor ((db - (topDb - rangeDb)) / rangeDb));
        }
    }
    return plot;
}

void Spectrogram::drawTimeAxis (juce::Graphics& g) const
{
    const auto area = plotArea();
    // Chooses the smallest step giving at most 14 intervals: 12 s rejects 0.5 (24 intervals) and
    // takes 1.0 (12); past 420 s every candidate fails and 60 stays.
    double step = 60.0;
    for (auto candidate : { 0.05, 0.1, 0.2, 0.25, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0 })
        if (durationSeconds / candidate <= 14.0)
        {
            step = candidate;
            break;
        }
    // Two decimals for 0.05 and 0.25, one for 0.1, 0.2 and 0.5, none for whole seconds.
    const auto decimals = step < 0.1 ? 2 : (step < 1.0 ? (step == 0.25 ? 2 : 1) : 0);

    g.setFont (15.0f);
    // The tiny allowance keeps a tick that lands exactly on the end from being lost to rounding.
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
        // Ticks outside the plotted range are skipped, so 20k appears only when the sample rate is
        // at least 40 kHz.
        if (hz < lowestHz || hz > highestHz)
            continue;
        // Uses the same octave mapping as paintPlot, so each line sits on the row showing that
        // frequency.
        const auto y = area.getBottom() - (float) (std::log2 (hz / lowestHz) / octaves * area.getHeight());
        g.setColour (gridColour);
        g.drawHorizontalLine (juce::roundToInt (y), (float) area.getX(), (float) area.getRight());
        g.setColour (inkColour);
        g.drawHorizontalLine (juce::roundToInt (y), (float) area.getX() - 6.0f, (float) area.getX());
        g.drawText (frequencyLabel (hz), juce::Rectangle<float> ((float) area.getX() - 58.0f, y - 10.0f, 48.0f, 20.0f), juce::Justification::centredRight);
    }

    // The saved state undoes the rotation when the function returns; turning -90 degrees about
    // (24, centreY) makes the title read upwards, centred on that point.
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
        // Dividing by height - 1 puts exactly 1 on the top row and 0 on the bottom row, matching
        // the plot's colours.
        g.setColour (colourFor (1.0f - (float) y / (float) (bar.getHeight() - 1)));
        g.drawHorizontalLine (bar.getY() + y, (float) bar.getX(), (float) bar.getRight());
    }
    g.setColour (inkColour);
    g.drawRect (bar.expanded (1));

    g.setFont (14.0f);
    // Ticks fall every 15 dB from topDb down to the floor; the 0.01 allowance keeps the last one,
    // so a 0 dB top gives 0, -15, ... -75.
    for (auto db = topDb; db >= topDb - rangeDb - 0.01f; db -= 15.0f)
    {
        const auto y = bar.getY() + (topDb - db) / rangeDb * bar.getHeight();
        g.drawHorizontalLine (juce::roundToInt (y), (float) bar.getRight(), (float) bar.getRight() + 5.0f);
        g.drawText (juce::String (juce::roundToInt (db)), juce::Rectangle<float> ((float) bar.getRight() + 8.0f, y - 9.0f, 44.0f, 18.0f), juce::Justification::centredLeft);
    }
    g.drawText ("dBFS", bar.getX() - 14, area.getY() - 26, 60, 20, juce::Justification::centredLeft);
}

juce::Image Spectrogram::draw (const juce::String& title) const
{
    // The colour scale spans 75 dB below the loudest moment, rounded up to 5 dB: enough to
    // follow the repeats down, not so much that the pitch shifter's faint noise fills the picture.
    const auto topDb = std::ceil (peakDb / 5.0f) * 5.0f;
    const auto rangeDb = 75.0f;

    juce::Image image (juce::Image::RGB, imageWidth, imageHeight, true);
    juce::Graphics g (image);
    g.fillAll (background);

    const auto area = plotArea();
    // The plot goes down first so that the translucent grid lines and the frame are drawn over it.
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
