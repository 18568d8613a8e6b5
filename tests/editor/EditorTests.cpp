// The editor as a user meets it: what is where, what the labels say while controls are
// dragged or typed into, what the host is told, and what ends up on screen.

#include "EditorHarness.h"
#include "TempoDivision.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

namespace
{
using juce::Point;
using juce::Rectangle;

// Bounds are in the parent's coordinates; for the editor's own children that is the editor space
// the tests hand to the harness's press, click and drag.
juce::Point<int> centreOf (const juce::Component& c)
{
    return c.getBounds().getCentre();
}

/** What the host hears from the processor, one line per call. */
struct HostLog : public juce::AudioProcessorListener
{
    // Registers on construction and unregisters on destruction, so it logs only what happens while
    // it lives; tests create it after their setup so setFromHost calls made first are not logged.
    explicit HostLog (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostLog() override { processor.removeListener (this); }

    // The normalised value is converted back to the parameter's own range and printed with two
    // decimals, so a time of 1200 ms shows as "change <index> 1200.00".
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        auto* parameter = processor.getParameters()[index];
        calls.add ("change " + juce::String (index) + " " + juce::String (dynamic_cast<juce::RangedAudioParameter*> (parameter)->convertFrom0to1 (value), 2));
    }
    // Gesture begin and end are logged in the same list, so a test can check that a change sits
    // inside exactly one begin/end pair.
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { calls.add ("begin " + juce::String (index)); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { calls.add ("end " + juce::String (index)); }
    // Non-parameter changes are ignored, keeping the log to parameter traffic only.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    juce::AudioProcessor& processor;
    juce::StringArray calls;
};

// Linear search over the processor's parameters by ID; an unknown ID gives -1.
int parameterIndex (juce::AudioProcessor& processor, const juce::String& parameterID)
{
    for (auto* parameter : processor.getParameters())
        if (dynamic_cast<juce::RangedAudioParameter*> (parameter)->getParameterID() == parameterID)
            return parameter->getParameterIndex();

    return -1;
}
} // namespace

//==============================================================================
TEST (EditorLayout, ChildrenAreStackedNamedPlacedAndCaptioned)
{
    // kind decides which checks apply; text and fontHeight are only set and read for labels.
    struct Child
    {
        const char* kind;
        const char* name;
        Rectangle<int> bounds;
        const char* text;
        float fontHeight;
    };

    // In stacking order, back to front.
    const Child expected[] = {
        { "slider", "", { 300, 175, 200, 200 } },
        { "slider", "pan", { 227, 456, 38, 38 } },
        { "slider", "time", { 303, 456, 38, 38 } },
        { "slider", "pitch", { 380, 456, 38, 38 } },
        { "slider", "feedback", { 457, 456, 38, 38 } },
        { "slider", "filter", { 534, 456, 38, 38 } },
        { "slider", "in", { 30, 536, 167, 18 } },
        { "slider", "mix", { 317, 536, 167, 18 } },
        { "slider", "out", { 603, 536, 167, 18 } },
        { "label", "", { 77, 564, 73, 19 }, "IN", 18.0f },
        { "label", "", { 364, 564, 73, 19 }, "MIX", 18.0f },
        { "label", "", { 650, 564, 73, 19 }, "OUT", 18.0f },
        { "label", "", { 270, 383, 261, 33 }, "DELAY", 30.0f },
        { "label", "", { 206, 499, 80, 17 }, "PAN", 15.0f },
        { "label", "", { 282, 499, 80, 17 }, "TIME", 15.0f },
        { "label", "", { 359, 499, 80, 17 }, "PITCH", 15.0f },
        { "label", "", { 436, 499, 80, 17 }, "FEED", 15.0f },
        { "label", "", { 513, 499, 80, 17 }, "FILTER", 15.0f },
        { "slider", "sync", { 303, 456, 38, 38 } }, // for screen readers only: never drawn
    };

    EditorHarness h;
    auto& editor = *h.editor;
    // The editor has a fixed 800 by 600 size and cannot be resized.
    EXPECT_EQ (editor.getBounds(), Rectangle<int> (0, 0, 800, 600));
    EXPECT_FALSE (editor.isResizable());
    // Asserted, not expected: the loop below indexes children by position and must not run past
    // the end.
    ASSERT_EQ (editor.getNumChildComponents(), (int) std::size (expected));

    // Children are compared by index, so this also checks stacking order; a child added in another
    // place shifts every later row.
    for (int i = 0; i < (int) std::size (expected); ++i)
    {
        SCOPED_TRACE ("child " + std::to_string (i));
        auto* child = editor.getChildComponent (i);
        const auto& want = expected[i];
        EXPECT_EQ (child->getName(), juce::String (want.name));
        EXPECT_EQ (child->getBounds(), want.bounds);
        EXPECT_TRUE (child->isVisible());

        if (juce::String (want.kind) == "slider")
        {
            auto* slider = dynamic_cast<juce::Slider*> (child);
            ASSERT_NE (slider, nullptr);
            // No slider shows its own text box; values are shown through the captions instead.
            EXPECT_EQ (slider->getTextBoxPosition(), juce::Slider::NoTextBox);
        }
        else
        {
            auto* label = dynamic_cast<juce::Label*> (child);
            ASSERT_NE (label, nullptr);
            EXPECT_EQ (label->getText(), juce::String (want.text));
            EXPECT_EQ (label->getFont().getTypefaceName(), "DM Sans");
            // The 30 px label is the mode display: bold, and the only label that cannot be edited;
            // every other label is a regular-weight caption that takes typed entry.
            EXPECT_EQ (label->getFont().getTypefaceStyle(), want.fontHeight == 30.0f ? "Bold" : "Regular");
            EXPECT_FLOAT_EQ (label->getFont().getHeight(), want.fontHeight);
            EXPECT_EQ (label->getJustificationType(), juce::Justification::centred);
            EXPECT_EQ (label->isEditable(), want.fontHeight != 30.0f); // every caption but the mode display
        }
    }
}

//==============================================================================
TEST (EditorModeDisplay, NamesTheModeOnlyWhileTheKnobIsHeld)
{
    EditorHarness h;
    auto& display = h.labelOf ("mode");
    // Steps below are positions relative to the knob's centre, where the press lands.
    const auto knobCentre = centreOf (h.modeKnob());

    // 250 px of vertical drag cover the whole range, so 125 px moves one mode.
    struct Step
    {
        const char* action;
        Point<int> to;
        const char* shown;
        int mode;
    };
    // At rest the display reads DELAY. Pressing names the current mode (1 is CLASSIC). A drag 125
    // px above the press point moves one mode up to 2, and one 125 px below moves one mode down
    // from 1 to 0. Release brings back DELAY while the value stays 0.
    const Step steps[] = {
        { "rest", knobCentre, "DELAY", 1 },
        { "press", knobCentre, "CLASSIC", 1 },
        { "drag", knobCentre.translated (0, -125), "PING-PONG R", 2 },
        { "drag", knobCentre.translated (0, 125), "PING-PONG L", 0 },
        { "release", {}, "DELAY", 0 },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.action);
        const juce::String action (step.action);

        // "rest" takes no action, so its row checks the display before any input.
        if (action == "press")
            h.press (step.to);
        else if (action == "drag")
            h.dragTo (step.to);
        else if (action == "release")
            h.release();

        EXPECT_EQ (display.getText(), juce::String (step.shown));
        EXPECT_EQ (h.value ("mode"), (float) step.mode);
    }
}

TEST (EditorModeDisplay, HostChangesMoveTheKnobButNameNothing)
{
    EditorHarness h;

    // Each host change moves the knob, but the display names a mode only while the knob is held,
    // so it stays at DELAY.
    for (const auto mode : { 0, 2, 1 })
    {
        h.setFromHost ("mode", (float) mode);
        EXPECT_EQ (h.modeKnob().getValue(), (double) mode);
        EXPECT_EQ (h.labelOf ("mode").getText(), "DELAY");
    }
}

TEST (EditorModeDisplay, DoubleClickReturnsToClassic)
{
    EditorHarness h;
    // Starting from mode 0 so the double-click has somewhere to return from.
    h.setFromHost ("mode", 0.0f);

    h.doubleClick (centreOf (h.modeKnob()));

    // Mode 1 is the value the double-click gives, and the display still reads DELAY after it.
    EXPECT_EQ (h.value ("mode"), 1.0f);
    EXPECT_EQ (h.labelOf ("mode").getText(), "DELAY");
}

//==============================================================================
TEST (EditorCaptions, ShowTheValueWhileDraggedAndTheCaptionAfter)
{
    // Small knobs: 250 px of vertical drag span the range. Sliders jump to the pressed point.
    struct Case
    {
        const char* id;
        Point<int> pressAt; // relative to the control's top left
        Point<int> dragBy;
        const char* shown;
        float value;
        const char* caption;
    };
    // Small knobs cover their range in 250 px, so TIME (150 to 2000 ms, default 300) dragged 25 px
    // up moves 10% of 1850, 185 ms, to 485. PITCH dragged 30 px is 12% of its 24 semitones, 2.88.
    // Sliders jump to the pressed point: x 152 of 167 is at the top end, and a drag of 137 px left
    // then takes OUT to its bottom end.
    const Case cases[] = {
        { "time", { 19, 19 }, { 0, -25 }, "485.00 ms", 485.0f, "TIME" },
        { "feedback", { 19, 19 }, { 0, 50 }, "-8.30 dB", -8.3f, "FEED" },
        { "pan", { 19, 19 }, { 0, 250 }, "-100.00 %", -100.0f, "PAN" },
        { "pitch", { 19, 19 }, { 0, -30 }, "2.88 st", 2.88f, "PITCH" },
        { "filter", { 19, 19 }, { 0, -50 }, "40.00", 40.0f, "FILTER" }, // a position, no unit
        { "mix", { 152, 9 }, { 0, 0 }, "100.00 %", 100.0f, "MIX" },
        { "in", { 152, 9 }, { 0, 0 }, "24.00 dB", 24.0f, "IN" },
        { "out", { 152, 9 }, { -137, 0 }, "-24.00 dB", -24.0f, "OUT" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        EditorHarness h;
        auto& label = h.labelOf (c.id);
        // The control's position in the editor plus the case's offset gives the press point in
        // editor space.
        const auto pressPoint = h.control (c.id).getPosition() + c.pressAt;

        h.press (pressPoint);
        h.dragTo (pressPoint + c.dragBy);
        // While held, the caption shows the value with two decimals and its unit.
        EXPECT_EQ (label.getText(), juce::String (c.shown));
        EXPECT_NEAR (h.value (c.id), c.value, 0.005f);

        h.release();
        // On release the caption goes back to the control's name.
        EXPECT_EQ (label.getText(), juce::String (c.caption));
    }
}

TEST (EditorCaptions, HostChangesMoveTheControlsButLeaveTheCaptions)
{
    EditorHarness h;

    for (const auto* id : { "pan", "time", "pitch", "feedback", "filter", "in", "mix", "out" })
    {
        SCOPED_TRACE (id);
        const auto caption = h.labelOf (id).getText();
        // Each control is sent to its range's top end, a value that differs from every default.
        const auto maximum = h.processor.apvts.getParameterRange (id).end;

        h.setFromHost (id, maximum);

        EXPECT_EQ (h.control (id).getValue(), (double) maximum);
        // A host change moves the control but no caption, since nothing is held or focused.
        EXPECT_EQ (h.labelOf (id).getText(), caption);
    }
}

//==============================================================================
TEST (EditorTypedEntry, AppliesTheTypedNumberAsOneHostGesture)
{
    enum class Close { returnKey, clickAway, escape };

    // kept: the setting before the entry stays (nothing reaches the host).
    struct Case
    {
        const char* id;
        const char* typed;
        Close close;
        float expected;
        bool kept;
    };
    // The rows show the parsing rules: values are clamped to the range (5000 to 2000, 0 to 150,
    // "-30 dB" to -24); a comma or anything between digits ends the number ("2,5" gives 25, "1e3"
    // gives 13); a second sign or second point ends it too. Escape, Return on the untouched
    // caption, and text with no number keep the old setting.
    const Case cases[] = {
        { "time", "1200", Close::returnKey, 1200.0f, false },
        { "time", "1200", Close::clickAway, 1200.0f, false },
        { "time", "5000", Close::returnKey, 2000.0f, false }, // clamped to the range
        { "time", "0", Close::returnKey, 150.0f, false },
        { "feedback", "0", Close::returnKey, -0.5f, false },
        { "in", "-30 dB", Close::returnKey, -24.0f, false }, // blank and letters dropped
        { "pan", "2,5", Close::returnKey, 25.0f, false },    // a comma is not a decimal point
        { "mix", "1e3", Close::returnKey, 13.0f, false },    // nor is anything else between digits
        { "pitch", "5-3", Close::returnKey, 5.0f, false },   // a second sign ends the number
        { "pitch", "1.2.3", Close::returnKey, 1.2f, false },
        { "time", "900", Close::escape, 300.0f, true },
        { "time", "", Close::returnKey, 300.0f, true }, // Return on the untouched caption
        { "out", "loud", Close::returnKey, 0.0f, true },
        { "pan", "-", Close::clickAway, 0.0f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " \"" + c.typed + "\"");
        EditorHarness h;
        auto& label = h.labelOf (c.id);
        const auto caption = label.getText();
        // Created after the harness and its defaults, so the log holds only what the entry sends.
        HostLog host (h.processor);

        // One click on the caption opens it for typing.
        h.click (centreOf (label));
        ASSERT_TRUE (label.isBeingEdited());
        h.type (c.typed);

        if (c.close == Close::returnKey)
            h.pressKey (juce::KeyPress (juce::KeyPress::returnKey));
        else if (c.close == Close::escape)
            h.pressKey (juce::KeyPress (juce::KeyPress::escapeKey));
        else
            h.click ({ 60, 60 }); // bare artwork

        // Every way of closing ends the editing.
        EXPECT_FALSE (label.isBeingEdited());
        // Return and Escape give the focus back to the control, whose caption shows its value.
        if (c.close == Close::clickAway)
            EXPECT_EQ (label.getText(), caption);
        else
            EXPECT_EQ (label.getText().upToFirstOccurrenceOf (" ", false, false), juce::String (c.expected, 2));
        EXPECT_NEAR (h.value (c.id), c.expected, 0.005f);
        // The parameter and the control must agree, so the control was updated by the parameter
        // and not left behind.
        EXPECT_NEAR (h.control (c.id).getValue(), c.expected, 0.005);

        const auto index = juce::String (parameterIndex (h.processor, c.id));
        // An applied entry is exactly one begin, one change and one end; a kept one sends nothing
        // at all.
        const auto expectedCalls = c.kept ? juce::StringArray()
                                          : juce::StringArray { "begin " + index, "change " + index + " " + juce::String (c.expected, 2), "end " + index };
        EXPECT_EQ (host.calls.joinIntoString (", "), expectedCalls.joinIntoString (", "));
    }
}

//==============================================================================
TEST (EditorLifecycle, SecondInitializeControlsChangesNothing)
{
    EditorHarness h;
    auto& editor = *h.editor;

    // Each line holds a child's address, its look's address, its bounds and any label text, so the
    // same text before and after proves no child or look was replaced, moved or reset.
    auto describe = [&editor]
    {
        juce::StringArray lines;
        for (auto* child : editor.getChildren())
        {
            auto* label = dynamic_cast<juce::Label*> (child);
            lines.add (juce::String::toHexString ((juce::pointer_sized_int) child) + " "
                       + juce::String::toHexString ((juce::pointer_sized_int) &child->getLookAndFeel()) + " "
                       + child->getBounds().toString() + " " + (label != nullptr ? label->getText() : juce::String()));
        }
        return lines.joinIntoString ("\n");
    };

    // A label away from rest shows that nothing was set up again.
    h.press (centreOf (h.modeKnob()));
    // Taken while the mode knob is pressed, so the display names a mode; setting the labels up
    // again would bring back DELAY and change this text.
    const auto before = describe();

    // Called a second time here, after the harness has already initialised the editor.
    editor.initializeControls();

    EXPECT_EQ (describe(), before);
    h.release();
}

TEST (EditorLifecycle, ReopenedEditorShowsTheCurrentValues)
{
    EditorHarness h;
    // The host sets values while no editor exists, so the reopened editor must read them rather
    // than wait for a change.
    h.closeEditor();
    h.setFromHost ("time", 1234.0f);
    h.setFromHost ("mode", 2.0f);

    h.openEditor();

    EXPECT_EQ (h.control ("time").getValue(), 1234.0);
    EXPECT_EQ (h.modeKnob().getValue(), 2.0);
    // The value shows on the control only; the caption is back to its name.
    EXPECT_EQ (h.labelOf ("time").getText(), "TIME");
}

TEST (EditorLifecycle, ClosingDetachesEveryLookBeforeDeletingIt)
{
    // A child that remembers whether its look was still alive when it was taken away.
    struct LookProbe : public juce::Component
    {
        // Called whenever the probe's look changes; if the look it was given is still alive and is
        // no longer the one in use, the look was taken off before its deletion.
        void lookAndFeelChanged() override
        {
            if (look != nullptr && &getLookAndFeel() != look.get())
                detachedWhileAlive = true;
        }
        // A weak reference turns null when its look is deleted, which tells whether the look was
        // still alive at the moment of change.
        juce::WeakReference<juce::LookAndFeel> look;
        bool detachedWhileAlive = false;
    };

    EditorHarness h;
    // Declared after the harness, so the probes are destroyed first; closing the editor below
    // happens while they are still children of it.
    std::array<LookProbe, 3> probes;
    std::vector<juce::WeakReference<juce::LookAndFeel>> looks;

    // One look from each of the three controls, whatever look each of them uses.
    for (auto* control : { &h.modeKnob(), &h.control ("pan"), &h.control ("in") })
        looks.emplace_back (&control->getLookAndFeel());

    for (size_t i = 0; i < probes.size(); ++i)
    {
        probes[i].look = looks[i];
        // Each probe wears the same look as its control, so when the editor takes that look away
        // it must reach the probe first.
        probes[i].setLookAndFeel (looks[i]);
        // Added as an invisible child, so the editor's own layout and tests of its children are
        // not changed by it.
        h.editor->addChildComponent (probes[i]);
    }

    h.closeEditor();

    for (size_t i = 0; i < probes.size(); ++i)
    {
        // Both must hold: the look was detached while alive, and it did not outlive the editor.
        EXPECT_TRUE (probes[i].detachedWhileAlive) << "look " << i;
        EXPECT_EQ (looks[i].get(), nullptr) << "look " << i << " outlived the editor";
    }
}

//==============================================================================
TEST (EditorDrawing, CentreDotSitsOnTheSelectedMode)
{
    // Dot centres on a circle of 68.6 px round the knob centre (400, 275): lower left, top, lower right.
    const Point<int> dots[] = { { 360, 330 }, { 400, 206 }, { 440, 330 } };
    // The dot of the selected mode must be white and the other two navy.
    const juce::Colour white (0xffffffff), navy (0xff021625);

    EditorHarness h;

    // For each mode set from the host, a fresh snapshot must light the dot of that index and no
    // other.
    for (int mode = 0; mode < 3; ++mode)
    {
        SCOPED_TRACE ("mode " + std::to_string (mode));
        h.setFromHost ("mode", (float) mode);
        const auto image = h.snapshot();

        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (image.getPixelAt (dots[i].x, dots[i].y), i == mode ? white : navy) << "dot position " << i;
    }
}

TEST (EditorDrawing, SliderShowsCyanUpToTheThumbAndGreyBeyond)
{
    // The input slider at 0 dB: its track runs x 45 to 182 along y 545, thumb at 113.5.
    struct Sample
    {
        Point<int> at;
        juce::Colour colour;
    };
    // Points along the input slider's track at its default: the fill colour left of the thumb, the
    // thumb's colour at x 113, and the other colour to its right.
    const Sample samples[] = {
        { { 50, 544 }, juce::Colour (0xff00d1ff) },
        { { 100, 545 }, juce::Colour (0xff00d1ff) },
        { { 113, 545 }, juce::Colour (0xffffffff) },
        { { 130, 544 }, juce::Colour (0xff8a8a8a) },
        { { 178, 545 }, juce::Colour (0xff8a8a8a) },
    };

    EditorHarness h;
    const auto image = h.snapshot();

    for (const auto& s : samples)
        EXPECT_EQ (image.getPixelAt (s.at.x, s.at.y), s.colour) << s.at.toString();
}

TEST (EditorDrawing, ArtworkCoversTheWholeWindow)
{
    EditorHarness h;
    const auto image = h.snapshot();

    // Kept next to the test binary for a look at the whole window.
    const auto file = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("editor-snapshot.png");
    // Deleted first because a FileOutputStream opened on an existing file appends to it, which
    // would leave a stale image behind the new one.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);

    const auto artwork = juce::ImageCache::getFromMemory (BinaryData::background_png, BinaryData::background_pngSize);
    // The artwork is exactly twice the window's size in each direction.
    EXPECT_EQ (artwork.getBounds(), Rectangle<int> (0, 0, 1600, 1200));

    int black = 0;
    // Counts every opaque black pixel in the snapshot; any such pixel means some part of the
    // window was not painted over by the artwork.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            black += image.getPixelAt (x, y) == juce::Colours::black ? 1 : 0;

    EXPECT_EQ (black, 0);
}

//==============================================================================
namespace
{
// The controls with captions, in the order Tab visits them after the mode knob.
const juce::StringArray captionedControls { "pan", "time", "pitch", "feedback", "filter", "in", "mix", "out" };

/** Every accessibility handler under the editor's, depth first. */
void collectHandlers (juce::AccessibilityHandler& handler, std::vector<juce::AccessibilityHandler*>& found)
{
    // Depth first, each handler before its children; the handler passed in is not added itself.
    for (auto* child : handler.getChildren())
    {
        found.push_back (child);
        collectHandlers (*child, found);
    }
}

// Searches every handler under the editor's for the one whose component is this control; nullptr
// when it has none, as for Sync in the Standalone.
juce::AccessibilityHandler* handlerOf (EditorHarness& h, const juce::Component& component)
{
    std::vector<juce::AccessibilityHandler*> all;
    collectHandlers (*h.editor->getAccessibilityHandler(), all);

    for (auto* handler : all)
        if (&handler->getComponent() == &component)
            return handler;

    return nullptr;
}

juce::String spokenValue (EditorHarness& h, const juce::String& id)
{
    auto* handler = handlerOf (h, h.control (id));
    // "(none)" lets a missing handler or value interface fail a comparison instead of
    // dereferencing null.
    return handler != nullptr && handler->getValueInterface() != nullptr ? handler->getValueInterface()->getCurrentValueAsString() : juce::String ("(none)");
}

juce::String captionOf (EditorHarness& h, const juce::String& id)
{
    return h.labelOf (id).getText();
}
} // namespace

TEST (EditorAccessibility, EveryControlIsANamedSliderThatSaysItsValueWithItsUnit)
{
    struct Case
    {
        const char* id;
        const char* name;
        const char* atDefault;
        double step; // one arrow key, as the screen reader is told
        float other;
        const char* atOther;
    };
    // atDefault is the speech at each parameter's default; atOther after the host sets another
    // value. Positive values are spoken with a sign for pan, pitch, filter and the gains, but not
    // for time or mix.
    const Case cases[] = {
        { "mode", "Delay mode", "Classic", 1.0, 0.0f, "Ping-Pong L" },
        { "pan", "Pan", "0 %", 1.0, -40.0f, "-40 %" },
        { "time", "Time", "300 ms", 10.0, 1234.0f, "1234 ms" },
        { "pitch", "Pitch", "0 st", 1.0, 5.0f, "+5 st" },
        { "feedback", "Feedback", "-6.0 dB", 0.5, -0.5f, "-0.5 dB" },
        { "filter", "Filter", "0", 1.0, 25.0f, "+25" },
        { "in", "Input", "0.0 dB", 0.5, 3.0f, "+3.0 dB" },
        { "mix", "Mix", "50 %", 1.0, 100.0f, "100 %" },
        { "out", "Output", "0.0 dB", 0.5, -24.0f, "-24.0 dB" },
    };

    EditorHarness h;
    auto* editorHandler = h.editor->getAccessibilityHandler();
    // Without a native window there are no accessibility handlers, so nothing below could be
    // checked.
    ASSERT_NE (editorHandler, nullptr) << "no accessibility without a native window handle";
    EXPECT_EQ (editorHandler->getTitle(), h.processor.getName());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto* handler = handlerOf (h, h.control (c.id));
        ASSERT_NE (handler, nullptr);
        EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::slider);
        EXPECT_EQ (handler->getTitle(), c.name);
        EXPECT_TRUE (handler->getCurrentState().isFocusable());

        auto* value = handler->getValueInterface();
        ASSERT_NE (value, nullptr);
        EXPECT_EQ (value->getCurrentValueAsString(), c.atDefault);
        // The interval is what one arrow key moves: 10 ms for TIME, 0.5 dB for the gains and
        // feedback, 1 for the rest.
        EXPECT_NEAR (value->getRange().getInterval(), c.step, 1.0e-9);

        // A host change must update what the screen reader says straight away.
        h.setFromHost (c.id, c.other);
        EXPECT_EQ (value->getCurrentValueAsString(), c.atOther);
    }

    // Rounding never says "-0", and fractions are said as far as they go.
    h.setFromHost ("pitch", -0.001f);
    // -0.001 rounds to zero, and is spoken as "0 st" without a minus sign.
    EXPECT_EQ (spokenValue (h, "pitch"), "0 st");
    h.setFromHost ("pitch", -2.5f);
    EXPECT_EQ (spokenValue (h, "pitch"), "-2.5 st");
}

TEST (EditorAccessibility, FilterIsAPositionWithoutAUnitInCaptionSpeechAndHost)
{
    EditorHarness h;
    // Set from the host to a non-zero position, then focused, so the caption shows its value
    // instead of FILTER.
    h.setFromHost ("filter", -15.0f);
    h.focusWindow();
    h.control ("filter").grabKeyboardFocus();

    auto* parameter = h.processor.apvts.getParameter ("filter");
    EXPECT_EQ (captionOf (h, "filter"), "-15.00");
    EXPECT_EQ (spokenValue (h, "filter"), "-15");
    // The parameter carries no unit label, so the host shows the number on its own too.
    EXPECT_EQ (parameter->getLabel(), "");
    EXPECT_EQ (parameter->getCurrentValueAsText(), "-15.00");
}

TEST (EditorAccessibility, CaptionsSayWhatTheyTake)
{
    // Each caption's help text is its prompt; "an" is used before Input and Output.
    const std::pair<const char*, const char*> prompts[] = {
        { "pan", "Type a Pan value" },       { "time", "Type a Time value" },       { "pitch", "Type a Pitch value" },
        { "feedback", "Type a Feedback value" }, { "filter", "Type a Filter value" }, { "in", "Type an Input value" },
        { "mix", "Type a Mix value" },       { "out", "Type an Output value" },
    };

    EditorHarness h;

    for (const auto& [id, prompt] : prompts)
    {
        SCOPED_TRACE (id);
        auto& label = h.labelOf (id);
        auto* handler = handlerOf (h, label);
        ASSERT_NE (handler, nullptr);
        EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::editableText);
        EXPECT_EQ (handler->getHelp(), prompt);

        h.click (centreOf (label));
        // A click opens the caption for typing, and the box it opens carries the same prompt as
        // its title.
        auto* box = label.getCurrentTextEditor();
        ASSERT_NE (box, nullptr);
        ASSERT_NE (box->getAccessibilityHandler(), nullptr);
        EXPECT_EQ (box->getAccessibilityHandler()->getTitle(), prompt);
        // Escape closes the box again so the next caption starts from rest.
        h.pressKey (juce::KeyPress (juce::KeyPress::escapeKey));
    }
}

TEST (EditorAccessibility, AValueSetByAScreenReaderIsOneHostGesture)
{
    EditorHarness h;
    HostLog host (h.processor);
    const auto index = juce::String (parameterIndex (h.processor, "time"));

    auto* handler = handlerOf (h, h.control ("time"));
    ASSERT_NE (handler, nullptr);
    // setValue takes the parameter's own units, not a normalised value.
    handler->getValueInterface()->setValue (1000.0);

    EXPECT_EQ (h.value ("time"), 1000.0f);
    // One gesture, exactly as a typed entry makes.
    EXPECT_EQ (host.calls.joinIntoString (", "), "begin " + index + ", change " + index + " 1000.00, end " + index);
    EXPECT_EQ (captionOf (h, "time"), "TIME"); // nobody has the focus, so the caption stays
}

//==============================================================================
TEST (EditorKeyboard, TabVisitsTheModeKnobThenEachControlAndItsCaptionInReadingOrder)
{
    EditorHarness h;
    HostLog host (h.processor);
    h.focusWindow();
    // focusWindow leaves the focus on the editor itself, so the first Tab goes to the first stop.
    ASSERT_EQ (h.focusedPart(), "editor");

    // The mode knob, then each control followed by its caption: 17 stops in all.
    juce::StringArray expected { "mode" };
    for (const auto& id : captionedControls)
        expected.add (id), expected.add ("caption " + id);

    juce::StringArray visited;
    for (int i = 0; i < expected.size(); ++i)
    {
        h.pressKey (juce::KeyPress (juce::KeyPress::tabKey));
        visited.add (h.focusedPart());

        // The focused control's caption shows its value; every other caption its name.
        const auto part = visited.strings.getLast();
        // Only a focused mode knob names its mode; at every other stop the display reads DELAY.
        EXPECT_EQ (h.labelOf ("mode").getText(), part == "mode" ? "CLASSIC" : "DELAY") << part;
        if (part == "time")
            EXPECT_EQ (captionOf (h, "time"), "300.00 ms");
        if (part == "caption time")
        {
            // Tab opens the caption for typing, holding the current value.
            ASSERT_TRUE (h.labelOf ("time").isBeingEdited());
            // A caption reached by Tab opens for typing at once, holding the current value and
            // unit.
            EXPECT_EQ (h.labelOf ("time").getCurrentTextEditor()->getText(), "300.00 ms");
        }
        if (part == "mix")
            EXPECT_EQ (captionOf (h, "mix"), "50.00 %");
        // Once the focus has moved on, the TIME caption shows its name again.
        if (part == "out")
            EXPECT_EQ (captionOf (h, "time"), "TIME");
    }

    EXPECT_EQ (visited.joinIntoString (", "), expected.joinIntoString (", "));

    // The round closes: no stop without a mark (the window, or anything around the editor)
    // comes between the last caption and the mode knob, either way round.
    const auto shiftTab = juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0);
    // One more Tab after the last caption wraps straight to the mode knob.
    h.pressKey (juce::KeyPress (juce::KeyPress::tabKey));
    EXPECT_EQ (h.focusedPart(), "mode");
    h.pressKey (shiftTab);
    EXPECT_EQ (h.focusedPart(), "caption out");
    // Shift-Tab back onto a caption opens it for typing too.
    EXPECT_TRUE (h.labelOf ("out").isBeingEdited());

    // Shift-Tab goes back the same way.
    h.pressKey (shiftTab);
    EXPECT_EQ (h.focusedPart(), "out");
    EXPECT_EQ (captionOf (h, "out"), "0.00 dB");
    h.pressKey (shiftTab);
    EXPECT_EQ (h.focusedPart(), "caption mix");

    // From the window, Shift-Tab starts at the last caption.
    h.pressKey (juce::KeyPress (juce::KeyPress::escapeKey));
    // Escape first closes the open caption; a click on bare artwork then gives the focus back to
    // the editor.
    h.click ({ 60, 60 });
    ASSERT_EQ (h.focusedPart(), "editor");
    h.pressKey (shiftTab);
    EXPECT_EQ (h.focusedPart(), "caption out");
    h.pressKey (juce::KeyPress (juce::KeyPress::escapeKey));

    // Passing through the captions typed nothing and moved nothing.
    EXPECT_EQ (host.calls.joinIntoString (", "), "");
}

TEST (EditorKeyboard, InTheStandaloneTheWindowsOwnButtonsAreLeftToTheMouse)
{
    // A button beside the editor, as the Standalone's window has ("Options", "Settings...").
    for (const auto wrapper : { juce::AudioProcessor::wrapperType_Standalone, juce::AudioProcessor::wrapperType_VST3 })
    {
        SCOPED_TRACE (juce::AudioProcessor::getWrapperTypeDescription (wrapper));
        // The wrapper type is read when the processor is created, so it is set just before the
        // harness and cleared at once after, leaving later harnesses unaffected.
        juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
        EditorHarness h;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        juce::TextButton settings ("Settings...");
        h.addAndMakeVisible (settings);
        // Closed and reopened so the editor, as it opens, finds the button beside it.
        h.closeEditor();
        h.openEditor();

        const auto standalone = wrapper == juce::AudioProcessor::wrapperType_Standalone;
        // Only in the Standalone does the editor stop the window's own button from taking keyboard
        // focus.
        EXPECT_EQ (settings.getWantsKeyboardFocus(), ! standalone);

        // Either way, Tab goes round the editor's 17 stops and never out to the button.
        h.modeKnob().grabKeyboardFocus();
        juce::StringArray visited;
        for (int i = 0; i < 17; ++i)
        {
            h.pressKey (juce::KeyPress (juce::KeyPress::tabKey));
            visited.add (h.focusedPart());
        }
        // 17 Tabs from the mode knob go round every stop once and land back on it at the last
        // press.
        EXPECT_EQ (visited[16], "mode");
        visited.removeDuplicates (false);
        // Every stop visited is distinct, so none was skipped or visited twice.
        EXPECT_EQ (visited.size(), 17) << visited.joinIntoString (", ");
        EXPECT_FALSE (visited.contains ("elsewhere") || visited.contains ("editor"));
        // The button is destroyed before the harness, so it is taken out while both still exist.
        h.removeChildComponent (&settings);
    }
}

TEST (EditorKeyboard, ArrowsWalkThePitchThroughEveryWholeSemitone)
{
    EditorHarness h;
    h.setFromHost ("pitch", -12.0f);
    h.focusWindow();
    h.control ("pitch").grabKeyboardFocus();

    juce::StringArray off;
    // From -12 each Up must land on the next whole semitone, up to 12; any press that lands off it
    // is recorded with its value and caption.
    for (int semitone = -11; semitone <= 12; ++semitone)
    {
        h.pressKey (juce::KeyPress (juce::KeyPress::upKey));
        if (std::abs (h.value ("pitch") - (float) semitone) > 1.0e-4f || captionOf (h, "pitch") != juce::String (semitone) + ".00 st")
            off.add (juce::String (semitone) + ": " + juce::String (h.value ("pitch"), 7) + ", " + captionOf (h, "pitch"));
    }

    // Ten Shift steps make a whole one again.
    for (int i = 0; i < 10; ++i)
        h.pressKey (juce::KeyPress (juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier, 0));

    EXPECT_EQ (off.joinIntoString ("; "), "");
    EXPECT_NEAR (h.value ("pitch"), 11.0f, 1.0e-4f);
    EXPECT_EQ (captionOf (h, "pitch"), "11.00 st");
}

TEST (EditorKeyboard, KeysMoveTheFocusedControlAsOneHostGestureEach)
{
    const auto shift = juce::ModifierKeys::shiftModifier;
    const auto ctrl = juce::ModifierKeys::ctrlModifier;

    // moved false: the key changes nothing and the host hears nothing.
    struct Case
    {
        const char* id;
        float start;
        int key;
        int modifiers;
        float expected;
        const char* caption;
        bool moved;
    };
    // TIME moves 10 ms a key and 1 ms with Shift; Home and End go to the range's ends; a key that
    // cannot move the value sends nothing. Ctrl is left to the host. PITCH keeps its fraction, so
    // 0.15 goes to 1.15. A key at the top of the range clamps to it.
    const Case cases[] = {
        { "time", 300.0f, juce::KeyPress::upKey, 0, 310.0f, "310.00 ms", true },
        { "time", 300.0f, juce::KeyPress::rightKey, 0, 310.0f, "310.00 ms", true },
        { "time", 300.0f, juce::KeyPress::downKey, shift, 299.0f, "299.00 ms", true },
        { "time", 300.0f, juce::KeyPress::endKey, 0, 2000.0f, "2000.00 ms", true },
        { "time", 300.0f, juce::KeyPress::homeKey, 0, 150.0f, "150.00 ms", true },
        { "time", 2000.0f, juce::KeyPress::endKey, 0, 2000.0f, "2000.00 ms", false },
        { "time", 2000.0f, juce::KeyPress::upKey, 0, 2000.0f, "2000.00 ms", false },
        { "time", 1990.0f, juce::KeyPress::upKey, 0, 2000.0f, "2000.00 ms", true }, // stops at the end
        { "time", 300.0f, juce::KeyPress::upKey, ctrl, 300.0f, "300.00 ms", false }, // left to the host
        { "pitch", 0.0f, juce::KeyPress::leftKey, 0, -1.0f, "-1.00 st", true }, // whole semitones
        { "pitch", 0.0f, juce::KeyPress::leftKey, shift, -0.1f, "-0.10 st", true },
        { "pitch", 11.0f, juce::KeyPress::upKey, 0, 12.0f, "12.00 st", true },
        { "pitch", 0.15f, juce::KeyPress::upKey, 0, 1.15f, "1.15 st", true }, // keeps its fraction
        { "feedback", -6.0f, juce::KeyPress::upKey, 0, -5.5f, "-5.50 dB", true },
        { "feedback", -6.0f, juce::KeyPress::upKey, shift, -5.9f, "-5.90 dB", true },
        { "pan", 0.0f, juce::KeyPress::homeKey, 0, -100.0f, "-100.00 %", true },
        { "pan", 0.0f, juce::KeyPress::rightKey, shift, 0.1f, "0.10 %", true },
        { "filter", -15.0f, juce::KeyPress::downKey, 0, -16.0f, "-16.00", true },
        { "filter", -15.0f, juce::KeyPress::downKey, shift, -15.1f, "-15.10", true },
        { "mix", 50.0f, juce::KeyPress::rightKey, 0, 51.0f, "51.00 %", true },
        { "mix", 50.0f, juce::KeyPress::rightKey, shift, 50.1f, "50.10 %", true },
        { "in", 0.0f, juce::KeyPress::downKey, 0, -0.5f, "-0.50 dB", true },
        { "out", 0.0f, juce::KeyPress::upKey, shift, 0.1f, "0.10 dB", true },
        { "out", 0.0f, juce::KeyPress::endKey, 0, 24.0f, "24.00 dB", true },
        { "mode", 1.0f, juce::KeyPress::leftKey, 0, 0.0f, "PING-PONG L", true }, // one mode
        { "mode", 1.0f, juce::KeyPress::rightKey, shift, 2.0f, "PING-PONG R", true },
        { "mode", 2.0f, juce::KeyPress::rightKey, 0, 2.0f, "PING-PONG R", false },
        { "mode", 2.0f, juce::KeyPress::homeKey, 0, 0.0f, "PING-PONG L", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " from " + juce::String (c.start) + ", key " + juce::String (c.key) + ", modifiers " + juce::String (c.modifiers));
        EditorHarness h;
        // The start value is set before the log exists, so only the key's own calls are recorded.
        h.setFromHost (c.id, c.start);
        h.focusWindow();
        h.control (c.id).grabKeyboardFocus();
        HostLog host (h.processor);

        h.pressKey (juce::KeyPress (c.key, c.modifiers, 0));

        EXPECT_NEAR (h.value (c.id), c.expected, 0.001f);
        EXPECT_EQ (h.labelOf (c.id).getText(), c.caption);
        // Keys never move the focus away from the control.
        EXPECT_EQ (h.focusedPart(), c.id);

        const auto index = juce::String (parameterIndex (h.processor, c.id));
        // A moving key is one gesture of its own: begin, one change, end.
        const auto expectedCalls = c.moved ? juce::StringArray { "begin " + index, "change " + index + " " + juce::String (c.expected, 2), "end " + index }
                                           : juce::StringArray();
        EXPECT_EQ (host.calls.joinIntoString (", "), expectedCalls.joinIntoString (", "));
    }
}

TEST (EditorKeyboard, FocusLeavingAControlBringsItsCaptionBack)
{
    EditorHarness h;
    h.focusWindow();
    h.control ("pitch").grabKeyboardFocus();
    // Focused and moved, the caption shows the value instead of the name.
    h.pressKey (juce::KeyPress (juce::KeyPress::upKey));
    EXPECT_EQ (captionOf (h, "pitch"), "1.00 st");

    // Moving the focus to the mode knob puts the pitch caption back and makes the display name the
    // mode.
    h.modeKnob().grabKeyboardFocus();
    EXPECT_EQ (captionOf (h, "pitch"), "PITCH");
    EXPECT_EQ (h.labelOf ("mode").getText(), "CLASSIC");

    // A press on the artwork takes the focus back to the window.
    h.click ({ 60, 60 });
    EXPECT_EQ (h.focusedPart(), "editor");
    EXPECT_EQ (h.labelOf ("mode").getText(), "DELAY");

    // So does a drag on another control, which then behaves as it always has.
    h.control ("mix").grabKeyboardFocus();
    const auto knob = centreOf (h.control ("time"));
    h.press (knob);
    h.dragTo (knob.translated (0, -25));
    EXPECT_EQ (captionOf (h, "time"), "485.00 ms");
    EXPECT_EQ (captionOf (h, "mix"), "MIX");
    h.release();
    EXPECT_EQ (captionOf (h, "time"), "TIME");
    // After the drag, the focus is with the editor, not with either control.
    EXPECT_EQ (h.focusedPart(), "editor");
}

TEST (EditorKeyboard, TypedEntryHandsTheFocusBackToItsControl)
{
    enum class Open { tab, click };
    enum class Close { returnKey, escape, clickAway, tab, shiftTab };

    struct Case
    {
        Open open;
        const char* typed;
        Close close;
        float expected;
        const char* focusAfter;
    };
    // Return and Escape hand the focus back to TIME whichever way the caption was opened; a click
    // away leaves it on the editor; Tab applies the value and moves on to PITCH, the next control;
    // Shift-Tab applies it and goes back to TIME.
    const Case cases[] = {
        { Open::tab, "1200", Close::returnKey, 1200.0f, "time" },
        { Open::tab, "900", Close::escape, 300.0f, "time" },
        { Open::click, "1200", Close::returnKey, 1200.0f, "time" },
        { Open::click, "900", Close::escape, 300.0f, "time" },
        { Open::tab, "1200", Close::clickAway, 1200.0f, "editor" }, // the mouse took over
        { Open::tab, "1200", Close::tab, 1200.0f, "pitch" },              // Tab applies and goes on
        { Open::tab, "1200", Close::shiftTab, 1200.0f, "time" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.open == Open::tab ? "tab, " : "click, ") + c.typed + ", close " + juce::String ((int) c.close));
        EditorHarness h;
        h.focusWindow();

        if (c.open == Open::tab)
        {
            h.control ("time").grabKeyboardFocus();
            h.pressKey (juce::KeyPress (juce::KeyPress::tabKey));
        }
        else
        {
            h.click (centreOf (h.labelOf ("time")));
        }

        ASSERT_TRUE (h.labelOf ("time").isBeingEdited());
        // The box opens holding the current value, selected, so typing replaces it.
        EXPECT_EQ (h.labelOf ("time").getCurrentTextEditor()->getText(), "300.00 ms"); // selected: typing replaces it
        h.type (c.typed);

        if (c.close == Close::returnKey)
            h.pressKey (juce::KeyPress (juce::KeyPress::returnKey));
        else if (c.close == Close::escape)
            h.pressKey (juce::KeyPress (juce::KeyPress::escapeKey));
        else if (c.close == Close::tab)
            h.pressKey (juce::KeyPress (juce::KeyPress::tabKey));
        else if (c.close == Close::shiftTab)
            h.pressKey (juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0));
        else
            h.click ({ 60, 60 });

        EXPECT_FALSE (h.labelOf ("time").isBeingEdited());
        EXPECT_NEAR (h.value ("time"), c.expected, 0.005f);
        EXPECT_EQ (h.focusedPart(), c.focusAfter);

        // Back on the control, the caption shows the value and the arrows go on from it: 1200 plus
        // one step gives 1210.
        if (juce::String (c.focusAfter) == "time")
        {
            // Back on the control, its caption shows its value, and the keys go on from there.
            EXPECT_EQ (captionOf (h, "time"), juce::String (c.expected, 2) + " ms");
            h.pressKey (juce::KeyPress (juce::KeyPress::upKey));
            EXPECT_NEAR (h.value ("time"), c.expected + 10.0f, 0.005f);
            EXPECT_EQ (captionOf (h, "time"), juce::String (c.expected + 10.0f, 2) + " ms");
        }
        else
        {
            // Anywhere else, the caption returns to its name.
            EXPECT_EQ (captionOf (h, "time"), "TIME");
        }
    }
}

//==============================================================================
TEST (EditorContextClick, OpensTheHostsMenuForTheParameterAndNeverMovesTheValue)
{
    struct MenuLog
    {
        juce::StringArray shown;
    };

    struct Menu : public juce::HostProvidedContextMenu
    {
        Menu (MenuLog& l, juce::String n) : log (l), name (std::move (n)) {}
        juce::PopupMenu getEquivalentPopupMenu() const override { return {}; }
        // Records which parameter's menu was shown and where, so the test can compare the
        // position.
        void showNativeMenu (juce::Point<int> position) const override { log.shown.add (name + " at " + position.toString()); }
        MenuLog& log;
        juce::String name;
    };

    struct Host : public juce::AudioProcessorEditorHostContext
    {
        explicit Host (MenuLog& l) : log (l) {}
        std::unique_ptr<juce::HostProvidedContextMenu> getContextMenuForParameter (const juce::AudioProcessorParameter* parameter) const override
        {
            // Each menu carries the ID of the parameter it was asked for.
            return std::make_unique<Menu> (log, dynamic_cast<const juce::RangedAudioParameter*> (parameter)->getParameterID());
        }
        MenuLog& log;
    };

    // A host that offers no menu (nullptr from the host context) and one with no host context at all.
    struct NoMenuHost : public juce::AudioProcessorEditorHostContext
    {
        // Answers with no menu at all.
        std::unique_ptr<juce::HostProvidedContextMenu> getContextMenuForParameter (const juce::AudioProcessorParameter*) const override { return {}; }
    };

    // TIME has items of its own beside the host's (EditorSync, below).
    enum class Offer { menu, noMenu, noContext };
    for (const auto offer : { Offer::menu, Offer::noMenu, Offer::noContext })
    {
        for (const auto* id : { "mode", "pan", "mix" })
        {
            SCOPED_TRACE (juce::String (id) + (offer == Offer::menu ? " with a host menu" : offer == Offer::noMenu ? " without a menu" : " without a host context"));
            EditorHarness h;
            MenuLog log;
            Host host (log);
            NoMenuHost noMenuHost;

            if (offer == Offer::menu)
                h.editor->setHostContext (&host);
            else if (offer == Offer::noMenu)
                h.editor->setHostContext (&noMenuHost);

            const auto before = h.value (id);
            HostLog calls (h.processor);
            const auto at = h.control (id).getBounds().getCentre().translated (3, 2);

            // The context click is held and dragged 60 px up as if it were a drag; the value must
            // not move.
            h.contextClick (at, { 0, -60 }); // held and dragged as if it were a drag

            EXPECT_EQ (h.value (id), before);
            EXPECT_EQ (calls.calls.joinIntoString (", "), "");
            // A menu is shown only when the host offers one, at the clicked point.
            EXPECT_EQ (log.shown.joinIntoString (", "), offer == Offer::menu ? juce::String (id) + " at " + at.toString() : juce::String());

            // A screen reader asks for the same menu, shown at the control's centre.
            log.shown.clear();
            auto* handler = handlerOf (h, h.control (id));
            ASSERT_NE (handler, nullptr);
            // The screen reader's show-menu action brings up the same host menu, at the control's
            // centre instead of a click point.
            handler->getActions().invoke (juce::AccessibilityActionType::showMenu);
            const auto centre = h.control (id).getBounds().getCentre();
            EXPECT_EQ (log.shown.joinIntoString (", "), offer == Offer::menu ? juce::String (id) + " at " + centre.toString() : juce::String());
            EXPECT_EQ (h.value (id), before);
        }
    }
}

//==============================================================================
namespace
{
juce::Image editorPicture()
{
    // The reference picture is read from a path the build supplies.
    return juce::ImageFileFormat::loadFrom (juce::File (CRESTLOW_EDITOR_PICTURE));
}

/** Pixels that differ from the reference, outside the given areas. */
int differingPixels (const juce::Image& image, const juce::Image& reference, std::initializer_list<Rectangle<int>> except = {})
{
    // Counts over the reference's size, comparing full ARGB values, and skips any pixel inside one
    // of the excepted areas.
    int count = 0;

    for (int y = 0; y < reference.getHeight(); ++y)
        for (int x = 0; x < reference.getWidth(); ++x)
        {
            const auto inside = std::any_of (except.begin(), except.end(), [x, y] (auto area) { return area.contains (x, y); });
            if (! inside && image.getPixelAt (x, y).getARGB() != reference.getPixelAt (x, y).getARGB())
                ++count;
        }

    return count;
}

bool isFocusCyan (juce::Colour colour)
{
    // A channel may differ by up to 8 from the reference colour; alpha is not compared.
    const juce::Colour cyan (0xff00d1ff);
    return std::abs (colour.getRed() - cyan.getRed()) <= 8 && std::abs (colour.getGreen() - cyan.getGreen()) <= 8
           && std::abs (colour.getBlue() - cyan.getBlue()) <= 8;
}
} // namespace

TEST (EditorDrawing, AtRestTheEditorIsExactlyThePictureInTheReadme)
{
    const auto reference = editorPicture();
    ASSERT_EQ (reference.getBounds(), Rectangle<int> (0, 0, 800, 600));

    EditorHarness h;
    EXPECT_EQ (differingPixels (h.snapshot(), reference), 0);

    // Also after the keyboard has been everywhere and left: nothing stays behind.
    h.focusWindow();
    // Escape closes any caption a Tab opened so the next Tab moves on; 18 rounds pass all 17 stops
    // and wrap around.
    for (int i = 0; i < 18; ++i)
        h.pressKey (juce::KeyPress (juce::KeyPress::escapeKey)), h.pressKey (juce::KeyPress (juce::KeyPress::tabKey));
    h.click ({ 60, 60 });
    EXPECT_EQ (h.focusedPart(), "editor");
    EXPECT_EQ (differingPixels (h.snapshot(), reference), 0);
}

TEST (EditorDrawing, AFocusedControlWearsACyanMarkInsideItsOwnBounds)
{
    // A point on each mark: inside the centre knob's white ring, on a small knob's ring, on
    // the rim above a slider's thumb and at its centre (every control at its default).
    struct Case
    {
        const char* id;
        Point<int> onMark;
    };
    // A point on each control's focus mark, each chosen for the control at its default.
    const Case cases[] = {
        { "mode", { 400, 183 } },
        { "pan", { 228, 475 } },
        { "time", { 304, 475 } },
        { "filter", { 535, 475 } },
        { "in", { 113, 536 } },
        { "mix", { 400, 536 } },
        { "out", { 686, 545 } },
    };

    const auto reference = editorPicture();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        EditorHarness h;
        h.focusWindow();
        auto& control = h.control (c.id);
        // The reference must not already have the mark's colour at this point, or the check below
        // would pass without any mark.
        EXPECT_FALSE (isFocusCyan (reference.getPixelAt (c.onMark.x, c.onMark.y)));

        control.grabKeyboardFocus();
        const auto focused = h.snapshot();
        EXPECT_TRUE (isFocusCyan (focused.getPixelAt (c.onMark.x, c.onMark.y))) << focused.getPixelAt (c.onMark.x, c.onMark.y).toDisplayString (true);

        // Only the control and its caption (now showing the value) change.
        const auto caption = h.labelOf (c.id).getBounds();
        // Some change outside the caption proves a mark was drawn; with the control's bounds also
        // excluded nothing may differ, so the mark stays inside them.
        EXPECT_GT (differingPixels (focused, reference, { caption }), 0);
        EXPECT_EQ (differingPixels (focused, reference, { control.getBounds(), caption }), 0);

        // Focus back on the editor must restore the exact reference image.
        h.editor->grabKeyboardFocus();
        EXPECT_EQ (differingPixels (h.snapshot(), reference), 0);
    }
}

//==============================================================================
// Sync: with it on, TIME works in note values at the host's tempo. The host's tempo reaches
// the editor as in a session: through a block the processor plays.
namespace
{
/** An editor in a plug-in (with the host's tempo, 0 for none) or in the Standalone. */
std::unique_ptr<EditorHarness> openSyncEditor (bool standalone, double beatsPerMinute = 0.0)
{
    // The wrapper type must be set before the processor is created and cleared right after, so
    // later harnesses are not created as Standalone.
    if (standalone)
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);

    auto h = std::make_unique<EditorHarness>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    // Zero or below means the host gives no tempo, so no block is played.
    if (beatsPerMinute > 0.0)
        h->playAtTempo (beatsPerMinute);

    return h;
}

int divisionIndex (const char* name)
{
    // The position in the processor's list of note values, which is also the Sync parameter's
    // value; -1 for an unknown name.
    return TempoDivision::names().indexOf (name);
}

/** A menu as one line: "-" for a separator, "*" after a ticked item, "(off)" after a
    disabled one, a submenu in brackets. */
juce::String describeMenu (const juce::PopupMenu& menu)
{
    // For example "Sync to tempo [Off*, -, 1/32, ...]" for a submenu with Off ticked.
    juce::StringArray items;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        items.add (item.isSeparator ? juce::String ("-")
                                    : item.text + (item.isTicked ? "*" : "") + (item.isEnabled ? "" : " (off)")
                                          + (item.subMenu != nullptr ? " [" + describeMenu (*item.subMenu) + "]" : juce::String()));
    }

    return items.joinIntoString (", ");
}

juce::PopupMenu::Item* findMenuItem (juce::PopupMenu& menu, const juce::String& text)
{
    // Passing true also walks submenus; the pointer points into the menu it was given and is only
    // valid while that menu lives.
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (it.getItem().text == text)
            return &it.getItem();

    return nullptr;
}
} // namespace

TEST (EditorSync, TypedNoteValuesSyncTypedTimesUnsyncNonsenseIsRefused)
{
    // Typed into the TIME caption and closed with Return, at 120 BPM in a plug-in.
    // caption: what it shows after, back on the knob; calls: what the host hears.
    struct Case
    {
        bool standalone;
        const char* startDivision;
        const char* typed;
        const char* division;
        float timeMs;
        const char* caption;
        const char* calls;
    };
    // The host logs show Sync as parameter 9 and TIME as 1. "1/8." and "1/2 D" name dotted values,
    // and "1/4t" a triplet; a plain time turns Sync off first, then sets TIME, as two gestures.
    // "1/3", "1/8x" and "loud" are refused and change nothing; the Standalone, with no tempo,
    // refuses note values.
    const Case cases[] = {
        { false, "Off", "1/8.", "1/8 dotted", 300.0f, "1/8d 375 ms", "begin 9, change 9 7.00, end 9" },
        { false, "Off", "1/8 dotted", "1/8 dotted", 300.0f, "1/8d 375 ms", "begin 9, change 9 7.00, end 9" },
        { false, "Off", "1/4t", "1/4 triplet", 300.0f, "1/4t 333 ms", "begin 9, change 9 8.00, end 9" },
        { false, "1/8", "1/2 D", "1/2 dotted", 300.0f, "1/2d 1500 ms", "begin 9, change 9 13.00, end 9" },
        { false, "1/8 dotted", "1200", "Off", 1200.0f, "1200.00 ms", "begin 9, change 9 0.00, end 9, begin 1, change 1 1200.00, end 1" },
        { false, "1/8 dotted", "off", "Off", 300.0f, "300.00 ms", "begin 9, change 9 0.00, end 9" },
        { false, "Off", "900 ms", "Off", 900.0f, "900.00 ms", "begin 1, change 1 900.00, end 1" },
        { false, "Off", "1/3", "Off", 300.0f, "300.00 ms", "" },                 // no such note value
        { false, "1/8 dotted", "1/8x", "1/8 dotted", 300.0f, "1/8d 375 ms", "" }, // nor is this a time
        { false, "1/8 dotted", "loud", "1/8 dotted", 300.0f, "1/8d 375 ms", "" },
        { true, "Off", "1/8.", "Off", 300.0f, "no host tempo", "" },
        { true, "Off", "900", "Off", 900.0f, "900.00 ms", "begin 1, change 1 900.00, end 1" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.standalone ? "Standalone, " : "plug-in, ") + c.startDivision + ", typed \"" + c.typed + "\"");
        // Every case runs at 120 BPM, where a quarter note is 500 ms, so a dotted eighth is 375
        // ms.
        auto h = openSyncEditor (c.standalone, 120.0);
        h->setFromHost ("sync", (float) divisionIndex (c.startDivision));
        auto& label = h->labelOf ("time");
        HostLog host (h->processor);

        h->click (centreOf (label));
        ASSERT_TRUE (label.isBeingEdited());
        h->type (c.typed);
        h->pressKey (juce::KeyPress (juce::KeyPress::returnKey));

        EXPECT_EQ (h->value ("sync"), (float) divisionIndex (c.division));
        EXPECT_NEAR (h->value ("time"), c.timeMs, 0.005f);
        // Return hands the focus back to the TIME knob, whose caption is then checked.
        EXPECT_EQ (h->focusedPart(), "time");
        EXPECT_EQ (label.getText(), juce::String (c.caption));
        EXPECT_EQ (host.calls.joinIntoString (", "), juce::String (c.calls));

        // The knob turns what the caption shows: a note value while synced, the time otherwise.
        const auto synced = ! c.standalone && juce::String (c.division) != "Off";
        // Synced, the knob holds the note value's index; otherwise it holds the time in ms.
        EXPECT_EQ (h->control ("time").getValue(), synced ? (double) divisionIndex (c.division) : (double) c.timeMs);
    }

    // Synced, an opened caption holds the note value's name; Escape, or Return on it untouched, changes nothing.
    for (const auto key : { juce::KeyPress::escapeKey, juce::KeyPress::returnKey })
    {
        SCOPED_TRACE (key == juce::KeyPress::escapeKey ? "Escape" : "Return");
        auto h = openSyncEditor (false, 120.0);
        h->setFromHost ("sync", (float) divisionIndex ("1/8 dotted"));
        HostLog host (h->processor);

        h->click (centreOf (h->labelOf ("time")));
        ASSERT_TRUE (h->labelOf ("time").isBeingEdited());
        // Synced, the opened box holds the note value's full name, not a time.
        EXPECT_EQ (h->labelOf ("time").getCurrentTextEditor()->getText(), "1/8 dotted");
        if (key == juce::KeyPress::escapeKey)
            h->type ("1/4");
        h->pressKey (juce::KeyPress (key));

        EXPECT_EQ (h->value ("sync"), (float) divisionIndex ("1/8 dotted"));
        // Untouched Return or Escape leaves Sync and the caption exactly as they were, with
        // nothing sent.
        EXPECT_EQ (captionOf (*h, "time"), "1/8d 375 ms");
        EXPECT_EQ (host.calls.joinIntoString (", "), "");
    }
}

TEST (EditorSync, CaptionNamesTheNoteValueWithTheTimeItGivesAtTheHostsTempo)
{
    // 0 BPM: the host gives no tempo. Spoken: the TIME knob's value for a screen reader.
    struct Case
    {
        double bpm;
        const char* division;
        const char* caption;
        const char* spoken;
    };
    // At 90 BPM a quarter triplet is two thirds of 666.7 ms, 444. At 60 BPM a whole note would be
    // 4000 ms and is cut to the 2000 maximum; a 1/32 at 120 BPM would be 62.5 ms and is raised to
    // the 150 minimum. With no tempo, the caption says so.
    const Case cases[] = {
        { 120.0, "1/8 dotted", "1/8d 375 ms", "1/8 dotted, 375 ms" },
        { 90.0, "1/4 triplet", "1/4t 444 ms", "1/4 triplet, 444 ms" },
        { 140.0, "1/4", "1/4 429 ms", "1/4, 429 ms" },
        { 120.0, "1/16 dotted", "1/16d 188 ms", "1/16 dotted, 188 ms" },
        { 60.0, "1/1", "1/1 2000 max", "1/1, 2000 ms, the longest time" },   // 4000 ms, cut to the range
        { 120.0, "1/32", "1/32 150 min", "1/32, 150 ms, the shortest time" }, // 62.5 ms
        { 0.0, "1/8 dotted", "1/8d no tempo", "1/8 dotted, no host tempo" },
        { 120.0, "Off", "TIME", "300 ms" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.bpm) + " BPM, " + c.division);
        auto h = openSyncEditor (false, c.bpm);
        h->setFromHost ("sync", (float) divisionIndex (c.division));

        EXPECT_EQ (captionOf (*h, "time"), juce::String (c.caption));
        EXPECT_EQ (spokenValue (*h, "time"), juce::String (c.spoken));

        // Every form fits the caption's 80 px without squeezing the letters past what JUCE allows.
        EXPECT_LE (h->labelOf ("time").getFont().getStringWidthFloat (c.caption) * juce::Font::getDefaultMinimumHorizontalScaleFactor(), 80.0f);

        // Focused, the knob's caption shows the same.
        h->focusWindow();
        h->control ("time").grabKeyboardFocus();
        // Focused while synced, the caption keeps the note-value form; unsynced, it shows the time
        // as any focused control does.
        EXPECT_EQ (captionOf (*h, "time"), juce::String (c.division) == "Off" ? "300.00 ms" : c.caption);

        // A reopened editor finds it as it was.
        h->closeEditor();
        h->openEditor();
        EXPECT_EQ (captionOf (*h, "time"), juce::String (c.caption));
    }

    // Synced, only the TIME knob and its caption differ from the picture at rest.
    auto h = openSyncEditor (false, 120.0);
    h->setFromHost ("sync", (float) divisionIndex ("1/1"));
    // Synced to a whole note, only TIME's knob and caption may differ from the picture at rest.
    EXPECT_EQ (differingPixels (h->snapshot(), editorPicture(), { h->control ("time").getBounds(), h->labelOf ("time").getBounds() }), 0);
}

TEST (EditorSync, CaptionFollowsTheHostsTempo)
{
    auto h = openSyncEditor (false, 120.0);
    h->setFromHost ("sync", (float) divisionIndex ("1/8 dotted"));
    ASSERT_EQ (captionOf (*h, "time"), "1/8d 375 ms");

    // The editor looks at the tempo a few times a second; give it up to two seconds.
    h->playAtTempo (90.0);
    // Polled for up to 200 times 10 ms: at 90 BPM the dotted eighth becomes 0.75 of 666.7 ms, 500
    // ms.
    for (int i = 0; i < 200 && captionOf (*h, "time") != "1/8d 500 ms"; ++i)
    {
        EditorHarness::runPendingMessages();
        juce::Thread::sleep (10);
    }

    EXPECT_EQ (captionOf (*h, "time"), "1/8d 500 ms");
    EXPECT_EQ (spokenValue (*h, "time"), "1/8 dotted, 500 ms");
}

TEST (EditorSync, TurningTheSyncedKnobStepsThroughTheNoteValues)
{
    enum class Turn { key, wheel, drag };

    // From 1/8 dotted (7) at 120 BPM; the delay time stays 300 ms throughout.
    struct Case
    {
        Turn turn;
        int keyOrDrag; // a key code, or a drag in px (up is positive)
        int modifiers;
        float wheel;
        const char* division;
        const char* caption;
    };
    const auto shift = juce::ModifierKeys::shiftModifier;
    // Each step is one note value from index 7: up to 8, down to 6. Shift gives no finer step;
    // Home stops at 1/32 and never reaches Off; End gives a whole note, 2000 ms at 120 BPM, just
    // inside the range. One wheel notch or 25 px of drag is one step.
    const Case cases[] = {
        { Turn::key, juce::KeyPress::upKey, 0, 0.0f, "1/4 triplet", "1/4t 333 ms" },
        { Turn::key, juce::KeyPress::downKey, 0, 0.0f, "1/8", "1/8 250 ms" },
        { Turn::key, juce::KeyPress::leftKey, shift, 0.0f, "1/8", "1/8 250 ms" }, // no finer step than one note value
        { Turn::key, juce::KeyPress::homeKey, 0, 0.0f, "1/32", "1/32 150 min" },  // turning never reaches Off
        { Turn::key, juce::KeyPress::endKey, 0, 0.0f, "1/1", "1/1 2000 ms" }, // just in range at 120 BPM
        { Turn::wheel, 0, 0, 0.1f, "1/4 triplet", "1/4t 333 ms" },
        { Turn::wheel, 0, 0, -0.1f, "1/8", "1/8 250 ms" },
        { Turn::drag, 25, 0, 0.0f, "1/4 triplet", "1/4t 333 ms" },
        { Turn::drag, -250, 0, 0.0f, "1/32", "1/32 150 min" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("turn " + juce::String ((int) c.turn) + ", " + juce::String (c.keyOrDrag) + ", " + juce::String (c.wheel));
        auto h = openSyncEditor (false, 120.0);
        h->setFromHost ("sync", (float) divisionIndex ("1/8 dotted"));
        HostLog host (h->processor);
        const auto knob = centreOf (h->control ("time"));

        if (c.turn == Turn::key)
        {
            h->focusWindow();
            h->control ("time").grabKeyboardFocus();
            h->pressKey (juce::KeyPress (c.keyOrDrag, c.modifiers, 0));
        }
        else if (c.turn == Turn::wheel)
        {
            h->wheel (knob, c.wheel);
        }
        else
        {
            h->press (knob);
            // Dragging up is positive in the table, so the point moves by minus that amount.
            h->dragTo (knob.translated (0, -c.keyOrDrag));
            // The caption follows the note value while the knob is held, not only after release.
            EXPECT_EQ (captionOf (*h, "time"), juce::String (c.caption)); // while held
            h->release();
        }

        const auto index = (float) divisionIndex (c.division);
        EXPECT_EQ (h->value ("sync"), index);
        // Turning the synced knob never changes the delay time itself.
        EXPECT_EQ (h->value ("time"), 300.0f);
        EXPECT_EQ (captionOf (*h, "time"), juce::String (c.caption));

        // One gesture on Sync; steps taken on the way come inside it.
        ASSERT_GE (host.calls.size(), 3);
        EXPECT_EQ (host.calls[0], "begin 9");
        EXPECT_EQ (host.calls[host.calls.size() - 2], "change 9 " + juce::String (index, 2));
        EXPECT_EQ (host.calls[host.calls.size() - 1], "end 9");
        EXPECT_FALSE (host.calls.joinIntoString (", ").contains ("change 1 "));
    }

    // Off again, the knob turns the delay time as it always has.
    auto h = openSyncEditor (false, 120.0);
    h->setFromHost ("sync", (float) divisionIndex ("1/8 dotted"));
    // Sync back to Off, so the knob edits TIME again in 10 ms steps.
    h->setFromHost ("sync", 0.0f);
    h->focusWindow();
    h->control ("time").grabKeyboardFocus();
    h->pressKey (juce::KeyPress (juce::KeyPress::upKey));
    EXPECT_EQ (h->value ("time"), 310.0f);
    EXPECT_EQ (h->value ("sync"), 0.0f);
    EXPECT_EQ (captionOf (*h, "time"), "310.00 ms");
}

TEST (EditorSync, TimeMenuOffersTheNoteValuesBesideTheHostsItems)
{
    // A host whose menu for a parameter has one item naming it.
    struct Menu : public juce::HostProvidedContextMenu
    {
        explicit Menu (juce::String id) : parameterID (std::move (id)) {}
        juce::PopupMenu getEquivalentPopupMenu() const override
        {
            juce::PopupMenu menu;
            menu.addItem ("Automate " + parameterID, [] {});
            return menu;
        }
        // TIME builds its own menu from getEquivalentPopupMenu(), so the host's native menu must
        // never be shown for it.
        void showNativeMenu (juce::Point<int>) const override { ADD_FAILURE() << "TIME shows its own menu"; }
        juce::String parameterID;
    };
    struct Host : public juce::AudioProcessorEditorHostContext
    {
        std::unique_ptr<juce::HostProvidedContextMenu> getContextMenuForParameter (const juce::AudioProcessorParameter* parameter) const override
        {
            return std::make_unique<Menu> (dynamic_cast<const juce::RangedAudioParameter*> (parameter)->getParameterID());
        }
    };

    // Every note value in order, as the Sync submenu lists them after Off and a separator.
    const juce::String divisions = "1/32, 1/16 triplet, 1/16, 1/16 dotted, 1/8 triplet, 1/8, 1/8 dotted, 1/4 triplet, 1/4, 1/4 dotted, 1/2 triplet, 1/2, 1/2 dotted, 1/1";
    auto timeMenu = [] (EditorHarness& h) { return dynamic_cast<ParameterSlider&> (h.control ("time")).getContextMenu(); };

    auto h = openSyncEditor (false, 120.0);
    Host host;
    h->editor->setHostContext (&host);
    // The Sync submenu, a separator, then the host's items, which are for TIME while unsynced.
    EXPECT_EQ (describeMenu (timeMenu (*h)), "Sync to tempo [Off*, -, " + divisions + "], -, Automate time");

    // Picking a note value is one gesture on Sync; the knob then edits Sync, and the host's items are Sync's.
    HostLog calls (h->processor);
    auto menu = timeMenu (*h);
    auto* item = findMenuItem (menu, "1/8 dotted");
    ASSERT_NE (item, nullptr);
    // Runs the item's action as a click on it would.
    item->action();
    EXPECT_EQ (calls.calls.joinIntoString (", "), "begin 9, change 9 7.00, end 9");
    EXPECT_EQ (h->value ("time"), 300.0f);
    // Once synced, the tick has moved to the chosen value and the host's items are for Sync
    // instead of TIME.
    EXPECT_EQ (describeMenu (timeMenu (*h)), "Sync to tempo [Off, -, " + divisions.replace ("1/8 dotted", "1/8 dotted*") + "], -, Automate sync");

    // Without a host context there are only the plug-in's items; a context click changes nothing.
    h->editor->setHostContext (nullptr);
    calls.calls.clear();
    // Without a host context a context click shows no menu and changes nothing.
    h->contextClick (centreOf (h->control ("time")), { 0, -60 });
    EXPECT_EQ (describeMenu (timeMenu (*h)), "Sync to tempo [Off, -, " + divisions.replace ("1/8 dotted", "1/8 dotted*") + "]");
    EXPECT_EQ (calls.calls.joinIntoString (", "), "");

    // The Standalone has no tempo to sync to, and says so.
    auto standalone = openSyncEditor (true);
    // The Standalone offers one disabled item in place of the submenu.
    EXPECT_EQ (describeMenu (timeMenu (*standalone)), "Sync to tempo (needs a host tempo) (off)");
}

TEST (EditorSync, ScreenReadersMeetSyncAfterTheTimeCaption)
{
    auto h = openSyncEditor (false, 120.0);
    HostLog host (h->processor);

    auto* handler = handlerOf (*h, h->control ("sync"));
    ASSERT_NE (handler, nullptr);
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::slider);
    EXPECT_EQ (handler->getTitle(), "Sync");
    EXPECT_EQ (spokenValue (*h, "sync"), "Off");
    // One step of the Sync slider is one note value.
    EXPECT_NEAR (handler->getValueInterface()->getRange().getInterval(), 1.0, 1.0e-9);

    // Read and set as a note value; each setting is one host gesture.
    struct Step
    {
        const char* set;
        const char* heard;
        float index;
    };
    // Settings by name: "1/8." reads as 1/8 dotted, "nonsense" is refused and leaves 1/4 triplet,
    // "off" goes back to index 0.
    const Step steps[] = {
        { "1/8.", "1/8 dotted", 7.0f },
        { "1/4 triplet", "1/4 triplet", 8.0f },
        { "nonsense", "1/4 triplet", 8.0f },
        { "off", "Off", 0.0f },
    };

    juce::StringArray expectedCalls;
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.set);
        const auto before = h->value ("sync");
        handler->getValueInterface()->setValueAsString (step.set);
        EXPECT_EQ (spokenValue (*h, "sync"), step.heard);
        EXPECT_EQ (h->value ("sync"), step.index);

        // Only a setting that changes the value adds a gesture; the refused one adds nothing.
        if (step.index != before)
            expectedCalls.addArray ({ "begin 9", "change 9 " + juce::String (step.index, 2), "end 9" });
    }
    EXPECT_EQ (host.calls.joinIntoString (", "), expectedCalls.joinIntoString (", "));

    // It follows the TIME caption for a screen reader, and Tab passes it by (it wears no mark).
    std::vector<juce::AccessibilityHandler*> all;
    collectHandlers (*h->editor->getAccessibilityHandler(), all);
    const auto at = [&all] (juce::AccessibilityHandler* wanted) { return std::find (all.begin(), all.end(), wanted) - all.begin(); };
    // In the handler list, Sync comes right after the TIME caption and right before PITCH.
    EXPECT_EQ (at (handler), at (handlerOf (*h, h->labelOf ("time"))) + 1);
    EXPECT_EQ (at (handler) + 1, at (handlerOf (*h, h->control ("pitch"))));
    // Tab skips Sync, as it has no focus mark to wear.
    EXPECT_FALSE (h->control ("sync").getWantsKeyboardFocus());

    // The Standalone has no tempo, so no Sync to offer.
    auto standalone = openSyncEditor (true);
    // In the Standalone, Sync has no accessibility handler at all.
    EXPECT_EQ (handlerOf (*standalone, standalone->control ("sync")), nullptr);
}

TEST (EditorSync, SyncFromTheHostDuringADragWaitsForTheRelease)
{
    auto h = openSyncEditor (false, 120.0);
    HostLog host (h->processor);
    const auto knob = centreOf (h->control ("time"));

    // Automation turns Sync on while the user drags DelayTime: the drag stays on DelayTime.
    h->press (knob);
    h->dragTo (knob.translated (0, -25));
    // The host turns Sync on in the middle of a drag on TIME.
    h->setFromHost ("sync", (float) divisionIndex ("1/8 dotted"));
    h->dragTo (knob.translated (0, -50));
    // The drag keeps working on TIME: 50 px up is 20% of 1850 ms, 370 above 300, giving 670.
    EXPECT_EQ (captionOf (*h, "time"), "670.00 ms");
    h->release();

    EXPECT_NEAR (h->value ("time"), 670.0f, 0.005f);
    const auto timeCalls = host.calls.joinIntoString (", ");
    EXPECT_TRUE (timeCalls.startsWith ("begin 1, change 1 485.00")) << timeCalls;
    EXPECT_TRUE (timeCalls.endsWith ("change 1 670.00, end 1")) << timeCalls;
    // The whole drag stays one gesture on TIME despite the Sync change inside it.
    EXPECT_EQ (std::count (host.calls.begin(), host.calls.end(), juce::String ("begin 1")), 1); // one gesture
    EXPECT_EQ (std::count (host.calls.begin(), host.calls.end(), juce::String ("end 1")), 1);

    // Then the knob goes over to the note values, at the editor's next look (a few times a second).
    for (int i = 0; i < 200 && h->control ("time").getValue() != 7.0; ++i)
    {
        EditorHarness::runPendingMessages();
        juce::Thread::sleep (10);
    }

    EXPECT_EQ (h->control ("time").getValue(), 7.0);
    // The knob now holds index 7 and the caption shows 1/8 dotted at 120 BPM.
    EXPECT_EQ (captionOf (*h, "time"), "1/8d 375 ms");
}
