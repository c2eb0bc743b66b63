// The embedded artwork: the resources by name and format, and each image's geometry, checked on
// the decoded pixels.

#include <gtest/gtest.h>

#include "JuceCompat.h"
#include "UiKitTestAsserts.h"
#include "UiKitTestHelpers.h"
#include "ui/UiKit.h"

#include <Artwork.h>
#include <OrvexArt.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

using uitest::colourDistance;
using uitest::decode;
using uitest::everyPixel;
using uitest::luminance;

namespace
{
// Multiplies by 31 and adds each character, wrapping at 32 bits: "ab" gives 97 * 31 + 98 = 3105.
// The cast through signed char gives bytes above 127 the same value whether or not plain char is
// signed.
std::uint32_t nameHash (const char* name)
{
    std::uint32_t h = 0;
    for (; *name != 0; ++name)
        h = h * 31U + (std::uint32_t) (std::int32_t) (signed char) *name;
    return h;
}

// Walks from a centre along a direction and returns the first distance at which `stop` holds.
float firstDistance (juce::Point<float> centre, float angle, float from, float to, float step,
                     const std::function<bool (juce::Point<float>)>& stop)
{
    for (auto r = from; r <= to; r += step)
        if (stop (centre.getPointOnCircumference (r, angle)))
            return r;
    // A search that finds nothing returns the far limit. Callers pick a limit well outside their
    // tolerance, so a missing edge fails their check instead of passing for one.
    return to;
}
} // namespace

//==============================================================================
TEST (OrvexArtResources, LookupByNameFollowsTheResourceNames)
{
    // These two lines pin the helper above to fixed values and do not touch the resource tables.
    EXPECT_EQ (nameHash ("screw_png"), 0x086BDFBEU);
    EXPECT_EQ (nameHash ("rack_plate_png"), 0x58CE2618U);

    const char* names[] = { "button_down_png", "button_up_png",  "lamp_glow_png", "lamp_off_png",
                            "rack_knob_png",   "rack_plate_png", "recess2_png",   "screw_png" };
    const char* files[] = { "button_down.png", "button_up.png",  "lamp_glow.png", "lamp_off.png",
                            "rack_knob.png",   "rack_plate.png", "recess2.png",   "screw.png" };
    // An ASSERT, because the loop below indexes both tables up to 7 and must not run past a
    // shorter one.
    ASSERT_EQ (OrvexArt::namedResourceListSize, 8);

    for (int i = 0; i < 8; ++i)
    {
        SCOPED_TRACE (names[i]);
        EXPECT_STREQ (OrvexArt::namedResourceList[i], names[i]);
        EXPECT_STREQ (OrvexArt::originalFilenames[i], files[i]);
        EXPECT_STREQ (OrvexArt::getNamedResourceOriginalFilename (names[i]), files[i]);

        // Starts at a value no resource can have, so the check for a positive size also shows that
        // the lookup wrote it.
        int size = -1;
        EXPECT_NE (OrvexArt::getNamedResource (names[i], size), nullptr);
        EXPECT_GT (size, 0);
    }

    int size = -1;
    // Compares addresses: the lookup hands out the embedded array itself, not a copy.
    EXPECT_EQ (OrvexArt::getNamedResource ("screw_png", size), OrvexArt::screw_png);
    EXPECT_EQ (size, OrvexArt::screw_pngSize);

    // Near misses: the file name instead of the resource name, nothing at all, a missing suffix
    // and another letter case. The size starts at 123 so that the 0 afterwards must come from the
    // failed lookup.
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
        // The colour type is the PNG code: 6 is RGB with alpha, 2 is RGB without.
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
        // The signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, checksum
        // 4), which makes 33. The reads below end at byte 28, so they stay inside once this holds.
        ASSERT_GT (size, 33);

        // Signature, then the IHDR chunk: width, height, bit depth, colour type, ..., interlace.
        EXPECT_EQ (std::memcmp (bytes, "\x89PNG\r\n\x1a\n", 8), 0);
        // The chunk's type follows the 8 signature bytes and a 4-byte length. Its data starts at
        // 16, with the interlace method as its last byte, at 28.
        EXPECT_EQ (std::memcmp (bytes + 12, "IHDR", 4), 0);
        const auto be32 = [] (const unsigned char* p) { return (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; };
        EXPECT_EQ (be32 (bytes + 16), c.width);
        EXPECT_EQ (be32 (bytes + 20), c.height);
        EXPECT_EQ (bytes[24], 8);
        EXPECT_EQ (bytes[25], c.colourType);
        EXPECT_EQ (bytes[28], 0);

        // The header alone could be right over broken data, so the image is also decoded and its
        // size and alpha are compared with the same case.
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

    // Each pixel is compared with the first one of its row. This is what lets the rest of the test
    // read column 0 only.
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
    // The plate's own largest row-to-row step serves as the limit for the seam, where the last row
    // meets the first of the next tile.
    int largestInside = 0;
    for (size_t y = 1; y < rows.size(); ++y)
        largestInside = std::max (largestInside, step (rows[y - 1], rows[y]));

    EXPECT_LE (step (rows.back(), rows.front()), largestInside);
    // A flat plate would pass the seam check with 0 <= 0, so a visible step is required as well.
    EXPECT_GE (largestInside, 2);
    // Neighbouring rows may differ little while the plate still varies as a whole: the rows with
    // the least and the most green must lie at least 12 apart.
    EXPECT_GE (step (*std::min_element (rows.begin(), rows.end(), [] (auto a, auto b) { return a.getGreen() < b.getGreen(); }),
                     *std::max_element (rows.begin(), rows.end(), [] (auto a, auto b) { return a.getGreen() < b.getGreen(); })),
               12);
}

TEST (OrvexArtImages, ScrewHeadIsAnOpaqueDiscOfAThirdOfTheWidth)
{
    const auto screw = decode ("screw_png");
    ASSERT_TRUE (screw.isValid());
    const juce::Point<float> centre (28.0f, 28.0f);

    // The centre of a 56-pixel image falls on the corner between four pixels, so distances are
    // taken from pixel centres: pixel (28, 28) is about 0.71 away, not 0.
    const auto radius = [&] (int x, int y) { return centre.getDistanceFrom ({ (float) x + 0.5f, (float) y + 0.5f }); };
    // Pixels outside the radius pass at once, so only the inner ones must be opaque. The next
    // check does the reverse from 26 outwards, and the band between the two is left to the edge
    // search below.
    EXPECT_TRUE (everyPixel (56, 56, [&] (int x, int y) { return radius (x, y) > 17.6f || screw.getPixelAt (x, y).getAlpha() == 255; }))
        << "opaque head";
    EXPECT_TRUE (everyPixel (56, 56, [&] (int x, int y) { return radius (x, y) < 26.0f || screw.getPixelAt (x, y).getAlpha() == 0; }))
        << "clear beyond";

    // Along every direction the head ends at 0.33 x 56 = 18.48 pixels.
    for (int a = 0; a < 360; a += 15)
    {
        SCOPED_TRACE (a);
        // The walk starts at 10, well inside the opaque head, and moves by a tenth of a pixel. An
        // alpha just under full counts as the edge, so the first softened pixel ends it.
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
    // Distance in pixels to the nearest border, 0 on the border itself because 319 is the last
    // index: (5, 100) gives min (5, 100, 314, 219) = 5.
    const auto fromEdge = [] (int x, int y) { return std::min ({ x, y, 319 - x, 319 - y }); };
    EXPECT_TRUE (everyPixel (320, 320, [&] (int x, int y) { return fromEdge (x, y) >= 8 || alpha (x, y) == 255; })) << "opaque frame";
    // Distances from 8 to 27 belong to neither check: there the shading fades from opaque to
    // clear.
    EXPECT_TRUE (everyPixel (320, 320, [&] (int x, int y) { return fromEdge (x, y) < 28 || alpha (x, y) == 0; })) << "clear centre";

    // The points compared lie equally deep: 9 pixels in from the top, the left and the bottom (319
    // - 310 = 9), then 18 from top and bottom (319 - 301 = 18). Alpha must fall from top to side
    // to bottom, which gives the light from above.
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
        // The walk starts at the centre, so a bright spot anywhere on its way through the lens
        // ends it early and fails the check as surely as a misplaced bezel.
        const auto lensEdge = firstDistance (lampCentre, angle, 0.0f, 20.0f, 0.05f,
                                             [&] (juce::Point<float> p) { return luminance (uitest::pixelAt (lamp, p)) > 90.0f; });
        EXPECT_NEAR (lensEdge, 11.23f, 1.0f);
        // 13 lies between the lens edge and the bezel's end at 15, and 20 lies well past it.
        EXPECT_EQ (uitest::pixelAt (lamp, lampCentre.getPointOnCircumference (13.0f, angle)).getAlpha(), 255);
        EXPECT_EQ (uitest::pixelAt (lamp, lampCentre.getPointOnCircumference (20.0f, angle)).getAlpha(), 0);
    }

    // Glow: white, 234 at the centre, falling steadily to nothing at 22.
    EXPECT_NEAR (glow.getPixelAt (24, 24).getAlpha(), 234, 2);
    EXPECT_GE (glow.getPixelAt (24, 24).getRed(), 245);
    EXPECT_GE (glow.getPixelAt (24, 24).getBlue(), 245);
    // One above the highest alpha, so the first pixel passes. Equal neighbours are allowed after
    // that; only a rise towards the edge fails.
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
        // Reads the knob at a given radius in the current direction, so each ring is tested in
        // twelve directions.
        const auto at = [&] (float r)
        { return uitest::pixelAt (knob, knobCentre.getPointOnCircumference (r, juce::degreesToRadians ((float) a))); };
        EXPECT_GT (luminance (at (40.0f)), 110.0f);
        EXPECT_EQ (at (40.0f).getAlpha(), 255);
        EXPECT_LT (luminance (at (97.0f)), 40.0f);
        EXPECT_GT (luminance (at (112.0f)), 90.0f);
        EXPECT_LT (luminance (at (119.0f)), 45.0f);
        EXPECT_EQ (at (119.0f).getAlpha(), 255);
        // Just past the skirt's edge at 125 the pixel may still be partly covered, so it need only
        // be less than opaque. Full clearness is asked of the corners.
        EXPECT_LT (at (126.5f).getAlpha(), 255);
    }
    EXPECT_EQ (knob.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (knob.getPixelAt (319, 319).getAlpha(), 0);

    // Buttons: dark grey faces (the pressed one darker) inside a soft 3 px margin.
    EXPECT_NEAR (up.getPixelAt (100, 32).getRed(), 45, 6);
    EXPECT_NEAR (down.getPixelAt (100, 32).getRed(), 39, 6);
    // The two ranges above overlap, 39 to 51 against 33 to 45, so they alone would let the pressed
    // face be the lighter one.
    EXPECT_LT (down.getPixelAt (100, 32).getRed(), up.getPixelAt (100, 32).getRed());
    for (const auto* face : { &up, &down })
    {
        EXPECT_EQ (face->getPixelAt (100, 32).getAlpha(), 255);
        EXPECT_EQ (face->getPixelAt (10, 10).getAlpha(), 255);
        // One pixel in from the left or the top lies in the soft margin, so some alpha is allowed
        // there, while the corner pixel must be fully clear.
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
        // The generator is asked by file name and the embedded image is fetched by resource name,
        // so this relies on both lists having the same order.
        const auto png = artwork::png (OrvexArt::originalFilenames[i]);
        const auto drawn = juce::ImageFileFormat::loadFrom (png.getData(), png.getSize());
        const auto embedded = decode (OrvexArt::namedResourceList[i]);
        EXPECT_TRUE (drawn.isValid());
        // Compares decoded pixels rather than PNG bytes. These are EXPECT checks, so one stale
        // picture does not keep the remaining ones from being reported.
        EXPECT_TRUE (uitest::sameImages (drawn, embedded));
    }
}
