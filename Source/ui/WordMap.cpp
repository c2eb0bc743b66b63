/*
 * Draws the feed's ring as one picture, oldest entry at the left: level bars over the phrase
 * level, S and P marks, a lane of gain changes and a legend. A timer tick goes through refresh,
 * which copies the feed into latest and compares it with shown; paint takes its own copy into
 * shown and draws from that alone. Each paint builds one Layout from the local bounds, lays down
 * the screen through a cache, then runs four passes, each over what is already there. The passes
 * share that Layout for coordinates and one Scratch for paths, fonts and laid-out text.
 */
#include "WordMap.h"

#include "EditorColours.h"
#include "JuceCompat.h"
#include "dsp/FrameHistory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// The cast picks the withAlpha that takes 0 to 255 rather than the one that takes a fraction: 0x80
// is about half opaque.
juce::Colour alpha (juce::Colour c, int a) { return c.withAlpha ((juce::uint8) a); }

// Unlike the engraved captions on the plate, texts on the screen may end in an ellipsis.
void screenText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> slot, juce::Justification justification)
{
    g.drawText (text, slot, justification, true);
}

struct LegendItem
{
    const char* label;
    juce::Colour colour;
};

// paintLegend walks these with the index of Scratch's legendWidths and legendTexts, both five
// long. A sixth item would not be drawn, and with fewer the loop would read past the end.
const LegendItem legend[] = { { "WORDS", kWordA }, { "BREATHS", kBreath }, { "S", kS }, { "P", kP }, { "LEVEL CHANGE", kGain } };
} // namespace

namespace wordmap
{
void ScreenText::draw (juce::Graphics& g, const juce::Font& f, const juce::String& t, juce::Rectangle<float> a, juce::Justification j)
{
    // A text outside the region being repainted costs no layout, and its kept glyphs stay as they
    // were.
    if (t.isEmpty() || ! g.clipRegionIntersects (a.getSmallestIntegerContainer()))
        return;

    if (! laidOut || t != text || a != area || j != justification || f != font)
    {
        glyphs.clear();
        // The line is set at the origin, where only the width matters for the ellipsis, then moved
        // into the area as a whole.
        glyphs.addCurtailedLineOfText (f, t, 0.0f, 0.0f, a.getWidth(), true);
        glyphs.justifyGlyphs (0, glyphs.getNumGlyphs(), a.getX(), a.getY(), a.getWidth(), a.getHeight(), j);
        font = f;
        text = t;
        area = a;
        justification = j;
        laidOut = true;
    }
    // The colour is not part of what is kept: it comes from g at each draw, so callers set it
    // first.
    glyphs.draw (g);
}

// Every cut takes at most what is left.
Layout::Layout (juce::Rectangle<float> b, int entryCount) : bounds (b)
{
    // In a map of 600 by 300 the content spans x 14 to 586 and y 10 to 290. The header takes y 10
    // to 26, the letters 30 to 46, the lane 236 to 290, and the plot keeps 46 to 230. Only the
    // plot grows with the map's height.
    auto content = b.reduced (14.0f, 10.0f);
    headerRow = content.removeFromTop (16.0f);
    content.removeFromTop (4.0f);
    content.removeFromTop (16.0f); // the row of S and P letters
    laneArea = content.removeFromBottom (54.0f);
    content.removeFromBottom (6.0f);
    plotArea = content;
    // At least one column, so an entry count of zero does not divide by zero. A plot 572 wide
    // gives 1024 entries about 0.56 pixel each.
    colW = plotArea.getWidth() / (float) std::max (entryCount, 1);
    centreY = laneArea.getY() + laneArea.getHeight() / 2.0f;
}

float Layout::y (float levelDb) const
{
    // The scale runs from -66 dB at the plot's bottom to -6 dB at its top, and levels beyond
    // either end stay on the edge. -36 dB gives v = 30, half the height.
    const auto v = levelDb < -66.0f ? 0.0f : std::min (levelDb, -6.0f) + 66.0f;
    return plotArea.getBottom() - plotArea.getHeight() * v / 60.0f;
}

// Gain rises upwards from the centre and is held within 12 dB either way: in a lane 54 high, +6 dB
// lies 13.5 pixels above centreY.
float Layout::yG (float gainDb) const { return centreY - juce::jlimit (-12.0f, 12.0f, gainDb) * (laneArea.getHeight() / 2.0f) / 12.0f; }

void paintScreen (juce::Graphics& g, juce::Rectangle<float> b)
{
    // Only the size of b is used; everything is drawn from the origin, so b has to be local
    // bounds.
    const auto W = b.getWidth(), H = b.getHeight();

    // A light lip one pixel under a dark rim; both reach past the component.
    g.setColour (alpha (juce::Colours::white, 0x1A));
    g.fillRoundedRectangle ({ -3.0f, -2.0f, W + 6.0f, H + 6.0f }, 8.0f);
    g.setColour (juce::Colour (0xFF050605));
    // Inside the component this rim stays visible only in the corners that the screen's own
    // 6-pixel rounding leaves free.
    g.fillRoundedRectangle ({ -3.0f, -3.0f, W + 6.0f, H + 6.0f }, 8.0f);

    // The screen, warmed slightly by the skin's tint.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF0B0807).interpolatedWith (skinStore().screenTint, 0.05f), 0.0f, 0.0f,
                                             juce::Colour (0xFF030303), 0.0f, H, false));
    g.fillRoundedRectangle ({ 0.0f, 0.0f, W, H }, 6.0f);

    // Shade under the bezel's top edge.
    g.setGradientFill (
        juce::ColourGradient (alpha (juce::Colours::black, 0xB2), 0.0f, 0.0f, juce::Colours::transparentBlack, 0.0f, 12.0f, false));
    // The strip ends where its gradient reaches full transparency, so the shade shows no lower
    // edge.
    g.fillRoundedRectangle ({ 0.0f, 0.0f, W, 12.0f }, 6.0f);
}

void paintBars (juce::Graphics& g, const Layout& layout, const Entries& feed, float phraseDb, Scratch& scratch)
{
    const auto& plot = layout.plotArea;
    const auto plotTop = plot.getY(), plotBottom = plot.getBottom();
    const auto colW = layout.colW;

    // The phrase level: dim under the bars, light over them. The dashes are the shapes drawLine
    // would fill one by one; they never touch, so one fill of all of them is the same picture.
    const auto yP = layout.y (phraseDb);
    auto& dashes = scratch.dashes;
    dashes.clear();
    // Four pixels of dash, four of gap, from the same 14-pixel margin that Layout::x uses. The
    // path is filled again after the bars, so nothing between may change it.
    for (auto dx = 14.0f; dx < 14.0f + plot.getWidth(); dx += 8.0f)
        dashes.addLineSegment ({ dx, yP, dx + 4.0f, yP }, 1.0f);
    g.setColour (alpha (ui::colours::border, 0xB2));
    g.fillPath (dashes);

    // Level bars. Counting word starts from the left edge decides the colour, so neighbouring
    // words alternate even where the engine's own 1 / 2 markers would repeat.
    const auto noWord = alpha (ui::colours::dim, 0x40), breath = alpha (kBreath, 0x8C);
    const auto wordA = alpha (kWordA, 0xBF), wordB = alpha (kWordB, 0xBF), tick = alpha (juce::Colours::white, 0x8C);
    // Entries before the first start in view take kWordB. The first start turns the colour to
    // kWordA, the second back to kWordB, and so on.
    bool odd = false;
    for (int k = 0; k < feed.count; ++k)
    {
        const auto marker = feed.marker[k];
        // Marker 0 outranks the flags. Within a word, soft without voiced gets the breath colour,
        // while soft and voiced together keep the word's colour.
        const auto entryFlags = feed.flags[k];
        const bool start = marker == 3;
        if (start)
            odd = ! odd;

        if (marker == 0)
            g.setColour (noWord);
        else if ((entryFlags & (elo::FrameFlag::soft | elo::FrameFlag::voiced)) == elo::FrameFlag::soft)
            g.setColour (breath);
        else
            g.setColour (odd ? wordA : wordB);

        // Columns are rarely whole pixels wide, so each bar reaches 0.6 pixel into the next to
        // hide the seam between them. A level at or below -66 dB gives a bar of no height.
        const auto top = layout.y (feed.levelDb[k]);
        g.fillRect (juce::Rectangle<float> (layout.x (k), top, colW + 0.6f, plotBottom - top));

        if (start)
        {
            // The tick spans the full plot height, so a word that starts quietly still shows where
            // it begins.
            g.setColour (tick);
            g.fillRect (juce::Rectangle<float> (layout.x (k), plotTop, 1.0f, plot.getHeight()));
        }
    }

    g.setColour (alpha (juce::Colours::white, 0x59));
    g.fillPath (dashes);

    // Phrase tag at the right end of the line.
    const juce::Rectangle<float> tag (plot.getRight() - 84.0f, yP - 7.0f, 84.0f, 14.0f);
    g.setColour (alpha (ui::colours::well, 0xE6));
    g.fillRoundedRectangle (tag, 3.0f);
    g.setFont (scratch.tagFont);
    g.setColour (ui::colours::dim);
    scratch.tag.draw (g, scratch.tagFont, "PHRASE LEVEL", tag, juce::Justification::centred);
}

void paintMarks (juce::Graphics& g, const Layout& layout, const Entries& feed, Scratch& scratch)
{
    const auto plotTop = layout.plotArea.getY();
    const auto colW = layout.colW;

    // A letter at the start of a stretch (one per 40 pixels at most), a strip wherever the
    // reduction acted.
    g.setFont (scratch.letterFont);
    const auto sStrip = alpha (kS, 0x80), pStrip = alpha (kP, 0x80);
    // With no flags before the first entry, a stretch already running at the left edge counts as
    // starting there; the far negative positions let the first letter of each kind pass the
    // distance test.
    std::uint8_t prev = 0;
    auto lastS = -1.0e9f, lastP = -1.0e9f;
    for (int k = 0; k < feed.count; ++k)
    {
        const auto f = feed.flags[k];
        const auto xk = layout.x (k);
        // The fixed y of 30 and height of 16 are the row the Layout constructor leaves free above
        // the plot; the two have to change together.
        const juce::Rectangle<float> letter (xk - 6.0f, 30.0f, 14.0f, 16.0f);

        // Starts at x 100, 130 and 150 give letters at 100 and 150: the skipped one does not move
        // lastS. S and P keep separate distances, so one never suppresses the other.
        if ((prev & elo::FrameFlag::sibilant) == 0 && (f & elo::FrameFlag::sibilant) != 0 && xk - lastS > 40.0f)
        {
            g.setColour (kS);
            screenText (g, "S", letter, juce::Justification::centred);
            lastS = xk;
        }

        if ((prev & elo::FrameFlag::plosive) == 0 && (f & elo::FrameFlag::plosive) != 0 && xk - lastP > 40.0f)
        {
            g.setColour (kP);
            screenText (g, "P", letter, juce::Justification::centred);
            lastP = xk;
        }

        // Reductions of 0.3 dB or less leave no strip. The S strip sits directly on the plot's top
        // edge and the P strip on top of it, so an entry can show both.
        if (feed.sDb[k] < -0.3f)
        {
            g.setColour (sStrip);
            g.fillRect (juce::Rectangle<float> (xk, plotTop - 2.0f, colW + 0.6f, 2.0f));
        }

        if (feed.pDb[k] < -0.3f)
        {
            g.setColour (pStrip);
            g.fillRect (juce::Rectangle<float> (xk, plotTop - 4.0f, colW + 0.6f, 2.0f));
        }

        prev = f;
    }
}

void paintLane (juce::Graphics& g, const Layout& layout, const Entries& feed, Scratch& scratch)
{
    const auto& lane = layout.laneArea;
    const auto plotWidth = layout.plotArea.getWidth(), plotRight = layout.plotArea.getRight();
    const auto centreY = layout.centreY;
    const auto n = feed.count;

    // Zero line.
    g.setColour (alpha (ui::colours::border, 0xCC));
    // Truncating puts the one-pixel line on a whole pixel at scale 1, where a fractional y would
    // blur it over two rows. The curve keeps the exact centreY.
    if (plotWidth > 0.0f)
        g.fillRect (juce::Rectangle<float> (14.0f, std::trunc (centreY), plotWidth, 1.0f));

    // Level changes: a filled area against the zero line under a stroked curve. The paths keep
    // their storage from one paint to the next.
    if (n > 0)
    {
        auto& line = scratch.line;
        auto& area = scratch.area;
        line.clear();
        area.clear();
        // A path stores three floats per point, its kind and two coordinates. The line has n
        // points; the area has n + 2 and a closing mark, 3n + 7 floats, so neither grows while
        // being filled.
        line.preallocateSpace (3 * n + 3);
        area.preallocateSpace (3 * n + 9);
        line.startNewSubPath (layout.x (0), layout.yG (feed.wordGainDb[0]));
        area.startNewSubPath (layout.x (0), centreY);
        area.lineTo (layout.x (0), layout.yG (feed.wordGainDb[0]));
        for (int k = 1; k < n; ++k)
        {
            const auto point = juce::Point<float> (layout.x (k), layout.yG (feed.wordGainDb[k]));
            line.lineTo (point);
            area.lineTo (point);
        }
        // The last point lies one column short of the plot's right edge, so the area slopes back
        // to the zero line across that column.
        area.lineTo (plotRight, centreY);
        area.closeSubPath();

        g.setColour (alpha (kGain, 0x2E));
        g.fillPath (area);

        // What strokePath does, into a path of our own.
        juce::PathStrokeType (1.6f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt)
            .createStrokedPath (scratch.stroke, line, {}, g.getInternalContext().getPhysicalPixelScaleFactor());
        // The stroke is built at the context's physical pixel scale, so the curve stays smooth on
        // a scaled display.
        g.setColour (kGain);
        g.fillPath (scratch.stroke);
    }

    // The lane's scale and name, over the curve.
    g.setFont (scratch.tagFont);
    g.setColour (alpha (ui::colours::dim, 0xCC));
    const juce::Rectangle<float> laneTopRow (14.0f, lane.getY(), plotWidth, 12.0f);
    const juce::Rectangle<float> laneBottomRow (14.0f, lane.getBottom() - 12.0f, plotWidth, 12.0f);
    // Each text has a ScreenText of its own; one shared between them would be laid out again at
    // every draw.
    scratch.laneTop.draw (g, scratch.tagFont, "+12", laneTopRow, juce::Justification::topRight);
    scratch.laneName.draw (g, scratch.tagFont, "LEVEL CHANGE", laneTopRow, juce::Justification::topLeft);
    scratch.laneBottom.draw (g, scratch.tagFont, "-12", laneBottomRow, juce::Justification::bottomRight);
}

void paintLegend (juce::Graphics& g, const Layout& layout, const juce::String& countText, Scratch& scratch)
{
    // Swatch, gap, label, each cut from the left of the row.
    g.setFont (scratch.legendFont);
    // Labels and font are fixed, so the widths are measured once. Whoever changes legendFont has
    // to clear measured as well.
    if (! scratch.measured)
    {
        for (size_t i = 0; i < scratch.legendWidths.size(); ++i)
            scratch.legendWidths[i] = std::ceil (compat::stringWidth (scratch.legendFont, legend[i].label));
        scratch.measured = true;
    }

    // A copy, so that the cuts leave headerRow whole for the count drawn at its right end.
    auto row = layout.headerRow;
    for (size_t i = 0; i < scratch.legendWidths.size(); ++i)
    {
        const auto swatchSlot = row.removeFromLeft (14.0f);
        g.setColour (legend[i].colour);
        g.fillRoundedRectangle (juce::Rectangle<float> (10.0f, 10.0f).withCentre (swatchSlot.getCentre()), 2.0f);
        row.removeFromLeft (6.0f);

        // The 18 pixels are the gap to the next item. A label measuring 40.3 is rounded up to 41,
        // so its item takes 14 + 6 + 41 + 18 = 79 pixels.
        const auto textSlot = row.removeFromLeft (scratch.legendWidths[i] + 18.0f);
        g.setColour (ui::colours::dim);
        scratch.legendTexts[i].draw (g, scratch.legendFont, legend[i].label, textSlot, juce::Justification::centredLeft);
    }

    // The count of words heard, at the right end of the same row.
    g.setColour (kAccent);
    scratch.count.draw (g, scratch.legendFont, countText, layout.headerRow, juce::Justification::centredRight);
}
} // namespace wordmap

//==============================================================================
void WordMap::Feed::read (const EditorFeed& feed)
{
    // The oldest few entries may already belong to the next pass, which is harmless on screen.
    size_t k = 0;
    // k is not checked against the arrays, so this relies on readRing calling back at most
    // entryCount times.
    feed.readRing (
        [this, &k] (const EditorFeed::Entry& e)
        {
            levelDb[k] = e.levelDb;
            wordGainDb[k] = e.wordGainDb;
            sDb[k] = e.sDb;
            pDb[k] = e.pDb;
            flags[k] = e.flags;
            marker[k] = e.marker;
            ++k;
        });
    // These two are loaded separately after the ring, so they may be slightly newer than the
    // entries.
    phraseDb = feed.phraseLevelDb.load();
    words = feed.wordsHeard.load();
}

bool WordMap::Feed::samePicture (const Feed& other) const
{
    // Bit for bit: a scrolled ring of identical entries (silence) draws the same picture.
    auto same = [] (const auto& a, const auto& b) { return std::memcmp (&a, &b, sizeof (a)) == 0; };
    // Comparing bytes lets a NaN match itself, which == would not. Zero and negative zero count as
    // different, which costs at most one needless repaint.
    return same (levelDb, other.levelDb) && same (wordGainDb, other.wordGainDb) && same (sDb, other.sDb) && same (pDb, other.pDb)
           && same (flags, other.flags) && same (marker, other.marker) && same (phraseDb, other.phraseDb) && words == other.words;
}

wordmap::Entries WordMap::Feed::entries() const
{
    // The pointers lead into this Feed, so they last as long as it does and see whatever the next
    // read writes. Four of them share a type: their order has to follow the fields of Entries, as
    // the compiler would not notice a swap.
    return { levelDb.data(), wordGainDb.data(), sDb.data(), pDb.data(), flags.data(), marker.data(), entryCount };
}

//==============================================================================
WordMap::WordMap (const EditorFeed& feed) : feedRef (feed) {}

void WordMap::setBackdrop (std::function<void (juce::Graphics&)> painter)
{
    backdrop = std::move (painter);
    // The image format follows the opacity just set, since RGB has no alpha to let the parent
    // through. The cached picture holds the old backdrop, so it is dropped before the repaint. An
    // empty painter makes the map transparent again.
    setOpaque (backdrop != nullptr);
    screenCache.format = isOpaque() ? juce::Image::RGB : juce::Image::ARGB;
    screenCache.invalidate();
    repaint();
}

bool WordMap::refresh()
{
    latest.read (feedRef);
    // Before the first paint shown holds only its initial zeros, which a feed at rest could match,
    // hence the painted flag. shown changes only in paint, so a difference keeps asking for a
    // repaint until one happens.
    if (painted && latest.samePicture (shown))
        return false;

    repaint();
    return true;
}

void WordMap::paint (juce::Graphics& g)
{
    shown.read (feedRef);
    painted = true;

    // countShown begins at -1, so the first paint builds the text even for zero words; later ones
    // build it only when the number changes.
    if (shown.words != countShown)
    {
        countShown = shown.words;
        countText = juce::String (countShown) + " WORDS HEARD";
    }

    const auto bounds = getLocalBounds().toFloat();
    const wordmap::Layout layout (bounds, entryCount);

    screenCache.draw (g, *this, getLocalBounds(),
                      [this, &bounds] (juce::Graphics& sg)
                      {
                          if (backdrop != nullptr)
                          {
                              // Keeps any clip, transform or colour the backdrop sets from
                              // reaching paintScreen.
                              const juce::Graphics::ScopedSaveState state (sg);
                              backdrop (sg);
                          }
                          wordmap::paintScreen (sg, bounds);
                      });
    const auto entries = shown.entries();
    wordmap::paintBars (g, layout, entries, shown.phraseDb, scratch);
    wordmap::paintMarks (g, layout, entries, scratch);
    wordmap::paintLane (g, layout, entries, scratch);
    wordmap::paintLegend (g, layout, countText, scratch);
}
