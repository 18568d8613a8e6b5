#pragma once

#include <juce_graphics/juce_graphics.h>

/**
    Draws the editor's background artwork at 1600 x 1200, twice the window's size: the
    maker's name, the title, and a glowing blue ring round the centre knob with wavy lines
    fanning out to the sides. The editor places its controls over the blank parts.

    Every pixel is opaque and none is pure black, so the editor's black fill never shows.

    It also draws the application icon for the desktop menu: the same glowing ring on a
    rounded navy square, with three short strokes inside stepping up and fading, like the
    repeats climbing in pitch.
*/
class ArtworkPainter
{
public:
    ArtworkPainter (juce::Typeface::Ptr boldTypeface, juce::Typeface::Ptr regularTypeface);

    juce::Image paint() const;

    /** The application icon, size x size pixels with a transparent surround. */
    juce::Image paintIcon (int size) const;

    static constexpr int width = 1600;
    static constexpr int height = 1200;

    // The ring sits round the centre knob (editor 300, 175, 200 x 200, at half scale).
    static constexpr float ringCentreX = 800.0f;
    static constexpr float ringCentreY = 556.0f;
    static constexpr float ringRadius = 320.0f;

private:
    void paintGround (juce::Graphics& g) const;
    void paintSideArcs (juce::Graphics& g) const;
    void paintWaves (juce::Graphics& g) const;
    void paintRing (juce::Graphics& g) const;
    void paintTitles (juce::Graphics& g) const;
    void paintIconAtUnitSize (juce::Graphics& g) const;

    juce::Font font (const juce::Typeface::Ptr& typeface, float height, float kerning) const;

    juce::Typeface::Ptr bold, regular;
};
