#pragma once

#include "CaptionTexts.h"
#include "HorizontalSliderLookAndFeel.h"
#include "ParameterSlider.h"
#include "PluginProcessor.h"
#include "TimeSync.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

/**
    The plug-in's 800 x 600 window over the product artwork: the big centre knob picks the
    delay mode, five small knobs and three sliders set the rest. Each of those eight has a
    caption that shows the value while dragged and takes a typed value when clicked.

    Everything talks to the processor through its apvts only, so an editor can be opened
    and closed any number of times.

    From the keyboard: Tab visits the mode knob, then each control followed by its caption
    (which opens for typing, holding the value), and round again; a focused control wears a
    cyan focus mark and its caption shows its value. A press on the artwork or on a control
    takes the focus back to the window, so mouse use looks as it always did.

    With Sync on, the TIME knob and its caption work in note values at the host's tempo
    (see TimeSync).
*/
class CrestlowPitchedDelayAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    /** The centre knob: a navy disc, a white ring and a white dot on the current mode; a
        cyan ring inside the white one while it has the keyboard focus. */
    class CenterKnobLAF : public juce::LookAndFeel_V4
    {
    public:
        CenterKnobLAF() = default;
        ~CenterKnobLAF() override = default;

        void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
    };

    /** The small knobs: a thin white ring with a white bar pointer, nothing filled; the ring
        turns cyan and thicker while the knob has the keyboard focus. */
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
    /** Also hears presses on the controls: mouse use takes the keyboard focus to the window. */
    void mouseDown (const juce::MouseEvent& event) override;
    /** Tab and Shift-Tab on the window itself start the round of the controls. */
    bool keyPressed (const juce::KeyPress& key) override;
    /** In the Standalone, leaves the window's own buttons to the mouse. */
    void parentHierarchyChanged() override;

    /** Builds fonts, looks and all children; runs once, later calls do nothing. */
    void initializeControls();

private:
    void setupSmallKnobLabel (juce::Label& label, ParameterSlider& slider, const CaptionTexts& texts);
    void attachSliderLabel (ParameterSlider& slider, juce::Label& label, const CaptionTexts& texts);

    void showEditableCaption (juce::Label& label, const juce::String& text);
    // What every caption shares: the value while dragged or focused, the caption otherwise, typed entry.
    void connectCaption (juce::Label& label, ParameterSlider& slider, const CaptionTexts& texts);
    void applyTypedValue (const juce::String& typed, ParameterSlider& slider);
    void showModeUnderKnob();
    // Names, spoken values, Tab order and host menus of the nine controls; the captions' prompts.
    void describeControls();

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
    ParameterSlider modeKnob;
    std::unique_ptr<SliderAttachment> modeAttachment;

    ParameterSlider panKnob, timeKnob, pitchKnob, feedbackKnob, filterKnob;
    std::unique_ptr<SliderAttachment> panAttachment, timeAttachment, pitchAttachment, feedbackAttachment, filterAttachment;

    ParameterSlider inSlider, mixSlider, outSlider;
    std::unique_ptr<SliderAttachment> inAttachment, mixAttachment, outAttachment;

    juce::Label inLabel, mixLabel, outLabel;
    juce::Label modeLabel;
    juce::Label panLabel, timeLabel, pitchLabel, feedbackLabel, filterLabel;

    juce::Font regularFont18, regularFont15;

    // Our own display names, independent of the parameter's choice names.
    const juce::StringArray modeNames { "PING-PONG L", "CLASSIC", "PING-PONG R" };

    // Last, so that it goes first: it works on the TIME knob, its attachment and its caption.
    std::unique_ptr<TimeSync> timeSync;

    bool controlsInitialised = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CrestlowPitchedDelayAudioProcessorEditor)
};
