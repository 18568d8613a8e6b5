// The editor as a user meets it: what is where, what the labels say while controls are
// dragged or typed into, what the host is told, and what ends up on screen.

#include "EditorHarness.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

namespace
{
using juce::Point;
using juce::Rectangle;

// The centre is in the parent's coordinates (getBounds), the same frame the tests use for every
// pointer position they send to the harness.
juce::Point<int> centreOf (const juce::Component& c)
{
    return c.getBounds().getCentre();
}

/** What the host hears from the processor, one line per call. */
struct HostLog : public juce::AudioProcessorListener
{
    // Registers on construction and unregisters on destruction, so a log must not outlive its
    // processor; each typed-entry case makes its own log for its own harness.
    explicit HostLog (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostLog() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        auto* parameter = processor.getParameters()[index];
        // The host sends a normalised 0..1 value; converting it back to the parameter's plain
        // range with two decimals gives the same text as juce::String (value, 2) in the expected
        // calls. It assumes every parameter is a RangedAudioParameter.
        calls.add ("change " + juce::String (index) + " " + juce::String (dynamic_cast<juce::RangedAudioParameter*> (parameter)->convertFrom0to1 (value), 2));
    }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { calls.add ("begin " + juce::String (index)); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { calls.add ("end " + juce::String (index)); }
    // Required by the listener interface; other processor changes are not logged.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    juce::AudioProcessor& processor;
    // Calls in arrival order, compared as one joined string so that order and count both matter.
    juce::StringArray calls;
};

// Gives the parameter's host index, the number that HostLog records, or -1 when no parameter has
// the ID.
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
    // kind chooses which checks apply; text and fontHeight are filled in only for labels.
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
    };

    EditorHarness h;
    auto& editor = *h.editor;
    EXPECT_EQ (editor.getBounds(), Rectangle<int> (0, 0, 800, 600));
    EXPECT_FALSE (editor.isResizable());
    // Checked with ASSERT so that the loop below never asks for a child index that does not exist.
    ASSERT_EQ (editor.getNumChildComponents(), (int) std::size (expected));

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
            // Sliders show no text box of their own; their values appear in the caption labels
            // instead, as the caption tests below check.
            EXPECT_EQ (slider->getTextBoxPosition(), juce::Slider::NoTextBox);
        }
        else
        {
            auto* label = dynamic_cast<juce::Label*> (child);
            ASSERT_NE (label, nullptr);
            EXPECT_EQ (label->getText(), juce::String (want.text));
            EXPECT_EQ (label->getFont().getTypefaceName(), "DM Sans");
            // Only the 30-point label, the mode display, is bold; every smaller caption is
            // regular.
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
    // The label under the mode knob, which reads "DELAY" at rest.
    auto& display = h.labelOf ("mode");
    const auto knobCentre = centreOf (h.modeKnob());

    // 250 px of vertical drag cover the whole range, so 125 px moves one mode.
    struct Step
    {
        const char* action;
        Point<int> to;
        const char* shown;
        int mode;
    };
    // The mode range 0..2 spans 250 px, so 125 px is one mode. Both drags are measured from the
    // press point: the first goes up 125 px to mode 2, and the second goes 250 px back down to
    // reach 0. Release restores "DELAY" while mode 0 is kept.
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

        if (action == "press")
            h.press (step.to);
        else if (action == "drag")
            h.dragTo (step.to);
        else if (action == "release")
            h.release();

        EXPECT_EQ (display.getText(), juce::String (step.shown));
        // value() reads the parameter in plain units, the same units as the mode numbers.
        EXPECT_EQ (h.value ("mode"), (float) step.mode);
    }
}

TEST (EditorModeDisplay, HostChangesMoveTheKnobButNameNothing)
{
    EditorHarness h;

    // Going 0, 2 and then 1 moves the knob in both directions and back to the default, and the
    // display still names nothing at each step.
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
    h.setFromHost ("mode", 0.0f);

    // Starts from mode 0 so that the reset to 1 is an actual change.
    h.doubleClick (centreOf (h.modeKnob()));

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
    // Time starts at 300 ms and ranges from 150 to 2000 ms (see the typed-entry cases). Dragging
    // up 25 px is a tenth of the 250 px span, so it adds 185 ms and gives 485. Pitch: 30/250 of a
    // 24-semitone span is 2.88. On the 167 px sliders, whose track runs from 15 to 152 px within
    // the control, a press at 152 jumps to the maximum. Dragging 137 px left from there reaches
    // 15, the minimum.
    const Case cases[] = {
        { "time", { 19, 19 }, { 0, -25 }, "485.00 ms", 485.0f, "TIME" },
        { "feedback", { 19, 19 }, { 0, 50 }, "-8.30 dB", -8.3f, "FEED" },
        { "pan", { 19, 19 }, { 0, 250 }, "-100.00 %", -100.0f, "PAN" },
        { "pitch", { 19, 19 }, { 0, -30 }, "2.88 st", 2.88f, "PITCH" },
        { "filter", { 19, 19 }, { 0, -50 }, "40.00 %", 40.0f, "FILTER" },
        { "mix", { 152, 9 }, { 0, 0 }, "100.00 %", 100.0f, "MIX" },
        { "in", { 152, 9 }, { 0, 0 }, "24.00 dB", 24.0f, "IN" },
        { "out", { 152, 9 }, { -137, 0 }, "-24.00 dB", -24.0f, "OUT" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        // A fresh harness for each case, so every control starts from its default.
        EditorHarness h;
        auto& label = h.labelOf (c.id);
        const auto pressPoint = h.control (c.id).getPosition() + c.pressAt;

        h.press (pressPoint);
        h.dragTo (pressPoint + c.dragBy);
        EXPECT_EQ (label.getText(), juce::String (c.shown));
        // The 0.005 tolerance covers the float error in values shown with two decimals.
        EXPECT_NEAR (h.value (c.id), c.value, 0.005f);

        h.release();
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
        // The range end is each parameter's maximum, which is a real change from every default
        // checked here.
        const auto maximum = h.processor.apvts.getParameterRange (id).end;

        h.setFromHost (id, maximum);

        EXPECT_EQ (h.control (id).getValue(), (double) maximum);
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
    // The number is read from digits, one leading sign and one decimal point. "-30 dB" becomes
    // -30, clamped to In's minimum of -24; "2,5" becomes 25; "1e3" becomes 13. A second sign or a
    // second point ends the number. Escape, an empty entry, or text with no digits leaves the
    // setting as it was and sends the host nothing.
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
        HostLog host (h.processor);

        // A single click on a caption opens it for typing.
        h.click (centreOf (label));
        ASSERT_TRUE (label.isBeingEdited());
        h.type (c.typed);

        if (c.close == Close::returnKey)
            h.pressKey (juce::KeyPress (juce::KeyPress::returnKey));
        else if (c.close == Close::escape)
            h.pressKey (juce::KeyPress (juce::KeyPress::escapeKey));
        else
            h.click ({ 60, 60 }); // bare artwork

        EXPECT_FALSE (label.isBeingEdited());
        // Once the edit is closed the label shows its caption again, not the typed text.
        EXPECT_EQ (label.getText(), caption);
        EXPECT_NEAR (h.value (c.id), c.expected, 0.005f);
        EXPECT_NEAR (h.control (c.id).getValue(), c.expected, 0.005);

        const auto index = juce::String (parameterIndex (h.processor, c.id));
        // An applied entry must reach the host as exactly one gesture: begin, one change at the
        // expected value, then end, all with the parameter's index.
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

    // Each line holds a child's address, its look's address, its bounds and any label text.
    // Creating a child again, swapping its look, moving it or resetting a label all change the
    // string.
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
    const auto before = describe();

    editor.initializeControls();

    EXPECT_EQ (describe(), before);
    // Released only after the comparison, so both descriptions are taken in the pressed state.
    h.release();
}

TEST (EditorLifecycle, ReopenedEditorShowsTheCurrentValues)
{
    EditorHarness h;
    // The parameters change while no editor exists, so the reopened editor can only learn them
    // from the processor.
    h.closeEditor();
    h.setFromHost ("time", 1234.0f);
    h.setFromHost ("mode", 2.0f);

    h.openEditor();

    EXPECT_EQ (h.control ("time").getValue(), 1234.0);
    EXPECT_EQ (h.modeKnob().getValue(), 2.0);
    EXPECT_EQ (h.labelOf ("time").getText(), "TIME");
}

TEST (EditorLifecycle, ClosingDetachesEveryLookBeforeDeletingIt)
{
    // A child that remembers whether its look was still alive when it was taken away.
    struct LookProbe : public juce::Component
    {
        void lookAndFeelChanged() override
        {
            // Runs when the probe's look changes. If the weak reference still points at an object
            // that is no longer the probe's look, that look was taken away while it still existed.
            if (look != nullptr && &getLookAndFeel() != look.get())
                detachedWhileAlive = true;
        }
        juce::WeakReference<juce::LookAndFeel> look;
        bool detachedWhileAlive = false;
    };

    EditorHarness h;
    std::array<LookProbe, 3> probes;
    std::vector<juce::WeakReference<juce::LookAndFeel>> looks;

    // One weak reference to each of three controls' looks; it becomes null once that look is
    // deleted.
    for (auto* control : { &h.modeKnob(), &h.control ("pan"), &h.control ("in") })
        looks.emplace_back (&control->getLookAndFeel());

    for (size_t i = 0; i < probes.size(); ++i)
    {
        probes[i].look = looks[i];
        // The probe shares the control's look, so it is notified when closing the editor takes
        // that look away.
        probes[i].setLookAndFeel (looks[i]);
        h.editor->addChildComponent (probes[i]);
    }

    h.closeEditor();

    for (size_t i = 0; i < probes.size(); ++i)
    {
        EXPECT_TRUE (probes[i].detachedWhileAlive) << "look " << i;
        // A reference still set after closing would mean the look was kept alive after the editor
        // was gone.
        EXPECT_EQ (looks[i].get(), nullptr) << "look " << i << " outlived the editor";
    }
}

//==============================================================================
TEST (EditorDrawing, CentreDotSitsOnTheSelectedMode)
{
    // Dot centres on a circle of 68.6 px round the knob centre (400, 275): lower left, top, lower right.
    const Point<int> dots[] = { { 360, 330 }, { 400, 206 }, { 440, 330 } };
    // The dot for the selected mode is white; the others are navy.
    const juce::Colour white (0xffffffff), navy (0xff021625);

    EditorHarness h;

    for (int mode = 0; mode < 3; ++mode)
    {
        SCOPED_TRACE ("mode " + std::to_string (mode));
        h.setFromHost ("mode", (float) mode);
        const auto image = h.snapshot();

        // Each mode must whiten exactly its own dot and leave the other two navy.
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
    // Left of the thumb the track is cyan, the thumb itself is white, and right of it the track is
    // grey. Rows 544 and 545 both lie on the track.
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
    // juce::FileOutputStream writes at the end of an existing file, so the old snapshot is deleted
    // first to keep the PNG whole.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);

    const auto artwork = juce::ImageCache::getFromMemory (BinaryData::background_png, BinaryData::background_pngSize);
    // The artwork is twice the 800 × 600 window in each direction.
    EXPECT_EQ (artwork.getBounds(), Rectangle<int> (0, 0, 1600, 1200));

    // Any pure black pixel counts as a spot the artwork did not cover; the test expects none.
    int black = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            black += image.getPixelAt (x, y) == juce::Colours::black ? 1 : 0;

    EXPECT_EQ (black, 0);
}
