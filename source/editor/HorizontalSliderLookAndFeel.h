#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The editor's horizontal sliders: a thin grey track, a cyan value track up to the value
    and a white thumb, given a cyan rim and centre while the slider has the keyboard focus.
    Track and thumb keep a fixed size whatever the slider's height, so the three sliders
    match however tall they are laid out.
*/
class HorizontalSliderLookAndFeel : public juce::LookAndFeel_V4
{
public:
    HorizontalSliderLookAndFeel();
    ~HorizontalSliderLookAndFeel() override = default;

    void drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider) override;
    int getSliderThumbRadius (juce::Slider& slider) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider& slider) override;
};
