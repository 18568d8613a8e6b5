// crestlow-render as a user runs it: each test writes small audio files, runs the built
// tool as a child process and measures what it wrote.

#include "AudioAnalysis.h"
#include "VstPresetFile.h"
#include "FactoryPresets.h"
#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <map>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
int samples (double seconds, double sampleRate) { return (int) std::lround (seconds * sampleRate); }

struct ToolRun
{
    int exitCode = -1;
    juce::String messages; // standard output and standard error together
};

struct RunLimits
{
    int seconds = 120;          // a run still going after this is stopped and fails the test
    juce::int64 fileSizeKiB = 0; // largest file the run may write (a full disk); 0: no limit

    // A signal sent once the run is writing its WAV (a temporary .out_temp*.wav in
    // watchFolder holds data), or after 20 s at the latest; 0: none. The exit code is then
    // the shell's for the run: 128 + the signal that ended it.
    int interruptWith = 0;
    juce::File watchFolder;
};

ToolRun runTool (const juce::StringArray& arguments, RunLimits limits = {})
{
    juce::StringArray command;
    if (limits.fileSizeKiB > 0)
        command.addArray ({ "bash", "-c", "trap '' XFSZ; ulimit -f " + juce::String (limits.fileSizeKiB) + "; exec \"$0\" \"$@\"" });
    if (limits.interruptWith != 0)
        command.addArray ({ "bash", "-c",
                            "set -m; \"$@\" & run=$!; for i in $(seq 200); do "
                            "[ -n \"$(find '" + limits.watchFolder.getFullPathName() + "' -maxdepth 1 -name '.out_temp*.wav' -size +0c)\" ] && break; "
                            "sleep 0.1; done; kill -" + juce::String (limits.interruptWith) + " $run; wait $run",
                            "interrupt" });
    command.add (CRESTLOW_RENDER_PATH);
    command.addArray (arguments);

    // The tool says little, so its output fits the pipe while it runs; reading it only after
    // the end lets a hanging run be stopped.
    juce::ChildProcess process;
    if (! process.start (command))
        return {};
    ToolRun run;
    if (! process.waitForProcessToFinish (limits.seconds * 1000))
    {
        process.kill();
        run.messages = "(still running after " + juce::String (limits.seconds) + " s: stopped)";
        return run;
    }
    run.exitCode = (int) process.getExitCode();
    run.messages = process.readAllProcessOutput();
    return run;
}

/** Writes a state file as the plug-in does (header, text, zero byte) with mix and time in its text. */
void writeStateFile (const juce::File& file, const juce::String& timeValue, const juce::String& beforeTime = {})
{
    const auto xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS><PARAM id=\"mix\" value=\"80.0\"/>" + beforeTime
                     + "<PARAM id=\"time\" value=\"" + timeValue + "\"/></PARAMS>";
    juce::FileOutputStream out (file);
    out.setPosition (0);
    out.truncate();
    out.writeInt (0x21324356);
    out.writeInt ((int) xml.getNumBytesAsUTF8());
    out << xml;
    out.writeByte (0);
}

struct AudioFile
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    unsigned int bitsPerSample = 0;
    bool isFloat = false;
};

AudioFile readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    AudioFile result;
    if (const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file)); reader != nullptr)
    {
        result.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&result.audio, 0, result.audio.getNumSamples(), 0, true, true);
        result.sampleRate = reader->sampleRate;
        result.bitsPerSample = reader->bitsPerSample;
        result.isFloat = reader->usesFloatingPointData;
    }
    return result;
}

void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());
    ASSERT_NE (format, nullptr) << file.getFileName();

    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), 24, {}, 0));
    ASSERT_NE (writer, nullptr) << file.getFileName();
    stream.release();
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

/** A 60 ms sawtooth burst 100 ms into a recording of the given length, in every channel. */
juce::AudioBuffer<float> burstRecording (int channels, double sampleRate, double seconds)
{
    juce::AudioBuffer<float> audio (channels, samples (seconds, sampleRate));
    audio.clear();
    for (int ch = 0; ch < channels; ++ch)
        audio::addSawBurst (audio, ch, samples (0.1, sampleRate), samples (0.06, sampleRate), 220.0, sampleRate, 0.4f);
    return audio;
}

float peakFrom (const juce::AudioBuffer<float>& audio, int from, int to)
{
    float peak = 0.0f;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        peak = juce::jmax (peak, audio::peak (audio.getReadPointer (ch), from, to));
    return peak;
}

class RenderTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("crestlow-render-test");
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::String path (const juce::String& name) const { return folder.getChildFile (name).getFullPathName(); }

    /** Writes the standard input, a burst in a 0.8 s recording, and returns its path. */
    juce::String burstInput (const juce::String& name = "in.wav", int channels = 2, double sampleRate = 48000.0)
    {
        writeAudio (folder.getChildFile (name), burstRecording (channels, sampleRate, 0.8), sampleRate);
        return path (name);
    }

    juce::File folder;
};

//==============================================================================
struct FormatCase
{
    const char* extension;
    int channels;
    double sampleRate;
    int blockSize;
};

void PrintTo (const FormatCase& c, std::ostream* os) { *os << c.extension << ", " << c.channels << " channels, " << c.sampleRate << " Hz"; }

class RenderToolFormats : public RenderTool, public ::testing::WithParamInterface<FormatCase>
{
};
} // namespace

// The output is the input plus the tail, stereo, 24-bit at the input's rate, and its first
// repeat comes the delay time after the input.
TEST_P (RenderToolFormats, OutputIsInputPlusTailWithTheFirstRepeatAtTheSetTime)
{
    const auto c = GetParam();
    const auto input = burstInput (juce::String ("in.") + c.extension, c.channels, c.sampleRate);

    const auto run = runTool ({ input, path ("out.wav"), "--time", "400", "--pitch", "3", "--feedback", "-6", "--mix", "100", "--tail", "1.5", "--block-size", juce::String (c.blockSize) });
    ASSERT_EQ (run.exitCode, 0) << run.messages;
    EXPECT_TRUE (run.messages.contains ("repeats heard")) << run.messages;

    const auto in = readAudio (juce::File (input));
    const auto out = readAudio (juce::File (path ("out.wav")));
    EXPECT_EQ (out.sampleRate, c.sampleRate);
    EXPECT_EQ (out.bitsPerSample, 24u);
    ASSERT_EQ (out.audio.getNumChannels(), 2);
    ASSERT_EQ (out.audio.getNumSamples(), in.audio.getNumSamples() + samples (1.5, c.sampleRate));

    const auto delay = samples (0.4, c.sampleRate);
    const auto inputOnset = audio::onset (in.audio.getReadPointer (0), in.audio.getNumSamples(), c.sampleRate, 0, delay);
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto firstRepeat = audio::onset (out.audio.getReadPointer (ch), out.audio.getNumSamples(), c.sampleRate, 0, inputOnset + delay + delay / 2);
        EXPECT_NEAR (firstRepeat, inputOnset + delay, 0.006 * c.sampleRate) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P (InputFormats,
                          RenderToolFormats,
                          ::testing::Values (FormatCase { "wav", 2, 48000.0, 512 },
                                             FormatCase { "aiff", 1, 44100.0, 100 },
                                             FormatCase { "flac", 1, 96000.0, 2048 },
                                             FormatCase { "ogg", 2, 44100.0, 512 }),
                          [] (const auto& info)
                          { return std::string (info.param.extension); });

TEST_F (RenderTool, FloatOutputOnRequest)
{
    const auto run = runTool ({ burstInput(), path ("out.wav"), "--tail", "0", "--float" });
    ASSERT_EQ (run.exitCode, 0) << run.messages;
    const auto out = readAudio (juce::File (path ("out.wav")));
    EXPECT_TRUE (out.isFloat);
    EXPECT_EQ (out.bitsPerSample, 32u);
}

namespace
{
struct TailCase
{
    const char* name;
    int channels;
    double sampleRate;
    double inputSeconds;
    std::vector<const char*> settings;
    double minimumSeconds; // the output holds at least this much: several repeats
};

void PrintTo (const TailCase& c, std::ostream* os) { *os << c.name; }

class RenderToolTail : public RenderTool, public ::testing::WithParamInterface<TailCase>
{
};
} // namespace

// Left to itself the tail runs until the repeats have died away: the output ends on the
// last sound above -90 dBFS, and a longer render shows nothing but silence after that. At
// 22.05 kHz and a pitch of +12 the shifter's latency is far longer than the 150 ms delay
// time, so the repeats come that latency apart, and the tail must wait for each of them.
TEST_P (RenderToolTail, AutomaticTailEndsWhenTheRepeatsHaveFaded)
{
    const auto c = GetParam();
    const auto rate = c.sampleRate;
    writeAudio (folder.getChildFile ("in.wav"), burstRecording (c.channels, rate, c.inputSeconds), rate);
    const auto input = path ("in.wav");

    const auto render = [&] (juce::StringArray arguments)
    {
        for (auto* setting : c.settings)
            arguments.add (setting);
        arguments.add ("--float");
        return runTool (arguments);
    };

    const auto automatic = render ({ input, path ("auto.wav") });
    ASSERT_EQ (automatic.exitCode, 0) << automatic.messages;
    const auto ringOut = readAudio (juce::File (path ("auto.wav"))).audio;
    const auto inputLength = samples (c.inputSeconds, rate);
    const auto tailSeconds = (ringOut.getNumSamples() - inputLength) / rate;
    EXPECT_GT (ringOut.getNumSamples(), samples (c.minimumSeconds, rate));
    EXPECT_LT (tailSeconds, 60.0);

    const auto longer = render ({ input, path ("long.wav"), "--tail", juce::String (tailSeconds + 2.0) });
    ASSERT_EQ (longer.exitCode, 0) << longer.messages;
    const auto full = readAudio (juce::File (path ("long.wav"))).audio;
    ASSERT_GT (full.getNumSamples(), ringOut.getNumSamples() + samples (1.0, rate));

    const auto silence = juce::Decibels::decibelsToGain (-90.0f);
    EXPECT_GT (peakFrom (ringOut, ringOut.getNumSamples() - samples (0.001, rate), ringOut.getNumSamples()), silence);
    EXPECT_LE (peakFrom (full, ringOut.getNumSamples(), full.getNumSamples()), silence);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < ringOut.getNumSamples(); i += 97)
            ASSERT_EQ (ringOut.getSample (ch, i), full.getSample (ch, i)) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P (
    Settings,
    RenderToolTail,
    ::testing::Values (TailCase { "DelayTimeApart", 2, 48000.0, 0.8, { "--time", "300", "--pitch", "-2", "--feedback", "-6" }, 0.8 + 3 * 0.3 },
                       TailCase { "ShifterLatencyApart", 1, 22050.0, 0.3, { "--time", "150", "--pitch", "12", "--feedback", "-0.5" }, 2.0 }),
    [] (const auto& info)
    { return std::string (info.param.name); });

// Repeats that never fade (two-second delay, -0.5 dB feedback) stop the tail at 60 s.
TEST_F (RenderTool, AutomaticTailStopsAfterSixtySeconds)
{
    const auto rate = 22050.0;
    const auto input = burstInput ("in.wav", 1, rate);
    const auto run = runTool ({ input, path ("out.wav"), "--time", "2000", "--pitch", "0", "--feedback", "-0.5" });
    ASSERT_EQ (run.exitCode, 0) << run.messages;
    EXPECT_EQ (readAudio (juce::File (path ("out.wav"))).audio.getNumSamples(), samples (0.8, rate) + samples (60.0, rate));
}

// A saved state carries exactly the settings given as options: it holds their values, and
// rendering from it gives the same state back and the same audio, sample for sample.
TEST_F (RenderTool, StateFileGivesTheSameSettingsAsOptions)
{
    const auto input = burstInput();
    const std::map<juce::String, juce::String> settings {
        { "mode", "ping-pong-r" },
        { "time", "450" },
        { "pan", "-30" },
        { "pitch", "-7" },
        { "feedback", "-4.5" },
        { "filter", "20" },
        { "in", "3" },
        { "out", "-2" },
        { "mix", "70" },
    };
    juce::StringArray fromOptions { input, path ("options.wav"), "--tail", "1", "--save-state", path ("options.state") };
    for (const auto& [id, value] : settings)
        fromOptions.addArray ({ "--" + id, value });

    const auto first = runTool (fromOptions);
    ASSERT_EQ (first.exitCode, 0) << first.messages;
    const auto second = runTool ({ input, path ("state.wav"), "--tail", "1", "--state", path ("options.state"), "--save-state", path ("state.state") });
    ASSERT_EQ (second.exitCode, 0) << second.messages;

    juce::MemoryBlock saved, resaved;
    ASSERT_TRUE (juce::File (path ("options.state")).loadFileAsData (saved));
    ASSERT_TRUE (juce::File (path ("state.state")).loadFileAsData (resaved));
    EXPECT_EQ (saved, resaved);

    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    for (const auto& [id, value] : settings)
    {
        const auto* element = xml->getChildByAttribute ("id", id);
        ASSERT_NE (element, nullptr) << id;
        const auto expected = id == "mode" ? 2.0 : value.getDoubleValue();
        EXPECT_DOUBLE_EQ (element->getDoubleAttribute ("value"), expected) << id;
    }

    const auto a = readAudio (juce::File (path ("options.wav"))).audio;
    const auto b = readAudio (juce::File (path ("state.wav"))).audio;
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "channel " << ch << " sample " << i;
}

// A VST3 preset holding a saved state gives the same settings as the state file itself.
TEST_F (RenderTool, VstPresetGivesTheSettingsOfItsState)
{
    const auto input = burstInput();
    const auto first = runTool ({ input, path ("options.wav"), "--tail", "0", "--mode", "ping-pong-l", "--time", "650", "--pitch", "-5",
                                  "--feedback", "-2", "--filter", "-38", "--out", "1", "--mix", "45", "--save-state", path ("options.state") });
    ASSERT_EQ (first.exitCode, 0) << first.messages;
    juce::MemoryBlock state;
    ASSERT_TRUE (juce::File (path ("options.state")).loadFileAsData (state));
    const auto preset = vstPresetHolding (state);
    ASSERT_TRUE (juce::File (path ("Sunken Fourths.vstpreset")).replaceWithData (preset.getData(), preset.getSize()));

    const auto second = runTool ({ input, path ("preset.wav"), "--tail", "0", "--state", path ("Sunken Fourths.vstpreset"), "--save-state", path ("preset.state") });
    ASSERT_EQ (second.exitCode, 0) << second.messages;
    juce::MemoryBlock resaved;
    ASSERT_TRUE (juce::File (path ("preset.state")).loadFileAsData (resaved));
    EXPECT_EQ (resaved, state);
}

// The mode can be named by index, by its name on screen or in option style.
TEST_F (RenderTool, ModeByIndexOrName)
{
    const auto input = burstInput();
    const std::vector<std::pair<const char*, double>> spellings {
        { "0", 0 },
        { "ping-pong-l", 0 },
        { "Ping-Pong L", 0 },
        { "classic", 1 },
        { "1", 1 },
        { "PING_PONG_R", 2 },
    };
    for (const auto& [text, index] : spellings)
    {
        const auto run = runTool ({ input, path ("out.wav"), "--force", "--tail", "0", "--mode", text, "--save-state", path ("mode.state") });
        ASSERT_EQ (run.exitCode, 0) << text << ": " << run.messages;
        juce::MemoryBlock blob;
        ASSERT_TRUE (juce::File (path ("mode.state")).loadFileAsData (blob));
        const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getChildByAttribute ("id", "mode")->getDoubleAttribute ("value"), index) << text;
    }
}

namespace
{
struct SyncCase
{
    const char* name;
    std::vector<const char*> settings;
    double repeatMs; // where the first repeat must come
    double savedSync; // the Sync index the saved state holds
};

void PrintTo (const SyncCase& c, std::ostream* os) { *os << c.name; }

class RenderToolSync : public RenderTool, public ::testing::WithParamInterface<SyncCase>
{
};
} // namespace

// With --sync and --bpm the first repeat comes the note value at that tempo after the input
// (--time, 1000 ms here, is not heard), clamped to the delay time's range; --sync off, or
// --bpm alone, leave --time in charge. The saved state says which note value was used.
TEST_P (RenderToolSync, FirstRepeatComesAtTheNoteValue)
{
    const auto c = GetParam();
    const auto rate = 48000.0;
    const auto input = burstInput ("in.wav", 1, rate);
    juce::StringArray arguments { input, path ("out.wav"), "--time", "1000", "--pitch", "2", "--feedback", "-6", "--mix", "100",
                                  "--tail", "2.5", "--save-state", path ("out.state") };
    for (auto* setting : c.settings)
        arguments.add (setting);
    const auto run = runTool (arguments);
    ASSERT_EQ (run.exitCode, 0) << run.messages;
    EXPECT_FALSE (run.messages.contains ("note:")) << run.messages;

    const auto in = readAudio (juce::File (input));
    const auto out = readAudio (juce::File (path ("out.wav")));
    const auto delay = samples (c.repeatMs * 0.001, rate);
    const auto inputOnset = audio::onset (in.audio.getReadPointer (0), in.audio.getNumSamples(), rate, 0, samples (0.15, rate));
    const auto firstRepeat = audio::onset (out.audio.getReadPointer (0), out.audio.getNumSamples(), rate, inputOnset + delay / 2, inputOnset + delay + delay / 2);
    EXPECT_NEAR (firstRepeat, inputOnset + delay, 0.006 * rate);

    juce::MemoryBlock blob;
    ASSERT_TRUE (juce::File (path ("out.state")).loadFileAsData (blob));
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);
    const auto* sync = xml->getChildByAttribute ("id", "sync");
    EXPECT_EQ (sync != nullptr ? sync->getDoubleAttribute ("value") : 0.0, c.savedSync);
    EXPECT_EQ (sync != nullptr, c.savedSync != 0.0) << "an unsynced state holds no Sync";
}

INSTANTIATE_TEST_SUITE_P (
    NoteValues,
    RenderToolSync,
    ::testing::Values (SyncCase { "DottedEighthAt120", { "--sync", "1/8.", "--bpm", "120" }, 375.0, 7 },
                       SyncCase { "DottedEighthSpelledOut", { "--sync", "1/8 dotted", "--bpm=120" }, 375.0, 7 },
                       SyncCase { "QuarterTripletAt100", { "--bpm", "100", "--sync", "1/4t" }, 400.0, 8 },
                       SyncCase { "HalfNoteAt93", { "--sync", "1/2", "--bpm", "93" }, 2000.0 * 60.0 / 93.0, 12 },
                       SyncCase { "WholeNoteAt60IsClampedTo2000", { "--sync", "1/1", "--bpm", "60" }, 2000.0, 14 },
                       SyncCase { "SixteenthAt200IsClampedTo150", { "--sync", "1/16", "--bpm", "200" }, 150.0, 3 },
                       SyncCase { "OffKeepsTheTime", { "--sync", "off", "--bpm", "120" }, 1000.0, 0 },
                       SyncCase { "TempoAloneKeepsTheTime", { "--bpm", "120" }, 1000.0, 0 }),
    [] (const auto& info)
    { return std::string (info.param.name); });

// A synced preset without --bpm plays at its DelayTime, as in a host without a tempo, and
// the tool says so; with --bpm it follows the tempo.
TEST_F (RenderTool, SyncedPresetWithoutATempoUsesItsTimeAndSaysSo)
{
    const FactoryPresets::Preset* synced = nullptr;
    for (const auto& preset : FactoryPresets::builtIn().getPresets())
        for (const auto& [id, text] : preset.settings)
            if (id == "sync" && text != "Off" && synced == nullptr)
                synced = &preset;
    ASSERT_NE (synced, nullptr) << "no synced factory preset";

    const auto run = runTool ({ burstInput(), path ("out.wav"), "--tail", "0", "--preset", synced->name });
    ASSERT_EQ (run.exitCode, 0) << run.messages;
    EXPECT_TRUE (run.messages.contains ("no --bpm is given, so the delay time is --time")) << run.messages;

    const auto withTempo = runTool ({ burstInput(), path ("tempo.wav"), "--tail", "0", "--preset", synced->name, "--bpm", "120" });
    ASSERT_EQ (withTempo.exitCode, 0) << withTempo.messages;
    EXPECT_FALSE (withTempo.messages.contains ("note:")) << withTempo.messages;
}

TEST_F (RenderTool, SpectrogramIsAPngPicture)
{
    const auto run = runTool ({ burstInput(), path ("out.wav"), "--tail", "1", "--pitch", "5", "--spectrogram", path ("out.png") });
    ASSERT_EQ (run.exitCode, 0) << run.messages;
    const auto image = juce::ImageFileFormat::loadFrom (juce::File (path ("out.png")));
    ASSERT_TRUE (image.isValid());
    EXPECT_GT (image.getWidth(), image.getHeight());
}

TEST_F (RenderTool, HelpListsEveryParameterWithItsRange)
{
    const auto run = runTool ({ "--help" });
    EXPECT_EQ (run.exitCode, 0);
    for (auto* option : { "--mode", "--time", "--pan", "--pitch", "--feedback", "--filter", "--in ", "--out ", "--mix", "--state", "--preset", "--list-presets", "--save-state", "--tail", "--block-size", "--float", "--spectrogram", "--force", "150 to 2000", "--sync", "--bpm", "1/8. (dotted)", "20 to 999 beats per minute" })
        EXPECT_TRUE (run.messages.contains (option)) << option;
}

TEST_F (RenderTool, VersionNamesTheRelease)
{
    const auto run = runTool ({ "--version" });
    EXPECT_EQ (run.exitCode, 0);
    EXPECT_EQ (run.messages, juce::String ("crestlow-render (Crestlow Pitched Delay) ") + CRESTLOW_VERSION + "\n");
}

// The formats the help names are the formats read.
TEST_F (RenderTool, HelpNamesTheFormatsRead)
{
    const auto run = runTool ({ "--help" });
    EXPECT_TRUE (run.messages.contains ("WAV, AIFF, FLAC or OGG Vorbis")) << run.messages;
}

TEST_F (RenderTool, ListPresetsNamesEveryFactoryPresetWithWhatItDoes)
{
    const auto run = runTool ({ "--list-presets" });
    EXPECT_EQ (run.exitCode, 0) << run.messages;
    for (const auto& preset : FactoryPresets::builtIn().getPresets())
    {
        EXPECT_TRUE (run.messages.contains (preset.name)) << preset.name;
        EXPECT_TRUE (run.messages.contains (preset.description)) << preset.name;
    }
}

namespace
{
/** The parameter values of a saved state, by ID. */
std::map<juce::String, double> savedValues (const juce::File& stateFile)
{
    juce::MemoryBlock blob;
    std::map<juce::String, double> values;
    if (stateFile.loadFileAsData (blob))
        if (const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize()))
            for (auto* element : xml->getChildIterator())
                values[element->getStringAttribute ("id")] = element->getDoubleAttribute ("value");
    return values;
}

/** The value a preset's setting gives the parameter: a choice's index, a number snapped to the parameter's steps. */
double presetValue (CrestlowPitchedDelayAudioProcessor& processor, const juce::String& id, const juce::String& text)
{
    auto* parameter = processor.apvts.getParameter (id);
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
        return choice->choices.indexOf (text, true);
    return parameter->getNormalisableRange().snapToLegalValue (text.getFloatValue());
}
} // namespace

// Every preset, by its name or in option style, renders with exactly its settings; an
// option given as well overrides the preset's value for that parameter only.
TEST_F (RenderTool, PresetGivesItsSettingsAndOptionsOverrideThem)
{
    const auto input = burstInput();
    const auto& presets = FactoryPresets::builtIn().getPresets();
    CrestlowPitchedDelayAudioProcessor processor; // for the parameters' ranges
    for (size_t i = 0; i < presets.size(); ++i)
    {
        const auto& preset = presets[i];
        const auto spelling = i % 2 == 0 ? preset.name : preset.getSlug();
        const auto overrideTime = i == 0;
        juce::StringArray arguments { input, path ("out.wav"), "--force", "--tail", "0", "--preset", spelling, "--save-state", path ("preset.state") };
        if (overrideTime)
            arguments.addArray ({ "--time", "1999" });

        const auto run = runTool (arguments);
        ASSERT_EQ (run.exitCode, 0) << spelling << ": " << run.messages;
        const auto saved = savedValues (juce::File (path ("preset.state")));
        ASSERT_EQ (saved.size(), preset.settings.size()) << spelling;
        for (const auto& [id, text] : preset.settings)
        {
            const auto expected = overrideTime && id == "time" ? 1999.0 : presetValue (processor, id, text);
            EXPECT_NEAR (saved.at (id), expected, 1.0e-4) << spelling << ": " << id;
        }
    }
}

// A preset name the tool does not know is a usage error, and nothing is written.
TEST_F (RenderTool, UnknownPresetIsAUsageError)
{
    const auto run = runTool ({ burstInput(), path ("out.wav"), "--preset", "Nonesuch", "--save-state", path ("out.state") });
    EXPECT_EQ (run.exitCode, 2) << run.messages;
    EXPECT_TRUE (run.messages.contains ("unknown preset \"Nonesuch\"; --list-presets shows the factory presets")) << run.messages;
    EXPECT_FALSE (juce::File (path ("out.wav")).exists());
    EXPECT_FALSE (juce::File (path ("out.state")).exists());
}

//==============================================================================
namespace
{
struct BadInput
{
    const char* name;
    std::vector<const char*> arguments;
    const char* message;
    int exitCode; // 2 for a bad command line, 1 for anything else, 128 + the signal when interrupted
    int interruptWith = 0; // a signal sent while the run writes its WAV (see RunLimits)
};

/**
    Every case runs with out.wav, out.png and out.state already in place and named as the
    outputs (given first, so a case's own arguments end the command line); the run must
    fail promptly with its message and exit status, and leave the folder exactly as it was
    (its input too), with no temporary file left behind.
*/
void PrintTo (const BadInput& c, std::ostream* os) { *os << c.name; }

/** A fingerprint of a file's bytes. */
juce::String contentHash (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return juce::String ((juce::int64) std::hash<std::string_view> {} ({ static_cast<const char*> (bytes.getData()), bytes.getSize() }));
}

/** The tool's folder with inputs of every kind, and out.wav, out.png and out.state in place. */
class RenderToolWithOutputsInPlace : public RenderTool
{
protected:
    void SetUp() override
    {
        RenderTool::SetUp();
        burstInput();
        writeAudio (folder.getChildFile ("short.wav"), burstRecording (1, 22050.0, 0.3), 22050.0);
        writeAudio (folder.getChildFile ("three.wav"), burstRecording (3, 48000.0, 0.2), 48000.0);
        writeAudio (folder.getChildFile ("low.wav"), burstRecording (1, 4000.0, 0.2), 4000.0);
        folder.getChildFile ("notaudio.wav").replaceWithText ("just some words");
        folder.getChildFile ("garbage.state").replaceWithText ("<PARAMS/>");
        // The framework's XML reader never returns from an instruction followed by text.
        writeStateFile (folder.getChildFile ("hanging.state"), "450.0", "<?x y?>a");
        writeStateFile (folder.getChildFile ("comma.state"), "80,0");
        folder.getChildFile ("folder.wav").createDirectory();
        for (auto* name : { "out.wav", "out.png", "out.state" })
            folder.getChildFile (name).replaceWithText ("untouched");

        // The same file as the input by other names.
        ASSERT_TRUE (folder.getChildFile ("in.wav").createSymbolicLink (folder.getChildFile ("link.wav"), false));
        ASSERT_EQ (link (path ("in.wav").toRawUTF8(), path ("hard.wav").toRawUTF8()), 0);

        // Files cut off halfway, whose headers still promise all 0.8 s; and one with no samples.
        for (auto* name : { "cut.wav", "cut.aiff", "cut.flac" })
        {
            const auto file = folder.getChildFile (name);
            writeAudio (file, burstRecording (2, 48000.0, 0.8), 48000.0);
            juce::MemoryBlock whole;
            ASSERT_TRUE (file.loadFileAsData (whole));
            ASSERT_TRUE (file.replaceWithData (whole.getData(), whole.getSize() / 2));
        }
        writeAudio (folder.getChildFile ("empty.wav"), juce::AudioBuffer<float> (2, 0), 48000.0);

        const auto noComponent = vstPresetHolding ({}, false);
        folder.getChildFile ("nocomponent.vstpreset").replaceWithData (noComponent.getData(), noComponent.getSize());
        const auto foreign = vstPresetHolding (juce::MemoryBlock ("<Other plug-in/>", 16));
        folder.getChildFile ("foreign.vstpreset").replaceWithData (foreign.getData(), foreign.getSize());
    }

    juce::String resolve (const juce::String& argument) const
    {
        static const std::map<juce::String, juce::String> names {
            { "IN", "in.wav" },
            { "SHORT", "short.wav" },
            { "OUT", "out.wav" },
            { "NOFILE", "missing.wav" },
            { "NOTAUDIO", "notaudio.wav" },
            { "THREE", "three.wav" },
            { "LOWRATE", "low.wav" },
            { "GARBAGE", "garbage.state" },
            { "HANGING", "hanging.state" },
            { "COMMA", "comma.state" },
            { "NOFOLDER", "missing/out.wav" },
            { "FOLDER", "folder.wav" },
            { "AIFF", "out.aiff" },
            { "LINK", "link.wav" },
            { "HARDLINK", "hard.wav" },
            { "CUTWAV", "cut.wav" },
            { "CUTAIFF", "cut.aiff" },
            { "CUTFLAC", "cut.flac" },
            { "EMPTY", "empty.wav" },
            { "NOCOMPONENT", "nocomponent.vstpreset" },
            { "FOREIGN", "foreign.vstpreset" },
        };
        const auto found = names.find (argument);
        return found != names.end() ? path (found->second) : argument;
    }

    std::map<juce::String, juce::String> snapshot() const
    {
        std::map<juce::String, juce::String> files;
        for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
            files[file.getRelativePathFrom (folder)] = file.isDirectory() ? "folder"
                                                       : file.isSymbolicLink() ? "link to " + file.getLinkedTarget().getFullPathName()
                                                                               : contentHash (file);
        for (auto* name : { "out.wav", "out.png", "out.state" })
            files[name] = folder.getChildFile (name).loadFileAsString();
        return files;
    }

    /** The output files named first, then the case's own arguments by their short names. */
    juce::StringArray commandLine (const std::vector<const char*>& caseArguments) const
    {
        juce::StringArray arguments { "--spectrogram", path ("out.png"), "--save-state", path ("out.state") };
        for (auto* argument : caseArguments)
            arguments.add (resolve (argument));
        return arguments;
    }
};

class RenderToolRefuses : public RenderToolWithOutputsInPlace, public ::testing::WithParamInterface<BadInput>
{
};
} // namespace

TEST_P (RenderToolRefuses, WithAClearMessageAndNothingOverwritten)
{
    const auto before = snapshot();
    RunLimits limits;
    limits.seconds = 30;
    limits.interruptWith = GetParam().interruptWith;
    limits.watchFolder = folder;
    const auto run = runTool (commandLine (GetParam().arguments), limits);
    EXPECT_EQ (run.exitCode, GetParam().exitCode) << run.messages;
    EXPECT_TRUE (run.messages.contains (GetParam().message)) << run.messages;
    EXPECT_EQ (snapshot(), before);
    EXPECT_EQ (folder.getChildFile ("out.wav").loadFileAsString(), "untouched");
}

INSTANTIATE_TEST_SUITE_P (
    BadInputs,
    RenderToolRefuses,
    ::testing::Values (
        BadInput { "MissingInput", { "NOFILE", "OUT", "--force" }, "cannot find the input file", 1 },
        BadInput { "InputNotAudio", { "NOTAUDIO", "OUT", "--force" }, "not a WAV, AIFF, FLAC or OGG Vorbis file", 1 },
        BadInput { "InputCutOffWav", { "CUTWAV", "OUT", "--force" }, "cut.wav is cut off: its header promises 0.80 s of audio, but the file ends before that", 1 },
        BadInput { "InputCutOffAiff", { "CUTAIFF", "OUT", "--force" }, "cut.aiff is cut off: its header promises 0.80 s", 1 },
        BadInput { "InputCutOffFlac", { "CUTFLAC", "OUT", "--force" }, "cut.flac is cut off: its header promises 0.80 s", 1 },
        BadInput { "InputEmpty", { "EMPTY", "OUT", "--force" }, "empty.wav holds no audio (0 samples)", 1 },
        BadInput { "OutputIsTheInput", { "IN", "IN", "--force" }, "in.wav is the input " , 2 },
        BadInput { "OutputIsALinkToTheInput", { "IN", "LINK", "--force" }, "link.wav is the input", 2 },
        BadInput { "OutputIsAHardLinkToTheInput", { "IN", "HARDLINK", "--force" }, "hard.wav is the input", 2 },
        BadInput { "SavedStateIsTheInput", { "IN", "OUT", "--force", "--save-state", "LINK" }, "never writes over its input", 2 },
        BadInput { "ThreeChannels", { "THREE", "OUT", "--force" }, "has 3 channels; the delay takes mono or stereo", 1 },
        BadInput { "SampleRateTooLow", { "LOWRATE", "OUT", "--force" }, "outside the 8000 to 192000 Hz", 1 },
        BadInput { "UnknownOption", { "IN", "OUT", "--force", "--tiem", "300" }, "unknown option --tiem", 2 },
        BadInput { "MissingValue", { "IN", "OUT", "--force", "--time" }, "--time needs a value", 2 },
        BadInput { "MissingOutput", { "IN", "--force" }, "missing the output file", 2 },
        BadInput { "PitchAboveRange", { "IN", "OUT", "--force", "--pitch", "13" }, "--pitch 13 is out of range; pitch goes from -12 to 12 semitones", 2 },
        BadInput { "FeedbackAboveRange", { "IN", "OUT", "--force", "--feedback", "0" }, "feedback goes from -12 to -0.5 dB", 2 },
        BadInput { "TimeBelowRange", { "IN", "OUT", "--force", "--time", "100" }, "time goes from 150 to 2000 ms", 2 },
        BadInput { "MixNotANumber", { "IN", "OUT", "--force", "--mix", "lots" }, "--mix lots is not a number; mix goes from 0 to 100", 2 },
        BadInput { "UnknownMode", { "IN", "OUT", "--force", "--mode", "sideways" }, "mode is one of 0 or ping-pong-l, 1 or classic, 2 or ping-pong-r", 2 },
        BadInput { "ModeIndexAboveRange", { "IN", "OUT", "--force", "--mode", "3" }, "mode is one of 0 or ping-pong-l", 2 },
        BadInput { "BlockSizeZero", { "IN", "OUT", "--force", "--block-size", "0" }, "the block size goes from 16 to 8192 samples", 2 },
        BadInput { "SyncWithoutBpm", { "IN", "OUT", "--force", "--sync", "1/8." }, "--sync 1/8. needs --bpm, the tempo the note value is timed at", 2 },
        BadInput { "SyncNotANoteValue", { "IN", "OUT", "--force", "--bpm", "120", "--sync", "1/7" }, "--sync 1/7 is not a note value; sync is off or a note value from 1/32 to 1/1", 2 },
        BadInput { "SyncByIndex", { "IN", "OUT", "--force", "--bpm", "120", "--sync", "4" }, "--sync 4 is not a note value", 2 },
        BadInput { "BpmNotANumber", { "IN", "OUT", "--force", "--sync", "1/4", "--bpm", "fast" }, "--bpm fast is not a number of beats per minute", 2 },
        BadInput { "BpmBelowRange", { "IN", "OUT", "--force", "--bpm", "19.5" }, "--bpm 19.5 is out of range: the tempo goes from 20 to 999 beats per minute", 2 },
        BadInput { "BpmAboveRange", { "IN", "OUT", "--force", "--sync", "1/4", "--bpm", "1000" }, "the tempo goes from 20 to 999 beats per minute", 2 },
        BadInput { "NegativeTail", { "IN", "OUT", "--force", "--tail", "-1" }, "the tail goes from 0 to 600 seconds", 2 },
        BadInput { "MissingStateFile", { "IN", "OUT", "--force", "--state", "NOFILE" }, "cannot find the state file", 1 },
        BadInput { "StateFileNotAState", { "IN", "OUT", "--force", "--state", "GARBAGE" }, "garbage.state: it does not start with the header of a saved state", 1 },
        BadInput { "StateTextThatHangsXmlReaders", { "IN", "OUT", "--force", "--state", "HANGING" }, "hanging.state: its text holds a processing instruction", 1 },
        BadInput { "StateValueNotANumber", { "IN", "OUT", "--force", "--state", "COMMA" }, "comma.state: the value of \"time\", \"80,0\", is not a number", 1 },
        BadInput { "UnknownPreset", { "IN", "OUT", "--force", "--preset", "Nonesuch" }, "unknown preset \"Nonesuch\"", 2 },
        BadInput { "PresetWithoutName", { "IN", "OUT", "--force", "--preset", " " }, "--preset needs a preset name", 2 },
        BadInput { "PresetAndState", { "IN", "OUT", "--force", "--preset", "Anything", "--state", "GARBAGE" }, "--preset and --state both give every setting", 2 },
        BadInput { "OutputExists", { "IN", "OUT" }, "out.wav already exists; add --force to replace it", 1 },
        BadInput { "OutputFolderMissing", { "IN", "NOFOLDER", "--force" }, "does not exist", 1 },
        BadInput { "OutputNotWav", { "IN", "AIFF", "--force" }, "must be a .wav file", 2 },
        BadInput { "OutputIsAFolder", { "IN", "FOLDER", "--force" }, "is a folder", 1 },
        // Found before a ten-minute render, with the system's reason.
        BadInput { "OutputCannotBeCreated", { "IN", "OUT", "--force", "--tail", "600", "--save-state", "/proc/out.state" }, "cannot write /proc/out.state: cannot create it: No such file or directory", 1 },
        BadInput { "StateVstPresetWithoutComponent", { "IN", "OUT", "--force", "--state", "NOCOMPONENT" }, "nocomponent.vstpreset: it is a VST3 preset, but it holds no component state", 1 },
        BadInput { "StateVstPresetOfAnotherPlugIn", { "IN", "OUT", "--force", "--state", "FOREIGN" }, "its component state is not this plug-in's saved state", 1 },
        BadInput { "InterruptedByCtrlC", { "IN", "OUT", "--force", "--tail", "600" }, "interrupted by Ctrl-C; the temporary files are removed", 128 + SIGINT, SIGINT },
        BadInput { "InterruptedBySigterm", { "IN", "OUT", "--force", "--tail", "600" }, "interrupted by Terminated", 128 + SIGTERM, SIGTERM }),
    [] (const auto& info)
    { return std::string (info.param.name); });

//==============================================================================
namespace
{
/** Runs the tool with its output thrown away and returns the most memory it held at once (its peak RSS). */
long peakMemoryKiB (const juce::StringArray& arguments, int seconds = 120)
{
    std::vector<std::string> words { CRESTLOW_RENDER_PATH };
    for (const auto& argument : arguments)
        words.push_back (argument.toStdString());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back (word.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const auto spawned = posix_spawn (&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (spawned != 0)
        return -1;

    int status = 0;
    rusage usage {};
    for (int waited = 0; wait4 (child, &status, WNOHANG, &usage) == 0; waited += 50)
    {
        if (waited > seconds * 1000)
        {
            kill (child, SIGKILL);
            wait4 (child, &status, 0, &usage);
            return -1;
        }
        juce::Thread::sleep (50);
    }
    return WIFEXITED (status) && WEXITSTATUS (status) == 0 ? usage.ru_maxrss : -1;
}
} // namespace

// The render streams: a recording 600 times as long (ten minutes), drawn as a spectrogram,
// takes no more memory than a one-second one. Held whole, the ten minutes alone would take
// over 55 MB (the input, and the output in two channels, as floats).
TEST_F (RenderTool, MemoryDoesNotGrowWithTheLength)
{
#if defined(__has_feature)
 #if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer holds freed memory back (up to its quarantine's size), so peak memory says nothing here";
 #endif
#endif
    const auto rate = 8000.0;
    writeAudio (folder.getChildFile ("second.wav"), burstRecording (1, rate, 1.0), rate);
    writeAudio (folder.getChildFile ("minutes.wav"), burstRecording (1, rate, 600.0), rate);

    const auto shortRun = peakMemoryKiB ({ path ("second.wav"), path ("second-out.wav"), "--tail", "1", "--spectrogram", path ("second.png") });
    const auto longRun = peakMemoryKiB ({ path ("minutes.wav"), path ("minutes-out.wav"), "--tail", "1", "--spectrogram", path ("minutes.png") });
    ASSERT_GT (shortRun, 0);
    ASSERT_GT (longRun, 0);
    EXPECT_EQ (readAudio (juce::File (path ("minutes-out.wav"))).audio.getNumSamples(), samples (601.0, rate));
    EXPECT_LT (longRun - shortRun, 12 * 1024) << "peak memory " << shortRun << " KiB for one second, " << longRun << " KiB for ten minutes";
}

//==============================================================================
namespace
{
struct FullDiskCase
{
    const char* name;
    const char* fullOutput; // the output that no longer fits: the largest of the run's three
    std::vector<const char*> arguments;
};

void PrintTo (const FullDiskCase& c, std::ostream* os) { *os << c.name; }

class RenderToolOnAFullDisk : public RenderToolWithOutputsInPlace, public ::testing::WithParamInterface<FullDiskCase>
{
};
} // namespace

// A disk that fills up while the outputs are written, played by a file-size limit 8 KB below
// the finished size of the largest output (which the same run without a limit shows): the
// run fails and says which file it could not write, and every existing file stays as it was.
TEST_P (RenderToolOnAFullDisk, FailsAndLeavesTheExistingFiles)
{
    const auto c = GetParam();

    const auto trial = folder.getChildFile ("trial");
    ASSERT_TRUE (trial.createDirectory());
    auto trialArguments = commandLine (c.arguments);
    for (auto& argument : trialArguments)
        argument = argument.replace (folder.getFullPathName() + "/out.", trial.getFullPathName() + "/out.");
    const auto unlimited = runTool (trialArguments);
    ASSERT_EQ (unlimited.exitCode, 0) << unlimited.messages;

    const auto limitKiB = (trial.getChildFile (c.fullOutput).getSize() - 8192) / 1024;
    for (const auto& file : trial.findChildFiles (juce::File::findFiles, false))
        if (file.getFileName() != c.fullOutput)
            ASSERT_LT (file.getSize(), limitKiB * 1024) << file.getFileName() << " would not fit either";
    ASSERT_TRUE (trial.deleteRecursively());

    const auto before = snapshot();
    const auto run = runTool (commandLine (c.arguments), { 120, limitKiB });
    EXPECT_EQ (run.exitCode, 1) << run.messages;
    EXPECT_TRUE (run.messages.contains ("cannot write " + path (c.fullOutput) + ": writing failed: File too large")) << run.messages;
    EXPECT_EQ (snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P (
    Outputs,
    RenderToolOnAFullDisk,
    ::testing::Values (FullDiskCase { "Wav", "out.wav", { "IN", "OUT", "--force", "--tail", "2" } },
                       FullDiskCase { "Spectrogram", "out.png", { "SHORT", "OUT", "--force", "--tail", "0" } }),
    [] (const auto& info)
    { return std::string (info.param.name); });
