#include "PresetBar.h"

#include "JuceCompat.h"
#include "UiKit.h"
#include "UiKitPainting.h"

#include <algorithm>

namespace presets
{
namespace
{
    // Presses this close to an end step through the list instead of opening the menu.
    constexpr int endWidth = 30;
} // namespace

PresetBar::PresetBar (Bank& b, juce::Colour accentColour) : bank (b), accent (accentColour)
{
    setTooltip ("Starting points for vocals, backing vocals and spoken word. Click for the list, or use the arrows.");
    startTimer (166);
}

PresetBar::~PresetBar()
{
    if (menuShowing)
        closeOwnMenu();
}

void PresetBar::closeOwnMenu()
{
    // What Escape does in the menu: it closes that menu (result 0) and leaves others alone.
    if (menuWindow != nullptr)
        menuWindow->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    menuWindow = nullptr;
}

void PresetBar::mouseEnter (const juce::MouseEvent&)
{
    hovering = true;
    repaint();
}

void PresetBar::mouseExit (const juce::MouseEvent&)
{
    hovering = false;
    repaint();
}

juce::PopupMenu PresetBar::presetMenu() const
{
    juce::StringArray categories;
    for (const auto& preset : bank.presets)
        if (! categories.contains (preset.category))
            categories.add (preset.category);

    const auto cur = bank.current();
    juce::PopupMenu menu;
    for (const auto& category : categories)
    {
        menu.addSectionHeader (category.toUpperCase());
        for (size_t i = 0; i < bank.presets.size(); ++i)
            if (bank.presets[i].category == category)
                menu.addItem ((int) i + 1, bank.presets[i].name, true, (int) i == cur);
    }
    return menu;
}

void PresetBar::mouseDown (const juce::MouseEvent& e)
{
    const auto n = (int) bank.presets.size();
    if (n == 0)
        return;

    const auto cur = bank.current();
    const auto x = e.getPosition().x;

    if (x < endWidth || x > getWidth() - endWidth)
    {
        // A restored state may carry any index, so the steps wrap from there too.
        const auto target = x < endWidth ? (cur < 0 ? n - 1 : (cur + n - 1) % n) : (cur < 0 ? 0 : (cur + 1) % n);
        bank.load (target);
        edited = false;
        repaint();
        return;
    }

    menuShowing = true;
    auto* modal = juce::ModalComponentManager::getInstance();
    const auto modalBefore = modal->getNumModalComponents();

    // The menu may outlive the bar (the window can close while it is open): the callback
    // holds nothing but a safe pointer.
    presetMenu().showMenuAsync (
        juce::PopupMenu::Options().withTargetComponent (this).withMinimumWidth (getWidth()).withMaximumNumColumns (2),
        [safeThis = juce::Component::SafePointer<PresetBar> (this)] (int result)
        {
            if (safeThis == nullptr)
                return;

            safeThis->menuShowing = false;
            if (result > 0)
            {
                safeThis->bank.load (result - 1);
                safeThis->edited = false;
                safeThis->repaint();
            }
        });

    // The menu's window is made and goes modal at once, on top of any other.
    menuWindow = modal->getNumModalComponents() > modalBefore ? modal->getModalComponent (0) : nullptr;
}

void PresetBar::timerCallback()
{
    // A menu left open while the window is hidden would float over nothing.
    if (menuShowing && ! isShowing())
    {
        closeOwnMenu();
        menuShowing = false;
    }

    const auto idx = bank.current();
    const auto e = bank.edited();
    if (e != edited || idx != lastIndex)
    {
        edited = e;
        lastIndex = idx;
        repaint();
    }
}

void PresetBar::paint (juce::Graphics& g)
{
    const auto W = (float) getWidth(), H = (float) getHeight();
    const auto r = getLocalBounds().toFloat().reduced (0.5f);

    g.setColour (juce::Colour (0xFF0B0A09));
    g.fillRoundedRectangle (r.reduced (2.0f), 6.0f);
    art::nine (g, artImage (OrvexArt::recess2_png, OrvexArt::recess2_pngSize), r, 28);

    if (hovering)
    {
        g.setColour (accent.withAlpha ((juce::uint8) 0x80));
        g.drawRoundedRectangle ({ 3.0f, 3.0f, W - 6.0f, H - 6.0f }, 6.0f, 1.0f);
    }

    // Arrows, the same whether hovered or not.
    const auto cxL = r.getX() + 4.0f + 13.0f, cxR = W - 17.5f, cy = r.getCentreY();
    juce::Path arrows;
    arrows.addTriangle (cxL + 2.7f, cy - 4.5f, cxL + 2.7f, cy + 4.5f, cxL - 3.6f, cy);
    arrows.addTriangle (cxR - 2.7f, cy - 4.5f, cxR - 2.7f, cy + 4.5f, cxR + 3.6f, cy);
    g.setColour (ui::colours::dim);
    g.fillPath (arrows);

    auto textArea = r;
    textArea.removeFromLeft (30.0f);
    textArea.removeFromRight (30.0f);

    const auto nameFont = compat::font (13.0f, juce::Font::bold).withExtraKerningFactor (0.08f);
    const auto categoryFont = compat::font (9.0f, juce::Font::bold).withExtraKerningFactor (0.12f);

    const auto idx = bank.current();
    juce::String name ("PRESETS");
    auto nameColour = ui::colours::dim;

    if (idx >= 0 && idx < (int) bank.presets.size())
    {
        const auto& preset = bank.presets[(size_t) idx];
        name = preset.name.toUpperCase();
        nameColour = ui::colours::text;

        auto category = preset.category.toUpperCase();
        if (edited)
            category << "  -  EDITED";

        if (category.isNotEmpty())
        {
            const auto h = 0.42f * textArea.getHeight();
            g.setColour (accent.withAlpha ((juce::uint8) 0xD9));
            g.setFont (categoryFont);
            g.drawText (category,
                        juce::Rectangle<float> (textArea.getX(), 3.5f, textArea.getWidth(), std::max (0.0f, textArea.getY() + h - 3.5f)),
                        juce::Justification::centred, true);
            textArea.removeFromTop (h);
        }
    }

    // toNearestInt rounds halves to even, as the layout of the name expects.
    g.setColour (nameColour);
    g.setFont (nameFont);
    g.drawFittedText (name, textArea.toNearestInt(), juce::Justification::centred, 1, 0.8f);
}
} // namespace presets
