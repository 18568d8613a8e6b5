#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

/**
    A knob or slider of the editor that the keyboard and a screen reader work as well as the
    mouse does.

    It takes the keyboard focus from Tab (a mouse click leaves the focus alone, so mouse use
    looks as it always did). Arrow keys move it by the step given to setKeySteps (a finer one
    with Shift), never by less than one step of its own range (so a knob of three choices moves
    one choice); Home and End reach the ends. A key move, or a value set by a screen reader,
    reaches the host as one gesture, as a drag does. Screen readers hear its title and the
    text of its value (textFromValueFunction) and are told the arrow-key step.

    A context click (right click, or Control-click on a Mac) opens the host's menu for the
    parameter where the host offers one, and never changes the value. A control with items
    of its own (addMenuItems) shows one menu instead: its items, then the host's.
*/
class ParameterSlider : public juce::Slider
{
public:
    ParameterSlider();

    /** The parameter whose menu a context click asks the host for. */
    void setHostMenuParameter (const juce::AudioProcessorParameter* parameter);

    /** The control's own context-menu items, put before the host's; while unset a context
        click shows the host's menu as the host draws it. */
    std::function<void (juce::PopupMenu&)> addMenuItems;

    /** What a context click shows when the control has items of its own: those, then the
        host's items for the parameter where the host offers any. */
    juce::PopupMenu getContextMenu() const;

    /** The arrow keys' moves in the slider's own units, without and with Shift. */
    void setKeySteps (double step, double fineStep);

    /** One arrow key's move in the slider's own units; fine is the move with Shift. */
    double getKeyStep (bool fine) const;

    /** Moves to a value, kept in range, as one gesture; nothing happens if it is already there. */
    void moveTo (double newValue);

    /** Called whenever the keyboard focus arrives or leaves. */
    std::function<void()> onFocusChange;

    bool keyPressed (const juce::KeyPress& key) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;

private:
    class AccessibleSlider;

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    void showContextMenu (juce::Point<int> position);

    const juce::AudioProcessorParameter* hostMenuParameter = nullptr;
    double keyStep = 0.0, fineKeyStep = 0.0;
    bool pressIsContextClick = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterSlider)
};
