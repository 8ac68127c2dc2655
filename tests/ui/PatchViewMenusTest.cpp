/*
 * Builds the patch view's menus without opening them, checks their items, and then hands an item
 * id to the matching result method to check what happens to the layout. A builder returns the menu
 * together with the device uids or strip keys it was made from, and the test passes these back, so
 * that an id is resolved against the same snapshot. Devices are added before the scene is started
 * from a layout. Result methods change the layout in the patchbay; tests call layoutChanged before
 * relying on the view's own strips and cables again.
 */
#include "ui/PatchViewInteractionFixture.h"

namespace tl::test
{
namespace
{
using Layout = core::Layout;
using Route = core::Route;

// Only the devices are set up here. Each test starts the scene itself, so it can pick its layout,
// or add a further device, first. Channel counts differ within each direction, which makes the
// item texts tell the devices apart.
class PatchViewMenus : public PatchViewScene
{
protected:
    void SetUp() override
    {
        addInput ("in.a", "Interface A", 2);
        addInput ("in.b", "Interface B", 4);
        addOutput ("out.main", "Speakers", 2);
        addOutput ("out.phones", "Phones", 6);
    }

    const Layout& layout() const { return patchbay->layout; }

    /** Whether the last action went through the controller as a change. */
    bool changed() const { return patchbay->modified && patchbay->isTimerRunning (Patchbay::saveTimer); }
};

// Compares strips in order, by both of their channels; -1 as the second channel means a single
// strip. Three channels with the first two paired are thus { 0, 1 }, { 2, -1 }. The size check
// comes first because the loop indexes both vectors.
bool sameStrips (const std::vector<core::Strip>& actual, std::vector<std::pair<int, int>> expected)
{
    if (actual.size() != expected.size())
        return false;
    for (size_t i = 0; i < actual.size(); ++i)
        if (actual[i].channel != expected[i].first || actual[i].channel2 != expected[i].second)
            return false;
    return true;
}
} // namespace

TEST_F (PatchViewMenus, addInputMenuOffersOnlyDevicesNotYetInTheLayout)
{
    Layout start;
    start.inputs = { input ("in.a", "Interface A", 2) };
    PatchViewScene::start (start);

    const auto built = inside().addInputMenu();
    const auto items = itemsOf (built.menu);
    // The layout already holds in.a, so in.b is the only entry left and takes id 1, which stands
    // for the first of the returned uids.
    ASSERT_EQ (items.size(), 1u);
    EXPECT_EQ (items[0].id, 1);
    EXPECT_EQ (items[0].text, "Interface B   4 in");
    EXPECT_TRUE (items[0].enabled);

    inside().addInputMenuResult (built.uids, 1);
    ASSERT_EQ (layout().inputs.size(), 2u);
    EXPECT_EQ (layout().inputs[1].uid, "in.b");
    EXPECT_EQ (layout().inputs[1].name, "Interface B");
    EXPECT_EQ (layout().inputs[1].channels.size(), 4u) << "the immediate reconcile gives it its channels";
    EXPECT_TRUE (changed());

    // The same snapshot chosen again finds the device in use and adds nothing.
    inside().addInputMenuResult (built.uids, 1);
    EXPECT_EQ (layout().inputs.size(), 2u);

    // Both devices are in use now. The menu then shows a disabled line instead of being empty.
    view->layoutChanged();
    const auto none = itemsOf (inside().addInputMenu().menu);
    ASSERT_EQ (none.size(), 1u);
    EXPECT_EQ (none[0].text, "no other input devices");
    EXPECT_FALSE (none[0].enabled);
}

TEST_F (PatchViewMenus, inputHeaderMenuOffersChannelItemsReplacementsAndRemoval)
{
    Layout start;
    start.inputs = { input ("in.a", "Interface A", 2) };
    // This one hidden channel is what enables the item with id 11.
    start.inputs[0].channels[1].hidden = true;
    PatchViewScene::start (start);

    const auto built = inside().inputHeaderMenu (0);
    const auto items = itemsOf (built.menu);
    EXPECT_EQ (textsOf (items),
               (std::vector<juce::String> {
                   "Show all channels", "Hide channels without cables", "---", "Pair all as stereo", "Split all pairs",
                   "---", "Use another device here (keeps the cables)", "Remove Interface A and its cables" }));
    EXPECT_TRUE (itemWithId (items, 11).enabled) << "one channel is hidden";
    EXPECT_EQ (itemWithId (items, 1).text, "Remove Interface A and its cables");

    // Separators count as items, at positions 2 and 5, so the submenu of replacements is at
    // position 6.
    const auto& use = items[6];
    EXPECT_TRUE (use.enabled);
    ASSERT_EQ (use.subMenu.size(), 1u);
    // Device choices are numbered from 101, clear of the fixed ids 1 and 11 to 14. The device
    // being replaced is not offered to itself.
    EXPECT_EQ (use.subMenu[0].id, 101);
    EXPECT_EQ (use.subMenu[0].text, "Interface B   4 in");
    for (const auto& item : items)
        EXPECT_FALSE (item.ticked);
}

TEST_F (PatchViewMenus, inputHeaderMenuWithEveryDeviceInUseAndANamelessDevice)
{
    Layout start;
    // The third uid matches no added device, and the two that are present are both in the layout
    // already, so there is nothing to switch to.
    start.inputs = { input ("in.a", "", 2), input ("in.b", "", 4), input ("gone", "", 2) };
    PatchViewScene::start (start);

    const auto items = itemsOf (inside().inputHeaderMenu (2).menu);
    EXPECT_FALSE (itemWithId (items, 11).enabled) << "nothing hidden";
    EXPECT_FALSE (items[6].enabled) << "no present input device is left to use";
    EXPECT_EQ (itemWithId (items, 1).text, "Remove this device and its cables");

    EXPECT_EQ (itemsOf (inside().inputHeaderMenu (3).menu).size(), 0u) << "no such device";
}

TEST_F (PatchViewMenus, usingAnotherDeviceKeepsCablesGainsAndPairsAndGainsDefaultChannels)
{
    Layout start;
    start.inputs = { input ("in.a", "Interface A", 2) };
    start.inputs[0].channels[0].trimDb = 3.0f;
    start.inputs[0].channels[0].volumeDb = -6.0f;
    // A channel's pair is the zero-based index of its partner, so 1 on channel 0 joins the first
    // two channels.
    start.inputs[0].channels[0].pair = 1;
    start.outputUid = "out.main";
    start.outputs.resize (2);
    // A route reads input device, input channel, output channel. Both refer to the device by its
    // index, not its uid, which is why they can stay as they are when another device takes over
    // index 0.
    start.routes = { { 0, 0, 0 }, { 0, 1, 1 } };
    PatchViewScene::start (start);

    const auto built = inside().inputHeaderMenu (0);
    ASSERT_EQ (built.uids, juce::StringArray ("in.b"));
    inside().inputHeaderMenuResult (0, built.uids, 101);

    const auto& device = layout().inputs[0];
    EXPECT_EQ (device.uid, "in.b");
    EXPECT_EQ (device.name, "Interface B");
    // The entry had two channels and in.b has four: the first two keep their settings and two are
    // added behind them.
    ASSERT_EQ (device.channels.size(), 4u);
    EXPECT_EQ (device.channels[0].trimDb, 3.0f);
    EXPECT_EQ (device.channels[0].volumeDb, -6.0f);
    EXPECT_EQ (device.channels[0].pair, 1);
    EXPECT_EQ (layout().routes, (std::vector<Route> { { 0, 0, 0 }, { 0, 1, 1 } }));
    EXPECT_TRUE (changed());
}

TEST_F (PatchViewMenus, removingTheFirstOfThreeDevicesKeepsTheOthersCablesUnderNewIndices)
{
    addInput ("in.c", "Interface C", 2);
    Layout start;
    start.inputs = { input ("in.a", "A", 2), input ("in.b", "B", 2), input ("in.c", "C", 2) };
    start.outputUid = "out.main";
    start.outputs.resize (2);
    // Removing device 0 drops its two routes and lowers the device index of the others by one, in
    // their old order: { 1, 0, 1 } becomes { 0, 0, 1 }, { 2, 1, 0 } becomes { 1, 1, 0 } and { 2,
    // 0, 1 } becomes { 1, 0, 1 }.
    start.routes = { { 0, 0, 0 }, { 1, 0, 1 }, { 2, 1, 0 }, { 0, 1, 1 }, { 2, 0, 1 } };
    PatchViewScene::start (start);

    inside().inputHeaderMenuResult (0, inside().inputHeaderMenu (0).uids, 1);

    ASSERT_EQ (layout().inputs.size(), 2u);
    EXPECT_EQ (layout().inputs[0].uid, "in.b");
    EXPECT_EQ (layout().inputs[1].uid, "in.c");
    EXPECT_EQ (layout().routes, (std::vector<Route> { { 0, 0, 1 }, { 1, 1, 0 }, { 1, 0, 1 } }));
    EXPECT_TRUE (changed());

    view->layoutChanged();
    EXPECT_EQ (inside().cables.size(), 3u);
}

TEST_F (PatchViewMenus, pairAllAsStereoPairsNeighboursAndLeavesAnOddLastChannelSingle)
{
    Layout start;
    start.inputs = { input ("five", "Five", 5), input ("one", "One", 1) };
    start.outputs.resize (3);
    PatchViewScene::start (start);

    // The uid list can stay empty for ids below 101, as they do not choose a device. Five channels
    // give the pairs 0/1 and 2/3, and channel 4 has no neighbour left.
    inside().inputHeaderMenuResult (0, {}, 13);
    EXPECT_TRUE (sameStrips (layout().inputStrips (0), { { 0, 1 }, { 2, 3 }, { 4, -1 } }));
    inside().outputMenuResult ({}, 13);
    EXPECT_TRUE (sameStrips (layout().outputStrips(), { { 0, 1 }, { 2, -1 } }));

    inside().inputHeaderMenuResult (0, {}, 14);
    EXPECT_TRUE (sameStrips (layout().inputStrips (0), { { 0, -1 }, { 1, -1 }, { 2, -1 }, { 3, -1 }, { 4, -1 } }));

    // The actions above have set the flag and started the save timer. Both are put back so that
    // the checks below see only what the last action does.
    patchbay->modified = false;
    patchbay->stopTimer (Patchbay::saveTimer);
    inside().inputHeaderMenuResult (1, {}, 13);
    EXPECT_TRUE (sameStrips (layout().inputStrips (1), { { 0, -1 } }));
    EXPECT_FALSE (patchbay->modified) << "a one-channel device has nothing to pair, so nothing is broadcast";
    EXPECT_FALSE (patchbay->isTimerRunning (Patchbay::saveTimer));
}

TEST_F (PatchViewMenus, hideChannelsWithoutCablesKeepsConnectedStripsShown)
{
    Layout start;
    start.inputs = { input ("four", "Four", 4), input ("idle", "Idle", 2) };
    start.inputs[0].channels[2].pair = 3;
    start.outputs.resize (2);
    start.routes = { { 0, 3, 1 } }; // from the second channel of the pair 3/4
    PatchViewScene::start (start);

    inside().inputHeaderMenuResult (0, {}, 12);
    inside().inputHeaderMenuResult (1, {}, 12);
    inside().outputMenuResult ({}, 12);

    const auto hidden = [] (const auto& channels)
    {
        std::vector<bool> flags;
        for (const auto& c : channels)
            flags.push_back (c.hidden);
        return flags;
    };
    // Hiding works by strip. The route leaves channel 3, whose partner is channel 2, so both stay
    // shown while 0 and 1 are hidden. On the output side the route ends at channel 1, which leaves
    // only channel 0 to hide.
    EXPECT_EQ (hidden (layout().inputs[0].channels), (std::vector<bool> { true, true, false, false }));
    EXPECT_EQ (hidden (layout().inputs[1].channels), (std::vector<bool> { true, true })) << "no routes: all hidden";
    EXPECT_EQ (hidden (layout().outputs), (std::vector<bool> { true, false }));

    view->layoutChanged();
    EXPECT_TRUE (itemWithId (itemsOf (inside().inputHeaderMenu (1).menu), 11).enabled);
    inside().inputHeaderMenuResult (1, {}, 11);
    EXPECT_EQ (hidden (layout().inputs[1].channels), (std::vector<bool> { false, false }));
}

TEST_F (PatchViewMenus, outputMenuTicksTheCurrentDeviceAndChoosesAnother)
{
    Layout start;
    start.outputUid = "out.phones";
    PatchViewScene::start (start);
    // The layout named the device but listed no outputs; its six channels were filled in when the
    // scene started.
    ASSERT_EQ (layout().outputs.size(), 6u);

    const auto built = inside().outputMenu();
    const auto items = itemsOf (built.menu);
    // Two devices, a separator, two items for showing and hiding, another separator and two items
    // for pairing.
    ASSERT_EQ (items.size(), 8u);
    EXPECT_EQ (items[0].id, 101);
    EXPECT_EQ (items[0].text, "Speakers   2 out");
    EXPECT_FALSE (items[0].ticked);
    EXPECT_EQ (items[1].id, 102);
    EXPECT_EQ (items[1].text, "Phones   6 out");
    EXPECT_TRUE (items[1].ticked);
    EXPECT_TRUE (items[2].separator);
    EXPECT_EQ (items[3].text, "Show all channels");
    EXPECT_FALSE (items[3].enabled);

    inside().outputMenuResult (built.uids, 101);
    EXPECT_EQ (layout().outputUid, "out.main");
    EXPECT_EQ (layout().outputName, "Speakers");
    EXPECT_EQ (layout().outputs.size(), 6u) << "output channels stay as they are";
    EXPECT_TRUE (changed());
}

class PatchViewMenusWithoutOutputs : public PatchViewScene
{
protected:
    void SetUp() override { addInput ("in.a", "Interface A", 2); }
};

TEST_F (PatchViewMenusWithoutOutputs, outputMenuSaysThereAreNoOutputDevices)
{
    // With neither an output device nor output channels there is nothing to show, hide or pair, so
    // those items are left out as well.
    PatchViewScene::start ({});
    auto items = itemsOf (inside().outputMenu().menu);
    ASSERT_EQ (items.size(), 1u);
    EXPECT_EQ (items[0].id, 1);
    EXPECT_EQ (items[0].text, "no output devices");
    EXPECT_FALSE (items[0].enabled);

    Layout withChannels;
    withChannels.outputUid = "gone";
    withChannels.outputs.resize (2);
    // The channels belong to a device that is not present. They alone bring the channel items
    // back, below the line that says there are no devices.
    patchbay->layout = withChannels;
    view->layoutChanged();

    items = itemsOf (inside().outputMenu().menu);
    EXPECT_EQ (
        textsOf (items),
        (std::vector<juce::String> { "no output devices", "---", "Show all channels", "Hide channels without cables",
                                     "---", "Pair all as stereo", "Split all pairs" }));
}

//==============================================================================
class PatchViewContextMenus : public PatchViewMenus
{
protected:
    // Starts the scene right away, with three cables: the first channel of A goes to both outputs,
    // its second channel to output 1 only. The tests address these cables by index, hence the
    // check on their number.
    void SetUp() override
    {
        PatchViewMenus::SetUp();
        Layout start;
        start.inputs = { input ("in.a", "A", 2), input ("in.b", "B", 2) };
        start.outputUid = "out.main";
        start.outputs.resize (2);
        start.routes = { { 0, 0, 0 }, { 0, 0, 1 }, { 0, 1, 1 } };
        PatchViewScene::start (start);
        ASSERT_EQ (inside().cables.size(), 3u);
    }

    // The index is a position in the view's current list of cables, so the key has to be taken
    // before a rebuild can change that list.
    PatchView::CableKey cable (int c) const { return inside().keyOf (inside().cables[(size_t) c]); }
    // The leading true marks an input strip. A stereo strip goes by its first channel.
    static PatchView::StripKey in (int device, int channel) { return { true, device, channel }; }
};

TEST_F (PatchViewContextMenus, cableMenuSelectsAnUnselectedCableAndCountsTheSelection)
{
    // Cable 2 is outside this selection, so asking for its menu drops the other two and selects it
    // alone.
    inside().selectedCables = { cable (0), cable (1) };
    auto items = itemsOf (inside().prepareCableMenu (2));
    EXPECT_EQ (inside().selectedCables, (std::vector<PatchView::CableKey> { cable (2) }));
    EXPECT_EQ (textsOf (items), (std::vector<juce::String> { "Remove cable", "Remove all cables" }));

    // Cable 1 is part of this selection, so the selection stays whole and the item speaks for all
    // three.
    inside().selectedCables = { cable (0), cable (1), cable (2) };
    items = itemsOf (inside().prepareCableMenu (1));
    EXPECT_EQ (items[0].id, 1);
    EXPECT_EQ (items[0].text, "Remove 3 cables");
    EXPECT_EQ (inside().selectedCables.size(), 3u);

    inside().cableMenuResult (1);
    EXPECT_TRUE (layout().routes.empty());
    EXPECT_TRUE (inside().selectedCables.empty());
}

TEST_F (PatchViewContextMenus, removeAllCablesTakesHiddenStripsRoutesToo)
{
    // Hiding the second channel takes its cable out of the view but leaves its route in the
    // layout. The view then knows two cables while three routes exist, and the item with id 2 has
    // to clear all three.
    patchbay->layout.inputs[0].channels[1].hidden = true;
    view->layoutChanged();
    ASSERT_EQ (inside().cables.size(), 2u);

    inside().prepareCableMenu (0);
    inside().cableMenuResult (2);
    EXPECT_TRUE (layout().routes.empty());
    EXPECT_TRUE (inside().selectedCables.empty());
}

TEST_F (PatchViewContextMenus, stripMenuOffersPairingOnlyForTwoSinglesOfOneDevice)
{
    inside().selectedStrips = { in (0, 0) };
    auto items = itemsOf (inside().prepareStripMenu (in (0, 0)).menu);
    EXPECT_EQ (items[0].text, "Make stereo pair (select two channels: click one, shift-click the other)");
    EXPECT_FALSE (items[0].enabled);
    EXPECT_EQ (items[1].text, "Split pair");
    EXPECT_FALSE (items[1].enabled);

    // Two single strips are selected here, but they sit on different devices, and a pair can only
    // join channels of one device.
    inside().selectedStrips = { in (0, 0), in (1, 0) };
    items = itemsOf (inside().prepareStripMenu (in (1, 0)).menu);
    EXPECT_EQ (items[0].text, "Make stereo pair (two single channels of one device)");
    EXPECT_FALSE (items[0].enabled);

    // The second channel is selected first on purpose: the label still reads 1/2, counted from one
    // and in channel order.
    inside().selectedStrips = { in (0, 1), in (0, 0) };
    const auto pair = inside().prepareStripMenu (in (0, 0));
    items = itemsOf (pair.menu);
    EXPECT_EQ (items[0].text, "Make stereo pair 1/2");
    EXPECT_TRUE (items[0].enabled);

    inside().stripMenuResult (pair.keys, pair.show, 1);
    EXPECT_TRUE (sameStrips (layout().inputStrips (0), { { 0, 1 } }));
    EXPECT_TRUE (inside().selectedStrips.empty());

    view->layoutChanged();
    // The selection was cleared by the pairing, so this menu goes by the strip it is asked for.
    const auto split = inside().prepareStripMenu (in (0, 0));
    items = itemsOf (split.menu);
    EXPECT_EQ (items[1].text, "Split pair 1/2");
    EXPECT_TRUE (items[1].enabled);
    inside().stripMenuResult (split.keys, split.show, 2);
    EXPECT_TRUE (sameStrips (layout().inputStrips (0), { { 0, -1 }, { 1, -1 } }));
}

TEST_F (PatchViewContextMenus, hideHidesAMixedSelectionAndShowNeedsEveryStripHidden)
{
    patchbay->layout.inputs[0].channels[0].hidden = true;
    inside().editMode = true;
    view->layoutChanged();

    // One strip is hidden already and the other is not. The item sets both to hidden instead of
    // flipping each, or the first one would reappear.
    inside().selectedStrips = { in (0, 0), in (1, 1) };
    const auto hide = inside().prepareStripMenu (in (0, 0));
    EXPECT_EQ (itemWithId (itemsOf (hide.menu), 3).text, "Hide");
    inside().stripMenuResult (hide.keys, hide.show, 3);
    EXPECT_TRUE (layout().inputs[0].channels[0].hidden);
    EXPECT_TRUE (layout().inputs[1].channels[1].hidden);

    view->layoutChanged();
    inside().selectedStrips = { in (0, 0), in (1, 1) };
    const auto show = inside().prepareStripMenu (in (1, 1));
    EXPECT_EQ (itemWithId (itemsOf (show.menu), 3).text, "Show");
    inside().stripMenuResult (show.keys, show.show, 3);
    EXPECT_FALSE (layout().inputs[0].channels[0].hidden);
    EXPECT_FALSE (layout().inputs[1].channels[1].hidden);
}
} // namespace tl::test
