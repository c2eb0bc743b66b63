// The preset bar over a real processor's bank: steps at the ends, the grouped menu, the edited
// mark, its texts, and a menu that outlives the bar.

#include <gtest/gtest.h>

#include "UiKitTestHelpers.h"
#include "plugin/PluginProcessor.h"
#include "plugin/Presets.h"
#include "ui/PresetBar.h"

#include <memory>

namespace
{
const juce::Colour kAccent (0xFFFF8FA3);

juce::MouseEvent mouseAt (juce::Component& component, int x, int y)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> position ((float) x, (float) y);
    return juce::MouseEvent (
        juce::Desktop::getInstance().getMainMouseSource(), position, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
        juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
        juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &component, &component, now, position, now, 1, false);
}

int openMenus() { return juce::ModalComponentManager::getInstance()->getNumModalComponents(); }

void runUntil (const std::function<bool()>& done)
{
    for (int i = 0; i < 400 && ! done(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

struct BarRig
{
    uitest::SkinGuard guard;
    ElocitaProcessor processor;
    presets::PresetBar bar { processor.bank, kAccent };

    BarRig()
    {
        installPlateSkin();
        bar.setSize (270, 38);
    }

    ~BarRig()
    {
        juce::PopupMenu::dismissAllActiveMenus();
        runUntil ([] { return openMenus() == 0; });
    }

    void press (int x) { bar.mouseDown (mouseAt (bar, x, 19)); }

    void closeMenu()
    {
        juce::PopupMenu::dismissAllActiveMenus();
        runUntil ([this] { return ! bar.menuShowing; });
    }

    void setParameter (const char* id, float normalised) { processor.parameters.getParameter (id)->setValueNotifyingHost (normalised); }

    float normalised (const char* id) { return processor.parameters.getParameter (id)->getValue(); }

    juce::Image render() { return uitest::renderComponent (bar, 1.0f, juce::Colour (0xFF0C4F53)); }
};
} // namespace

//==============================================================================
TEST (PresetBar, EndsStepAndWrapTheMiddleOpensTheMenu)
{
    BarRig rig;
    rig.bar.stopTimer();
    ASSERT_EQ (rig.processor.bank.presets.size(), 14u);

    struct Case
    {
        int from, x, expected; // expected -1: the menu opens, nothing loads
    };
    const Case cases[] = {
        { -1, 10, 13 }, { -1, 265, 0 }, // no preset yet: the ends take the last or the first
        { 13, 265, 0 }, { 0, 10, 13 }, // wrap-around at both ends
        { 5, 29, 4 },   { 5, 30, -1 },  { 5, 240, -1 },
        { 5, 241, 6 },  { 20, 265, 7 }, { 20, 0, 5 }, // a restored index outside the list still steps from itself
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from) + " at x = " + juce::String (c.x));
        rig.processor.parameters.state.removeProperty ("preset", nullptr);
        if (c.from >= 0 && c.from < 14)
            rig.processor.bank.load (c.from);
        else if (c.from >= 0)
            rig.processor.parameters.state.setProperty ("preset", c.from, nullptr);
        rig.bar.edited = true;

        rig.press (c.x);
        if (c.expected >= 0)
        {
            EXPECT_EQ (rig.processor.bank.current(), c.expected);
            EXPECT_FALSE (rig.bar.edited);
            EXPECT_FALSE (rig.bar.menuShowing);
            EXPECT_EQ (openMenus(), 0);
        }
        else
        {
            EXPECT_EQ (rig.processor.bank.current(), c.from);
            EXPECT_TRUE (rig.bar.menuShowing);
            EXPECT_GT (openMenus(), 0);

            // Dismissing changes nothing but the flag.
            rig.closeMenu();
            EXPECT_FALSE (rig.bar.menuShowing);
            EXPECT_EQ (rig.processor.bank.current(), c.from);
            EXPECT_TRUE (rig.bar.edited);
        }
    }
}

TEST (PresetBar, MenuGroupsPresetsByCategoryAndTicksTheCurrentOne)
{
    BarRig rig;

    auto sections = [&rig]
    {
        std::vector<std::pair<juce::String, std::vector<int>>> result;
        std::vector<int> ticked;
        const auto menu = rig.bar.presetMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            if (item.isSectionHeader)
            {
                result.push_back ({ item.text, {} });
                continue;
            }
            if (result.empty())
                return std::make_pair (result, ticked);
            result.back().second.push_back (item.itemID);
            EXPECT_TRUE (item.isEnabled);
            EXPECT_EQ (item.text, rig.processor.bank.presets[(size_t) item.itemID - 1].name);
            if (item.isTicked)
                ticked.push_back (item.itemID);
        }
        return std::make_pair (result, ticked);
    };

    const auto [groups, none] = sections();
    ASSERT_EQ (groups.size(), 4u);
    const std::vector<std::pair<juce::String, std::vector<int>>> expected = {
        { "START", { 1 } }, { "VOCALS", { 2, 3, 4, 5, 6, 7, 8, 9 } }, { "BGV", { 10 } }, { "SPOKEN", { 11, 12, 13, 14 } }
    };
    EXPECT_EQ (groups, expected);
    EXPECT_TRUE (none.empty());

    rig.processor.bank.load (9);
    EXPECT_EQ (sections().second, std::vector<int> { 10 });

    rig.processor.parameters.state.setProperty ("preset", 20, nullptr);
    EXPECT_TRUE (sections().second.empty());
}

TEST (PresetBar, ChoosingFromTheMenuLoadsAndClearsTheEditedMark)
{
    BarRig rig;
    rig.bar.stopTimer();
    rig.processor.bank.load (0);
    rig.setParameter (paramid::even, 0.9f);
    rig.bar.timerCallback();
    ASSERT_TRUE (rig.bar.edited);

    // Choose the ticked first item with the keyboard, as a user could.
    rig.press (135);
    auto* menu = juce::Component::getCurrentlyModalComponent();
    ASSERT_NE (menu, nullptr);
    menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    runUntil ([&rig] { return ! rig.bar.menuShowing; });

    EXPECT_FALSE (rig.bar.menuShowing);
    EXPECT_EQ (rig.processor.bank.current(), 0);
    EXPECT_FALSE (rig.bar.edited);
    EXPECT_NEAR (rig.normalised (paramid::even), rig.processor.parameters.getParameter (paramid::even)->getDefaultValue(), 1e-6f);
}

TEST (PresetBar, EditedMarkFollowsTheParametersWithinOneTick)
{
    BarRig rig;
    rig.bar.stopTimer();
    rig.processor.bank.load (3);
    rig.bar.timerCallback();
    EXPECT_FALSE (rig.bar.edited);
    const auto clean = rig.render();

    // One step of "even" (0.1 of 100) is enough; moving it back takes the mark away.
    const auto loaded = rig.normalised (paramid::even);
    rig.setParameter (paramid::even, loaded + 0.001f);
    rig.bar.timerCallback();
    EXPECT_TRUE (rig.bar.edited);

    // The mark goes on the category line only; the name below is drawn as before.
    const auto marked = rig.render();
    EXPECT_FALSE (uitest::sameImages (marked.getClippedImage ({ 0, 0, 270, 15 }), clean.getClippedImage ({ 0, 0, 270, 15 })));
    EXPECT_TRUE (uitest::sameImages (marked.getClippedImage ({ 0, 22, 270, 16 }), clean.getClippedImage ({ 0, 22, 270, 16 })));

    rig.setParameter (paramid::even, loaded);
    rig.bar.timerCallback();
    EXPECT_FALSE (rig.bar.edited);
    EXPECT_TRUE (uitest::sameImages (rig.render(), clean));

    // The monitoring switches are not part of a preset.
    rig.setParameter (paramid::compare, 1.0f);
    rig.setParameter (paramid::gainMatch, 1.0f);
    rig.bar.timerCallback();
    EXPECT_FALSE (rig.bar.edited);

    // A program change by the host shows at the next tick.
    rig.processor.setCurrentProgram (6);
    EXPECT_EQ (rig.bar.lastIndex, 3);
    rig.bar.timerCallback();
    EXPECT_EQ (rig.bar.lastIndex, 6);
    EXPECT_FALSE (rig.bar.edited);
}

TEST (PresetBar, TextsForNoPresetAnIndexOutsideTheListAndHover)
{
    BarRig fresh, restored;
    restored.processor.parameters.state.setProperty ("preset", 20, nullptr);
    restored.bar.timerCallback();
    fresh.bar.timerCallback();

    // Both show "PRESETS" alone.
    const auto none = fresh.render();
    EXPECT_TRUE (uitest::sameImages (restored.render(), none));
    EXPECT_EQ (fresh.bar.getTooltip(),
               "Starting points for vocals, backing vocals and spoken word. Click for the list, or use the arrows.");

    // A loaded preset draws its category line in the accent.
    fresh.processor.bank.load (1);
    const auto loaded = fresh.render();
    bool accentInTop = false;
    for (int x = 40; x < 230 && ! accentInTop; ++x)
        for (int y = 4; y < 15; ++y)
            accentInTop = accentInTop || uitest::colourDistance (loaded.getPixelAt (x, y), kAccent) < 60;
    EXPECT_TRUE (accentInTop);

    // Both arrows in dim whether hovered or not; hovering adds the accent outline.
    fresh.bar.mouseEnter (mouseAt (fresh.bar, 100, 19));
    EXPECT_TRUE (fresh.bar.hovering);
    const auto hovered = fresh.render();
    for (const auto& image : { loaded, hovered })
    {
        EXPECT_LE (uitest::colourDistance (image.getPixelAt (17, 19), ui::colours::dim), 40);
        EXPECT_LE (uitest::colourDistance (image.getPixelAt (252, 19), ui::colours::dim), 40);
    }
    EXPECT_GT (uitest::colourDistance (hovered.getPixelAt (135, 3), loaded.getPixelAt (135, 3)), 10);
    fresh.bar.mouseExit (mouseAt (fresh.bar, 300, 19));
    EXPECT_TRUE (uitest::sameImages (fresh.render(), loaded));
}

TEST (PresetBar, AnEmptyListDoesNothing)
{
    ElocitaProcessor processor;
    presets::Bank bank (processor.parameters, {});
    presets::PresetBar bar (bank, kAccent);
    bar.setSize (270, 38);

    for (const int x : { 5, 135, 265 })
    {
        bar.mouseDown (mouseAt (bar, x, 19));
        EXPECT_FALSE (bar.menuShowing);
        EXPECT_EQ (openMenus(), 0);
        EXPECT_EQ (bank.current(), -1);
    }
}

TEST (PresetBar, MenuOfAHiddenOrDestroyedBarClosesSafely)
{
    {
        BarRig rig;
        rig.press (135);
        ASSERT_TRUE (rig.bar.menuShowing);
        ASSERT_GT (openMenus(), 0);

        // The bar is on no screen: the next tick closes the menu.
        rig.bar.timerCallback();
        EXPECT_FALSE (rig.bar.menuShowing);
        runUntil ([] { return openMenus() == 0; });
        EXPECT_EQ (openMenus(), 0);
    }

    // A bar destroyed with its menu open closes it, and the late result reaches nothing.
    ElocitaProcessor processor;
    auto bar = std::make_unique<presets::PresetBar> (processor.bank, kAccent);
    bar->setSize (270, 38);
    bar->stopTimer();
    bar->mouseDown (mouseAt (*bar, 135, 19));
    ASSERT_GT (openMenus(), 0);
    bar.reset();
    runUntil ([] { return openMenus() == 0; });
    EXPECT_EQ (openMenus(), 0);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (processor.bank.current(), -1);
}

TEST (PresetBar, AHiddenBarClosesOnlyItsOwnMenu)
{
    // Another window of the process (another instance in the same host) has a menu open, opened
    // before or after the bar's.
    // A case of its own, so that a failed ASSERT_ ends only that case.
    const auto check = [&] (const bool otherFirst)
    {
        SCOPED_TRACE (otherFirst ? "other menu first" : "bar's menu first");
        BarRig rig;
        int otherResult = -1;
        juce::PopupMenu other;
        other.addItem (1, "Other");
        auto openOther = [&] { other.showMenuAsync (juce::PopupMenu::Options(), [&] (int r) { otherResult = r; }); };

        if (otherFirst)
            openOther();
        rig.press (135);
        if (! otherFirst)
            openOther();
        ASSERT_TRUE (rig.bar.menuShowing);
        ASSERT_EQ (openMenus(), 2);

        // The bar is on no screen: its tick closes its own menu only.
        rig.bar.timerCallback();
        EXPECT_FALSE (rig.bar.menuShowing);
        runUntil ([] { return openMenus() < 2; });
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        EXPECT_EQ (openMenus(), 1);
        EXPECT_EQ (otherResult, -1);
        EXPECT_EQ (rig.processor.bank.current(), -1);

        // So does a bar destroyed with its menu open.
        {
            presets::PresetBar doomed (rig.processor.bank, kAccent);
            doomed.setSize (270, 38);
            doomed.stopTimer();
            doomed.mouseDown (mouseAt (doomed, 135, 19));
            ASSERT_EQ (openMenus(), 2);
        }
        runUntil ([] { return openMenus() < 2; });
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        EXPECT_EQ (openMenus(), 1);
        EXPECT_EQ (otherResult, -1);

        juce::PopupMenu::dismissAllActiveMenus();
        runUntil ([&] { return otherResult == 0; });
        EXPECT_EQ (otherResult, 0);
    };
    for (const bool otherFirst : { true, false })
        check (otherFirst);
}
