#include "WordMap.h"

#include "EditorColours.h"
#include "JuceCompat.h"
#include "PluginProcessor.h"
#include "UiKit.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
    constexpr int entries = ElocitaProcessor::mapSize;

    // One pass through the ring, oldest entry first, taken at the start of a paint so that the
    // whole picture comes from the same write position.
    struct Snapshot
    {
        std::array<float, entries> levelDb {}, wordGainDb {}, sDb {}, pDb {};
        std::array<std::uint8_t, entries> flags {}, marker {};
        float phraseDb = 0.0f;
        int words = 0;

        explicit Snapshot (const ElocitaProcessor& p)
        {
            // Entries older than mapWrite are complete once it is read; the oldest few may already
            // belong to the next pass, which is harmless on screen.
            const auto start = p.mapWrite.load();
            for (int k = 0; k < entries; ++k)
            {
                const auto i = (size_t) ((start + k) % entries);
                const auto kk = (size_t) k;
                levelDb[kk] = p.mapLevelDb[i].load (std::memory_order_relaxed);
                wordGainDb[kk] = p.mapWordGainDb[i].load (std::memory_order_relaxed);
                sDb[kk] = p.mapSDb[i].load (std::memory_order_relaxed);
                pDb[kk] = p.mapPDb[i].load (std::memory_order_relaxed);
                flags[kk] = p.mapFlags[i].load (std::memory_order_relaxed);
                marker[kk] = p.mapMarker[i].load (std::memory_order_relaxed);
            }
            phraseDb = p.phraseLevelDb.load();
            words = p.wordsHeard.load();
        }
    };

    // Unlike the engraved captions on the plate, texts on the screen may end in an ellipsis.
    void screenText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> slot,
                     juce::Justification justification)
    {
        g.drawText (text, slot, justification, true);
    }
} // namespace

WordMap::WordMap (ElocitaProcessor& processor) : processorRef (processor) {}

void WordMap::paint (juce::Graphics& g)
{
    const Snapshot feed (processorRef);

    const auto W = (float) getWidth(), H = (float) getHeight();
    const auto white = juce::Colours::white, black = juce::Colours::black;
    auto alpha = [] (juce::Colour c, int a) { return c.withAlpha ((juce::uint8) a); };

    // Geometry: every cut takes at most what is left.
    auto content = getLocalBounds().toFloat().reduced (14.0f, 10.0f);
    const auto headerRow = content.removeFromTop (16.0f);
    content.removeFromTop (4.0f);
    content.removeFromTop (16.0f); // the row of S and P letters
    const auto laneArea = content.removeFromBottom (54.0f);
    content.removeFromBottom (6.0f);
    const auto plotArea = content;

    const auto plotTop = plotArea.getY(), plotBottom = plotArea.getBottom();
    const auto plotRight = plotArea.getRight(), plotWidth = plotArea.getWidth(), plotHeight = plotArea.getHeight();
    const auto colW = plotWidth / (float) entries;
    auto x = [&] (int k) { return 14.0f + (float) k * colW; };

    auto y = [&] (float levelDb)
    {
        const auto v = levelDb < -66.0f ? 0.0f : std::min (levelDb, -6.0f) + 66.0f;
        return plotBottom - plotHeight * v / 60.0f;
    };

    const auto centreY = laneArea.getY() + laneArea.getHeight() / 2.0f;
    auto yG = [&] (float gainDb)
    {
        return centreY - juce::jlimit (-12.0f, 12.0f, gainDb) * (laneArea.getHeight() / 2.0f) / 12.0f;
    };

    // 1. Bezel, a light lip one pixel under a dark rim.
    g.setColour (alpha (white, 0x1A));
    g.fillRoundedRectangle ({ -3.0f, -2.0f, W + 6.0f, H + 6.0f }, 8.0f);
    g.setColour (juce::Colour (0xFF050605));
    g.fillRoundedRectangle ({ -3.0f, -3.0f, W + 6.0f, H + 6.0f }, 8.0f);

    // 2. Screen, warmed slightly by the skin's tint.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF0B0807).interpolatedWith (skinStore().screenTint, 0.05f),
                                             0.0f, 0.0f, juce::Colour (0xFF030303), 0.0f, H, false));
    g.fillRoundedRectangle ({ 0.0f, 0.0f, W, H }, 6.0f);

    // 3. Shade under the bezel's top edge.
    g.setGradientFill (juce::ColourGradient (alpha (black, 0xB2), 0.0f, 0.0f, juce::Colours::transparentBlack,
                                             0.0f, 12.0f, false));
    g.fillRoundedRectangle ({ 0.0f, 0.0f, W, 12.0f }, 6.0f);

    // 4. and 6. The phrase level: dim under the bars, light over them.
    const auto yP = y (feed.phraseDb);
    auto phraseDashes = [&]
    {
        for (auto dx = 14.0f; dx < 14.0f + plotWidth; dx += 8.0f)
            g.drawLine (dx, yP, dx + 4.0f, yP, 1.0f);
    };
    g.setColour (alpha (ui::colours::border, 0xB2));
    phraseDashes();

    // 5. Level bars. Counting word starts from the left edge decides the colour, so neighbouring
    // words alternate even where the engine's own 1 / 2 markers would repeat.
    bool odd = false;
    for (int k = 0; k < entries; ++k)
    {
        const auto kk = (size_t) k;
        const auto marker = feed.marker[kk];
        const auto entryFlags = feed.flags[kk];
        const bool start = marker == 3;
        if (start)
            odd = ! odd;

        if (marker == 0)
            g.setColour (alpha (ui::colours::dim, 0x40));
        else if ((entryFlags & (elo::FrameFlag::soft | elo::FrameFlag::voiced)) == elo::FrameFlag::soft)
            g.setColour (alpha (kBreath, 0x8C));
        else
            g.setColour (alpha (odd ? kWordA : kWordB, 0xBF));

        const auto top = y (feed.levelDb[kk]);
        g.fillRect (juce::Rectangle<float> (x (k), top, colW + 0.6f, plotBottom - top));

        if (start)
        {
            g.setColour (alpha (white, 0x8C));
            g.fillRect (juce::Rectangle<float> (x (k), plotTop, 1.0f, plotHeight));
        }
    }

    g.setColour (alpha (white, 0x59));
    phraseDashes();

    // 7. Phrase tag at the right end of the line.
    const juce::Rectangle<float> tag (plotRight - 84.0f, yP - 7.0f, 84.0f, 14.0f);
    g.setColour (alpha (ui::colours::well, 0xE6));
    g.fillRoundedRectangle (tag, 3.0f);
    g.setFont (ui::uiFont (9.0f, true));
    g.setColour (ui::colours::dim);
    screenText (g, "PHRASE LEVEL", tag, juce::Justification::centred);

    // 8. S and P: a letter at the start of a stretch (one per 40 pixels at most), a strip wherever
    // the reduction acted.
    g.setFont (ui::uiFont (11.0f, true));
    std::uint8_t prev = 0;
    auto lastS = -1.0e9f, lastP = -1.0e9f;
    for (int k = 0; k < entries; ++k)
    {
        const auto kk = (size_t) k;
        const auto f = feed.flags[kk];
        const auto xk = x (k);
        const juce::Rectangle<float> letter (xk - 6.0f, 30.0f, 14.0f, 16.0f);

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

        if (feed.sDb[kk] < -0.3f)
        {
            g.setColour (alpha (kS, 0x80));
            g.fillRect (juce::Rectangle<float> (xk, plotTop - 2.0f, colW + 0.6f, 2.0f));
        }

        if (feed.pDb[kk] < -0.3f)
        {
            g.setColour (alpha (kP, 0x80));
            g.fillRect (juce::Rectangle<float> (xk, plotTop - 4.0f, colW + 0.6f, 2.0f));
        }

        prev = f;
    }

    // 9. Lane zero line.
    g.setColour (alpha (ui::colours::border, 0xCC));
    if (plotWidth > 0.0f)
        g.fillRect (juce::Rectangle<float> (14.0f, std::trunc (centreY), plotWidth, 1.0f));

    // 10. Level changes: a filled area against the zero line under a stroked curve.
    juce::Path line, area;
    line.startNewSubPath (x (0), yG (feed.wordGainDb[0]));
    area.startNewSubPath (x (0), centreY);
    area.lineTo (x (0), yG (feed.wordGainDb[0]));
    for (int k = 1; k < entries; ++k)
    {
        const auto point = juce::Point<float> (x (k), yG (feed.wordGainDb[(size_t) k]));
        line.lineTo (point);
        area.lineTo (point);
    }
    area.lineTo (plotRight, centreY);
    area.closeSubPath();

    g.setColour (alpha (kGain, 0x2E));
    g.fillPath (area);
    g.setColour (kGain);
    g.strokePath (line, juce::PathStrokeType (1.6f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    // 11. Lane labels.
    g.setFont (ui::uiFont (9.0f, true));
    g.setColour (alpha (ui::colours::dim, 0xCC));
    const juce::Rectangle<float> laneTopRow (14.0f, laneArea.getY(), plotWidth, 12.0f);
    const juce::Rectangle<float> laneBottomRow (14.0f, laneArea.getBottom() - 12.0f, plotWidth, 12.0f);
    screenText (g, "+12", laneTopRow, juce::Justification::topRight);
    screenText (g, "LEVEL CHANGE", laneTopRow, juce::Justification::topLeft);
    screenText (g, "-12", laneBottomRow, juce::Justification::bottomRight);

    // 12. Legend.
    const auto legendFont = ui::uiFont (10.0f, true);
    g.setFont (legendFont);
    struct Item
    {
        const char* label;
        juce::Colour colour;
    };
    const Item legend[] = { { "WORDS", kWordA }, { "BREATHS", kBreath }, { "S", kS }, { "P", kP }, { "LEVEL CHANGE", kGain } };

    auto row = headerRow;
    for (const auto& item : legend)
    {
        const auto swatchSlot = row.removeFromLeft (14.0f);
        g.setColour (item.colour);
        g.fillRoundedRectangle (juce::Rectangle<float> (10.0f, 10.0f).withCentre (swatchSlot.getCentre()), 2.0f);
        row.removeFromLeft (6.0f);

        const auto textSlot = row.removeFromLeft (std::ceil (compat::stringWidth (legendFont, item.label)) + 18.0f);
        g.setColour (ui::colours::dim);
        screenText (g, item.label, textSlot, juce::Justification::centredLeft);
    }

    // 13. Words heard.
    g.setColour (kAccent);
    screenText (g, juce::String (feed.words) + " WORDS HEARD", headerRow, juce::Justification::centredRight);
}
