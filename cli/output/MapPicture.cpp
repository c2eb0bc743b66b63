#include "output/MapPicture.h"

#include "common/Text.h"

#include "dsp/FrameHistory.h"
#include "plugin/EditorFeed.h"
#include "ui/UiKit.h"
#include "ui/WordMap.h"

#include <mutex>

namespace cli
{

namespace
{
    constexpr int ring = EditorFeed::size;
    constexpr int mapWidth = 1052, mapHeight = 234; // the editor's word map
    constexpr int captionHeight = 18, minWidth = 600, maxRows = 120; // 600: the legend and the count side by side

    // Long files are drawn with several entries per column, keeping what the eye looks for: the
    // loudest level, every word start, every S and P.
    std::vector<MapEntry> condense (const std::vector<MapEntry>& map, size_t factor)
    {
        if (factor <= 1)
            return map;
        std::vector<MapEntry> result;
        for (size_t i = 0; i < map.size(); i += factor)
        {
            MapEntry e = map[i];
            double gain = 0;
            const auto end = std::min (map.size(), i + factor);
            for (auto j = i; j < end; ++j)
            {
                const auto& m = map[j];
                e.levelDb = std::max (e.levelDb, m.levelDb);
                e.sDb = std::min (e.sDb, m.sDb);
                e.pDb = std::min (e.pDb, m.pDb);
                e.flags |= m.flags;
                e.decision |= m.decision;
                e.marker = m.marker == 3 || e.marker == 3 ? 3 : (m.marker != 0 ? m.marker : e.marker);
                e.phraseDb = m.phraseDb;
                e.words = m.words;
                gain += m.wordGainDb;
            }
            e.wordGainDb = (float) (gain / (double) (end - i));
            result.push_back (e);
        }
        return result;
    }

    // Fills the feed's ring with one row, stretched to the ring's length when the row is shorter.
    // A stretched word start keeps its tick on its first column only.
    void loadRow (EditorFeed& feed, const MapEntry* row, int count)
    {
        int previous = -1;
        for (int k = 0; k < ring; ++k)
        {
            const int j = std::min (count - 1, (int) ((juce::int64) k * count / ring));
            const auto& e = row[j];
            feed.push ({ e.levelDb, e.wordGainDb, e.sDb, e.pDb, e.flags, (std::uint8_t) (e.marker == 3 && j == previous ? 1 : e.marker),
                         e.decision });
            previous = j;
        }
        feed.phraseLevelDb = row[count - 1].phraseDb;
        feed.wordsHeard = row[count - 1].words;
    }
} // namespace

bool writeMapPicture (const RenderStats& stats, juce::OutputStream& out)
{
    if (stats.sampleRate <= 0 || stats.hopSize <= 0)
        return false;

    // A file shorter than the lookahead leaves no entry: one silent entry draws the empty map.
    const MapEntry silence { -120.0f, 0.0f, 0.0f, 0.0f, elo::FrameFlag::silent, 0, 0, -30.0f, 0 };
    const auto factor = std::max<size_t> (1, (stats.map.size() + (size_t) (ring * maxRows) - 1) / (size_t) (ring * maxRows));
    const auto entries = stats.map.empty() ? std::vector<MapEntry> { silence } : condense (stats.map, factor);
    const auto secondsPerEntry = 4.0 * stats.hopSize / stats.sampleRate * (double) factor;
    const int rows = (int) ((entries.size() + ring - 1) / ring);

    // One column per entry, as in the editor, up to the editor's width; longer files wrap.
    auto rowWidth = [&] (size_t count) { return std::clamp ((int) count + 28, minWidth, mapWidth); };
    const int width = rowWidth (std::min<size_t> (entries.size(), ring));
    juce::Image image (juce::Image::ARGB, width, rows * (mapHeight + captionHeight), true);

    {
        // Painting shares the skin and the font caches of the process.
        static std::mutex paintMutex;
        std::lock_guard<std::mutex> lock (paintMutex);
        installPlateSkin();

        const auto feed = std::make_unique<EditorFeed>();
        WordMap map (*feed);
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xFF0B0B0B));

        for (int r = 0; r < rows; ++r)
        {
            const auto first = (size_t) r * ring;
            const int count = (int) std::min<size_t> (ring, entries.size() - first);
            const int w = rowWidth ((size_t) count);
            const int top = r * (mapHeight + captionHeight);

            g.setFont (ui::uiFont (10.0f, true));
            g.setColour (ui::colours::dim);
            const juce::Rectangle<float> caption (14.0f, (float) top, (float) w - 28.0f, (float) captionHeight);
            g.drawText (describeTime ((double) first * secondsPerEntry), caption, juce::Justification::centredLeft, true);
            g.drawText (describeTime ((double) (first + (size_t) count) * secondsPerEntry), caption, juce::Justification::centredRight,
                        true);

            loadRow (*feed, entries.data() + first, count);
            map.setSize (w, mapHeight);
            juce::Graphics::ScopedSaveState state (g);
            g.setOrigin (0, top + captionHeight);
            g.reduceClipRegion (0, 0, w, mapHeight);
            map.paint (g);
        }
    }

    juce::PNGImageFormat png;
    return png.writeImageToStream (image, out);
}

} // namespace cli
