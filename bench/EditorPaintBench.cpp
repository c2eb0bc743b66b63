// The editor's painting with the software renderer, on one core:
// - one word-map tick: the entries 33 ms of speech adds to the feed, the editor's timer, then the
//   repaint of the word map's region the way a window repaints it (the editor under it, then the map);
// - a full editor frame at its size, at scale 1 and 2.
// Both paint into an RGB image, as a window does for an opaque editor on Linux.
#include "TestSignals.h"
#include "plugin/PluginProcessor.h"
#include "ui/PluginEditor.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
// Publishes a synthetic word map (testsig::wordMapEntry) and meter values that move with it.
struct FeedWriter
{
    ElocitaProcessor& p;
    int serial = 0;

    void publish (int count)
    {
        for (int n = 0; n < count; ++n, ++serial)
            p.feed.push (testsig::wordMapEntry (serial));
        p.feed.wordsHeard = serial / 50;
        p.feed.phraseLevelDb = -28.0f;
        p.inputPeakDb = -12.0f + (float) (serial % 7);
        p.outputPeakDb = -14.0f + (float) (serial % 5);
    }
};

struct Rig
{
    juce::ScopedJuceInitialiser_GUI gui;
    ElocitaProcessor processor;
    FeedWriter feed { processor };
    std::unique_ptr<ElocitaEditor> editor;

    Rig()
    {
        processor.prepareToPlay (48000.0, 512);
        editor = std::make_unique<ElocitaEditor> (processor);
        editor->stopTimer();
        feed.publish (EditorFeed::size);
        editor->timerCallback();
    }
};

Rig& rig()
{
    static Rig r;
    return r;
}

void paintRegion (ElocitaEditor& editor, juce::Image& image, juce::Rectangle<int> region, float scale)
{
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    g.reduceClipRegion (region);
    editor.paintEntireComponent (g, false);
}
} // namespace

// 33 ms at 48 kHz is 1584 samples: about six entries of 256 samples (4 hops of 64).
static void BM_WordMapTick (benchmark::State& state)
{
    auto& r = rig();
    juce::Image image (juce::Image::RGB, r.editor->getWidth(), r.editor->getHeight(), true, juce::SoftwareImageType());
    paintRegion (*r.editor, image, r.editor->getLocalBounds(), 1.0f);
    const auto region = r.editor->wordMap.getBounds();

    for (auto _ : state)
    {
        r.feed.publish (6);
        r.editor->timerCallback();
        paintRegion (*r.editor, image, region, 1.0f);
        benchmark::DoNotOptimize (image.getPixelAt (100, 200));
    }
}
BENCHMARK (BM_WordMapTick)->Unit (benchmark::kMicrosecond);

static void BM_EditorFullPaint (benchmark::State& state)
{
    auto& r = rig();
    const auto scale = (float) state.range (0);
    juce::Image image (juce::Image::RGB, juce::roundToInt ((float) r.editor->getWidth() * scale),
                       juce::roundToInt ((float) r.editor->getHeight() * scale), true, juce::SoftwareImageType());

    for (auto _ : state)
    {
        paintRegion (*r.editor, image, r.editor->getLocalBounds(), scale);
        benchmark::DoNotOptimize (image.getPixelAt (100, 200));
    }
}
BENCHMARK (BM_EditorFullPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
