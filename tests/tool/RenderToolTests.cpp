// crestlow-render as a user runs it: each test writes small audio files, runs the built
// tool as a child process and measures what it wrote.

#include "../AudioAnalysis.h"
#include "FactoryPresets.h"
#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <map>

namespace
{
int samples (double seconds, double sampleRate) { return (int) std::lround (seconds * sampleRate); }

struct ToolRun
{
    int exitCode = -1;
    juce::String messages; // standard output and standard error together
};

ToolRun runTool (const juce::StringArray& arguments)
{
    juce::StringArray command { CRESTLOW_RENDER_PATH };
    command.addArray (arguments);

    juce::ChildProcess process;
    if (! process.start (command))
        return {};
    ToolRun run;
    run.messages = process.readAllProcessOutput();
    if (process.waitForProcessToFinish (120000))
        run.exitCode = (int) process.getExitCode();
    return run;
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
                                             FormatCase { "flac", 1, 96000.0, 2048 }),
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

// Left to itself the tail runs until the repeats have died away: the output ends on the
// last sound above -90 dBFS, and a longer render shows nothing but silence after that.
TEST_F (RenderTool, AutomaticTailEndsWhenTheRepeatsHaveFaded)
{
    const auto input = burstInput();
    const juce::StringArray settings { "--time", "300", "--pitch", "-2", "--feedback", "-6", "--float" };

    const auto render = [&] (juce::StringArray arguments)
    {
        arguments.addArray (settings);
        return runTool (arguments);
    };

    const auto automatic = render ({ input, path ("auto.wav") });
    ASSERT_EQ (automatic.exitCode, 0) << automatic.messages;
    const auto ringOut = readAudio (juce::File (path ("auto.wav"))).audio;
    const auto inputLength = samples (0.8, 48000.0), delay = samples (0.3, 48000.0);
    const auto tailSeconds = (ringOut.getNumSamples() - inputLength) / 48000.0;
    EXPECT_GT (ringOut.getNumSamples(), inputLength + 3 * delay); // at -6 dB a repeat is heard many times
    EXPECT_LT (tailSeconds, 60.0);

    const auto longer = render ({ input, path ("long.wav"), "--tail", juce::String (tailSeconds + 1.0) });
    ASSERT_EQ (longer.exitCode, 0) << longer.messages;
    const auto full = readAudio (juce::File (path ("long.wav"))).audio;
    ASSERT_GT (full.getNumSamples(), ringOut.getNumSamples() + delay);

    const auto silence = juce::Decibels::decibelsToGain (-90.0f);
    EXPECT_GT (peakFrom (ringOut, ringOut.getNumSamples() - samples (0.001, 48000.0), ringOut.getNumSamples()), silence);
    EXPECT_LE (peakFrom (full, ringOut.getNumSamples(), full.getNumSamples()), silence);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < ringOut.getNumSamples(); i += 97)
            ASSERT_EQ (ringOut.getSample (ch, i), full.getSample (ch, i)) << "sample " << i;
}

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
    for (auto* option : { "--mode", "--time", "--pan", "--pitch", "--feedback", "--filter", "--in ", "--out ", "--mix", "--state", "--preset", "--list-presets", "--save-state", "--tail", "--block-size", "--float", "--spectrogram", "--force", "150 to 2000" })
        EXPECT_TRUE (run.messages.contains (option)) << option;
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
};

/**
    Every case runs with out.wav, out.png and out.state already in place and named as the
    outputs (given first, so a case's own arguments end the command line); the run must
    fail with its message and leave the folder exactly as it was.
*/
void PrintTo (const BadInput& c, std::ostream* os) { *os << c.name; }

class RenderToolRefuses : public RenderTool, public ::testing::WithParamInterface<BadInput>
{
protected:
    void SetUp() override
    {
        RenderTool::SetUp();
        burstInput();
        writeAudio (folder.getChildFile ("three.wav"), burstRecording (3, 48000.0, 0.2), 48000.0);
        writeAudio (folder.getChildFile ("low.wav"), burstRecording (1, 4000.0, 0.2), 4000.0);
        folder.getChildFile ("notaudio.wav").replaceWithText ("just some words");
        folder.getChildFile ("garbage.state").replaceWithText ("<PARAMS/>");
        folder.getChildFile ("folder.wav").createDirectory();
        for (auto* name : { "out.wav", "out.png", "out.state" })
            folder.getChildFile (name).replaceWithText ("untouched");
    }

    juce::String resolve (const juce::String& argument) const
    {
        static const std::map<juce::String, juce::String> names {
            { "IN", "in.wav" },
            { "OUT", "out.wav" },
            { "NOFILE", "missing.wav" },
            { "NOTAUDIO", "notaudio.wav" },
            { "THREE", "three.wav" },
            { "LOWRATE", "low.wav" },
            { "GARBAGE", "garbage.state" },
            { "NOFOLDER", "missing/out.wav" },
            { "FOLDER", "folder.wav" },
            { "AIFF", "out.aiff" },
        };
        const auto found = names.find (argument);
        return found != names.end() ? path (found->second) : argument;
    }

    std::map<juce::String, juce::String> snapshot() const
    {
        std::map<juce::String, juce::String> files;
        for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
            files[file.getRelativePathFrom (folder)] = file.isDirectory() ? "folder" : juce::String (file.hashCode64());
        for (auto* name : { "out.wav", "out.png", "out.state" })
            files[name] = folder.getChildFile (name).loadFileAsString();
        return files;
    }
};
} // namespace

TEST_P (RenderToolRefuses, WithAClearMessageAndNothingOverwritten)
{
    const auto before = snapshot();
    juce::StringArray arguments { "--spectrogram", path ("out.png"), "--save-state", path ("out.state") };
    for (auto* argument : GetParam().arguments)
        arguments.add (resolve (argument));

    const auto run = runTool (arguments);
    EXPECT_NE (run.exitCode, 0);
    EXPECT_TRUE (run.messages.contains (GetParam().message)) << run.messages;
    EXPECT_EQ (snapshot(), before);
    EXPECT_EQ (folder.getChildFile ("out.wav").loadFileAsString(), "untouched");
}

INSTANTIATE_TEST_SUITE_P (
    BadInputs,
    RenderToolRefuses,
    ::testing::Values (
        BadInput { "MissingInput", { "NOFILE", "OUT", "--force" }, "cannot find the input file" },
        BadInput { "InputNotAudio", { "NOTAUDIO", "OUT", "--force" }, "not a WAV, AIFF or FLAC file" },
        BadInput { "ThreeChannels", { "THREE", "OUT", "--force" }, "has 3 channels; the delay takes mono or stereo" },
        BadInput { "SampleRateTooLow", { "LOWRATE", "OUT", "--force" }, "outside the 8000 to 192000 Hz" },
        BadInput { "UnknownOption", { "IN", "OUT", "--force", "--tiem", "300" }, "unknown option --tiem" },
        BadInput { "MissingValue", { "IN", "OUT", "--force", "--time" }, "--time needs a value" },
        BadInput { "MissingOutput", { "IN", "--force" }, "missing the output file" },
        BadInput { "PitchAboveRange", { "IN", "OUT", "--force", "--pitch", "13" }, "--pitch 13 is out of range; pitch goes from -12 to 12 semitones" },
        BadInput { "FeedbackAboveRange", { "IN", "OUT", "--force", "--feedback", "0" }, "feedback goes from -12 to -0.5 dB" },
        BadInput { "TimeBelowRange", { "IN", "OUT", "--force", "--time", "100" }, "time goes from 150 to 2000 ms" },
        BadInput { "MixNotANumber", { "IN", "OUT", "--force", "--mix", "lots" }, "--mix lots is not a number; mix goes from 0 to 100" },
        BadInput { "UnknownMode", { "IN", "OUT", "--force", "--mode", "sideways" }, "mode is one of 0 or ping-pong-l, 1 or classic, 2 or ping-pong-r" },
        BadInput { "ModeIndexAboveRange", { "IN", "OUT", "--force", "--mode", "3" }, "mode is one of 0 or ping-pong-l" },
        BadInput { "BlockSizeZero", { "IN", "OUT", "--force", "--block-size", "0" }, "the block size goes from 16 to 8192 samples" },
        BadInput { "NegativeTail", { "IN", "OUT", "--force", "--tail", "-1" }, "the tail goes from 0 to 600 seconds" },
        BadInput { "MissingStateFile", { "IN", "OUT", "--force", "--state", "NOFILE" }, "cannot find the state file" },
        BadInput { "StateFileNotAState", { "IN", "OUT", "--force", "--state", "GARBAGE" }, "is not a saved Crestlow Pitched Delay state" },
        BadInput { "UnknownPreset", { "IN", "OUT", "--force", "--preset", "Nonesuch" }, "unknown preset \"Nonesuch\"" },
        BadInput { "PresetWithoutName", { "IN", "OUT", "--force", "--preset", " " }, "--preset needs a preset name" },
        BadInput { "PresetAndState", { "IN", "OUT", "--force", "--preset", "Anything", "--state", "GARBAGE" }, "--preset and --state both give every setting" },
        BadInput { "OutputExists", { "IN", "OUT" }, "out.wav already exists; add --force to replace it" },
        BadInput { "OutputFolderMissing", { "IN", "NOFOLDER", "--force" }, "does not exist" },
        BadInput { "OutputNotWav", { "IN", "AIFF", "--force" }, "must be a .wav file" },
        BadInput { "OutputIsAFolder", { "IN", "FOLDER", "--force" }, "is a folder" }),
    [] (const auto& info)
    { return std::string (info.param.name); });
