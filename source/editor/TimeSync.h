#pragma once

#include "CaptionTexts.h"
#include "ParameterSlider.h"
#include "PluginProcessor.h"

/**
    The TIME control's side of tempo sync.

    While Sync is on, the TIME knob turns through the note values (1/32 to 1/1, never to Off)
    instead of DelayTime, and its caption names the note value with the time it gives at the
    host's tempo, at rest too: "1/8d 375 ms"; "1/1 2000 max" or "1/32 150 min" where
    DelayTime's range cuts it; "1/8d no tempo" while the host gives none. The caption follows
    the host's tempo as it changes.

    Typed into the caption, a note value ("1/8.", "1/4t", "1/8 dotted") turns Sync on and
    leaves DelayTime as it was; "off" turns it off; a time in ms sets DelayTime and turns it
    off. The knob's context menu offers the note values beside the host's items.

    Screen readers find a Sync element over the knob, drawn by nobody and out of the Tab
    round (the caption is the keyboard's way in), that says and takes the note value.

    The Standalone has no tempo to follow: there Sync stays off, a typed note value is refused
    with the reason, and the menu says why it has no note values.
*/
class TimeSync : private juce::Timer
{
public:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    /** The knob's attachment is replaced as the knob moves between DelayTime and Sync. */
    TimeSync (CrestlowPitchedDelayAudioProcessor& processor, ParameterSlider& timeKnob,
              std::unique_ptr<SliderAttachment>& timeKnobAttachment, juce::Label& timeCaption);
    ~TimeSync() override;

    /** The caption's texts: the plain ones while Sync is off, the note value while it is on. */
    CaptionTexts captionTexts (const CaptionTexts& plain);

    /** The screen readers' Sync element; the editor adds it and places it over the knob. */
    ParameterSlider& syncElement() { return element; }

    /** Puts the knob, and with it the caption, on what it turns now, once the editor has
        described the knob. A change while the knob is held waits for its release, so each
        drag's gesture ends where it began and the caption matches the knob throughout. */
    void follow();

private:
    bool isSynced() const;
    int division() const;
    void setSync (int index);
    bool takeTyped (const juce::String& typed);
    void addMenuItems (juce::PopupMenu& menu);
    void showNotice (const juce::String& shortText, const juce::String& spoken);
    void refreshCaption();
    void timerCallback() override;

    CrestlowPitchedDelayAudioProcessor& processor;
    juce::AudioParameterChoice& syncParameter;
    ParameterSlider& knob;
    std::unique_ptr<SliderAttachment>& knobAttachment;
    juce::Label& caption;
    const bool standalone;

    CaptionTexts texts;

    // What the knob and caption show now (isSynced() may be ahead while the knob is held).
    // The knob as the editor described it for DelayTime is given back when Sync goes off.
    bool knobFollowsSync = false;
    std::function<juce::String (double)> plainKnobText;
    double plainKeyStep = 0.0, plainFineKeyStep = 0.0;

    double shownTempo = 0.0;
    juce::String notice; // shown instead of the caption for a few seconds, or until a setting moves
    juce::uint32 noticeEnds = 0;

    ParameterSlider element;
    std::unique_ptr<SliderAttachment> elementAttachment;

    // Message-thread news of the two settings (host and automation changes included).
    juce::ParameterAttachment syncListener, timeListener;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimeSync)
};
