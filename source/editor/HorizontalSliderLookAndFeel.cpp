/*
 * Draws the editor's linear sliders. A bar style is filled up to the value. Other styles get a
 * grey full-length track with a value track stroked over it, and every style but two-value gets a
 * thumb with a focus mark. A fixed thumb radius also sets the travel margin, while the layout is
 * left to LookAndFeel_V2.
 */
#include "HorizontalSliderLookAndFeel.h"

namespace
{
constexpr float trackThickness = 2.0f;

void strokeLine (juce::Graphics& g, juce::Point<float> from, juce::Point<float> to, juce::Colour colour)
{
    juce::Path line;
    line.startNewSubPath (from);
    line.lineTo (to);
    g.setColour (colour);
    g.strokePath (line, { trackThickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded });
}
} // namespace

HorizontalSliderLookAndFeel::HorizontalSliderLookAndFeel()
{
    setColour (juce::Slider::backgroundColourId, juce::Colour::fromString ("FF8a8a8a"));
    setColour (juce::Slider::trackColourId, juce::Colour::fromString ("FF00d1ff"));
    setColour (juce::Slider::thumbColourId, juce::Colours::white);
}

void HorizontalSliderLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider)
{
    const auto horizontal = slider.isHorizontal();

    if (slider.isBar())
    {
        // As JUCE's V4 bar: the value as a filled bar, nothing else.
        g.setColour (slider.findColour (juce::Slider::trackColourId));
        // Horizontal bars run from x to the value, inset half a pixel top and bottom. Vertical
        // bars run from the value down to the bottom: y 10, height 100 and sliderPos 60 give a
        // rectangle from 60 with height 50.
        g.fillRect (horizontal ? juce::Rectangle<float> ((float) x, (float) y + 0.5f, sliderPos - (float) x, (float) height - 1.0f)
                               : juce::Rectangle<float> ((float) x + 0.5f, sliderPos, (float) width - 1.0f, (float) y + ((float) height - sliderPos)));
        return;
    }

    const auto twoValues = style == juce::Slider::TwoValueHorizontal || style == juce::Slider::TwoValueVertical;
    const auto threeValues = style == juce::Slider::ThreeValueHorizontal || style == juce::Slider::ThreeValueVertical;

    // Horizontal tracks run left to right along the middle, and vertical ones from the bottom up,
    // so start is always the minimum end.
    const juce::Point<float> start (horizontal ? (float) x : (float) x + (float) width * 0.5f,
                                    horizontal ? (float) y + (float) height * 0.5f : (float) (y + height));
    const juce::Point<float> end (horizontal ? (float) (x + width) : start.x,
                                  horizontal ? start.y : (float) y);

    strokeLine (g, start, end, slider.findColour (juce::Slider::backgroundColourId));

    // Same points as JUCE's V4 look, so two- and three-value sliders still read correctly.
    auto alongTrack = [&] (float position, bool centredInArea)
    {
        // Centred points leave out x and y, as the V4 look does for multi-value positions.
        if (centredInArea)
            return horizontal ? juce::Point<float> (position, (float) height * 0.5f) : juce::Point<float> ((float) width * 0.5f, position);

        return horizontal ? juce::Point<float> (position, (float) y + (float) height * 0.5f) : juce::Point<float> ((float) x + (float) width * 0.5f, position);
    };

    const auto multiValue = twoValues || threeValues;
    // A single value fills from the track's start to sliderPos; multi-value styles fill between
    // the two outer positions.
    const auto minPoint = multiValue ? alongTrack (minSliderPos, true) : start;
    const auto maxPoint = multiValue ? alongTrack (maxSliderPos, true) : alongTrack (sliderPos, false);
    // On a three-value slider the fill ends at the middle thumb, not at the maximum.
    const auto thumbPoint = threeValues ? alongTrack (sliderPos, true) : maxPoint;

    strokeLine (g, minPoint, thumbPoint, slider.findColour (juce::Slider::trackColourId));

    if (! twoValues)
    {
        // The radius of 15 is used as the full width, so the thumb is 15 px across, its focus rim
        // 17 px and the centre dot 6 px.
        const auto thumbSize = (float) getSliderThumbRadius (slider);
        g.setColour (slider.findColour (juce::Slider::thumbColourId));
        g.fillEllipse (juce::Rectangle<float> (thumbSize, thumbSize).withCentre (thumbPoint));

        // The focus mark, in the track's cyan: a rim round the thumb (all the height allows)
        // and a dot at its centre.
        if (slider.hasKeyboardFocus (false))
        {
            g.setColour (slider.findColour (juce::Slider::trackColourId));
            g.drawEllipse (juce::Rectangle<float> (thumbSize + 2.0f, thumbSize + 2.0f).withCentre (thumbPoint), 1.5f);
            g.fillEllipse (juce::Rectangle<float> (thumbSize * 0.4f, thumbSize * 0.4f).withCentre (thumbPoint));
        }
    }
}

int HorizontalSliderLookAndFeel::getSliderThumbRadius (juce::Slider&)
{
    // Also the travel margin at each end: the thumb never leaves the component.
    return 15;
}

juce::Slider::SliderLayout HorizontalSliderLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    return juce::LookAndFeel_V2::getSliderLayout (slider);
}
