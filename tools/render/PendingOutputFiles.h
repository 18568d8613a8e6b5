#pragma once

#include "CheckedOutputFile.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

/**
    The files a run will write, held back until the whole run has succeeded.

    Each output is created at once as a hidden temporary file in its target's folder (so
    that a folder the run cannot write to is found before any work is done, and the final
    rename stays on one file system). commit() renames them all into place; if the run
    fails or is interrupted before that, the temporaries are deleted and the targets are
    left as they were.
*/
class PendingOutputFiles
{
public:
    /** Outputs may replace existing files only if replaceExisting; never one of the inputs. */
    PendingOutputFiles (bool replaceExisting, juce::Array<juce::File> inputs);
    ~PendingOutputFiles();

    /**
        Checks that the target can be written (its folder exists; it is not one of the
        inputs, by any name; no file is in the way unless replacing was allowed), creates
        its temporary file and returns the stream to write it through. Throws RenderError
        otherwise, with the system's reason where the temporary file cannot be created.
    */
    CheckedOutputFile& add (const juce::File& target);

    /** Moves every written temporary onto its target. Throws RenderError on failure. */
    void commit();

private:
    struct Pending
    {
        std::unique_ptr<juce::TemporaryFile> temporary; // deletes the file unless it was moved
        std::unique_ptr<CheckedOutputFile> stream;     // closed before the file is deleted
    };

    bool replaceExisting;
    juce::Array<juce::File> inputs;
    std::vector<Pending> files;
};
