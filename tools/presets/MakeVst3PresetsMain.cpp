// crestlow-make-vst3-presets: writes one .vstpreset file per saved state, through JUCE's VST3
// hosting and the built VST3 itself, so each file holds exactly the chunk the plug-in writes
// and restores. Run by the build after crestlow-make-presets.

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <iostream>

namespace
{
std::unique_ptr<juce::AudioPluginInstance> loadVst3 (const juce::String& path)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, path);
    if (found.isEmpty())
        throw std::runtime_error ("no VST3 plug-in in " + path.toStdString());

    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
    if (instance == nullptr)
        throw std::runtime_error ("cannot load " + path.toStdString() + ": " + error.toStdString());
    return instance;
}

/** Calls use with the VST3 side of a hosted instance (JUCE's preset file helpers), which exists only during the call. */
void withVst3Client (juce::AudioPluginInstance& instance, std::function<void (const juce::ExtensionsVisitor::VST3Client&)> use)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override
        {
            visited = true;
            use (client);
        }
        std::function<void (const VST3Client&)> use;
        bool visited = false;
    } visitor;
    visitor.use = std::move (use);
    instance.getExtensions (visitor);
    if (! visitor.visited)
        throw std::runtime_error ("the plug-in was not loaded as a VST3");
}

/** The plug-in's component state set to the blob, as JUCE's hosting expects it (see VST3PluginInstance). */
void setComponentState (juce::AudioPluginInstance& instance, const juce::MemoryBlock& blob)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (blob.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (state, hostState);
    instance.setStateInformation (hostState.getData(), (int) hostState.getSize());
}
} // namespace

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI juceRunning;

    if (argc != 4)
    {
        std::cerr << "Usage: crestlow-make-vst3-presets PLUGIN.vst3 STATE_FOLDER OUTPUT_FOLDER\n";
        return 2;
    }
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto pluginPath = cwd.getChildFile (argv[1]).getFullPathName();
    const auto stateFolder = cwd.getChildFile (argv[2]);
    const auto outputFolder = cwd.getChildFile (argv[3]);

    try
    {
        const auto states = stateFolder.findChildFiles (juce::File::findFiles, false, "*.state");
        if (states.isEmpty())
            throw std::runtime_error ("no saved states in " + stateFolder.getFullPathName().toStdString());

        if (outputFolder.exists())
            outputFolder.deleteRecursively();
        if (! outputFolder.createDirectory())
            throw std::runtime_error ("cannot create " + outputFolder.getFullPathName().toStdString());

        for (const auto& stateFile : states)
        {
            juce::MemoryBlock blob;
            if (! stateFile.loadFileAsData (blob))
                throw std::runtime_error ("cannot read " + stateFile.getFullPathName().toStdString());

            auto writer = loadVst3 (pluginPath);
            setComponentState (*writer, blob);
            juce::MemoryBlock preset;
            withVst3Client (*writer, [&preset] (const auto& client) { preset = client.getPreset(); });
            if (preset.isEmpty())
                throw std::runtime_error ("the plug-in gave no preset data for " + stateFile.getFileName().toStdString());

            // Read back by a fresh instance: the file must be one the plug-in accepts.
            auto reader = loadVst3 (pluginPath);
            bool accepted = false;
            withVst3Client (*reader, [&] (const auto& client) { accepted = client.setPreset (preset); });
            if (! accepted)
                throw std::runtime_error ("the plug-in refuses its own preset for " + stateFile.getFileName().toStdString());

            const auto target = outputFolder.getChildFile (stateFile.getFileNameWithoutExtension() + ".vstpreset");
            if (! target.replaceWithData (preset.getData(), preset.getSize()))
                throw std::runtime_error ("cannot write " + target.getFullPathName().toStdString());
        }
    }
    catch (const std::exception& error)
    {
        std::cerr << "crestlow-make-vst3-presets: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
