/*
 * Holds the window's screen rectangle as plain state, from which coordinate conversion and
 * hit-testing follow.
 */
#include "HeadlessPeer.h"

HeadlessPeer::HeadlessPeer (juce::Component& component, int styleFlags)
    : juce::ComponentPeer (component, styleFlags)
    , bounds (component.getBounds())
{
}

void HeadlessPeer::setBounds (const juce::Rectangle<int>& newBounds, bool)
{
    bounds = newBounds;
    // Called after storing the rectangle, so the component's own bounds follow the new one.
    handleMovedOrResized();
}

juce::Point<float> HeadlessPeer::localToGlobal (juce::Point<float> relativePosition)
{
    return relativePosition + bounds.getPosition().toFloat();
}

juce::Point<float> HeadlessPeer::globalToLocal (juce::Point<float> screenPosition)
{
    return screenPosition - bounds.getPosition().toFloat();
}

bool HeadlessPeer::contains (juce::Point<int> localPos, bool) const
{
    // Local points start at the window's top-left, whatever its screen position.
    return bounds.withZeroOrigin().contains (localPos);
}
