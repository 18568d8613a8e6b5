/*
 * Checks each output target before anything is written and gives it a hidden juce::TemporaryFile
 * beside it. commit then moves the temporaries onto their targets in the order they were added.
 * The vector owns the temporaries, so any that are not committed are deleted when this object
 * goes.
 */
#include "PendingOutputFiles.h"

#include "RenderError.h"

PendingOutputFiles::PendingOutputFiles (bool replace)
    : replaceExisting (replace) {}

juce::File PendingOutputFiles::add (const juce::File& target)
{
    const auto path = target.getFullPathName().toStdString();

    if (target.isDirectory())
        throw RenderError::failure (path + " is a folder, not a file name");
    if (! target.getParentDirectory().isDirectory())
        throw RenderError::failure ("cannot write " + path + ": the folder " + target.getParentDirectory().getFullPathName().toStdString()
                                    + " does not exist");
    if (target.existsAsFile() && ! replaceExisting)
        throw RenderError::failure (path + " already exists; add --force to replace it");

    // Compares whole targets, so the same path named for two outputs is a usage error rather than
    // one output silently replacing the other.
    for (const auto& file : files)
        if (file->getTargetFile() == target)
            throw RenderError::usage (path + " is named for two different outputs");

    files.push_back (std::make_unique<juce::TemporaryFile> (target, juce::TemporaryFile::useHiddenFile));
    return files.back()->getFile();
}

void PendingOutputFiles::commit()
{
    // Stops at the first target that cannot be replaced; the targets before it have already been
    // moved.
    for (const auto& file : files)
        if (! file->overwriteTargetFileWithTemporary())
            throw RenderError::failure ("cannot write " + file->getTargetFile().getFullPathName().toStdString());
}
