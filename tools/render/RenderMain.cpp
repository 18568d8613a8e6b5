// crestlow-render: runs an audio file through the Crestlow Pitched Delay offline.

#include "AudioFileInput.h"
#include "FactoryPresets.h"
#include "InterruptionGuard.h"
#include "OfflineRenderer.h"
#include "OutputWriters.h"
#include "ParameterAssigner.h"
#include "PendingOutputFiles.h"
#include "RenderError.h"
#include "RenderOptions.h"
#include "RenderStatistics.h"
#include "Spectrogram.h"
#include "StreamingWavWriter.h"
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
    if (! file.exists())
        throw RenderError::failure ("cannot find the state file " + pathOf (file));

    // The plug-in ignores a blob it refuses; here that would silently render other settings.
    const auto result = SavedStateCodec (processor.apvts).restoreFile (file);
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

void applyPreset (ParameterAssigner& parameters, const juce::String& name)
{
    const auto* preset = FactoryPresets::builtIn().find (name);
    if (preset == nullptr)
        throw RenderError::usage ("unknown preset \"" + name.toStdString() + "\"; --list-presets shows the factory presets");
    for (const auto& [parameterID, text] : preset->settings)
        parameters.assign (parameterID, text);
}

/** The delay time the processor will play at, in milliseconds: DelayTime, or the synced note value at the tempo. */
double delayTimeMs (const ParameterAssigner& parameters, std::optional<double> beatsPerMinute)
{
    return CrestlowPitchedDelayAudioProcessor::delayTimeMs (parameters.getValue ("time"), (int) parameters.getValue ("sync"),
                                                            beatsPerMinute.value_or (0.0));
}

/** "Classic, pitch +3 st, time 500 ms, ..." for the spectrogram's title; a synced time says its note value and tempo. */
juce::String describeSettings (CrestlowPitchedDelayAudioProcessor& processor, const ParameterAssigner& parameters, std::optional<double> beatsPerMinute)
{
    const auto number = [&processor] (const char* id)
    {
        auto text = juce::String (processor.apvts.getRawParameterValue (id)->load(), 2);
        return text.contains (".") ? text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".") : text;
    };
    const auto pitchSign = processor.apvts.getRawParameterValue ("pitch")->load() > 0.0f ? "+" : "";

    const auto sync = (int) parameters.getValue ("sync");
    const auto time = sync != TempoDivision::off && beatsPerMinute
                          ? TempoDivision::names()[sync] + " at " + juce::String (*beatsPerMinute) + " BPM ("
                                + juce::String (delayTimeMs (parameters, beatsPerMinute), 0) + " ms)"
                          : number ("time") + " ms";

    return processor.apvts.getParameter ("mode")->getCurrentValueAsText() + ", pitch " + pitchSign + number ("pitch")
           + " st, time " + time + ", feedback " + number ("feedback") + " dB, mix " + number ("mix") + " %";
}

int run (const juce::StringArray& arguments)
{
    CrestlowPitchedDelayAudioProcessor processor;
    ParameterAssigner parameters (processor);

    const auto options = RenderOptions::parse (arguments, parameters.getParameterIDs());
    if (options.showVersion)
    {
        std::cout << RenderOptions::versionText();
        return 0;
    }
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

    // A synced preset or state without a tempo plays as the plug-in does in a host that gives
    // none: at DelayTime. Said, since the user may well have meant the note value.
    if (const auto sync = (int) parameters.getValue ("sync"); sync != TempoDivision::off && ! options.beatsPerMinute)
        std::cerr << "crestlow-render: note: Sync is " << TempoDivision::names()[sync] << " but no --bpm is given, so the delay time is --time ("
                  << juce::String (parameters.getValue ("time")) << " ms); give --bpm to time the note value\n";

    AudioFileInput input (options.input);
    const auto sampleRate = input.getSampleRate();

    // From here on the run has files to clean up, so a signal stops it in order.
    const InterruptionGuard interruption;
    PendingOutputFiles outputs (options.force, { options.input });
    auto& audioFile = outputs.add (options.output);
    auto* spectrogramFile = options.spectrogramFile != juce::File() ? &outputs.add (options.spectrogramFile) : nullptr;
    auto* stateFile = options.saveStateFile != juce::File() ? &outputs.add (options.saveStateFile) : nullptr;

    StreamingWavWriter wav (audioFile, options.output, sampleRate, options.floatOutput);
    std::optional<Spectrogram> spectrogram;
    if (spectrogramFile != nullptr)
        spectrogram.emplace (sampleRate);

    // Rendering (reading, processing and writing go together) takes most of the bar; the
    // steps that finish the files the rest.
    constexpr double renderingShare = 0.96;
    TerminalProgressBar progressBar;
    OfflineRenderer renderer (processor, options.blockSize, options.beatsPerMinute);
    renderer.onProgress = [&progressBar] (double done)
    {
        InterruptionGuard::throwIfInterrupted();
        progressBar.update (done * renderingShare);
    };

    // Repeats come a delay time apart, or the shifter's latency apart where that is longer.
    const auto delaySamples = (int) std::lround (delayTimeMs (parameters, options.beatsPerMinute) * 0.001 * sampleRate);
    const auto repeatSpacing = [&processor, delaySamples]
    { return juce::jmax (delaySamples, shifterLatencySamples (processor).value_or (0)); };

    RenderStatistics::Recording inputSeen { input.getLength() }, outputSeen;
    const OfflineRenderer::Input source { input.getNumChannels(), input.getLength(), [&] (juce::AudioBuffer<float>& destination, juce::int64 position)
                                          {
                                              input.read (destination, position);
                                              for (int ch = 0; ch < destination.getNumChannels(); ++ch)
                                                  inputSeen.peak = juce::jmax (inputSeen.peak, destination.getMagnitude (ch, 0, destination.getNumSamples()));
                                          } };
    outputSeen.length = renderer.render (source, sampleRate, options.tailSeconds, repeatSpacing, [&] (const juce::AudioBuffer<float>& block)
                                         {
                                             wav.write (block);
                                             if (spectrogram)
                                                 spectrogram->add (block);
                                             outputSeen.peak = juce::jmax (outputSeen.peak, block.getMagnitude (0, block.getNumSamples()));
                                         });
    if (! shifterLatencySamples (processor).has_value())
        throw RenderError::failure ("the plug-in could not run its pitch shifter at " + juce::String (sampleRate).toStdString()
                                    + " Hz, so the render has no repeats");

    wav.finish();
    progressBar.update (0.98);
    InterruptionGuard::throwIfInterrupted();
    if (spectrogram)
        writePngFile (spectrogram->draw (options.output.getFileName() + "  |  " + describeSettings (processor, parameters, options.beatsPerMinute)), *spectrogramFile, options.spectrogramFile);
    if (stateFile != nullptr)
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        writeDataFile (state, *stateFile, options.saveStateFile);
    }

    // Where each recording was last audible, read back from the files (the output as written).
    inputSeen.lastAudibleSample = input.findLastSampleAbove (RenderStatistics::audibleLevel (inputSeen.peak));
    outputSeen.lastAudibleSample = AudioFileInput::findLastSampleAbove (wav.getWrittenFile(), RenderStatistics::audibleLevel (outputSeen.peak));
    InterruptionGuard::throwIfInterrupted();
    outputs.commit();
    progressBar.update (1.0);
    progressBar.finish();

    std::cout << RenderStatistics (inputSeen, outputSeen, sampleRate, repeatSpacing()).summaryLine (options.output.getFileName(), options.floatOutput)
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
    catch (const InterruptionGuard::Interrupted& interrupted)
    {
        // Everything the run made is gone by now; end as the signal would have.
        std::cerr << "crestlow-render: " << interrupted.what() << "\n";
        InterruptionGuard::stopLikeTheSignal (interrupted.getSignal());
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
