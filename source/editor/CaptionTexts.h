#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/**
    What a caption under a control says, and what it does with typed text beyond reading a
    number. The texts are asked for whenever the caption is shown, so they may change with
    the state (TIME names its note value while synced).
*/
struct CaptionTexts
{
    std::function<juce::String()> atRest;    // the control neither dragged nor focused
    std::function<juce::String()> whileHeld; // the control dragged or focused
    std::function<juce::String()> toEdit;    // what an opened caption holds, selected

    /** Optional: reads a typed text first; true if it took (or refused) the text itself,
        false to have the caption read it as a number. */
    std::function<bool (const juce::String&)> takeTyped;
};
