/*
 * Feeds the patch view hand-made mouse, wheel and key events and checks the layout, the selection
 * and the drag state that follow. The fixture's press, dragTo and release call the view's handlers
 * in the order of a real drag, and gesture runs all of them and then rebuilds the view from the
 * layout. The points used as targets are fixed numbers that fit the view size and the strips made
 * in SetUp, so a change to either can move a target off its control. The undo fixture builds on
 * the same gestures and compares the layout as text before a step, after it, and after undo and
 * redo.
 */
#include "ui/PatchViewInteractionFixture.h"

#include <cmath>

namespace tl::test
{
namespace
{
using Layout = core::Layout;
using Route = core::Route;
using Kind = PatchView::Hit::Kind;
using Point = juce::Point<float>;
using Routes = std::vector<Route>;

// Two input devices of two single channels (strips 0, 1 | 2, 3) over four
// output channels, the last two a stereo pair (strips 0, 1, 2), in a
// 1000 × 600 view. Points on each part of each strip:
constexpr float inX[] = { 62, 142, 246, 326 };
constexpr float outX[] = { 62, 142, 222 };
Point inKnob (int i)
{
    return { inX[i], 67 };
}
Point inFader (int i)
{
    return { inX[i], 150 };
}
Point inMute (int i)
{
    return { inX[i], 210 };
}
Point inLabel (int i)
{
    return { inX[i], 230 };
}
Point inJack (int i)
{
    return { inX[i], 247 };
}
Point outJack (int i)
{
    return { outX[i], 373 };
}
Point outBody (int i)
{
    return { outX[i], 390 };
}
Point outFader (int i)
{
    return { outX[i], 450 };
}
Point outMute (int i)
{
    return { outX[i], 505 };
}
// Between the two rows of jacks and to the right of all strips, so cables between those jacks do
// not pass here.
const Point emptyBand { 700, 300 };

const auto command = juce::ModifierKeys::commandModifier;
const auto option = juce::ModifierKeys::altModifier;
const auto shift = juce::ModifierKeys::shiftModifier;

// The scene most tests here share. Its devices exist in the layout only; none is added as present,
// which the undo fixture does before it calls this SetUp.
class PatchViewGestures : public PatchViewScene
{
protected:
    void SetUp() override
    {
        Layout start;
        start.inputs = { input ("mic", "Mic", 2), input ("synth", "Synth", 2) };
        start.outputUid = "out";
        start.outputName = "Out";
        start.outputs.resize (4);
        start.outputs[2].pair = 3;
        PatchViewScene::start (start);
    }

    const Layout& layout() const { return patchbay->layout; }

    // Writes to the layout directly instead of through a command, so it leaves no undo step. The
    // rebuild is needed for the view's cables to match the new routes.
    void setRoutes (const Routes& routes)
    {
        patchbay->layout.routes = routes;
        view->layoutChanged();
    }

    // The left button is set in every event, also in releases, and the position counts as view
    // coordinates because the view is both the component and the originator. The start of the drag
    // comes from down, so press has to run before dragTo or release. The last argument, JUCE's
    // flag for a dragged mouse, stays false even for drags.
    juce::MouseEvent event (Point at, int mods, int clicks = 1) const
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(),
                 at,
                 juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | mods),
                 juce::MouseInputSource::defaultPressure,
                 0.0f,
                 0.0f,
                 0.0f,
                 0.0f,
                 view.get(),
                 view.get(),
                 now,
                 down,
                 now,
                 clicks,
                 false };
    }

    void press (Point at, int mods = 0)
    {
        // Set before the event is built, since the event carries this point as its mouse-down
        // position.
        down = at;
        view->mouseDown (event (at, mods));
    }
    void dragTo (Point at, int mods = 0) { view->mouseDrag (event (at, mods)); }
    void release (Point at, int mods = 0) { view->mouseUp (event (at, mods)); }

    // Goes through the halfway point, so the view sees a drag under way before it reaches the
    // target. With from equal to to it acts as a click.
    void gesture (Point from, Point to, int mods = 0)
    {
        press (from, mods);
        dragTo ((from + to) / 2.0f, mods);
        dragTo (to, mods);
        release (to, mods);
        view->layoutChanged(); // what the main view does on the broadcast
    }

    /** A point in the middle of view cable c. */
    Point onCable (int c) const
    {
        // A cable's in and out are positions in the lists of strips, not channel numbers. Output
        // channels 2 and 3 share strip 2, for example.
        const auto& cable = inside().cables[(size_t) c];
        return PatchGeometry::pointAt (
            PatchGeometry::curveOf (view->geometry().inputs[(size_t) cable.in].jack, view->geometry().outputs[(size_t) cable.out].jack), 0.5f);
    }

    PatchView::CableKey cableKey (int c) const { return inside().keyOf (inside().cables[(size_t) c]); }

    Point down;
};

using Keys = std::vector<PatchView::CableKey>;
} // namespace

TEST_F (PatchViewGestures, aNewCableConnectsWhenDroppedAnywhereOnAStripOfTheOtherSide)
{
    struct Case
    {
        Point from, to;
        Routes expected;
    };
    // Strip 2 of the outputs is the stereo pair, so a cable to or from it makes two routes, to
    // channels 2 and 3. Input strip 3 is the second channel of the second device, hence { 1, 1, 1
    // } for a cable from output 1. Drops on the side the cable came from, or on empty space, add
    // nothing.
    const Case cases[] = {
        { inJack (0), outFader (1), { { 0, 0, 1 } } },
        { inJack (0), outMute (2), { { 0, 0, 2 }, { 0, 0, 3 } } },
        { inJack (1), outBody (0), { { 0, 1, 0 } } },
        { inJack (0), outJack (0), { { 0, 0, 0 } } },
        { inJack (0), inMute (2), {} },
        { inJack (0), emptyBand, {} },
        { inJack (0), inJack (0), {} },
        { outJack (1), inFader (3), { { 1, 1, 1 } } },
        { outJack (1), inKnob (0), { { 0, 0, 1 } } },
        { outJack (2), inLabel (2), { { 1, 0, 2 }, { 1, 0, 3 } } },
        { outJack (1), outFader (0), {} },
    };

    for (const auto& c : cases)
    {
        setRoutes ({});
        inside().selectedCables.clear();
        gesture (c.from, c.to);
        EXPECT_EQ (layout().routes, c.expected) << "from " << c.from.toString() << " to " << c.to.toString();
        EXPECT_TRUE (inside().selectedCables.empty());
        EXPECT_EQ (inside().dragMode, PatchView::DragMode::none);
        // A default Hit means that nothing is held, so the next press starts from a clean state.
        EXPECT_EQ (inside().pressed, PatchView::Hit {});
    }
}

TEST_F (PatchViewGestures, commandDragMovesTheSelectedCablesOrAllWhenNoneIsSelected)
{
    struct Case
    {
        std::vector<int> selected;
        Routes expected;
        Keys selectedAfter;
    };
    // Input strip 2 is device 1, channel 0. In the first case only { 0, 0, 1 } moves there, and it
    // ends up behind the routes that stayed. In the second case all four routes move, yet three
    // keys are selected, because the cable to the pair is known by its first channel, 2.
    const Case cases[] = {
        { { 1 }, { { 0, 0, 0 }, { 0, 0, 2 }, { 0, 0, 3 }, { 1, 0, 1 } }, { { 1, 0, 1 } } },
        { {}, { { 1, 0, 0 }, { 1, 0, 1 }, { 1, 0, 2 }, { 1, 0, 3 } }, { { 1, 0, 0 }, { 1, 0, 1 }, { 1, 0, 2 } } },
    };

    for (const auto& c : cases)
    {
        setRoutes ({ { 0, 0, 0 }, { 0, 0, 1 }, { 0, 0, 2 }, { 0, 0, 3 } });
        // Four routes make three cables: the two into the stereo pair are drawn as one.
        ASSERT_EQ (inside().cables.size(), 3u);
        inside().selectedCables.clear();
        for (const int s : c.selected)
            inside().selectedCables.push_back (cableKey (s));

        press (inJack (0), command);
        EXPECT_EQ (inside().dragMode, PatchView::DragMode::repatch);
        // This flag tells a move from a copy; both run in the repatch mode.
        EXPECT_TRUE (inside().moveGrabbed);
        dragTo (inFader (2), command);
        release (inFader (2), command);

        EXPECT_EQ (layout().routes, c.expected);
        EXPECT_EQ (inside().selectedCables, c.selectedAfter);
        EXPECT_TRUE (inside().grabbed.empty());
    }
}

TEST_F (PatchViewGestures, optionDragCopiesTheCablesAtAnOutputJack)
{
    setRoutes ({ { 0, 0, 0 }, { 1, 1, 0 } });

    press (outJack (0), option);
    EXPECT_FALSE (inside().moveGrabbed);
    // There is no drag event in between, so the release has to find its target from its own
    // position.
    release (outMute (1), option);

    // The originals keep their places, and each copy is added behind them with the output changed
    // from 0 to 1. The copies become the selection.
    EXPECT_EQ (layout().routes, (Routes { { 0, 0, 0 }, { 1, 1, 0 }, { 0, 0, 1 }, { 1, 1, 1 } }));
    EXPECT_EQ (inside().selectedCables, (Keys { { 0, 0, 1 }, { 1, 1, 1 } }));
}

TEST_F (PatchViewGestures, aModifiedPressOnAJackWithoutCablesDrawsANewCable)
{
    setRoutes ({ { 0, 0, 0 } });

    // Command would pick up cables, but this jack has none. The only route starts at strip 0.
    press (inJack (3), command);
    EXPECT_EQ (inside().dragMode, PatchView::DragMode::newCable);
    dragTo (outFader (0), command);
    EXPECT_EQ (inside().hover, (PatchView::Hit { Kind::outputFader, 0 }));
    release (outFader (0), command);

    EXPECT_EQ (layout().routes, (Routes { { 0, 0, 0 }, { 1, 1, 0 } }));
}

TEST_F (PatchViewGestures, releasingPickedUpCablesOnTheirOwnStripChangesNothing)
{
    setRoutes ({ { 0, 0, 0 }, { 0, 0, 1 } });
    // Cleared after the routes are set up, so the check below speaks for the two gestures alone.
    patchbay->modified = false;

    gesture (inJack (0), inFader (0), command);
    gesture (outJack (1), outMute (1), option);

    EXPECT_EQ (layout().routes, (Routes { { 0, 0, 0 }, { 0, 0, 1 } }));
    EXPECT_FALSE (patchbay->modified);
}

TEST_F (PatchViewGestures, trimKnobStepsSnapToHalfDecibels)
{
    struct Case
    {
        float start;
        int pixelsUp;
        int mods;
        float expected;
    };
    // A pixel is worth 0.25 dB, or 0.05 dB with Shift, and the result is rounded to a multiple of
    // 0.5. Ten pixels give 2.5 or 0.5, and four pixels up from -3 give -2. Two hundred pixels
    // would give 50, which ends at the limit of 24.
    const Case cases[] = {
        { 0.0f, 10, 0, 2.5f },    { 0.0f, 10, shift, 0.5f }, { 0.0f, 1, 0, 0.5f }, // 0.25 rounds away from zero
        { 0.0f, -1, 0, -0.5f },   { 0.0f, 3, shift, 0.0f },                        // 0.15
        { 0.0f, 5, shift, 0.5f },                                                  // 0.25
        { -3.0f, 4, 0, -2.0f },   { 0.0f, 200, 0, 24.0f },                         // the controller clamps
    };

    for (const auto& c : cases)
    {
        // No rebuild follows this write, so the gesture has to take its starting value from the
        // layout itself.
        patchbay->layout.inputs[0].channels[0].trimDb = c.start;
        press (inKnob (0), c.mods);
        EXPECT_EQ (inside().dragMode, PatchView::DragMode::knob);
        // Screen y grows downwards, so moving up means subtracting.
        dragTo (inKnob (0) - Point (0, (float) c.pixelsUp), c.mods);
        release (inKnob (0) - Point (0, (float) c.pixelsUp), c.mods);
        EXPECT_EQ (layout().inputs[0].channels[0].trimDb, c.expected) << c.pixelsUp << " pixels from " << c.start;
    }
}

TEST_F (PatchViewGestures, fadersFollowTheirCurveWithADetentAtUnity)
{
    struct Case
    {
        Point at;
        float expected;
    };
    // The travel runs from y = 112 at 6 dB to y = 188 at -60 dB. Its middle, y = 150, gives
    // -8.4375 dB and not the -27 dB of a straight scale, because the curve leaves more room to the
    // upper levels.
    const Case inputs[] = {
        { { inX[0], 112 }, 6.0f },
        { { inX[0], 188 }, -60.0f },
        { { inX[0], 127 }, 0.0f }, // 0.08 dB above unity
        { { inX[0], 150 }, -8.4375f },
    };
    for (const auto& c : inputs)
    {
        // No drag is needed: the fader jumps to the mouse on the press.
        press (c.at);
        release (c.at);
        EXPECT_FLOAT_EQ (layout().inputs[0].channels[0].volumeDb, c.expected) << c.at.toString();
    }

    // The stereo output pair moves as a whole, and a drag past the travel stops at its end.
    const Case outputs[] = {
        { { outX[2], 410 }, 6.0f },
        { { outX[2], 486 }, -60.0f },
        { { outX[2], 425 }, 0.0f },
    };
    for (const auto& c : outputs)
    {
        press (c.at);
        release (c.at);
        EXPECT_FLOAT_EQ (layout().outputs[2].volumeDb, c.expected) << c.at.toString();
        EXPECT_FLOAT_EQ (layout().outputs[3].volumeDb, c.expected) << c.at.toString();
    }

    press (outFader (0));
    // This point is far up in the input row. The drag stays with the fader it began on, whatever
    // lies under the mouse.
    dragTo ({ outX[0], 100 });
    EXPECT_FLOAT_EQ (layout().outputs[0].volumeDb, 6.0f);
    dragTo ({ outX[0], 590 });
    EXPECT_FLOAT_EQ (layout().outputs[0].volumeDb, -60.0f);
    release ({ outX[0], 590 });
}

TEST_F (PatchViewGestures, buttonsSwitchEveryChannelOfTheStrip)
{
    // Buttons act on the press, so no releases are sent. A press on the pair's button has to reach
    // both of its channels.
    press (outMute (2));
    press (outBody (2) + Point (0, 140)); // the limiter button
    press (inMute (1));
    EXPECT_TRUE (layout().outputs[2].muted && layout().outputs[3].muted);
    EXPECT_TRUE (layout().outputs[2].limiter && layout().outputs[3].limiter);
    EXPECT_TRUE (layout().inputs[0].channels[1].muted);

    press (outMute (2));
    EXPECT_FALSE (layout().outputs[2].muted || layout().outputs[3].muted);
}

TEST_F (PatchViewGestures, clicksSelectStripsAndCables)
{
    // A plain press selects this strip alone, while Shift or Command adds a strip or takes it out
    // again. Inputs and outputs can be selected together, and the pair appears under its first
    // channel, 2.
    press (inLabel (0));
    press (inLabel (1), shift);
    press (outBody (2), command);
    EXPECT_EQ (inside().selectedStrips,
               (std::vector<PatchView::StripKey> { { true, 0, 0 }, { true, 0, 1 }, { false, 0, 2 } }));
    press (inLabel (0), shift);
    EXPECT_EQ (inside().selectedStrips, (std::vector<PatchView::StripKey> { { true, 0, 1 }, { false, 0, 2 } }));
    press (outBody (0));
    EXPECT_EQ (inside().selectedStrips, (std::vector<PatchView::StripKey> { { false, 0, 0 } }));

    setRoutes ({ { 0, 0, 0 }, { 1, 1, 1 } });
    inside().selectedCables = { cableKey (0), cableKey (1) };
    press (onCable (1));
    EXPECT_EQ (inside().selectedCables.size(), 2u) << "a plain click keeps a multi-selection";
    press (onCable (1), command);
    EXPECT_EQ (inside().selectedCables.size(), 2u) << "Command does not toggle cables";
    // Shift does toggle a cable, so cable 1 leaves the selection. The plain click after it then
    // lands on an unselected cable, which replaces the selection.
    press (onCable (1), shift);
    EXPECT_EQ (inside().selectedCables, (Keys { cableKey (0) }));
    press (onCable (1));
    EXPECT_EQ (inside().selectedCables, (Keys { cableKey (1) }));
    EXPECT_EQ (inside().selectedStrips.size(), 1u) << "cable clicks leave the strips alone";
}

TEST_F (PatchViewGestures, theRubberBandSelectsCablesItCrosses)
{
    setRoutes ({ { 0, 0, 0 }, { 1, 1, 1 } }); // a straight cable at x = 62, one from x = 326 to 142
    // Selected beforehand to show that a rubber band started without Shift clears the strips too.
    inside().selectedStrips = { { true, 0, 0 } };

    press ({ 40, 258 });
    EXPECT_EQ (inside().dragMode, PatchView::DragMode::lasso);
    EXPECT_TRUE (inside().selectedStrips.empty());
    dragTo ({ 90, 360 });
    EXPECT_EQ (inside().selectedCables, (Keys { cableKey (0) }));
    release ({ 90, 360 });

    // With Shift the band adds to what was selected at its start: cable 0 is nowhere near it and
    // stays selected. Cable 1 leaves its jack at x = 326, between the band's sides at 300 and 350.
    press ({ 300, 258 }, shift);
    dragTo ({ 350, 300 }, shift);
    EXPECT_EQ (inside().selectedCables, (Keys { cableKey (0), cableKey (1) }));
    dragTo ({ 301, 259 }, shift);
    EXPECT_EQ (inside().selectedCables, (Keys { cableKey (0) })) << "shrinking the band gives back the cables it left";
    release ({ 301, 259 }, shift);

    press ({ 300, 258 });
    EXPECT_TRUE (inside().selectedCables.empty());
    release ({ 300, 258 });

    // A thin band catches the longest cable wherever it crosses it, also
    // between the points at which its curve used to be looked at.
    setRoutes ({ { 1, 1, 0 } }); // from x = 326 down to x = 62
    const auto& line = view->geometry().cables[0];
    const auto curve = PatchGeometry::curveOf (line.from, line.to);
    int crossings = 0;

    for (int j = 0; j < 48; ++j)
    {
        // Two pixels thin along the cable, far narrower than those gaps,
        // and pressed on empty band across it.
        const auto at = PatchGeometry::pointAt (curve, ((float) j + 0.5f) / 48.0f);
        const auto along = PatchGeometry::pointAt (curve, ((float) j + 0.6f) / 48.0f) - at;
        // Half the diagonal of the band. Where the cable runs mostly sideways the band is 2 wide
        // and 24 high, elsewhere 24 wide and 2 high, so it lies across the cable in both cases.
        const auto across = std::abs (along.x) > std::abs (along.y) ? Point (1.0f, 12.0f) : Point (12.0f, 1.0f);
        const auto from = at - across, to = at + across;
        const auto band = view->geometry().cableBand;
        // Both corners must lie in the cable band, because a press outside it would not start a
        // rubber band. This skips the ends of the cable near the jacks.
        if (! band.contains (from.toInt()) || ! band.contains (to.toInt()))
            continue;

        press (from);
        ASSERT_EQ (inside().dragMode, PatchView::DragMode::lasso) << j;
        dragTo (to);
        EXPECT_EQ (inside().selectedCables, (Keys { cableKey (0) })) << "crossing " << j;
        release (to);
        ++crossings;
    }
    // Guards against a loop that skips nearly every position and so passes without testing much.
    EXPECT_GT (crossings, 10);
}

TEST_F (PatchViewGestures, keysSelectClearAndRemove)
{
    setRoutes ({ { 0, 0, 0 }, { 0, 1, 1 }, { 1, 0, 2 }, { 1, 0, 3 } });
    inside().selectedStrips = { { true, 1, 0 } };

    // False means the view did not use the key, which leaves it free for others to handle.
    EXPECT_FALSE (view->keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey))) << "only strips are selected";
    EXPECT_EQ (layout().routes.size(), 4u);

    EXPECT_FALSE (view->keyPressed (juce::KeyPress ('a', juce::ModifierKeys (command | shift), 'A')));
    EXPECT_TRUE (inside().selectedCables.empty());
    EXPECT_TRUE (view->keyPressed (juce::KeyPress ('a', juce::ModifierKeys (command), 'a')));
    // The two routes into the stereo pair count as one cable, so four routes give three keys.
    EXPECT_EQ (inside().selectedCables, (Keys { { 0, 0, 0 }, { 0, 1, 1 }, { 1, 0, 2 } }));
    EXPECT_EQ (inside().selectedStrips.size(), 1u);

    EXPECT_TRUE (view->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_TRUE (inside().selectedCables.empty() && inside().selectedStrips.empty());
    EXPECT_FALSE (view->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey))) << "nothing left to clear";

    // This single key covers the routes to channels 2 and 3, and Delete has to remove both.
    inside().selectedCables = { { 1, 0, 2 } };
    EXPECT_FALSE (view->keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey, juce::ModifierKeys (shift), 0)));
    EXPECT_TRUE (view->keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
    EXPECT_EQ (layout().routes, (Routes { { 0, 0, 0 }, { 0, 1, 1 } }));
    EXPECT_TRUE (inside().selectedCables.empty());
}

TEST_F (PatchViewGestures, doubleClicksResetControlsAndRemoveOneCable)
{
    setRoutes ({ { 0, 0, 0 }, { 0, 1, 1 }, { 1, 1, 2 }, { 1, 1, 3 } });
    // All three cables are selected, but a double click removes only the one under the mouse and
    // does not act on the selection.
    inside().selectedCables = { cableKey (0), cableKey (1), cableKey (2) };

    view->mouseDoubleClick (event (onCable (1), 0, 2));
    EXPECT_EQ (layout().routes, (Routes { { 0, 0, 0 }, { 1, 1, 2 }, { 1, 1, 3 } }));
    EXPECT_TRUE (inside().selectedCables.empty());

    patchbay->layout.inputs[1].channels[0].trimDb = 7.5f;
    patchbay->layout.inputs[1].channels[0].volumeDb = -20.0f;
    patchbay->layout.outputs[2].volumeDb = -10.0f;
    patchbay->layout.outputs[3].volumeDb = -10.0f;
    // Input strip 2 is the first channel of the second device. The output fader below belongs to
    // the pair, so both of its channels go back to 0 dB.
    view->mouseDoubleClick (event (inKnob (2), 0, 2));
    view->mouseDoubleClick (event (inFader (2), 0, 2));
    view->mouseDoubleClick (event (outFader (2), 0, 2));
    EXPECT_EQ (layout().inputs[1].channels[0].trimDb, 0.0f);
    EXPECT_EQ (layout().inputs[1].channels[0].volumeDb, 0.0f);
    EXPECT_EQ (layout().outputs[2].volumeDb, 0.0f);
    EXPECT_EQ (layout().outputs[3].volumeDb, 0.0f);
}

TEST_F (PatchViewGestures, theWheelScrollsTheRowOfItsHalfOfTheCableBand)
{
    view->setSize (250, 600); // both rows wider than the view; the band's middle is at y = 310
    juce::MouseWheelDetails wheel {};
    // This delta moves a row by 20 pixels, a rate of 400 pixels for a full unit. Negative values
    // scroll towards the end.
    wheel.deltaY = -0.05f;

    view->mouseWheelMove (event ({ 225, 320 }, 0), wheel);
    EXPECT_EQ (inside().scrollOut, 20) << "below the middle, away from any output strip";
    EXPECT_EQ (inside().scrollIn, 0);

    view->mouseWheelMove (event ({ 100, 309 }, 0), wheel);
    EXPECT_EQ (inside().scrollIn, 20);

    // At the same rate this asks for 200 pixels back, far more than the 20 scrolled so far.
    wheel.deltaX = 0.5f; // larger than the vertical delta: it wins
    view->mouseWheelMove (event ({ 100, 309 }, 0), wheel);
    EXPECT_EQ (inside().scrollIn, 0) << "clamped at the start";

    wheel = {};
    wheel.deltaY = -1.0f;
    view->mouseWheelMove (event ({ 100, 500 }, 0), wheel);
    // Starting from 20, a full unit would reach 420. The furthest position is the width of the
    // content less the 250 pixels of the view.
    EXPECT_EQ (inside().scrollOut, inside().outputContentWidth - 250) << "clamped at the end";
}

TEST_F (PatchViewGestures, aClickOnTheScrollTrackCentresTheThumbThenDrags)
{
    view->setSize (300, 600);
    ASSERT_EQ (inside().inputContentWidth, 616);
    // The track leaves 24 pixels free at either end of the 300 pixel view, so it is 252 long. The
    // thumb takes the visible share of it: 300 * 252 / 616, rounded to 123, which puts it at x =
    // 24 to 147 while nothing is scrolled.
    const auto track = 300 - 48;
    const auto thumbWidth = juce::roundToInt (300.0 * track / 616);

    press ({ 50, 5 }); // on the thumb: no jump
    EXPECT_EQ (inside().scrollIn, 0);
    dragTo ({ 60, 5 });
    // One pixel of thumb travel stands for 616 / 252 pixels of content, so 10 pixels scroll by 24.
    EXPECT_EQ (inside().scrollIn, juce::roundToInt (10.0 * 616 / track));
    release ({ 60, 5 });

    inside().scrollIn = 0;
    press ({ 150, 5 });
    // The point lies just past the thumb's end. Centring the thumb there puts its left edge 65
    // pixels into the track, and 65 * 616 / 252 rounds to 159.
    EXPECT_EQ (inside().scrollIn, 159);
    const auto thumbX = 24 + juce::roundToInt (inside().scrollIn * (double) track / 616);
    EXPECT_NEAR (thumbX + thumbWidth / 2.0, 150.0, 1.0) << "the thumb is centred on the mouse";

    dragTo ({ 160, 5 });
    // The drag counts on from the position after the jump, not from the 0 before it.
    EXPECT_EQ (inside().scrollIn, 159 + 24);
    // The mouse has left the track vertically, and the drag still goes on until it meets the end,
    // which is the content width less the view width.
    dragTo ({ 290, 80 });
    EXPECT_EQ (inside().scrollIn, 616 - 300);
    release ({ 290, 80 });
    EXPECT_EQ (inside().dragMode, PatchView::DragMode::none);
}

TEST_F (PatchViewGestures, aRebuildDuringAGestureEndsItWithoutAChange)
{
    // What a broadcast arriving mid-gesture can do: strips go, or cables go.
    enum Change
    {
        dropSecondDevice,
        dropAllCables
    };
    struct Case
    {
        Point from;
        int mods;
        Point to;
        Change change;
    };
    // The first six cases lose the strip that was pressed, as only strips 0 and 1 of the inputs
    // and strip 0 of the outputs remain. In the last two the strip stays, but the cables that were
    // picked up are gone.
    const Case cases[] = {
        { inJack (3), command, inFader (0), dropSecondDevice },
        { inJack (3), 0, outFader (0), dropSecondDevice },
        { outJack (2), option, outMute (0), dropSecondDevice },
        { outJack (2), 0, inMute (0), dropSecondDevice },
        { inKnob (3), 0, inKnob (3) - Point (0, 20), dropSecondDevice },
        { outFader (2), 0, outFader (2) - Point (0, 20), dropSecondDevice },
        { inJack (0), command, inFader (1), dropAllCables }, // picked-up cables that no longer exist
        { outJack (2), option, outMute (0), dropAllCables },
    };

    for (const auto& c : cases)
    {
        // A reference to the live layout: the changes below are made behind the view's back, and
        // the text comparison at the end reads the current state.
        auto& l = patchbay->layout;
        l.inputs = { input ("mic", "Mic", 2), input ("synth", "Synth", 2) };
        l.outputs.assign (4, {});
        l.outputs[2].pair = 3;
        setRoutes ({ { 0, 0, 0 }, { 1, 1, 1 }, { 1, 1, 2 }, { 1, 1, 3 } });
        // The points only hit the intended strips if the rebuild has brought all four inputs back
        // after the previous case.
        ASSERT_EQ (inside().inputStrips.size(), 4u);

        press (c.from, c.mods);
        dragTo ((c.from + c.to) / 2.0f, c.mods);

        if (c.change == dropSecondDevice)
        {
            l.inputs.pop_back();
            l.outputs.resize (1);
        }
        else
        {
            l.routes.clear();
        }
        view->layoutChanged();
        // Taken after the outside change, so any difference found later can only come from the
        // rest of the gesture.
        const auto before = l.toText();

        // The mouse button is still down, so these events arrive even though their gesture is
        // over. They must find nothing to act on.
        dragTo (c.to, c.mods);
        release (c.to, c.mods);

        EXPECT_EQ (l.toText(), before) << c.from.toString();
        EXPECT_EQ (inside().dragMode, PatchView::DragMode::none);
        EXPECT_TRUE (inside().grabbed.empty());
    }
}
} // namespace tl::test

namespace tl::test
{
namespace
{
/** The gesture scene with its devices present, so the device menus have
    something to offer and a reconcile keeps the layout as it is. */
class PatchViewUndo : public PatchViewGestures
{
protected:
    void SetUp() override
    {
        // The devices have to be added before the base SetUp, which starts the scene. The USB and
        // Phones devices are in no layout yet, which makes them the ones that the menus can offer.
        addInput ("mic", "Mic", 2);
        addInput ("synth", "Synth", 2);
        addInput ("usb", "USB", 2);
        addOutput ("out", "Out", 4);
        addOutput ("phones", "Phones", 2);
        PatchViewGestures::SetUp();
        setRoutes ({ { 0, 0, 0 }, { 1, 1, 1 } });
        // A copy, taken once the routes are in place. The tests return to it or compare against
        // it.
        base = patchbay->layout;
        patchbay->modified = false;
    }

    /** A point where hitAt gives exactly this hit. */
    Point pointOf (PatchView::Hit hit) const
    {
        // Searches row by row from the top left in steps of two pixels and takes the first match,
        // so a target thinner than that could be missed. If none is found the test is marked as
        // failed and the origin is returned.
        for (int y = 0; y < view->getHeight(); y += 2)
            for (int x = 0; x < view->getWidth(); x += 2)
                if (inside().hitAt ({ x, y }) == hit)
                    return { (float) x, (float) y };
        ADD_FAILURE() << "nothing in the view is hit " << (int) hit.kind << "/" << hit.index;
        return {};
    }

    void key (int mods) { view->keyPressed (juce::KeyPress ('z', juce::ModifierKeys (mods), 'z')); }

    core::Layout base;
};
} // namespace

TEST_F (PatchViewUndo, everyGestureIsOneStepThatUndoAndRedoTakeBackAndDoAgain)
{
    struct Case
    {
        // The name the undo manager is expected to show for the step.
        juce::String step;
        std::function<void()> act;
    };
    const auto click = [this] (Point p) { gesture (p, p); };
    const auto inEditMode = [this] (PatchView::Hit hit)
    {
        inside().editMode = true;
        // The switches are looked up by position next, so the view has to be laid out for edit
        // mode before the search.
        inside().rebuild();
        const auto p = pointOf (hit);
        gesture (p, p);
    };

    const Case cases[] = {
        { "new cable", [&] { gesture (inJack (1), outFader (0)); } },
        { "cable move", [&] { gesture (inJack (0), inFader (2), command); } },
        { "cable copy", [&] { gesture (outJack (1), outMute (0), option); } },
        { "cable removal",
          [&]
          {
              // Selecting all cables first must not become a step of its own; only the removal may
              // appear in the list.
              view->keyPressed (juce::KeyPress ('a', juce::ModifierKeys (command), 'a'));
              view->keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey));
          } },
        { "removal of all cables", [&] { inside().cableMenuResult (2); } },
        { "fader change",
          [&]
          {
              press (outFader (0));
              // Fifty drag events between one press and one release must still end up as a single
              // step.
              for (int dy = 1; dy <= 50; ++dy)
                  dragTo (outFader (0) - Point (0, (float) dy));
              release (outFader (0) - Point (0, 50));
          } },
        { "trim change", [&] { gesture (inKnob (3), inKnob (3) - Point (0, 30)); } },
        { "mute", [&] { click (inMute (1)); } },
        { "limiter on", [&] { click (outBody (2) + Point (0, 140)); } },
        { "stereo pair", [&] { inEditMode ({ Kind::inputPairSwitch, 0 }); } },
        { "pair split", [&] { inEditMode ({ Kind::outputPairSwitch, 2 }); } },
        { "hide channel", [&] { inEditMode ({ Kind::inputShowSwitch, 3 }); } },
        { "hide channels", [&] { inside().stripMenuResult ({ { false, 0, 0 }, { false, 0, 1 } }, false, 3); } },
        { "pair all as stereo", [&] { inside().outputMenuResult ({}, 13); } },
        { "new input device", [&] { inside().addInputMenuResult (inside().addInputMenu().uids, 1); } },
        { "input device removal", [&] { inside().inputHeaderMenuResult (0, {}, 1); } },
        { "input device replacement",
          [&] { inside().inputHeaderMenuResult (1, inside().inputHeaderMenu (1).uids, 101); } },
        { "output device choice", [&] { inside().outputMenuResult ({ "phones" }, 101); } },
    };

    for (const auto& c : cases)
    {
        // Cases that click the switches leave edit mode on. It has to be off before the rebuild
        // below, or the fixed points of the other cases may miss their controls.
        inside().editMode = false;
        patchbay->layout = base;
        patchbay->modified = false;
        view->layoutChanged();
        inside().selectedCables.clear();
        // Emptied so that the list of descriptions holds nothing but the step of this case.
        patchbay->undoManager.clearUndoHistory();
        const auto before = layout().toText();

        c.act();
        const auto after = layout().toText();
        // Without a real change, the comparison after undo would pass without proving anything.
        ASSERT_NE (after, before) << c.step;
        EXPECT_EQ (patchbay->undoManager.getUndoDescriptions(), juce::StringArray (c.step)) << "one step";

        key (command);
        EXPECT_EQ (layout().toText(), before) << "undo " << c.step;
        // Undo brings back the modified flag along with the layout: the case began unmodified, and
        // redo sets the flag again.
        EXPECT_FALSE (patchbay->modified) << c.step;
        EXPECT_EQ (patchbay->redoName(), c.step);

        key (command | shift);
        EXPECT_EQ (layout().toText(), after) << "redo " << c.step;
        EXPECT_TRUE (patchbay->modified) << c.step;
        EXPECT_EQ (patchbay->undoName(), c.step);
        EXPECT_TRUE (patchbay->redoName().isEmpty());
    }
}

TEST_F (PatchViewUndo, gesturesThatChangeNothingLeaveNoStepAndUndoWithoutStepsChangesNothing)
{
    // Each of these four gestures runs through press, drag and release, so a step opened on the
    // press without a change would show up below.
    gesture (inJack (0), emptyBand);
    gesture (inJack (0), inFader (0), command); // picked up and put back
    gesture ({ 700, 300 }, { 720, 320 });       // a rubber band
    gesture (inLabel (1), inLabel (1));         // a strip selected
    EXPECT_FALSE (patchbay->undoManager.canUndo());

    // With both stacks empty, the two shortcuts must leave the layout and the modified flag alone.
    key (command);
    key (command | shift);
    EXPECT_EQ (layout().toText(), base.toText());
    EXPECT_FALSE (patchbay->modified);
}

// A press keeps what it pressed by identity: when a rebuild in the middle of
// the drag renumbers the strips (a reconcile gives the first device more
// channels), the drag goes on with the strip it began on.
TEST_F (PatchViewGestures, aGestureFollowsItsStripWhenAnEarlierDeviceGainsChannels)
{
    // Once Mic has four channels, Synth's strips stand at x = 406 and 486.
    const Point synth1Label { 406, 230 }, synth2Fader { 486, 150 };
    struct Case
    {
        const char* what;
        Point from;
        int mods;
        Point to;
        std::function<void()> check;
    };
    const auto routesAre = [this] (Routes expected) { EXPECT_EQ (layout().routes, expected); };
    // After the rebuild, strip 2 is the third channel of Mic and no longer Synth 1. A drag that
    // kept the number 2 would give routes from device 0, where device 1 is expected. In the third
    // case, x = 486 - 80 is Synth 1, so the route from Synth 2 moves to { 1, 0, 1 }.
    const Case cases[] = {
        { "new cable from Synth 1", inJack (2), 0, outFader (0), [&] { routesAre ({ { 1, 1, 1 }, { 1, 0, 0 } }); } },
        { "new cable to Synth 1", outJack (0), 0, synth1Label, [&] { routesAre ({ { 1, 1, 1 }, { 1, 0, 0 } }); } },
        { "cable moved from Synth 2", inJack (3), command, synth2Fader + Point (-80, 0),
          [&] { routesAre ({ { 1, 0, 1 } }); } },
        { "trim of Synth 1", inKnob (2), 0, inKnob (2) - Point (0, 20),
          [&]
          {
              // Twenty pixels up at 0.25 dB each, measured from the press, so the five pixels down
              // in between do not count. Channel 2 of Mic now stands where the press was and must
              // stay untouched.
              EXPECT_EQ (layout().inputs[1].channels[0].trimDb, 5.0f);
              EXPECT_EQ (layout().inputs[0].channels[2].trimDb, 0.0f);
          } },
        { "fader of Synth 1", inFader (2), 0, { inX[2], 112 },
          [&]
          {
              // The drag ends at y = 112, the top of the fader's travel, which is 6 dB.
              EXPECT_FLOAT_EQ (layout().inputs[1].channels[0].volumeDb, 6.0f);
              EXPECT_EQ (layout().inputs[0].channels[2].volumeDb, 0.0f);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto& l = patchbay->layout;
        // New devices for each case, which takes back the extra channels, the trim and the fader
        // level of the case before.
        l.inputs = { input ("mic", "Mic", 2), input ("synth", "Synth", 2) };
        setRoutes ({ { 1, 1, 1 } });

        press (c.from, c.mods);
        // A small drag puts the gesture under way before the strips are renumbered.
        dragTo (c.from + Point (0, 5), c.mods);
        // Strips stand 80 pixels apart, so two more channels push Synth 160 to the right: from 246
        // and 326 to 406 and 486.
        l.inputs[0].channels.resize (4);
        view->layoutChanged();
        dragTo (c.to, c.mods);
        release (c.to, c.mods);
        c.check();
    }
}
} // namespace tl::test
