#include "PluginEditor.h"

#include <BinaryData.h>

namespace
{
const juce::String modeCaption { "DELAY" };

// The product's cyan, the colour of every focus mark.
const juce::Colour focusColour { 0xff00d1ff };

/** A value as a screen reader says it: rounded, a plus on positive values of two-sided
    settings, never "-0", then the unit. */
juce::String spokenValue (double value, int decimals, bool trimZeros, bool signedSetting, const juce::String& unit)
{
    const auto scale = std::pow (10.0, decimals);
    auto rounded = std::round (value * scale) / scale;

    if (rounded == 0.0)
        rounded = 0.0;

    auto text = juce::String (rounded, decimals);

    if (trimZeros && text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");

    return (signedSetting && rounded > 0.0 ? "+" : "") + text + (unit.isEmpty() ? "" : " " + unit);
}

std::function<juce::String (double)> spokenValues (int decimals, bool trimZeros, bool signedSetting, const juce::String& unit)
{
    return [=] (double value) { return spokenValue (value, decimals, trimZeros, signedSetting, unit); };
}

juce::Font makeFont (const juce::Typeface::Ptr& typeface, float height)
{
    juce::Font font (typeface);
    font.setHeight (height);
    font.setExtraKerningFactor (0.1f);
    return font;
}

juce::Typeface::Ptr embeddedTypeface (const char* data, int size)
{
    return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
}

/** A caption that names its control at rest and shows its value with two decimals and a unit
    otherwise, and reads typed text as a number. */
CaptionTexts numberCaption (const juce::String& caption, juce::Slider& slider, const juce::String& suffix, int decimals)
{
    auto value = [&slider, suffix, decimals] { return juce::String (slider.getValue(), decimals) + suffix; };
    return { [caption] { return caption; }, value, value, {} };
}
} // namespace

//==============================================================================
CrestlowPitchedDelayAudioProcessorEditor::CrestlowPitchedDelayAudioProcessorEditor (CrestlowPitchedDelayAudioProcessor& processor)
    : juce::AudioProcessorEditor (processor)
    , audioProcessor (processor)
    , apvts (processor.apvts)
{
    initializeControls();

    // The image cache keys on the data's address, so reopening the window does not decode again.
    backgroundImage = juce::ImageCache::getFromMemory (BinaryData::background_png, BinaryData::background_pngSize);

    // Screen readers meet the controls as one group under the plug-in's name, and Tab goes
    // round the controls and their captions only: every stop wears a mark, and the stops of a
    // window around the editor (the Standalone's buttons) are for the mouse.
    setTitle (processor.getName());
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);

    // The window itself takes the focus from a click on the artwork or a control, which takes
    // any focus mark away; Tab from here goes to the mode knob.
    setWantsKeyboardFocus (true);

    setSize (800, 600);
}

CrestlowPitchedDelayAudioProcessorEditor::~CrestlowPitchedDelayAudioProcessorEditor()
{
    // No control may still point at a look when the looks go.
    for (auto* slider : { &modeKnob, &panKnob, &timeKnob, &pitchKnob, &feedbackKnob, &filterKnob, &inSlider, &mixSlider, &outSlider })
        slider->setLookAndFeel (nullptr);

    for (auto* label : { &inLabel, &mixLabel, &outLabel, &modeLabel, &panLabel, &timeLabel, &pitchLabel, &feedbackLabel, &filterLabel })
        label->setLookAndFeel (nullptr);

    for (int i = 0; i < getNumChildComponents(); ++i)
        if (auto* child = getChildComponent (i))
            child->setLookAndFeel (nullptr);

    horizontalSliderLAF.reset();
    smallRotaryLAF.reset();
    centerKnobLAF.reset();
}

//==============================================================================
void CrestlowPitchedDelayAudioProcessorEditor::initializeControls()
{
    if (controlsInitialised)
        return;

    auto regular = embeddedTypeface (BinaryData::DMSans_400Regular_ttf, BinaryData::DMSans_400Regular_ttfSize);
    regularFont18 = makeFont (regular, 18.0f);
    regularFont15 = makeFont (regular, 15.0f);

    // DM Sans Bold already reports a bold style, so adding the flag keeps the embedded
    // typeface (a real style change would make JUCE look the family up by name instead).
    juce::Font bold (embeddedTypeface (BinaryData::DMSans_700Bold_ttf, BinaryData::DMSans_700Bold_ttfSize));
    bold.setStyleFlags (bold.getStyleFlags() | juce::Font::bold);
    bold.setHeight (30.0f);
    bold.setExtraKerningFactor (0.1f);
    boldFont30 = bold;

    centerKnobLAF = std::make_unique<CenterKnobLAF>();
    smallRotaryLAF = std::make_unique<SmallRotarySliderLookAndFeel>();
    horizontalSliderLAF = std::make_unique<HorizontalSliderLookAndFeel>();

    modeKnob.setLookAndFeel (centerKnobLAF.get());
    modeKnob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    modeKnob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    modeKnob.setRange (0.0, 2.0, 1.0);
    modeKnob.setNumDecimalPlacesToDisplay (0);
    modeKnob.setTextValueSuffix ({});
    modeKnob.setPopupDisplayEnabled (false, false, this);
    addAndMakeVisible (modeKnob);
    modeAttachment = std::make_unique<SliderAttachment> (apvts, "mode", modeKnob);
    modeKnob.onValueChange = [this]
    {
        // Only the user's hand or keyboard names the mode; host and automation changes stay silent.
        if (modeKnob.isMouseButtonDown() || modeKnob.hasKeyboardFocus (false))
            showModeUnderKnob();
    };
    modeKnob.onDragStart = [this] { showModeUnderKnob(); };
    modeKnob.onDragEnd = [this]
    {
        if (! modeKnob.hasKeyboardFocus (false))
            modeLabel.setText (modeCaption, juce::dontSendNotification);
    };
    modeKnob.onFocusChange = [this]
    {
        if (modeKnob.hasKeyboardFocus (false))
            showModeUnderKnob();
        else if (! modeKnob.isMouseButtonDown())
            modeLabel.setText (modeCaption, juce::dontSendNotification);
    };
    modeKnob.addMouseListener (this, false);

    auto setUpControl = [this] (ParameterSlider& control, std::unique_ptr<SliderAttachment>& attachment, const char* parameterID,
                                 juce::LookAndFeel& look, juce::Slider::SliderStyle style)
    {
        control.setLookAndFeel (&look);
        control.setSliderStyle (style);
        control.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        control.setName (parameterID);
        addAndMakeVisible (control);
        attachment = std::make_unique<SliderAttachment> (apvts, parameterID, control);
        control.addMouseListener (this, false);
    };
    const auto rotary = juce::Slider::RotaryVerticalDrag;
    setUpControl (panKnob, panAttachment, "pan", *smallRotaryLAF, rotary);
    setUpControl (timeKnob, timeAttachment, "time", *smallRotaryLAF, rotary);
    setUpControl (pitchKnob, pitchAttachment, "pitch", *smallRotaryLAF, rotary);
    setUpControl (feedbackKnob, feedbackAttachment, "feedback", *smallRotaryLAF, rotary);
    setUpControl (filterKnob, filterAttachment, "filter", *smallRotaryLAF, rotary);

    const auto horizontal = juce::Slider::LinearHorizontal;
    setUpControl (inSlider, inAttachment, "in", *horizontalSliderLAF, horizontal);
    setUpControl (mixSlider, mixAttachment, "mix", *horizontalSliderLAF, horizontal);
    setUpControl (outSlider, outAttachment, "out", *horizontalSliderLAF, horizontal);

    for (auto* label : { &inLabel, &mixLabel, &outLabel })
    {
        addAndMakeVisible (*label);
        label->setFont (regularFont18);
        label->setJustificationType (juce::Justification::centred);
    }

    modeLabel.setFont (boldFont30);
    modeLabel.setJustificationType (juce::Justification::centred);
    modeLabel.setText (modeCaption, juce::dontSendNotification);
    modeLabel.setEditable (false, false, false);
    addAndMakeVisible (modeLabel);

    timeSync = std::make_unique<TimeSync> (audioProcessor, timeKnob, timeAttachment, timeLabel);

    setupSmallKnobLabel (panLabel, panKnob, numberCaption ("PAN", panKnob, " %", 2));
    setupSmallKnobLabel (timeLabel, timeKnob, timeSync->captionTexts (numberCaption ("TIME", timeKnob, " ms", 2)));
    setupSmallKnobLabel (pitchLabel, pitchKnob, numberCaption ("PITCH", pitchKnob, " st", 2));
    setupSmallKnobLabel (feedbackLabel, feedbackKnob, numberCaption ("FEED", feedbackKnob, " dB", 2));
    setupSmallKnobLabel (filterLabel, filterKnob, numberCaption ("FILTER", filterKnob, {}, 2));

    attachSliderLabel (inSlider, inLabel, numberCaption ("IN", inSlider, " dB", 2));
    attachSliderLabel (mixSlider, mixLabel, numberCaption ("MIX", mixSlider, " %", 2));
    attachSliderLabel (outSlider, outLabel, numberCaption ("OUT", outSlider, " dB", 2));

    // The screen readers' Sync element, last of the children (it shows only where there is a tempo).
    addChildComponent (timeSync->syncElement());

    describeControls();

    // An instance saved synced opens with the knob on the note values.
    timeSync->follow();

    controlsInitialised = true;
}

void CrestlowPitchedDelayAudioProcessorEditor::describeControls()
{
    struct Control
    {
        ParameterSlider& control;
        const char* parameterID;
        juce::Label* caption;
        const char* name;
        std::function<juce::String (double)> valueText; // empty: the parameter's own (the mode's name)
        double keyStep, fineKeyStep;                     // arrow keys, without and with Shift
    };

    // Filter is a position from -100 (low-pass) through 0 (off) to +100 (high-pass): no unit.
    const Control controls[] = {
        { modeKnob, "mode", nullptr, "Delay mode", {}, 1.0, 1.0 },
        { panKnob, "pan", &panLabel, "Pan", spokenValues (0, false, true, "%"), 1.0, 0.1 },
        { timeKnob, "time", &timeLabel, "Time", spokenValues (0, false, false, "ms"), 10.0, 1.0 },
        { pitchKnob, "pitch", &pitchLabel, "Pitch", spokenValues (2, true, true, "st"), 1.0, 0.1 },
        { feedbackKnob, "feedback", &feedbackLabel, "Feedback", spokenValues (1, false, false, "dB"), 0.5, 0.1 },
        { filterKnob, "filter", &filterLabel, "Filter", spokenValues (0, false, true, {}), 1.0, 0.1 },
        { inSlider, "in", &inLabel, "Input", spokenValues (1, false, true, "dB"), 0.5, 0.1 },
        { mixSlider, "mix", &mixLabel, "Mix", spokenValues (0, false, false, "%"), 1.0, 0.1 },
        { outSlider, "out", &outLabel, "Output", spokenValues (1, false, true, "dB"), 0.5, 0.1 },
    };

    // Tab goes in reading order: the mode knob, then each control followed by its caption.
    int focusOrder = 1;

    for (const auto& c : controls)
    {
        c.control.setTitle (c.name);
        c.control.setExplicitFocusOrder (focusOrder++);
        c.control.setHostMenuParameter (apvts.getParameter (c.parameterID));
        c.control.setKeySteps (c.keyStep, c.fineKeyStep);

        if (c.valueText != nullptr)
            c.control.textFromValueFunction = c.valueText;

        if (auto* caption = c.caption)
        {
            const auto prompt = juce::String ("Type ") + (juce::String ("AEIOU").containsChar (c.name[0]) ? "an " : "a ") + c.name + " value";
            caption->setExplicitFocusOrder (focusOrder++);
            caption->setTooltip (prompt); // also the title of its text box
        }

        // Screen readers meet Sync after the TIME caption; Tab passes it by.
        if (&c.control == &timeKnob)
            timeSync->syncElement().setExplicitFocusOrder (focusOrder++);
    }
}

void CrestlowPitchedDelayAudioProcessorEditor::showModeUnderKnob()
{
    // Out-of-range indices read as an empty string, which simply blanks the display.
    modeLabel.setText (modeNames[(int) modeKnob.getValue()], juce::dontSendNotification);
}

//==============================================================================
void CrestlowPitchedDelayAudioProcessorEditor::setupSmallKnobLabel (juce::Label& label, ParameterSlider& slider, const CaptionTexts& texts)
{
    label.setFont (regularFont15);
    label.setJustificationType (juce::Justification::centred);
    showEditableCaption (label, texts.atRest());
    addAndMakeVisible (label);
    connectCaption (label, slider, texts);
}

void CrestlowPitchedDelayAudioProcessorEditor::attachSliderLabel (ParameterSlider& slider, juce::Label& label, const CaptionTexts& texts)
{
    // Font, justification and place among the children were given by initializeControls.
    showEditableCaption (label, texts.atRest());
    connectCaption (label, slider, texts);
}

void CrestlowPitchedDelayAudioProcessorEditor::showEditableCaption (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    // A single click opens the text editor; clicking away commits like Return.
    label.setEditable (true, true, false);
}

void CrestlowPitchedDelayAudioProcessorEditor::connectCaption (juce::Label& label, ParameterSlider& slider, const CaptionTexts& texts)
{
    auto showValue = [texts, &label]
    {
        label.setText (texts.whileHeld(), juce::dontSendNotification);
    };

    auto showCaption = [texts, &label]
    {
        label.setText (texts.atRest(), juce::dontSendNotification);
    };

    slider.onValueChange = [showValue, &slider]
    {
        // Only a value the user is dragging or keying is shown; host, automation and typed values are not.
        if (slider.isMouseButtonDown() || slider.hasKeyboardFocus (false))
            showValue();
    };

    slider.onDragEnd = [showCaption, &slider]
    {
        if (! slider.hasKeyboardFocus (false))
            showCaption();
    };

    slider.onFocusChange = [showValue, showCaption, &slider]
    {
        if (slider.hasKeyboardFocus (false))
            showValue();
        else if (! slider.isMouseButtonDown())
            showCaption();
    };

    // An opened caption holds the current value, selected, so typing replaces it.
    label.onEditorShow = [texts, &label]
    {
        if (auto* box = label.getCurrentTextEditor())
        {
            box->setText (texts.toEdit(), false);
            box->selectAll();
            box->setTitle (label.getTooltip());
        }
    };

    label.onEditorHide = [this, texts, showValue, showCaption, &label, &slider]
    {
        // The value it opened with, left as it was, is no entry. (Taking the text may already
        // show something else in the label.)
        if (const auto typed = label.getText(); typed != texts.toEdit())
            if (texts.takeTyped == nullptr || ! texts.takeTyped (typed))
                applyTypedValue (typed, slider);

        // Return and Escape hand the focus back to the control; a click elsewhere leaves it to the click.
        if (label.hasKeyboardFocus (true) && ! juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
            slider.grabKeyboardFocus();

        // The text editor tells of its end only after the focus has moved (Shift-Tab may
        // already be back on the control), so the caption follows where the focus is now.
        if (slider.hasKeyboardFocus (false))
            showValue();
        else
            showCaption();
    };
}

void CrestlowPitchedDelayAudioProcessorEditor::applyTypedValue (const juce::String& typed, ParameterSlider& slider)
{
    // Escape, an empty Return or letters only: keep the setting rather than apply a made-up 0.
    if (typed.containsAnyOf ("0123456789"))
    {
        auto* parameter = apvts.getParameter (slider.getName());
        const auto minimum = parameter != nullptr ? parameter->getNormalisableRange().start : (float) slider.getMinimum();
        const auto maximum = parameter != nullptr ? parameter->getNormalisableRange().end : (float) slider.getMaximum();
        const auto value = juce::jlimit (minimum, maximum, (float) typed.retainCharacters ("0123456789.-").getDoubleValue());

        if (parameter != nullptr)
        {
            // One gesture, so the host records the entry as a single automation change.
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
            parameter->endChangeGesture();
        }

        slider.setValue (value, juce::dontSendNotification);
    }
}

//==============================================================================
void CrestlowPitchedDelayAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);

    // The artwork is drawn at twice the window's resolution and scaled down.
    if (backgroundImage.isValid())
        g.drawImage (backgroundImage, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}

void CrestlowPitchedDelayAudioProcessorEditor::mouseDown (const juce::MouseEvent&)
{
    // Here for presses on the artwork and on every control: mouse use takes the keyboard
    // focus, and with it any focus mark, back to the window.
    grabKeyboardFocus();
}

void CrestlowPitchedDelayAudioProcessorEditor::parentHierarchyChanged()
{
    // The Standalone's window has buttons of its own (Options, and "Settings..." on the bar
    // that says the input is muted) that would be Tab stops without a mark: they are left
    // to the mouse, so that every stop the keyboard reaches shows itself.
    if (processor.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
        return;

    std::function<void (juce::Component&)> leaveToTheMouse = [this, &leaveToTheMouse] (juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
        {
            if (child == this)
                continue;

            if (dynamic_cast<juce::Button*> (child) != nullptr)
                child->setWantsKeyboardFocus (false);

            leaveToTheMouse (*child);
        }
    };

    if (auto* window = getTopLevelComponent(); window != this)
        leaveToTheMouse (*window);
}

bool CrestlowPitchedDelayAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    // From the window itself, Tab starts the round at the mode knob and Shift-Tab at the
    // last caption, instead of leaving the editor.
    if (! hasKeyboardFocus (false) || ! key.isKeyCode (juce::KeyPress::tabKey)
        || key.getModifiers().isCommandDown() || key.getModifiers().isCtrlDown() || key.getModifiers().isAltDown())
        return false;

    const auto stops = createKeyboardFocusTraverser()->getAllComponents (this);

    if (stops.empty())
        return false;

    auto* stop = key.getModifiers().isShiftDown() ? stops.back() : stops.front();

    // A caption reached by Tab opens for typing, as it does from its control.
    if (auto* caption = dynamic_cast<juce::Label*> (stop))
        caption->showEditor();
    else
        stop->grabKeyboardFocus();

    return true;
}

void CrestlowPitchedDelayAudioProcessorEditor::resized()
{
    if (! controlsInitialised)
        return;

    modeKnob.setBounds (300, 175, 200, 200);

    const std::pair<juce::Slider*, int> knobColumns[] = {
        { &panKnob, 227 },
        { &timeKnob, 303 },
        { &pitchKnob, 380 },
        { &feedbackKnob, 457 },
        { &filterKnob, 534 },
    };

    for (auto& [knob, x] : knobColumns)
        knob->setBounds (x, 456, 38, 38);

    timeSync->syncElement().setBounds (timeKnob.getBounds());

    modeLabel.setBounds (modeKnob.getX() + modeKnob.getWidth() / 2 - 130, 383, 261, 33);

    const std::pair<juce::Label*, juce::Slider*> captions[] = {
        { &panLabel, &panKnob },
        { &timeLabel, &timeKnob },
        { &pitchLabel, &pitchKnob },
        { &feedbackLabel, &feedbackKnob },
        { &filterLabel, &filterKnob },
    };

    for (auto& [label, knob] : captions)
        label->setBounds (knob->getX() + knob->getWidth() / 2 - 40, knob->getBottom() + 5, 80, 17);

    inLabel.setBounds (77, 564, 73, 19);
    mixLabel.setBounds (364, 564, 73, 19);
    outLabel.setBounds (650, 564, 73, 19);

    // Each slider is centred over its value label (167 px wide, half of it is 83.6 by design).
    const std::pair<juce::Slider*, juce::Label*> sliderRows[] = {
        { &inSlider, &inLabel },
        { &mixSlider, &mixLabel },
        { &outSlider, &outLabel },
    };

    for (auto& [slider, label] : sliderRows)
        slider->setBounds (juce::roundToInt ((float) label->getX() + (float) label->getWidth() * 0.5f - 83.6f), label->getY() - 28, 167, 18);
}

//==============================================================================
CrestlowPitchedDelayAudioProcessorEditor::SmallRotarySliderLookAndFeel::SmallRotarySliderLookAndFeel()
{
    setColour (juce::Slider::thumbColourId, juce::Colours::white);
    setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colours::transparentWhite);
    setColour (juce::Slider::rotarySliderFillColourId, juce::Colours::transparentWhite);
}

void CrestlowPitchedDelayAudioProcessorEditor::CenterKnobLAF::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const juce::Rectangle<float> face ((float) x + 2.0f, (float) y + 2.0f, (float) width - 4.0f, (float) height - 4.0f);

    g.setColour (juce::Colour (0xff021625));
    g.fillEllipse (face);

    if (slider.hasKeyboardFocus (false))
    {
        g.setColour (focusColour);
        g.drawEllipse (face.reduced (6.0f), 3.0f);
    }

    g.setColour (juce::Colours::white);
    g.drawEllipse (face, 2.0f);

    const auto angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    const auto radius = juce::jmin (face.getWidth(), face.getHeight()) * 0.5f;
    const juce::Point<float> centre (face.getX() + radius, face.getY() + radius);
    const auto dot = centre + juce::Point<float> (std::cos (angle - 1.5707964f), std::sin (angle - 1.5707964f)) * (0.7f * radius);
    const auto diameter = 0.12f * face.getWidth();

    g.fillEllipse (dot.x - diameter * 0.5f, dot.y - diameter * 0.5f, diameter, diameter);
}

void CrestlowPitchedDelayAudioProcessorEditor::SmallRotarySliderLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    if (slider.hasKeyboardFocus (false))
    {
        // No room outside the ring: the ring itself becomes the mark.
        g.setColour (focusColour);
        g.drawEllipse ((float) x + 1.0f, (float) y + 1.0f, (float) width - 2.0f, (float) height - 2.0f, 2.0f);
    }
    else
    {
        g.setColour (juce::Colours::white);
        g.drawEllipse ((float) x + 0.5f, (float) y + 0.5f, (float) width - 1.0f, (float) height - 1.0f, 1.0f);
    }

    g.setColour (juce::Colours::white);

    const auto radius = 0.85f * juce::jmin ((float) width * 0.5f, (float) height * 0.5f);
    const auto angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);

    // A thin bar pointing straight up from just above the centre, then turned to the value.
    juce::Path pointer;
    pointer.addRoundedRectangle (-0.05f * radius, -radius - 2.8f, 0.1f * radius, 0.95f * radius, 0.2f, 0.2f, true, true, true, true);
    pointer.applyTransform (juce::AffineTransform::rotation (angle).translated ((float) x + (float) width * 0.5f, (float) y + (float) height * 0.5f));
    g.fillPath (pointer);
}
