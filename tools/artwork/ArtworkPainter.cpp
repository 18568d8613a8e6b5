/*
 * Paints the plug-in's background as five layers on an opaque image, back to front: ground and
 * haze, faint side arcs, the fan of waves, the ring, then the titles, each drawn over the ones
 * before. The haze, the waves and the ring all take their place from ringCentreX, ringCentreY and
 * ringRadius, so the waves start just outside the ring's edge. paintIcon draws the icon on a unit
 * square scaled to the requested size, using the same palette and the same strokeGlowing helper.
 */
#include "ArtworkPainter.h"

#include <cmath>

namespace
{
// Palette shared by the background and the icon.
const juce::Colour ground { 0xff070a14 };
const juce::Colour groundLow { 0xff04060c };
const juce::Colour ringInside { 0xff020a15 };
const juce::Colour ringInsideCentre { 0xff071a2d };
const juce::Colour glowBlue { 0xff0a8cff };
const juce::Colour ringCore { 0xff7fd4ff };
const juce::Colour waveBlue { 0xff2f9dff };
const juce::Colour arcLight { 0xffc8dcff };

/** Strokes a path several times, wide and faint to thin and bright, for a soft glow. */
void strokeGlowing (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float coreWidth, float coreAlpha, float glowWidth, float glowAlpha)
{
    // Draws six layers from the glow width down to the core width, each brighter than the last,
    // then one solid core stroke. For the ring (70 to 6) the widths are 70, 57.2, 44.4, 31.6, 18.8
    // and 6, at 0.35 to 1.35 times glowAlpha, so the overlaps build up towards the centre line.
    constexpr int layers = 6;

    for (int i = 0; i < layers; ++i)
    {
        const auto t = (float) i / (float) (layers - 1); // 0: widest
        const auto strokeWidth = glowWidth + (coreWidth - glowWidth) * t;
        g.setColour (colour.withAlpha (glowAlpha * (0.35f + t)));
        g.strokePath (path, juce::PathStrokeType (strokeWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    g.setColour (colour.withAlpha (coreAlpha));
    g.strokePath (path, juce::PathStrokeType (coreWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace

ArtworkPainter::ArtworkPainter (juce::Typeface::Ptr boldTypeface, juce::Typeface::Ptr regularTypeface)
    : bold (std::move (boldTypeface))
    , regular (std::move (regularTypeface))
{
}

// The order of the passes is the stacking order: moving one changes what covers what.
juce::Image ArtworkPainter::paint() const
{
    // RGB: opaque by construction, and a quarter smaller as a PNG than ARGB.
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);

    paintGround (g);
    paintSideArcs (g);
    paintWaves (g);
    paintRing (g);
    paintTitles (g);
    return image;
}

void ArtworkPainter::paintGround (juce::Graphics& g) const
{
    g.setGradientFill (juce::ColourGradient::vertical (ground, 0.0f, groundLow, (float) height));
    g.fillAll();

    // A deep blue haze behind the ring, fading out well before the edges.
    juce::ColourGradient haze (juce::Colour (0xff0b2a52).withAlpha (0.55f), ringCentreX, ringCentreY,
                               juce::Colour (0xff0b2a52).withAlpha (0.0f), ringCentreX + 760.0f, ringCentreY, true);
    haze.addColour (0.45, juce::Colour (0xff0b2a52).withAlpha (0.22f));
    g.setGradientFill (haze);
    g.fillAll();
}

void ArtworkPainter::paintSideArcs (juce::Graphics& g) const
{
    // Parts of huge circles whose centres lie far outside the image: only a gentle curve
    // near each side edge shows.
    for (const auto side : { -1.0f, 1.0f })
    {
        // Two arcs per side: the one reaching 130 px into the image is twice as bright as the one
        // at 84 px.
        for (const auto [reach, alpha] : { std::pair { 130.0f, 0.16f }, std::pair { 84.0f, 0.08f } })
        {
            const auto radius = 1150.0f;
            // The circle's nearest point to the middle lies reach pixels in from the edge: on the
            // left, reach 130 puts the centre at 130 - 1150 = -1020.
            const auto centreX = side < 0.0f ? reach - radius : (float) width - reach + radius;
            juce::Path arc;
            // Angles run clockwise from twelve o'clock, so 0.2 to 0.8 pi is the inward-facing side
            // of the left circle around three o'clock, and -0.8 to -0.2 pi is the inward side of
            // the right circle around nine o'clock.
            arc.addCentredArc (centreX, 600.0f, radius, radius, 0.0f,
                               side < 0.0f ? 0.2f * juce::MathConstants<float>::pi : -0.8f * juce::MathConstants<float>::pi,
                               side < 0.0f ? 0.8f * juce::MathConstants<float>::pi : -0.2f * juce::MathConstants<float>::pi,
                               true);
            strokeGlowing (g, arc, arcLight, 1.4f, alpha, 18.0f, alpha * 0.1f);
        }
    }
}

void ArtworkPainter::paintWaves (juce::Graphics& g) const
{
    constexpr int linesPerSide = 13;

    for (const auto side : { -1.0f, 1.0f })
    {
        for (int i = 0; i < linesPerSide; ++i)
        {
            // Thirteen lines per side are spread evenly; the ends (spread of plus or minus 0.5)
            // start 0.425 radians above and below the ring's horizontal line, 6 px outside the
            // ring.
            const auto spread = (float) i / (float) (linesPerSide - 1) - 0.5f; // -0.5 top to 0.5 bottom
            const auto startAngle = spread * 0.85f;
            const juce::Point<float> start (ringCentreX + side * (ringRadius + 6.0f) * std::cos (startAngle),
                                            ringCentreY + (ringRadius + 6.0f) * std::sin (startAngle));
            // Each line ends 20 px past the image's edge, and the ends fan out over 720 px around
            // the ring's height.
            const auto endX = side < 0.0f ? -20.0f : (float) width + 20.0f;
            const auto endY = ringCentreY + spread * 720.0f;
            // The phase changes with each line and between the two sides, so neighbouring waves do
            // not wobble in step.
            const auto phase = (float) i * 0.55f + (side < 0.0f ? 0.0f : 1.3f);

            juce::Path wave;
            constexpr int steps = 160;

            for (int s = 0; s <= steps; ++s)
            {
                const auto u = (float) s / (float) steps; // 0 at the ring, 1 at the edge
                // Smoothstep eases the vertical travel, so each line leaves the ring and reaches
                // the edge running level.
                const auto eased = u * u * (3.0f - 2.0f * u);
                const auto x = start.x + (endX - start.x) * u;
                const auto amplitude = 4.0f + 30.0f * u;
                // The wobble grows from 4 to 34 px over 2.2 cycles. The second sine fades it in
                // over the first quarter of the line, so at u = 0 the path starts exactly on the
                // ring.
                const auto y = start.y + (endY - start.y) * eased
                             + amplitude * std::sin (juce::MathConstants<float>::twoPi * 2.2f * u + phase) * std::sin (juce::MathConstants<float>::pi * juce::jmin (1.0f, u * 4.0f) * 0.5f);

                if (s == 0)
                    wave.startNewSubPath (x, y);
                else
                    wave.lineTo (x, y);
            }

            // Brightest next to the ring and in the middle of the fan.
            const auto centreWeight = 1.0f - std::abs (spread) * 1.3f;
            // The middle line gets alpha 0.7 and the outermost ones 0.25 + 0.45 * 0.35 = 0.4075;
            // the gradient then fades each line to 15% of that at its far end.
            const auto alpha = 0.25f + 0.45f * centreWeight;
            juce::ColourGradient fade (waveBlue.withAlpha (alpha), start.x, start.y,
                                       waveBlue.withAlpha (alpha * 0.15f), endX, endY, false);
            g.setGradientFill (fade);
            g.strokePath (wave, juce::PathStrokeType (1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            // Multiplying the same gradient's opacity by 0.12 gives a faint 9 px halo along the
            // 1.8 px line.
            fade.multiplyOpacity (0.12f);
            g.setGradientFill (fade);
            g.strokePath (wave, juce::PathStrokeType (9.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }
    }
}

void ArtworkPainter::paintRing (juce::Graphics& g) const
{
    const auto ring = juce::Rectangle<float> (ringRadius * 2.0f, ringRadius * 2.0f).withCentre ({ ringCentreX, ringCentreY });

    // Near-black navy inside, a touch lighter towards the middle where the knob sits.
    juce::ColourGradient inside (ringInsideCentre, ringCentreX, ringCentreY - 40.0f,
                                 ringInside, ringCentreX + ringRadius, ringCentreY, true);
    g.setGradientFill (inside);
    g.fillEllipse (ring);

    juce::Path circle;
    circle.addEllipse (ring);
    // A wide faint glow first, then a 3 px light-blue core and a 1.2 px white line on top for the
    // bright rim.
    strokeGlowing (g, circle, glowBlue, 6.0f, 0.9f, 70.0f, 0.07f);
    g.setColour (ringCore);
    g.strokePath (circle, juce::PathStrokeType (3.0f));
    g.setColour (juce::Colours::white.withAlpha (0.8f));
    g.strokePath (circle, juce::PathStrokeType (1.2f));
}

void ArtworkPainter::paintTitles (juce::Graphics& g) const
{
    g.setColour (juce::Colours::white.withAlpha (0.92f));
    g.setFont (font (bold, 40.0f, 0.28f));
    g.drawText ("QUARNEL", juce::Rectangle<int> (64, 44, 600, 50), juce::Justification::centredLeft, false);

    g.setColour (juce::Colours::white);
    g.setFont (font (bold, 66.0f, 0.12f));
    g.drawText ("CRESTLOW PITCHED DELAY", juce::Rectangle<int> (0, 96, width, 80), juce::Justification::centred, false);

    g.setColour (juce::Colour (0xff8fc8ff));
    g.setFont (font (regular, 26.0f, 0.32f));
    g.drawText ("STEREO DELAY WITH PITCH-SHIFTED REPEATS", juce::Rectangle<int> (0, 178, width, 36), juce::Justification::centred, false);
}

// The kerning factor is a share of the font's height, so 0.28 at 40 px spreads the letters much
// wider than 0.12 at 66 px.
juce::Font ArtworkPainter::font (const juce::Typeface::Ptr& typeface, float fontHeight, float kerning) const
{
    juce::Font f (typeface);
    f.setHeight (fontHeight);
    f.setExtraKerningFactor (kerning);
    return f;
}

juce::Image ArtworkPainter::paintIcon (int size) const
{
    // ARGB cleared to transparent, so everything outside the rounded tile stays see-through.
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale ((float) size));
    paintIconAtUnitSize (g);
    return image;
}

void ArtworkPainter::paintIconAtUnitSize (juce::Graphics& g) const
{
    // Drawn on a 1 x 1 square; the caller scales it to the icon's size. Line widths have
    // floors in pixels so the ring and the steps stay visible at 16 x 16.
    const auto pixel = 1.0f / g.getInternalContext().getPhysicalPixelScaleFactor();
    // The 0.03 inset leaves a transparent margin round the tile, whose corners are rounded by 0.2
    // of the icon's width.
    const auto tile = juce::Rectangle<float> (1.0f, 1.0f).reduced (0.03f);

    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xff0d1630), tile.getY(), groundLow, tile.getBottom()));
    g.fillRoundedRectangle (tile, 0.2f);

    const juce::Point<float> centre (0.5f, 0.5f);
    const auto radius = 0.33f;
    const auto ring = juce::Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (centre);

    juce::ColourGradient inside (ringInsideCentre, centre.x, centre.y - 0.05f, ringInside, centre.x + radius, centre.y, true);
    g.setGradientFill (inside);
    g.fillEllipse (ring);

    juce::Path circle;
    circle.addEllipse (ring);
    strokeGlowing (g, circle, glowBlue, juce::jmax (0.025f, 1.2f * pixel), 0.95f, 0.16f, 0.1f);
    g.setColour (ringCore);
    g.strokePath (circle, juce::PathStrokeType (juce::jmax (0.012f, 0.8f * pixel)));

    // Three repeats, each higher and fainter than the one before.
    for (int i = 0; i < 3; ++i)
    {
        // The strokes start at x 0.32, 0.45 and 0.58 and at y 0.62, 0.50 and 0.38, each 0.09 long,
        // so all three stay inside the ring (0.17 to 0.83); their alphas are 1, 0.75 and 0.5.
        const auto x = 0.32f + 0.13f * (float) i;
        const auto y = 0.62f - 0.12f * (float) i;
        juce::Path step;
        step.startNewSubPath (x, y);
        step.lineTo (x + 0.09f, y);
        const auto alpha = 1.0f - 0.25f * (float) i;
        strokeGlowing (g, step, waveBlue, juce::jmax (0.05f, 1.5f * pixel), alpha, 0.1f, 0.12f * alpha);
        g.setColour (juce::Colours::white.withAlpha (0.85f * alpha));
        g.strokePath (step, juce::PathStrokeType (juce::jmax (0.018f, 0.6f * pixel), juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}
