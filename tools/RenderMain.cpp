// crestlow-render: runs an audio file through the Crestlow Pitched Delay offline.

#include "FactoryPresets.h"
#include "OfflineRenderer.h"
#include "ParameterAssigner.h"
#include "PendingOutputFiles.h"
#include "RenderError.h"
#include "RenderOptions.h"
#include "RenderStatistics.h"
#include "Spectrogram.h"
#include "TerminalProgressBar.h"

#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
std::string pathOf (const juce::File& file) { return file.getFullPathName().toStdString(); }

void loadState (juce::AudioProcessor& processor, const juce::File& file)
{
    if (! file.existsAsFile())
        throw RenderError::failure ("cannot find the state file " + pathOf (file));

    juce::MemoryBlock blob;
    if (! file.loadFileAsData (blob))
        throw RenderError::failure ("cannot read the state file " + pathOf (file));

    // The plug-in ignores a blob it cannot use; here that would silently render other settings.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("PARAMS"))
        throw RenderError::failure (pathOf (file) + " is not a saved Crestlow Pitched Delay state");

    processor.setStateInformation (blob.getData(), (int) blob.getSize());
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

void writeWav (const juce::AudioBuffer<float>& audio, double sampleRate, bool asFloat, const juce::File& file, const juce::File& target)
{
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        throw RenderError::failure ("cannot write " + pathOf (target));

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, juce::AudioChannelSet::stereo(), asFloat ? 32 : 24, {}, 0));
    if (writer == nullptr)
        throw RenderError::failure ("cannot write " + pathOf (target) + " as WAV at " + juce::String (sampleRate).toStdString() + " Hz");
    stream.release(); // the writer owns the stream now

    if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
        throw RenderError::failure ("cannot write " + pathOf (target) + " (is the disk full?)");
}

void writePng (const juce::Image& image, const juce::File& file, const juce::File& target)
{
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    if (stream.failedToOpen() || ! png.writeImageToStream (image, stream))
        throw RenderError::failure ("cannot write " + pathOf (target));
}

void writeState (juce::AudioProcessor& processor, const juce::File& file, const juce::File& target)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    if (! file.replaceWithData (blob.getData(), blob.getSize()))
        throw RenderError::failure ("cannot write " + pathOf (target));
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

    const auto delaySamples = (int) std::lround (parameters.getValue ("time") * 0.001 * sampleRate);
    const auto output = renderer.render (input, sampleRate, options.tailSeconds, delaySamples);
    progressBar.finish();

    writeWav (output, sampleRate, options.floatOutput, audioFile, options.output);
    if (spectrogramFile != juce::File())
        writePng (Spectrogram (output, sampleRate).draw (options.output.getFileName() + "  |  " + describeSettings (processor)),
                  spectrogramFile,
                  options.spectrogramFile);
    if (stateFile != juce::File())
        writeState (processor, stateFile, options.saveStateFile);
    outputs.commit();

    std::cout << RenderStatistics (input, output, sampleRate, delaySamples).summaryLine (options.output.getFileName(), options.floatOutput)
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
