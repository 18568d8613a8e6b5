// The Standalone's entry point: the command line is answered here, before JUCE starts its
// GUI, which on Linux crashes when no X display can be opened. Everything else is JUCE's
// own Standalone application (juce_CreateApplication, from the plug-in client).

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

juce::JUCEApplicationBase* juce_CreateApplication();

namespace
{
const char* const programName = "CrestlowPitchedDelay";

void printHelp()
{
    std::printf ("Usage: %s [--help | --version]\n"
                 "\n"
                 "%s %s, as an application: the delay runs on the\n"
                 "live input of an audio device, like a pedal. It opens a window, so it needs\n"
                 "a graphical display.\n"
                 "The window's Options button chooses the audio device (ALSA or JACK), its\n"
                 "channels, sample rate and buffer size; the choice and the delay's settings\n"
                 "are kept for the next start in ~/.config/%s.settings.\n"
                 "\n"
                 "  --help     show this help and exit\n"
                 "  --version  show the version and exit\n"
                 "\n"
                 "For audio files, use crestlow-render.\n",
                 programName, JucePlugin_Name, JucePlugin_VersionString, JucePlugin_Name);
}

/** Whether an X display can be opened, asked the way JUCE will: libX11, loaded at run time. */
bool canOpenDisplay (juce::String& whyNot)
{
    auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);

    if (x11 == nullptr)
    {
        whyNot = "the X11 library (libX11.so.6) is not installed";
        return false;
    }

    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*) (void*);
    auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    auto closeDisplay = reinterpret_cast<CloseDisplay> (dlsym (x11, "XCloseDisplay"));
    auto* display = openDisplay != nullptr && closeDisplay != nullptr ? openDisplay (nullptr) : nullptr;

    if (display != nullptr)
        closeDisplay (display);

    // libX11 stays loaded: JUCE loads the same library for its window straight after.
    if (display == nullptr)
    {
        const auto* name = std::getenv ("DISPLAY");
        whyNot = (name == nullptr || *name == 0) ? juce::String ("DISPLAY is not set")
                                                 : "DISPLAY=" + juce::String (name) + " cannot be opened";
    }

    return display != nullptr;
}
} // namespace

int main (int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--help") == 0 || std::strcmp (argv[i], "-h") == 0)
        {
            printHelp();
            return 0;
        }

        if (std::strcmp (argv[i], "--version") == 0)
        {
            std::printf ("%s %s\n", JucePlugin_Name, JucePlugin_VersionString);
            return 0;
        }

        std::fprintf (stderr, "%s: unknown option '%s' (try --help)\n", programName, argv[i]);
        return 2;
    }

    if (juce::String whyNot; ! canOpenDisplay (whyNot))
    {
        std::fprintf (stderr, "%s: needs a graphical display to open its window, and %s\n", programName, whyNot.toRawUTF8());
        return 1;
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
