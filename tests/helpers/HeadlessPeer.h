#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    A desktop window that needs no display. It keeps its bounds and always has the focus,
    so events fed through handleMouseEvent and handleKeyPress take JUCE's real paths: the
    desktop's mouse source (what isMouseButtonDown reads), focus, modal state. It reports
    itself as its native handle, so its components get their accessibility handlers.

    Components must not change the mouse cursor while it is over them: without an X display
    showing a cursor would crash. The editor's controls keep the normal cursor.
*/
class HeadlessPeer : public juce::ComponentPeer
{
public:
    HeadlessPeer (juce::Component& component, int styleFlags);

    void* getNativeHandle() const override { return const_cast<HeadlessPeer*> (this); }
    void setVisible (bool) override {}
    void setTitle (const juce::String&) override {}
    void setBounds (const juce::Rectangle<int>& newBounds, bool) override;
    juce::Rectangle<int> getBounds() const override { return bounds; }
    juce::Point<float> localToGlobal (juce::Point<float> relativePosition) override;
    juce::Point<float> globalToLocal (juce::Point<float> screenPosition) override;
    using juce::ComponentPeer::globalToLocal;
    using juce::ComponentPeer::localToGlobal;
    void setMinimised (bool) override {}
    bool isMinimised() const override { return false; }
    void setFullScreen (bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon (const juce::Image&) override {}
    bool contains (juce::Point<int> localPos, bool) const override;
    OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop (bool) override { return false; }
    void toFront (bool) override {}
    void toBehind (juce::ComponentPeer*) override {}
    bool isFocused() const override { return true; }
    void grabFocus() override {}
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}
    void repaint (const juce::Rectangle<int>&) override {}
    void performAnyPendingRepaintsNow() override {}
    void setAlpha (float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return { "Software Renderer" }; }

private:
    juce::Rectangle<int> bounds;
};
