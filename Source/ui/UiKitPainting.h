#pragma once

// Painting shared by the kit and the editor's own paint code; not part of the kit's interface.

#include "UiKit.h"

#include <OrvexArt.h>

namespace
{
// Decoded once by the framework's cache; the kit keeps no image of its own.
inline juce::Image artImage (const char* data, int size) { return juce::ImageCache::getFromMemory (data, size); }

// A vertical slot of a rack ear with a screw in it, centred on `centre`.
inline void rackSlot (juce::Graphics& g, juce::Point<float> centre)
{
    const juce::Rectangle<float> slot (centre.x - 7.5f, centre.y - 12.0f, 15.0f, 24.0f);

    // A dark rim along the top, the slot itself, then a light lip under it: light comes from above.
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x80));
    g.fillRoundedRectangle (slot.translated (0.0f, -1.0f), 7.5f);
    g.setColour (juce::Colour (0xFF060607));
    g.fillRoundedRectangle (slot, 7.5f);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x1F));
    g.drawLine (slot.getX() + 3.0f, slot.getY() + 24.5f, slot.getX() + 12.0f, slot.getY() + 24.5f, 1.0f);

    const auto screw = artImage (OrvexArt::screw_png, OrvexArt::screw_pngSize);
    if (! screw.isValid() || screw.getWidth() <= 0)
        return;

    // The head radius is 0.33 of the image width; it is drawn 6 pixels.
    const auto width = (float) screw.getWidth();
    const auto side = 6.0f * width / (0.33f * width);
    g.drawImage (screw, juce::Rectangle<float> (side, side).withCentre ({ centre.x, centre.y + 2.0f }),
                 juce::RectanglePlacement::stretchToFit);
}
} // namespace
