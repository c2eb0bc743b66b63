// The look-and-feel: knobs, switches and captions as TandemLook draws them, checked on pixels
// rendered with the software renderer.

#include <gtest/gtest.h>

#include "JuceCompat.h"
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
using uitest::luminance;

//==============================================================================
namespace
{
constexpr float startAngle = 1.25f * juce::MathConstants<float>::pi;
constexpr float endAngle = 2.75f * juce::MathConstants<float>::pi;
constexpr float sliderScale = 8.0f;
const juce::Colour sliderGround (0xFF10203A);
const juce::Colour accent (0xFFFF0000);

juce::Image renderSlider (int size, float pos, bool bipolar, bool enabled)
{
    ui::TandemLook look;
    juce::Slider slider;
    slider.setColour (juce::Slider::rotarySliderFillColourId, accent);
    slider.getProperties().set ("bipolar", bipolar);
    slider.setEnabled (enabled);
    return uitest::render (size, size, sliderScale, sliderGround,
                           [&] (juce::Graphics& g) { look.drawRotarySlider (g, 0, 0, size, size, pos, startAngle, endAngle, slider); });
}

enum class Dot
{
    none,
    unlit,
    lit
};

// What shows at the centre of dot i of n, judged by the nearest of the three expected colours.
Dot dotAt (const juce::Image& image, int size, int i, int n, float radialOffset = 0.0f)
{
    const auto radius = (float) size / 2.0f - 3.0f;
    const auto angle = startAngle + (float) i / (float) (n - 1) * (endAngle - startAngle);
    const auto p =
        juce::Point<float> ((float) size / 2.0f, (float) size / 2.0f).getPointOnCircumference (radius - 1.5f + radialOffset, angle);
    const auto c = uitest::pixelAt (image, p * sliderScale);

    const auto lit = accent.interpolatedWith (ui::colours::lamp, 0.55f);
    const auto unlit = uitest::over (ui::plateInk().withAlpha ((juce::uint8) 0x73), sliderGround);
    const auto dLit = colourDistance (c, lit), dUnlit = colourDistance (c, unlit), dNone = colourDistance (c, sliderGround);
    if (dLit < dUnlit && dLit < dNone)
        return Dot::lit;
    return dUnlit < dNone ? Dot::unlit : Dot::none;
}

std::vector<int> litDots (const juce::Image& image, int size, int n)
{
    std::vector<int> lit;
    for (int i = 0; i < n; ++i)
        if (dotAt (image, size, i, n) == Dot::lit)
            lit.push_back (i);
    return lit;
}

std::vector<int> range (int from, int to)
{
    std::vector<int> v;
    for (int i = from; i <= to; ++i)
        v.push_back (i);
    return v;
}
} // namespace

TEST (TandemLookRotary, RingHas11DotsUpTo74PixelsAnd21Above)
{
    const auto small = renderSlider (74, 0.0f, false, true);
    const auto large = renderSlider (76, 0.0f, false, true);

    // The 11 dots of the small ring sit where the even dots of a 21-dot ring would.
    for (int i = 0; i < 21; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (dotAt (small, 74, i, 21), i % 2 == 0 ? Dot::unlit : Dot::none);
        EXPECT_EQ (dotAt (large, 76, i, 21), Dot::unlit);
    }

    // The ends and the middle dot are larger (2.8 against 2.0): 1.2 pixels out only they show.
    for (int i = 0; i < 21; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (dotAt (large, 76, i, 21, 1.2f) != Dot::none, i == 0 || i == 10 || i == 20);
    }
    for (int i = 0; i < 11; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (dotAt (small, 74, i, 11, 1.2f) != Dot::none, i == 0 || i == 5 || i == 10);
    }
}

TEST (TandemLookRotary, LightsTheDotsFromTheNeutralPosition)
{
    struct Case
    {
        float pos;
        bool bipolar;
        int size, dots;
        std::vector<int> lit;
    };
    const Case cases[] = {
        { 0.0f, false, 76, 21, {} },
        { 0.003f, false, 76, 21, {} },
        { 0.006f, false, 76, 21, { 0 } },
        { 0.5f, false, 76, 21, range (0, 10) },
        { 1.0f, false, 76, 21, range (0, 20) },
        { 1.0f, false, 60, 11, range (0, 10) },
        { 0.5f, true, 76, 21, {} },
        { 0.503f, true, 76, 21, {} },
        { 0.75f, true, 76, 21, range (10, 15) },
        { 0.25f, true, 76, 21, range (5, 10) },
        { 0.0f, true, 76, 21, range (0, 10) },
        { 1.0f, true, 60, 11, range (5, 10) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "pos " << c.pos << (c.bipolar ? " bipolar" : " plain") << " size " << c.size);
        EXPECT_EQ (litDots (renderSlider (c.size, c.pos, c.bipolar, true), c.size, c.dots), c.lit);
    }
}

TEST (TandemLookRotary, DisabledKnobIsDimmedWithADimPointerAndNoLitDots)
{
    uitest::SkinGuard guard;
    installPlateSkin();

    const auto size = 76;
    const auto enabled = renderSlider (size, 0.75f, true, true);
    const auto disabled = renderSlider (size, 0.75f, true, false);

    EXPECT_EQ (litDots (enabled, size, 21), range (10, 15));
    EXPECT_TRUE (litDots (disabled, size, 21).empty());

    const juce::Point<float> c ((float) size / 2.0f, (float) size / 2.0f);
    const auto k = 0.62f * ((float) size / 2.0f - 3.0f);
    const auto pointerAngle = startAngle + 0.75f * (endAngle - startAngle);

    // Pointer: the skin's pointer colour, or the dim ink when disabled.
    const auto onPointer = c.getPointOnCircumference (0.5f * k, pointerAngle) * sliderScale;
    EXPECT_LE (colourDistance (uitest::pixelAt (enabled, onPointer), skinStore().pointer), 3);
    EXPECT_LE (colourDistance (uitest::pixelAt (disabled, onPointer), ui::colours::dim), 3);

    // The cap away from the pointer shows at 60 % over the ground.
    const auto onCap = c.getPointOnCircumference (0.5f * k, pointerAngle + juce::MathConstants<float>::pi) * sliderScale;
    const auto full = uitest::pixelAt (enabled, onCap), dimmed = uitest::pixelAt (disabled, onCap);
    EXPECT_GT (luminance (full), 110.0f);
    EXPECT_LE (colourDistance (dimmed, uitest::over (full.withAlpha (0.6f), sliderGround)), 3);
}

//==============================================================================
namespace
{
juce::Image renderToggle (int width, int height, bool on, bool highlighted, bool down, float scale,
                          const juce::String& caption = "Gain match")
{
    ui::TandemLook look;
    juce::ToggleButton button (caption);
    button.setColour (juce::ToggleButton::tickColourId, juce::Colour (0xFF7EE0B5));
    button.setSize (width, height);
    button.setToggleState (on, juce::dontSendNotification);
    return uitest::render (width, height, scale, juce::Colour (0xFF0C4F53),
                           [&] (juce::Graphics& g) { look.drawToggleButton (g, button, highlighted, down); });
}

struct Lamp
{
    juce::Point<float> centre;
    float width = 0.0f, height = 0.0f;
};

// Where the unlit lamp shows on a toggle without a caption, in button units. The lamp is what
// a press leaves as it is: the face under it changes, the lamp keeps its look. Its centre is
// the unchanged pixel farthest from any changed one and from the picture's edges.
Lamp findLamp (int width, int height, float scale)
{
    const auto plain = renderToggle (width, height, false, false, false, scale, {});
    const auto pressed = renderToggle (width, height, false, false, true, scale, {});
    const auto w = plain.getWidth(), h = plain.getHeight();

    // Steps to the nearest changed pixel or edge, from every pixel (breadth first from all of them).
    std::vector<int> steps ((size_t) (w * h), -1);
    std::vector<int> queue;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1 || plain.getPixelAt (x, y) != pressed.getPixelAt (x, y))
            {
                steps[(size_t) (y * w + x)] = 0;
                queue.push_back (y * w + x);
            }
    for (size_t next = 0; next < queue.size(); ++next)
    {
        const auto at = queue[next], x = at % w, y = at / w;
        for (const auto& [dx, dy] : { std::pair { 1, 0 }, std::pair { -1, 0 }, std::pair { 0, 1 }, std::pair { 0, -1 } })
            if (x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h && steps[(size_t) ((y + dy) * w + x + dx)] < 0)
            {
                steps[(size_t) ((y + dy) * w + x + dx)] = steps[(size_t) at] + 1;
                queue.push_back ((y + dy) * w + x + dx);
            }
    }

    // Through the deepest pixel, the unchanged runs across and up and down.
    const auto deepest = (int) (std::max_element (steps.begin(), steps.end()) - steps.begin());
    const juce::Point<int> c (deepest % w, deepest / w);
    const auto last = [&] (int dx, int dy)
    {
        auto p = c;
        while (steps[(size_t) ((p.y + dy) * w + p.x + dx)] > 0)
            p += { dx, dy };
        return p;
    };
    const auto left = last (-1, 0), right = last (1, 0), top = last (0, -1), bottom = last (0, 1);
    Lamp lamp;
    lamp.centre = juce::Point<float> ((float) (left.x + right.x + 1) / 2.0f, (float) (top.y + bottom.y + 1) / 2.0f) / scale;
    lamp.width = (float) (right.x - left.x + 1) / scale;
    lamp.height = (float) (bottom.y - top.y + 1) / scale;
    return lamp;
}

// The leftmost column the caption changes, in button units.
float captionLeft (int width, int height, float scale)
{
    const auto with = renderToggle (width, height, false, false, false, scale);
    const auto without = renderToggle (width, height, false, false, false, scale, {});
    for (int x = 0; x < with.getWidth(); ++x)
        for (int y = 0; y < with.getHeight(); ++y)
            if (with.getPixelAt (x, y) != without.getPixelAt (x, y))
                return (float) x / scale;
    return (float) width;
}
} // namespace

TEST (TandemLookToggle, LampIsARoundCentredLightClearOfTheEdgesAndTheCaption)
{
    const auto scale = 8.0f;
    const int width = 120;
    std::map<int, float> sizes;
    for (const int height : { 12, 16, 24, 32, 40, 60 })
    {
        SCOPED_TRACE (height);
        const auto lamp = findLamp (width, height, scale);
        const auto r = lamp.width / 2.0f;
        EXPECT_GT (r, 2.0f);
        sizes[height] = r;

        // Round, and centred on the button's height.
        EXPECT_NEAR (lamp.height, lamp.width, 0.5f);
        EXPECT_NEAR (lamp.centre.y, (float) height / 2.0f, 0.3f);
        // Inside the face (a pixel in from the button's edges), with at least as much room to the
        // left as above and below, and the caption starting clear of it.
        EXPECT_GE (lamp.centre.y - r, 1.0f);
        EXPECT_LE (lamp.centre.y + r, (float) height - 1.0f);
        EXPECT_GE (lamp.centre.x - r, lamp.centre.y - r);
        EXPECT_GT (captionLeft (width, height, scale), lamp.centre.x + r + 1.0f);
    }

    // It grows with the button, between a floor that keeps it visible on small buttons and a
    // ceiling on tall ones.
    EXPECT_NEAR (sizes[12], sizes[16], 0.25f);
    EXPECT_GT (sizes[24], sizes[16] + 0.3f);
    EXPECT_GT (sizes[32], sizes[24] + 0.3f);
    EXPECT_NEAR (sizes[40], sizes[60], 0.25f);
}

TEST (TandemLookToggle, HoverTintsTheFaceAndLeavesTheLampAsItIs)
{
    const auto scale = 2.0f;
    const auto plain = renderToggle (120, 24, false, false, false, scale);
    const auto hovered = renderToggle (120, 24, false, true, false, scale);
    EXPECT_FALSE (uitest::sameImages (plain, hovered));

    // The lamp is opaque over its lens and bezel: whatever the tint does to the face around it,
    // the lamp itself looks the same hovered or not.
    const auto lamp = findLamp (120, 24, 8.0f);
    const auto radius = 0.4f * lamp.width;
    int worst = 0;
    for (float y = lamp.centre.y - radius; y <= lamp.centre.y + radius; y += 0.5f)
        for (float x = lamp.centre.x - radius; x <= lamp.centre.x + radius; x += 0.5f)
            if (juce::Point<float> (x, y).getDistanceFrom (lamp.centre) <= radius)
                worst = std::max (worst, colourDistance (uitest::pixelAt (plain, { x * scale, y * scale }),
                                                         uitest::pixelAt (hovered, { x * scale, y * scale })));
    EXPECT_LE (worst, 2);
}

TEST (TandemLookToggle, AnEngagedButtonStaysPressedWithoutHoverAndLightsItsLamp)
{
    const auto onPlain = renderToggle (120, 24, true, false, false, 2.0f);
    EXPECT_TRUE (uitest::sameImages (onPlain, renderToggle (120, 24, true, true, false, 2.0f)));
    EXPECT_TRUE (uitest::sameImages (onPlain, renderToggle (120, 24, true, false, true, 2.0f)));

    const auto offPlain = renderToggle (120, 24, false, false, false, 2.0f);
    EXPECT_FALSE (uitest::sameImages (offPlain, renderToggle (120, 24, false, true, false, 2.0f)));
    EXPECT_FALSE (uitest::sameImages (offPlain, renderToggle (120, 24, false, false, true, 2.0f)));

    // Off, the pressed face is only what a press shows; on, the lamp glows in the lit accent: the
    // middle of its lens, dark when off, shows it when on.
    const auto lit = juce::Colour (0xFF7EE0B5).interpolatedWith (ui::colours::lamp, 0.55f);
    const auto lamp = findLamp (120, 24, 8.0f);
    int nearestLit = 255;
    float brightestOff = 0.0f;
    for (auto spot = lamp.centre * 2.0f; spot.x < (lamp.centre.x + 0.15f * lamp.width) * 2.0f; spot.x += 0.5f)
        for (spot.y = lamp.centre.y * 2.0f; spot.y < (lamp.centre.y + 0.15f * lamp.height) * 2.0f; spot.y += 0.5f)
        {
            nearestLit = std::min (nearestLit, colourDistance (uitest::pixelAt (onPlain, spot), lit));
            brightestOff = std::max (brightestOff, luminance (uitest::pixelAt (offPlain, spot)));
        }
    EXPECT_LE (nearestLit, 40);
    EXPECT_LT (brightestOff, 70.0f);

    // The caption: light ink when on, dim when off.
    const auto captionArea = juce::Rectangle<int> (40, 8, 170, 32);
    const auto brightest = [&] (const juce::Image& image)
    {
        float best = 0.0f;
        for (int y = captionArea.getY(); y < captionArea.getBottom(); ++y)
            for (int x = captionArea.getX(); x < captionArea.getRight(); ++x)
                best = std::max (best, luminance (image.getPixelAt (x, y)));
        return best;
    };
    EXPECT_NEAR (brightest (onPlain), luminance (ui::colours::text), 12.0f);
    EXPECT_NEAR (brightest (offPlain), luminance (ui::colours::dim), 12.0f);
}

TEST (TandemLook, CaptionsAreUpperCaseButUnitsKeepTheirSpelling)
{
    struct Case
    {
        const char* text;
        const char* caption;
    };
    for (const auto& c :
         { Case { "MATCH +3.3 dB", "MATCH +3.3 dB" }, Case { "match -0.5 dB", "MATCH -0.5 dB" }, Case { "gain match", "GAIN MATCH" },
           Case { "dBx  dB", "DBX  dB" }, Case { "120 Hz, 4 kHz", "120 HZ, 4 kHz" }, Case { "", "" } })
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (ui::captionCase (c.text), juce::String (c.caption));
    }
}
