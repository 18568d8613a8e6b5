// The built VST3 and LV2, loaded from the build tree the way a host loads them.

#include "AudioAnalysis.h"
#include "RunningPlayHead.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

struct Format
{
    const char* name;
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> make;
    juce::String fileOrIdentifier;
    juce::String folderToScan; // LV2 finds bundles by scanning folders, then by URI
};

std::vector<Format> formats()
{
    return { { "VST3", [] { return std::make_unique<juce::VST3PluginFormat>(); }, CRESTLOW_VST3_PATH, {} },
             { "LV2", [] { return std::make_unique<juce::LV2PluginFormat>(); }, CRESTLOW_LV2_URI, CRESTLOW_LV2_FOLDER } };
}

std::unique_ptr<juce::AudioPluginInstance> load (const Format& format, juce::PluginDescription* descriptionOut = nullptr)
{
    auto pluginFormat = format.make();
    if (format.folderToScan.isNotEmpty())
        pluginFormat->searchPathsForPlugins (juce::FileSearchPath (format.folderToScan), false);

    juce::OwnedArray<juce::PluginDescription> found;
    pluginFormat->findAllTypesForFile (found, format.fileOrIdentifier);
    if (found.isEmpty())
        return {};

    if (descriptionOut != nullptr)
        *descriptionOut = *found[0];

    juce::String error;
    auto instance = pluginFormat->createInstanceFromDescription (*found[0], rate, blockSize, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

// Parameters by their names: formats order them differently and add a bypass.
juce::AudioProcessorParameter* parameter (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (64) == name)
            return p;
    return nullptr;
}

void setPlain (juce::AudioPluginInstance& plugin, const juce::String& name, float minimum, float maximum, float value)
{
    parameter (plugin, name)->setValueNotifyingHost ((value - minimum) / (maximum - minimum));
}

void render (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        const auto n = std::min (blockSize, buffer.getNumSamples() - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
        plugin.processBlock (block, midi);
    }
}

// Fully wet at the given delay time (and mode, by its label), the transport playing. A
// hosted LV2 takes parameter changes with the next block, so one silent block runs first.
void prepareWet (juce::AudioPluginInstance& plugin, juce::AudioPlayHead& head, float timeMs, const char* modeLabel = nullptr)
{
    plugin.setPlayHead (&head);
    plugin.prepareToPlay (rate, blockSize);
    if (modeLabel != nullptr)
    {
        auto* mode = parameter (plugin, "DelayMode");
        mode->setValueNotifyingHost (mode->getValueForText (modeLabel));
    }
    setPlain (plugin, "Mix", 0.0f, 100.0f, 100.0f);
    setPlain (plugin, "DelayTime", 150.0f, 2000.0f, timeMs);

    juce::AudioBuffer<float> silence (2, blockSize);
    silence.clear();
    render (plugin, silence);
}

class HostedPlugin : public ::testing::TestWithParam<int>
{
protected:
    Format format() const { return formats()[(size_t) GetParam()]; }
};
} // namespace

TEST_P (HostedPlugin, DescribesItselfAndItsParameters)
{
    juce::PluginDescription description;
    auto plugin = load (format(), &description);
    ASSERT_NE (plugin, nullptr) << format().name << " did not load from " << format().fileOrIdentifier;

    EXPECT_EQ (description.name, "Crestlow Pitched Delay Free Demo");
    EXPECT_EQ (description.manufacturerName, "Quarnel");
    EXPECT_FALSE (description.isInstrument);
    if (juce::String (format().name) == "VST3")
    {
        EXPECT_EQ (description.version, "1.4.5");
        EXPECT_TRUE (description.category.contains ("Delay")) << description.category;
    }

    struct Expected { const char* name; float normalisedDefault; };
    const Expected expected[] = { { "DelayMode", 0.5f }, { "DelayTime", 150.0f / 1850.0f }, { "Pan", 0.5f },
                                  { "Pitch", 0.5f }, { "Feedback", 6.0f / 11.5f }, { "Filter", 0.5f },
                                  { "InputGain", 0.5f }, { "OutputGain", 0.5f }, { "Mix", 0.5f } };
    for (const auto& e : expected)
    {
        auto* p = parameter (*plugin, e.name);
        ASSERT_NE (p, nullptr) << e.name;
        EXPECT_NEAR (p->getValue(), e.normalisedDefault, 1.0e-3) << format().name << " " << e.name;
    }

    using Set = juce::AudioChannelSet;
    auto layout = [] (Set in, Set out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (Set::stereo(), Set::stereo())));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layout (Set::stereo(), Set::mono())));
    if (juce::String (format().name) == "VST3") // an LV2 bundle declares fixed ports
        EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (Set::mono(), Set::stereo())));
}

TEST_P (HostedPlugin, FirstRepeatArrivesAtTheSetTime)
{
    auto plugin = load (format());
    ASSERT_NE (plugin, nullptr);
    RunningPlayHead head { rate };
    prepareWet (*plugin, head, 400.0f);

    juce::AudioBuffer<float> buffer (2, (int) rate);
    buffer.clear();
    for (int ch = 0; ch < 2; ++ch)
        audio::addSawBurst (buffer, ch, 2000, 2400, 220.0, rate, 0.3f);
    const auto inputOnset = audio::onset (buffer.getReadPointer (0), buffer.getNumSamples(), rate, 0, 10000);
    render (*plugin, buffer);

    const auto n = (int) (0.4 * rate);
    const auto found = audio::onset (buffer.getReadPointer (0), buffer.getNumSamples(), rate, inputOnset + n / 2, inputOnset + 3 * n / 2);
    EXPECT_NEAR (found, inputOnset + n, 0.001 * rate) << format().name;
    plugin->releaseResources();
}

TEST_P (HostedPlugin, StateRoundTripsThroughTheHost)
{
    auto source = load (format());
    ASSERT_NE (source, nullptr);
    source->prepareToPlay (rate, blockSize);
    setPlain (*source, "Pitch", -12.0f, 12.0f, 7.0f);
    setPlain (*source, "DelayTime", 150.0f, 2000.0f, 1111.0f);
    setPlain (*source, "DelayMode", 0.0f, 2.0f, 2.0f);
    juce::AudioBuffer<float> block (2, blockSize);
    block.clear();
    render (*source, block);

    juce::MemoryBlock state;
    source->getStateInformation (state);

    auto restored = load (format());
    ASSERT_NE (restored, nullptr);
    restored->prepareToPlay (rate, blockSize);
    restored->setStateInformation (state.getData(), (int) state.getSize());
    block.clear();
    render (*restored, block);

    for (auto* name : { "Pitch", "DelayTime", "DelayMode", "Mix" })
        EXPECT_NEAR (parameter (*restored, name)->getValue(), parameter (*source, name)->getValue(), 1.0e-4) << format().name << " " << name;
}

// Choosing a mode by its label in the host's menu must give that routing.
TEST_P (HostedPlugin, ModeLabelsSelectTheirRouting)
{
    struct Case { const char* label; int firstSide; int secondSide; };
    const Case cases[] = { { "Ping-Pong L", 0, 1 }, { "Classic", 0, 0 }, { "Ping-Pong R", 1, 0 } };
    for (const auto& c : cases)
    {
        auto plugin = load (format());
        ASSERT_NE (plugin, nullptr);
        RunningPlayHead head { rate };
        prepareWet (*plugin, head, 200.0f, c.label);

        juce::AudioBuffer<float> buffer (2, (int) rate);
        buffer.clear();
        audio::addSawBurst (buffer, 0, 1000, 2400, 220.0, rate, 0.3f);
        render (*plugin, buffer);

        const auto n = (int) (0.2 * rate);
        for (int repeat = 1; repeat <= 2; ++repeat)
        {
            const auto from = 1000 + repeat * n + 200, to = 1000 + repeat * n + 2200;
            const auto side = repeat == 1 ? c.firstSide : c.secondSide;
            EXPECT_GT (audio::rmsDb (buffer.getReadPointer (side), from, to) - audio::rmsDb (buffer.getReadPointer (1 - side), from, to), 30.0)
                << format().name << " " << c.label << " repeat " << repeat;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedPlugin, ::testing::Values (0, 1), [] (const auto& info) { return juce::String (formats()[(size_t) info.param].name).toStdString(); });
