#pragma once

#include "PluginEditor.h"
#include "ProcessorHarness.h"

/**
    A processor with its editor open in a window that needs no display. The mouse and the
    keyboard go through JUCE's own event dispatch, so the editor sees a held button, focus
    and modal text editing as it would in a host.

    All positions are in the editor's coordinates.
*/
class EditorHarness : public juce::Component
{
public:
    EditorHarness();
    ~EditorHarness() override;

    /** Closes the window's editor and opens a new one, as a host does. */
    void closeEditor();
    void openEditor();

    /** The editor's children, found as a user would: the mode knob, a control by its
        parameter ID, and the label under a control ("mode" for the mode display). */
    juce::Slider& modeKnob();
    juce::Slider& control (const juce::String& parameterID);
    juce::Label& labelOf (const juce::String& parameterID);

    /** Host side: sets a parameter in its own units, as automation does, and reads it back. */
    void setFromHost (const juce::String& parameterID, float plainValue);
    float value (const juce::String& parameterID);

    /** Host side: plays a block whose play head gives this tempo (0: none), so the processor
        knows the host's tempo as it would in a session. */
    void playAtTempo (double beatsPerMinute);

    void press (juce::Point<int> position);
    void dragTo (juce::Point<int> position);
    void release();
    void click (juce::Point<int> position);
    void doubleClick (juce::Point<int> position);
    /** Right button: press, drag by an offset, release. */
    void contextClick (juce::Point<int> position, juce::Point<int> dragBy = {});
    /** The mouse wheel, turned by a fraction of a full turn (positive: away from the user). */
    void wheel (juce::Point<int> position, float deltaY);

    /** The window gets the focus, as when the user brings it to the front. */
    void focusWindow();
    /** Where the keyboard focus is: a parameter ID, "caption <ID>" (the caption or its text
        box), "editor", or "" for nowhere. */
    juce::String focusedPart();

    /** Keys go to whatever has the keyboard focus. */
    void type (const juce::String& text);
    void pressKey (const juce::KeyPress& key);

    /** Delivers everything posted to the message queue (TextEditor posts Return and Escape). */
    static void runPendingMessages();

    juce::Image snapshot();

    TestPlayHead playHead; // before the processor, which reads it until it goes
    CrestlowPitchedDelayAudioProcessor processor;
    std::unique_ptr<CrestlowPitchedDelayAudioProcessorEditor> editor;

protected:
    juce::ComponentPeer* createNewPeer (int styleFlags, void* nativeWindowToAttachTo) override;

private:
    void sendMouse (juce::Point<int> position, juce::ModifierKeys buttons);

    juce::Point<int> mousePosition;
    juce::int64 clock = 0;
    bool prepared = false;
};
