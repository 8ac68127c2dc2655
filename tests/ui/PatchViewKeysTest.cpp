/*
 * Drives a PatchView by key presses and through JUCE's accessibility handlers, and checks that
 * both edit the layout as expected. PatchViewKeys sets up the devices and a base layout, begin()
 * shows it with a test's routes, and type() turns words into key events followed by a refresh of
 * the view. Most checks compare the text of the controller's layout with an edited copy of the
 * base, and count the undo steps taken on the way. PatchViewReader adds a view on the desktop,
 * whose handler tree is searched by title.
 */
#include "ui/PatchViewInteractionFixture.h"

#include "support/DesktopWindows.h"

#include <functional>
#include <map>
#include <sstream>

namespace tl::test
{
namespace
{
using Layout = core::Layout;
using Route = core::Route;
using Stop = PatchView::Stop;
using StopKind = PatchView::Stop::Kind;

/** Mic (two single inputs, strips 0 and 1) and Synth (strips 2 and 3) over
    four outputs, the last two a stereo pair (strips 0, 1 and 2), every
    device present; the keyboard starts on Mic's first strip. */
class PatchViewKeys : public PatchViewScene
{
protected:
    // The devices must be in the simulation before begin() creates the controller, and the uids in
    // the layout must match theirs, or the strips would stand for absent devices.
    void SetUp() override
    {
        addInput ("mic", "Mic", 2);
        addInput ("synth", "Synth", 2);
        addOutput ("out", "Out", 4);
        base.inputs = { input ("mic", "Mic", 2), input ("synth", "Synth", 2) };
        base.outputUid = "out";
        base.outputName = "Out";
        base.outputs.resize (4);
        // Output channels 2 and 3 form one strip, so four channels give three strips, and strip 2
        // edits both channels.
        base.outputs[2].pair = 3;
    }

    // Shows a fresh controller and view with these routes. They are stored in base as well, so a
    // copy of base made afterwards is the exact starting layout of the test.
    void begin (const std::vector<Route>& routes = {}, int width = 1000)
    {
        base.routes = routes;
        start (base, width);
        // Lets steps() count from zero, whatever setting up the scene has recorded.
        patchbay->undoManager.clearUndoHistory();
    }

    /** A key by name: "Return", "Shift+F10", "m", "T", ... Held keys repeat
        their press and are released once: "-*3". */
    void type (const std::string& sequence)
    {
        std::istringstream words (sequence);
        for (std::string word; words >> word;)
        {
            int repeats = 1;
            // The star must follow at least one character, so a lone "*" would count as a key.
            // "-*3" splits into the key "-" and 3 presses.
            if (const auto star = word.find ('*'); star != std::string::npos && star > 0)
            {
                repeats = std::stoi (word.substr (star + 1));
                word = word.substr (0, star);
            }

            const auto key = keyNamed (word);
            for (int k = 0; k < repeats; ++k)
            {
                // Repeats come without a release between them, which is what makes them one held
                // key. "- - -" releases three times and takes three undo steps, while "-*3"
                // releases once and takes one.
                view->keyStateChanged (true);
                view->keyPressed (key);
            }
            view->keyStateChanged (false);
            view->layoutChanged(); // what the main view does on the broadcast
        }
    }

    // Turns a name into a KeyPress: first the modifier prefixes are taken off, then the rest is
    // looked up as a named key or else read as one character.
    static juce::KeyPress keyNamed (std::string name)
    {
        int mods = 0;
        // Each prefix is tried once, in this order, so a name with several must write them as
        // Shift, Cmd, Alt.
        for (const auto& [prefix, flag] : { std::pair<std::string, int> { "Shift+", juce::ModifierKeys::shiftModifier },
                                            { "Cmd+", juce::ModifierKeys::commandModifier },
                                            { "Alt+", juce::ModifierKeys::altModifier } })
        {
            // The size check leaves at least one character for name[0] below. "Alt++" loses "Alt+"
            // and keeps "+".
            if (name.rfind (prefix, 0) == 0 && name.size() > prefix.size())
            {
                mods |= flag;
                name = name.substr (prefix.size());
            }
        }

        static const std::map<std::string, int> named {
            { "Return", juce::KeyPress::returnKey }, { "Space", juce::KeyPress::spaceKey },
            { "Escape", juce::KeyPress::escapeKey }, { "Delete", juce::KeyPress::deleteKey },
            { "Left", juce::KeyPress::leftKey },     { "Right", juce::KeyPress::rightKey },
            { "Up", juce::KeyPress::upKey },         { "Down", juce::KeyPress::downKey },
            { "Home", juce::KeyPress::homeKey },     { "End", juce::KeyPress::endKey },
            { "F10", juce::KeyPress::F10Key },       { "Tab", juce::KeyPress::tabKey },
        };

        // Named keys carry no text character, hence the 0.
        if (const auto found = named.find (name); found != named.end())
            return { found->second, juce::ModifierKeys (mods), 0 };

        // A character as a keyboard sends it: Shift is part of an upper-case letter and of "+".
        auto c = (juce::juce_wchar) name[0];
        // Shift changes the character on these two keys: "Shift+=" arrives as "+" and "Shift+-" as
        // "_", both with the Shift flag still set.
        if ((mods & juce::ModifierKeys::shiftModifier) != 0)
            c = c == '=' ? '+' : c == '-' ? '_' : c;
        // A plain "T" gets the Shift flag here, so it is the same press that a keyboard sends for
        // Shift and t. The "+" of "Alt++" gets none.
        if (juce::CharacterFunctions::isUpperCase (c))
            mods |= juce::ModifierKeys::shiftModifier;
        return { (int) c, juce::ModifierKeys (mods), c };
    }

    // The undo manager gives one description for each transaction that can be undone, so their
    // number is the number of steps.
    int steps() const { return patchbay->undoManager.getUndoDescriptions().size(); }

    // The unedited reference: edits go to the controller's own copy, and tests derive their
    // expected layouts from this one.
    Layout base;
};

// Writes a stop as "kind/index", so that a failed comparison prints readable values instead of raw
// bytes.
std::string show (const Stop& s)
{
    return std::to_string ((int) s.kind) + "/" + std::to_string (s.index);
}
} // namespace

// Each sequence of keys starts from the scene's layout with the given routes
// and the keyboard on Mic 1; the layout must then be the scene's changed as
// the mouse would change it, in as many undo steps as the mouse takes.
TEST_F (PatchViewKeys, keySequencesEditAsTheMouseDoesInOneStepEach)
{
    // One row of the table: expected() edits a copy of the starting layout, and steps is counted
    // separately, because keys that cancel each other out leave the layout unchanged but still
    // take steps.
    struct Case
    {
        const char* keys;
        std::vector<Route> routes;
        std::function<void (Layout&)> expected;
        int steps;
        Stop focusAfter;
    };
    // Strip indices count strips, not channels: in (2) is Synth's first channel, and out (2) is
    // the stereo pair.
    const auto out = [] (int i) { return Stop { StopKind::outputStrip, i }; };
    const auto in = [] (int i) { return Stop { StopKind::inputStrip, i }; };
    const auto none = [] (Layout&) {};

    // A route reads { input device, input channel, output channel }. In the first row Return takes
    // a cable from Mic 1, Down and two Rights lead to output strip 2, and Return drops it there; a
    // single input on a pair makes the two routes to channels 2 and 3 in one step. The level rows
    // show the step sizes: "= Shift+= Shift+=" gives 1 + 0.1 + 0.1 = 1.2 dB, "t*4" gives 4 × -0.5
    // = -2 dB, and "=*9" stops at the upper limit of 6 dB.
    const Case cases[] = {
        // Cables: made, from either end, onto a pair; cancelled; refused; already there.
        { "Return Down Right Right Return", {}, [] (Layout& l) { l.routes = { { 0, 0, 2 }, { 0, 0, 3 } }; }, 1, out (2) },
        { "Space Down Space", {}, [] (Layout& l) { l.routes = { { 0, 0, 0 } }; }, 1, out (0) },
        { "Right Right Return Down Left Return", {}, [] (Layout& l) { l.routes = { { 1, 0, 1 } }; }, 1, out (1) },
        { "Down Return Up Right Return", {}, [] (Layout& l) { l.routes = { { 0, 1, 0 } }; }, 1, in (1) },
        { "Return Down Escape", {}, none, 0, out (0) },
        { "Return Right Return", {}, none, 0, in (1) },
        { "Return Up Return", {}, none, 0, { StopKind::inputHeader, 0 } },
        { "Return Down Return", { { 0, 0, 0 } }, none, 0, out (0) },
        // Moving and removing the cables at a jack.
        { "Cmd+Return Right Return", { { 0, 0, 0 }, { 0, 0, 1 } }, [] (Layout& l) { l.routes = { { 0, 1, 0 }, { 0, 1, 1 } }; }, 1, in (1) },
        { "Alt+Return Right Return", { { 0, 0, 0 } }, [] (Layout& l) { l.routes = { { 0, 0, 0 }, { 0, 1, 0 } }; }, 1, in (1) },
        { "Shift+Space Delete", { { 0, 0, 0 }, { 0, 0, 1 }, { 1, 0, 1 } }, [] (Layout& l) { l.routes = { { 1, 0, 1 } }; }, 1, in (0) },
        { "Right Shift+Space Delete", { { 0, 0, 0 } }, [] (Layout& l) { l.routes = { { 0, 0, 0 } }; }, 0, in (1) },
        // Volume, trim, mute, limiter: one step a key press, one for a held key.
        { "Down - - -", {}, [] (Layout& l) { l.outputs[0].volumeDb = -3.0f; }, 3, out (0) },
        { "Down -*3", {}, [] (Layout& l) { l.outputs[0].volumeDb = -3.0f; }, 1, out (0) },
        { "= Shift+= Shift+=", {}, [] (Layout& l) { l.inputs[0].channels[0].volumeDb = 1.2f; }, 3, in (0) },
        { "Down Right Right Shift+-", {}, [] (Layout& l) { l.outputs[2].volumeDb = l.outputs[3].volumeDb = -0.1f; }, 1, out (2) },
        // Alt is the fine step that keeps the key's character, on any layout; only for the volume.
        { "Alt+= Alt++", {}, [] (Layout& l) { l.inputs[0].channels[0].volumeDb = 0.2f; }, 2, in (0) },
        { "Down Alt+-*3", {}, [] (Layout& l) { l.outputs[0].volumeDb = -0.3f; }, 1, out (0) },
        { "Cmd+= Cmd+- Alt+m Alt+0 Alt+t", {}, none, 0, in (0) },
        { "=*9", {}, [] (Layout& l) { l.inputs[0].channels[0].volumeDb = 6.0f; }, 1, in (0) },
        { "- - 0", {}, none, 3, in (0) },
        { "m", {}, [] (Layout& l) { l.inputs[0].channels[0].muted = true; }, 1, in (0) },
        { "Down Right Right m", {}, [] (Layout& l) { l.outputs[2].muted = l.outputs[3].muted = true; }, 1, out (2) },
        { "m m", {}, none, 2, in (0) },
        { "l", {}, none, 0, in (0) },
        { "Down l", {}, [] (Layout& l) { l.outputs[0].limiter = true; }, 1, out (0) },
        { "End Left T T", {}, [] (Layout& l) { l.inputs[1].channels[1].trimDb = 1.0f; }, 2, in (3) },
        { "t*4", {}, [] (Layout& l) { l.inputs[0].channels[0].trimDb = -2.0f; }, 1, in (0) },
        { "Down t", {}, none, 0, out (0) },
        // Focus only: across groups, between the rows, to headers and tiles.
        { "Right Right", {}, none, 0, in (2) },
        { "End", {}, none, 0, { StopKind::addInput, -1 } },
        { "Right Right Up", {}, none, 0, { StopKind::inputHeader, 1 } },
        { "Up Up Down Down", {}, none, 0, out (0) },
        { "Down Down Down", {}, none, 0, { StopKind::outputHeader, -1 } },
        { "Down End Home", {}, none, 0, out (0) },
        { "Left Left", {}, none, 0, in (0) },
        { "Right Right Right Down", {}, none, 0, out (2) },
    };

    for (const auto& c : cases)
    {
        begin (c.routes);
        // Copied after begin(), which has put this row's routes into base.
        auto expected = base;
        c.expected (expected);

        type (c.keys);

        EXPECT_EQ (patchbay->layout.toText(), expected.toText()) << c.keys;
        // Catches an edit that reaches the right layout in too many steps, and a refused one that
        // still leaves an empty step behind.
        EXPECT_EQ (steps(), c.steps) << c.keys;
        EXPECT_EQ (show (inside().focus), show (c.focusAfter)) << c.keys;
        // A sequence may end a cable by connecting, cancelling or being refused; in each case no
        // drag may be left over.
        EXPECT_FALSE (inside().placingCable()) << c.keys;
        EXPECT_EQ (inside().dragMode, PatchView::DragMode::none) << c.keys;

        // Whatever the keys did, one undo per step takes it all back.
        for (int k = 0; k < c.steps; ++k)
            patchbay->undo();
        EXPECT_EQ (patchbay->layout.toText(), [&] { auto b = base; b.routes = c.routes; return b.toText(); }()) << c.keys;
    }
}

// Return starts a drag without a mouse, so the drag's state must name the same things a mouse
// would: the jack it began at, the point it has reached and the jack beneath it.
TEST_F (PatchViewKeys, aCableBeingPlacedIsDrawnToTheFocusAndKeysOtherThanArrowsWait)
{
    begin();
    type ("Return Down Right");
    ASSERT_TRUE (inside().placingCable());
    // The start stays at Mic 1's jack while the focus moves on: Down leads to output strip 0 and
    // Right to strip 1, which gives the drag point and the hover below.
    EXPECT_EQ (inside().pressed, (PatchView::Hit { PatchView::Hit::Kind::inputJack, 0 }));
    EXPECT_EQ (inside().dragNow, view->geometry().outputs[(size_t) 1].jack);
    EXPECT_EQ (inside().hover, (PatchView::Hit { PatchView::Hit::Kind::outputJack, 1 }));

    // On an output strip these keys would mute, lower the volume and switch the limiter, but while
    // a cable is being placed they must change nothing.
    type ("m - l");
    EXPECT_EQ (patchbay->layout.toText(), base.toText());
    EXPECT_EQ (steps(), 0);

    // A press of the mouse ends it as any drag.
    inside().dragMode = PatchView::DragMode::none;
    // placingCable() has to follow the drag mode, or the next Return would try to end a cable that
    // is gone.
    EXPECT_FALSE (inside().placingCable());
    type ("Return");
    EXPECT_TRUE (inside().placingCable()) << "Return on a strip starts anew";
}

TEST_F (PatchViewKeys, theFocusScrollsIntoViewAndFollowsItsStripThroughRebuilds)
{
    // At a width of 300 the input row does not fit, so moving along it has to scroll.
    begin ({}, 300);
    const auto inView = [this]
    {
        // Checks the horizontal extent alone, as the rows scroll sideways.
        const auto area = inside().stopBounds (inside().focus);
        return area.getX() >= 0 && area.getRight() <= view->getWidth();
    };

    type ("End");
    EXPECT_EQ (inside().focus.kind, StopKind::addInput);
    EXPECT_GT (inside().scrollIn, 0);
    EXPECT_TRUE (inView());

    type ("Home");
    EXPECT_EQ (inside().scrollIn, 0);

    type ("Right Right Right");
    EXPECT_TRUE (inView());
    EXPECT_EQ (show (inside().focus), show ({ StopKind::inputStrip, 3 }));

    // Mic gains two channels: Synth 2 is strip 5 now, and the focus stays on it.
    patchbay->layout.inputs[0].channels.resize (4);
    view->layoutChanged();
    // Mic now fills strips 0 to 3 and Synth strips 4 and 5. A focus kept by index would have
    // stayed on 3, which is now a channel of Mic.
    EXPECT_EQ (show (inside().focus), show ({ StopKind::inputStrip, 5 }));

    // When its device goes, the focus takes a neighbour in the same row.
    patchbay->layout.inputs.pop_back();
    view->layoutChanged();
    EXPECT_EQ (inside().focus.kind, StopKind::inputStrip);
    // Which neighbour is chosen is left open; the index just has to name an existing strip, since
    // the old 5 is now past the end.
    EXPECT_TRUE (inside().validInput (inside().focus.index));

    // An empty layout leaves the add-input tile.
    patchbay->layout = {};
    view->layoutChanged();
    EXPECT_EQ (show (inside().focus), show ({ StopKind::addInput, -1 }));
    type ("Down");
    // Without an output device Down finds no strips and lands on the output row's tile instead.
    EXPECT_EQ (show (inside().focus), show ({ StopKind::outputTile, -1 }));
}

// In edit mode the strips carry switches in place of level controls, and the keys have to change
// with them. The mode is set directly on the view, so rebuild() must follow for the strips to
// match it.
TEST_F (PatchViewKeys, editModesSwitchesAreKeysToo)
{
    begin();
    inside().editMode = true;
    inside().rebuild();

    type ("s");
    auto expected = base;
    // The pair is recorded on its first channel, which holds the index of the second.
    expected.inputs[0].channels[0].pair = 1;
    EXPECT_EQ (patchbay->layout.toText(), expected.toText());

    // Once paired, Mic is a single strip, so two Rights lead from it to Synth 2. That is the last
    // channel of its device and has no next one to pair with, so "s" adds no step and the total
    // stays at 2.
    type ("h Right Right s");
    expected.inputs[0].channels[0].hidden = expected.inputs[0].channels[1].hidden = true;
    EXPECT_EQ (patchbay->layout.toText(), expected.toText()) << "a pair hides as a whole; Synth 2 cannot pair";
    EXPECT_EQ (steps(), 2);

    // The controls are hidden, and so are their keys: they go on to the window.
    for (const char* move : { "", "Down" })
    {
        // The empty string types nothing and leaves the focus on Synth 2, so the keys are tried on
        // an input strip first and on an output strip after "Down".
        type (move);
        // Calls keyPressed() directly because type() drops its result, and false is what passes a
        // key on.
        for (const char* k : { "=", "+", "-", "Shift+=", "Alt+-", "0", "m", "l", "t", "T" })
            EXPECT_FALSE (view->keyPressed (keyNamed (k))) << move << " " << k;
    }
    // Releases the keys pressed in the loop, which went around type() and its release.
    view->keyStateChanged (false);
    EXPECT_EQ (patchbay->layout.toText(), expected.toText());
    EXPECT_EQ (steps(), 2);

    inside().editMode = false;
    inside().rebuild();
    type ("h s");
    EXPECT_EQ (steps(), 2) << "outside edit mode there are no switches";
}

// Menus are shown on the desktop, so these need a display.
TEST_F (PatchViewKeys, menuKeysOpenTheFocusedThingsMenu)
{
    if (! desktopAvailable())
        GTEST_SKIP() << "no display";

    // Besides the open menu, a row names what must be selected afterwards: a strip's menu selects
    // the strip, a menu for selected cables keeps them, and menus of headers and tiles select
    // nothing.
    struct Case
    {
        const char* keys;
        std::vector<Route> routes;
        std::vector<PatchView::StripKey> stripsAfter;
        std::vector<PatchView::CableKey> cablesAfter;
    };
    const Case cases[] = {
        { "Shift+F10", {}, { { true, 0, 0 } }, {} },
        { "Down Right Right Shift+F10", {}, { { false, 0, 2 } }, {} },
        { "Shift+Space Shift+F10", { { 0, 0, 0 }, { 0, 0, 1 } }, {}, { { 0, 0, 0 }, { 0, 0, 1 } } },
        { "Up Return", {}, {}, {} },
        { "Up Space", {}, {}, {} },
        { "End Return", {}, {}, {} },
        { "Down Down Return", {}, {}, {} },
    };

    for (const auto& c : cases)
    {
        begin (c.routes);
        // A popup menu needs a view on the desktop to open beside, and begin() has just made a new
        // one for this row.
        view->addToDesktop (0);
        view->setVisible (true);

        type (c.keys);
        // An open popup menu is modal, so exactly one modal component means one menu.
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 1) << c.keys;
        EXPECT_EQ (inside().selectedStrips, c.stripsAfter) << c.keys;
        EXPECT_EQ (inside().selectedCables, c.cablesAfter) << c.keys;

        juce::PopupMenu::dismissAllActiveMenus();
        // The dismissed menu goes away while messages run. Without this the next row could still
        // count it.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        // Opening and dismissing a menu must not edit the layout.
        EXPECT_EQ (patchbay->layout.toText(), [&] { auto b = base; b.routes = c.routes; return b.toText(); }()) << c.keys;
        view->removeFromDesktop();
    }
}
} // namespace tl::test

//==============================================================================
// What a screen reader sees, read and driven through JUCE's accessibility
// handlers as a reader's bridge would; the handlers exist only on the desktop.
namespace tl::test
{
namespace
{
using Handler = juce::AccessibilityHandler;
using Role = juce::AccessibilityRole;
using Action = juce::AccessibilityActionType;

/** The handlers' titles, " | " between them. */
std::string titlesOf (const std::vector<Handler*>& handlers)
{
    juce::StringArray titles;
    for (const auto* h : handlers)
        titles.add (h->getTitle());
    return titles.joinIntoString (" | ").toStdString();
}

/** The child of h with this title; fails the test when there is none. */
Handler& child (Handler& h, const juce::String& title)
{
    // Looks at direct children only, so deeper elements are reached by nested calls, one title per
    // level.
    for (auto* c : h.getChildren())
        if (c->getTitle() == title)
            return *c;
    ADD_FAILURE() << "no " << title << " in " << h.getTitle() << ": " << titlesOf (h.getChildren());
    // A reference has to be returned even on failure, so the search falls back to h and the test
    // goes on with the failure recorded.
    return h;
}

juce::String valueOf (const Handler& h)
{
    // An element without a value gives "(none)", which differs from an element whose value is an
    // empty text.
    return h.getValueInterface() != nullptr ? h.getValueInterface()->getCurrentValueAsString() : juce::String ("(none)");
}

class PatchViewReader : public PatchViewKeys
{
protected:
    // The order matters: begin() creates the view, the view goes onto the desktop and is shown,
    // and its handler is fetched after that.
    void open (const std::vector<Route>& routes)
    {
        if (! desktopAvailable())
            GTEST_SKIP() << "no display";
        begin (routes);
        view->addToDesktop (0);
        view->setVisible (true);
        root = view->getAccessibilityHandler();
        ASSERT_NE (root, nullptr);
    }

    void TearDown() override
    {
        // Open menus go first and get some loop time to close while the view still exists; then
        // the view leaves the desktop, and the base class destroys it before the controller it
        // refers to.
        juce::PopupMenu::dismissAllActiveMenus();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        // The view is null when open() ended before begin().
        if (view != nullptr && view->isOnDesktop())
            view->removeFromDesktop();
        PatchViewKeys::TearDown();
    }

    int menusOpen() const { return juce::ModalComponentManager::getInstance()->getNumModalComponents(); }

    // Belongs to the view and is not deleted here; open() sets it for each test.
    Handler* root = nullptr;
};
} // namespace

// Checks titles, order, roles and values of the tree. The two routes run from Mic 1 to the output
// pair, so they must appear as one cable and not two.
TEST_F (PatchViewReader, theTreeNamesGroupsStripsControlsCablesAndTiles)
{
    open ({ { 0, 0, 2 }, { 0, 0, 3 } });
    // These edits go through the controller, and the view learns of them by the layoutChanged()
    // below. The trim is for device 1, channel 1, which is Synth 2.
    patchbay->setOutputVolumeDb (0, -3.0f);
    patchbay->setOutputMuted (0, true);
    patchbay->setOutputLimiter (0, true);
    patchbay->setInputTrimDb (1, 1, 4.5f);
    view->layoutChanged();

    EXPECT_EQ (root->getTitle(), "Patch editor");
    EXPECT_EQ (titlesOf (root->getChildren()),
               "Mic | Synth | add an input device | cables | Out");

    auto& mic = child (*root, "Mic");
    EXPECT_EQ (mic.getRole(), Role::group);
    // An input's menu is read before its strips, while the output's menu comes after them.
    EXPECT_EQ (titlesOf (mic.getChildren()), "Mic menu | Mic, input 1 | Mic, input 2");
    EXPECT_EQ (titlesOf (child (mic, "Mic, input 1").getChildren()),
               "trim | volume | level | mute | jack");

    auto& synth2 = child (child (*root, "Synth"), "Synth, input 2");
    // A strip's own value sums up its controls, so a reader need not enter it to hear the trim.
    EXPECT_EQ (valueOf (synth2), "0 dB, trim +4.5 dB");
    EXPECT_EQ (valueOf (child (synth2, "trim")), "+4.5 dB");
    EXPECT_EQ (child (synth2, "trim").getValueInterface()->getRange().getMaximumValue(), 24.0);

    auto& out = child (*root, "Out");
    EXPECT_EQ (titlesOf (out.getChildren()),
               "Out, output 1 | Out, output 2 | Out, output 3 and 4 (stereo) | Out menu");
    auto& out1 = child (out, "Out, output 1");
    EXPECT_EQ (valueOf (out1), "-3 dB, muted, limiter on");
    EXPECT_EQ (titlesOf (out1.getChildren()), "jack | volume | level | mute | limiter");
    EXPECT_EQ (child (out1, "volume").getRole(), Role::slider);
    EXPECT_EQ (valueOf (child (out1, "volume")), "-3 dB");
    EXPECT_TRUE (child (out1, "mute").getCurrentState().isChecked());
    EXPECT_TRUE (child (out1, "limiter").getCurrentState().isCheckable());
    // Output 2 was left alone, which shows that the limiter's state is per strip.
    EXPECT_FALSE (child (child (out, "Out, output 2"), "limiter").getCurrentState().isChecked());
    EXPECT_EQ (valueOf (child (out1, "level")), "silent");

    auto& cables = child (*root, "cables");
    EXPECT_EQ (titlesOf (cables.getChildren()), "cable from Mic 1 to Out 3 and 4 (stereo)");

    // The meters' levels are read as the strips show them.
    inside().outputLevels[0] = { 0.25f, 0.0f };
    // A level of 0.25 is 20 · log10 (0.25) = -12.04 dB, read as "-12 dB". No refresh comes
    // between, so the value is taken when it is asked for.
    EXPECT_EQ (valueOf (child (out1, "level")), "-12 dB");
}

TEST_F (PatchViewReader, actionsDoWhatTheMouseDoesInOneUndoStep)
{
    open ({ { 0, 0, 0 } });

    // Each row acts on elements of the tree and names the edit it must amount to; the loop below
    // expects one undo step for each.
    struct Case
    {
        const char* what;
        std::function<void()> act;
        std::function<void (Layout&)> expected;
    };
    // Walks down from the root at each call, because handlers found earlier may be gone once an
    // edit has rebuilt the strips.
    const auto element = [this] (juce::StringArray path) -> Handler&
    {
        auto* h = root;
        for (const auto& t : path)
            h = &child (*h, t);
        return *h;
    };
    // Values go in as numbers or as the text a reader shows: "-12 dB" is parsed to -12. A trim of
    // 30 is held at the range's end of 24 instead of being refused, and the stereo limiter sets
    // both channels of its pair.
    const Case cases[] = {
        { "mute", [&] { element ({ "Out", "Out, output 2", "mute" }).getActions().invoke (Action::toggle); },
          [] (Layout& l) { l.outputs[1].muted = true; } },
        { "stereo limiter", [&] { element ({ "Out", "Out, output 3 and 4 (stereo)", "limiter" }).getActions().invoke (Action::press); },
          [] (Layout& l) { l.outputs[2].limiter = l.outputs[3].limiter = true; } },
        { "volume", [&] { element ({ "Mic", "Mic, input 2", "volume" }).getValueInterface()->setValue (-6.5); },
          [] (Layout& l) { l.inputs[0].channels[1].volumeDb = -6.5f; } },
        { "volume typed", [&] { element ({ "Out", "Out, output 1", "volume" }).getValueInterface()->setValueAsString ("-12 dB"); },
          [] (Layout& l) { l.outputs[0].volumeDb = -12.0f; } },
        { "trim beyond its range", [&] { element ({ "Synth", "Synth, input 1", "trim" }).getValueInterface()->setValue (30.0); },
          [] (Layout& l) { l.inputs[1].channels[0].trimDb = 24.0f; } },
        { "cable from jack to jack",
          [&]
          {
              // The first press starts a cable at Synth 2, the focus carries its end to output 2,
              // and the second press connects it, adding { 1, 1, 1 } beside the route already
              // there.
              element ({ "Synth", "Synth, input 2", "jack" }).getActions().invoke (Action::press);
              element ({ "Out", "Out, output 2", "jack" }).getActions().invoke (Action::focus);
              element ({ "Out", "Out, output 2", "jack" }).getActions().invoke (Action::press);
          },
          [] (Layout& l) { l.routes.push_back ({ 1, 1, 1 }); } },
        { "cable selected and deleted",
          [&]
          {
              // Pressing a cable selects it, and Delete then acts on the selection, as it does
              // after a click.
              element ({ "cables", "cable from Mic 1 to Out 1" }).getActions().invoke (Action::press);
              view->keyPressed (juce::KeyPress (juce::KeyPress::deleteKey));
          },
          [] (Layout& l) { l.routes.clear(); } },
    };

    for (const auto& c : cases)
    {
        view->layoutChanged();
        // Puts the starting layout back directly, so a row does not build on the edit before it;
        // the view is refreshed and the history cleared for the same reason.
        patchbay->layout = [&] { auto b = base; b.routes = { { 0, 0, 0 } }; return b; }();
        view->layoutChanged();
        patchbay->undoManager.clearUndoHistory();
        // Has to be copied before act() runs, or it would already contain the edit.
        auto expected = patchbay->layout;
        c.expected (expected);

        c.act();
        view->layoutChanged();
        EXPECT_EQ (patchbay->layout.toText(), expected.toText()) << c.what;
        EXPECT_EQ (steps(), 1) << c.what;
    }

    // Menus open as a click opens them; the cable's menu keeps its selection.
    patchbay->layout.routes = { { 0, 0, 0 } };
    // A selection left over from the rows above would hide whether showMenu selects the cable
    // itself.
    inside().selectedCables.clear();
    view->layoutChanged();
    element ({ "Mic", "Mic menu" }).getActions().invoke (Action::press);
    EXPECT_EQ (menusOpen(), 1);
    juce::PopupMenu::dismissAllActiveMenus();
    // Lets the first menu close, so the next count of 1 is the cable's menu alone.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    element ({ "cables", "cable from Mic 1 to Out 1" }).getActions().invoke (Action::showMenu);
    EXPECT_EQ (menusOpen(), 1);
    EXPECT_EQ (inside().selectedCables, (std::vector<PatchView::CableKey> { { 0, 0, 0 } }));
    // While a menu is open it holds the reader too: everything else is behind it.
    EXPECT_EQ (titlesOf (root->getChildren()), "");
    juce::PopupMenu::dismissAllActiveMenus();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    // The selection outlasts the menu, and the cable is found again once nothing modal covers the
    // view.
    EXPECT_TRUE (element ({ "cables", "cable from Mic 1 to Out 1" }).getCurrentState().isSelected());
}

// Hiding and pairing must be as open to a reader as to the mouse, while trim, volume, level and
// mute drop out of the tree.
TEST_F (PatchViewReader, editModeShowsTheSwitchesInsteadOfTheControls)
{
    open ({});
    inside().editMode = true;
    inside().rebuild();

    auto& mic1 = child (child (*root, "Mic"), "Mic, input 1");
    EXPECT_EQ (titlesOf (mic1.getChildren()), "shown | stereo pair | jack");
    // A channel pairs with the one after it, so Mic's last channel offers no such switch.
    EXPECT_EQ (titlesOf (child (child (*root, "Mic"), "Mic, input 2").getChildren()), "shown | jack");
    EXPECT_TRUE (child (mic1, "shown").getCurrentState().isChecked());

    child (mic1, "stereo pair").getActions().invoke (juce::AccessibilityActionType::toggle);
    view->layoutChanged();
    EXPECT_EQ (patchbay->layout.inputs[0].channels[0].pair, 1);
    EXPECT_EQ (steps(), 1);
    // Pairing joins the two strips under a new title, so the switch is looked up again from the
    // root and not through mic1.
    EXPECT_TRUE (child (child (child (*root, "Mic"), "Mic, input 1 and 2 (stereo)"), "stereo pair").getCurrentState().isChecked());
}

// Three things must agree: the view's own focus, the ring drawn around it and the element that the
// reader takes as focused.
TEST_F (PatchViewReader, theReadersFocusAndTheRingFollowTheKeyboard)
{
    open ({});
    EXPECT_FALSE (inside().focusRing->isVisible()) << "no ring without the keyboard";

    // A reader's cursor on a strip puts the keyboard there, scrolled into view.
    child (child (*root, "Synth"), "Synth, input 2").getActions().invoke (Action::focus);
    // Synth 2 is strip 3, after Mic's two strips and Synth 1.
    EXPECT_EQ (show (inside().focus), show ({ StopKind::inputStrip, 3 }));

    view->grabKeyboardFocus();
    // Some displays never give the window the keyboard; the checks of the ring and the reader's
    // focus would then fail for a reason outside the view.
    if (! view->hasKeyboardFocus (false))
        GTEST_SKIP() << "the display gives this window no keyboard";

    EXPECT_TRUE (inside().focusRing->isVisible());
    // The ring stands 2 pixels outside the focused stop on each side.
    EXPECT_EQ (inside().focusRing->getBounds(), inside().stopBounds (inside().focus).expanded (2));
    // Passing false asks for the focus of the strip itself, not of a control inside it.
    EXPECT_TRUE (child (child (*root, "Synth"), "Synth, input 2").hasFocus (false));

    type ("Down");
    EXPECT_TRUE (child (child (*root, "Out"), "Out, output 3 and 4 (stereo)").hasFocus (false));
    // The ring must have moved along to the output strip, which may differ in place and size.
    EXPECT_EQ (inside().focusRing->getBounds(), inside().stopBounds (inside().focus).expanded (2));
}
} // namespace tl::test
