#pragma once

// The rack's UI kit: palette, skin inks, painting helpers, look-and-feel, knob, segmented switch
// and level meter. The images it draws are compiled into OrvexArt (see OrvexArt.h).

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace ui
{
// The named colours of the kit and the editor (ARGB), each value written here and nowhere else.
// One object each for the whole program, so that other names can refer to them.
namespace colours
{
    inline const juce::Colour text { 0xFFEEE2C9 };
    inline const juce::Colour dim { 0xFFA69A87 };
    inline const juce::Colour lamp { 0xFFFFB84D };
    inline const juce::Colour copper { 0xFFC8925E };
    inline const juce::Colour well { 0xFF0A0A0A };
    inline const juce::Colour border { 0xFF38332D };
    inline const juce::Colour master { 0xFFD9B98C };
    inline const juce::Colour compare { 0xFFFF6B5B };

    // The editor's own (its k... names refer to these, see EditorColours.h).
    // Word knobs, the WORD MAP and WORDS sections, the preset bar and the words-heard count.
    inline const juce::Colour accent { 0xFFFF8FA3 };
    // Neighbouring words on the map alternate between these two; the first is the accent.
    inline const juce::Colour wordA = accent;
    inline const juce::Colour wordB { 0xFFFFB38A };
    // The S knob, the voice switch, the SOUNDS section and the S marks.
    inline const juce::Colour sibilance { 0xFF6FD3F5 };
    // The P knob and the P marks.
    inline const juce::Colour plosive { 0xFFFFD166 };
    // The Breaths knob and the breath bars.
    inline const juce::Colour breath { 0xFF9AA7B8 };
    // The listen lamp and the level-change curve.
    inline const juce::Colour gain { 0xFF7EE0B5 };

    // The initial skin's title, screen tint and knob pointer, until the plate skin replaces them.
    inline const juce::Colour title { 0xFF6EC8FF };
    inline const juce::Colour screenTint { 0xFFFF4A2A };
    inline const juce::Colour pointer { 0xFFF2EBDC };
} // namespace colours

// Inks of the plate skin. The editor installs the plate values when it is built; until then
// the record holds these initial ones.
struct RackSkin
{
    juce::Colour ink = colours::text;
    juce::Colour inkDim = colours::dim;
    juce::Colour titleInk = colours::title;
    juce::Colour screenTint = colours::screenTint;
    juce::Colour pointer = colours::pointer;
};

//==========================================================================
// Fonts: the default typeface, never a named one. All captions on the plate are engraved.
juce::Font uiFont (float height, bool bold);
juce::Font engraved (float height, bool bold, float extraKerning);

juce::Colour plateInk();
juce::Colour plateInkDim();

// A control's colour where it is lit: moved most of the way (55 %) toward the lamp amber.
juce::Colour litAccent (juce::Colour accent);

// Engraved text: a black copy one pixel lower under the text, never shortened with an ellipsis.
void plateText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, juce::Justification justification,
                const juce::Font& font, juce::Colour colour);

// Outlined section plate with an accent bar, an upper-case title and an optional subtitle.
void paintSection (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title, const juce::String& subtitle,
                   juce::Colour colour);

// A button caption in upper case, except units, which keep their spelling ("MATCH +3.3 dB").
juce::String captionCase (const juce::String& text);

//==========================================================================
// The picture of painting that changes only with the size, the display scale and the skin.
// It is drawn once at the context's physical pixel scale into an opaque image and put back one
// image pixel per device pixel, so that it looks exactly like painting it straight away.
class PaintCache
{
public:
    // Draws what `painter` paints over `area` (in the coordinates of `owner`, the component
    // being painted), painting it into the cache first when the area, the scale or the skin
    // changed since the last time. Where the owner does not start on a whole device pixel
    // (some fractional display scales) it paints straight away, as a copy would not match.
    template <typename Painter>
    void draw (juce::Graphics& g, const juce::Component& owner, juce::Rectangle<int> area, Painter&& painter)
    {
        const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
        if (! enabled || area.isEmpty() || ! (scale > 0.0f) || ! startsOnDevicePixel (owner, scale))
        {
            painter (g);
            return;
        }

        if (! isValidFor (area, scale))
            painter (begin (area, scale));
        end (g);
    }

    void invalidate();

    // RGB for painting that covers every pixel: put back with a plain copy into an opaque
    // window's RGB image. ARGB keeps what the painting leaves uncovered.
    juce::Image::PixelFormat format = juce::Image::ARGB;

    // Off: every draw paints straight through (tests compare the two ways).
    static inline bool enabled = true;

private:
    static bool startsOnDevicePixel (const juce::Component& owner, float scale);
    bool isValidFor (juce::Rectangle<int> area, float scale) const;
    juce::Graphics& begin (juce::Rectangle<int> area, float scale);
    void end (juce::Graphics& g);

    juce::Image image;
    std::unique_ptr<juce::Graphics> imageGraphics;
    juce::Rectangle<int> cachedArea;
    float cachedScale = 0.0f;
    juce::Colour cachedInks[5];
};

//==========================================================================
// The editor's look-and-feel: rack colours, dot-ring knobs, lamp toggle buttons.
class TandemLook : public juce::LookAndFeel_V4
{
public:
    TandemLook();
    ~TandemLook() override;

    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
    juce::Font getLabelFont (juce::Label&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle,
                           float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;
};

//==========================================================================
// A captioned rotary knob bound to one parameter of the tree.
class Knob : public juce::Component
{
public:
    Knob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, const juce::String& captionText, juce::Colour accent,
          bool bipolar);

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::Slider slider;
    juce::String caption;
    std::unique_ptr<juce::SliderParameterAttachment> attachment;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};

// A row of push buttons of which one is down, bound to a choice parameter.
class Segmented : public juce::Component, public juce::SettableTooltipClient
{
public:
    Segmented (juce::RangedAudioParameter& parameter, const juce::StringArray& captions, juce::Colour accentColour);

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    juce::StringArray items;
    juce::Colour accent;
    int selected = 0;
    int hover = -1;
    juce::ParameterAttachment attachment;

private:
    int segmentAt (int x) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Segmented)
};

// Horizontal LED bar from -60 to +6 dB with a short label; shows the level its owner writes.
class LevelMeter : public juce::Component
{
public:
    explicit LevelMeter (const juce::String& labelText);

    void paint (juce::Graphics&) override;

    // How many LEDs the current level lights: the only thing about the level that shows.
    int litSegments() const;

    // Where the LEDs are; a change of level repaints only this.
    juce::Rectangle<int> ledBounds() const;

    juce::String label;
    float level = -60.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeter)
};
} // namespace ui

namespace art
{
// Draws a 2x image at half resolution with a border of `corner` source pixels that never stretches.
void nine (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area, int corner);

// Fills the area with a 2x image as a pattern at half resolution, one image corner at `origin`.
void tile (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area, juce::Point<float> origin);
} // namespace art

// The one skin of the process: the editor assigns it, every painting function reads it.
ui::RackSkin& skinStore();

// Puts the teal plate's inks into the skin, as the editor does when it opens.
void installPlateSkin();
