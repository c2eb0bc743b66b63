// The plug-in window on a real processor: layout, tooltips, bindings, painting, the timer's meters
// and captions, and teardown.

#include <gtest/gtest.h>

#include "JuceCompat.h"
#include "TestSignals.h"
#include "UiKitTestHelpers.h"
#include "plugin/PluginProcessor.h"
#include "ui/PluginEditor.h"

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

using uitest::luminance;

namespace
{
void setParameter (ElocitaProcessor& processor, const char* id, float plainValue)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

// Mean luminance of a column or row strip of the image.
float meanLuminance (const juce::Image& image, juce::Rectangle<int> area)
{
    double sum = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            sum += luminance (image.getPixelAt (x, y));
    return (float) (sum / (double) (area.getWidth() * area.getHeight()));
}

juce::Image plateOnly (ElocitaEditor& editor)
{
    return uitest::render (editor.getWidth(), editor.getHeight(), 1.0f, juce::Colours::black,
                           [&] (juce::Graphics& g) { editor.paint (g); });
}
} // namespace

//==============================================================================
TEST (EditorLayout, EveryRectangleAtTheWindowSize)
{
    ElocitaProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> created (processor.createEditor());
    auto* editor = dynamic_cast<ElocitaEditor*> (created.get());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1192, 640));
    EXPECT_FALSE (editor->isResizable());

    struct Row
    {
        const char* name;
        juce::Rectangle<int> actual, expected;
    };
    const Row rows[] = {
        { "gainMatchButton", editor->gainMatchButton.getBounds(), { 956, 23, 170, 30 } },
        { "compareButton", editor->compareButton.getBounds(), { 788, 23, 160, 30 } },
        { "presetBar", editor->presetBar->getBounds(), { 502, 19, 270, 38 } },
        { "mapArea", editor->mapArea, { 56, 74, 1080, 290 } },
        { "wordMap", editor->wordMap.getBounds(), { 70, 118, 1052, 234 } },
        { "wordsArea", editor->wordsArea, { 56, 376, 390, 246 } },
        { "soundsArea", editor->soundsArea, { 458, 376, 440, 246 } },
        { "masterArea", editor->masterArea, { 910, 376, 226, 246 } },
        { "evenKnob", editor->evenKnob.getBounds(), { 70, 424, 120, 186 } },
        { "endingsKnob", editor->endingsKnob.getBounds(), { 190, 424, 120, 186 } },
        { "consonantsKnob", editor->consonantsKnob.getBounds(), { 310, 424, 122, 186 } },
        { "voiceSwitch", editor->voiceSwitch.getBounds(), { 502, 580, 352, 30 } },
        { "sKnob", editor->sKnob.getBounds(), { 472, 424, 137, 150 } },
        { "pKnob", editor->pKnob.getBounds(), { 609, 424, 137, 150 } },
        { "breathsKnob", editor->breathsKnob.getBounds(), { 746, 424, 138, 150 } },
        { "inMeter", editor->inMeter.getBounds(), { 926, 424, 194, 16 } },
        { "outMeter", editor->outMeter.getBounds(), { 926, 443, 194, 16 } },
        { "listenButton", editor->listenButton.getBounds(), { 928, 580, 190, 30 } },
        { "mixKnob", editor->mixKnob.getBounds(), { 924, 467, 99, 107 } },
        { "outputKnob", editor->outputKnob.getBounds(), { 1023, 467, 99, 107 } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (row.actual, row.expected);
    }

    // Stacking: the children in their order of addition, the tooltip window always on top.
    EXPECT_EQ (editor->getChildComponent (editor->getNumChildComponents() - 1), &editor->tooltipWindow);
    const juce::Component* order[] = { editor->presetBar.get(), &editor->compareButton, &editor->gainMatchButton, &editor->wordMap,
                                       &editor->evenKnob,       &editor->endingsKnob,   &editor->consonantsKnob,  &editor->sKnob,
                                       &editor->pKnob,          &editor->breathsKnob,   &editor->voiceSwitch,     &editor->listenButton,
                                       &editor->mixKnob,        &editor->outputKnob,    &editor->inMeter,         &editor->outMeter };
    std::vector<int> indices;
    for (auto* child : order)
        indices.push_back (editor->getIndexOfChildComponent (child));
    for (size_t i = 0; i < indices.size(); ++i)
    {
        SCOPED_TRACE ((int) i);
        EXPECT_GE (indices[i], 0);
        if (i > 0)
        {
            EXPECT_GT (indices[i], indices[i - 1]);
        }
    }
}

TEST (EditorLayout, ForcedSmallSizesGiveNoNegativeRectangles)
{
    ElocitaProcessor processor;
    ElocitaEditor editor (processor);

    for (const auto size : { juce::Point<int> (0, 0), juce::Point<int> (60, 40), juce::Point<int> (300, 200), juce::Point<int> (1191, 100),
                             juce::Point<int> (150, 639) })
    {
        SCOPED_TRACE (size.toString());
        editor.setSize (size.x, size.y);

        for (const auto& area : { editor.mapArea, editor.wordsArea, editor.soundsArea, editor.masterArea })
        {
            EXPECT_GE (area.getWidth(), 0);
            EXPECT_GE (area.getHeight(), 0);
        }

        // Every cut stays inside what is left, so nothing but the fixed-size header controls can
        // stick out of the window.
        for (auto* child : editor.getChildren())
        {
            if (child == &editor.compareButton || child == &editor.gainMatchButton || child == &editor.tooltipWindow
                || child == editor.presetBar.get())
                continue;
            const auto bounds = child->getBounds();
            EXPECT_TRUE (editor.getLocalBounds().contains (bounds) || bounds.isEmpty()) << bounds.toString();
        }

        // Painting at any size draws without touching anything outside the image.
        const auto image = uitest::renderComponent (editor, 1.0f, juce::Colours::black);
        EXPECT_EQ (image.getWidth(), size.x);
    }
}

TEST (EditorControls, TooltipsTickColoursAndBindings)
{
    ElocitaProcessor processor;
    ElocitaEditor editor (processor);

    struct Row
    {
        juce::SettableTooltipClient& client;
        const char* tip;
    };
    const Row rows[] = {
        { editor.compareButton, "Hear the vocal untouched (delayed by the same 0.2 s, so it lines up)" },
        { editor.gainMatchButton, "Keep the output as loud as the input" },
        { editor.listenButton, "Hear only what Elocita is changing" },
        { editor.evenKnob.slider, "Brings quiet words up and loud words down toward the phrase level" },
        { editor.endingsKnob.slider, "Raises the ends of words that fade away or get swallowed" },
        { editor.consonantsKnob.slider, "Lifts the hard starts of words (t, k, d, ch) for clarity" },
        { editor.sKnob.slider, "Tames S and SH sounds, only while they happen" },
        { editor.pKnob.slider, "Removes the low thump of P and B pops, only at that instant" },
        { editor.breathsKnob.slider, "Turns breaths down between phrases" },
        { editor.voiceSwitch, "Where this singer's S sounds sit: LOW for deeper voices, HIGH for brighter ones" },
        { editor.mixKnob.slider, "" },
        { editor.outputKnob.slider, "" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.tip);
        EXPECT_EQ (row.client.getTooltip(), juce::String (row.tip));
    }
    EXPECT_EQ (editor.tooltipWindow.getParentComponent(), &editor);
    EXPECT_EQ (&editor.getLookAndFeel(), &editor.look);
    EXPECT_EQ (&editor.evenKnob.slider.getLookAndFeel(), &editor.look);

    EXPECT_EQ (editor.compareButton.findColour (juce::ToggleButton::tickColourId), ui::colours::compare);
    EXPECT_EQ (editor.gainMatchButton.findColour (juce::ToggleButton::tickColourId), ui::colours::master);
    EXPECT_EQ (editor.listenButton.findColour (juce::ToggleButton::tickColourId), juce::Colour (0xFF7EE0B5));
    EXPECT_EQ (editor.voiceSwitch.items, juce::StringArray ({ "LOW VOICE", "HIGH VOICE" }));
    EXPECT_EQ (editor.outputKnob.caption, "Output");

    // The host turns "compare" on from its own thread: the button follows once the message loop
    // has run, and the next tick says what is heard. The editor's own timer is held so that the
    // tick comes only when the test calls it, however slowly the loop runs.
    editor.stopTimer();
    std::thread host ([&processor] { setParameter (processor, paramid::compare, 1.0f); });
    host.join();
    for (int i = 0; i < 200 && ! editor.compareButton.getToggleState(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_TRUE (editor.compareButton.getToggleState());
    EXPECT_EQ (editor.compareButton.getButtonText(), "COMPARE");
    editor.timerCallback();
    EXPECT_EQ (editor.compareButton.getButtonText(), "HEARING DRY");

    // Pressing the listen button reaches the host's parameter.
    editor.listenButton.triggerClick();
    for (int i = 0; i < 200 && processor.parameters.getRawParameterValue (paramid::listen)->load() < 0.5f; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_GT (processor.parameters.getRawParameterValue (paramid::listen)->load(), 0.5f);
}

//==============================================================================
TEST (EditorTimer, MonitoringCaptions)
{
    ElocitaProcessor processor;
    ElocitaEditor editor (processor);
    EXPECT_EQ (editor.compareButton.getButtonText(), "COMPARE");
    EXPECT_EQ (editor.gainMatchButton.getButtonText(), "GAIN MATCH");
    EXPECT_EQ (editor.listenButton.getButtonText(), "LISTEN TO CHANGES");

    // With gain match off the caption ignores whatever gain is published.
    processor.gainMatchDb = 4.0f;
    editor.timerCallback();
    EXPECT_EQ (editor.gainMatchButton.getButtonText(), "GAIN MATCH");

    setParameter (processor, paramid::gainMatch, 1.0f);
    struct Case
    {
        float gainDb;
        const char* text;
    };
    for (const auto& c : { Case { 0.0f, "MATCH +0.0 dB" }, Case { 1.96f, "MATCH +2.0 dB" }, Case { 2.5f, "MATCH +2.5 dB" },
                           Case { -3.1f, "MATCH -3.1 dB" }, Case { -0.04f, "MATCH -0.0 dB" } })
    {
        SCOPED_TRACE (c.text);
        processor.gainMatchDb = c.gainDb;
        editor.timerCallback();
        EXPECT_EQ (editor.gainMatchButton.getButtonText(), c.text);
    }

    setParameter (processor, paramid::listen, 1.0f);
    editor.timerCallback();
    EXPECT_EQ (editor.listenButton.getButtonText(), "HEARING CHANGES");

    setParameter (processor, paramid::listen, 0.0f);
    setParameter (processor, paramid::gainMatch, 0.0f);
    editor.timerCallback();
    EXPECT_EQ (editor.listenButton.getButtonText(), "LISTEN TO CHANGES");
    EXPECT_EQ (editor.gainMatchButton.getButtonText(), "GAIN MATCH");
}

TEST (EditorTimer, MeterBallistics)
{
    ElocitaProcessor processor;
    ElocitaEditor editor (processor);

    // The constructor's tick with the published -100 dB silence: one fall below the floor.
    EXPECT_FLOAT_EQ (editor.inMeter.level, -61.2f);

    // A reading above +6 dB stops at +6; rises are instant on both meters.
    processor.inputPeakDb = 12.0f;
    processor.outputPeakDb = -20.0f;
    editor.timerCallback();
    EXPECT_FLOAT_EQ (editor.inMeter.level, 6.0f);
    EXPECT_FLOAT_EQ (editor.outMeter.level, -20.0f);

    // The same reading again falls 1.2 dB and comes back on the next tick.
    editor.timerCallback();
    EXPECT_FLOAT_EQ (editor.inMeter.level, 4.8f);
    editor.timerCallback();
    EXPECT_FLOAT_EQ (editor.inMeter.level, 6.0f);

    // From 0 dB, silence takes 50 ticks to reach -60 dB, then holds between -60 and -61.2.
    processor.inputPeakDb = 0.0f;
    editor.inMeter.level = -60.0f;
    editor.timerCallback();
    ASSERT_FLOAT_EQ (editor.inMeter.level, 0.0f);

    processor.inputPeakDb = -100.0f;
    for (int tick = 1; tick <= 50; ++tick)
    {
        editor.timerCallback();
        if (tick == 49)
        {
            EXPECT_GT (editor.inMeter.level, -59.0f);
        }
    }
    EXPECT_NEAR (editor.inMeter.level, -60.0f, 1e-3f);

    // Then it holds, alternating (after at most a rounding-sized snap onto the floor).
    editor.timerCallback();
    for (int tick = 0; tick < 6; ++tick)
    {
        const auto before = editor.inMeter.level;
        editor.timerCallback();
        const auto after = editor.inMeter.level;
        EXPECT_NEAR (std::abs (after - before), 1.2f, 1e-3f);
        EXPECT_TRUE (std::abs (after + 60.0f) < 1e-3f || std::abs (after + 61.2f) < 1e-3f) << after;
    }
}

//==============================================================================
TEST (EditorPainting, PlateEdgesAndScrews)
{
    uitest::SkinGuard guard;
    ElocitaProcessor processor;
    ElocitaEditor editor (processor);
    const auto image = plateOnly (editor);

    // Away from the slots and section outlines: rows 100..300 of the sides, columns 300..700 of the
    // top and bottom, each against the plate just inside.
    EXPECT_LT (meanLuminance (image, { 0, 100, 1, 200 }), meanLuminance (image, { 2, 100, 1, 200 }) - 5.0f);
    EXPECT_LT (meanLuminance (image, { 1191, 100, 1, 200 }), meanLuminance (image, { 1189, 100, 1, 200 }) - 5.0f);
    EXPECT_LT (meanLuminance (image, { 300, 638, 400, 2 }), meanLuminance (image, { 300, 635, 400, 2 }) - 10.0f);
    EXPECT_GT (meanLuminance (image, { 300, 0, 400, 1 }), meanLuminance (image, { 300, 3, 400, 1 }) + 5.0f);

    // A slot is nearly black at its middle, with plate 12 pixels further out on either side.
    for (const auto centre :
         { juce::Point<int> (18, 30), juce::Point<int> (18, 610), juce::Point<int> (1174, 30), juce::Point<int> (1174, 610) })
    {
        SCOPED_TRACE (centre.toString());
        const auto plate = luminance (image.getPixelAt (centre.x, centre.y + 20));
        EXPECT_LT (luminance (image.getPixelAt (centre.x + 5, centre.y - 8)), plate - 30.0f);
        EXPECT_LT (luminance (image.getPixelAt (centre.x - 5, centre.y + 8)), plate - 30.0f);
        EXPECT_NEAR (luminance (image.getPixelAt (centre.x + 12, centre.y)), plate, 25.0f);
    }

    // The title ink appears right of the brand and nowhere left of x = 66.
    const juce::Colour titleInk (0xFFFFF0C8);
    int firstTitleX = -1;
    for (int x = 0; x < 400 && firstTitleX < 0; ++x)
        for (int y = 14; y < 42; ++y)
            if (uitest::colourDistance (image.getPixelAt (x, y), titleInk) < 12)
            {
                firstTitleX = x;
                break;
            }
    const auto brandWidth = std::ceil (compat::stringWidth (ui::engraved (28.0f, true, 0.14f), "ORVEX"));
    EXPECT_GE (firstTitleX, 66 + (int) brandWidth + 14);
    EXPECT_LE (firstTitleX, 66 + (int) brandWidth + 14 + 3);
}

TEST (EditorPainting, EveryEditorInstallsTheSkinAndLooksTheSame)
{
    uitest::SkinGuard guard;
    ElocitaProcessor processor;
    skinStore() = ui::RackSkin();

    juce::Image first;
    {
        ElocitaEditor editor (processor);
        EXPECT_EQ (skinStore().ink, juce::Colour (0xFFEFFAF8));
        EXPECT_EQ (skinStore().inkDim, juce::Colour (0xFFA8C8C6));
        EXPECT_EQ (skinStore().titleInk, juce::Colour (0xFFFFF0C8));
        EXPECT_EQ (skinStore().screenTint, juce::Colour (0xFFFFE9B0));
        EXPECT_EQ (skinStore().pointer, juce::Colour (0xFF1D2024));
        first = uitest::renderComponent (editor, 1.0f, juce::Colours::black);
    }

    // Somebody else paints with other inks in between; the next editor puts the plate skin back.
    skinStore() = ui::RackSkin();
    ElocitaEditor second (processor);
    EXPECT_TRUE (uitest::sameImages (first, uitest::renderComponent (second, 1.0f, juce::Colours::black)));
    EXPECT_EQ (skinStore().titleInk, juce::Colour (0xFFFFF0C8));
}

//==============================================================================
TEST (EditorTeardown, ClosingWithThePresetMenuOpenClosesItFirst)
{
    ElocitaProcessor processor;
    auto editor = std::make_unique<ElocitaEditor> (processor);
    auto& bar = *editor->presetBar;
    EXPECT_EQ (&bar.getLookAndFeel(), &editor->look);

    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> middle (135.0f, 19.0f);
    bar.mouseDown (juce::MouseEvent (
        juce::Desktop::getInstance().getMainMouseSource(), middle, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
        juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
        juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &bar, &bar, now, middle, now, 1, false));
    auto* modal = juce::ModalComponentManager::getInstance();
    ASSERT_TRUE (bar.menuShowing);
    ASSERT_GT (modal->getNumModalComponents(), 0);

    // The menu's window draws with the editor's look; it must be gone before the look is.
    editor.reset();
    for (int i = 0; i < 400 && modal->getNumModalComponents() > 0; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_EQ (modal->getNumModalComponents(), 0);

    // The late result reaches no bar and loads nothing.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (processor.bank.current(), -1);
}

//==============================================================================
namespace
{
// A synthetic word map of `entries` entries (testsig::wordMapEntry), from entry `serial` on.
void fillFeed (ElocitaProcessor& p, int entries, int serial = 0)
{
    for (int n = 0; n < entries; ++n, ++serial)
        p.feed.push (testsig::wordMapEntry (serial));
    p.feed.wordsHeard = serial / 50;
    p.feed.phraseLevelDb = -28.3f;
}

struct CacheSwitch
{
    explicit CacheSwitch (bool on) { ui::PaintCache::enabled = on; }
    ~CacheSwitch() { ui::PaintCache::enabled = true; }
};

// An editor that counts the paints of its own plate.
struct CountingEditor : ElocitaEditor
{
    using ElocitaEditor::ElocitaEditor;

    void paint (juce::Graphics& g) override
    {
        ++paints;
        ElocitaEditor::paint (g);
    }

    int paints = 0;
};

// Every repaint of the editor or of a child passes through the editor's cached image on its way
// to the window: this one only writes down where (in the editor's coordinates).
struct RepaintRecorder : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        areas.push_back ({ 0, 0, 1 << 20, 1 << 20 });
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.push_back (area);
        return true;
    }
    void releaseResources() override {}

    std::vector<juce::Rectangle<int>> areas;
};
} // namespace

TEST (EditorPainting, CachedFrameIsThePictureOfPaintingEverythingAgain)
{
    uitest::SkinGuard guard;
    ElocitaProcessor processor;
    setParameter (processor, paramid::gainMatch, 1.0f);
    processor.gainMatchDb = 3.3f;
    processor.inputPeakDb = -9.0f;
    processor.outputPeakDb = -14.0f;
    fillFeed (processor, EditorFeed::size + 77);

    ElocitaEditor editor (processor);
    editor.stopTimer();
    editor.timerCallback();

    // 1.25 puts the map off the device pixel grid (70 x 1.25 = 87.5): painted straight away there.
    for (const auto scale : { 1.0f, 2.0f, 1.25f })
    {
        SCOPED_TRACE (scale);
        // The old way: everything painted straight away, the plate under the map too.
        juce::Image direct;
        {
            const CacheSwitch off (false);
            editor.wordMap.setBackdrop (nullptr);
            direct = uitest::renderComponent (editor, scale, juce::Colours::black);
            editor.resized();
        }
        EXPECT_TRUE (editor.wordMap.isOpaque());

        // The first frame fills the caches, the second only puts them back.
        const auto first = uitest::renderComponent (editor, scale, juce::Colours::black);
        const auto second = uitest::renderComponent (editor, scale, juce::Colours::black);
        EXPECT_TRUE (uitest::sameImages (first, direct));
        EXPECT_TRUE (uitest::sameImages (second, direct));
    }

    // A new skin is a new plate.
    const auto before = uitest::renderComponent (editor, 1.0f, juce::Colours::black);
    skinStore().titleInk = juce::Colours::red;
    EXPECT_FALSE (uitest::sameImages (uitest::renderComponent (editor, 1.0f, juce::Colours::black), before));
}

TEST (EditorTimer, NothingRepaintsWhenNothingMoves)
{
    ElocitaProcessor processor;
    CountingEditor editor (processor);
    editor.stopTimer();
    editor.presetBar->stopTimer();
    editor.setVisible (true);
    auto* recorder = new RepaintRecorder();
    editor.setCachedComponentImage (recorder);

    // What the window shows first: every part drawn once.
    editor.presetBar->timerCallback();
    uitest::renderComponent (editor, 1.0f, juce::Colours::black);
    recorder->areas.clear();

    // Silence: the meters flicker by 1.2 dB below their floor, the map and the captions hold still.
    for (int tick = 0; tick < 5; ++tick)
        editor.timerCallback();
    EXPECT_TRUE (recorder->areas.empty());

    // A reading on the input meter asks for its LEDs only, not its label.
    processor.inputPeakDb = -20.0f;
    editor.timerCallback();
    ASSERT_EQ (recorder->areas.size(), 1u);
    const auto leds = editor.inMeter.ledBounds() + editor.inMeter.getPosition();
    EXPECT_EQ (recorder->areas[0], leds);
    EXPECT_FALSE (leds.intersects (editor.inMeter.getBoundsInParent().removeFromLeft (27)));

    // New map entries ask for the map only (the meter falls from -20 to -21.2 dB, which lights the
    // same LEDs), and the plate is not drawn under the opaque map.
    recorder->areas.clear();
    fillFeed (processor, 6);
    editor.timerCallback();
    ASSERT_EQ (recorder->areas.size(), 1u);
    EXPECT_EQ (recorder->areas[0], editor.wordMap.getBounds());

    auto paintsIn = [&editor] (juce::Rectangle<int> area)
    {
        const auto before = editor.paints;
        juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.reduceClipRegion (area);
        editor.paintEntireComponent (g, false);
        return editor.paints - before;
    };
    EXPECT_EQ (paintsIn (editor.wordMap.getBounds()), 0);
    EXPECT_EQ (paintsIn (leds), 1);

    // The same entries again draw the same picture: nothing to do.
    recorder->areas.clear();
    editor.timerCallback();
    EXPECT_TRUE (recorder->areas.empty());
    editor.setCachedComponentImage (nullptr);
}

TEST (EditorTimer, GainMatchCaptionKeepsItsUnitOnScreen)
{
    uitest::SkinGuard guard;
    ElocitaProcessor processor;
    ElocitaEditor editor (processor);
    setParameter (processor, paramid::gainMatch, 1.0f);
    processor.gainMatchDb = 3.3f;
    editor.timerCallback();
    ASSERT_EQ (editor.gainMatchButton.getButtonText(), "MATCH +3.3 dB");

    // On screen: the words in capitals, the unit as it is written.
    auto drawn = [&] (const juce::String& text)
    {
        editor.gainMatchButton.setButtonText (text);
        return uitest::renderComponent (editor.gainMatchButton, 1.0f, juce::Colours::black);
    };
    const auto shown = drawn ("MATCH +3.3 dB");
    EXPECT_TRUE (uitest::sameImages (drawn ("match +3.3 dB"), shown));
    EXPECT_FALSE (uitest::sameImages (drawn ("MATCH +3.3 DB"), shown));
}
