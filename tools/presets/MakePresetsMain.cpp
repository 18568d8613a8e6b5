// crestlow-make-presets: turns the factory preset definition into the plug-in's saved states.
// Writes the LV2 preset bundle and one state blob per preset (NAME.state), from which
// crestlow-make-vst3-presets writes the VST3 preset files. Run by the build.

#include "FactoryPresets.h"
#include "Lv2PresetBundle.h"
#include "ParameterAssigner.h"
#include "RenderError.h"

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
/**
    The state blob of a new instance set to the preset; throws if the preset does not set every
    parameter once, in range. Parameters added after the first nine may be left out: they stay
    at their default, which keeps the older presets' states byte for byte as they were.
*/
juce::MemoryBlock stateOf (const FactoryPresets::Preset& preset)
{
    CrestlowPitchedDelayAudioProcessor processor;
    ParameterAssigner parameters (processor);

    juce::StringArray missing;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && ranged->getVersionHint() <= 1)
            missing.add (ranged->getParameterID());
    auto unset = parameters.getParameterIDs();
    for (const auto& [id, text] : preset.settings)
    {
        if (! unset.contains (id))
            throw std::runtime_error ("\"" + preset.name.toStdString() + "\" sets " + id.toStdString()
                                      + (parameters.getParameterIDs().contains (id) ? " twice" : ", which is no parameter"));
        unset.removeString (id);
        missing.removeString (id);
        try
        {
            parameters.assign (id, text);
        }
        catch (const RenderError& error)
        {
            throw std::runtime_error ("\"" + preset.name.toStdString() + "\": " + error.what());
        }
    }
    if (! missing.isEmpty())
        throw std::runtime_error ("\"" + preset.name.toStdString() + "\" does not set " + missing.joinIntoString (", ").toStdString());

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}
} // namespace

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI juceRunning;

    if (argc != 3)
    {
        std::cerr << "Usage: crestlow-make-presets LV2_BUNDLE_FOLDER STATE_FOLDER\n";
        return 2;
    }
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto bundleFolder = cwd.getChildFile (argv[1]);
    const auto stateFolder = cwd.getChildFile (argv[2]);

    try
    {
        Lv2PresetBundle bundle (JucePlugin_LV2URI);
        if (stateFolder.exists())
            stateFolder.deleteRecursively();
        if (! stateFolder.createDirectory())
            throw std::runtime_error ("cannot create " + stateFolder.getFullPathName().toStdString());

        for (const auto& preset : FactoryPresets::builtIn().getPresets())
        {
            const auto state = stateOf (preset);
            bundle.add (preset.getSlug(), preset.name, preset.description, state);
            if (! stateFolder.getChildFile (preset.name + ".state").replaceWithData (state.getData(), state.getSize()))
                throw std::runtime_error ("cannot write the state of \"" + preset.name.toStdString() + "\"");
        }

        if (! bundle.writeTo (bundleFolder))
            throw std::runtime_error ("cannot write " + bundleFolder.getFullPathName().toStdString());
    }
    catch (const std::exception& error)
    {
        std::cerr << "crestlow-make-presets: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
