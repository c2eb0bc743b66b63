// The embedded artwork, the skin, the painting helpers and the look-and-feel, checked on pixels
// rendered with the software renderer.

#include <gtest/gtest.h>

#include "JuceCompat.h"
#include "UiKitTestHelpers.h"
#include "ui/UiKit.h"

#include <Artwork.h>
#include <OrvexArt.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

using uitest::colourDistance;
using uitest::luminance;

namespace
{
juce::Image decode (const char* name)
{
    int size = 0;
    const auto* data = OrvexArt::getNamedResource (name, size);
    return data != nullptr ? juce::ImageCache::getFromMemory (data, size) : juce::Image();
}

std::uint32_t nameHash (const char* name)
{
    std::uint32_t h = 0;
    for (; *name != 0; ++name)
        h = h * 31U + (std::uint32_t) (std::int32_t) (signed char) *name;
    return h;
}

// Whether `holds (x, y)` is true at every pixel of a width x height area; if not, how many fail
// and where the first is, so that a picture reports each broken property once rather than
// stopping at its first pixel or naming every one.
template <typename Holds>
testing::AssertionResult everyPixel (int width, int height, Holds&& holds)
{
    int failures = 0;
    juce::Point<int> first;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (! holds (x, y) && failures++ == 0)
                first = { x, y };
    if (failures == 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << failures << " pixels fail, the first at " << first.x << "," << first.y;
}

// Walks from a centre along a direction and returns the first distance at which `stop` holds.
float firstDistance (juce::Point<float> centre, float angle, float from, float to, float step,
                     const std::function<bool (juce::Point<float>)>& stop)
{
    for (auto r = from; r <= to; r += step)
        if (stop (centre.getPointOnCircumference (r, angle)))
            return r;
    return to;
}
} // namespace

//==============================================================================
TEST (OrvexArtResources, LookupByNameFollowsTheResourceNames)
{
    EXPECT_EQ (nameHash ("screw_png"), 0x086BDFBEU);
    EXPECT_EQ (nameHash ("rack_plate_png"), 0x58CE2618U);

    const char* names[] = { "button_down_png", "button_up_png",  "lamp_glow_png", "lamp_off_png",
                            "rack_knob_png",   "rack_plate_png", "recess2_png",   "screw_png" };
    const char* files[] = { "button_down.png", "button_up.png",  "lamp_glow.png", "lamp_off.png",
                            "rack_knob.png",   "rack_plate.png", "recess2.png",   "screw.png" };
    ASSERT_EQ (OrvexArt::namedResourceListSize, 8);

    for (int i = 0; i < 8; ++i)
    {
        SCOPED_TRACE (names[i]);
        EXPECT_STREQ (OrvexArt::namedResourceList[i], names[i]);
        EXPECT_STREQ (OrvexArt::originalFilenames[i], files[i]);
        EXPECT_STREQ (OrvexArt::getNamedResourceOriginalFilename (names[i]), files[i]);

        int size = -1;
        EXPECT_NE (OrvexArt::getNamedResource (names[i], size), nullptr);
        EXPECT_GT (size, 0);
    }

    int size = -1;
    EXPECT_EQ (OrvexArt::getNamedResource ("screw_png", size), OrvexArt::screw_png);
    EXPECT_EQ (size, OrvexArt::screw_pngSize);

    for (const char* bad : { "screw.png", "", "rack_knob", "SCREW_PNG" })
    {
        SCOPED_TRACE (bad);
        size = 123;
        EXPECT_EQ (OrvexArt::getNamedResource (bad, size), nullptr);
        EXPECT_EQ (size, 0);
    }

    size = 123;
    EXPECT_EQ (OrvexArt::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
    EXPECT_EQ (OrvexArt::getNamedResourceOriginalFilename ("rack_knob"), nullptr);
}

TEST (OrvexArtResources, EveryImageIsAn8BitNonInterlacedPngOfItsSize)
{
    struct Case
    {
        const char* name;
        int width, height, colourType;
    };
    const Case cases[] = { { "button_down_png", 200, 64, 6 }, { "button_up_png", 200, 64, 6 },  { "lamp_glow_png", 48, 48, 6 },
                           { "lamp_off_png", 48, 48, 6 },     { "rack_knob_png", 320, 320, 6 }, { "rack_plate_png", 512, 256, 2 },
                           { "recess2_png", 320, 320, 6 },    { "screw_png", 56, 56, 6 } };

    // A case of its own, so that a failed ASSERT_ ends only that case.
    const auto check = [] (const Case& c)
    {
        SCOPED_TRACE (c.name);
        int size = 0;
        const auto* bytes = reinterpret_cast<const unsigned char*> (OrvexArt::getNamedResource (c.name, size));
        ASSERT_NE (bytes, nullptr);
        ASSERT_GT (size, 33);

        // Signature, then the IHDR chunk: width, height, bit depth, colour type, ..., interlace.
        EXPECT_EQ (std::memcmp (bytes, "\x89PNG\r\n\x1a\n", 8), 0);
        EXPECT_EQ (std::memcmp (bytes + 12, "IHDR", 4), 0);
        const auto be32 = [] (const unsigned char* p) { return (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; };
        EXPECT_EQ (be32 (bytes + 16), c.width);
        EXPECT_EQ (be32 (bytes + 20), c.height);
        EXPECT_EQ (bytes[24], 8);
        EXPECT_EQ (bytes[25], c.colourType);
        EXPECT_EQ (bytes[28], 0);

        const auto image = decode (c.name);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
        EXPECT_EQ (image.hasAlphaChannel(), c.colourType == 6);
    };
    for (const auto& c : cases)
        check (c);
}

TEST (OrvexArtImages, PlateIsTealWithOneColourPerRowAndTilesWithoutASeam)
{
    const auto plate = decode ("rack_plate_png");
    ASSERT_TRUE (plate.isValid());

    EXPECT_TRUE (
        everyPixel (plate.getWidth(), plate.getHeight(), [&] (int x, int y) { return plate.getPixelAt (x, y) == plate.getPixelAt (0, y); }))
        << "one colour per row";

    std::vector<juce::Colour> rows;
    for (int y = 0; y < plate.getHeight(); ++y)
    {
        const auto c = plate.getPixelAt (0, y);
        EXPECT_TRUE (c.getRed() >= 10 && c.getRed() <= 13 && c.getGreen() >= 75 && c.getGreen() <= 97 && c.getBlue() >= 79
                     && c.getBlue() <= 103)
            << "row " << y << " " << c.toDisplayString (false);
        rows.push_back (c);
    }

    // The step from the last row to the first is no bigger than the steps inside the plate, and the
    // grain is there at all (not one flat colour).
    const auto step = [] (juce::Colour a, juce::Colour b) { return colourDistance (a, b); };
    int largestInside = 0;
    for (size_t y = 1; y < rows.size(); ++y)
        largestInside = std::max (largestInside, step (rows[y - 1], rows[y]));

    EXPECT_LE (step (rows.back(), rows.front()), largestInside);
    EXPECT_GE (largestInside, 2);
    EXPECT_GE (step (*std::min_element (rows.begin(), rows.end(), [] (auto a, auto b) { return a.getGreen() < b.getGreen(); }),
                     *std::max_element (rows.begin(), rows.end(), [] (auto a, auto b) { return a.getGreen() < b.getGreen(); })),
               12);
}

TEST (OrvexArtImages, ScrewHeadIsAnOpaqueDiscOfAThirdOfTheWidth)
{
    const auto screw = decode ("screw_png");
    ASSERT_TRUE (screw.isValid());
    const juce::Point<float> centre (28.0f, 28.0f);

    const auto radius = [&] (int x, int y) { return centre.getDistanceFrom ({ (float) x + 0.5f, (float) y + 0.5f }); };
    EXPECT_TRUE (everyPixel (56, 56, [&] (int x, int y) { return radius (x, y) > 17.6f || screw.getPixelAt (x, y).getAlpha() == 255; }))
        << "opaque head";
    EXPECT_TRUE (everyPixel (56, 56, [&] (int x, int y) { return radius (x, y) < 26.0f || screw.getPixelAt (x, y).getAlpha() == 0; }))
        << "clear beyond";

    // Along every direction the head ends at 0.33 x 56 = 18.48 pixels.
    for (int a = 0; a < 360; a += 15)
    {
        SCOPED_TRACE (a);
        const auto edge = firstDistance (centre, juce::degreesToRadians ((float) a), 10.0f, 27.0f, 0.1f,
                                         [&] (juce::Point<float> p) { return uitest::pixelAt (screw, p).getAlpha() < 250; });
        EXPECT_NEAR (edge, 18.48f, 1.0f);
    }
}

TEST (OrvexArtImages, RecessHasAnOpaqueFrameRoundAClearCentreShadedFromAbove)
{
    const auto recess = decode ("recess2_png");
    ASSERT_TRUE (recess.isValid());

    const auto alpha = [&] (int x, int y) { return recess.getPixelAt (x, y).getAlpha(); };
    const auto fromEdge = [] (int x, int y) { return std::min ({ x, y, 319 - x, 319 - y }); };
    EXPECT_TRUE (everyPixel (320, 320, [&] (int x, int y) { return fromEdge (x, y) >= 8 || alpha (x, y) == 255; })) << "opaque frame";
    EXPECT_TRUE (everyPixel (320, 320, [&] (int x, int y) { return fromEdge (x, y) < 28 || alpha (x, y) == 0; })) << "clear centre";

    EXPECT_GT (alpha (160, 9), 200);
    EXPECT_GT (alpha (160, 9), alpha (9, 160));
    EXPECT_GT (alpha (9, 160), alpha (160, 310));
    EXPECT_GT (alpha (160, 18), alpha (160, 301));
}

TEST (OrvexArtImages, LampsKnobAndButtonsHaveTheirGeometry)
{
    const auto lamp = decode ("lamp_off_png");
    const auto glow = decode ("lamp_glow_png");
    const auto knob = decode ("rack_knob_png");
    const auto up = decode ("button_up_png");
    const auto down = decode ("button_down_png");

    // Lamp: dark lens of radius 0.3 x 0.78 x 48 = 11.23, bright bezel to 15, clear beyond.
    const juce::Point<float> lampCentre (24.0f, 24.0f);
    for (int a = 0; a < 360; a += 45)
    {
        SCOPED_TRACE (a);
        const auto angle = juce::degreesToRadians ((float) a);
        const auto lensEdge = firstDistance (lampCentre, angle, 0.0f, 20.0f, 0.05f,
                                             [&] (juce::Point<float> p) { return luminance (uitest::pixelAt (lamp, p)) > 90.0f; });
        EXPECT_NEAR (lensEdge, 11.23f, 1.0f);
        EXPECT_EQ (uitest::pixelAt (lamp, lampCentre.getPointOnCircumference (13.0f, angle)).getAlpha(), 255);
        EXPECT_EQ (uitest::pixelAt (lamp, lampCentre.getPointOnCircumference (20.0f, angle)).getAlpha(), 0);
    }

    // Glow: white, 234 at the centre, falling steadily to nothing at 22.
    EXPECT_NEAR (glow.getPixelAt (24, 24).getAlpha(), 234, 2);
    EXPECT_GE (glow.getPixelAt (24, 24).getRed(), 245);
    EXPECT_GE (glow.getPixelAt (24, 24).getBlue(), 245);
    int previous = 256;
    for (int x = 24; x < 48; ++x)
    {
        const auto a = glow.getPixelAt (x, 24).getAlpha();
        EXPECT_LE (a, previous) << x;
        previous = a;
    }
    EXPECT_EQ (glow.getPixelAt (24 + 22, 24).getAlpha(), 0);

    // Knob: silver cap, black ring, bright ring at 112, black skirt to 125, clear corners.
    const juce::Point<float> knobCentre (160.0f, 160.0f);
    for (int a = 0; a < 360; a += 30)
    {
        SCOPED_TRACE (a);
        const auto at = [&] (float r)
        { return uitest::pixelAt (knob, knobCentre.getPointOnCircumference (r, juce::degreesToRadians ((float) a))); };
        EXPECT_GT (luminance (at (40.0f)), 110.0f);
        EXPECT_EQ (at (40.0f).getAlpha(), 255);
        EXPECT_LT (luminance (at (97.0f)), 40.0f);
        EXPECT_GT (luminance (at (112.0f)), 90.0f);
        EXPECT_LT (luminance (at (119.0f)), 45.0f);
        EXPECT_EQ (at (119.0f).getAlpha(), 255);
        EXPECT_LT (at (126.5f).getAlpha(), 255);
    }
    EXPECT_EQ (knob.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (knob.getPixelAt (319, 319).getAlpha(), 0);

    // Buttons: dark grey faces (the pressed one darker) inside a soft 3 px margin.
    EXPECT_NEAR (up.getPixelAt (100, 32).getRed(), 45, 6);
    EXPECT_NEAR (down.getPixelAt (100, 32).getRed(), 39, 6);
    EXPECT_LT (down.getPixelAt (100, 32).getRed(), up.getPixelAt (100, 32).getRed());
    for (const auto* face : { &up, &down })
    {
        EXPECT_EQ (face->getPixelAt (100, 32).getAlpha(), 255);
        EXPECT_EQ (face->getPixelAt (10, 10).getAlpha(), 255);
        EXPECT_LT (face->getPixelAt (1, 32).getAlpha(), 160);
        EXPECT_LT (face->getPixelAt (100, 1).getAlpha(), 160);
        EXPECT_EQ (face->getPixelAt (0, 0).getAlpha(), 0);
    }
}

TEST (OrvexArtImages, EmbeddedImagesAreWhatTheGeneratorDraws)
{
    // Guards against a change to the generator whose pictures were never regenerated and committed.
    // The pictures go through the same PNG encoding as the files the generator writes.
    for (int i = 0; i < OrvexArt::namedResourceListSize; ++i)
    {
        SCOPED_TRACE (OrvexArt::originalFilenames[i]);
        const auto png = artwork::png (OrvexArt::originalFilenames[i]);
        const auto drawn = juce::ImageFileFormat::loadFrom (png.getData(), png.getSize());
        const auto embedded = decode (OrvexArt::namedResourceList[i]);
        EXPECT_TRUE (drawn.isValid());
        EXPECT_TRUE (uitest::sameImages (drawn, embedded));
    }
}

//==============================================================================
namespace
{
// The contrast ratio of two opaque colours as WCAG defines it: 1 (none) to 21 (black on white).
double contrast (juce::Colour a, juce::Colour b)
{
    const auto relative = [] (juce::Colour c)
    {
        const auto linear = [] (juce::uint8 v)
        {
            const auto x = (double) v / 255.0;
            return x <= 0.03928 ? x / 12.92 : std::pow ((x + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear (c.getRed()) + 0.7152 * linear (c.getGreen()) + 0.0722 * linear (c.getBlue());
    };
    const auto la = relative (a), lb = relative (b);
    return (std::max (la, lb) + 0.05) / (std::min (la, lb) + 0.05);
}
} // namespace

// Text that the look draws on a ground of its own reads at the contrast asked of small text (7),
// and a toggle's caption, lit or dim, reads on its raised and its pressed face (4.5).
TEST (Palette, TextReadsOnTheGroundsItIsDrawnOn)
{
    const ui::TandemLook look;
    struct Pair
    {
        const char* name;
        int text, ground;
    };
    const Pair pairs[] = { { "text editor", juce::TextEditor::textColourId, juce::TextEditor::backgroundColourId },
                           { "combo box", juce::ComboBox::textColourId, juce::ComboBox::backgroundColourId },
                           { "popup menu", juce::PopupMenu::textColourId, juce::PopupMenu::backgroundColourId },
                           { "tooltip", juce::TooltipWindow::textColourId, juce::TooltipWindow::backgroundColourId } };
    for (const auto& pair : pairs)
    {
        SCOPED_TRACE (pair.name);
        EXPECT_GE (contrast (look.findColour (pair.text), look.findColour (pair.ground)), 7.0);
    }

    for (const auto* name : { "button_up_png", "button_down_png" })
    {
        SCOPED_TRACE (name);
        const auto face = decode (name).getPixelAt (100, 32);
        EXPECT_GE (contrast (ui::colours::text, face), 4.5);
        EXPECT_GE (contrast (ui::colours::dim, face), 4.5);
    }
    EXPECT_GT (luminance (ui::colours::text), luminance (ui::colours::dim)); // lit captions stand out
}

// The colours that tell the word map's marks and the controls' states apart are far enough apart
// to be told at a glance, neighbouring words included.
TEST (Palette, MarkAndStateColoursAreToldApart)
{
    namespace colours = ui::colours;
    const std::pair<const char*, juce::Colour> marks[] = { { "word", colours::wordA },     { "next word", colours::wordB },
                                                           { "S", colours::sibilance },    { "P", colours::plosive },
                                                           { "breath", colours::breath },  { "level change", colours::gain },
                                                           { "compare", colours::compare } };
    for (size_t i = 0; i < std::size (marks); ++i)
        for (size_t j = i + 1; j < std::size (marks); ++j)
        {
            SCOPED_TRACE (testing::Message() << marks[i].first << " against " << marks[j].first);
            EXPECT_GE (colourDistance (marks[i].second, marks[j].second), 30);
        }
}

TEST (RackSkin, PlateSkinReplacesTheInitialInksAndReadsOnThePlate)
{
    uitest::SkinGuard guard;
    skinStore() = ui::RackSkin();

    // Until the editor installs the plate skin, the plate inks are the kit's text and dim ones.
    EXPECT_EQ (ui::plateInk(), ui::colours::text);
    EXPECT_EQ (ui::plateInkDim(), ui::colours::dim);

    // Then they are read from the one skin of the process, which now holds the plate's.
    installPlateSkin();
    const auto& skin = skinStore();
    EXPECT_EQ (ui::plateInk(), skin.ink);
    EXPECT_EQ (ui::plateInkDim(), skin.inkDim);
    EXPECT_NE (skin.ink, ui::colours::text);

    // Engraved on any row of the plate, captions read as small text, the title and the dim ink as
    // large text (3); the dim ink is dimmer than the ink.
    const auto plate = decode ("rack_plate_png");
    ASSERT_TRUE (plate.isValid());
    for (int y = 0; y < plate.getHeight(); ++y)
    {
        SCOPED_TRACE (y);
        const auto ground = plate.getPixelAt (0, y);
        EXPECT_GE (contrast (skin.ink, ground), 4.5);
        EXPECT_GE (contrast (skin.titleInk, ground), 3.0);
        EXPECT_GE (contrast (skin.inkDim, ground), 3.0);
    }
    EXPECT_LT (luminance (skin.inkDim), luminance (skin.ink));

    // The knob's pointer stands out on its silver cap.
    const auto cap = decode ("rack_knob_png").getPixelAt (160, 120);
    EXPECT_GE (contrast (skin.pointer, cap), 3.0);
}

//==============================================================================
namespace
{
// The software renderer, noting every image it is asked to draw.
struct RecordingRenderer : juce::LowLevelGraphicsSoftwareRenderer
{
    using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

    struct Piece
    {
        int width, height;
        juce::AffineTransform transform;
    };

    void drawImage (const juce::Image& image, const juce::AffineTransform& transform) override
    {
        pieces.push_back ({ image.getWidth(), image.getHeight(), transform });
        juce::LowLevelGraphicsSoftwareRenderer::drawImage (image, transform);
    }

    std::vector<Piece> pieces;
};

// A 200 x 64 image whose nine regions (corner 22) have different colours: column from red,
// row from blue, so any pixel tells which source piece it came from.
juce::Image nineTestImage()
{
    juce::Image image (juce::Image::ARGB, 200, 64, true, juce::SoftwareImageType());
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 200; ++x)
            image.setPixelAt (x, y,
                              juce::Colour ((juce::uint8) (x < 22    ? 40
                                                           : x < 178 ? 140
                                                                     : 240),
                                            (juce::uint8) 0,
                                            (juce::uint8) (y < 22   ? 40
                                                           : y < 42 ? 140
                                                                    : 240)));
    return image;
}
} // namespace

TEST (ArtNine, ScalesTheNinePiecesToHalfResolutionCorners)
{
    const auto source = nineTestImage();
    juce::Image target (juce::Image::ARGB, 120, 50, true, juce::SoftwareImageType());
    RecordingRenderer renderer (target);
    juce::Graphics g (renderer);

    art::nine (g, source, { 0.0f, 0.0f, 100.0f, 30.0f }, 22);

    ASSERT_EQ (renderer.pieces.size(), 9u);
    const int widths[] = { 22, 156, 22 }, heights[] = { 22, 20, 22 };
    const float scaleX[] = { 11.75f / 22.0f, 78.75f / 156.0f, 0.5f }, left[] = { 0.0f, 11.0f, 89.0f };
    const float scaleY[] = { 11.75f / 22.0f, 8.75f / 20.0f, 0.5f }, top[] = { 0.0f, 11.0f, 19.0f };

    for (size_t i = 0; i < 9; ++i)
    {
        const auto row = i / 3, col = i % 3;
        SCOPED_TRACE (testing::Message() << "row " << row << " column " << col);
        const auto& piece = renderer.pieces[i];
        EXPECT_EQ (piece.width, widths[col]);
        EXPECT_EQ (piece.height, heights[row]);
        EXPECT_FLOAT_EQ (piece.transform.mat00, scaleX[col]);
        EXPECT_FLOAT_EQ (piece.transform.mat02, left[col]);
        EXPECT_FLOAT_EQ (piece.transform.mat11, scaleY[row]);
        EXPECT_FLOAT_EQ (piece.transform.mat12, top[row]);
        EXPECT_FLOAT_EQ (piece.transform.mat01, 0.0f);
        EXPECT_FLOAT_EQ (piece.transform.mat10, 0.0f);
    }

    // Corners end 11 pixels in; nothing is drawn past the area's right and bottom edges.
    const auto at = [&] (int x, int y) { return target.getPixelAt (x, y); };
    EXPECT_EQ (at (5, 5).getRed(), 40);
    EXPECT_EQ (at (50, 5).getRed(), 140);
    EXPECT_EQ (at (95, 5).getRed(), 240);
    EXPECT_EQ (at (5, 25).getBlue(), 240);
    EXPECT_EQ (at (100, 15).getAlpha(), 0);
    EXPECT_EQ (at (50, 30).getAlpha(), 0);
}

TEST (ArtNine, NarrowAreaSkipsTheMiddleColumnAndOverlapsTheSides)
{
    const auto source = nineTestImage();
    juce::Image target (juce::Image::ARGB, 30, 40, true, juce::SoftwareImageType());
    RecordingRenderer renderer (target);
    juce::Graphics g (renderer);

    art::nine (g, source, { 0.0f, 0.0f, 15.0f, 40.0f }, 22);

    ASSERT_EQ (renderer.pieces.size(), 6u);
    for (size_t i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (renderer.pieces[i].width, 22);
        EXPECT_FLOAT_EQ (renderer.pieces[i].transform.mat02, i % 2 == 0 ? 0.0f : 4.0f);
    }

    // The right column (drawn last) covers the 7 pixels where the two overlap; no middle colour shows.
    for (int x = 0; x < 15; ++x)
    {
        const auto red = target.getPixelAt (x, 20).getRed();
        EXPECT_NE (red, 140) << x;
        EXPECT_EQ (red, x < 4 ? 40 : 240) << x;
    }
}

TEST (ArtNine, InvalidImageDrawsNothingAndLeavesFullOpacity)
{
    const auto image = uitest::render (20, 20, 1.0f, juce::Colours::transparentBlack,
                                       [] (juce::Graphics& g)
                                       {
                                           g.setColour (juce::Colours::white);
                                           g.setOpacity (0.25f);
                                           art::nine (g, juce::Image(), { 0.0f, 0.0f, 20.0f, 20.0f }, 22);
                                           g.fillRect (0, 0, 10, 10);
                                       });

    EXPECT_EQ (image.getPixelAt (5, 5).getAlpha(), 255);
    EXPECT_EQ (image.getPixelAt (15, 15).getAlpha(), 0);
}

TEST (ArtTile, RepeatsEveryHalfImageFromItsOrigin)
{
    // Quadrants of 256 x 128 in four colours: drawn at half size they are 128 x 64.
    juce::Image quads (juce::Image::RGB, 512, 256, false, juce::SoftwareImageType());
    const juce::Colour colours[] = { juce::Colour (200, 0, 0), juce::Colour (0, 200, 0), juce::Colour (0, 0, 200),
                                     juce::Colour (200, 200, 0) };
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 512; ++x)
            quads.setPixelAt (x, y, colours[(x < 256 ? 0 : 1) + (y < 128 ? 0 : 2)]);

    const juce::Point<float> origin (37.0f, 11.0f);
    const auto image = uitest::render (600, 300, 1.0f, juce::Colours::white,
                                       [&] (juce::Graphics& g) {
                                           art::tile (g, quads, { 0.0f, 0.0f, 600.0f, 300.0f }, origin);
                                       });

    const auto at = [&] (float dx, float dy) { return image.getPixelAt ((int) (origin.x + dx), (int) (origin.y + dy)); };
    EXPECT_EQ (at (5, 5), colours[0]);
    EXPECT_EQ (at (128 + 5, 5), colours[1]);
    EXPECT_EQ (at (5, 64 + 5), colours[2]);
    EXPECT_EQ (at (-5, -5), colours[3]);
    EXPECT_EQ (at (256 + 5, 128 + 5), colours[0]);

    EXPECT_TRUE (everyPixel (600 - 256, 300 - 128,
                             [&] (int x, int y) {
                                 return image.getPixelAt (x, y) == image.getPixelAt (x + 256, y)
                                        && image.getPixelAt (x, y) == image.getPixelAt (x, y + 128);
                             }));

    // The real plate tiles the same way, and an image that did not decode fills black.
    const auto plate =
        uitest::render (600, 300, 1.0f, juce::Colours::white,
                        [] (juce::Graphics& g)
                        {
                            art::tile (g, juce::ImageCache::getFromMemory (OrvexArt::rack_plate_png, OrvexArt::rack_plate_pngSize),
                                       { 0.0f, 0.0f, 600.0f, 300.0f }, { 3.0f, 5.0f });
                        });
    for (int y = 0; y + 128 < 300; y += 5)
        EXPECT_EQ (plate.getPixelAt (20, y), plate.getPixelAt (20 + 256, y + 128)) << y;

    const auto broken = uitest::render (10, 10, 1.0f, juce::Colours::white,
                                        [] (juce::Graphics& g) {
                                            art::tile (g, juce::Image(), { 0.0f, 0.0f, 10.0f, 10.0f }, {});
                                        });
    EXPECT_EQ (broken.getPixelAt (5, 5), juce::Colours::black);
}

//==============================================================================
namespace
{
// Columns and rows of pixels bright enough to be light text on a dark ground.
struct Ink
{
    int left = -1, right = -1, top = -1, bottom = -1;
    bool any() const { return right >= 0; }
};

Ink findInk (const juce::Image& image, juce::Rectangle<int> within, const std::function<bool (juce::Colour)>& isInk)
{
    Ink ink;
    for (int y = within.getY(); y < within.getBottom(); ++y)
        for (int x = within.getX(); x < within.getRight(); ++x)
            if (isInk (image.getPixelAt (x, y)))
            {
                ink.left = ink.left < 0 ? x : std::min (ink.left, x);
                ink.right = std::max (ink.right, x);
                ink.top = ink.top < 0 ? y : std::min (ink.top, y);
                ink.bottom = std::max (ink.bottom, y);
            }
    return ink;
}

bool isBright (juce::Colour c) { return luminance (c) > 150.0f; }
} // namespace

TEST (PlateText, OverflowingTextIsCutWithoutAnEllipsis)
{
    const auto font = ui::uiFont (20.0f, true);
    const juce::String text ("MMMMMMMMMMMM");
    const juce::Rectangle<float> area (4.0f, 4.0f, 70.0f, 30.0f);
    ASSERT_GT (compat::stringWidth (font, text), 2.0f * area.getWidth());

    // Whether the last glyph that shows has ink in the upper half of the capitals: an M does, the
    // dots of an ellipsis do not.
    const auto lastGlyphIsTall = [&] (const juce::Image& image)
    {
        const auto ink = findInk (image, image.getBounds(), isBright);
        if (! ink.any())
            return false;
        const auto middle = (ink.top + ink.bottom) / 2;
        return findInk (image, { ink.right - 3, ink.top, 4, middle - ink.top }, isBright).any();
    };

    const auto plate = uitest::render (100, 40, 1.0f, juce::Colour (0xFF203040),
                                       [&] (juce::Graphics& g)
                                       { ui::plateText (g, text, area, juce::Justification::centredLeft, font, juce::Colours::white); });
    const auto ellipsis = uitest::render (100, 40, 1.0f, juce::Colour (0xFF203040),
                                          [&] (juce::Graphics& g)
                                          {
                                              g.setFont (font);
                                              g.setColour (juce::Colours::white);
                                              g.drawText (text, area, juce::Justification::centredLeft, true);
                                          });

    EXPECT_TRUE (lastGlyphIsTall (plate));
    EXPECT_FALSE (lastGlyphIsTall (ellipsis));

    // The engraving: a black copy one pixel lower shows under the bottom of the letters.
    const auto ink = findInk (plate, plate.getBounds(), isBright);
    EXPECT_LT (luminance (plate.getPixelAt (ink.left + 1, ink.bottom + 1)), luminance (juce::Colour (0xFF203040)) - 5.0f);
}

namespace
{
// Renders a section with recognisable inks: the title in pure red, the subtitle in pure green.
juce::Image renderSection (int width, const juce::String& title, const juce::String& subtitle)
{
    uitest::SkinGuard guard;
    skinStore().ink = juce::Colour (0xFFFF0000);
    skinStore().inkDim = juce::Colour (0xFF00FF00);
    return uitest::render (width + 10, 60, 1.0f, juce::Colour (0xFF202020),
                           [&] (juce::Graphics& g) {
                               ui::paintSection (g, { 0, 0, width, 50 }, title, subtitle, juce::Colour (0xFF0000FF));
                           });
}

bool isTitleInk (juce::Colour c) { return c.getRed() > 120 && c.getGreen() < 60; }
bool isSubtitleInk (juce::Colour c) { return c.getGreen() > 120 && c.getRed() < 60; }
} // namespace

TEST (PaintSection, TitleKerningNarrowsWhenTheTitleWouldNotFit)
{
    const auto wide = ui::engraved (14.0f, true, 0.3f), narrow = ui::engraved (14.0f, true, 0.08f);

    // A 200 pixel section leaves 164 pixels: more than 150 in the wide kerning takes the narrow one.
    for (const juce::String title : { "Level", "Phrase dynamics", "Sounds" })
    {
        SCOPED_TRACE (title);
        const auto upper = title.toUpperCase();
        const auto wideWidth = std::ceil (compat::stringWidth (wide, upper));
        const auto expected = wideWidth > 150.0f ? compat::stringWidth (narrow, upper) : compat::stringWidth (wide, upper);

        const auto image = renderSection (200, title, {});
        const auto ink = findInk (image, { 25, 10, 185, 30 }, isTitleInk);
        EXPECT_TRUE (ink.any());
        EXPECT_NEAR ((float) ink.left, 31.0f, 2.0f);
        // The measured width includes the kerning after the last letter; the ink stops before it.
        EXPECT_LE ((float) ink.right, 30.0f + expected + 1.0f);
        EXPECT_GE ((float) ink.right, 30.0f + expected - 7.0f);

        // The accent bar: 4 x 13 centred on (20, 24), the section colour moved toward the ink.
        EXPECT_EQ (image.getPixelAt (19, 24), juce::Colour (0xFF0000FF).interpolatedWith (juce::Colour (0xFFFF0000), 0.15f));
    }

    // The middle case really is one that only fits in the narrow kerning.
    EXPECT_GT (std::ceil (compat::stringWidth (wide, "PHRASE DYNAMICS")), 150.0f);
    EXPECT_LE (std::ceil (compat::stringWidth (narrow, "PHRASE DYNAMICS")), 150.0f);
}

TEST (PaintSection, SubtitleIsDrawnWholeOrLeftOut)
{
    const auto titleFont = ui::engraved (14.0f, true, 0.3f);
    const auto subtitleFont = ui::engraved (9.0f, true, 0.22f);
    const juce::String title ("Even"), subtitle ("words and endings");
    const auto tw = std::ceil (compat::stringWidth (titleFont, title.toUpperCase()));
    const auto sw = std::ceil (compat::stringWidth (subtitleFont, subtitle.toUpperCase()));

    // The narrowest section whose title area (width - 48) still holds title, gap and subtitle.
    const auto fits = (int) (48.0f + tw + 12.0f + sw);
    const auto subtitleShows = [&] (int width)
    {
        const auto image = renderSection (width, title, subtitle);
        return findInk (image, { 0, 0, image.getWidth(), image.getHeight() }, isSubtitleInk).any();
    };

    EXPECT_TRUE (subtitleShows (fits));
    EXPECT_TRUE (subtitleShows (fits + 40));
    EXPECT_FALSE (subtitleShows (fits - 1));
    EXPECT_FALSE (subtitleShows (120));

    // An empty subtitle draws nothing in the dim ink; an empty title draws only the outline.
    const auto noSubtitle = renderSection (400, title, {});
    EXPECT_FALSE (findInk (noSubtitle, noSubtitle.getBounds(), isSubtitleInk).any());
    EXPECT_TRUE (findInk (noSubtitle, noSubtitle.getBounds(), isTitleInk).any());

    const auto outlineOnly = renderSection (400, {}, subtitle);
    EXPECT_FALSE (findInk (outlineOnly, outlineOnly.getBounds(), isSubtitleInk).any());
    EXPECT_FALSE (findInk (outlineOnly, outlineOnly.getBounds(), isTitleInk).any());
    EXPECT_EQ (outlineOnly.getPixelAt (20, 24), juce::Colour (0xFF202020));
    EXPECT_NE (outlineOnly.getPixelAt (200, 0), juce::Colour (0xFF202020));
    EXPECT_NE (outlineOnly.getPixelAt (200, 50), juce::Colour (0xFF202020));
}

//==============================================================================
namespace
{
constexpr float startAngle = 1.25f * juce::MathConstants<float>::pi;
constexpr float endAngle = 2.75f * juce::MathConstants<float>::pi;
constexpr float sliderScale = 8.0f;
const juce::Colour sliderGround (0xFF10203A);
const juce::Colour accent (0xFFFF0000);

juce::Image renderSlider (int size, float pos, bool bipolar, bool enabled)
{
    ui::TandemLook look;
    juce::Slider slider;
    slider.setColour (juce::Slider::rotarySliderFillColourId, accent);
    slider.getProperties().set ("bipolar", bipolar);
    slider.setEnabled (enabled);
    return uitest::render (size, size, sliderScale, sliderGround,
                           [&] (juce::Graphics& g) { look.drawRotarySlider (g, 0, 0, size, size, pos, startAngle, endAngle, slider); });
}

enum class Dot
{
    none,
    unlit,
    lit
};

// What shows at the centre of dot i of n, judged by the nearest of the three expected colours.
Dot dotAt (const juce::Image& image, int size, int i, int n, float radialOffset = 0.0f)
{
    const auto radius = (float) size / 2.0f - 3.0f;
    const auto angle = startAngle + (float) i / (float) (n - 1) * (endAngle - startAngle);
    const auto p =
        juce::Point<float> ((float) size / 2.0f, (float) size / 2.0f).getPointOnCircumference (radius - 1.5f + radialOffset, angle);
    const auto c = uitest::pixelAt (image, p * sliderScale);

    const auto lit = accent.interpolatedWith (ui::colours::lamp, 0.55f);
    const auto unlit = uitest::over (ui::plateInk().withAlpha ((juce::uint8) 0x73), sliderGround);
    const auto dLit = colourDistance (c, lit), dUnlit = colourDistance (c, unlit), dNone = colourDistance (c, sliderGround);
    if (dLit < dUnlit && dLit < dNone)
        return Dot::lit;
    return dUnlit < dNone ? Dot::unlit : Dot::none;
}

std::vector<int> litDots (const juce::Image& image, int size, int n)
{
    std::vector<int> lit;
    for (int i = 0; i < n; ++i)
        if (dotAt (image, size, i, n) == Dot::lit)
            lit.push_back (i);
    return lit;
}

std::vector<int> range (int from, int to)
{
    std::vector<int> v;
    for (int i = from; i <= to; ++i)
        v.push_back (i);
    return v;
}
} // namespace

TEST (TandemLookRotary, RingHas11DotsUpTo74PixelsAnd21Above)
{
    const auto small = renderSlider (74, 0.0f, false, true);
    const auto large = renderSlider (76, 0.0f, false, true);

    // The 11 dots of the small ring sit where the even dots of a 21-dot ring would.
    for (int i = 0; i < 21; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (dotAt (small, 74, i, 21), i % 2 == 0 ? Dot::unlit : Dot::none);
        EXPECT_EQ (dotAt (large, 76, i, 21), Dot::unlit);
    }

    // The ends and the middle dot are larger (2.8 against 2.0): 1.2 pixels out only they show.
    for (int i = 0; i < 21; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (dotAt (large, 76, i, 21, 1.2f) != Dot::none, i == 0 || i == 10 || i == 20);
    }
    for (int i = 0; i < 11; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (dotAt (small, 74, i, 11, 1.2f) != Dot::none, i == 0 || i == 5 || i == 10);
    }
}

TEST (TandemLookRotary, LightsTheDotsFromTheNeutralPosition)
{
    struct Case
    {
        float pos;
        bool bipolar;
        int size, dots;
        std::vector<int> lit;
    };
    const Case cases[] = {
        { 0.0f, false, 76, 21, {} },
        { 0.003f, false, 76, 21, {} },
        { 0.006f, false, 76, 21, { 0 } },
        { 0.5f, false, 76, 21, range (0, 10) },
        { 1.0f, false, 76, 21, range (0, 20) },
        { 1.0f, false, 60, 11, range (0, 10) },
        { 0.5f, true, 76, 21, {} },
        { 0.503f, true, 76, 21, {} },
        { 0.75f, true, 76, 21, range (10, 15) },
        { 0.25f, true, 76, 21, range (5, 10) },
        { 0.0f, true, 76, 21, range (0, 10) },
        { 1.0f, true, 60, 11, range (5, 10) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "pos " << c.pos << (c.bipolar ? " bipolar" : " plain") << " size " << c.size);
        EXPECT_EQ (litDots (renderSlider (c.size, c.pos, c.bipolar, true), c.size, c.dots), c.lit);
    }
}

TEST (TandemLookRotary, DisabledKnobIsDimmedWithADimPointerAndNoLitDots)
{
    uitest::SkinGuard guard;
    installPlateSkin();

    const auto size = 76;
    const auto enabled = renderSlider (size, 0.75f, true, true);
    const auto disabled = renderSlider (size, 0.75f, true, false);

    EXPECT_EQ (litDots (enabled, size, 21), range (10, 15));
    EXPECT_TRUE (litDots (disabled, size, 21).empty());

    const juce::Point<float> c ((float) size / 2.0f, (float) size / 2.0f);
    const auto k = 0.62f * ((float) size / 2.0f - 3.0f);
    const auto pointerAngle = startAngle + 0.75f * (endAngle - startAngle);

    // Pointer: the skin's pointer colour, or the dim ink when disabled.
    const auto onPointer = c.getPointOnCircumference (0.5f * k, pointerAngle) * sliderScale;
    EXPECT_LE (colourDistance (uitest::pixelAt (enabled, onPointer), skinStore().pointer), 3);
    EXPECT_LE (colourDistance (uitest::pixelAt (disabled, onPointer), ui::colours::dim), 3);

    // The cap away from the pointer shows at 60 % over the ground.
    const auto onCap = c.getPointOnCircumference (0.5f * k, pointerAngle + juce::MathConstants<float>::pi) * sliderScale;
    const auto full = uitest::pixelAt (enabled, onCap), dimmed = uitest::pixelAt (disabled, onCap);
    EXPECT_GT (luminance (full), 110.0f);
    EXPECT_LE (colourDistance (dimmed, uitest::over (full.withAlpha (0.6f), sliderGround)), 3);
}

//==============================================================================
namespace
{
juce::Image renderToggle (int width, int height, bool on, bool highlighted, bool down, float scale,
                          const juce::String& caption = "Gain match")
{
    ui::TandemLook look;
    juce::ToggleButton button (caption);
    button.setColour (juce::ToggleButton::tickColourId, juce::Colour (0xFF7EE0B5));
    button.setSize (width, height);
    button.setToggleState (on, juce::dontSendNotification);
    return uitest::render (width, height, scale, juce::Colour (0xFF0C4F53),
                           [&] (juce::Graphics& g) { look.drawToggleButton (g, button, highlighted, down); });
}

struct Lamp
{
    juce::Point<float> centre;
    float width = 0.0f, height = 0.0f;
};

// Where the unlit lamp shows on a toggle without a caption, in button units. The lamp is what
// a press leaves as it is: the face under it changes, the lamp keeps its look. Its centre is
// the unchanged pixel farthest from any changed one and from the picture's edges.
Lamp findLamp (int width, int height, float scale)
{
    const auto plain = renderToggle (width, height, false, false, false, scale, {});
    const auto pressed = renderToggle (width, height, false, false, true, scale, {});
    const auto w = plain.getWidth(), h = plain.getHeight();

    // Steps to the nearest changed pixel or edge, from every pixel (breadth first from all of them).
    std::vector<int> steps ((size_t) (w * h), -1);
    std::vector<int> queue;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1 || plain.getPixelAt (x, y) != pressed.getPixelAt (x, y))
            {
                steps[(size_t) (y * w + x)] = 0;
                queue.push_back (y * w + x);
            }
    for (size_t next = 0; next < queue.size(); ++next)
    {
        const auto at = queue[next], x = at % w, y = at / w;
        for (const auto& [dx, dy] : { std::pair { 1, 0 }, std::pair { -1, 0 }, std::pair { 0, 1 }, std::pair { 0, -1 } })
            if (x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h && steps[(size_t) ((y + dy) * w + x + dx)] < 0)
            {
                steps[(size_t) ((y + dy) * w + x + dx)] = steps[(size_t) at] + 1;
                queue.push_back ((y + dy) * w + x + dx);
            }
    }

    // Through the deepest pixel, the unchanged runs across and up and down.
    const auto deepest = (int) (std::max_element (steps.begin(), steps.end()) - steps.begin());
    const juce::Point<int> c (deepest % w, deepest / w);
    const auto last = [&] (int dx, int dy)
    {
        auto p = c;
        while (steps[(size_t) ((p.y + dy) * w + p.x + dx)] > 0)
            p += { dx, dy };
        return p;
    };
    const auto left = last (-1, 0), right = last (1, 0), top = last (0, -1), bottom = last (0, 1);
    Lamp lamp;
    lamp.centre = juce::Point<float> ((float) (left.x + right.x + 1) / 2.0f, (float) (top.y + bottom.y + 1) / 2.0f) / scale;
    lamp.width = (float) (right.x - left.x + 1) / scale;
    lamp.height = (float) (bottom.y - top.y + 1) / scale;
    return lamp;
}

// The leftmost column the caption changes, in button units.
float captionLeft (int width, int height, float scale)
{
    const auto with = renderToggle (width, height, false, false, false, scale);
    const auto without = renderToggle (width, height, false, false, false, scale, {});
    for (int x = 0; x < with.getWidth(); ++x)
        for (int y = 0; y < with.getHeight(); ++y)
            if (with.getPixelAt (x, y) != without.getPixelAt (x, y))
                return (float) x / scale;
    return (float) width;
}
} // namespace

TEST (TandemLookToggle, LampIsARoundCentredLightClearOfTheEdgesAndTheCaption)
{
    const auto scale = 8.0f;
    const int width = 120;
    std::map<int, float> sizes;
    for (const int height : { 12, 16, 24, 32, 40, 60 })
    {
        SCOPED_TRACE (height);
        const auto lamp = findLamp (width, height, scale);
        const auto r = lamp.width / 2.0f;
        EXPECT_GT (r, 2.0f);
        sizes[height] = r;

        // Round, and centred on the button's height.
        EXPECT_NEAR (lamp.height, lamp.width, 0.5f);
        EXPECT_NEAR (lamp.centre.y, (float) height / 2.0f, 0.3f);
        // Inside the face (a pixel in from the button's edges), with at least as much room to the
        // left as above and below, and the caption starting clear of it.
        EXPECT_GE (lamp.centre.y - r, 1.0f);
        EXPECT_LE (lamp.centre.y + r, (float) height - 1.0f);
        EXPECT_GE (lamp.centre.x - r, lamp.centre.y - r);
        EXPECT_GT (captionLeft (width, height, scale), lamp.centre.x + r + 1.0f);
    }

    // It grows with the button, between a floor that keeps it visible on small buttons and a
    // ceiling on tall ones.
    EXPECT_NEAR (sizes[12], sizes[16], 0.25f);
    EXPECT_GT (sizes[24], sizes[16] + 0.3f);
    EXPECT_GT (sizes[32], sizes[24] + 0.3f);
    EXPECT_NEAR (sizes[40], sizes[60], 0.25f);
}

TEST (TandemLookToggle, HoverTintsTheFaceAndLeavesTheLampAsItIs)
{
    const auto scale = 2.0f;
    const auto plain = renderToggle (120, 24, false, false, false, scale);
    const auto hovered = renderToggle (120, 24, false, true, false, scale);
    EXPECT_FALSE (uitest::sameImages (plain, hovered));

    // The lamp is opaque over its lens and bezel: whatever the tint does to the face around it,
    // the lamp itself looks the same hovered or not.
    const auto lamp = findLamp (120, 24, 8.0f);
    const auto radius = 0.4f * lamp.width;
    int worst = 0;
    for (float y = lamp.centre.y - radius; y <= lamp.centre.y + radius; y += 0.5f)
        for (float x = lamp.centre.x - radius; x <= lamp.centre.x + radius; x += 0.5f)
            if (juce::Point<float> (x, y).getDistanceFrom (lamp.centre) <= radius)
                worst = std::max (worst, colourDistance (uitest::pixelAt (plain, { x * scale, y * scale }),
                                                         uitest::pixelAt (hovered, { x * scale, y * scale })));
    EXPECT_LE (worst, 2);
}

TEST (TandemLookToggle, AnEngagedButtonStaysPressedWithoutHoverAndLightsItsLamp)
{
    const auto onPlain = renderToggle (120, 24, true, false, false, 2.0f);
    EXPECT_TRUE (uitest::sameImages (onPlain, renderToggle (120, 24, true, true, false, 2.0f)));
    EXPECT_TRUE (uitest::sameImages (onPlain, renderToggle (120, 24, true, false, true, 2.0f)));

    const auto offPlain = renderToggle (120, 24, false, false, false, 2.0f);
    EXPECT_FALSE (uitest::sameImages (offPlain, renderToggle (120, 24, false, true, false, 2.0f)));
    EXPECT_FALSE (uitest::sameImages (offPlain, renderToggle (120, 24, false, false, true, 2.0f)));

    // Off, the pressed face is only what a press shows; on, the lamp glows in the lit accent: the
    // middle of its lens, dark when off, shows it when on.
    const auto lit = juce::Colour (0xFF7EE0B5).interpolatedWith (ui::colours::lamp, 0.55f);
    const auto lamp = findLamp (120, 24, 8.0f);
    int nearestLit = 255;
    float brightestOff = 0.0f;
    for (auto spot = lamp.centre * 2.0f; spot.x < (lamp.centre.x + 0.15f * lamp.width) * 2.0f; spot.x += 0.5f)
        for (spot.y = lamp.centre.y * 2.0f; spot.y < (lamp.centre.y + 0.15f * lamp.height) * 2.0f; spot.y += 0.5f)
        {
            nearestLit = std::min (nearestLit, colourDistance (uitest::pixelAt (onPlain, spot), lit));
            brightestOff = std::max (brightestOff, luminance (uitest::pixelAt (offPlain, spot)));
        }
    EXPECT_LE (nearestLit, 40);
    EXPECT_LT (brightestOff, 70.0f);

    // The caption: light ink when on, dim when off.
    const auto captionArea = juce::Rectangle<int> (40, 8, 170, 32);
    const auto brightest = [&] (const juce::Image& image)
    {
        float best = 0.0f;
        for (int y = captionArea.getY(); y < captionArea.getBottom(); ++y)
            for (int x = captionArea.getX(); x < captionArea.getRight(); ++x)
                best = std::max (best, luminance (image.getPixelAt (x, y)));
        return best;
    };
    EXPECT_NEAR (brightest (onPlain), luminance (ui::colours::text), 12.0f);
    EXPECT_NEAR (brightest (offPlain), luminance (ui::colours::dim), 12.0f);
}

TEST (TandemLook, CaptionsAreUpperCaseButUnitsKeepTheirSpelling)
{
    struct Case
    {
        const char* text;
        const char* caption;
    };
    for (const auto& c :
         { Case { "MATCH +3.3 dB", "MATCH +3.3 dB" }, Case { "match -0.5 dB", "MATCH -0.5 dB" }, Case { "gain match", "GAIN MATCH" },
           Case { "dBx  dB", "DBX  dB" }, Case { "120 Hz, 4 kHz", "120 HZ, 4 kHz" }, Case { "", "" } })
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (ui::captionCase (c.text), juce::String (c.caption));
    }
}
