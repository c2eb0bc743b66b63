// The word map drawn from a feed filled by hand: level scale, word colours and ticks, S and P
// marks, the lane of level changes and the count of words heard.

#include <gtest/gtest.h>

#include "UiKitTestHelpers.h"
#include "dsp/Engine.h"
#include "plugin/EditorFeed.h"
#include "ui/UiKit.h"
#include "ui/WordMap.h"

#include <cmath>
#include <functional>

using uitest::colourDistance;

namespace
{
const juce::Colour kWordA (0xFFFF8FA3), kWordB (0xFFFFB38A), kS (0xFF6FD3F5), kP (0xFFFFD166), kBreath (0xFF9AA7B8), kGain (0xFF7EE0B5),
    kAccent (0xFFFF8FA3);

constexpr std::uint8_t voiced = elo::FrameFlag::voiced, soft = elo::FrameFlag::soft, sibilant = elo::FrameFlag::sibilant,
                       plosive = elo::FrameFlag::plosive;

// A map at the editor's size over a feed whose ring starts at index 0, so entry k sits in
// the column from x = 14 + k. It starts silent: no bars, the phrase line on the plot's bottom.
struct MapRig
{
    uitest::SkinGuard guard;
    EditorFeed feed;
    WordMap map { feed };

    MapRig()
    {
        installPlateSkin();
        map.setSize (1052, 234);
        feed.phraseLevelDb = -100.0f;
        for (int k = 0; k < EditorFeed::size; ++k)
            entry (k, -136.99f, 0);
    }

    void entry (int k, float levelDb, std::uint8_t marker, std::uint8_t flags = 0, float gainDb = 0.0f, float sDb = 0.0f, float pDb = 0.0f)
    {
        const auto i = (size_t) k;
        feed.levelDb[i] = levelDb;
        feed.marker[i] = marker;
        feed.flags[i] = flags;
        feed.wordGainDb[i] = gainDb;
        feed.sDb[i] = sDb;
        feed.pDb[i] = pDb;
    }

    // Entries first .. first + count - 1 alike.
    void run (int first, int count, float levelDb, std::uint8_t marker, std::uint8_t flags = 0)
    {
        for (int k = first; k < first + count; ++k)
            entry (k, levelDb, marker, flags);
    }

    juce::Image render() { return uitest::renderComponent (map, 1.0f, juce::Colours::black); }
};

// Bars are 1.6 columns wide: a pixel inside a run of like bars is covered by the bar of its own
// column and by 0.6 of the one before.
juce::Colour barOver (juce::Colour background, juce::Colour colour, int alpha)
{
    const auto a = (float) alpha / 255.0f;
    return background.overlaidWith (colour.withAlpha (a * 0.6f)).overlaidWith (colour.withAlpha (a));
}

float yOf (float levelDb)
{
    const auto v = levelDb < -66.0f ? 0.0f : std::min (levelDb, -6.0f) + 66.0f;
    return 164.0f - 118.0f * v / 60.0f;
}

bool hasColourIn (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (colourDistance (image.getPixelAt (x, y), colour) <= tolerance)
                return true;
    return false;
}
} // namespace

//==============================================================================
TEST (WordMap, LevelBarsSpanMinus66ToMinus6)
{
    MapRig rig;
    const auto empty = rig.render();

    const float levels[] = { -136.99f, -70.0f, -66.0f, -60.0f, -36.0f, -20.5f, -6.0f, 0.0f, 20.0f };
    for (size_t i = 0; i < std::size (levels); ++i)
        rig.run (100 + 40 * (int) i, 16, levels[i], 1, voiced);
    const auto image = rig.render();

    for (size_t i = 0; i < std::size (levels); ++i)
    {
        SCOPED_TRACE (levels[i]);
        const auto x = 14 + 100 + 40 * (int) i + 8;
        const auto top = yOf (levels[i]);

        // Rows 47 to 162 are clear of the plot's edge and of the phrase line on its bottom.
        for (int y = 47; y <= 162; ++y)
        {
            SCOPED_TRACE (y);
            const auto background = empty.getPixelAt (x, y);
            if ((float) y >= top + 1.0f)
            {
                EXPECT_LE (colourDistance (image.getPixelAt (x, y), barOver (background, kWordB, 0xBF)), 6);
            }
            else if ((float) y + 1.0f <= top - 1.0f)
            {
                EXPECT_LE (colourDistance (image.getPixelAt (x, y), background), 2);
            }
        }
    }

    // Nothing at all for -66 dB and below; full height from -6 dB up.
    EXPECT_GE (yOf (-66.0f), 164.0f);
    EXPECT_LE (yOf (-6.0f), 46.0f);
}

TEST (WordMap, WordColoursAlternateFromTheFirstStartInTheWindow)
{
    MapRig rig;
    const auto empty = rig.render();

    constexpr float level = -20.0f; // bar tops near y = 73
    rig.run (100, 16, level, 0, voiced | sibilant); // no word: dim, whatever its flags
    rig.run (140, 16, level, 1, soft); // a breath, before any start
    rig.run (180, 16, level, 2, voiced); // a word whose start scrolled out
    rig.run (200, 16, level, 2, voiced); // first start in the window
    rig.entry (200, level, 3, voiced);
    rig.run (300, 16, level, 2, voiced); // second start, same engine marker
    rig.entry (300, level, 3, voiced);
    rig.run (400, 16, level, 1, soft); // a breath with its own start
    rig.entry (400, level, 3, soft);
    rig.run (500, 16, level, 1, voiced | soft); // fourth start; soft but voiced is a word
    rig.entry (500, level, 3, voiced | soft);
    const auto image = rig.render();

    struct Case
    {
        int k;
        juce::Colour colour;
        int alpha;
    };
    const Case cases[] = { { 108, ui::colours::dim, 0x40 }, { 148, kBreath, 0x8C }, { 188, kWordB, 0xBF }, { 208, kWordA, 0xBF },
                           { 308, kWordB, 0xBF },           { 408, kBreath, 0x8C }, { 508, kWordB, 0xBF } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.k);
        const auto x = 14 + c.k;
        EXPECT_LE (colourDistance (image.getPixelAt (x, 120), barOver (empty.getPixelAt (x, 120), c.colour, c.alpha)), 6);
    }

    // A white tick over the whole plot height at each start, above the bar too; none beside it.
    for (const int k : { 200, 300, 400, 500 })
    {
        SCOPED_TRACE (k);
        const auto x = 14 + k;
        const auto tick = empty.getPixelAt (x, 55).overlaidWith (juce::Colours::white.withAlpha ((juce::uint8) 0x8C));
        EXPECT_LE (colourDistance (image.getPixelAt (x, 55), tick), 3);
        EXPECT_LE (colourDistance (image.getPixelAt (x + 4, 55), empty.getPixelAt (x + 4, 55)), 2);
    }
}

TEST (WordMap, SAndPLettersAtMostOncePer40PixelsStripsWhereverTheyActed)
{
    MapRig rig;
    const auto empty = rig.render();

    // Starts of stretches at columns 100 and 140 (40 apart), 300 and 341 (41 apart).
    for (const int start : { 100, 140, 300, 341 })
        for (int k = start; k < start + 4; ++k)
        {
            rig.entry (k, -136.99f, 0, sibilant, 0.0f, -3.0f, 0.0f);
            rig.entry (k + 500, -136.99f, 0, plosive, 0.0f, 0.0f, -3.0f);
        }
    const auto image = rig.render();

    auto letterBox = [] (int k) { return juce::Rectangle<int> (14 + k - 6, 30, 14, 11); };
    struct Case
    {
        int k;
        bool letter;
    };
    for (const auto& c : { Case { 100, true }, Case { 140, false }, Case { 300, true }, Case { 341, true } })
    {
        SCOPED_TRACE (c.k);
        EXPECT_EQ (hasColourIn (image, letterBox (c.k), kS, 40), c.letter);
        EXPECT_EQ (hasColourIn (image, letterBox (c.k + 500), kP, 40), c.letter);
        EXPECT_FALSE (hasColourIn (image, letterBox (c.k), kP, 40));

        // The strips: S on the plot's top edge (rows 44, 45), P two pixels above (rows 42, 43).
        const auto x = 14 + c.k + 2;
        EXPECT_LE (colourDistance (image.getPixelAt (x, 44), barOver (empty.getPixelAt (x, 44), kS, 0x80)), 6);
        EXPECT_LE (colourDistance (image.getPixelAt (x, 42), empty.getPixelAt (x, 42)), 2);
        EXPECT_LE (colourDistance (image.getPixelAt (x + 500, 42), barOver (empty.getPixelAt (x + 500, 42), kP, 0x80)), 6);
        EXPECT_LE (colourDistance (image.getPixelAt (x + 500, 44), empty.getPixelAt (x + 500, 44)), 2);
    }
}

TEST (WordMap, LaneClampsLevelChangesToPlusMinus12)
{
    MapRig rig;
    auto withGain = [&rig] (float gainDb)
    {
        for (int k = 0; k < EditorFeed::size; ++k)
            rig.feed.wordGainDb[(size_t) k] = gainDb;
        return rig.render();
    };

    const auto flat = withGain (0.0f);
    const auto up = withGain (12.0f), down = withGain (-12.0f);
    EXPECT_TRUE (uitest::sameImages (withGain (20.0f), up));
    EXPECT_TRUE (uitest::sameImages (withGain (-30.0f), down));

    // The curve runs on the lane's top (y = 170) or bottom (y = 224) edge.
    auto greenness = [] (juce::Colour c) { return c.getGreen() - c.getRed(); };
    EXPECT_GT (greenness (up.getPixelAt (500, 170)), 60);
    EXPECT_GT (greenness (down.getPixelAt (500, 223)), 60);
    EXPECT_LT (greenness (flat.getPixelAt (500, 170)), 10);
    EXPECT_LT (greenness (flat.getPixelAt (500, 223)), 10);
    EXPECT_GT (greenness (flat.getPixelAt (500, 197)), 60);
}

TEST (WordMap, CountOfWordsHeard)
{
    MapRig rig;
    const juce::Rectangle<int> tail (700, 10, 338, 16);

    auto reference = [] (const juce::String& text)
    {
        return uitest::render (1052, 234, 1.0f, juce::Colours::black,
                               [&] (juce::Graphics& g)
                               {
                                   g.setFont (ui::uiFont (10.0f, true));
                                   g.setColour (kAccent);
                                   g.drawText (text, juce::Rectangle<float> (14.0f, 10.0f, 1024.0f, 16.0f),
                                               juce::Justification::centredRight, true);
                               });
    };

    // The count is the only reddish ink at the right of the header row. Backgrounds differ, so
    // compare ink, not pixels: every strongly inked pixel of one is inked in the other.
    auto misses = [&tail] (const juce::Image& a, const juce::Image& b)
    {
        int n = 0;
        for (int y = tail.getY(); y < tail.getBottom(); ++y)
            for (int x = tail.getX(); x < tail.getRight(); ++x)
            {
                const auto ra = a.getPixelAt (x, y).getRed(), rb = b.getPixelAt (x, y).getRed();
                n += ((ra > 190 && rb < 70) || (rb > 190 && ra < 70)) ? 1 : 0;
            }
        return n;
    };

    const auto zero = rig.render();
    EXPECT_EQ (misses (zero, reference ("0 WORDS HEARD")), 0);
    EXPECT_GT (misses (zero, reference ("1 WORDS HEARD")), 3);
    EXPECT_GT (misses (zero, reference ("")), 30);

    rig.feed.wordsHeard = 42;
    EXPECT_EQ (misses (rig.render(), reference ("42 WORDS HEARD")), 0);
}

TEST (WordMap, AsksForARepaintOnlyWhenThePictureWouldChange)
{
    MapRig rig;
    EXPECT_TRUE (rig.map.refresh()); // never painted yet
    const auto silent = rig.render();
    EXPECT_FALSE (rig.map.refresh());

    // Silence scrolling through the ring draws the same picture.
    rig.feed.write = 300;
    EXPECT_FALSE (rig.map.refresh());
    EXPECT_TRUE (uitest::sameImages (rig.render(), silent));

    struct Change
    {
        const char* what;
        std::function<void (EditorFeed&)> apply;
    };
    const Change changes[] = {
        { "a new level", [] (EditorFeed& f) { f.levelDb[5] = -20.0f; } },
        { "a word start", [] (EditorFeed& f) { f.marker[7] = 3; } },
        { "a sibilant flag", [] (EditorFeed& f) { f.flags[9] = sibilant; } },
        { "a level change", [] (EditorFeed& f) { f.wordGainDb[11] = 3.0f; } },
        { "an S reduction", [] (EditorFeed& f) { f.sDb[13] = -2.0f; } },
        { "a P reduction", [] (EditorFeed& f) { f.pDb[15] = -2.0f; } },
        { "the phrase level", [] (EditorFeed& f) { f.phraseLevelDb = -30.0f; } },
        { "the count", [] (EditorFeed& f) { f.wordsHeard = 3; } },
    };
    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.what);
        change.apply (rig.feed);
        EXPECT_TRUE (rig.map.refresh());
        rig.render();
        EXPECT_FALSE (rig.map.refresh());
    }
}
