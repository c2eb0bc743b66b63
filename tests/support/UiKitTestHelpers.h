#pragma once

// Rendering helpers shared by the UI kit tests and the gallery that draws the docs pictures.

#include "ui/UiKit.h"

#include <OrvexArt.h>

#include <cmath>
#include <functional>

namespace uitest
{
// Paints with the software renderer into a new ARGB image, `scale` image pixels per unit.
inline juce::Image render (int width, int height, float scale, juce::Colour background, const std::function<void (juce::Graphics&)>& paint)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) width * scale), juce::roundToInt ((float) height * scale), true,
                       juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (background);
    g.addTransform (juce::AffineTransform::scale (scale));
    paint (g);
    return image;
}

// Paints a component (and its children) at the given scale.
inline juce::Image renderComponent (juce::Component& component, float scale, juce::Colour background)
{
    return render (component.getWidth(), component.getHeight(), scale, background,
                   [&] (juce::Graphics& g) { component.paintEntireComponent (g, false); });
}

inline float luminance (juce::Colour c)
{
    return 0.299f * (float) c.getRed() + 0.587f * (float) c.getGreen() + 0.114f * (float) c.getBlue();
}

// Largest difference of the red, green and blue components.
inline int colourDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()), std::abs (a.getBlue() - b.getBlue()) });
}

// An opaque colour with alpha put over an opaque background.
inline juce::Colour over (juce::Colour top, juce::Colour background) { return background.overlaidWith (top); }

inline juce::Colour pixelAt (const juce::Image& image, juce::Point<float> p)
{
    return image.getPixelAt ((int) std::floor (p.x), (int) std::floor (p.y));
}

inline bool sameImages (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}

// Restores the process-wide skin when a test that changes it ends.
struct SkinGuard
{
    ui::RackSkin saved = skinStore();
    ~SkinGuard() { skinStore() = saved; }
};

// An embedded artwork image by its resource name, or an invalid image.
inline juce::Image decode (const char* name)
{
    int size = 0;
    const auto* data = OrvexArt::getNamedResource (name, size);
    return data != nullptr ? juce::ImageCache::getFromMemory (data, size) : juce::Image();
}

} // namespace uitest
