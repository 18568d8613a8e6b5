#include "ParameterSlider.h"

/** What a screen reader sees: a slider with a title, a value text and the arrow-key step. */
class ParameterSlider::AccessibleSlider : public juce::AccessibilityHandler
{
public:
    explicit AccessibleSlider (ParameterSlider& sliderToWrap)
        : juce::AccessibilityHandler (sliderToWrap,
                                      juce::AccessibilityRole::slider,
                                      juce::AccessibilityActions().addAction (juce::AccessibilityActionType::showMenu,
                                                                              [&sliderToWrap] { sliderToWrap.showContextMenu (sliderToWrap.getBounds().getCentre()); }),
                                      Interfaces { std::make_unique<Value> (sliderToWrap) })
    {
    }

private:
    class Value : public juce::AccessibilityValueInterface
    {
    public:
        explicit Value (ParameterSlider& sliderToWrap) : slider (sliderToWrap) {}

        bool isReadOnly() const override { return false; }
        double getCurrentValue() const override { return slider.getValue(); }
        void setValue (double newValue) override { slider.moveTo (newValue); }
        juce::String getCurrentValueAsString() const override { return slider.getTextFromValue (slider.getValue()); }
        void setValueAsString (const juce::String& text) override { setValue (slider.getValueFromText (text)); }

        AccessibleValueRange getRange() const override
        {
            return { { slider.getMinimum(), slider.getMaximum() }, slider.getKeyStep (false) };
        }

    private:
        ParameterSlider& slider;
    };
};

//==============================================================================
ParameterSlider::ParameterSlider()
{
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (false);
}

void ParameterSlider::setHostMenuParameter (const juce::AudioProcessorParameter* parameter)
{
    hostMenuParameter = parameter;
}

void ParameterSlider::setKeySteps (double step, double fineStep)
{
    keyStep = step;
    fineKeyStep = fineStep;
}

double ParameterSlider::getKeyStep (bool fine) const
{
    return juce::jmax (getInterval(), fine ? fineKeyStep : keyStep);
}

void ParameterSlider::moveTo (double newValue)
{
    // Every key step is at least one step of the range, so only the ends can leave it still.
    const auto target = juce::jlimit (getMinimum(), getMaximum(), newValue);

    if (target == getValue())
        return;

    // Begin and end tell the attachment, and through it the host, as a drag would.
    ScopedDragNotification gesture (*this);
    setValue (target, juce::sendNotificationSync);
}

bool ParameterSlider::keyPressed (const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers();

    // Command, Control and Alt combinations stay the host's.
    if (modifiers.isCommandDown() || modifiers.isCtrlDown() || modifiers.isAltDown())
        return false;

    const auto step = getKeyStep (modifiers.isShiftDown());
    const auto code = key.getKeyCode();

    // The value comes back from the parameter as a float: a whole step away from 0.99999994
    // is 2, not 1.99999994, so that stepping stays on the steps' grid.
    auto stepped = [fine = getKeyStep (true)] (double target)
    {
        if (fine <= 0.0)
            return target;

        const auto onGrid = std::round (target / fine) * fine;
        return std::abs (target - onGrid) < 0.001 * fine ? onGrid : target;
    };

    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        moveTo (stepped (getValue() + step));
    else if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        moveTo (stepped (getValue() - step));
    else if (code == juce::KeyPress::homeKey && ! modifiers.isShiftDown())
        moveTo (getMinimum());
    else if (code == juce::KeyPress::endKey && ! modifiers.isShiftDown())
        moveTo (getMaximum());
    else
        return false;

    return true;
}

//==============================================================================
void ParameterSlider::mouseDown (const juce::MouseEvent& event)
{
    // The whole press, drag and release of a context click belong to the menu, not the value.
    pressIsContextClick = event.mods.isPopupMenu();

    if (pressIsContextClick)
        showContextMenu (event.getEventRelativeTo (getParentComponent() != nullptr ? getParentComponent() : this).getPosition());
    else
        juce::Slider::mouseDown (event);
}

void ParameterSlider::mouseDrag (const juce::MouseEvent& event)
{
    if (! pressIsContextClick)
        juce::Slider::mouseDrag (event);
}

void ParameterSlider::mouseUp (const juce::MouseEvent& event)
{
    if (! pressIsContextClick)
        juce::Slider::mouseUp (event);
}

void ParameterSlider::mouseDoubleClick (const juce::MouseEvent& event)
{
    if (! pressIsContextClick)
        juce::Slider::mouseDoubleClick (event);
}

juce::PopupMenu ParameterSlider::getContextMenu() const
{
    juce::PopupMenu menu;

    if (addMenuItems != nullptr)
        addMenuItems (menu);

    auto* editor = findParentComponentOfClass<juce::AudioProcessorEditor>();
    auto* host = editor != nullptr ? editor->getHostContext() : nullptr;

    if (host != nullptr && hostMenuParameter != nullptr)
    {
        if (auto hostMenu = host->getContextMenuForParameter (hostMenuParameter))
        {
            const auto hostItems = hostMenu->getEquivalentPopupMenu();

            if (hostItems.getNumItems() > 0 && menu.getNumItems() > 0)
                menu.addSeparator();

            for (juce::PopupMenu::MenuItemIterator items (hostItems); items.next();)
                menu.addItem (items.getItem());
        }
    }

    return menu;
}

void ParameterSlider::showContextMenu (juce::Point<int> position)
{
    auto* editor = findParentComponentOfClass<juce::AudioProcessorEditor>();

    if (editor == nullptr)
        return;

    if (addMenuItems == nullptr)
    {
        if (auto* host = editor->getHostContext(); host != nullptr && hostMenuParameter != nullptr)
            if (auto menu = host->getContextMenuForParameter (hostMenuParameter))
                menu->showNativeMenu (editor->getLocalPoint (getParentComponent(), position));

        return;
    }

    // A menu is placed on a screen; a session without one (a headless test run) has none to show.
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        return;

    const auto onScreen = getParentComponent() != nullptr ? getParentComponent()->localPointToGlobal (position) : localPointToGlobal (position);

    // Tied to this control: the menu goes away unanswered if the editor closes under it.
    getContextMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea ({ onScreen, onScreen }));
}

//==============================================================================
void ParameterSlider::focusGained (FocusChangeType)
{
    repaint();

    if (onFocusChange != nullptr)
        onFocusChange();
}

void ParameterSlider::focusLost (FocusChangeType)
{
    repaint();

    if (onFocusChange != nullptr)
        onFocusChange();
}

std::unique_ptr<juce::AccessibilityHandler> ParameterSlider::createAccessibilityHandler()
{
    return std::make_unique<AccessibleSlider> (*this);
}
