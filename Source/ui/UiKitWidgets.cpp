/*
 * Builds, lays out and paints the rack's small controls: a captioned knob, a segmented switch and
 * an LED level meter. The knob and the switch are tied to plug-in parameters through JUCE
 * attachments, so a drag or click goes to the parameter and a host or preset change comes back the
 * same way to move the control. The meter has no such link: it draws whatever is in `level`, and
 * whoever writes that must also ask for a repaint. Sizes are worked out from the current bounds at
 * each paint, so a resize leaves nothing stale.
 */
#include "UiKit.h"

#include "UiKitPainting.h"

#include <algorithm>

namespace ui
{
Knob::Knob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, const juce::String& captionText,
            juce::Colour accent, bool bipolar)
    : caption (captionText)
{
    auto* parameter = state.getParameter (parameterId);
    // An unknown id gives a null parameter, and the knob is then a plain slider bound to nothing.
    // `attachment` is declared after `slider`, so it is destroyed first and never outlives the
    // slider it listens to.
    if (parameter != nullptr)
        attachment = std::make_unique<juce::SliderParameterAttachment> (*parameter, slider, state.undoManager);

    // 270 degrees of travel through twelve o'clock, from half past seven to half past four.
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setRotaryParameters (1.25f * juce::MathConstants<float>::pi, 2.75f * juce::MathConstants<float>::pi, true);
    slider.setColour (juce::Slider::rotarySliderFillColourId, accent);
    slider.setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    slider.setVelocityBasedMode (false);
    slider.setMouseDragSensitivity (220);
    // The look-and-feel is handed only the slider when it draws, so the flag travels with it as a
    // property.
    slider.getProperties().set ("bipolar", bipolar);

    // The parameter's default is normalised while the slider works in real units, hence the
    // conversion: 0.5 on a linear range of -12 to 12 becomes 0.
    if (parameter != nullptr)
        slider.setDoubleClickReturnValue (true, (double) parameter->convertFrom0to1 (parameter->getDefaultValue()));

    addAndMakeVisible (slider);
}

void Knob::paint (juce::Graphics& g)
{
    const auto colour = isEnabled() ? plateInk().withAlpha ((juce::uint8) 0xE6) : plateInkDim().withAlpha ((juce::uint8) 0x80);
    plateText (g, caption.toUpperCase(), { 0.0f, 0.0f, (float) getWidth(), (float) std::min (getHeight(), 16) },
               juce::Justification::centred, engraved (10.0f, true, 0.2f), colour);
}

// At a height of 80 the slider gets 62 pixels, of which 18 are the value box and 44 the dial.
// Below 18 the caption strip takes everything and the slider's height is 0. The box style is set
// again here because its width follows the knob's.
void Knob::resized()
{
    // The value box sits under the knob; the top 18 pixels belong to the caption.
    const auto top = std::min (getHeight(), 18);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, getWidth(), 18);
    slider.setBounds (0, top, getWidth(), getHeight() - top);
}

//==========================================================================
Segmented::Segmented (juce::RangedAudioParameter& parameter, const juce::StringArray& captions, juce::Colour accentColour)
    : items (captions),
      accent (accentColour),
      attachment (
          parameter,
          [this] (float value)
          {
              // The attachment delivers the real value, which for a choice is its index as a
              // float; rounding keeps 1.9999 from becoming 1.
              selected = juce::roundToInt (value);
              repaint();
          },
          nullptr)
{
    // Runs the callback once with the present value; without it the first button would show as
    // pressed until the parameter next changed.
    attachment.sendInitialUpdate();
}

// Multiplying before the integer division keeps the precision: with three items over 300 pixels, x
// = 150 gives 450 / 300 = 1. The limit catches drags past the edges, so x = 300 gives 2, not 3.
// Callers must rule out an empty list first, as the upper limit would be -1.
int Segmented::segmentAt (int x) const
{
    const auto n = items.size();
    return juce::jlimit (0, n - 1, n * x / std::max (getWidth(), 1));
}

void Segmented::mouseMove (const juce::MouseEvent& e)
{
    hover = items.isEmpty() ? -1 : segmentAt (e.x);
    repaint();
}

void Segmented::mouseExit (const juce::MouseEvent&)
{
    hover = -1;
    repaint();
}

void Segmented::mouseDown (const juce::MouseEvent& e)
{
    if (items.isEmpty())
        return;

    // `selected` follows through the attachment's callback, never directly from the click.
    const auto segment = segmentAt (e.x);
    // Pressing the button that is already down sends nothing, so the host sees no empty gesture.
    if (segment != selected)
        attachment.setValueAsCompleteGesture ((float) segment);
}

void Segmented::paint (juce::Graphics& g)
{
    const juce::Rectangle<float> body (0.5f, 0.5f, std::max ((float) getWidth() - 1.0f, 0.0f), std::max ((float) getHeight() - 1.0f, 0.0f));

    g.setColour (juce::Colour (0xFF0B0B0C));
    g.fillRoundedRectangle (body, 5.0f);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0D));
    g.drawLine (body.getX() + 4.0f, body.getBottom() - 0.5f, body.getRight() - 4.0f, body.getBottom() - 0.5f, 1.0f);

    const auto lit = litAccent (accent);
    if (items.isEmpty())
        return;

    const auto n = items.size();
    const auto sw = body.getWidth() / (float) n;
    // Each face gives up 4 pixels of its share as a gap: a width of 301 with three items makes
    // shares of 100 and faces of 96, the first starting at 2.5.
    const auto cw = std::max (sw - 4.0f, 0.0f);
    const auto ch = std::max (body.getHeight() - 5.0f, 0.0f);
    const auto font = engraved (ch < 22.0f ? 9.5f : 10.5f, true, 0.1f);

    const auto down = artImage (OrvexArt::button_down_png, OrvexArt::button_down_pngSize);
    const auto up = artImage (OrvexArt::button_up_png, OrvexArt::button_up_pngSize);

    for (int i = 0; i < n; ++i)
    {
        const auto xi = body.getX() + (float) i * sw + 2.0f;
        const auto isSelected = i == selected;
        const auto isHover = ! isSelected && i == hover;

        // The image reaches 1.5 pixels beyond the face on every side. The corner is in source
        // pixels of a 2x image, so 22 shows as 11.
        art::nine (g, isSelected ? down : up, { xi - 1.5f, 1.5f, cw + 3.0f, ch + 3.0f }, 22);

        if (isHover)
        {
            g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0A));
            g.fillRoundedRectangle ({ xi, 3.0f, cw, ch }, 3.5f);
        }

        if (isSelected)
        {
            // A faint wash over the pressed face and a lamp bar with its glow.
            g.setColour (lit.withAlpha ((juce::uint8) 0x14));
            g.fillRoundedRectangle ({ xi + 1.5f, 4.5f, std::max (cw - 3.0f, 0.0f), std::max (ch - 3.0f, 0.0f) }, 3.5f);

            // The lamp bar spans the middle half of the face, 48 pixels of 96, and its glow is 1.5
            // pixels larger all round.
            const auto q = cw / 4.0f;
            const auto bw = std::max (cw - 2.0f * q, 0.0f);
            g.setColour (lit.withAlpha ((juce::uint8) 0x66));
            g.fillRoundedRectangle ({ xi + q - 1.5f, 4.5f, bw + 3.0f, 5.0f }, 1.5f);
            g.setColour (lit);
            g.fillRoundedRectangle ({ xi + q, 6.0f, bw, 2.0f }, 1.0f);
        }

        // The pressed caption sits 1.5 pixels lower.
        const auto top = isSelected ? 4.5f : 3.0f;
        const auto colour = isSelected ? lit : (isHover ? colours::text : colours::dim);
        plateText (g, items[i], { xi, top, cw, ch }, juce::Justification::centred, font, colour);
    }
}

//==========================================================================
LevelMeter::LevelMeter (const juce::String& labelText) : label (labelText) {}

namespace
{
    // The one source of the meter's layout, so that counting, repaint bounds and painting agree. A
    // width of 94 leaves a 66 pixel bar with 11 LEDs of 6 dB each, centred from -57 to +3 dB. At
    // 28 pixels or less the label takes the whole width.
    struct MeterGeometry
    {
        float labelWidth, barWidth, barHeight;
        juce::Rectangle<float> bar;
        int segments;

        explicit MeterGeometry (const juce::Component& meter)
        {
            const auto width = (float) meter.getWidth(), height = (float) meter.getHeight();
            labelWidth = std::min (width, 28.0f);
            barWidth = width - labelWidth;
            barHeight = std::min (9.0f, height);
            bar = { labelWidth, (height - barHeight) / 2.0f, barWidth, barHeight };
            // One LED per 6 pixels, never fewer than 8.
            segments = std::max ((int) (barWidth / 6.0f), 8);
        }

        // Each LED stands for the centre of its share of 66 dB.
        float segmentDb (int i) const { return ((float) i + 0.5f) * 66.0f / (float) segments - 60.0f; }
    };
} // namespace

// Thresholds rise from left to right, so the count can stop at the first unlit LED. With 11 LEDs,
// -18 dB lights the seven up to -21. The resting level of -60 lights none, as the first centre is
// always above it.
int LevelMeter::litSegments() const
{
    const MeterGeometry geometry (*this);
    int lit = 0;
    while (lit < geometry.segments && level >= geometry.segmentDb (lit))
        ++lit;
    return lit;
}

// The extra pixel matches the dark track that `paint` draws around the bar, and rounding outwards
// keeps its soft edges inside the repainted area.
juce::Rectangle<int> LevelMeter::ledBounds() const
{
    return MeterGeometry (*this).bar.expanded (1.0f).getSmallestIntegerContainer().getIntersection (getLocalBounds());
}

void LevelMeter::paint (juce::Graphics& g)
{
    const MeterGeometry geometry (*this);
    const auto height = (float) getHeight();
    const auto lw = geometry.labelWidth, bh = geometry.barHeight;
    const auto bar = geometry.bar;

    const auto track = bar.expanded (1.0f);
    g.setColour (juce::Colour (0xFF070707));
    g.fillRoundedRectangle (track.withSize (std::max (track.getWidth(), 0.0f), std::max (track.getHeight(), 0.0f)), 2.0f);

    const auto n = geometry.segments;
    const auto pitch = geometry.barWidth / (float) n;

    for (int i = 0; i < n; ++i)
    {
        const auto segmentDb = geometry.segmentDb (i);
        // The colour follows the LED's own place on the scale, not the level: of 11 LEDs, the one
        // at -9 dB is green, -3 amber and +3 red.
        const auto colour = segmentDb > -0.5f ? juce::Colour (0xFFFF4B3A) : segmentDb > -6.0f ? colours::lamp : juce::Colour (0xFF9BE06A);
        const auto unlit =
            juce::Colour ((juce::uint8) (int) ((float) colour.getRed() * 0.25f), (juce::uint8) (int) ((float) colour.getGreen() * 0.25f),
                          (juce::uint8) (int) ((float) colour.getBlue() * 0.25f), (juce::uint8) 0x8C);

        // Must stay the same test as in `litSegments`, or the count would no longer tell when the
        // picture changes.
        g.setColour (level >= segmentDb ? colour : unlit);
        g.fillRect (bar.getX() + (float) i * pitch + 0.8f, bar.getY() + 1.0f, pitch - 1.6f, bh - 2.0f);
    }

    // A repaint of the LEDs alone leaves the label as it is.
    if (g.clipRegionIntersects (juce::Rectangle<float> (0.0f, 0.0f, lw, height).getSmallestIntegerContainer()))
        plateText (g, label, { 0.0f, 0.0f, lw, height }, juce::Justification::centredLeft, engraved (9.5f, true, 0.12f), plateInkDim());
}
} // namespace ui
