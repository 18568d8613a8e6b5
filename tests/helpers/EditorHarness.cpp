/*
 * Hosts the plug-in's processor and editor in a desktop window whose peer is a HeadlessPeer, and
 * drives it through that peer. Synthetic mouse, wheel and key events go in stamped by a private
 * millisecond clock, and queued messages are pumped by hand. Controls and labels are found by
 * child position and component name, so the lookups depend on the order in which the editor adds
 * its children. The constructor opens the editor, and host-side helpers set parameters and play
 * silent blocks at a chosen tempo.
 */
#include "EditorHarness.h"

#include "HeadlessPeer.h"

#include <stdexcept>

namespace juce
{
// JUCE's own message-loop step; the public loop needs modal loops, which plug-ins leave off.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// Children in the order the editor adds them.
const juce::StringArray labelOrder { "in", "mix", "out", "mode", "pan", "time", "pitch", "feedback", "filter" };
// Labels follow the nine knobs in labelOrder's order, so labelOf("pan") reads child 9 + 4 = 13.
constexpr int firstLabelIndex = 9;
} // namespace

// The clock starts at wall time so event times look current.
EditorHarness::EditorHarness()
    : clock (juce::Time::currentTimeMillis())
{
    setBounds (0, 0, 800, 600);
    setVisible (true);
    // addToDesktop goes through createNewPeer, so the window gets a HeadlessPeer. The peer must
    // exist before any event is sent, since the senders call getPeer().
    addToDesktop (0);
    openEditor();
}

EditorHarness::~EditorHarness()
{
    // The editor goes first, while the harness it is a child of is still on the desktop.
    closeEditor();
    removeFromDesktop();
}

void EditorHarness::openEditor()
{
    // The unique_ptr owns the editor. A different editor class would cast to null and trip the
    // assertion.
    editor.reset (dynamic_cast<CrestlowPitchedDelayAudioProcessorEditor*> (processor.createEditorIfNeeded()));
    jassert (editor != nullptr);
    addAndMakeVisible (*editor);
}

void EditorHarness::closeEditor()
{
    editor.reset();
}

juce::Slider& EditorHarness::modeKnob()
{
    // The mode knob is found by position, as child 0, not by name.
    return dynamic_cast<juce::Slider&> (*editor->getChildComponent (0));
}

juce::Slider& EditorHarness::control (const juce::String& parameterID)
{
    if (parameterID == "mode")
        return modeKnob();

    for (auto* child : editor->getChildren())
        if (auto* slider = dynamic_cast<juce::Slider*> (child); slider != nullptr && slider->getName() == parameterID)
            return *slider;

    // Throws std::invalid_argument when no child slider carries the ID as its name.
    throw std::invalid_argument ("no control for " + parameterID.toStdString());
}

juce::Label& EditorHarness::labelOf (const juce::String& parameterID)
{
    return dynamic_cast<juce::Label&> (*editor->getChildComponent (firstLabelIndex + labelOrder.indexOf (parameterID)));
}

void EditorHarness::setFromHost (const juce::String& parameterID, float plainValue)
{
    auto* parameter = processor.apvts.getParameter (parameterID);
    // The plain value is normalised through the parameter's own range and sent with host
    // notification, as automation would be.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

float EditorHarness::value (const juce::String& parameterID)
{
    auto* parameter = processor.apvts.getParameter (parameterID);
    return parameter->convertFrom0to1 (parameter->getValue());
}

void EditorHarness::playAtTempo (double beatsPerMinute)
{
    constexpr int blockSize = 512;

    if (! prepared)
    {
        // The play head is attached before the first prepare. Preparation at 48 kHz with 512
        // samples happens once per harness.
        processor.setPlayHead (&playHead);
        processor.prepareToPlay (48000.0, blockSize);
        prepared = true;
    }

    playHead.bpm = beatsPerMinute;
    juce::AudioBuffer<float> block (2, blockSize);
    block.clear();
    juce::MidiBuffer midi;
    // The block is silent stereo; only the tempo the processor reads from the play head matters.
    processor.processBlock (block, midi);
}

void EditorHarness::sendMouse (juce::Point<int> position, juce::ModifierKeys buttons)
{
    mousePosition = position;
    // Every event advances the clock 10 ms, which keeps events ordered and close enough for a
    // second press to pair into a double click.
    clock += 10;
    // Set before dispatch, so components that query the current modifiers see the same buttons as
    // the event carries.
    juce::ModifierKeys::currentModifiers = buttons;
    // The position is converted from editor coordinates to the harness window's own, relative to
    // its screen position.
    getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
                                 editor->localPointToGlobal (position).toFloat() - getScreenPosition().toFloat(),
                                 buttons,
                                 juce::MouseInputSource::defaultPressure,
                                 juce::MouseInputSource::defaultOrientation,
                                 clock);
}

void EditorHarness::press (juce::Point<int> position)
{
    clock += 1000; // never part of an earlier click
    // A button-less move first puts the mouse over the target, then the left button goes down.
    sendMouse (position, {});
    sendMouse (position, juce::ModifierKeys::leftButtonModifier);
}

void EditorHarness::dragTo (juce::Point<int> position)
{
    sendMouse (position, juce::ModifierKeys::leftButtonModifier);
}

void EditorHarness::release()
{
    sendMouse (mousePosition, {});
}

void EditorHarness::click (juce::Point<int> position)
{
    press (position);
    release();
}

void EditorHarness::doubleClick (juce::Point<int> position)
{
    click (position);
    // The second press comes only tens of milliseconds after the first, so it pairs with the first
    // click.
    sendMouse (position, juce::ModifierKeys::leftButtonModifier);
    release();
}

void EditorHarness::contextClick (juce::Point<int> position, juce::Point<int> dragBy)
{
    clock += 1000;
    sendMouse (position, {});
    sendMouse (position, juce::ModifierKeys::rightButtonModifier);
    sendMouse (position + dragBy, juce::ModifierKeys::rightButtonModifier);
    sendMouse (position + dragBy, {});
}

void EditorHarness::wheel (juce::Point<int> position, float deltaY)
{
    clock += 1000;
    // The pointer moves there first, as a user's hover would, before the wheel turns.
    sendMouse (position, {});
    juce::MouseWheelDetails details { 0.0f, deltaY, false, false, false };
    getPeer()->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse,
                                 editor->localPointToGlobal (position).toFloat() - getScreenPosition().toFloat(),
                                 clock, details);
}

void EditorHarness::focusWindow()
{
    // What the peer does when the window is activated.
    grabKeyboardFocus();
}

juce::String EditorHarness::focusedPart()
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();

    if (focused == nullptr)
        return {};

    if (focused == editor.get())
        return "editor";

    for (const auto& id : labelOrder)
    {
        // Mode is skipped here and tested once at the end, against the knob itself.
        if (id == "mode")
            continue;

        auto& label = labelOf (id);
        if (focused == &label || label.isParentOf (focused))
            return "caption " + id;

        if (focused == &control (id))
            return id;
    }

    return focused == &modeKnob() ? "mode" : "elsewhere";
}

void EditorHarness::type (const juce::String& text)
{
    // Each character becomes a key press with its code, no modifiers and its text character.
    // Messages are pumped after each one.
    for (auto character : text)
        pressKey (juce::KeyPress ((int) character, {}, character));
}

void EditorHarness::pressKey (const juce::KeyPress& key)
{
    getPeer()->handleKeyPress (key);
    runPendingMessages();
}

void EditorHarness::runPendingMessages()
{
    // Dispatches at most 100 messages and stops early once the queue is empty, so a message that
    // keeps reposting cannot hang the test.
    for (int i = 0; i < 100 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

juce::Image EditorHarness::snapshot()
{
    // Renders the editor alone, children included, at scale 1.
    return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
}

juce::ComponentPeer* EditorHarness::createNewPeer (int styleFlags, void*)
{
    return new HeadlessPeer (*this, styleFlags);
}
