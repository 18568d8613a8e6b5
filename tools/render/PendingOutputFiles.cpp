/*
 * Checks each output target against the inputs, existing files and the outputs already added,
 * creates a hidden temporary beside it with a CheckedOutputFile to write through, and in commit
 * renames every temporary onto its target. Each Pending entry owns both the temporary and its
 * stream.
 */
#include "PendingOutputFiles.h"

#include "RenderError.h"

#include <sys/stat.h>

namespace
{
// The same file by any name: a path, a symbolic link or a hard link to it.
bool isSameFile (const juce::File& a, const juce::File& b)
{
    // Comparing device and inode numbers catches links and other paths to the same file; if either
    // stat fails, as for a target that does not exist yet, the answer is no.
    struct stat first {}, second {};
    return stat (a.getFullPathName().toRawUTF8(), &first) == 0 && stat (b.getFullPathName().toRawUTF8(), &second) == 0
           && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}
} // namespace

PendingOutputFiles::PendingOutputFiles (bool replace, juce::Array<juce::File> inputFiles)
    : replaceExisting (replace), inputs (std::move (inputFiles)) {}

PendingOutputFiles::~PendingOutputFiles() = default;

CheckedOutputFile& PendingOutputFiles::add (const juce::File& target)
{
    const auto path = target.getFullPathName().toStdString();

    // This check comes first, so writing over an input is a usage error even when replacing was
    // allowed.
    for (const auto& input : inputs)
        if (target == input || isSameFile (target, input))
            throw RenderError::usage (path + " is the input " + input.getFullPathName().toStdString()
                                      + (target == input ? "" : " by another name")
                                      + "; crestlow-render never writes over its input, so name another output");

    if (target.isDirectory())
        throw RenderError::failure (path + " is a folder, not a file name");
    if (! target.getParentDirectory().isDirectory())
        throw RenderError::failure ("cannot write " + path + ": the folder " + target.getParentDirectory().getFullPathName().toStdString()
                                    + " does not exist");
    if (target.existsAsFile() && ! replaceExisting)
        throw RenderError::failure (path + " already exists; add --force to replace it");

    // Catches two outputs with the same path, which would otherwise both be renamed onto one
    // target.
    for (const auto& file : files)
        if (file.temporary->getTargetFile() == target)
            throw RenderError::usage (path + " is named for two different outputs");

    Pending pending;
    pending.temporary = std::make_unique<juce::TemporaryFile> (target, juce::TemporaryFile::useHiddenFile);
    pending.stream = std::make_unique<CheckedOutputFile> (pending.temporary->getFile());
    if (const auto& status = pending.stream->getStatus(); status.failed())
        throw RenderError::failure ("cannot write " + path + ": " + status.getErrorMessage().toStdString());

    files.push_back (std::move (pending));
    return *files.back().stream;
}

void PendingOutputFiles::commit()
{
    // Renames go in order; if one fails, those before it are already in place and the rest stay
    // temporaries, deleted with this object.
    for (const auto& file : files)
        if (! file.temporary->overwriteTargetFileWithTemporary())
            throw RenderError::failure ("cannot write " + file.temporary->getTargetFile().getFullPathName().toStdString()
                                        + ": it could not be replaced by the file written");
}
