#include "TimeSync.h"

#include "TempoDivision.h"

namespace
{
// The caption is 80 px of 15 px text: "1/16 triplet" becomes "1/16t", "1/8 dotted" "1/8d".
juce::String shortName (int division)
{
    return TempoDivision::names()[division].replace (" triplet", "t").replace (" dotted", "d");
}

/** A note value as typed: one of the divisions, or "off". */
std::optional<int> typedDivision (const juce::String& text)
{
    if (text.trim().equalsIgnoreCase ("off"))
        return TempoDivision::off;

    return TempoDivision::parse (text);
}

/** One host gesture, and none where the setting is already there. */
void setChoice (juce::AudioParameterChoice& parameter, int index)
{
    if (parameter.getIndex() == index)
        return;

    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (parameter.convertTo0to1 ((float) index));
    parameter.endChangeGesture();
}

juce::AudioParameterChoice& syncParameterOf (CrestlowPitchedDelayAudioProcessor& processor)
{
    return *dynamic_cast<juce::AudioParameterChoice*> (processor.apvts.getParameter ("sync"));
}

/** A note value with the time it gives at a tempo, as the caption shows it ("1/8d 375 ms",
    "1/1 2000 max", "1/32 150 min", "1/8d no tempo") or as a screen reader says it
    ("1/8 dotted, 375 ms", "1/1, 2000 ms, the longest time", "1/8 dotted, no host tempo"). */
juce::String describeDivision (int division, double beatsPerMinute, bool spoken)
{
    const auto name = (spoken ? TempoDivision::names()[division] : shortName (division)) + (spoken ? ", " : " ");
    const auto ms = TempoDivision::milliseconds (division, beatsPerMinute);

    if (ms <= 0.0)
        return name + (spoken ? "no host tempo" : "no tempo");

    // What is heard: the processor's own clamp to DelayTime's range.
    const auto heard = juce::String (juce::roundToInt (CrestlowPitchedDelayAudioProcessor::delayTimeMs (0.0f, division, beatsPerMinute)));

    if (ms > CrestlowPitchedDelayAudioProcessor::longestTimeMs)
        return name + heard + (spoken ? " ms, the longest time" : " max");

    if (ms < CrestlowPitchedDelayAudioProcessor::shortestTimeMs)
        return name + heard + (spoken ? " ms, the shortest time" : " min");

    return name + heard + " ms";
}
} // namespace

//==============================================================================
TimeSync::TimeSync (CrestlowPitchedDelayAudioProcessor& p, ParameterSlider& timeKnob,
                    std::unique_ptr<SliderAttachment>& timeKnobAttachment, juce::Label& timeCaption)
    : processor (p)
    , syncParameter (syncParameterOf (p))
    , knob (timeKnob)
    , knobAttachment (timeKnobAttachment)
    , caption (timeCaption)
    , standalone (p.wrapperType == juce::AudioProcessor::wrapperType_Standalone)
    , syncListener (syncParameter, [this] (float)
                    {
                        notice.clear();
                        follow();
                        refreshCaption();
                    })
    , timeListener (*p.apvts.getParameter ("time"), [this] (float)
                    {
                        if (notice.isNotEmpty())
                        {
                            notice.clear();
                            refreshCaption();
                        }
                    })
{
    // The note values with their times need the caption's whole width; centred text such as
    // "TIME" sits where it did.
    caption.setBorderSize ({ 1, 0, 1, 0 });

    knob.addMenuItems = [this] (juce::PopupMenu& menu) { addMenuItems (menu); };

    element.setName ("sync");
    element.setTitle ("Sync");
    element.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    element.setWantsKeyboardFocus (false);
    element.setInterceptsMouseClicks (false, false);
    element.setAlpha (0.0f); // the TIME knob and its caption show the setting
    elementAttachment = std::make_unique<SliderAttachment> (p.apvts, "sync", element);
    element.textFromValueFunction = [] (double value) { return TempoDivision::names()[juce::roundToInt (value)]; };
    element.valueFromTextFunction = [this] (const juce::String& text) { return (double) typedDivision (text).value_or (division()); };
    element.setKeySteps (1.0, 1.0);
    element.setHostMenuParameter (&syncParameter);
    element.setVisible (! standalone);

    shownTempo = processor.getHostTempo();
    startTimerHz (4);
}

TimeSync::~TimeSync()
{
    // The knob outlives this by a moment: nothing of it may call back here.
    knob.addMenuItems = nullptr;

    if (knobFollowsSync)
    {
        knob.textFromValueFunction = plainKnobText;
        knob.valueFromTextFunction = nullptr;
    }
}

CaptionTexts TimeSync::captionTexts (const CaptionTexts& plain)
{
    auto shown = [this] (const std::function<juce::String()>& plainText)
    {
        return [this, plainText]
        {
            if (notice.isNotEmpty())
                return notice;

            return knobFollowsSync ? describeDivision (division(), processor.getHostTempo(), false) : plainText();
        };
    };

    texts.atRest = shown (plain.atRest);
    texts.whileHeld = shown (plain.whileHeld);
    // Opened while synced, the caption holds the note value's full name, which reads back as itself.
    texts.toEdit = [this, plainText = plain.toEdit] { return knobFollowsSync ? TempoDivision::names()[division()] : plainText(); };
    texts.takeTyped = [this] (const juce::String& typed) { return takeTyped (typed); };
    return texts;
}

//==============================================================================
bool TimeSync::isSynced() const
{
    return ! standalone && division() != TempoDivision::off;
}

int TimeSync::division() const
{
    return syncParameter.getIndex();
}

void TimeSync::setSync (int index)
{
    setChoice (syncParameter, index);
}

void TimeSync::follow()
{
    const auto synced = isSynced();

    if (synced == knobFollowsSync || knob.isMouseButtonDown())
        return;

    if (synced)
    {
        plainKnobText = knob.textFromValueFunction;
        plainKeyStep = knob.getKeyStep (false);
        plainFineKeyStep = knob.getKeyStep (true);
    }

    // Set first: the new attachment shows its value at once, in the caption too if focused.
    knobFollowsSync = synced;
    knobAttachment.reset();
    knobAttachment = std::make_unique<SliderAttachment> (processor.apvts, synced ? "sync" : "time", knob);

    if (synced)
    {
        // Turning goes through the note values; Off is left to typing, the menu and the host.
        knob.setRange (1.0, (double) TempoDivision::count() - 1.0, 1.0);
        knob.textFromValueFunction = [this] (double value) { return describeDivision (juce::roundToInt (value), processor.getHostTempo(), true); };
        knob.valueFromTextFunction = [this] (const juce::String& text) { return (double) TempoDivision::parse (text).value_or (division()); };
        knob.setKeySteps (1.0, 1.0);
        knob.setHostMenuParameter (&syncParameter);
    }
    else
    {
        knob.textFromValueFunction = plainKnobText;
        knob.setKeySteps (plainKeyStep, plainFineKeyStep);
        knob.setHostMenuParameter (processor.apvts.getParameter ("time"));
    }

    refreshCaption();
}

//==============================================================================
bool TimeSync::takeTyped (const juce::String& typed)
{
    // A time in ms: Sync goes off, and the caption reads the number as it always has.
    if (! typed.containsChar ('/') && typed.containsAnyOf ("0123456789"))
    {
        setSync (TempoDivision::off);
        return false;
    }

    // A slash makes it a note value or nothing, never a number of ms. The synced caption
    // itself ("1/8d 375 ms", what Escape leaves in the label) is no note value: refused.
    const auto index = typedDivision (typed);

    if (! index.has_value())
        return typed.containsChar ('/');

    if (standalone && *index != TempoDivision::off)
        showNotice ("no host tempo", "Sync needs a host tempo: the Standalone has none");
    else
        setSync (*index);

    return true;
}

void TimeSync::addMenuItems (juce::PopupMenu& menu)
{
    if (standalone)
    {
        menu.addItem ("Sync to tempo (needs a host tempo)", false, false, nullptr);
        return;
    }

    // The items hold the parameter, which outlives any editor, never this.
    juce::PopupMenu divisions;

    for (int index = 0; index < TempoDivision::count(); ++index)
    {
        divisions.addItem (TempoDivision::names()[index], true, index == division(), [parameter = &syncParameter, index] { setChoice (*parameter, index); });

        if (index == TempoDivision::off)
            divisions.addSeparator();
    }

    menu.addSubMenu ("Sync to tempo", divisions);
}

//==============================================================================
void TimeSync::showNotice (const juce::String& shortText, const juce::String& spoken)
{
    notice = shortText;
    noticeEnds = juce::Time::getMillisecondCounter() + 3000;
    refreshCaption();
    juce::AccessibilityHandler::postAnnouncement (spoken, juce::AccessibilityHandler::AnnouncementPriority::medium);
}

void TimeSync::refreshCaption()
{
    // Setting a label's text would close its open text box and lose what is being typed.
    if (caption.isBeingEdited() || texts.atRest == nullptr)
        return;

    const auto held = knob.isMouseButtonDown() || knob.hasKeyboardFocus (false);
    caption.setText (held ? texts.whileHeld() : texts.atRest(), juce::dontSendNotification);
}

void TimeSync::timerCallback()
{
    follow(); // a change that waited for the knob's release

    auto changed = false;

    if (notice.isNotEmpty() && juce::Time::getMillisecondCounter() >= noticeEnds)
    {
        notice.clear();
        changed = true;
    }

    // The host's tempo is polled: the audio thread only stores it.
    if (const auto tempo = processor.getHostTempo(); tempo != shownTempo)
    {
        shownTempo = tempo;

        if (knobFollowsSync)
        {
            changed = true;

            if (auto* handler = knob.getAccessibilityHandler())
                handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
        }
    }

    if (changed)
        refreshCaption();
}
