#include "PluginEditor.h"

#include "EditorColours.h"
#include "JuceCompat.h"
#include "UiKitPainting.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int editorWidth = 1192, editorHeight = 640;

// A control keeps its own size, centred on its slot; in the header the centre line is y = 38.
juce::Rectangle<int> centredIn (juce::Rectangle<int> slot, int width, int height, int centreY)
{
    return juce::Rectangle<int> (width, height).withCentre ({ slot.getCentreX(), centreY });
}

// Splits an area into three side by side: a third each for the first two, the rest for the last.
void layOutThree (juce::Rectangle<int> area, juce::Component& a, juce::Component& b, juce::Component& c)
{
    const auto third = area.getWidth() / 3;
    a.setBounds (area.removeFromLeft (third));
    b.setBounds (area.removeFromLeft (third));
    c.setBounds (area);
}

juce::Rectangle<int> innerOf (juce::Rectangle<int> area)
{
    area.removeFromLeft (14);
    area.removeFromRight (14);
    area.removeFromTop (48);
    area.removeFromBottom (12);
    return area;
}

// Peak-and-fall: an instant rise, otherwise 1.2 dB down per tick, whatever the new reading is.
// Only a change in the LEDs it lights is drawn; a silent meter flickers by 1.2 dB unseen.
void moveMeter (ui::LevelMeter& meter, float peakDb)
{
    const auto litBefore = meter.litSegments();
    const auto reading = std::max (std::min (peakDb, 6.0f), -60.0f);
    meter.level = meter.level < reading ? reading : meter.level - 1.2f;
    if (meter.litSegments() != litBefore)
        meter.repaint (meter.ledBounds());
}
} // namespace

ElocitaEditor::ElocitaEditor (ElocitaProcessor& p)
    : juce::AudioProcessorEditor (p),
      processorRef (p),
      compareAttachment (p.parameters, paramid::compare, compareButton),
      gainMatchAttachment (p.parameters, paramid::gainMatch, gainMatchButton),
      wordMap (p.feed),
      evenKnob (p.parameters, paramid::even, "Even Words", kAccent, false),
      endingsKnob (p.parameters, paramid::endings, "Lift Endings", kAccent, false),
      consonantsKnob (p.parameters, paramid::consonants, "Consonants", kAccent, false),
      sKnob (p.parameters, paramid::s, "S", kS, false),
      pKnob (p.parameters, paramid::p, "P", kP, false),
      breathsKnob (p.parameters, paramid::breaths, "Breaths", kBreath, false),
      voiceSwitch (*p.parameters.getParameter (paramid::voice), { "LOW VOICE", "HIGH VOICE" }, kS),
      listenAttachment (p.parameters, paramid::listen, listenButton),
      mixKnob (p.parameters, paramid::mix, "Mix", ui::colours::master, false),
      outputKnob (p.parameters, paramid::output, "Output", ui::colours::master, true)
{
    // The plate skin goes in before anything paints; every editor installs the same values.
    installPlateSkin();

    // Children, the tooltip window and popup menus all draw with the rack look.
    setLookAndFeel (&look);

    // The plate covers the whole window, so nothing behind it needs drawing.
    setOpaque (true);
    plateCache.format = juce::Image::RGB;

    presetBar = std::make_unique<presets::PresetBar> (processorRef.bank, kAccent);
    addAndMakeVisible (*presetBar);

    // The look draws each button's lamp in its tick colour.
    compareButton.setColour (juce::ToggleButton::tickColourId, ui::colours::compare);
    gainMatchButton.setColour (juce::ToggleButton::tickColourId, ui::colours::master);
    listenButton.setColour (juce::ToggleButton::tickColourId, kGain);

    compareButton.setTooltip ("Hear the vocal untouched (delayed by the same 0.2 s, so it lines up)");
    gainMatchButton.setTooltip ("Keep the output as loud as the input");
    listenButton.setTooltip ("Hear only what Elocita is changing");
    // A knob's tip belongs to its slider, the component under the mouse.
    evenKnob.slider.setTooltip ("Brings quiet words up and loud words down toward the phrase level");
    endingsKnob.slider.setTooltip ("Raises the ends of words that fade away or get swallowed");
    consonantsKnob.slider.setTooltip ("Lifts the hard starts of words (t, k, d, ch) for clarity");
    sKnob.slider.setTooltip ("Tames S and SH sounds, only while they happen");
    pKnob.slider.setTooltip ("Removes the low thump of P and B pops, only at that instant");
    breathsKnob.slider.setTooltip ("Turns breaths down between phrases");
    voiceSwitch.setTooltip ("Where this singer's S sounds sit: LOW for deeper voices, HIGH for brighter ones");

    for (auto* child : std::initializer_list<juce::Component*> { &compareButton, &gainMatchButton, &wordMap, &evenKnob, &endingsKnob,
                                                                 &consonantsKnob, &sKnob, &pKnob, &breathsKnob, &voiceSwitch, &listenButton,
                                                                 &mixKnob, &outputKnob, &inMeter, &outMeter })
        addAndMakeVisible (child);

    setSize (editorWidth, editorHeight);

    // Captions and meters are right before the first paint.
    timerCallback();
    startTimer (33);
}

ElocitaEditor::~ElocitaEditor()
{
    // An open menu holds the bar in its callback and draws with our look: close it first.
    juce::PopupMenu::dismissAllActiveMenus();
    stopTimer();
    setLookAndFeel (nullptr);
}

void ElocitaEditor::resized()
{
    auto b = getLocalBounds();

    // Header: the title on the left, the preset bar and the two monitoring buttons on the right.
    auto header = b.removeFromTop (68);
    header.removeFromLeft (66);
    header.removeFromRight (66);
    constexpr int headerCentreY = 38;
    gainMatchButton.setBounds (centredIn (header.removeFromRight (170), 170, 30, headerCentreY));
    header.removeFromRight (8);
    compareButton.setBounds (centredIn (header.removeFromRight (160), 160, 30, headerCentreY));
    header.removeFromRight (16);
    if (presetBar != nullptr)
        presetBar->setBounds (centredIn (header.removeFromRight (270), 270, 38, headerCentreY));

    auto body = b;
    body.removeFromLeft (56);
    body.removeFromRight (56);
    body.removeFromTop (6);
    body.removeFromBottom (18);

    mapArea = body.removeFromTop (290);
    {
        auto screen = mapArea;
        screen.removeFromLeft (14);
        screen.removeFromRight (14);
        screen.removeFromTop (44);
        screen.removeFromBottom (12);
        wordMap.setBounds (screen);

        // The map draws the plate under its bezel's corners itself (from the plate's cache), so
        // the plate is never drawn again under the map's repaints.
        wordMap.setBackdrop (
            [this] (juce::Graphics& g)
            {
                g.setOrigin (-wordMap.getPosition());
                paint (g);
            });
    }

    body.removeFromTop (12);
    wordsArea = body.removeFromLeft (390);
    body.removeFromLeft (12);
    soundsArea = body.removeFromLeft (440);
    body.removeFromLeft (12);
    masterArea = body;

    layOutThree (innerOf (wordsArea), evenKnob, endingsKnob, consonantsKnob);

    {
        auto inner = innerOf (soundsArea);
        auto switchRow = inner.removeFromBottom (30);
        switchRow.removeFromLeft (30);
        switchRow.removeFromRight (30);
        voiceSwitch.setBounds (switchRow);
        inner.removeFromBottom (6);
        layOutThree (inner, sKnob, pKnob, breathsKnob);
    }

    {
        auto inner = innerOf (masterArea);
        auto meterRow = [&inner]
        {
            auto row = inner.removeFromTop (16);
            row.removeFromLeft (2);
            row.removeFromRight (2);
            return row;
        };
        inMeter.setBounds (meterRow());
        inner.removeFromTop (3);
        outMeter.setBounds (meterRow());
        inner.removeFromTop (8);

        auto listenRow = inner.removeFromBottom (30);
        listenRow.removeFromLeft (4);
        listenRow.removeFromRight (4);
        listenButton.setBounds (listenRow);
        inner.removeFromBottom (6);

        mixKnob.setBounds (inner.removeFromLeft (inner.getWidth() / 2));
        outputKnob.setBounds (inner);
    }
}

void ElocitaEditor::paint (juce::Graphics& g)
{
    // The plate changes only with the size, the display scale and the skin.
    plateCache.draw (g, *this, getLocalBounds(), [this] (juce::Graphics& pg) { paintPlate (pg); });
}

void ElocitaEditor::paintPlate (juce::Graphics& g)
{
    const auto W = (float) getWidth(), H = (float) getHeight();
    const juce::Rectangle<float> b (0.0f, 0.0f, W, H);
    const auto white = juce::Colours::white, black = juce::Colours::black;
    auto alpha = [] (juce::Colour c, int a) { return c.withAlpha ((juce::uint8) a); };

    // Plate, then a soft diagonal light from the top left.
    art::tile (g, artImage (OrvexArt::rack_plate_png, OrvexArt::rack_plate_pngSize), b, { -137.0f, -61.0f });
    g.setGradientFill (juce::ColourGradient (alpha (white, 0x0D), 0.0f, 0.0f, alpha (black, 0x4C), 0.3f * W, H, false));
    g.fillRect (b);

    // Edges: a lit top, a dark bottom and dark sides.
    g.setColour (alpha (white, 0x2E));
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, W, 1.5f));
    g.setColour (alpha (black, 0x8C));
    g.fillRect (juce::Rectangle<float> (0.0f, H - 2.0f, W, 2.0f));
    g.setColour (alpha (black, 0x59));
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, 1.0f, H));
    g.fillRect (juce::Rectangle<float> (W - 1.0f, 0.0f, 1.0f, H));

    for (const auto centre : { juce::Point<float> (18.0f, 30.0f), juce::Point<float> (18.0f, H - 30.0f),
                               juce::Point<float> (W - 18.0f, 30.0f), juce::Point<float> (W - 18.0f, H - 30.0f) })
        rackSlot (g, centre);

    // Brand and title share nearly one baseline; the title starts 14 pixels after the brand.
    const auto brandFont = ui::engraved (28.0f, true, 0.14f);
    ui::plateText (g, "ORVEX", { 66.0f, 10.0f, std::max (0.0f, W - 132.0f), 32.0f }, juce::Justification::bottomLeft, brandFont,
                   ui::plateInk());

    const auto titleX = 66.0f + std::ceil (compat::stringWidth (brandFont, "ORVEX")) + 14.0f;
    ui::plateText (g, "ELOCITA", { titleX, 10.0f, std::max (0.0f, W - 66.0f - titleX), 30.0f }, juce::Justification::bottomLeft,
                   ui::engraved (17.0f, true, 0.42f), skinStore().titleInk);

    ui::plateText (g, juce::String ("word-aware vocal").toUpperCase(), { 66.0f, 46.0f, std::max (0.0f, W - 132.0f), 14.0f },
                   juce::Justification::centredLeft, ui::engraved (9.5f, true, 0.3f), ui::plateInkDim());

    ui::paintSection (g, mapArea, "WORD MAP", "the last 5 seconds", kAccent);
    ui::paintSection (g, wordsArea, "WORDS", {}, kAccent);
    ui::paintSection (g, soundsArea, "SOUNDS", {}, kS);
    ui::paintSection (g, masterArea, "MASTER", {}, ui::colours::master);
}

void ElocitaEditor::timerCallback()
{
    wordMap.refresh();

    moveMeter (inMeter, processorRef.inputPeakDb.load());
    moveMeter (outMeter, processorRef.outputPeakDb.load());

    compareButton.setButtonText (compareButton.getToggleState() ? "HEARING DRY" : "COMPARE");

    juce::String matchText ("GAIN MATCH");
    if (gainMatchButton.getToggleState())
    {
        // A negative value brings its own minus sign.
        const auto gainDb = processorRef.gainMatchDb.load();
        matchText = "MATCH " + juce::String (gainDb >= 0.0f ? "+" : "") + juce::String (gainDb, 1) + " dB";
    }
    gainMatchButton.setButtonText (matchText);

    listenButton.setButtonText (listenButton.getToggleState() ? "HEARING CHANGES" : "LISTEN TO CHANGES");
}
