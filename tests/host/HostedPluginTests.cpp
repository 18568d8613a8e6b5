// The built VST3 and LV2, loaded from the build tree the way a host loads them.

#include "AllocationCounter.h"
#include "AudioAnalysis.h"
#include "RunningPlayHead.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <pluginterfaces/vst/ivstunits.h>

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

// The loaded VST3's own component, for what JUCE's hosting layer does not show.
Steinberg::Vst::IComponent* vst3Component (juce::AudioPluginInstance& plugin)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    plugin.getExtensions (visitor);
    return visitor.component;
}

// The program names a VST3 host lists: the unit's program list. (JUCE's hosting shows none
// for a plug-in with a single program, which publishes no program-change parameter.)
juce::StringArray vst3ProgramNames (juce::AudioPluginInstance& plugin)
{
    juce::StringArray names;
    Steinberg::Vst::IUnitInfo* units = nullptr;
    if (auto* component = vst3Component (plugin))
        component->queryInterface (Steinberg::Vst::IUnitInfo::iid, reinterpret_cast<void**> (&units));
    if (units == nullptr)
        return names;

    for (Steinberg::int32 list = 0; list < units->getProgramListCount(); ++list)
    {
        Steinberg::Vst::ProgramListInfo info {};
        if (units->getProgramListInfo (list, info) != Steinberg::kResultOk)
            continue;
        for (Steinberg::int32 program = 0; program < info.programCount; ++program)
        {
            Steinberg::Vst::String128 name {};
            units->getProgramName (info.id, program, name);
            names.add (juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name))));
        }
    }
    units->release();
    return names;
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
        EXPECT_EQ (description.category, "Fx|Delay|Pitch Shift"); // the SDK's subcategory, one word
    }
    else
    {
        // lv2:DelayPlugin's label. (JUCE's LV2 hosting reads no version from any plug-in;
        // validate-lv2-bundle checks the turtle carries it.)
        EXPECT_EQ (description.category, "Delay Plugin");
    }

    // Hosts list the programs by name: an unnamed one shows as an empty entry.
    juce::StringArray programs;
    if (juce::String (format().name) == "VST3")
        programs = vst3ProgramNames (*plugin);
    else
        for (int i = 0; i < plugin->getNumPrograms(); ++i)
            programs.add (plugin->getProgramName (i));
    EXPECT_TRUE (programs.contains ("Default")) << format().name << ": " << programs.joinIntoString (", ");
    EXPECT_FALSE (programs.contains ({})) << format().name << " lists an unnamed program";

    // Ten parameters: the first nine as they always were, in their order, then Sync. (JUCE's
    // LV2 hosting lists an LV2's parameters by their URIs, so there only the set is compared.)
    struct Expected { const char* name; float normalisedDefault; };
    const Expected expected[] = { { "DelayMode", 0.5f }, { "DelayTime", 150.0f / 1850.0f }, { "Pan", 0.5f },
                                  { "Pitch", 0.5f }, { "Feedback", 6.0f / 11.5f }, { "Filter", 0.5f },
                                  { "InputGain", 0.5f }, { "OutputGain", 0.5f }, { "Mix", 0.5f }, { "Sync", 0.0f } };
    juce::StringArray expectedNames, listed;
    for (const auto& e : expected)
    {
        expectedNames.add (e.name);
        auto* p = parameter (*plugin, e.name);
        ASSERT_NE (p, nullptr) << e.name;
        EXPECT_NEAR (p->getValue(), e.normalisedDefault, 1.0e-3) << format().name << " " << e.name;
    }
    for (auto* p : plugin->getParameters())
        if (p->getName (64) != "Bypass")
            listed.add (p->getName (64));
    const auto listedText = listed.joinIntoString (", ");
    if (juce::String (format().name) == "LV2")
    {
        listed.sort (false);
        expectedNames.sort (false);
    }
    EXPECT_EQ (listed, expectedNames) << format().name << " lists " << listedText;

    // Sync offers its note values, in their order, by name.
    const juce::StringArray syncChoices { "Off", "1/32", "1/16 triplet", "1/16", "1/16 dotted", "1/8 triplet", "1/8", "1/8 dotted",
                                          "1/4 triplet", "1/4", "1/4 dotted", "1/2 triplet", "1/2", "1/2 dotted", "1/1" };
    auto* sync = parameter (*plugin, "Sync");
    EXPECT_EQ (sync->getNumSteps(), syncChoices.size()) << format().name;
    for (int i = 0; i < syncChoices.size(); ++i)
        EXPECT_EQ (sync->getText ((float) i / (float) (syncChoices.size() - 1), 64), syncChoices[i]) << format().name << " choice " << i;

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

namespace
{
// A burst into the prepared plug-in; its first repeat must come the given time after it.
void expectFirstRepeatAfter (juce::AudioPluginInstance& plugin, double seconds)
{
    juce::AudioBuffer<float> buffer (2, (int) rate);
    buffer.clear();
    for (int ch = 0; ch < 2; ++ch)
        audio::addSawBurst (buffer, ch, 2000, 2400, 220.0, rate, 0.3f);
    const auto inputOnset = audio::onset (buffer.getReadPointer (0), buffer.getNumSamples(), rate, 0, 10000);
    render (plugin, buffer);

    const auto n = (int) (seconds * rate);
    const auto found = audio::onset (buffer.getReadPointer (0), buffer.getNumSamples(), rate, inputOnset + n / 2, inputOnset + 3 * n / 2);
    EXPECT_NEAR (found, inputOnset + n, 0.001 * rate) << plugin.getPluginDescription().pluginFormatName;
    plugin.releaseResources();
}
} // namespace

TEST_P (HostedPlugin, FirstRepeatArrivesAtTheSetTime)
{
    auto plugin = load (format());
    ASSERT_NE (plugin, nullptr);
    RunningPlayHead head { rate };
    prepareWet (*plugin, head, 400.0f);
    expectFirstRepeatAfter (*plugin, 0.4);
}

// With Sync on, the host's tempo reaches the plug-in through the wrapper (the VST3's process
// context, the LV2's time position) and the repeat comes the note value later, not DelayTime.
TEST_P (HostedPlugin, SyncedRepeatArrivesAtTheNoteValueOfTheHostsTempo)
{
    auto plugin = load (format());
    ASSERT_NE (plugin, nullptr);
    RunningPlayHead head { rate, 120.0 };
    prepareWet (*plugin, head, 1000.0f);
    auto* sync = parameter (*plugin, "Sync");
    sync->setValueNotifyingHost (sync->getValueForText ("1/8 dotted"));
    juce::AudioBuffer<float> silence (2, blockSize);
    silence.clear();
    render (*plugin, silence);
    expectFirstRepeatAfter (*plugin, 0.375);
}


TEST_P (HostedPlugin, StateRoundTripsThroughTheHost)
{
    auto source = load (format());
    ASSERT_NE (source, nullptr);
    source->prepareToPlay (rate, blockSize);
    setPlain (*source, "Pitch", -12.0f, 12.0f, 7.0f);
    setPlain (*source, "DelayTime", 150.0f, 2000.0f, 1111.0f);
    setPlain (*source, "DelayMode", 0.0f, 2.0f, 2.0f);
    setPlain (*source, "Sync", 0.0f, 14.0f, 8.0f);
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

    for (auto* name : { "Pitch", "DelayTime", "DelayMode", "Mix", "Sync" })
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

namespace
{
// The loaded VST3 driven the way a host's audio thread drives it: IAudioProcessor::process
// with the host's own buffers and block lengths, below JUCE's hosting layer, so that what is
// measured is the plug-in and its wrapper alone.
class Vst3ProcessCall
{
public:
    explicit Vst3ProcessCall (juce::AudioPluginInstance& plugin)
    {
        if (auto* component = vst3Component (plugin))
            component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor));

        context.state = Steinberg::Vst::ProcessContext::kPlaying;
        context.sampleRate = rate;
    }

    ~Vst3ProcessCall()
    {
        if (processor != nullptr)
            processor->release();
    }

    bool isValid() const { return processor != nullptr; }

    /** One host block: input[start, start + n) in, output[start, start + n) out. */
    Steinberg::tresult process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, int start, int n)
    {
        float* in[] = { const_cast<float*> (input.getReadPointer (0, start)), const_cast<float*> (input.getReadPointer (1, start)) };
        float* out[] = { output.getWritePointer (0, start), output.getWritePointer (1, start) };
        Steinberg::Vst::AudioBusBuffers inputBus {}, outputBus {};
        inputBus.numChannels = outputBus.numChannels = 2;
        inputBus.channelBuffers32 = in;
        outputBus.channelBuffers32 = out;

        Steinberg::Vst::ProcessData data {};
        data.processMode = Steinberg::Vst::kRealtime;
        data.symbolicSampleSize = Steinberg::Vst::kSample32;
        data.numSamples = n;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inputBus;
        data.outputs = &outputBus;
        data.processContext = &context;

        const auto result = processor->process (data);
        context.projectTimeSamples += n;
        return result;
    }

    /** Consecutive host blocks of the given lengths, cycled, over the whole of input. */
    void processInBlocks (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, int from, int to, std::initializer_list<int> lengths)
    {
        for (auto length = lengths.begin(); from < to; from += *length++)
        {
            if (length == lengths.end())
                length = lengths.begin();
            ASSERT_EQ (process (input, output, from, std::min (*length, to - from)), Steinberg::kResultOk);
        }
    }

private:
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    Steinberg::Vst::ProcessContext context {};
};

juce::AudioBuffer<float> sawBursts (int numSamples)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    buffer.clear();
    for (int start = 1000; start + 2400 < numSamples; start += (int) rate / 2)
        for (int ch = 0; ch < 2; ++ch)
            audio::addSawBurst (buffer, ch, start, 2400, 220.0, rate, 0.3f);
    return buffer;
}
} // namespace

// An allocation on the audio thread can block on the allocator's lock; the wrapper must not
// add one of its own to the processor's allocation-free blocks.
TEST (HostedVst3, ProcessCallAllocatesNothingOnceRunning)
{
    auto plugin = load (formats()[0]);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (rate, blockSize);
    Vst3ProcessCall host { *plugin };
    ASSERT_TRUE (host.isValid());

    const auto input = sawBursts (3 * (int) rate);
    juce::AudioBuffer<float> output (2, input.getNumSamples());
    host.processInBlocks (input, output, 0, (int) rate, { blockSize });

    // Full blocks and the shorter ones hosts send at loop points and around automation.
    CountedAllocations counted;
    host.processInBlocks (input, output, (int) rate, input.getNumSamples(), { blockSize, blockSize, 100, blockSize, 1, 333 });
    EXPECT_EQ (counted.count(), 0u);
    plugin->releaseResources();
}

// A host may send a block longer than the size it prepared the plug-in for. It must sound as
// the same audio in prepared-size blocks would, without writing past the wrapper's buffers
// and without the processor having to grow its own on the audio thread.
TEST (HostedVst3, BlockLongerThanPreparedSoundsAsInPreparedBlocks)
{
    auto longBlocks = load (formats()[0]);
    auto preparedBlocks = load (formats()[0]);
    ASSERT_TRUE (longBlocks != nullptr && preparedBlocks != nullptr);
    longBlocks->prepareToPlay (rate, blockSize);
    preparedBlocks->prepareToPlay (rate, blockSize);
    Vst3ProcessCall longHost { *longBlocks }, preparedHost { *preparedBlocks };
    ASSERT_TRUE (longHost.isValid() && preparedHost.isValid());

    const auto input = sawBursts (2 * (int) rate);
    juce::AudioBuffer<float> fromLong (2, input.getNumSamples()), fromPrepared (2, input.getNumSamples());
    const auto warmUp = 8 * blockSize;
    longHost.processInBlocks (input, fromLong, 0, warmUp, { blockSize });

    constexpr int longBlock = 3 * blockSize + 100;
    {
        CountedAllocations counted;
        longHost.processInBlocks (input, fromLong, warmUp, input.getNumSamples(), { longBlock, 4 * blockSize });
        EXPECT_EQ (counted.count(), 0u);
    }
    preparedHost.processInBlocks (input, fromPrepared, 0, warmUp, { blockSize });
    preparedHost.processInBlocks (input, fromPrepared, warmUp, input.getNumSamples(),
                                  { blockSize, blockSize, blockSize, 100, blockSize, blockSize, blockSize, blockSize });

    for (int ch = 0; ch < 2; ++ch)
    {
        float largest = 0.0f;
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            ASSERT_TRUE (std::isfinite (fromLong.getSample (ch, i))) << "channel " << ch << ", sample " << i;
            largest = std::max (largest, std::abs (fromLong.getSample (ch, i) - fromPrepared.getSample (ch, i)));
        }
        EXPECT_LT (largest, 1.0e-6f) << "channel " << ch;
    }

    // And it is the delay: the third burst's first repeat, 300 ms on, is there.
    const auto repeat = (int) (1.3 * rate) + 1000;
    EXPECT_GT (audio::rmsDb (fromLong.getReadPointer (0), repeat + 200, repeat + 2200), -30.0);
}

namespace
{
// A transport the test starts and stops, advancing with every block.
class SwitchedPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setTimeInSamples (position);
        info.setTimeInSeconds ((double) position / rate);
        return info;
    }

    bool playing = true;
    juce::int64 position = 0;
};

// What an export in Ardour does to a plug-in it has been playing live: the transport stops,
// the host switches to offline rendering (the LV2 through its freewheel port, the VST3
// through the process mode of its next block), never preparing again, and plays the range.
juce::AudioBuffer<float> exportAfterLivePlay (const Format& format)
{
    auto plugin = load (format);
    EXPECT_NE (plugin, nullptr);
    if (plugin == nullptr)
        return {};

    SwitchedPlayHead head;
    plugin->setPlayHead (&head);
    setPlain (*plugin, "Pitch", -12.0f, 12.0f, 5.0f);
    setPlain (*plugin, "Feedback", -12.0f, -0.5f, -3.0f);
    setPlain (*plugin, "Mix", 0.0f, 100.0f, 100.0f);
    plugin->prepareToPlay (rate, blockSize);

    juce::MidiBuffer midi;
    auto play = [&] (juce::AudioBuffer<float>& buffer)
    {
        for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
        {
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, std::min (blockSize, buffer.getNumSamples() - start));
            plugin->processBlock (block, midi);
            head.position += block.getNumSamples();
        }
    };

    // The first block asks for the shifter of the new pitch; the builder gets the time it
    // would have in a live host before the sound comes, so both formats swap it in at the
    // same block and what follows depends on the wrappers alone.
    juce::AudioBuffer<float> first (2, blockSize);
    first.clear();
    play (first);
    juce::Thread::sleep (1500);
    auto live = sawBursts ((int) rate);
    play (live);
    head.playing = false;
    juce::AudioBuffer<float> stopped (2, 4 * blockSize);
    stopped.clear();
    play (stopped);

    plugin->setNonRealtime (true);
    head.playing = true;
    auto exported = sawBursts (3 * (int) rate);
    play (exported);
    plugin->releaseResources();
    return exported;
}
} // namespace

// The same settings export the same through either format, after live play and without the
// host preparing the plug-in again for the export.
TEST (HostedFormats, ExportAfterLivePlaySoundsTheSameInBoth)
{
    const auto vst3 = exportAfterLivePlay (formats()[0]);
    const auto lv2 = exportAfterLivePlay (formats()[1]);
    ASSERT_EQ (vst3.getNumSamples(), lv2.getNumSamples());
    ASSERT_GT (vst3.getNumSamples(), 0);

    // The repeats are there: 300 ms after the first burst, shifted.
    const auto repeat = (int) (0.3 * rate) + 1000;
    EXPECT_GT (audio::rmsDb (vst3.getReadPointer (0), repeat + 200, repeat + 2200), -40.0) << "no wet signal in the export";

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto peak = audio::peak (vst3.getReadPointer (ch), 0, vst3.getNumSamples());
        float largest = 0.0f;
        for (int i = 0; i < vst3.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (vst3.getSample (ch, i) - lv2.getSample (ch, i)));
        EXPECT_LT (juce::Decibels::gainToDecibels (largest / peak), -60.0f) << "channel " << ch;
    }
}
