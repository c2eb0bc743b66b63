// Renders the kit the way the tests do and writes the pictures a reviewer looks at:
//
//     xvfb-run -a build/elocita_gallery docs/ui-kit
//
// images.png shows the eight embedded images at their own pixel size; the others show the widgets
// on the teal plate, drawn at 2x like a high-density display.

#include "UiKitTestHelpers.h"
#include "plugin/PluginProcessor.h"
#include "ui/EditorColours.h"
#include "ui/UiKit.h"
#include "ui/UiKitPainting.h"

#include <cstdio>

namespace
{
// Passed to the render helper for the widget pictures. images() passes 1.0f instead, so the
// embedded images are not resampled there.
constexpr float scale = 2.0f;

// Covers the area with the rack plate image by tiling. ImageCache keys the decoded picture on the
// data's address, so drawing a plate for each picture need not decode the PNG each time.
void plate (juce::Graphics& g, juce::Rectangle<float> area)
{
    art::tile (g, juce::ImageCache::getFromMemory (OrvexArt::rack_plate_png, OrvexArt::rack_plate_pngSize), area, {});
}

// Saves one picture as a PNG in the folder and prints the outcome with the full path. A failure is
// returned rather than ending the program, so main can go on with the other pictures and still
// report it.
bool write (const juce::File& folder, const juce::String& name, const juce::Image& image)
{
    auto file = folder.getChildFile (name);
    // JUCE's FileOutputStream opens an existing file with its position at the end. Without this
    // deletion a second run would append the new PNG to the old one, and viewers would go on
    // showing the old picture.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    // The stream is tested first, so the encoder is never given a file that failed to open.
    const auto ok = out.openedOk() && png.writeImageToStream (image, out);
    std::printf ("%s %s\n", ok ? "wrote" : "FAILED", file.getFullPathName().toRawUTF8());
    return ok;
}

// Paints components placed on a plate of the given size.
juce::Image onPlate (int width, int height, const std::function<void (juce::Graphics&)>& paint)
{
    // The plate goes down before the callback runs, so whatever the callback paints lies on top of
    // it. Width and height are in unscaled units, the same ones the widgets' bounds use.
    return uitest::render (width, height, scale, juce::Colours::black,
                           [&] (juce::Graphics& g)
                           {
                               plate (g, { 0.0f, 0.0f, (float) width, (float) height });
                               paint (g);
                           });
}

// Draws a component that has no parent and no window. paintEntireComponent draws with the
// component's own top left corner at the origin and ignores its position, so the translation puts
// it where setBounds placed it. The saved state undoes that shift, otherwise the offsets of
// successive widgets would add up.
void paintAt (juce::Graphics& g, juce::Component& c)
{
    juce::Graphics::ScopedSaveState state (g);
    g.addTransform (juce::AffineTransform::translation (c.getPosition().toFloat()));
    c.paintEntireComponent (g, false);
}

juce::Image images()
{
    struct Entry
    {
        // Used for the caption only; the picture itself comes from data and size.
        const char* name;
        const char* data;
        int size;
    };
    // Entry i is drawn at places[i], so the two arrays must keep the same order and the same
    // length.
    const Entry entries[] = {
        { "rack_plate.png", OrvexArt::rack_plate_png, OrvexArt::rack_plate_pngSize },
        { "rack_knob.png", OrvexArt::rack_knob_png, OrvexArt::rack_knob_pngSize },
        { "recess2.png", OrvexArt::recess2_png, OrvexArt::recess2_pngSize },
        { "button_up.png", OrvexArt::button_up_png, OrvexArt::button_up_pngSize },
        { "button_down.png", OrvexArt::button_down_png, OrvexArt::button_down_pngSize },
        { "lamp_off.png", OrvexArt::lamp_off_png, OrvexArt::lamp_off_pngSize },
        { "lamp_glow.png", OrvexArt::lamp_glow_png, OrvexArt::lamp_glow_pngSize },
        { "screw.png", OrvexArt::screw_png, OrvexArt::screw_pngSize },
    };

    // Placed by hand: plate, knob and recess on the first row, the small ones under them.
    const juce::Point<int> places[] = { { 20, 40 },   { 552, 40 },  { 892, 40 },  { 20, 400 },
                                        { 250, 400 }, { 480, 400 }, { 670, 400 }, { 860, 400 } };

    // The canvas size is fixed to suit the hand-set places. A larger image or a new row needs this
    // size changed too, or it is cut off at the edge.
    return uitest::render (1232, 500, 1.0f, juce::Colour (0xFF2A2C2E),
                           [&] (juce::Graphics& g)
                           {
                               // A checkerboard behind the transparent images shows their alpha.
                               for (size_t i = 0; i < std::size (entries); ++i)
                               {
                                   // The image's own width and height set the size of the
                                   // checkerboard and the numbers in the caption, so a replaced
                                   // PNG is measured afresh.
                                   const auto image = juce::ImageCache::getFromMemory (entries[i].data, entries[i].size);
                                   const auto at = places[i];
                                   const juce::Rectangle<int> box (at.x, at.y, image.getWidth(), image.getHeight());

                                   for (int y = box.getY(); y < box.getBottom(); y += 8)
                                       for (int x = box.getX(); x < box.getRight(); x += 8)
                                       {
                                           // Column plus row decides the shade: the cell at offset
                                           // (8, 0) gives 1 + 0, which is odd and takes the darker
                                           // grey, while (8, 8) gives 2 and takes the lighter one.
                                           g.setColour (((x - box.getX()) / 8 + (y - box.getY()) / 8) % 2 == 0 ? juce::Colour (0xFF8A8D90)
                                                                                                               : juce::Colour (0xFF6E7174));
                                           // Cells are clipped to the image's box. With an image
                                           // 20 pixels wide the third cell starts at 16 and is cut
                                           // to 4 pixels, so the pattern never suggests a larger
                                           // image.
                                           g.fillRect (juce::Rectangle<int> (x, y, 8, 8).getIntersection (box));
                                       }

                                   g.drawImageAt (image, at.x, at.y);
                                   g.setColour (juce::Colours::white);
                                   g.setFont (ui::uiFont (14.0f, false));
                                   // The caption is 18 high and starts 22 above the image, which
                                   // leaves a gap of 4. Any place therefore needs at least 22 free
                                   // pixels above it.
                                   g.drawText (juce::String (entries[i].name) + "  " + juce::String (image.getWidth()) + " x "
                                                   + juce::String (image.getHeight()),
                                               at.x, at.y - 22, 330, 18, juce::Justification::centredLeft, false);
                               }
                           });
}
} // namespace

// Exits with 0 when all pictures were written, 1 when the folder or any picture failed, and 2 for
// a wrong command line.
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: elocita_gallery OUTPUT_FOLDER\n");
        return 2;
    }

    // Components need JUCE's message manager, so this comes before the first of them and, being
    // declared first, is destroyed after them all.
    juce::ScopedJuceInitialiser_GUI gui;
    // getChildFile joins a relative argument to the working directory and leaves an absolute one
    // as it is.
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    // An existing folder counts as success, so the tool can be run again over its earlier output.
    if (! folder.createDirectory())
        return 1;

    installPlateSkin();
    // Supplies the parameters that the knobs and switches show. It and the look are declared
    // outside the blocks below so that they outlive every widget that refers to them.
    ElocitaProcessor processor;
    ui::TandemLook look;
    auto& state = processor.parameters;
    // Sets a parameter from its value in plain units; the host-facing call takes 0 to 1, hence the
    // conversion. The id must exist, since the pointer is used at once. Values stay set for the
    // later pictures.
    const auto set = [&] (const char* id, float plain)
    {
        auto* p = state.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    };

    auto ok = write (folder, "images.png", images());

    // Knobs: a plain amount, a lower one, a bipolar gain, and one disabled.
    {
        ui::Knob even (state, paramid::even, "Even Words", kAccent, false);
        ui::Knob s (state, paramid::s, "S", kS, false);
        ui::Knob output (state, paramid::output, "Output", ui::colours::master, true);
        ui::Knob breaths (state, paramid::breaths, "Breaths", kBreath, false);
        set (paramid::even, 72.0f);
        set (paramid::s, 25.0f);
        set (paramid::output, 4.5f);
        juce::Component* knobs[] = { &even, &s, &output, &breaths };
        // Knobs are 96 wide at a pitch of 104, so they start at 16, 120, 224 and 328. The last
        // ends at 424, inside the plate's 432.
        for (int i = 0; i < 4; ++i)
        {
            knobs[i]->setLookAndFeel (&look);
            knobs[i]->setBounds (16 + i * 104, 14, 96, 132);
        }
        breaths.setEnabled (false);

        // write stands on the left of && here and below, so a picture is still attempted after an
        // earlier one failed, and ok remembers any failure.
        ok = write (folder, "knob.png",
                    onPlate (432, 160,
                             [&] (juce::Graphics& g)
                             {
                                 for (auto* k : knobs)
                                     paintAt (g, *k);
                             }))
             && ok;

        // The knobs are about to go out of scope, while the look stays in use for the next
        // pictures.
        for (auto* k : knobs)
            k->setLookAndFeel (nullptr);
    }

    // The voice switch, with the high voice chosen and the mouse over the low one.
    {
        ui::Segmented voice (*state.getParameter (paramid::voice), { "LOW VOICE", "HIGH VOICE" }, kS);
        voice.setBounds (16, 16, 240, 30);
        // This value is still in force when the section picture builds its own switch on the same
        // parameter.
        set (paramid::voice, 1.0f);
        ok = write (folder, "switch.png", onPlate (272, 62, [&] (juce::Graphics& g) { paintAt (g, voice); })) && ok;
    }

    // Lamp buttons, off and on.
    {
        juce::ToggleButton listen ("Listen"), match ("Gain match"), compare ("Compare");
        listen.setColour (juce::ToggleButton::tickColourId, kGain);
        match.setColour (juce::ToggleButton::tickColourId, ui::colours::master);
        compare.setColour (juce::ToggleButton::tickColourId, ui::colours::compare);
        // These buttons are bound to no parameter, so their state is set directly and no listener
        // is told.
        match.setToggleState (true, juce::dontSendNotification);
        compare.setToggleState (true, juce::dontSendNotification);
        juce::ToggleButton* buttons[] = { &listen, &match, &compare };
        for (int i = 0; i < 3; ++i)
        {
            buttons[i]->setLookAndFeel (&look);
            buttons[i]->setBounds (16 + i * 132, 16, 124, 26);
        }

        ok = write (folder, "button.png",
                    onPlate (428, 58,
                             [&] (juce::Graphics& g)
                             {
                                 for (auto* b : buttons)
                                     paintAt (g, *b);
                             }))
             && ok;

        for (auto* b : buttons)
            b->setLookAndFeel (nullptr);
    }

    // Meters at a quiet, a loud and a clipping level.
    {
        ui::LevelMeter in ("IN"), out ("OUT"), hot ("PK");
        // Levels are written straight into the meters; no audio passes through the processor in
        // this program.
        in.level = -18.0f;
        out.level = -4.0f;
        hot.level = 3.0f;
        ui::LevelMeter* meters[] = { &in, &out, &hot };
        for (int i = 0; i < 3; ++i)
            meters[i]->setBounds (16, 14 + i * 20, 188, 16);

        ok = write (folder, "meter.png",
                    onPlate (220, 84,
                             [&] (juce::Graphics& g)
                             {
                                 for (auto* m : meters)
                                     paintAt (g, *m);
                             }))
             && ok;
    }

    // A section plate with rack slots, a knob, the switch and a button together.
    {
        ui::Knob p (state, paramid::p, "P", kP, false);
        ui::Segmented voice (*state.getParameter (paramid::voice), { "LOW VOICE", "HIGH VOICE" }, kS);
        juce::ToggleButton listen ("Listen to changes");
        ui::LevelMeter in ("IN");
        set (paramid::p, 60.0f);
        in.level = -9.0f;
        p.setLookAndFeel (&look);
        listen.setLookAndFeel (&look);
        listen.setColour (juce::ToggleButton::tickColourId, kGain);
        listen.setToggleState (true, juce::dontSendNotification);
        // Bounds are in the coordinates of the whole picture, not of the section, which starts at
        // (32, 10). The knob at x 52 is thus 20 inside the section's left edge.
        p.setBounds (52, 56, 96, 132);
        voice.setBounds (168, 66, 220, 30);
        listen.setBounds (168, 112, 170, 26);
        in.setBounds (168, 158, 220, 16);

        ok = write (folder, "section.png",
                    onPlate (440, 220,
                             [&] (juce::Graphics& g)
                             {
                                 // Painting order matters: slots and section come first because
                                 // each later call draws over what is already there.
                                 rackSlot (g, { 16.0f, 30.0f });
                                 rackSlot (g, { 16.0f, 190.0f });
                                 ui::paintSection (g, { 32, 10, 392, 196 }, "Sounds", "S and P", kS);
                                 paintAt (g, p);
                                 paintAt (g, voice);
                                 paintAt (g, listen);
                                 paintAt (g, in);
                             }))
             && ok;

        p.setLookAndFeel (nullptr);
        listen.setLookAndFeel (nullptr);
    }

    return ok ? 0 : 1;
}
