// The palette, the skin and the painting helpers, checked on pixels rendered with the software
// renderer.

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
