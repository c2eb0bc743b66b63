/*
 * Holds the process-wide plate colours and paints with them: engraved text, section frames, toggle
 * buttons, knobs and the stretched or tiled images behind them. The colours live in one shared
 * store that installPlateSkin() fills, and the text helpers, the look and the paint cache read it
 * at the moment they draw, so it has to be filled before the first paint. The cache remembers the
 * colours it was painted with and stops being valid when they change. Its drawing goes in a fixed
 * order: begin() hands out a context for the image, the caller paints into it, and end() copies
 * the image to the window.
 */
#include "UiKit.h"

#include "JuceCompat.h"
#include "UiKitPainting.h"

#include <algorithm>
#include <cmath>

// A function-local static, built on the first call and then shared by all editors in the process.
// The reference is to the live store, so a write through it shows in the next paint of whatever
// reads it.
ui::RackSkin& skinStore()
{
    static ui::RackSkin skin;
    return skin;
}

// Overwrites the colours in place. Running it again with the same values does not make a
// PaintCache repaint, because the cache compares colour values and not whether the skin was
// written.
void installPlateSkin()
{
    auto& skin = skinStore();
    skin.ink = juce::Colour (0xFFEFFAF8);
    skin.inkDim = juce::Colour (0xFFA8C8C6);
    skin.titleInk = juce::Colour (0xFFFFF0C8);
    skin.screenTint = juce::Colour (0xFFFFE9B0);
    skin.pointer = juce::Colour (0xFF1D2024);
}

namespace ui
{
namespace
{
    // The black copy under engraved text.
    const juce::Colour engraveShadow { 0x8C000000 };
} // namespace

juce::Font uiFont (float height, bool bold) { return compat::font (height, bold ? juce::Font::bold : juce::Font::plain); }

// The extra kerning is a fraction of the font height, not pixels: 0.3 at height 14 adds 4.2 pixels
// per character. Measure text with the same font it is drawn in, or the spacing is missed.
juce::Font engraved (float height, bool bold, float extraKerning) { return uiFont (height, bold).withExtraKerningFactor (extraKerning); }

juce::Colour plateInk() { return skinStore().ink; }
juce::Colour plateInkDim() { return skinStore().inkDim; }

// Goes 55% of the way to the lamp colour, so a lit lamp or dot keeps a hint of its accent but
// looks like a light.
juce::Colour litAccent (juce::Colour accent) { return accent.interpolatedWith (colours::lamp, 0.55f); }

void plateText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, juce::Justification justification,
                const juce::Font& font, juce::Colour colour)
{
    g.setFont (font);
    // The shadow goes down first, one pixel lower; in the other order it would cover the ink. The
    // last argument of drawText is false, so no ellipsis is put in when the text is too wide.
    g.setColour (engraveShadow);
    g.drawText (text, area.translated (0.0f, 1.0f), justification, false);
    g.setColour (colour);
    g.drawText (text, area, justification, false);
}

void paintSection (juce::Graphics& g, juce::Rectangle<int> areaInt, const juce::String& title, const juce::String& subtitle,
                   juce::Colour colour)
{
    const auto x = (float) areaInt.getX(), y = (float) areaInt.getY();
    const auto w = (float) areaInt.getWidth(), h = (float) areaInt.getHeight();
    // A one-pixel stroke is centred on its path, so the half-pixel offset and the size one pixel
    // smaller put it on whole pixels. The lower light copy therefore reaches one pixel below the
    // area.
    const auto outlineW = std::max (w - 1.0f, 0.0f), outlineH = std::max (h - 1.0f, 0.0f);

    // The light copy one pixel lower makes the outline look cut into the plate.
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x1A));
    g.drawRoundedRectangle ({ x + 0.5f, y + 1.5f, outlineW, outlineH }, 6.0f, 1.0f);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x8C));
    g.drawRoundedRectangle ({ x + 0.5f, y + 0.5f, outlineW, outlineH }, 6.0f, 1.0f);

    // Without a title the section is just its outline, even if a subtitle was given.
    if (title.isEmpty())
        return;

    const auto titleText = title.toUpperCase();
    // Leaves 18 pixels free on both sides. In an area 226 wide this gives 190, so a title wider
    // than 176 gets the tighter letter spacing.
    const auto avail = std::max (w - 36.0f, 0.0f);
    auto titleFont = engraved (14.0f, true, 0.3f);
    if (std::ceil (compat::stringWidth (titleFont, titleText)) > avail - 14.0f)
        titleFont = engraved (14.0f, true, 0.08f);

    // The bar spans y + 17.5 to y + 30.5, which centres it on the title's line at y + 24.
    g.setColour (colour.interpolatedWith (plateInk(), 0.15f));
    g.fillRoundedRectangle (x + 18.0f, y + 17.5f, 4.0f, 13.0f, 1.5f);

    const auto titleWidth = std::max (avail - 12.0f, 0.0f);
    plateText (g, titleText, { x + 30.0f, y + 12.0f, titleWidth, 24.0f }, juce::Justification::centredLeft, titleFont, plateInk());

    if (subtitle.isEmpty())
        return;

    // A subtitle that does not fit whole is left out, never cut short.
    const auto subtitleText = subtitle.toUpperCase();
    const auto subtitleFont = engraved (9.0f, true, 0.22f);
    // Measured again because the title font may have been swapped for the tighter one above.
    const auto tw = std::ceil (compat::stringWidth (titleFont, titleText));
    const auto sw = std::ceil (compat::stringWidth (subtitleFont, subtitleText));
    const auto sx = x + 30.0f + tw + 12.0f;
    // The same right edge the title has. In an area 226 wide it is x + 208; a title 80 wide puts
    // sx at x + 122, so a subtitle of up to 86 pixels is drawn.
    const auto right = x + 30.0f + titleWidth;

    if (right >= sx + sw)
        plateText (g, subtitleText, { sx, y + 12.0f, std::max (right - sx, 0.0f), 24.0f }, juce::Justification::centredLeft, subtitleFont,
                   plateInkDim());
}

// Upper-cases a caption but keeps units readable: "gain 3 dB" becomes "GAIN 3 dB", while "3dB" is
// one word and becomes "3DB".
juce::String captionCase (const juce::String& text)
{
    // The lookup is case-sensitive, so "hz" is not taken as a unit and comes out as "HZ".
    static const juce::StringArray units { "dB", "Hz", "kHz", "ms" };

    // Word by word, so that a unit is kept only where it stands alone.
    juce::String result;
    auto p = text.getCharPointer();
    while (! p.isEmpty())
    {
        // If the text starts with a space, the word is empty and adds nothing; the loop below then
        // copies the space, so the outer loop still moves on.
        auto end = p;
        while (! end.isEmpty() && ! end.isWhitespace())
            ++end;

        const juce::String word (p, end);
        result << (units.contains (word) ? word : word.toUpperCase());

        // Whitespace is copied character by character, so runs of spaces keep their length.
        for (p = end; ! p.isEmpty() && p.isWhitespace(); ++p)
            result << juce::String::charToString (*p);
    }
    return result;
}

//==========================================================================
void PaintCache::invalidate() { image = {}; }

// Tells whether the owner's corner falls on a whole device pixel, which a cached image needs to be
// copied without resampling. At scale 1.5 an owner at (10, 3) starts at (15, 4.5), so the answer
// is no. The small tolerance absorbs float rounding.
bool PaintCache::startsOnDevicePixel (const juce::Component& owner, float scale)
{
    // The window paints from its top-level component's origin.
    const auto* top = owner.getTopLevelComponent();
    const auto origin = top->getLocalPoint (&owner, juce::Point<int>()).toFloat() * scale;
    auto whole = [] (float v) { return std::abs (v - std::round (v)) < 1.0e-3f; };
    return whole (origin.x) && whole (origin.y);
}

// The scale is compared exactly on purpose: it is checked against the stored value itself, and any
// other scale needs a new image. The format counts too, since the owner can change it after an
// image was made.
bool PaintCache::isValidFor (juce::Rectangle<int> area, float scale) const
{
    const auto& skin = skinStore();
    // Must list the same colours in the same order as begin(), and cachedInks must hold as many. A
    // new skin colour that is left out here would not refresh a cached plate.
    const juce::Colour inks[] = { skin.ink, skin.inkDim, skin.titleInk, skin.screenTint, skin.pointer };
    return image.isValid() && image.getFormat() == format && area == cachedArea && scale == cachedScale
           && std::equal (std::begin (inks), std::end (inks), std::begin (cachedInks));
}

// Starts a new image and returns the context to paint it with. The cache owns that context, so the
// reference is good only until end(). The image size is rounded up so that a fractional last pixel
// has room: 101 wide at scale 1.5 is 151.5, which makes 152.
juce::Graphics& PaintCache::begin (juce::Rectangle<int> area, float scale)
{
    const auto& skin = skinStore();
    const juce::Colour inks[] = { skin.ink, skin.inkDim, skin.titleInk, skin.screenTint, skin.pointer };
    std::copy (std::begin (inks), std::end (inks), std::begin (cachedInks));
    cachedArea = area;
    cachedScale = scale;

    // The same transform the window's own context has, so every edge lands where it would.
    image = juce::Image (format, (int) std::ceil ((float) area.getWidth() * scale), (int) std::ceil ((float) area.getHeight() * scale),
                         true, juce::SoftwareImageType());
    imageGraphics = std::make_unique<juce::Graphics> (image);
    // Moves the area's corner to zero first and scales after. For an area at x = 10 and scale 2, x
    // = 20 lands on image pixel 20; scaling first would leave the offset unscaled.
    imageGraphics->addTransform (juce::AffineTransform::translation ((float) -area.getX(), (float) -area.getY()).scaled (scale));
    return *imageGraphics;
}

void PaintCache::end (juce::Graphics& g)
{
    // Ends the painting before the image is read, and with it the reference that begin() returned.
    imageGraphics.reset();

    // Back at one image pixel per device pixel: a plain copy, at full opacity.
    const juce::Graphics::ScopedSaveState state (g);
    g.setOpacity (1.0f);
    // The inverse of the transform in begin(): image pixel 20 at scale 2, for an area at x = 10,
    // goes back to 20 / 2 + 10 = 20.
    g.drawImageTransformed (
        image, juce::AffineTransform::scale (1.0f / cachedScale).translated ((float) cachedArea.getX(), (float) cachedArea.getY()));
}

//==========================================================================
TandemLook::TandemLook()
{
    const auto highlight = colours::copper.withAlpha ((juce::uint8) 0x4C);
    const juce::Colour popupGround { 0xFF1A1A1B };

    // These are defaults: a colour set on a component itself wins over the one in its look, which
    // is how buttons get lamps of different colours.
    setColour (juce::Slider::textBoxTextColourId, colours::text);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxHighlightColourId, highlight);
    setColour (juce::Label::textColourId, colours::text);
    setColour (juce::TextEditor::textColourId, colours::text);
    setColour (juce::TextEditor::backgroundColourId, colours::well);
    setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::CaretComponent::caretColourId, colours::text);
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xFF111112));
    setColour (juce::ComboBox::outlineColourId, juce::Colours::black);
    setColour (juce::ComboBox::textColourId, colours::text);
    setColour (juce::ComboBox::arrowColourId, colours::copper);
    setColour (juce::PopupMenu::backgroundColourId, popupGround);
    setColour (juce::PopupMenu::textColourId, colours::text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, highlight);
    setColour (juce::TooltipWindow::backgroundColourId, popupGround);
    setColour (juce::TooltipWindow::textColourId, colours::text);
    setColour (juce::TooltipWindow::outlineColourId, colours::copper.withAlpha ((juce::uint8) 0x80));
}

TandemLook::~TandemLook() = default;

void TandemLook::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    const auto lit = litAccent (button.findColour (juce::ToggleButton::tickColourId));
    const auto on = button.getToggleState();
    const auto w = (float) button.getWidth(), h = (float) button.getHeight();
    // Inset by one pixel; the face is then drawn 1.5 pixels larger on each side, so it ends half a
    // pixel outside the component.
    const juce::Rectangle<float> b (1.0f, 1.0f, std::max (w - 2.0f, 0.0f), std::max (h - 2.0f, 0.0f));
    const auto bh = b.getHeight();

    // An engaged button stays pressed in, so it shows neither the raised face nor the hover tint.
    const auto face = (down || on) ? artImage (OrvexArt::button_down_png, OrvexArt::button_down_pngSize)
                                   : artImage (OrvexArt::button_up_png, OrvexArt::button_up_pngSize);
    art::nine (g, face, b.expanded (1.5f), 22);

    if (highlighted && ! on)
    {
        // The tint's faint alpha would otherwise stay the opacity the lamp is drawn with.
        juce::Graphics::ScopedSaveState keepOpacity (g);
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0A));
        g.fillRoundedRectangle (b.reduced (1.5f), 5.0f);
    }

    // The lamp images are scaled so that the lens of the unlit lamp is exactly D wide.
    const auto diameter = juce::jlimit (7.0f, 11.0f, 0.36f * bh);
    // The lamp sits 0.55 of the height in from the left, but at least 12 pixels, so that a low
    // button does not push it against the edge. A button 30 high has bh = 28, which gives a lamp
    // 10.08 wide centred at x = 16.4.
    const juce::Point<float> q (b.getX() + std::max (0.55f * bh, 12.0f), b.getY() + bh / 2.0f);
    const auto side = diameter / (2.0f * 0.3f * 0.78f);

    // Relies on the full opacity that art::nine leaves behind, as images are drawn with the
    // context's current opacity.
    g.drawImage (artImage (OrvexArt::lamp_off_png, OrvexArt::lamp_off_pngSize), juce::Rectangle<float> (side, side).withCentre (q),
                 juce::RectanglePlacement::stretchToFit);

    if (on)
    {
        const auto glow = artImage (OrvexArt::lamp_glow_png, OrvexArt::lamp_glow_pngSize);
        g.setColour (lit.withAlpha ((juce::uint8) 0x73));
        // The final true uses the image as a mask filled with the current colour, so one glow
        // image serves all accents. The wide faint halo comes first and the bright core goes over
        // it.
        g.drawImage (glow, juce::Rectangle<float> (1.7f * side, 1.7f * side).withCentre (q), juce::RectanglePlacement::stretchToFit, true);
        g.setColour (lit);
        g.drawImage (glow, juce::Rectangle<float> (side, side).withCentre (q), juce::RectanglePlacement::stretchToFit, true);

        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xB2));
        g.fillEllipse (juce::Rectangle<float> (0.28f * diameter, 0.28f * diameter)
                           .withCentre (q + juce::Point<float> (-0.08f * diameter, -0.1f * diameter)));
    }

    const auto left = q.x + diameter / 2.0f + 4.0f;
    const auto captionWidth = std::max (b.getRight() - 6.0f - left, 0.0f);
    // Keeps the unit in captions such as "MATCH +1.2 dB".
    const auto caption = captionCase (button.getButtonText());

    plateText (g, caption, { left, 1.0f, captionWidth, bh }, juce::Justification::centred, engraved (10.5f, true, 0.14f),
               on ? colours::text : colours::dim);
}

juce::Font TandemLook::getLabelFont (juce::Label&) { return uiFont (12.5f, false); }

void TandemLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle,
                                   float rotaryEndAngle, juce::Slider& slider)
{
    const auto lit = litAccent (slider.findColour (juce::Slider::rotarySliderFillColourId, false));
    // Read from the slider's own property set; a slider without the property fills from the start
    // of its range.
    const auto bipolar = (bool) slider.getProperties().getWithDefault ("bipolar", false);
    const auto enabled = slider.isEnabled();

    const juce::Point<float> c ((float) x + (float) width / 2.0f, (float) y + (float) height / 2.0f);
    const auto radius = (float) std::min (width, height) / 2.0f - 3.0f;
    const auto range = rotaryEndAngle - rotaryStartAngle;
    const auto neutral = bipolar ? 0.5f : 0.0f;
    // The margin keeps the dot at the exact slider position lit despite float rounding. It also
    // always takes in the neutral dot, so the span test below is what keeps a knob at neutral
    // dark.
    const auto lo = std::min (sliderPos, neutral) - 0.001f;
    const auto hi = std::max (sliderPos, neutral) + 0.001f;
    const auto span = std::abs (sliderPos - neutral);

    // Dot ring: the ends and the middle are larger, the lit stretch runs from the neutral dot.
    const auto dots = radius > 34.0f ? 21 : 11;
    for (int i = 0; i < dots; ++i)
    {
        const auto t = (float) i / (float) (dots - 1);
        const auto p = c.getPointOnCircumference (radius - 1.5f, rotaryStartAngle + t * range);
        // Both dot counts are odd, so dots / 2 is the exact middle, where a bipolar knob has its
        // neutral point.
        const auto d = (i == 0 || i == dots - 1 || i == dots / 2) ? 2.8f : 2.0f;

        // With 21 dots and the slider at 0.3, dots 0 to 6 light up; on a bipolar knob it is dots 6
        // to 10, from the position up to the middle.
        if (enabled && lo <= t && t <= hi && span > 0.004f)
        {
            g.setColour (lit.withAlpha ((juce::uint8) 0x59));
            g.fillEllipse (juce::Rectangle<float> (2.6f * d, 2.6f * d).withCentre (p));
            g.setColour (lit);
            g.fillEllipse (juce::Rectangle<float> (d, d).withCentre (p));
        }
        else
        {
            g.setColour (plateInk().withAlpha ((juce::uint8) 0x73));
            g.fillEllipse (juce::Rectangle<float> (d, d).withCentre (p));
        }
    }

    const auto angle = rotaryStartAngle + sliderPos * range;
    const auto k = 0.62f * radius;

    // Needed because the dot loop can end on a translucent colour, whose alpha would fade the knob
    // image.
    g.setOpacity (enabled ? 1.0f : 0.6f);
    g.drawImage (artImage (OrvexArt::rack_knob_png, OrvexArt::rack_knob_pngSize),
                 juce::Rectangle<float> (3.2f * k, 3.2f * k).withCentre (c), juce::RectanglePlacement::stretchToFit);
    g.setOpacity (1.0f);

    // Pointer on the cap and an index mark on the skirt.
    const auto thickness = std::max (0.07f * k, 1.8f);
    g.setColour (enabled ? skinStore().pointer : colours::dim);
    // With a radius of 40, k is 24.8: the pointer runs from about 3.5 to 22.3 pixels from the
    // centre and the mark from 25.8 to 30.8.
    g.drawLine ({ c.getPointOnCircumference (0.14f * k, angle), c.getPointOnCircumference (0.9f * k, angle) }, thickness);
    g.drawLine ({ c.getPointOnCircumference (1.04f * k, angle), c.getPointOnCircumference (1.24f * k, angle) }, 0.85f * thickness);
}

juce::Label* TandemLook::createSliderTextBox (juce::Slider& slider)
{
    // The base class makes the label and gives it the slider's colours, so the changes must come
    // after it. The slider takes ownership of the result. The ink is read once here, so the skin
    // has to be installed before sliders take this look.
    auto* label = juce::LookAndFeel_V4::createSliderTextBox (slider);
    label->setFont (engraved (11.5f, false, 0.06f));
    label->setColour (juce::Label::textColourId, plateInk().withAlpha ((juce::uint8) 0xD9));
    label->setJustificationType (juce::Justification::centred);
    return label;
}
} // namespace ui

namespace art
{
// Stretches an image over an area without distorting its corners: the corners keep their scale,
// the edges stretch one way and the centre both ways. The corner is given in image pixels and
// drawn at half that size, so 28 covers 14 pixels.
void nine (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area, int corner)
{
    g.setOpacity (1.0f);

    // An image that did not load counts as 0 by 0, which makes the middle pieces drop out below.
    const auto iw = image.isValid() ? image.getWidth() : 0;
    const auto ih = image.isValid() ? image.getHeight() : 0;
    const auto c = (float) corner;
    const auto half = c / 2.0f;

    const float dx[4] = { area.getX(), area.getX() + half, area.getRight() - half, area.getRight() };
    const float dy[4] = { area.getY(), area.getY() + half, area.getBottom() - half, area.getBottom() };
    const int sx[4] = { 0, corner, iw - corner, iw };
    const int sy[4] = { 0, corner, ih - corner, ih };

    // The left column, the top row and the middles reach 0.75 px into their right or lower
    // neighbour, which hides hairline seams between the pieces.
    const float scaleX[3] = { (dx[1] - dx[0] + 0.75f) / c, (dx[2] - dx[1] + 0.75f) / (float) (iw - 2 * corner), (dx[3] - dx[2]) / c };
    // A corner of 28 drawn 14 high is scaled by 14.75 / 28, about 0.527 rather than 0.5, to get
    // its overlap. The last row has no neighbour to reach into.
    const float scaleY[3] = { (dy[1] - dy[0] + 0.75f) / c, (dy[2] - dy[1] + 0.75f) / (float) (ih - 2 * corner), (dy[3] - dy[2]) / c };

    for (int row = 0; row < 3; ++row)
    {
        // Skips the middle row when the area is too low for it or the image has none. An image
        // exactly two corners high makes the middle scale above a division by zero, and this test
        // keeps that value from being used.
        if (! (dy[row + 1] - dy[row] > 0.0f) || (row == 1 && ih - 2 * corner <= 0))
            continue;

        for (int col = 0; col < 3; ++col)
        {
            if (! (dx[col + 1] - dx[col] > 0.0f) || (col == 1 && iw - 2 * corner <= 0))
                continue;

            if (g.isClipEmpty())
                return;

            // Refers to the original's pixels instead of copying them, so cutting the pieces on
            // each paint is cheap.
            const auto piece = image.getClippedImage ({ sx[col], sy[row], sx[col + 1] - sx[col], sy[row + 1] - sy[row] });
            g.drawImageTransformed (piece, juce::AffineTransform (scaleX[col], 0.0f, dx[col], 0.0f, scaleY[row], dy[row]));
        }
    }
}

// Repeats the image at half size, counted from origin and not from the area's corner, so areas
// filled with the same origin show one continuous pattern. The image stays the context's fill
// afterwards, so set a colour before drawing anything else.
void tile (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area, juce::Point<float> origin)
{
    // An image that did not decode leaves the fill type's colour, which is black.
    g.setFillType (juce::FillType (image, juce::AffineTransform::scale (0.5f).translated (origin)));
    g.fillRect (area);
}
} // namespace art
