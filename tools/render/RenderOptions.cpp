/*
 * Turns crestlow-render's command line into a RenderOptions and supplies the texts for --help and
 * --version. parse reads the arguments in order, sorting each into a flag, an option that takes a
 * value (after '=' or as the next argument) or a file name, and hands values to small helpers that
 * check their form and range. Once every argument is read, and unless help, version or the preset
 * list was asked for, it checks how the options fit together and that there are exactly two files.
 * Every problem is thrown as RenderError::usage, so parse returns only complete options. Parameter
 * values are kept as unchecked text.
 */
#include "RenderOptions.h"

#include "AudioFileInput.h"
#include "NumberText.h"
#include "RenderError.h"

namespace
{
// Relative names are resolved against the current working directory. An empty text, as from
// "--state=", throws before any file is built.
juce::File fileFromArgument (const juce::String& option, const juce::String& text)
{
    if (text.isEmpty())
        throw RenderError::usage (option.toStdString() + " needs a file name");

    return juce::File::getCurrentWorkingDirectory().getChildFile (text);
}

// Accepts 0 to maxTailSeconds (600), both ends included. The caller handles "auto" before calling
// this.
double tailFromArgument (const juce::String& text)
{
    const auto seconds = parseNumber (text);
    if (! seconds)
        throw RenderError::usage ("--tail " + text.toStdString() + " is not a number of seconds (or \"auto\")");
    if (*seconds < 0.0 || *seconds > RenderOptions::maxTailSeconds)
        throw RenderError::usage ("--tail " + text.toStdString() + " is out of range: the tail goes from 0 to "
                                  + juce::String (RenderOptions::maxTailSeconds).toStdString() + " seconds");
    return *seconds;
}

// Accepts minBeatsPerMinute to maxBeatsPerMinute (20 to 999), both ends included, so "--bpm 120"
// gives 120.0 and "--bpm 10" throws.
double tempoFromArgument (const juce::String& text)
{
    const auto bpm = parseNumber (text);
    if (! bpm)
        throw RenderError::usage ("--bpm " + text.toStdString() + " is not a number of beats per minute");
    if (*bpm < RenderOptions::minBeatsPerMinute || *bpm > RenderOptions::maxBeatsPerMinute)
        throw RenderError::usage ("--bpm " + text.toStdString() + " is out of range: the tempo goes from "
                                  + juce::String (RenderOptions::minBeatsPerMinute).toStdString() + " to "
                                  + juce::String (RenderOptions::maxBeatsPerMinute).toStdString() + " beats per minute");
    return *bpm;
}

// The whole-number test runs before the range test, so "256.5" is reported as not whole even
// though it lies within 16 to 8192. The cast at the end is safe because the range has already been
// checked.
int blockSizeFromArgument (const juce::String& text)
{
    const auto size = parseNumber (text);
    if (! size || *size != std::floor (*size))
        throw RenderError::usage ("--block-size " + text.toStdString() + " is not a whole number of samples");
    if (*size < RenderOptions::minBlockSize || *size > RenderOptions::maxBlockSize)
        throw RenderError::usage ("--block-size " + text.toStdString() + " is out of range: the block size goes from "
                                  + std::to_string (RenderOptions::minBlockSize) + " to "
                                  + std::to_string (RenderOptions::maxBlockSize) + " samples");
    return (int) *size;
}
} // namespace

// Arguments after --help or --version are still read, so an unknown option later on the line still
// throws.
RenderOptions RenderOptions::parse (const juce::StringArray& arguments, const juce::StringArray& parameterIDs)
{
    RenderOptions options;
    juce::StringArray files;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        if (argument == "-h" || argument == "--help")
        {
            options.showHelp = true;
            continue;
        }
        if (argument == "--version")
        {
            options.showVersion = true;
            continue;
        }

        // A lone "-" counts as a file name, like any argument that does not start with '-'.
        if (! argument.startsWith ("-") || argument == "-")
        {
            files.add (argument);
            continue;
        }

        // Single-dash options other than -h, such as "-t", are rejected here.
        if (! argument.startsWith ("--"))
            throw RenderError::usage ("unknown option " + argument.toStdString());

        // Both spellings give the same name: "--time=300" and "--time" each give name "time" and
        // option "--time". hasInlineValue records whether '=' was there.
        const auto hasInlineValue = argument.containsChar ('=');
        const auto name = argument.substring (2).upToFirstOccurrenceOf ("=", false, false);
        const auto option = "--" + name;

        // Flags refuse an inline value, so "--force=yes" throws rather than being read as a
        // boolean.
        if (name == "list-presets")
        {
            if (hasInlineValue)
                throw RenderError::usage (option.toStdString() + " takes no value");
            options.listPresets = true;
            continue;
        }

        if (name == "force" || name == "float")
        {
            if (hasInlineValue)
                throw RenderError::usage (option.toStdString() + " takes no value");
            (name == "force" ? options.force : options.floatOutput) = true;
            continue;
        }

        // Parameter IDs are accepted as option names as they stand. Any name that reaches the
        // final else below is stored as a parameter value.
        const auto takesValue = parameterIDs.contains (name)
                                || juce::StringArray { "state", "preset", "save-state", "spectrogram", "tail", "block-size", "bpm" }.contains (name);
        if (! takesValue)
            throw RenderError::usage ("unknown option " + option.toStdString());

        juce::String value;
        // An '=' with nothing after it gives an empty value. Otherwise the next argument is taken
        // even if it starts with "--", so "--time --force" sets time to "--force", and i is
        // advanced past it.
        if (hasInlineValue)
            value = argument.fromFirstOccurrenceOf ("=", false, false);
        else if (i + 1 < arguments.size())
            value = arguments[++i];
        else
            throw RenderError::usage (option.toStdString() + " needs a value");

        // Single-value options keep the last value given. parameterValues keeps every occurrence
        // in command-line order, so the caller assigns them in turn.
        if (name == "state")
            options.stateFile = fileFromArgument (option, value);
        else if (name == "preset")
        {
            // The name is trimmed, so a value of only spaces counts as missing.
            if (value.trim().isEmpty())
                throw RenderError::usage ("--preset needs a preset name (--list-presets shows them)");
            options.presetName = value.trim();
        }
        else if (name == "save-state")
            options.saveStateFile = fileFromArgument (option, value);
        else if (name == "spectrogram")
            options.spectrogramFile = fileFromArgument (option, value);
        else if (name == "tail")
            options.tailSeconds = value.equalsIgnoreCase ("auto") ? std::nullopt : std::optional<double> (tailFromArgument (value));
        else if (name == "block-size")
            options.blockSize = blockSizeFromArgument (value);
        else if (name == "bpm")
            options.beatsPerMinute = tempoFromArgument (value);
        else
            options.parameterValues.emplace_back (name, value);
    }

    // Returning here skips the file checks, so "--help" works with no input or output given.
    if (options.showHelp || options.showVersion || options.listPresets)
        return options;

    // Both hold every setting, so one would silently undo the other.
    if (options.presetName.isNotEmpty() && options.stateFile != juce::File())
        throw RenderError::usage ("--preset and --state both give every setting; use one of them (options given as well override it)");

    // A note value means nothing without a tempo; the plug-in would fall back to --time unasked.
    for (const auto& [parameterID, text] : options.parameterValues)
        if (parameterID == "sync" && ! text.trim().equalsIgnoreCase ("off") && ! options.beatsPerMinute)
            throw RenderError::usage ("--sync " + text.toStdString() + " needs --bpm, the tempo the note value is timed at");

    // Exactly two file names are required: the first is the input and the second the output.
    if (files.size() < 2)
        throw RenderError::usage (files.isEmpty() ? "missing the input and output files" : "missing the output file");
    if (files.size() > 2)
        throw RenderError::usage ("too many file names: " + files.joinIntoString (" ").toStdString()
                                  + " (expected an input and an output)");

    // The input is only turned into a File here; whether it exists or can be read is not checked.
    options.input = fileFromArgument ("the input", files[0]);
    options.output = fileFromArgument ("the output", files[1]);

    // Only the output's extension is checked; its folder and any existing file are not looked at
    // here.
    if (! options.output.hasFileExtension ("wav"))
        throw RenderError::usage ("the output " + files[1].toStdString() + " must be a .wav file: crestlow-render writes WAV");
    // The .png check applies only when --spectrogram was given, since an unset file equals
    // juce::File().
    if (options.spectrogramFile != juce::File() && ! options.spectrogramFile.hasFileExtension ("png"))
        throw RenderError::usage ("the spectrogram " + options.spectrogramFile.getFileName().toStdString() + " must be a .png file");
    return options;
}

// The parameter lines come from the caller and the format names from AudioFileInput. The rest is
// fixed text, so ranges stated in it must be kept in step with the constants by hand.
juce::String RenderOptions::helpText (const juce::String& parameterLines)
{
    return juce::String ("Usage: crestlow-render INPUT OUTPUT.wav [options]\n"
                         "\n"
                         "Renders an audio file through the Crestlow Pitched Delay offline, with the transport\n"
                         "running, and writes the result as a stereo WAV file. The input may be ")
           + AudioFileInput::formatNames
           + ",\n"
             "mono or stereo, at 8000 to 192000 Hz, of any length: it is read, rendered and written\n"
             "a block at a time, so memory stays the same however long the file is.\n"
             "\n"
             "Parameters (each one defaults to the plug-in's default):\n"
           + parameterLines
           + "\n"
             "Settings:\n"
             "  --state FILE          start from saved settings: a state file (the plug-in's state\n"
             "                        blob, as --save-state writes it) or a VST3 preset (.vstpreset,\n"
             "                        such as the factory presets); options given as well override\n"
             "                        its values\n"
             "  --preset NAME         start from a factory preset (\"Rising Fifths\" or rising-fifths);\n"
             "                        options given as well override its values\n"
             "  --list-presets        list the factory presets and what they do\n"
             "  --save-state FILE     write the state blob of the settings used\n"
             "\n"
             "Rendering:\n"
             "  --tail SECONDS|auto   time rendered after the input so the repeats ring out (0 to 600).\n"
             "                        auto (default): until the output stays below -90 dBFS for the\n"
             "                        time between two repeats (the delay time, or the pitch shifter's\n"
             "                        latency where that is longer; at least 1 s), at most 60 s\n"
             "  --block-size N        samples per processing block, 16 to 8192 (default 512)\n"
             "  --bpm TEMPO           the host's tempo, 20 to 999 beats per minute, that --sync (or a\n"
             "                        synced preset or state) times its note value at; without it\n"
             "                        there is no tempo, and a synced delay uses --time\n"
             "\n"
             "Output:\n"
             "  --float               write 32-bit float samples (default: 24-bit integer)\n"
             "  --spectrogram FILE    also draw a spectrogram of the output as a PNG picture\n"
             "  --force               replace output files that exist already (never the input)\n"
             "  -h, --help            show this text\n"
             "  --version             show the version\n"
             "\n"
             "Every output is created at once as a temporary file next to its target, so a folder\n"
             "that cannot be written is reported before any work is done; the files are checked on\n"
             "the disk and renamed at the end, so a failed run (a full disk, a refused state file,\n"
             "output that is not audio) leaves existing files as they were. An output that is the\n"
             "input, by any name, is refused, as is an input cut off before the end its header\n"
             "gives, or one that holds no audio. Ctrl-C (or SIGTERM) stops the run, removes its\n"
             "temporary files and exits as interrupted. A progress bar is shown when standard error\n"
             "is a terminal; a one-line summary goes to standard output.\n"
             "Exit status: 0 on success, 2 for bad options, 1 for any other failure (a file that\n"
             "cannot be read or written, a render whose output is not audio), 128 + the signal's\n"
             "number when interrupted (130 for Ctrl-C).\n";
}

// CRESTLOW_VERSION is a macro that has to be defined at build time for this to compile.
juce::String RenderOptions::versionText()
{
    return juce::String ("crestlow-render (Crestlow Pitched Delay) ") + CRESTLOW_VERSION + "\n";
}
