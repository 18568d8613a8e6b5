/*
 * Runs each channel through fresh high-pass sections from sample 0 and keeps the squared outputs.
 * It then slides a 2 ms running sum over [from, to). The single loudest window across all channels
 * sets the result.
 */
#include "ClickMeasure.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace audio
{
double clickDb (const juce::AudioBuffer<float>& buffer, int from, int to, double sampleRate)
{
    const auto sections = juce::dsp::FilterDesign<double>::designIIRHighpassHighOrderButterworthMethod (3000.0, sampleRate, 8);
    // At 48 kHz the window is 96 samples.
    const auto window = std::max (1, (int) std::round (0.002 * sampleRate));
    from = std::max (0, from);
    to = std::min (buffer.getNumSamples(), to);

    double loudest = 0.0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        // The filter runs from the start, so that its own start is not measured.
        std::vector<juce::dsp::IIR::Filter<double>> filters;
        for (auto* coefficients : sections)
            filters.emplace_back (coefficients);

        std::vector<double> squares ((size_t) buffer.getNumSamples(), 0.0);
        const auto* x = buffer.getReadPointer (ch);
        for (int i = 0; i < to; ++i)
        {
            auto y = (double) x[i];
            for (auto& filter : filters)
                y = filter.processSample (y);
            squares[(size_t) i] = y * y;
        }

        double sum = 0.0;
        for (int i = from; i < to; ++i)
        {
            sum += squares[(size_t) i];
            // Until a full window has passed from, the sum covers fewer samples but is still
            // divided by window. max(0, sum) keeps rounding from making it negative.
            if (i - window >= from)
                sum -= squares[(size_t) (i - window)];
            loudest = std::max (loudest, std::max (0.0, sum) / window);
        }
    }
    // A sine of amplitude A has mean power A²/2, so sqrt(2P) recovers A. A sine of amplitude 0.1
    // therefore scores 0 dB, and the 1e-15 keeps silence finite.
    return 20.0 * std::log10 (std::sqrt (2.0 * loudest) / 0.1 + 1.0e-15);
}
} // namespace audio
