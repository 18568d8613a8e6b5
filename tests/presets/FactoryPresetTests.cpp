// The factory presets as hosts see them: the built VST3 loading every .vstpreset file and
// the built LV2 applying every preset of the preset bundle through lilv, each read back
// against the definition the presets are made from.

#include "FactoryPresets.h"
#include "TempoDivision.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// The plug-in's parameters as a host names them, with their plain ranges and defaults.
// Sync came after the first nine: a preset may leave it out, and it is then Off.
struct ParameterInfo
{
    const char* id;
    const char* name;
    float minimum, maximum, defaultValue;
    bool addedLater = false;
};
constexpr ParameterInfo parameterInfo[] = { { "mode", "DelayMode", 0.0f, 2.0f, 1.0f },       { "time", "DelayTime", 150.0f, 2000.0f, 300.0f },
                                            { "pan", "Pan", -100.0f, 100.0f, 0.0f },         { "pitch", "Pitch", -12.0f, 12.0f, 0.0f },
                                            { "feedback", "Feedback", -12.0f, -0.5f, -6.0f }, { "filter", "Filter", -100.0f, 100.0f, 0.0f },
                                            { "in", "InputGain", -24.0f, 24.0f, 0.0f },      { "out", "OutputGain", -24.0f, 24.0f, 0.0f },
                                            { "mix", "Mix", 0.0f, 100.0f, 50.0f },           { "sync", "Sync", 0.0f, 14.0f, 0.0f, true } };
const juce::StringArray modeNames { "Ping-Pong L", "Classic", "Ping-Pong R" };

const ParameterInfo* infoFor (const juce::String& id)
{
    for (const auto& info : parameterInfo)
        if (id == info.id)
            return &info;
    return nullptr;
}

/** The plain value a setting's text stands for; NaN if it names no value. */
float plainValue (const juce::String& id, const juce::String& text)
{
    if (id == "mode" || id == "sync")
    {
        const auto index = (id == "mode" ? modeNames : TempoDivision::names()).indexOf (text, true);
        return index >= 0 ? (float) index : std::numeric_limits<float>::quiet_NaN();
    }
    return text.containsOnly ("0123456789.-+eE") && text.isNotEmpty() ? text.getFloatValue() : std::numeric_limits<float>::quiet_NaN();
}

const std::vector<FactoryPresets::Preset>& presets() { return FactoryPresets::builtIn().getPresets(); }

juce::AudioProcessorParameter* parameter (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (64) == name)
            return p;
    return nullptr;
}

/** The preset's plain value for every parameter: what it sets, and the default of what it leaves out. */
std::map<juce::String, float> plainValues (const FactoryPresets::Preset& preset)
{
    std::map<juce::String, float> values;
    for (const auto& info : parameterInfo)
        values[info.id] = info.defaultValue;
    for (const auto& [id, text] : preset.settings)
        values[id] = plainValue (id, text);
    return values;
}

void expectPresetValues (juce::AudioPluginInstance& plugin, const FactoryPresets::Preset& preset, const char* format)
{
    const auto values = plainValues (preset);
    for (const auto& info : parameterInfo)
    {
        auto* p = parameter (plugin, info.name);
        ASSERT_NE (p, nullptr) << format << " has no parameter " << info.name;
        const auto expected = (values.at (info.id) - info.minimum) / (info.maximum - info.minimum);
        EXPECT_NEAR (p->getValue(), expected, 1.0e-4) << format << ", " << preset.name << ": " << info.id << " " << values.at (info.id);
    }
}

// A hosted LV2 reports its parameter values with the next block it processes.
void processOneBlock (juce::AudioPluginInstance& plugin)
{
    juce::AudioBuffer<float> block (2, blockSize);
    block.clear();
    juce::MidiBuffer midi;
    plugin.processBlock (block, midi);
}

std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormat& format, const juce::String& fileOrIdentifier)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, fileOrIdentifier);
    if (found.isEmpty())
        return {};

    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], rate, blockSize, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    if (instance != nullptr)
        instance->prepareToPlay (rate, blockSize);
    return instance;
}

bool loadVst3Preset (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& file)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { loaded = client.setPreset (*file); }
        const juce::MemoryBlock* file = nullptr;
        bool loaded = false;
    } visitor;
    visitor.file = &file;
    plugin.getExtensions (visitor);
    return visitor.loaded;
}
} // namespace

TEST (FactoryPresetDefinition, EveryPresetSetsEveryParameterOnceWithinItsRange)
{
    ASSERT_FALSE (presets().empty());
    for (const auto& preset : presets())
    {
        std::set<juce::String> seen;
        for (const auto& [id, text] : preset.settings)
        {
            const auto* info = infoFor (id);
            ASSERT_NE (info, nullptr) << preset.name << " sets an unknown parameter " << id;
            EXPECT_TRUE (seen.insert (id).second) << preset.name << " sets " << id << " twice";
            const auto value = plainValue (id, text);
            EXPECT_TRUE (value >= info->minimum && value <= info->maximum) << preset.name << ": " << id << " " << text;
        }
        for (const auto& info : parameterInfo)
            EXPECT_TRUE (info.addedLater || seen.count (info.id) > 0) << preset.name << " leaves " << info.id << " to chance";
    }
}

// Some presets follow the host's tempo, each on a note value of its own; their DelayTime,
// heard where there is no tempo, is that note value at 120 BPM, so they sound alike without one.
TEST (FactoryPresetDefinition, SyncedPresetsFallBackToTheirNoteValueAt120Bpm)
{
    std::set<float> noteValues;
    for (const auto& preset : presets())
    {
        const auto values = plainValues (preset);
        if (values.at ("sync") == 0.0f)
            continue;
        EXPECT_TRUE (noteValues.insert (values.at ("sync")).second) << preset.name << " shares its note value";
        EXPECT_NEAR (values.at ("time"), TempoDivision::milliseconds ((int) values.at ("sync"), 120.0), 0.01) << preset.name;
    }
    EXPECT_GE (noteValues.size(), 2u);
}

TEST (FactoryPresetDefinition, NoTwoPresetsAreTheSame)
{
    std::set<std::vector<std::pair<juce::String, juce::String>>> distinct;
    std::set<juce::String> slugs;
    for (const auto& preset : presets())
    {
        auto settings = preset.settings;
        std::sort (settings.begin(), settings.end());
        EXPECT_TRUE (distinct.insert (settings).second) << preset.name << " repeats another preset";
        EXPECT_TRUE (slugs.insert (preset.getSlug()).second) << preset.name << " shares its file name";
    }
}

// One file per preset, named as the preset, and each one gives the preset's values.
TEST (FactoryPresetsInVst3, EveryPresetFileRestoresItsValues)
{
    const juce::File folder (CRESTLOW_VST3_PRESET_FOLDER);
    std::set<juce::String> expectedFiles, files;
    for (const auto& preset : presets())
        expectedFiles.insert (preset.name + ".vstpreset");
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
        files.insert (file.getFileName());
    EXPECT_EQ (files, expectedFiles);

    juce::VST3PluginFormat format;
    for (const auto& preset : presets())
    {
        auto plugin = load (format, CRESTLOW_VST3_PATH);
        ASSERT_NE (plugin, nullptr);
        juce::MemoryBlock file;
        ASSERT_TRUE (folder.getChildFile (preset.name + ".vstpreset").loadFileAsData (file)) << preset.name;
        ASSERT_TRUE (loadVst3Preset (*plugin, file)) << preset.name;
        processOneBlock (*plugin);
        expectPresetValues (*plugin, preset, "VST3");
    }
}

// The host finds the presets beside the plug-in, lists them by name, and applying one
// through lilv restores its values.
TEST (FactoryPresetsInLv2, EveryPresetIsListedAndRestoresItsValues)
{
    juce::LV2PluginFormat format;
    format.searchPathsForPlugins (juce::FileSearchPath (juce::String (CRESTLOW_LV2_FOLDER) + ";"
                                                        + juce::File (CRESTLOW_LV2_PRESET_BUNDLE).getParentDirectory().getFullPathName()),
                                  false);
    auto plugin = load (format, CRESTLOW_LV2_URI);
    ASSERT_NE (plugin, nullptr);

    juce::StringArray programs;
    for (int i = 0; i < plugin->getNumPrograms(); ++i)
        programs.add (plugin->getProgramName (i));

    for (const auto& preset : presets())
    {
        const auto index = programs.indexOf (preset.name);
        ASSERT_GE (index, 0) << preset.name << " is not among " << programs.joinIntoString (", ");
        plugin->setCurrentProgram (index);
        processOneBlock (*plugin);
        expectPresetValues (*plugin, preset, "LV2");
    }
}
