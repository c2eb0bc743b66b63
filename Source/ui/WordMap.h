#pragma once

#include "UiKit.h"
#include "plugin/EditorFeed.h"

#include <array>
#include <cstdint>
#include <functional>

namespace wordmap
{
// A run of feed entries as plain values, oldest first.
struct Entries
{
    const float* levelDb;
    const float* wordGainDb;
    const float* sDb;
    const float* pDb;
    const std::uint8_t* flags;
    const std::uint8_t* marker;
    int count;
};

// Where the parts of the screen lie in a map of the given size, and its scales; the entries
// share the plot's width column by column.
struct Layout
{
    Layout (juce::Rectangle<float> bounds, int entryCount);

    float x (int k) const { return 14.0f + (float) k * colW; }
    float y (float levelDb) const;
    float yG (float gainDb) const;

    juce::Rectangle<float> bounds, headerRow, laneArea, plotArea;
    float colW, centreY;
};

// One line of screen text laid out exactly as Graphics::drawText lays it out (ellipsis
// allowed), kept until its font, text or place changes.
struct ScreenText
{
    void draw (juce::Graphics& g, const juce::Font& font, const juce::String& text, juce::Rectangle<float> area,
               juce::Justification justification);

    juce::GlyphArrangement glyphs;
    juce::Font font;
    juce::String text;
    juce::Rectangle<float> area;
    juce::Justification justification { 0 };
    bool laidOut = false;
};

// Paths, fonts and texts kept between paints, so that a paint allocates none of its own.
struct Scratch
{
    ScreenText tag, laneTop, laneName, laneBottom, count;
    std::array<ScreenText, 5> legendTexts;
    juce::Path line, area, stroke, dashes;
    juce::Font tagFont { ui::uiFont (9.0f, true) };
    juce::Font letterFont { ui::uiFont (11.0f, true) };
    juce::Font legendFont { ui::uiFont (10.0f, true) };
    std::array<float, 5> legendWidths {};
    bool measured = false;
};

// The bezel, the dark screen and its top shade: what never changes with the feed.
void paintScreen (juce::Graphics& g, juce::Rectangle<float> bounds);

// Over the screen, in this order:
// the level bars coloured by word, with the phrase level under and over them and its tag;
void paintBars (juce::Graphics& g, const Layout& layout, const Entries& entries, float phraseDb, Scratch& scratch);

// the S and P letters over the plot and the strips where the reductions acted;
void paintMarks (juce::Graphics& g, const Layout& layout, const Entries& entries, Scratch& scratch);

// the lane of level changes: its zero line, the curve with its area, its scale and name;
void paintLane (juce::Graphics& g, const Layout& layout, const Entries& entries, Scratch& scratch);

// the legend and the count of words heard in the header row.
void paintLegend (juce::Graphics& g, const Layout& layout, const juce::String& countText, Scratch& scratch);
} // namespace wordmap

// The screen of the last 1024 feed entries: level bars coloured by word, the phrase level, S and P
// marks, the lane of level changes, the legend and the count of words heard. Every paint reads the
// feed afresh; the editor's timer asks for a repaint only when the picture would change.
class WordMap : public juce::Component
{
public:
    explicit WordMap (const EditorFeed& feed);

    void paint (juce::Graphics&) override;

    // [message thread] The editor's tick: repaints when the feed differs from what is on screen.
    // Returns whether it asked for a repaint.
    bool refresh();

    // What lies behind the map (in the map's coordinates). The bezel's rounded corners let a trace
    // of it through; with it the map paints every pixel of its area itself and is opaque.
    void setBackdrop (std::function<void (juce::Graphics&)> painter);

    const EditorFeed& feedRef;

    static constexpr int entryCount = EditorFeed::size;

    // One pass through the ring, oldest entry first, taken at once so that a whole picture comes
    // from the same write position.
    struct Feed
    {
        std::array<float, entryCount> levelDb {}, wordGainDb {}, sDb {}, pDb {};
        std::array<std::uint8_t, entryCount> flags {}, marker {};
        float phraseDb = 0.0f;
        int words = 0;

        void read (const EditorFeed& feed);
        bool samePicture (const Feed& other) const;
        wordmap::Entries entries() const;
    };

private:
    Feed shown, latest;
    bool painted = false;
    int countShown = -1;
    juce::String countText;
    ui::PaintCache screenCache;
    std::function<void (juce::Graphics&)> backdrop;
    wordmap::Scratch scratch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WordMap)
};
