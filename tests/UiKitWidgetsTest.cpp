// The kit's widgets bound to a real processor's parameters: knob, segmented switch, level meter.

#include <gtest/gtest.h>

#include "JuceCompat.h"
#include "UiKitTestHelpers.h"
#include "plugin/PluginProcessor.h"
#include "ui/UiKit.h"

#include <thread>

using uitest::colourDistance;
using uitest::luminance;

namespace
{
// Builds a left-button event whose event component and originating component are both the given
// one, so positions are in its own coordinates. The distance from downPosition to position is what
// a drag handler sees as the movement; the press itself is never sent by this function.
juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position, juce::Point<float> downPosition, int clicks = 1)
{
    // The same instant serves as event time and press time, so no time appears to pass between
    // press and event, and the outcome does not depend on how fast the test runs.
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), juce::MouseInputSource::defaultPressure,
                             juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                             juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &component, &component, now,
                             downPosition, now, clicks, false);
}

// A press without movement: current and down positions coincide, so the drag distance is zero.
juce::MouseEvent mouseAt (juce::Component& component, float x, float y) { return mouseEvent (component, { x, y }, { x, y }); }

// Counts what the host would hear from one parameter.
struct HostEars : juce::AudioProcessorParameter::Listener
{
    // Listens from construction to destruction and holds only a reference, so the parameter has to
    // outlive this object. The tests declare it after the processor's owner, which makes it go
    // first. Changes made before it exists are not counted.
    explicit HostEars (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~HostEars() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float) override { ++values; }
    // The conditional yields one of the two counters itself, not a copy, so the increment lands in
    // began when a gesture starts and in ended when it stops.
    void parameterGestureChanged (int, bool starting) override { (starting ? began : ended)++; }

    juce::AudioProcessorParameter& parameter;
    int values = 0, began = 0, ended = 0;
};
} // namespace

//==============================================================================
TEST (Knob, DoubleClickResetsToTheParameterDefault)
{
    // Declared before the knob so that it is destroyed after it; the knob is bound to this
    // processor's parameters.
    ElocitaProcessor processor;
    ui::Knob knob (processor.parameters, paramid::even, "Even Words", juce::Colour (0xFFFF8FA3), false);
    knob.setSize (80, 100);
    auto* even = processor.parameters.getParameter (paramid::even);

    // Parameters are set in the normalised range 0 to 1, so the 85 the slider is to show is
    // converted first.
    even->setValueNotifyingHost (even->convertTo0to1 (85.0f));
    EXPECT_NEAR (knob.slider.getValue(), 85.0, 1e-6);

    // The handler is called directly, with a click count of 2, so no message loop is needed. The
    // raw value read next is in the parameter's own units, hence 40 and not a fraction.
    knob.slider.mouseDoubleClick (mouseEvent (knob.slider, { 40, 40 }, { 40, 40 }, 2));
    EXPECT_NEAR (processor.parameters.getRawParameterValue (paramid::even)->load(), 40.0f, 1e-4f);
    EXPECT_NEAR (knob.slider.getValue(), 40.0, 1e-6);
    EXPECT_EQ (knob.caption, "Even Words");
}

// Each case sends press, drag and release to the slider and reads the normalised value. Movement
// right and movement up add together: 55 right and 55 up make 110 pixels, half of 220, so 0.5. The
// 400 pixel drag would exceed the range and stays at 1.
TEST (Knob, DragOf220PixelsCoversTheWholeRange)
{
    ElocitaProcessor processor;
    ui::Knob knob (processor.parameters, paramid::s, "S", juce::Colour (0xFF6FD3F5), false);
    knob.setSize (80, 100);
    auto* s = processor.parameters.getParameter (paramid::s);

    struct Case
    {
        float dx, dy, expected;
    };
    // Up and right both turn the knob up, with no velocity; the end stops it.
    const Case cases[] = { { 0, -110, 0.5f }, { 0, -220, 1.0f }, { 220, 0, 1.0f }, { 55, -55, 0.5f }, { 0, -400, 1.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.dx << "," << c.dy);
        // Every drag starts from the bottom of the range; otherwise the value left by the previous
        // case would be added to the expected one.
        s->setValueNotifyingHost (0.0f);
        const juce::Point<float> start (40.0f, 40.0f);
        knob.slider.mouseDown (mouseEvent (knob.slider, start, start));
        // The drag event repeats the original press position, since the turn is measured from
        // there.
        knob.slider.mouseDrag (mouseEvent (knob.slider, start + juce::Point<float> (c.dx, c.dy), start));
        knob.slider.mouseUp (mouseEvent (knob.slider, start + juce::Point<float> (c.dx, c.dy), start));
        EXPECT_NEAR (s->getValue(), c.expected, 0.002f);
    }
}

TEST (Knob, LayoutLeavesTheTopForTheCaption)
{
    ElocitaProcessor processor;
    struct Case
    {
        int width, height;
        juce::Rectangle<int> slider;
    };
    // The caption takes at most 18 pixels and the slider the rest: 100 - 18 leaves 82. At height
    // 10 the caption takes all 10 and the slider starts at 10 with height 0, never a negative one.
    const Case cases[] = { { 80, 100, { 0, 18, 80, 82 } }, { 80, 18, { 0, 18, 80, 0 } }, { 60, 10, { 0, 10, 60, 0 } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.height);
        ui::Knob knob (processor.parameters, paramid::even, "Even Words", juce::Colour (0xFFFF8FA3), false);
        knob.setSize (c.width, c.height);
        EXPECT_EQ (knob.slider.getBounds(), c.slider);
    }

    // An id that names no parameter still gives a working, unbound knob.
    ui::Knob loose (processor.parameters, "nope", "Loose", juce::Colours::white, true);
    loose.setSize (80, 100);
    EXPECT_EQ (loose.attachment, nullptr);
    loose.slider.setValue (3.0);
    EXPECT_EQ (loose.slider.getValue(), 3.0);

    // The caption is drawn in the plate ink, or dim and faint when the knob is disabled.
    uitest::SkinGuard guard;
    installPlateSkin();
    const juce::Colour ground (0xFF0C4F53);
    ui::Knob knob (processor.parameters, paramid::even, "Even Words", juce::Colour (0xFFFF8FA3), false);
    // At height 18 the slider has no height left, so the caption is all that can put light pixels
    // in the picture.
    knob.setSize (100, 18);

    // Glyph edges are blends of ink and ground, so the pixel of greatest luminance stands for a
    // fully covered one. This works only while the ink is lighter than the ground. The search
    // starts from the default colour, transparent black.
    const auto brightest = [] (const juce::Image& image)
    {
        juce::Colour best;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (luminance (image.getPixelAt (x, y)) > luminance (best))
                    best = image.getPixelAt (x, y);
        return best;
    };
    const auto enabled = uitest::renderComponent (knob, 4.0f, ground);
    knob.setEnabled (false);
    const auto disabled = uitest::renderComponent (knob, 4.0f, ground);

    // The inks are translucent, so they are laid over the ground before comparing: 0xE6 is about
    // 90 percent opacity, 0x80 about half.
    EXPECT_LE (colourDistance (brightest (enabled), uitest::over (ui::plateInk().withAlpha ((juce::uint8) 0xE6), ground)), 4);
    EXPECT_LE (colourDistance (brightest (disabled), uitest::over (ui::plateInkDim().withAlpha ((juce::uint8) 0x80), ground)), 4);
}

TEST (Knob, BipolarKnobAtItsMiddleLightsNoDot)
{
    ElocitaProcessor processor;
    // The knob only refers to the look, so the look is declared first to outlive it, and the knob
    // lets go of it at the end of the test.
    ui::TandemLook look;
    ui::Knob knob (processor.parameters, paramid::output, "Output", juce::Colour (0xFFD9B98C), true);
    knob.setLookAndFeel (&look);
    knob.setSize (82, 118);

    const auto ground = juce::Colour (0xFF0C4F53);
    // The expected colour of a lit dot: the knob's accent moved 55 percent of the way toward the
    // lamp colour.
    const auto litColour = juce::Colour (0xFFD9B98C).interpolatedWith (ui::colours::lamp, 0.55f);
    const auto countLit = [&]
    {
        const auto image = uitest::renderComponent (knob, 1.0f, ground);
        int lit = 0;
        // The tolerance of 2 counts only pixels that have practically the full lit colour;
        // softened dot edges drop out, so the count is a sign of light and not a number of dots.
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                lit += colourDistance (image.getPixelAt (x, y), litColour) <= 2 ? 1 : 0;
        return lit;
    };

    auto* output = processor.parameters.getParameter (paramid::output);
    // Normalised 0.5 is the middle, from which a bipolar knob lights outwards; 0.8 is off centre
    // and has to light something.
    output->setValueNotifyingHost (0.5f);
    EXPECT_EQ (countLit(), 0);
    output->setValueNotifyingHost (0.8f);
    EXPECT_GT (countLit(), 0);
    knob.setLookAndFeel (nullptr);
}

//==============================================================================
namespace
{
// A processor with a two-way switch on its voice parameter. Members are initialised in the order
// they are declared, and each needs the one before it: the reference is taken from the processor
// and the switch is built on the reference. Reordering them would use an object that does not
// exist yet.
struct SwitchRig
{
    ElocitaProcessor processor;
    juce::RangedAudioParameter& voice = *processor.parameters.getParameter (paramid::voice);
    ui::Segmented segmented { voice, { "LOW VOICE", "HIGH VOICE" }, juce::Colour (0xFF6FD3F5) };

    // Two segments across 200 pixels are 100 wide each, which the positions in the tests rely on.
    SwitchRig() { segmented.setSize (200, 28); }

    void choose (int index) { voice.setValueNotifyingHost (voice.convertTo0to1 ((float) index)); }
    // Rounded because the way back from the normalised value is floating point and may miss the
    // whole index slightly.
    int chosen() const { return juce::roundToInt (voice.convertFrom0to1 (voice.getValue())); }
};
} // namespace

TEST (Segmented, ClickChoosesTheSegmentUnderTheMouseAsOneGesture)
{
    SwitchRig rig;
    struct Case
    {
        float x;
        int segment;
    };
    // The border belongs to the right segment: 99 is still segment 0, 100 is segment 1. Positions
    // outside the switch go to the nearest end, so 250 picks 1 and -5 picks 0.
    const Case cases[] = { { 0, 0 }, { 99, 0 }, { 100, 1 }, { 199, 1 }, { 250, 1 }, { -5, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.x);
        // Starts on the opposite segment so that the click is a real change. The listener is
        // attached afterwards, which keeps this preparatory change out of its counts.
        rig.choose (1 - c.segment);
        EXPECT_EQ (rig.segmented.selected, 1 - c.segment);

        HostEars ears (rig.voice);
        rig.segmented.mouseDown (mouseAt (rig.segmented, c.x, 10));
        EXPECT_EQ (rig.chosen(), c.segment);
        EXPECT_EQ (rig.segmented.selected, c.segment);
        EXPECT_EQ (ears.began, 1);
        EXPECT_EQ (ears.ended, 1);
        EXPECT_EQ (ears.values, 1);

        // Clicking the segment that is down again tells the host nothing.
        rig.segmented.mouseDown (mouseAt (rig.segmented, c.x, 10));
        EXPECT_EQ (ears.began, 1);
        EXPECT_EQ (ears.values, 1);
    }
}

TEST (Segmented, HostChangesShowAfterTheAsynchronousUpdate)
{
    SwitchRig rig;
    rig.choose (0);
    EXPECT_EQ (rig.segmented.selected, 0); // set on the message thread: at once

    std::thread host ([&] { rig.voice.setValueNotifyingHost (1.0f); });
    // After the join the parameter has certainly changed, so a selection still at 0 shows that the
    // switch is waiting for the message thread and not that the host was slow.
    host.join();
    EXPECT_EQ (rig.segmented.selected, 0); // not before the message loop has run

    // Runs the message loop in 5 ms slices and stops as soon as the change shows. The limit of 500
    // slices, about 2.5 seconds, turns a lost update into a failed check instead of a hang.
    for (int i = 0; i < 500 && rig.segmented.selected != 1; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_EQ (rig.segmented.selected, 1);

    // The second segment shows its lamp bar, the first does not.
    const auto lit = juce::Colour (0xFF6FD3F5).interpolatedWith (ui::colours::lamp, 0.55f);
    const auto image = uitest::renderComponent (rig.segmented, 1.0f, juce::Colour (0xFF0C4F53));
    // 150 and 50 are the horizontal centres of the two 100 pixel segments.
    EXPECT_LE (colourDistance (image.getPixelAt (150, 7), lit), 2);
    EXPECT_GT (colourDistance (image.getPixelAt (50, 7), lit), 60);
}

TEST (Segmented, HoverWashesOnlyAnUnselectedSegment)
{
    SwitchRig rig;
    rig.choose (0);
    const juce::Colour ground (0xFF0C4F53);
    // The reference picture, taken before any mouse movement, with segment 0 selected.
    const auto plain = uitest::renderComponent (rig.segmented, 1.0f, ground);

    rig.segmented.mouseMove (mouseAt (rig.segmented, 150, 10));
    EXPECT_EQ (rig.segmented.hover, 1);
    const auto hoverOther = uitest::renderComponent (rig.segmented, 1.0f, ground);
    EXPECT_GT (luminance (hoverOther.getPixelAt (120, 20)), luminance (plain.getPixelAt (120, 20)));
    EXPECT_EQ (hoverOther.getPixelAt (50, 20), plain.getPixelAt (50, 20));

    rig.segmented.mouseMove (mouseAt (rig.segmented, 20, 10));
    // The hover index follows the mouse onto the selected segment too; it is the painting that
    // leaves the wash out, so the picture must equal the reference.
    EXPECT_EQ (rig.segmented.hover, 0);
    EXPECT_TRUE (uitest::sameImages (uitest::renderComponent (rig.segmented, 1.0f, ground), plain));

    rig.segmented.mouseExit (mouseAt (rig.segmented, 300, 10));
    EXPECT_EQ (rig.segmented.hover, -1);

    // No captions: only the body shows, and clicks and moves do nothing.
    ui::Segmented empty (rig.voice, {}, juce::Colours::white);
    empty.setSize (200, 28);
    HostEars ears (rig.voice);
    empty.mouseMove (mouseAt (empty, 150, 10));
    empty.mouseDown (mouseAt (empty, 150, 10));
    EXPECT_EQ (empty.hover, -1);
    EXPECT_EQ (ears.values, 0);
    const auto body = uitest::renderComponent (empty, 1.0f, ground);
    EXPECT_EQ (body.getPixelAt (100, 14), juce::Colour (0xFF0B0B0C));
}

TEST (Segmented, CaptionsAreSmallerBelow28Pixels)
{
    // Measured on the idle segment: the width of its light caption ink against the font's glyphs.
    const auto scale = 4.0f;
    for (const auto height : { 24, 27, 28, 40 })
    {
        SCOPED_TRACE (height);
        SwitchRig rig;
        // Selecting the second segment leaves the first one idle, and that is the one measured.
        rig.choose (1);
        rig.segmented.setSize (200, height);

        const auto image = uitest::renderComponent (rig.segmented, scale, juce::Colour (0xFF0C4F53));
        // Both limits start outside the picture on the wrong side, so the first bright pixel sets
        // them. If none is found, right stays -1 and the check below fails.
        int left = image.getWidth(), right = -1;
        for (int y = (int) (6 * scale); y < image.getHeight(); ++y)
            for (int x = 0; x < (int) (100 * scale); ++x)
                if (luminance (image.getPixelAt (x, y)) > 100.0f)
                {
                    left = std::min (left, x);
                    right = std::max (right, x);
                }

        // The size depends on the height less 6: 27 gives 21 and the small font, 28 gives 22 and
        // the larger one.
        const auto expectedHeight = height - 6 < 22 ? 9.5f : 10.5f;
        juce::GlyphArrangement glyphs;
        // The outline's bounds give the width of the ink alone, whereas a measured string width
        // would include the spacing after the last letter.
        glyphs.addLineOfText (ui::engraved (expectedHeight, true, 0.1f), "LOW VOICE", 0.0f, 0.0f);
        juce::Path outline;
        glyphs.createPath (outline);

        EXPECT_GE (right, 0);
        // Both end columns count, hence the + 1; dividing by the scale brings the width back to
        // unscaled pixels.
        EXPECT_NEAR ((float) (right - left + 1) / scale, outline.getBounds().getWidth(), 0.6f);
    }
}

//==============================================================================
namespace
{
// Colour at the centre of segment i of a meter (W x 20) rendered at 4x.
juce::Colour segmentColour (const juce::Image& image, float width, int i, int n)
{
    // The bar begins after the first 28 pixels and is shared equally. With width 78 and 8 segments
    // the pitch is 6.25, so segment 0 is centred at 31.125, column 124 at 4x. Row 40 is the middle
    // of the 80 rendered rows.
    const auto pitch = (width - 28.0f) / (float) n;
    return image.getPixelAt ((int) ((28.0f + ((float) i + 0.5f) * pitch) * 4.0f), 40);
}
} // namespace

// Recomputes each segment's colour from the decibel value at its centre and compares it with the
// rendered picture, for several widths and levels.
TEST (LevelMeter, SegmentsColoursAndLitRange)
{
    const juce::Colour red (0xFFFF4B3A), amber (0xFFFFB84D), green (0xFF9BE06A), track (0xFF070707);
    // An unlit segment keeps a quarter of each channel and is laid translucently over the track.
    const auto unlit = [&] (juce::Colour c)
    {
        return uitest::over (juce::Colour ((juce::uint8) (c.getRed() / 4), (juce::uint8) (c.getGreen() / 4),
                                           (juce::uint8) (c.getBlue() / 4), (juce::uint8) 0x8C),
                             track);
    };
    // Ties the formula to a literal: the red FF 4B 3A divided by 4 in whole numbers is 3F 12 0E. A
    // distance of at most 0 means equal.
    EXPECT_LE (colourDistance (unlit (red), uitest::over (juce::Colour (0x8C3F120EU), track)), 0);

    struct Case
    {
        int width;
        // A segment lights once the level reaches its centre. Eight segments span 8.25 dB each, so
        // segment 6 is centred at -6.375 dB: that level lights it and -6.4 does not. With twenty,
        // segment 15 is centred at -8.85 and segment 16 at -5.55, so -6.375 stops at 15.
        float level;
        int n;
        int lastLit; // -1 for none
    };
    // Under 54 pixels of bar there are 8 segments whatever the width; at 120 pixels, 20.
    const Case cases[] = { { 28 + 30, -60.0f, 8, -1 }, { 28 + 50, -60.0f, 8, -1 },   { 28 + 50, 6.0f, 8, 7 },
                           { 28 + 50, -6.375f, 8, 6 }, { 28 + 50, -6.4f, 8, 5 },     { 28 + 120, -60.0f, 20, -1 },
                           { 28 + 120, 6.0f, 20, 19 }, { 28 + 120, -6.375f, 20, 15 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "width " << c.width << " level " << c.level);
        ui::LevelMeter meter ("IN");
        meter.setSize (c.width, 20);
        meter.level = c.level;
        const auto image = uitest::renderComponent (meter, 4.0f, juce::Colour (0xFF0C4F53));

        for (int i = 0; i < c.n; ++i)
        {
            SCOPED_TRACE (i);
            // The scale runs over 66 dB from -60 to +6.
            const auto centreDb = ((float) i + 0.5f) * 66.0f / (float) c.n - 60.0f;
            // The centre alone decides the colour of the whole segment. Of twenty, 16 and 17
            // (-5.55 and -2.25 dB) are amber, 18 and 19 red, the rest green.
            const auto colour = centreDb > -0.5f ? red : centreDb > -6.0f ? amber : green;
            const auto expected = i <= c.lastLit ? colour : unlit (colour);
            EXPECT_LE (colourDistance (segmentColour (image, (float) c.width, i, c.n), expected), 1);
        }

        // The LEDs are separated by gaps of the track colour exactly where n segments put them.
        const auto pitch = (float) (c.width - 28) / (float) c.n;
        // Only inner borders are sampled, so the loop starts at 1. At width 58 the pitch is 3.75
        // and the first border falls at 31.75, column 127.
        for (int i = 1; i < c.n; ++i)
            EXPECT_EQ (image.getPixelAt ((int) ((28.0f + (float) i * pitch) * 4.0f), 40), track) << "gap " << i;
    }

    // Eight segments centred at -55.875 ... +1.875 dB: seven green and one red, no amber.
    ui::LevelMeter meter ("OUT");
    meter.setSize (28 + 50, 20);
    // The top of the scale lights every segment, so the full colours can be compared exactly.
    // Amber needs a centre above -6 and up to -0.5 dB; the last two centres, -6.375 and +1.875,
    // step over that band.
    meter.level = 6.0f;
    const auto image = uitest::renderComponent (meter, 4.0f, juce::Colour (0xFF0C4F53));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (segmentColour (image, 78.0f, i, 8), i < 7 ? green : red) << i;
}
