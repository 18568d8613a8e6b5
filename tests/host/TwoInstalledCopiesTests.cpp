// Two installed copies of the LV2 bundle, as `make demo` (~/.lv2) and the package
// (/usr/lib/lv2) leave them. A host that finds both may load the plug-in from one binary and
// the editor from the other; each binary carries its own JUCE, so no editor is built across
// the two (the UI shows a note instead), and nothing crashes. Opens editors: runs on a
// virtual display.

#include "RawLv2Host.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <iostream>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
/** Copies of the built bundle in a scratch folder: a user's and the system's. Each test has
    folders of its own: a library loaded from a path is found again by its path. */
struct TwoCopies
{
    explicit TwoCopies (const char* name)
        : root (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (juce::String ("crestlow-two-copies-") + name, {}, false))
    {
        for (const auto& folder : { userFolder, systemFolder })
            juce::File (CRESTLOW_LV2_BUNDLE).copyDirectoryTo (folder.getChildFile ("CrestlowPitchedDelay.lv2"));
    }

    ~TwoCopies() { root.deleteRecursively(); } // the loaded libraries stay mapped

    const juce::File root;
    juce::File home = root.getChildFile ("home");
    juce::File userFolder = home.getChildFile (".lv2");
    juce::File systemFolder = root.getChildFile ("usr/lib/lv2");
    std::string userBundle = userFolder.getChildFile ("CrestlowPitchedDelay.lv2").getFullPathName().toStdString();
    std::string systemBundle = systemFolder.getChildFile ("CrestlowPitchedDelay.lv2").getFullPathName().toStdString();
};

/** The copies' binaries this process has mapped: one for a host that took both the plug-in
    and its editor from one copy, two for a host that mixed them. */
juce::StringArray loadedBinaries (const TwoCopies& copies)
{
    juce::StringArray lines, loaded;
    lines.addLines (juce::File ("/proc/self/maps").loadFileAsString());
    for (const auto& line : lines)
    {
        const auto path = line.fromFirstOccurrenceOf (" /", false, false).trim();
        if (path.startsWith (copies.root.getFullPathName().substring (1)))
            loaded.addIfNotAlreadyThere ("/" + path);
    }
    return loaded;
}

bool hasDisplay() { return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty(); }

/** Lets the host's message loop and the plug-ins' timers run for a while. */
void pumpMessages()
{
    for (int i = 0; i < 30; ++i)
    {
        while (juce::dispatchNextMessageOnSystemQueue (true)) {}
        juce::Thread::sleep (10);
    }
}

/*  The UI binary of one bundle, instantiated the way a host does it: on a parent window, with
    instance-access to a plug-in instance that may come from another binary. Keeps the size
    the UI asks the host for.
*/
class RawLv2Ui
{
public:
    RawLv2Ui (const std::string& bundle, RawLv2Host& plugin, juce::Component& parent)
    {
        auto* library = dlopen ((bundle + "/libCrestlowPitchedDelay.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        auto* descriptorFunction = library != nullptr ? reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (library, "lv2ui_descriptor")) : nullptr;
        descriptor = descriptorFunction != nullptr ? descriptorFunction (0) : nullptr;
        if (descriptor == nullptr)
            return;

        const LV2_Feature access { LV2_INSTANCE_ACCESS_URI, plugin.getHandle() },
                          window { LV2_UI__parent, parent.getWindowHandle() },
                          map { LV2_URID__map, plugin.getMap() },
                          resize { LV2_UI__resize, &resizeFeature };
        const LV2_Feature* features[] = { &access, &window, &map, &resize, nullptr };
        const auto write = [] (LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*) {};
        handle = descriptor->instantiate (descriptor, CRESTLOW_LV2_URI, (bundle + "/").c_str(), write, nullptr, &widget, features);
    }

    ~RawLv2Ui()
    {
        if (handle != nullptr)
            descriptor->cleanup (handle);
    }

    bool isLoaded() const { return descriptor != nullptr; }
    bool isOpen() const { return handle != nullptr; }
    juce::Point<int> getRequestedSize() const { return requestedSize; }

    /** What the host's idle timer calls. */
    int idle()
    {
        const auto* idle = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
        return idle->idle (handle);
    }

private:
    const LV2UI_Descriptor* descriptor = nullptr;
    LV2UI_Handle handle = nullptr;
    LV2UI_Widget widget = nullptr;
    juce::Point<int> requestedSize;
    LV2UI_Resize resizeFeature { this, [] (LV2UI_Feature_Handle ui, int width, int height)
    {
        static_cast<RawLv2Ui*> (ui)->requestedSize = { width, height };
        return 0;
    } };
};
/** Both copies found by JUCE's LV2 hosting, the editor opened twice and closed, the plug-in
    unloaded, the message loop run on. */
void openAndCloseTheEditorWithBothCopies (bool uiOnlyInTheOtherCopy)
{
    TwoCopies copies { uiOnlyInTheOtherCopy ? "ui-in-the-other" : "as-installed" };
    if (uiOnlyInTheOtherCopy)
    {
        const auto manifest = juce::File (copies.userBundle).getChildFile ("manifest.ttl");
        const auto text = manifest.loadFileAsString();
        const auto uiStart = text.indexOf ("<" CRESTLOW_LV2_URI ":UI>");
        ASSERT_GE (uiStart, 0);
        manifest.replaceWithText (text.substring (0, uiStart) + text.fromFirstOccurrenceOf ("<ui.ttl> .", false, false));
    }

    struct ScopedHome // ~/.lv2 is the user copy while the host looks
    {
        explicit ScopedHome (const juce::File& home) { setenv ("HOME", home.getFullPathName().toRawUTF8(), 1); }
        ~ScopedHome() { setenv ("HOME", old.toRawUTF8(), 1); }
        const juce::String old = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    } scopedHome { copies.home };

    juce::LV2PluginFormat format;
    format.searchPathsForPlugins (juce::FileSearchPath (copies.userFolder.getFullPathName() + ";" + copies.systemFolder.getFullPathName()), false);
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, CRESTLOW_LV2_URI);
    ASSERT_FALSE (found.isEmpty());

    juce::String error;
    auto plugin = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    plugin->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    block.clear();
    plugin->processBlock (block, midi);

    for (int round = 0; round < 2; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
        pumpMessages();

        // The editor (800 x 600) only from the binary that runs the plug-in, a note otherwise.
        const auto loaded = loadedBinaries (copies);
        std::cout << "editor " << editor->getWidth() << " x " << editor->getHeight() << ", binaries loaded: " << loaded.joinIntoString (", ") << std::endl;
        if (uiOnlyInTheOtherCopy)
            EXPECT_EQ (loaded.size(), 2);
        EXPECT_EQ (editor->getWidth() >= 800, loaded.size() == 1);

        editor.reset();
        pumpMessages();
    }
    plugin->releaseResources();
    plugin.reset();
    pumpMessages();
}
} // namespace

TEST (HostedLv2TwoCopies, EditorOpensOnlyFromThePluginsOwnBinary)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs an X display: ctest runs it on a virtual one";
    TwoCopies copies { "editor-per-binary" };
    juce::Component parent;
    parent.setSize (800, 600);
    parent.addToDesktop (0);

    // The editor is 800 x 600; the note shown instead is smaller.
    struct Case { const char* what; bool uiFromTheOtherCopy; };
    const Case cases[] = { { "plug-in and editor from one copy", false }, { "editor from the other copy", true } };
    for (const auto& c : cases)
    {
        RawLv2Host plugin (copies.userBundle);
        ASSERT_TRUE (plugin.isValid()) << dlerror();
        plugin.run();

        RawLv2Ui ui (c.uiFromTheOtherCopy ? copies.systemBundle : copies.userBundle, plugin, parent);
        ASSERT_TRUE (ui.isLoaded()) << dlerror();
        ASSERT_TRUE (ui.isOpen()) << c.what << ": hosts expect a UI that opens";
        for (int i = 0; i < 10; ++i)
        {
            EXPECT_EQ (ui.idle(), 0) << c.what;
            plugin.run();
            pumpMessages();
        }
        const auto size = ui.getRequestedSize();
        EXPECT_EQ (size.x >= 800 && size.y >= 600, ! c.uiFromTheOtherCopy) << c.what << ": asks for " << size.x << " x " << size.y;
    }
}

// A JUCE-based host (a validator, say) finding both copies, opening the editor, closing it
// and unloading the plug-in: once crashed in the editor's timer thread after the unload.
// Which copy's UI such a host takes is lilv's choice; the second case leaves it no other (the
// user copy's manifest without its UI), so that the mixed pair is surely tried.
TEST (HostedLv2TwoCopies, HostFindingBothCopiesOpensAndClosesTheEditor)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs an X display: ctest runs it on a virtual one";
    struct Case { const char* what; bool uiOnlyInTheOtherCopy; };
    const Case cases[] = { { "as installed", false }, { "editor from the other copy", true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        openAndCloseTheEditorWithBothCopies (c.uiOnlyInTheOtherCopy);
    }
}
