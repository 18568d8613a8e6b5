// crestlow-make-artwork: draws the editor's background artwork, or the application icon,
// as a PNG.
//
// The committed resources/background.png was made with this tool. To regenerate it, from
// the repository root:
//
//   cmake --build build --target crestlow-make-artwork
//   build/tools/crestlow-make-artwork resources/background.png
//
// The next build embeds the new file. The package's desktop icons are drawn at build time:
//
//   build/tools/crestlow-make-artwork --icon 48 icon-48.png

#include "ArtworkPainter.h"

#include <BinaryData.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

int main (int argc, char** argv)
{
    const juce::StringArray arguments (argv + 1, argc - 1);
    const auto drawIcon = arguments.size() == 3 && arguments[0] == "--icon";
    const auto iconSize = drawIcon ? arguments[1].getIntValue() : 0;

    if (! ((arguments.size() == 1 && ! arguments[0].startsWith ("-")) || (drawIcon && iconSize >= 16 && iconSize <= 1024 && arguments[1].containsOnly ("0123456789"))))
    {
        std::cerr << "usage: crestlow-make-artwork <output.png>\n"
                     "       crestlow-make-artwork --icon <size 16 to 1024> <output.png>\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;

    // The same DM Sans files the editor embeds.
    ArtworkPainter painter (juce::Typeface::createSystemTypefaceFor (BinaryData::DMSans_700Bold_ttf, (size_t) BinaryData::DMSans_700Bold_ttfSize),
                            juce::Typeface::createSystemTypefaceFor (BinaryData::DMSans_400Regular_ttf, (size_t) BinaryData::DMSans_400Regular_ttfSize));
    const auto image = drawIcon ? painter.paintIcon (iconSize) : painter.paint();

    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (arguments[arguments.size() - 1]));
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;

    if (! out.openedOk() || ! png.writeImageToStream (image, out))
    {
        std::cerr << "could not write " << file.getFullPathName() << "\n";
        return 1;
    }

    out.flush();
    std::cout << "wrote " << file.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight() << ")\n";
    return 0;
}
