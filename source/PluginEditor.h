#pragma once

#include "HorizontalSliderLookAndFeel.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

/**
    The plug-in's 800 x 600 window over the product artwork: the big centre knob picks the
    delay mode, five small knobs and three sliders set the rest. Each of those eight has a
    caption that shows the value while dragged and takes a typed value when clicked.

    Everything talks to the processor through its apvts only, so an editor can be opened
    and closed any number of times.
*/
class CrestlowPitchedDelayAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    /** The centre knob: a navy disc, a white ring and a white dot on the current mode. */
    class CenterKnobLAF : public juce::LookAndFeel_V4
    {
    public:
        CenterKnobLAF() = default;
        ~CenterKnobLAF() override = default;

        void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
    };

    /** The small knobs: a thin white ring with a white bar pointer, nothing filled. */
    class SmallRotarySliderLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        SmallRotarySliderLookAndFeel();
        ~SmallRotarySliderLookAndFeel() override = default;

        void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
    };

    explicit CrestlowPitchedDelayAudioProcessorEditor (CrestlowPitchedDelayAudioProcessor& processor);
    ~CrestlowPitchedDelayAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Builds fonts, looks and all children; runs once, later calls do nothing. */
    void initializeControls();

private:
    void setupSmallKnobLabel (juce::Label& label, const juce::String& text, juce::Slider& slider, float minimum, float maximum, const juce::String& suffix, int decimals);
    void attachSliderLabel (juce::Slider& slider, juce::Label& label, float minimum, float maximum, const juce::String& text, const juce::String& suffix, int decimals);

    void showEditableCaption (juce::Label& label, const juce::String& text);
    // The three behaviours every caption shares: value while dragging, caption after, typed entry.
    void connectCaption (juce::Label& label, const juce::String& text, juce::Slider& slider, float minimum, float maximum, const juce::String& suffix, int decimals);
    void applyTypedValue (juce::Label& label, const juce::String& text, juce::Slider& slider, float minimum, float maximum);
    void showModeUnderKnob();

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    CrestlowPitchedDelayAudioProcessor& audioProcessor;
    juce::AudioProcessorValueTreeState& apvts;

    juce::Image backgroundImage;
    juce::Font boldFont30;

    // Declared before the controls; the destructor detaches them from every control first.
    std::unique_ptr<CenterKnobLAF> centerKnobLAF;
    std::unique_ptr<SmallRotarySliderLookAndFeel> smallRotaryLAF;
    std::unique_ptr<HorizontalSliderLookAndFeel> horizontalSliderLAF;

    // Each attachment follows its control so that it goes first.
    juce::Slider modeKnob;
    std::unique_ptr<SliderAttachment> modeAttachment;

    juce::Slider panKnob, timeKnob, pitchKnob, feedbackKnob, filterKnob;
    std::unique_ptr<SliderAttachment> panAttachment, timeAttachment, pitchAttachment, feedbackAttachment, filterAttachment;

    juce::Slider inSlider, mixSlider, outSlider;
    std::unique_ptr<SliderAttachment> inAttachment, mixAttachment, outAttachment;

    juce::Label inLabel, mixLabel, outLabel;
    juce::Label modeLabel;
    juce::Label panLabel, timeLabel, pitchLabel, feedbackLabel, filterLabel;

    juce::Font regularFont18, regularFont15;

    // Our own display names, independent of the parameter's choice names.
    const juce::StringArray modeNames { "PING-PONG L", "CLASSIC", "PING-PONG R" };

    bool controlsInitialised = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CrestlowPitchedDelayAudioProcessorEditor)
};
