/*
 * Limits the output with a JUCE compressor set to a 1000:1 ratio, a -0.3 dB default threshold and
 * a 1 ms attack, then hard-clips every channel of the block to ±1 in place.
 */
#include "OutputLimiter.h"

OutputLimiter::OutputLimiter()
{
    compressor.setThreshold (-0.3f);
    compressor.setRatio (1000.0f);
    compressor.setAttack (0.001f);
    compressor.setRelease (100.0f);
}

void OutputLimiter::prepare (const juce::dsp::ProcessSpec& spec)
{
    compressor.prepare (spec);
}

void OutputLimiter::setThreshold (float thresholdDb)
{
    compressor.setThreshold (thresholdDb);
}

void OutputLimiter::process (juce::dsp::AudioBlock<float> block)
{
    compressor.process (juce::dsp::ProcessContextReplacing<float> (block));

    for (size_t ch = 0; ch < block.getNumChannels(); ++ch)
        juce::FloatVectorOperations::clip (block.getChannelPointer (ch), block.getChannelPointer (ch), -1.0f, 1.0f, (int) block.getNumSamples());
}

void OutputLimiter::reset()
{
    compressor.reset();
}
