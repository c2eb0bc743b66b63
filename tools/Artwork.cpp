// Draws the rack artwork that the plug-in embeds (written to files by ArtGenerator.cpp).
//
// Every picture is computed per pixel from the geometry the painting code relies on, supersampled
// for clean edges, at twice the size it is drawn. The output is deterministic: drawing again gives
// the same bytes, so the committed PNGs can always be regenerated and compared.

#include "Artwork.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace
{
constexpr float pi = 3.14159265358979f;

float clamp01 (float v) { return std::clamp (v, 0.0f, 1.0f); }

float smoothStep (float edge0, float edge1, float v)
{
    const auto t = clamp01 ((v - edge0) / (edge1 - edge0));
    return t * t * (3.0f - 2.0f * t);
}

// 1 inside [from, to] with soft edges of the given width, 0 elsewhere.
float band (float v, float from, float to, float soft)
{
    return smoothStep (from - soft, from + soft, v) * (1.0f - smoothStep (to - soft, to + soft, v));
}

// Stateless integer hash giving a value in [0, 1).
float hash01 (std::uint32_t n)
{
    n ^= n >> 16;
    n *= 0x7feb352dU;
    n ^= n >> 15;
    n *= 0x846ca68bU;
    n ^= n >> 16;
    return (float) (n & 0xffffffU) / 16777216.0f;
}

// Smooth value noise along a line that repeats every `period` cells, so a ring or a tile closes.
float periodicNoise (float x, int period, std::uint32_t seed)
{
    const auto cell = (int) std::floor (x);
    const auto frac = x - (float) cell;
    const auto wrap = [period] (int i) { return (std::uint32_t) (((i % period) + period) % period); };
    const auto a = hash01 (wrap (cell) * 7919U + seed * 104729U);
    const auto b = hash01 (wrap (cell + 1) * 7919U + seed * 104729U);
    const auto t = frac * frac * (3.0f - 2.0f * frac);
    return a + (b - a) * t;
}

// Premultiplied colour of one sample, components 0..1.
struct Px
{
    float r = 0, g = 0, b = 0, a = 0;
};

// Puts a straight colour with the given alpha over what is there.
void over (Px& dst, float r, float g, float b, float alpha)
{
    alpha = clamp01 (alpha);
    dst.r = r * alpha + dst.r * (1.0f - alpha);
    dst.g = g * alpha + dst.g * (1.0f - alpha);
    dst.b = b * alpha + dst.b * (1.0f - alpha);
    dst.a = alpha + dst.a * (1.0f - alpha);
}

void overGrey (Px& dst, float v, float alpha) { over (dst, v, v, v, alpha); }

// Averages `samples` x `samples` points per pixel of a shader that answers for a point.
juce::Image render (int width, int height, bool opaque, int samples, const std::function<Px (float, float)>& shader)
{
    juce::Image image (opaque ? juce::Image::RGB : juce::Image::ARGB, width, height, true);
    const auto weight = 1.0f / (float) (samples * samples);

    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            Px sum;
            for (int sy = 0; sy < samples; ++sy)
            {
                for (int sx = 0; sx < samples; ++sx)
                {
                    const auto p =
                        shader ((float) x + ((float) sx + 0.5f) / (float) samples, (float) y + ((float) sy + 0.5f) / (float) samples);
                    sum.r += p.r;
                    sum.g += p.g;
                    sum.b += p.b;
                    sum.a += p.a;
                }
            }

            const auto a = sum.a * weight;
            const auto toByte = [] (float v) { return (juce::uint8) std::lround (clamp01 (v) * 255.0f); };

            if (opaque)
                image.setPixelAt (x, y, juce::Colour (toByte (sum.r * weight), toByte (sum.g * weight), toByte (sum.b * weight)));
            else if (a <= 0.0f)
                image.setPixelAt (x, y, juce::Colours::transparentBlack);
            else
                image.setPixelAt (
                    x, y, juce::Colour (toByte (sum.r * weight / a), toByte (sum.g * weight / a), toByte (sum.b * weight / a), toByte (a)));
        }
    }

    return image;
}

// Signed distance from a rounded rectangle (negative inside).
float roundedBoxDistance (float x, float y, juce::Rectangle<float> box, float radius)
{
    const auto qx = std::abs (x - box.getCentreX()) - (box.getWidth() * 0.5f - radius);
    const auto qy = std::abs (y - box.getCentreY()) - (box.getHeight() * 0.5f - radius);
    const auto ox = std::max (qx, 0.0f), oy = std::max (qy, 0.0f);
    return std::sqrt (ox * ox + oy * oy) + std::min (std::max (qx, qy), 0.0f) - radius;
}

// Vertical component of the outward normal of a rounded rectangle's outline nearest to a point:
// -1 along the top edge, +1 along the bottom, turning through the corners.
float roundedBoxNormalY (float x, float y, juce::Rectangle<float> box, float radius)
{
    const auto e = 0.25f;
    const auto gx = roundedBoxDistance (x + e, y, box, radius) - roundedBoxDistance (x - e, y, box, radius);
    const auto gy = roundedBoxDistance (x, y + e, box, radius) - roundedBoxDistance (x, y - e, box, radius);
    const auto len = std::sqrt (gx * gx + gy * gy);
    return len > 0.0f ? gy / len : 0.0f;
}

//==========================================================================
// Push-button face, 200 x 64, drawn nine-sliced with corners of 22: everything that must not
// stretch stays inside those corners, and the middle is uniform across.
juce::Image button (bool down)
{
    const juce::Rectangle<float> face (3.0f, 3.0f, 194.0f, 58.0f);
    const auto radius = 12.0f;
    const auto faceGrey = (down ? 39.0f : 45.0f) / 255.0f;

    return render (200, 64, false, 4,
                   [=] (float x, float y)
                   {
                       Px p;

                       // A soft shadow just under the bottom edge, inside the 3 px margin.
                       const auto shadowDist = roundedBoxDistance (x, y - 1.6f, face, radius);
                       overGrey (p, 0.0f, 0.5f * (1.0f - smoothStep (-1.0f, 2.6f, shadowDist)));

                       const auto d = roundedBoxDistance (x, y, face, radius);
                       const auto coverage = 1.0f - smoothStep (-0.6f, 0.6f, d);
                       if (coverage <= 0.0f)
                           return p;

                       const auto ny = roundedBoxNormalY (x, y, face, radius);
                       const auto t = (y - face.getY()) / face.getHeight();
                       const auto grain = (periodicNoise (y * 1.7f, 109, 3) - 0.5f) * 2.4f / 255.0f;
                       auto v = faceGrey + (down ? 2.0f : 5.0f) / 255.0f * (1.0f - t) - 3.0f / 255.0f * t + grain;

                       if (down)
                       {
                           // Pressed: the top edge throws a shadow into the face, a faint light lip below.
                           v -= 14.0f / 255.0f * band (d, -5.5f, 0.0f, 1.2f) * std::max (0.0f, -ny);
                           v += 16.0f / 255.0f * band (d, -2.4f, -1.2f, 0.5f) * std::max (0.0f, ny);
                       }
                       else
                       {
                           // Raised: a bright bevel line under the top edge and a darker band along the bottom.
                           const auto up = std::max (0.0f, -ny);
                           v += 52.0f / 255.0f * band (d, -3.2f, -1.7f, 0.5f) * up * up;
                           v -= 13.0f / 255.0f * band (d, -7.0f, 0.0f, 1.5f) * std::max (0.0f, ny);
                       }

                       // A dark hairline all round separates the face from the plate.
                       v *= 1.0f - 0.45f * band (d, -1.1f, 0.0f, 0.4f);

                       overGrey (p, v, coverage);
                       return p;
                   });
}

//==========================================================================
// Unlit lamp, 48 x 48: a dark glass lens of radius 0.3 x 0.78 x width inside a bright bezel
// that ends at 15 px. The toggle button scales the picture so that the lens fills its lamp.
juce::Image lampOff()
{
    const auto c = 24.0f;
    const auto lens = 0.3f * 0.78f * 48.0f;
    const auto bezel = 15.0f;

    return render (48, 48, false, 8,
                   [=] (float x, float y)
                   {
                       Px p;
                       const auto dx = x - c, dy = y - c;
                       const auto r = std::sqrt (dx * dx + dy * dy);

                       // Contact shadow round the bezel, a little lower.
                       const auto rs = std::sqrt (dx * dx + (dy - 0.8f) * (dy - 0.8f));
                       overGrey (p, 0.0f, 0.45f * (1.0f - smoothStep (bezel - 0.5f, bezel + 2.2f, rs)));

                       if (r < bezel)
                       {
                           // Bezel: lit from above, with a rounded profile across the ring.
                           const auto ny = r > 0.0f ? dy / r : 0.0f;
                           const auto across = (r - lens) / (bezel - lens);
                           const auto profile = 0.82f + 0.18f * std::sin (pi * clamp01 (across));
                           const auto v = (0.725f - 0.225f * ny) * profile;
                           const auto edge = 1.0f - smoothStep (bezel - 0.55f, bezel, r);
                           over (p, v * 0.93f, v * 0.92f, v * 0.89f, edge);
                       }

                       if (r < lens + 0.6f)
                       {
                           // Dark amber glass, deeper towards the rim, with a faint window reflection.
                           const auto t = r / lens;
                           const auto depth = 1.0f - 0.72f * t * t;
                           auto red = (46.0f * depth + 10.0f) / 255.0f;
                           auto green = (32.0f * depth + 9.0f) / 255.0f;
                           auto blue = (18.0f * depth + 8.0f) / 255.0f;

                           const auto hx = dx + 3.6f, hy = dy + 4.4f;
                           const auto shine = 0.2f * std::exp (-(hx * hx + hy * hy) / 9.0f);
                           red += shine;
                           green += shine;
                           blue += shine;

                           const auto rimShade = 1.0f - 0.5f * band (r, lens - 0.9f, lens + 1.0f, 0.4f);
                           over (p, red * rimShade, green * rimShade, blue * rimShade, 1.0f - smoothStep (lens - 0.3f, lens + 0.3f, r));
                       }

                       return p;
                   });
}

// Lamp glow, 48 x 48: white, alpha 234 at the centre falling smoothly to 0 at 22 px.
juce::Image lampGlow()
{
    return render (48, 48, false, 4,
                   [] (float x, float y)
                   {
                       const auto dx = x - 24.0f, dy = y - 24.0f;
                       const auto u = std::sqrt (dx * dx + dy * dy) / 22.0f;
                       const auto fall = 1.0f - smoothStep (0.0f, 1.0f, u);
                       Px p;
                       overGrey (p, 1.0f, 234.0f / 255.0f * std::pow (fall, 1.5f));
                       return p;
                   });
}

//==========================================================================
// Knob seen from above, 320 x 320: conically brushed silver cap to 85 px, black ring, a thin
// bright ring at 112 px, black skirt to 125 px and a soft shadow gone by 165 px.
juce::Image knob()
{
    const auto c = 160.0f;

    return render (320, 320, false, 4,
                   [=] (float x, float y)
                   {
                       Px p;
                       const auto dx = x - c, dy = y - c;
                       const auto r = std::sqrt (dx * dx + dy * dy);
                       const auto theta = std::atan2 (dy, dx); // 0 at three o'clock, clockwise on screen

                       // Drop shadow, a little lower than the knob.
                       const auto sdy = dy - 7.0f;
                       const auto rs = std::sqrt (dx * dx + sdy * sdy);
                       const auto shadow = 1.0f - smoothStep (118.0f, 165.0f, rs);
                       overGrey (p, 0.0f, 0.62f * shadow * shadow);

                       if (r > 126.0f)
                           return p;

                       const auto ny = r > 0.0f ? dy / r : 0.0f;
                       const auto edge = 1.0f - smoothStep (124.4f, 125.4f, r);

                       // Skirt: black, lit from above, with fine knurling that catches the light.
                       {
                           const auto knurl = 0.5f + 0.5f * std::cos (theta * 90.0f);
                           auto v = (21.0f - 13.0f * ny) / 255.0f + 6.0f / 255.0f * knurl * std::max (0.0f, -ny + 0.2f);
                           v *= 1.0f - 0.5f * band (r, 123.0f, 126.0f, 0.8f);
                           overGrey (p, v, edge);
                       }

                       // Thin bright ring: a polished chamfer at the top of the skirt.
                       {
                           const auto ring = band (r, 110.6f, 113.4f, 0.55f);
                           const auto v = 0.7f - 0.2f * ny;
                           over (p, v, v * 0.985f, v * 0.96f, ring);
                       }

                       // Black ring round the cap, with a dark groove before the bright ring.
                       if (r < 110.8f)
                       {
                           auto v = (17.0f - 6.0f * ny) / 255.0f;
                           v *= 1.0f - 0.6f * band (r, 106.5f, 110.8f, 0.8f);
                           overGrey (p, v, 1.0f - smoothStep (110.2f, 111.0f, r));
                       }

                       // Cap: silver, conically brushed. Anisotropic highlights in two opposite lobes, fine
                       // streaks that run from the centre outwards, and a chamfer at the edge.
                       if (r < 86.0f)
                       {
                           const auto lightAngle = -0.75f * pi; // upper left
                           const auto lobe = std::cos (2.0f * (theta - lightAngle));
                           const auto sharp = std::pow (0.5f + 0.5f * lobe, 3.0f);
                           const auto secondary = std::pow (0.5f + 0.5f * std::cos (2.0f * (theta - lightAngle) + pi), 6.0f);
                           const auto a = (theta + pi) / (2.0f * pi);
                           const auto streaks = (periodicNoise (a * 96.0f + r * 0.02f, 96, 11) - 0.5f) * 0.06f
                                                + (periodicNoise (a * 240.0f + r * 0.015f, 240, 12) - 0.5f) * 0.035f;
                           auto v = 0.58f + 0.3f * sharp + 0.07f * secondary + streaks;

                           // Tiny centre spot where the brushing meets.
                           v -= 0.05f * (1.0f - smoothStep (0.0f, 6.0f, r));

                           // Chamfer: bright on top, dark below.
                           const auto chamfer = band (r, 80.5f, 85.0f, 0.8f);
                           v += chamfer * (-0.16f * ny - 0.05f);

                           const auto capEdge = 1.0f - smoothStep (84.6f, 85.4f, r);
                           over (p, v * 0.97f, v * 0.975f, v, capEdge);

                           // Dark line where the cap meets the ring.
                           overGrey (p, 0.02f, 0.55f * band (r, 84.7f, 86.0f, 0.4f));
                       }

                       return p;
                   });
}

//==========================================================================
// Plate, 512 x 256, opaque: teal brushed aluminium whose grain runs across, one colour per row.
// Every row value is built from terms that repeat over 256 rows, so the plate tiles without a seam.
juce::Image plate()
{
    constexpr int height = 256;
    std::vector<float> rows (height);

    for (int y = 0; y < height; ++y)
    {
        const auto t = (float) y / (float) height;
        auto v = 0.22f * std::sin (2.0f * pi * (t + 0.13f)) + 0.12f * std::sin (2.0f * pi * (3.0f * t + 0.61f))
                 + 0.07f * std::sin (2.0f * pi * (7.0f * t + 0.29f));
        v += 0.5f * (periodicNoise ((float) y * 0.5f, height / 2, 21) - 0.5f);
        v += 0.6f * (hash01 ((std::uint32_t) y * 2654435761U + 5U) - 0.5f);
        rows[(size_t) y] = v;
    }

    // Soften the finest grain a little, wrapping round the ends.
    std::vector<float> smooth (height);
    for (int y = 0; y < height; ++y)
        smooth[(size_t) y] =
            0.25f * rows[(size_t) ((y + height - 1) % height)] + 0.5f * rows[(size_t) y] + 0.25f * rows[(size_t) ((y + 1) % height)];

    const auto [lo, hi] = std::minmax_element (smooth.begin(), smooth.end());
    const auto low = *lo, high = *hi;

    juce::Image image (juce::Image::RGB, 512, height, false);
    const juce::Colour dark (10, 75, 79), bright (13, 97, 103);

    for (int y = 0; y < height; ++y)
    {
        const auto v = (smooth[(size_t) y] - low) / (high - low);
        const auto colour = dark.interpolatedWith (bright, v);
        for (int x = 0; x < image.getWidth(); ++x)
            image.setPixelAt (x, y, colour);
    }

    return image;
}

//==========================================================================
// Recessed window, 320 x 320, drawn nine-sliced with corners of 28: an opaque dark frame 8 px
// wide round a clear centre, with an inner shadow that is strongest under the top edge.
juce::Image recess()
{
    const juce::Rectangle<float> opening (8.0f, 8.0f, 304.0f, 304.0f);
    const auto radius = 7.0f;

    return render (320, 320, false, 4,
                   [=] (float x, float y)
                   {
                       Px p;
                       const auto d = roundedBoxDistance (x, y, opening, radius);

                       if (d >= 0.0f)
                       {
                           // Frame: light comes from above, so its lower inner lip catches it.
                           const auto ny = roundedBoxNormalY (x, y, opening, radius);
                           auto v = 19.0f / 255.0f;
                           v += 46.0f / 255.0f * band (d, 0.0f, 1.2f, 0.3f) * std::max (0.0f, -ny);
                           v -= 9.0f / 255.0f * band (d, 0.0f, 1.5f, 0.3f) * std::max (0.0f, ny);
                           const auto outer = std::min (std::min (x, y), std::min (320.0f - x, 320.0f - y));
                           v += 8.0f / 255.0f * band (outer, 0.0f, 1.0f, 0.2f);
                           over (p, v, v * 1.02f, v * 1.05f, 1.0f);
                           return p;
                       }

                       const auto fromTop = y - opening.getY();
                       const auto fromBottom = opening.getBottom() - y;
                       const auto fromSide = std::min (x - opening.getX(), opening.getRight() - x);
                       const auto fade = [] (float dist, float reach)
                       {
                           const auto f = 1.0f - smoothStep (0.0f, reach, dist);
                           return f * f;
                       };
                       const auto top = 0.92f * fade (fromTop, 20.0f);
                       const auto side = 0.55f * fade (fromSide, 11.0f);
                       const auto bottom = 0.3f * fade (fromBottom, 5.0f);
                       const auto alpha = 1.0f - (1.0f - top) * (1.0f - side) * (1.0f - bottom);
                       overGrey (p, 0.0f, alpha);
                       return p;
                   });
}

//==========================================================================
// Slotted screw, 56 x 56: an opaque domed head of radius 0.33 x width with a dark rim and a
// diagonal slot, over a soft shadow that ends at 24 px.
juce::Image screw()
{
    const auto c = 28.0f;
    const auto head = 0.33f * 56.0f;

    return render (56, 56, false, 8,
                   [=] (float x, float y)
                   {
                       Px p;
                       const auto dx = x - c, dy = y - c;
                       const auto r = std::sqrt (dx * dx + dy * dy);

                       const auto sdy = dy - 1.5f;
                       const auto rs = std::sqrt (dx * dx + sdy * sdy);
                       const auto shadow = 1.0f - smoothStep (head - 1.5f, 22.5f, rs);
                       overGrey (p, 0.0f, 0.7f * std::pow (shadow, 1.4f));

                       if (r >= head)
                           return p;

                       // Domed head lit from the upper left.
                       const auto nx = dx / head, ny = dy / head;
                       const auto lit = clamp01 (-0.55f * nx - 0.75f * ny);
                       const auto angle = std::atan2 (dy, dx);
                       const auto brushed = 0.03f * std::cos (2.0f * (angle + 0.75f * pi));
                       auto v = 0.5f + 0.36f * lit + brushed - 0.1f * (nx * nx + ny * ny);

                       // Dark rim.
                       v *= 1.0f - 0.55f * smoothStep (head - 2.6f, head - 0.8f, r);

                       // Diagonal slot, from upper right to lower left.
                       const auto along = (dx - dy) * 0.70710678f;
                       const auto across = (dx + dy) * 0.70710678f;
                       const auto slotHalf = 2.1f;
                       const auto inSlot =
                           band (across, -slotHalf, slotHalf, 0.35f) * (1.0f - smoothStep (head - 3.8f, head - 2.8f, std::abs (along)));
                       const auto slotShade = 0.1f + 0.07f * smoothStep (-slotHalf, slotHalf, across);
                       const auto lip = band (across, slotHalf, slotHalf + 0.9f, 0.3f)
                                        * (1.0f - smoothStep (head - 4.2f, head - 3.0f, std::abs (along)));
                       v = v * (1.0f - inSlot) + slotShade * inSlot + 0.18f * lip;

                       // Every sample inside the head radius is opaque; the edge is smoothed by supersampling.
                       over (p, v * 0.98f, v * 0.985f, v, 1.0f);
                       return p;
                   });
}
} // namespace

namespace artwork
{
namespace
{
    struct Picture
    {
        const char* fileName;
        juce::Image (*draw)();
    };

    const Picture pictures[] = {
        { "button_down.png", [] { return button (true); } },
        { "button_up.png", [] { return button (false); } },
        { "lamp_glow.png", lampGlow },
        { "lamp_off.png", lampOff },
        { "rack_knob.png", knob },
        { "rack_plate.png", plate },
        { "recess2.png", recess },
        { "screw.png", screw },
    };
} // namespace

juce::StringArray fileNames()
{
    juce::StringArray names;
    for (const auto& picture : pictures)
        names.add (picture.fileName);
    return names;
}

juce::MemoryBlock png (const juce::String& fileName)
{
    for (const auto& picture : pictures)
    {
        if (fileName != picture.fileName)
            continue;

        juce::MemoryOutputStream out;
        juce::PNGImageFormat format;
        if (format.writeImageToStream (picture.draw(), out))
            return out.getMemoryBlock();
    }
    return {};
}
} // namespace artwork
