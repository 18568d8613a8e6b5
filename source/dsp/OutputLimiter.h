#pragma once

#include <juce_dsp/juce_dsp.h>

/**
    The safety limiter at the end of the chain: peaks are held at the threshold and
    everything below it passes at unity gain, then a hard clip to +-1 catches what the
    attack lets through. (JUCE's dsp::Limiter adds a compressor stage with make-up gain,
    which would colour and raise every track.)
*/
class OutputLimiter
{
public:
    OutputLimiter();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void setThreshold (float thresholdDb);
    void process (juce::dsp::AudioBlock<float> block);
    void reset();

private:
    juce::dsp::Compressor<float> compressor;
};
