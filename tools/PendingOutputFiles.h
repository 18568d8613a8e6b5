#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

/**
    The files a run will write, held back until the whole run has succeeded.

    Each output is first written to a hidden temporary file in its target's folder, so the
    final rename stays on one file system. commit() renames them all into place; if the
    run fails before that, the temporaries are deleted and the targets are left as they were.
*/
class PendingOutputFiles
{
public:
    explicit PendingOutputFiles (bool replaceExisting);

    /**
        Checks that the target can be written (its folder exists; no file is in the way
        unless replacing was allowed) and returns the temporary file to write it through.
        Throws RenderError otherwise.
    */
    juce::File add (const juce::File& target);

    /** Moves every written temporary onto its target. Throws RenderError on failure. */
    void commit();

private:
    bool replaceExisting;
    std::vector<std::unique_ptr<juce::TemporaryFile>> files;
};
