/*
 * Drives MainView on a real controller and checks its preset buttons, menus, control row, status
 * line, message dialogs, keyboard focus and accessibility. A test changes the controller or calls
 * one of the view's handlers, then runs the message loop where the view has to hear of a change by
 * broadcast. Menus are never shown: they are built, flattened into MenuItem lists and compared,
 * and a choice is made by passing its id to the handler. Tests that need a real window skip
 * themselves without a display, or when the window cannot get the keyboard.
 */
#include "support/DesktopWindows.h"
#include "controller/PatchbayFixture.h"
#include "ui/Style.h"
#include "ui/MainView.h"

#include <gtest/gtest.h>

namespace tl
{
namespace
{
// The parts of a popup menu entry that the tests compare, in a form that can be written as a
// literal and checked with EXPECT_EQ.
struct MenuItem
{
    int id;
    juce::String text;
    bool enabled;
    bool ticked;

    bool operator== (const MenuItem& o) const
    {
        return id == o.id && text == o.text && enabled == o.enabled && ticked == o.ticked;
    }
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in MenuItem's namespace;
// without it a failed comparison would print raw bytes.
void PrintTo (const MenuItem& item, std::ostream* os)
{
    *os << "{" << item.id << " \"" << item.text << "\" " << (item.enabled ? "enabled" : "disabled")
        << (item.ticked ? " ticked" : "") << "}";
}

// The menu's items without the separators, in order.
std::vector<MenuItem> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<MenuItem> items;

    // The iterator starts before the first entry, hence next() as the loop condition. It does not
    // descend into submenus.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();

        if (! item.isSeparator)
            items.push_back ({ item.itemID, item.text, item.isEnabled, item.isTicked });
    }

    return items;
}

class MainViewTest : public test::PatchbayFixture
{
public:
    void TearDown() override
    {
        // The view was built on a reference to the controller, so it goes before the fixture takes
        // its own parts down.
        view.reset();
        test::PatchbayFixture::TearDown();
    }

    /** The controller with permission granted, and the view on it at 1180 × 749. */
    MainView& makeView (const std::function<void (core::Layout&)>& scene = {})
    {
        make();

        if (scene)
        {
            // The scene is applied before the view exists, so the view is built from the finished
            // layout rather than by following edits.
            controller->edit (scene);
            controller->reconcile();
        }

        view = std::make_unique<MainView> (*controller);
        view->setSize (1180, 749);
        settle();
        return *view;
    }

    /** makeView(), then the view in a window of its own on the display. */
    MainView& makeShownView()
    {
        auto& v = makeView();
        // Only a component on the desktop has a peer, which the tests that send keys or mouse
        // events need.
        v.addToDesktop (0);
        v.setVisible (true);
        return v;
    }

    /** Delivers the controller's pending broadcasts to the view. */
    void settle()
    {
        // Change messages are asynchronous, and several sent before delivery merge into one. A
        // delivery calls all listeners within the same callback, so once the counter has moved,
        // the view has been told as well.
        test::BroadcastCounter counter;
        controller->addChangeListener (&counter);
        controller->sendChangeMessage();
        EXPECT_TRUE (test::pumpUntil ([&] { return counter.count > 0; }, 5000));
        // The broadcaster keeps a plain pointer, so the counter must be taken off before it goes
        // out of scope.
        controller->removeChangeListener (&counter);
    }

    juce::Colour statusColour() const { return view->statusLabel.findColour (juce::Label::textColourId); }

    // Declared before the view so that it is destroyed after it: one test sets it as the view's
    // look and feel, which must outlive its users.
    style::Look look;
    std::unique_ptr<MainView> view;
};
} // namespace

// One long sequence in which each step builds on the state the last one left, so the steps cannot
// be reordered. Every controller change is settled before the buttons are read.
TEST_F (MainViewTest, presetButtonsFollowLoadEditSaveAndDefault)
{
    auto& v = makeView();

    // No preset: the name dialog is what "save" offers; "default" has nothing to mark.
    EXPECT_EQ (v.presetButton.getButtonText(), "Preset: none");
    EXPECT_TRUE (v.saveButton.isEnabled());
    EXPECT_FALSE (v.defaultButton.isEnabled());
    EXPECT_FALSE (v.defaultButton.getToggleState());

    ASSERT_TRUE (controller->savePreset ("Live"));
    settle();
    EXPECT_EQ (v.presetButton.getButtonText(), "Preset: Live");
    // Saving is off while the layout matches the preset just written.
    EXPECT_FALSE (v.saveButton.isEnabled());
    EXPECT_TRUE (v.defaultButton.isEnabled());
    EXPECT_FALSE (v.defaultButton.getToggleState());

    // The edit makes the layout differ from the preset, which shows as the trailing star and turns
    // saving back on.
    controller->edit ([] (core::Layout& l) { setOutput (l, "spk", "Speakers", 2); });
    settle();
    EXPECT_EQ (v.presetButton.getButtonText(), "Preset: Live *");
    EXPECT_TRUE (v.saveButton.isEnabled());

    v.saveClicked();
    settle();
    EXPECT_EQ (v.presetButton.getButtonText(), "Preset: Live");
    EXPECT_FALSE (v.saveButton.isEnabled());
    // Looks into the file itself, so that a save which only cleared the star would not pass.
    EXPECT_TRUE (folders::presetFile ("Live").loadFileAsString().contains ("spk"));

    // "default" is a toggle that only the controller's answer sets.
    v.defaultClicked();
    settle();
    EXPECT_EQ (controller->state.getValue ("defaultPreset"), "Live");
    EXPECT_TRUE (v.defaultButton.getToggleState());

    v.defaultClicked();
    settle();
    // A second click on the current default clears it, stored as an empty name.
    EXPECT_EQ (controller->state.getValue ("defaultPreset"), "");
    EXPECT_FALSE (v.defaultButton.getToggleState());

    // Another preset loaded while "Live" stays the default: not toggled.
    v.defaultClicked();
    // Saving under a new name makes that preset current but leaves the default at "Live".
    ASSERT_TRUE (controller->savePreset ("Quiet"));
    settle();
    EXPECT_EQ (v.presetButton.getButtonText(), "Preset: Quiet");
    EXPECT_FALSE (v.defaultButton.getToggleState());
    ASSERT_TRUE (controller->loadPreset ("Live"));
    settle();
    EXPECT_TRUE (v.defaultButton.getToggleState());
}

TEST_F (MainViewTest, presetMenuWithoutPresets)
{
    auto& v = makeView();

    // Ids 1 to 5 are the fixed commands, and 99 is the disabled placeholder shown when there are
    // no presets. Here "Save", "Delete" and "Remove all cables" have nothing to act on and are
    // disabled.
    const std::vector<MenuItem> expected {
        { 99, "no presets yet", false, false },
        { 1, "Save", false, false },
        { 2, "Save as...", true, false },
        { 3, "Delete", false, false },
        { 4, "New empty layout", true, false },
        { 5, "Remove all cables", false, false },
    };
    EXPECT_EQ (itemsOf (v.presetMenu (folders::presetNames(), controller->currentPreset)), expected);
}

TEST_F (MainViewTest, presetMenuMarksTheDefaultAndTicksTheCurrent)
{
    // The cable is there so that "Remove all cables" has something to remove and comes up enabled.
    auto& v = makeView ([this] (core::Layout& l) { studio (l); l.connect (0, 0, 0, true); });

    // Saved out of order on purpose: the menu must list b9 before b10, by number and not by
    // character. Alpha is saved last and so is the current one.
    ASSERT_TRUE (controller->savePreset ("b10"));
    ASSERT_TRUE (controller->savePreset ("b9"));
    ASSERT_TRUE (controller->savePreset ("Alpha"));
    controller->setDefaultPreset ("b9");
    // Without this edit the layout would equal the saved Alpha, and "Save" would be disabled.
    controller->edit ([] (core::Layout& l) { l.connect (0, 1, 1, true); });

    // Presets are numbered from 100 by their place in the list of names, so 101 is b9. The default
    // mark belongs to the shown text, not to the name.
    const std::vector<MenuItem> expected {
        { 100, "Alpha", true, true },
        { 101, "b9   (default)", true, false },
        { 102, "b10", true, false },
        { 1, "Save", true, false },
        { 2, "Save as...", true, false },
        { 3, "Delete Alpha", true, false },
        { 4, "New empty layout", true, false },
        { 5, "Remove all cables", true, false },
    };
    EXPECT_EQ (itemsOf (v.presetMenu (folders::presetNames(), controller->currentPreset)), expected);
}

TEST_F (MainViewTest, presetMenuAnswersActOnTheNamesItWasOpenedWith)
{
    auto& v = makeView ([this] (core::Layout& l) { studio (l); l.connect (0, 0, 0, true); });
    ASSERT_TRUE (controller->savePreset ("A"));
    // "Vanished" was never saved; it plays a preset that disappears while the menu is open. Ids
    // are looked up in this list, not in the folder as it is at the time of the choice.
    const juce::StringArray names { "A", "Vanished" };

    v.presetMenuChosen (5, names, "A");
    EXPECT_TRUE (controller->layout.routes.empty());

    v.presetMenuChosen (100, names, "A");
    // Loading A brings back the cable that the previous choice removed.
    EXPECT_EQ (controller->layout.routes.size(), 1u);
    EXPECT_TRUE (v.messageDialogs.empty());

    v.presetMenuChosen (101, names, "A");
    ASSERT_EQ (v.messageDialogs.size(), 1u);
    EXPECT_EQ (v.messageDialogs[0]->title, "Preset");
    EXPECT_EQ (v.messageDialogs[0]->message, "Could not read the preset Vanished.");
    // A preset that fails to load gives a message and leaves the layout as it was.
    EXPECT_EQ (controller->layout.routes.size(), 1u);

    v.presetMenuChosen (3, names, "A");
    EXPECT_FALSE (folders::presetFile ("A").exists());
    EXPECT_EQ (controller->currentPreset, "");

    v.presetMenuChosen (4, names, "");
    EXPECT_TRUE (controller->layout.inputs.empty());

    // Ids the menu never had change nothing.
    v.presetMenuChosen (102, names, "");
    // 0 is what a JUCE popup menu reports when it is dismissed without a choice; 102 above is one
    // past the two names, 100 and 101. Neither may add a second message.
    v.presetMenuChosen (0, names, "");
    EXPECT_EQ (v.messageDialogs.size(), 1u);
}

TEST_F (MainViewTest, optionsMenuOpensAbout)
{
    auto& v = makeView();

    // A fresh view has no step to undo or redo, so the two entries appear without a step name and
    // disabled.
    const std::vector<MenuItem> expected { { 1, "Undo", false, false },
                                           { 2, "Redo", false, false },
                                           { 3, "About Tolvane", true, false } };
    EXPECT_EQ (itemsOf (v.optionsMenu()), expected);

    // 0 stands for a menu closed without a choice.
    v.optionsMenuChosen (0);
    EXPECT_TRUE (v.messageDialogs.empty());

    v.optionsMenuChosen (3);
    ASSERT_EQ (v.messageDialogs.size(), 1u);
    EXPECT_EQ (v.messageDialogs[0]->title, "Tolvane 1.0.0");
    EXPECT_TRUE (v.messageDialogs[0]->message.startsWith ("Any input to any output.\n\n"));
    // Four lines, counting the blank one that follows the opening sentence.
    EXPECT_EQ (juce::StringArray::fromLines (v.messageDialogs[0]->message).size(), 4);
}

TEST_F (MainViewTest, presetMenuChangesAreStepsThatTheOptionsMenuAndTheKeysTakeBack)
{
    auto& v = makeView ([this] (core::Layout& l) { studio (l); });
    controller->edit ([] (core::Layout& l) { l.connect (0, 0, 0, true); });
    ASSERT_TRUE (controller->savePreset ("A"));
    controller->edit ([] (core::Layout& l) { l.connect (1, 1, 1, true); });
    ASSERT_TRUE (controller->savePreset ("B"));
    const juce::StringArray names { "A", "B" };

    struct Case
    {
        int item;
        juce::String step;
    };
    // Each item is paired with the step name expected after "Undo " and "Redo ". 101 is the second
    // name in the list, B.
    const Case cases[] = { { 101, "loading preset B" }, { 4, "new layout" }, { 5, "removal of all cables" } };

    for (const auto& c : cases)
    {
        // Preset A with an edit on top: "A *".
        ASSERT_TRUE (controller->loadPreset ("A"));
        // Leaves the preset modified, so that undo has a set flag to restore and not just the
        // layout text.
        controller->setInputMuted (0, 0, true);
        // Cleared after the edit, so that the menu choice is the one step in the history and
        // nothing from the previous round remains.
        controller->undoManager.clearUndoHistory();
        const auto before = controller->layout.toText();

        v.presetMenuChosen (c.item, names, "A");
        // Kept for the redo check further down, which must return to exactly this text, preset
        // name and modified flag.
        const auto after = controller->layout.toText();
        const auto presetAfter = controller->currentPreset;
        const bool modifiedAfter = controller->modified;
        ASSERT_NE (after, before) << c.step;

        const std::vector<MenuItem> offered { { 1, "Undo " + c.step, true, false },
                                              { 2, "Redo", false, false },
                                              { 3, "About Tolvane", true, false } };
        EXPECT_EQ (itemsOf (v.optionsMenu()), offered);

        v.optionsMenuChosen (1);
        EXPECT_EQ (controller->layout.toText(), before) << c.step;
        // The preset name and the modified flag belong to the step: undoing must bring back "A *",
        // not just its cables.
        EXPECT_EQ (controller->currentPreset, "A") << c.step;
        EXPECT_TRUE (controller->modified) << c.step;
        // The undone step moves to the second entry, under the same name.
        EXPECT_EQ (itemsOf (v.optionsMenu())[1], (MenuItem { 2, "Redo " + c.step, true, false }));

        // Redo by key, with shift. commandModifier is Cmd on macOS and Ctrl elsewhere, so the test
        // holds on either.
        EXPECT_TRUE (v.keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 'Z')));
        EXPECT_EQ (controller->layout.toText(), after) << c.step;
        EXPECT_EQ (controller->currentPreset, presetAfter) << c.step;
        EXPECT_EQ (controller->modified, modifiedAfter) << c.step;

        // The first undo went through the menu; this one goes through the key, and must land in
        // the same place.
        EXPECT_TRUE (v.keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 'z')));
        EXPECT_EQ (controller->layout.toText(), before) << c.step;
    }
}

// The preset button's right edge is fixed at width - 276 and its left edge cannot go below 388. At
// 900 that leaves 624 - 388 = 236; at 964 it reaches its full 300 and stops growing. From there
// the hint gets what lies between the edit button, which ends at 376, and the preset button, less
// 24 for gaps: at 977 that is 401 - 376 - 24 = 1, at 1180 it is 604 - 376 - 24 = 204.
TEST_F (MainViewTest, controlRowGivesWayFromThePresetButtonThenTheHint)
{
    auto& v = makeView();

    struct Case
    {
        int width;
        int presetWidth;
        int hintWidth;
    };

    // The widths come in pairs on either side of each turning point, 963 and 964 for the button,
    // 976 and 977 for the hint, so that a limit off by one pixel shows.
    for (const auto& c : { Case { 900, 236, 0 }, Case { 963, 299, 0 }, Case { 964, 300, 0 },
                           Case { 976, 300, 0 }, Case { 977, 300, 1 }, Case { 1180, 300, 204 } })
    {
        SCOPED_TRACE (c.width);
        v.setSize (c.width, 700);

        EXPECT_EQ (v.presetButton.getWidth(), c.presetWidth);
        EXPECT_EQ (v.hintLabel.getWidth(), c.hintWidth);
        EXPECT_EQ (v.presetButton.getRight(), c.width - 16 - 84 - 20 - 76 - 8 - 64 - 8);
        EXPECT_EQ (v.editButton.getBounds(), juce::Rectangle<int> (272, 11, 104, 30));
        EXPECT_EQ (v.optionsButton.getBounds(), juce::Rectangle<int> (c.width - 100, 11, 84, 30));
        EXPECT_EQ (v.statusLabel.getBounds(), juce::Rectangle<int> (20, 670, c.width - 40, 30));
        // The editor takes what is left between the 53 pixels on top and the 31 at the bottom: 616
        // high, it ends at 669, one pixel above the status line.
        EXPECT_EQ (v.patchView.getBounds(), juce::Rectangle<int> (0, 53, c.width, 700 - 53 - 31));
    }
}

TEST_F (MainViewTest, editToggleShowsTheHint)
{
    auto& v = makeView();
    EXPECT_FALSE (v.hintLabel.isVisible());

    // Calling onClick directly runs the handler without Button's own click handling, so the toggle
    // state and the text checked here must have been set by the view.
    v.editButton.onClick();
    EXPECT_TRUE (v.patchView.isInEditMode());
    EXPECT_TRUE (v.editButton.getToggleState());
    EXPECT_EQ (v.editButton.getButtonText(), "done");
    EXPECT_TRUE (v.hintLabel.isVisible());
    EXPECT_EQ (v.hintLabel.getText(), "shown or hidden, single or stereo pair");

    v.editButton.onClick();
    EXPECT_FALSE (v.patchView.isInEditMode());
    EXPECT_FALSE (v.editButton.getToggleState());
    EXPECT_EQ (v.editButton.getButtonText(), "edit layout");
    EXPECT_FALSE (v.hintLabel.isVisible());
}

TEST_F (MainViewTest, statusTurnsHotWhenTheSessionStopsAndSignalWhenItRuns)
{
    auto& v = makeView ([this] (core::Layout& l) { studio (l); });
    // Asserted first, because the rest means nothing unless the session runs to begin with.
    ASSERT_TRUE (controller->session->running());
    EXPECT_TRUE (v.statusLabel.getText().startsWith ("Routing active"));
    EXPECT_EQ (statusColour(), style::signal);

    hardware.removeDevice (speakers);
    // The wait ends as soon as the text is right and the colour is read at once, so the view must
    // change both in the same update.
    ASSERT_TRUE (test::pumpUntil ([&] { return v.statusLabel.getText() == "Waiting for Speakers."; }, 5000));
    EXPECT_EQ (statusColour(), style::hot);

    // The same UID comes back under a new object id, which is stored for later use. The layout is
    // not edited: the routing has to resume by itself.
    speakers = addDevice ("spk", "Speakers", 0, 2);
    ASSERT_TRUE (test::pumpUntil ([&] { return v.statusLabel.getText().startsWith ("Routing active"); }, 5000));
    EXPECT_EQ (statusColour(), style::signal);
}

TEST_F (MainViewTest, titleAndWordmarkAreClickable)
{
    auto& v = makeView();
    auto mouse = juce::Desktop::getInstance().getMainMouseSource();

    const auto eventAt = [&] (juce::Point<int> p)
    {
        const auto now = juce::Time::getCurrentTime();
        // A hand-made event with the view as both target and origin, one click and no drag, so the
        // handlers can be called without a window.
        return juce::MouseEvent (mouse, p.toFloat(), {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &v, &v, now, p.toFloat(), now, 1, false);
    };

    for (const auto p : { v.titleArea.getCentre(), v.wordmarkArea.getCentre() })
    {
        v.mouseMove (eventAt (p));
        EXPECT_EQ (v.getMouseCursor(), juce::MouseCursor::PointingHandCursor);
        // A point in neither area. Returning to it each round resets the cursor, so the second
        // area cannot pass on the first one's pointing hand.
        v.mouseMove (eventAt ({ 600, 30 }));
        EXPECT_EQ (v.getMouseCursor(), juce::MouseCursor::NormalCursor);
    }

    // A press elsewhere in the header must open nothing, which shows that the message below comes
    // from the wordmark.
    v.mouseDown (eventAt ({ 700, 20 }));
    EXPECT_TRUE (v.messageDialogs.empty());
    v.mouseDown (eventAt (v.wordmarkArea.getCentre()));
    ASSERT_EQ (v.messageDialogs.size(), 1u);
    EXPECT_EQ (v.messageDialogs[0]->title, "Tolvane 1.0.0");
}

TEST_F (MainViewTest, messagesStackAndTheLowerOneStaysWhenTheUpperCloses)
{
    auto& v = makeView();
    v.showMessage ("First", "one");
    v.showMessage ("Second", "two");

    ASSERT_EQ (v.messageDialogs.size(), 2u);
    // Dialogs are kept in the order they were shown, so the last entry is the one on top.
    auto* lower = v.messageDialogs[0].get();
    auto* upper = v.messageDialogs[1].get();
    // JUCE paints children in index order, so the higher index lies in front.
    EXPECT_GT (v.getIndexOfChildComponent (upper), v.getIndexOfChildComponent (lower));
    EXPECT_EQ (upper->getBounds(), v.getLocalBounds());

    // triggerClick() posts the click as a message; nothing has happened until the loop runs.
    upper->okButton.triggerClick();
    ASSERT_TRUE (test::pumpUntil ([&] { return v.messageDialogs.size() == 1; }, 5000));
    EXPECT_EQ (v.messageDialogs[0].get(), lower);
    EXPECT_TRUE (lower->isVisible());
    // Only the pointer's value is compared here. The dialog has left the list and may no longer
    // exist, so upper must not be dereferenced from this point on.
    EXPECT_EQ (v.getIndexOfChildComponent (upper), -1);

    // The remaining dialog keeps covering the view, its panel centred.
    v.setSize (1000, 700);
    EXPECT_EQ (lower->getBounds(), v.getLocalBounds());
    // Half of the new width of 1000.
    EXPECT_EQ (lower->okButton.getBounds().getCentreX(), 500);
}

TEST_F (MainViewTest, returnDoesNotCloseAMessage)
{
    if (! test::desktopAvailable())
        GTEST_SKIP() << "needs a display (scripts/test provides a virtual one)";

    auto& v = makeShownView();
    v.showMessage ("Preset", "Could not read the preset A.");
    auto* dialog = v.messageDialogs[0].get();

    // Keys are sent through the window's peer and so take the route of real ones, by way of
    // whichever component has the focus.
    auto* peer = v.getPeer();
    ASSERT_NE (peer, nullptr);

    // Tab would carry the focus on to a button that took it.
    for (const int key : { juce::KeyPress::returnKey, juce::KeyPress::tabKey, juce::KeyPress::returnKey,
                           juce::KeyPress::spaceKey, juce::KeyPress::escapeKey })
        peer->handleKeyPress (juce::KeyPress (key));

    // A click set off by a key would be delivered later, as a message, so the loop runs for a
    // while before the dialog is declared still open.
    test::pumpFor (100);
    ASSERT_EQ (v.messageDialogs.size(), 1u);
    EXPECT_TRUE (dialog->isVisible());

    // Only OK closes it.
    dialog->okButton.triggerClick();
    EXPECT_TRUE (test::pumpUntil ([&] { return v.messageDialogs.empty(); }, 5000));
}

TEST_F (MainViewTest, theHeaderButtonWithTheKeyboardHasTheAccentRing)
{
    if (! test::desktopAvailable())
        GTEST_SKIP() << "needs a display (scripts/test provides a virtual one)";

    auto& v = makeShownView();
    // The ring is painted by this look, so it has to be set before any snapshot is taken.
    v.setLookAndFeel (&look);

    // A pixel of the ring's left side, and one just inside it.
    const auto pixels = [] (juce::Button& b)
    {
        // The snapshot has one image pixel per component pixel, so x = 1 and x = 2 at mid height
        // are the button's own coordinates.
        const auto image = b.createComponentSnapshot (b.getLocalBounds());
        return std::make_pair (image.getPixelAt (1, b.getHeight() / 2), image.getPixelAt (2, b.getHeight() / 2));
    };

    EXPECT_NE (pixels (v.optionsButton).first, style::accent) << "no ring without the keyboard";

    v.optionsButton.grabKeyboardFocus();
    // The window system may refuse the focus. That says nothing about the ring, so the test skips
    // instead of failing.
    if (! v.optionsButton.hasKeyboardFocus (false))
        GTEST_SKIP() << "the display gives this window no keyboard";
    EXPECT_EQ (pixels (v.optionsButton).first, style::accent);

    // Lit in the accent, a button keeps its ring apart by a dark line.
    v.editButton.onClick();
    v.editButton.grabKeyboardFocus();
    EXPECT_EQ (pixels (v.editButton), std::make_pair (style::accent, style::ground));
    // The focus has moved on to the edit button, so this one must have lost its ring.
    EXPECT_NE (pixels (v.optionsButton).first, style::accent) << "the ring goes with the keyboard";
}

TEST_F (MainViewTest, aClickOnAHeaderButtonLeavesTheKeyboardWithTheEditor)
{
    if (! test::desktopAvailable())
        GTEST_SKIP() << "needs a display (scripts/test provides a virtual one)";

    auto& v = makeShownView();
    // The editor must hold the keyboard before the click, or the last check would prove nothing.
    v.patchView.grabKeyboardFocus();
    if (! v.patchView.hasKeyboardFocus (false))
        GTEST_SKIP() << "the display gives this window no keyboard";

    // Through the window's peer, as the mouse itself would come.
    auto* peer = v.getPeer();
    ASSERT_NE (peer, nullptr);
    // The peer expects positions relative to the window's content, so the button's centre is
    // converted into the view's coordinates.
    const auto at = v.getLocalPoint (&v.editButton, v.editButton.getLocalBounds().getCentre()).toFloat();
    const auto send = [&] (juce::ModifierKeys buttons)
    {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, buttons,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());
    };
    // A press with the left button down, then a release with no button down; the button acts on
    // the release.
    send (juce::ModifierKeys::leftButtonModifier);
    send ({});

    // Checked first, because a click that missed the button would leave the focus alone too.
    EXPECT_TRUE (v.editButton.getToggleState()) << "the click reached the button";
    EXPECT_TRUE (v.patchView.hasKeyboardFocus (false)) << "the editor keeps the keyboard";
}

TEST_F (MainViewTest, aScreenReaderHearsTheHeaderAndPressesAMessagesOk)
{
    if (! test::desktopAvailable())
        GTEST_SKIP() << "needs a display (scripts/test provides a virtual one)";

    // JUCE creates accessibility handlers only for components in a window, so a view off the
    // desktop would give null for each of them.
    auto& v = makeShownView();

    for (auto* button : { &v.presetButton, &v.saveButton, &v.defaultButton, &v.optionsButton, &v.editButton })
    {
        const auto* handler = button->getAccessibilityHandler();
        ASSERT_NE (handler, nullptr) << button->getButtonText();
        EXPECT_TRUE (handler->getTitle().isNotEmpty()) << button->getButtonText();
        EXPECT_TRUE (handler->getDescription().isNotEmpty()) << button->getButtonText();
    }

    // The status line reads as its text and says what it is.
    const auto* status = v.statusLabel.getAccessibilityHandler();
    ASSERT_NE (status, nullptr);
    EXPECT_EQ (status->getTitle(), v.statusLabel.getText());
    EXPECT_EQ (status->getDescription(), "Status");

    // The message ignores keys, but a reader can press its OK.
    v.showMessage ("Preset", "Could not read the preset A.");
    auto* ok = v.messageDialogs[0]->okButton.getAccessibilityHandler();
    ASSERT_NE (ok, nullptr);
    // invoke() returns false when the control offers no such action, so this also proves that a
    // press is on offer.
    EXPECT_TRUE (ok->getActions().invoke (juce::AccessibilityActionType::press));
    EXPECT_TRUE (test::pumpUntil ([&] { return v.messageDialogs.empty(); }, 5000));
}

TEST_F (MainViewTest, dialogsStillOpenAreDeletedWithTheView)
{
    auto& v = makeView();
    v.showMessage ("A", "a");
    // Turns null when the component is deleted, so the dialog's end can be seen without touching
    // freed memory.
    juce::Component::SafePointer<CustomMessageDialog> dialog (v.messageDialogs[0].get());

    // Closed by OK, but the view goes before the close step runs.
    dialog->okButton.onClick();
    view.reset();
    EXPECT_EQ (dialog.getComponent(), nullptr);
    // Lets the close step that the click left pending come due with both view and dialog gone; it
    // must notice that and do nothing.
    test::pumpFor (50);
}
} // namespace tl
