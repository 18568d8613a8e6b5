// crestlow-make-vst3-presets: writes one .vstpreset file per saved state, laid out byte for
// byte as the plug-in's VST3 wrapper (JUCE 7.0.5) writes a preset: the component chunk holds
// the saved state followed by the wrapper's private data (the bypass switch, off), and the
// controller chunk is empty. Run by the build after crestlow-make-presets; the preset tests
// load every file into the built VST3 and check its values.

#include <juce_data_structures/juce_data_structures.h>

#include <iostream>

namespace
{
// The VST3 component's class ID, as the wrapper makes it from the plug-in's codes.
juce::String componentClassId()
{
    return "ABCDEF019182FAEB" + juce::String::toHexString ((juce::uint32) JucePlugin_ManufacturerCode).paddedLeft ('0', 8).toUpperCase()
           + juce::String::toHexString ((juce::uint32) JucePlugin_PluginCode).paddedLeft ('0', 8).toUpperCase();
}

juce::MemoryBlock presetFor (const juce::MemoryBlock& state)
{
    // The wrapper's component state: the plug-in's own, then its private data and marker.
    juce::MemoryOutputStream privateData;
    juce::ValueTree ("JUCEPrivateData", { { "Bypass", false } }).writeToStream (privateData);

    constexpr juce::int64 headerSize = 48;
    juce::MemoryOutputStream out;
    out.write ("VST3", 4);
    out.writeInt (1);
    out << componentClassId();
    out.writeInt64 (0); // where the chunk list starts, filled in below

    out.write (state.getData(), state.getSize());
    out.writeInt64 (0);
    out << privateData.getMemoryBlock();
    out.writeInt64 ((juce::int64) privateData.getDataSize());
    out << "JUCEPrivateData";
    const auto listStart = (juce::int64) out.getPosition();

    out.write ("List", 4);
    out.writeInt (2);
    out.write ("Comp", 4);
    out.writeInt64 (headerSize);
    out.writeInt64 (listStart - headerSize);
    out.write ("Cont", 4);
    out.writeInt64 (listStart);
    out.writeInt64 (0);

    auto preset = out.getMemoryBlock();
    const auto offset = juce::ByteOrder::swapIfBigEndian ((juce::uint64) listStart);
    preset.copyFrom (&offset, 40, sizeof (offset));
    return preset;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 3)
    {
        std::cerr << "Usage: crestlow-make-vst3-presets STATE_FOLDER OUTPUT_FOLDER\n";
        return 2;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto stateFolder = cwd.getChildFile (argv[1]);
    const auto outputFolder = cwd.getChildFile (argv[2]);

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
            juce::MemoryBlock state;
            if (! stateFile.loadFileAsData (state))
                throw std::runtime_error ("cannot read " + stateFile.getFullPathName().toStdString());
            const auto preset = presetFor (state);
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
