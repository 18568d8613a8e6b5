// crestlow-render: runs an audio file through the Crestlow Pitched Delay offline.

#include "FactoryPresets.h"
#include "OfflineRenderer.h"
#include "OutputWriters.h"
#include "ParameterAssigner.h"
#include "PendingOutputFiles.h"
#include "RenderError.h"
#include "RenderOptions.h"
#include "RenderStatistics.h"
#include "Spectrogram.h"
#include "TerminalProgressBar.h"

#include "PluginProcessor.h"
#include "SavedStateCodec.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <optional>

namespace
{
std::string pathOf (const juce::File& file) { return file.getFullPathName().toStdString(); }

void loadState (CrestlowPitchedDelayAudioProcessor& processor, const juce::File& file)
{
    if (! file.existsAsFile())
        throw RenderError::failure ("cannot find the state file " + pathOf (file));

    // A saved state is a few hundred bytes; this leaves room for any the plug-in could write.
    constexpr juce::int64 largestState = 16 << 20;
    if (file.getSize() > largestState)
        throw RenderError::failure ("cannot use the state file " + pathOf (file) + ": at " + std::to_string (file.getSize())
                                    + " bytes it is far too large for a saved state");

    juce::MemoryBlock blob;
    if (! file.loadFileAsData (blob))
        throw RenderError::failure ("cannot read the state file " + pathOf (file));

    // The plug-in ignores a blob it refuses; here that would silently render other settings.
    const auto result = SavedStateCodec (processor.apvts).restore (blob.getData(), (int) blob.getSize());
    if (! result.wasRestored())
        throw RenderError::failure ("cannot use the state file " + pathOf (file) + ": " + result.getReason().toStdString());
}

/**
    The pitch shifter's latency as the processor has it now, or nothing when it has no
    working shifter. The engine builds the shifter when it is prepared and again at the
    first block after a pitch change, so this is right once rendering has begun. The one
    place where the tool looks inside the engine.
*/
std::optional<int> shifterLatencySamples (const CrestlowPitchedDelayAudioProcessor& processor)
{
    const auto& shifter = processor.engine.loopShifter.getShifter();
    if (shifter == nullptr)
        return std::nullopt;
    return shifter->getLatencySamples();
}

juce::AudioBuffer<float> loadAudio (const juce::File& file, double& sampleRate)
{
    if (file.isDirectory())
        throw RenderError::failure (pathOf (file) + " is a folder, not an audio file");
    if (! file.existsAsFile())
        throw RenderError::failure ("cannot find the input file " + pathOf (file));
    if (! file.hasReadAccess())
        throw RenderError::failure ("cannot read " + pathOf (file) + ": permission denied");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        throw RenderError::failure ("cannot read " + pathOf (file) + ": not a WAV, AIFF or FLAC file, or a damaged one");

    if (reader->numChannels < 1 || reader->numChannels > 2)
        throw RenderError::failure (pathOf (file) + " has " + std::to_string (reader->numChannels)
                                    + " channels; the delay takes mono or stereo");

    // Leaves room for the longest tail in a buffer indexed by int.
    if (reader->lengthInSamples > std::numeric_limits<int>::max() / 2)
        throw RenderError::failure (pathOf (file) + " is too long to render in one go");

    sampleRate = reader->sampleRate;
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    if (! reader->read (&audio, 0, audio.getNumSamples(), 0, true, true))
        throw RenderError::failure ("cannot read " + pathOf (file) + ": the file is damaged");
    return audio;
}

void applyPreset (ParameterAssigner& parameters, const juce::String& name)
{
    const auto* preset = FactoryPresets::builtIn().find (name);
    if (preset == nullptr)
        throw RenderError::usage ("unknown preset \"" + name.toStdString() + "\"; --list-presets shows the factory presets");
    for (const auto& [parameterID, text] : preset->settings)
        parameters.assign (parameterID, text);
}

/** "Classic, pitch +3 st, time 500 ms, ..." for the spectrogram's title. */
juce::String describeSettings (CrestlowPitchedDelayAudioProcessor& processor)
{
    const auto number = [&processor] (const char* id)
    {
        auto text = juce::String (processor.apvts.getRawParameterValue (id)->load(), 2);
        return text.contains (".") ? text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".") : text;
    };
    const auto pitchSign = processor.apvts.getRawParameterValue ("pitch")->load() > 0.0f ? "+" : "";

    return processor.apvts.getParameter ("mode")->getCurrentValueAsText() + ", pitch " + pitchSign + number ("pitch")
           + " st, time " + number ("time") + " ms, feedback " + number ("feedback") + " dB, mix " + number ("mix") + " %";
}

int run (const juce::StringArray& arguments)
{
    CrestlowPitchedDelayAudioProcessor processor;
    ParameterAssigner parameters (processor);

    const auto options = RenderOptions::parse (arguments, parameters.getParameterIDs());
    if (options.showHelp)
    {
        std::cout << RenderOptions::helpText (parameters.describeParameters());
        return 0;
    }
    if (options.listPresets)
    {
        std::cout << "Factory presets (crestlow-render --preset NAME):\n" << FactoryPresets::builtIn().describe();
        return 0;
    }

    // The state or preset comes first, so options given on the command line win over it.
    if (options.presetName.isNotEmpty())
        applyPreset (parameters, options.presetName);
    if (options.stateFile != juce::File())
        loadState (processor, options.stateFile);
    for (const auto& [parameterID, text] : options.parameterValues)
        parameters.assign (parameterID, text);

    double sampleRate = 0.0;
    const auto input = loadAudio (options.input, sampleRate);

    PendingOutputFiles outputs (options.force);
    const auto audioFile = outputs.add (options.output);
    const auto spectrogramFile = options.spectrogramFile != juce::File() ? outputs.add (options.spectrogramFile) : juce::File();
    const auto stateFile = options.saveStateFile != juce::File() ? outputs.add (options.saveStateFile) : juce::File();

    TerminalProgressBar progressBar;
    OfflineRenderer renderer (processor, options.blockSize);
    renderer.onProgress = [&progressBar] (double done)
    { progressBar.update (done); };

    // Repeats come a delay time apart, or the shifter's latency apart where that is longer.
    const auto delaySamples = (int) std::lround (parameters.getValue ("time") * 0.001 * sampleRate);
    const auto repeatSpacing = [&processor, delaySamples]
    { return juce::jmax (delaySamples, shifterLatencySamples (processor).value_or (0)); };

    const auto output = renderer.render (input, sampleRate, options.tailSeconds, repeatSpacing);
    progressBar.finish();
    if (! shifterLatencySamples (processor).has_value())
        throw RenderError::failure ("the plug-in could not run its pitch shifter at " + juce::String (sampleRate).toStdString()
                                    + " Hz, so the render has no repeats");

    writeWavFile (output, sampleRate, options.floatOutput, audioFile, options.output);
    if (spectrogramFile != juce::File())
        writePngFile (Spectrogram (output, sampleRate).draw (options.output.getFileName() + "  |  " + describeSettings (processor)),
                      spectrogramFile,
                      options.spectrogramFile);
    if (stateFile != juce::File())
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        writeDataFile (state, stateFile, options.saveStateFile);
    }
    outputs.commit();

    std::cout << RenderStatistics (input, output, sampleRate, repeatSpacing()).summaryLine (options.output.getFileName(), options.floatOutput)
              << std::endl;
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    // Fonts for the spectrogram and the processor's parameter machinery want JUCE's singletons.
    const juce::ScopedJuceInitialiser_GUI juceRunning;

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::CharPointer_UTF8 (argv[i]));

    try
    {
        return run (arguments);
    }
    catch (const RenderError& error)
    {
        std::cerr << "crestlow-render: " << error.what() << "\n";
        if (error.isUsage())
            std::cerr << "Try 'crestlow-render --help' for the options.\n";
        return error.exitCode();
    }
    catch (const std::exception& error)
    {
        std::cerr << "crestlow-render: " << error.what() << "\n";
        return 1;
    }
}
