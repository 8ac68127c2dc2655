/*
 * Drives the patch view from the keyboard: a single focus walks over four rows of stops, and key
 * presses act on whatever stop it stands on. The focus is held twice, as a kind and index for the
 * current rebuild and as a key of device and channel that finds the same stop again when the
 * layout has changed. Placing a cable reuses the state of a mouse drag, so a press on a jack
 * starts it, focus moves carry its free end, and a second press, Escape or loss of the keyboard
 * ends it. Changes to strips go through the patchbay, and a held key keeps one gesture open there
 * until it is released.
 */
#include "ui/PatchView.h"

#include "ui/Style.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace tl
{
namespace
{
using Kind = PatchView::Hit::Kind;
using StopKind = PatchView::Stop::Kind;
using DragMode = PatchView::DragMode;

// Rows count from the top, 0 to 3. The values rowOf returns and the cases in rowStops have to
// agree with this number, since moveFocus steps through rows until it leaves that range.
constexpr int rows = 4;
constexpr int stripWidth = 76;
constexpr float volumeStepDb = 1.0f;
constexpr float fineStepDb = 0.1f;
constexpr float trimStepDb = 0.5f;

// The raw flags of a ModifierKeys also carry mouse button bits. Masking with this set leaves only
// the keys, so that a comparison with 0 means "no modifier key" even while a button is down.
constexpr int keyboardMods = juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier
                           | juce::ModifierKeys::altModifier | juce::ModifierKeys::commandModifier;

// Gives -1 for a stop of kind none, which callers treat as "no row" and must test before using it.
int rowOf (StopKind kind) noexcept
{
    switch (kind)
    {
        case StopKind::inputHeader: return 0;
        case StopKind::inputStrip:
        case StopKind::addInput: return 1;
        case StopKind::outputStrip:
        case StopKind::outputTile: return 2;
        case StopKind::outputHeader: return 3;
        case StopKind::none: break;
    }
    return -1;
}

bool isStrip (const PatchView::Stop& stop) noexcept
{
    return stop.kind == StopKind::inputStrip || stop.kind == StopKind::outputStrip;
}

/** How far x lies from the span [left, right): 0 inside it. */
int distanceTo (int x, juce::Rectangle<int> span) noexcept
{
    if (x < span.getX())
        return span.getX() - x;
    // The right edge is exclusive, hence the + 1: for the span [10, 20) both x = 9 and x = 20 lie
    // at distance 1.
    return x >= span.getRight() ? x - span.getRight() + 1 : 0;
}

/** A level rounded to the tenth of a dB that the strips show, so that steps
    of 0.1 dB do not drift. */
float roundedDb (float dB)
{
    // Rounds in double, so a sum such as -2.9000001 comes back as the float nearest to -2.9 and
    // the next step starts from there.
    return (float) (std::round ((double) dB * 10.0) / 10.0);
}

/** The first channel of a strip and, for a stereo strip, the second. */
std::vector<int> channelsOf (const PatchView::Strip& strip)
{
    // A negative channel2 marks a strip with one channel. Looping over this list lets the setters
    // below treat mono and stereo strips alike.
    if (strip.channel2 >= 0)
        return { strip.channel, strip.channel2 };
    return { strip.channel };
}

// Null when the strip's device or channel index is outside the layout. The result points into the
// layout, so read what is needed from it before changing anything.
const core::InputChannel* inputChannelOf (const core::Layout& layout, const PatchView::Strip& s)
{
    if (! juce::isPositiveAndBelow (s.device, (int) layout.inputs.size()))
        return nullptr;
    const auto& channels = layout.inputs[(size_t) s.device].channels;
    return juce::isPositiveAndBelow (s.channel, (int) channels.size()) ? &channels[(size_t) s.channel] : nullptr;
}

// Output strips are found by channel alone; their device index plays no part.
const core::OutputChannel* outputChannelOf (const core::Layout& layout, const PatchView::Strip& s)
{
    return juce::isPositiveAndBelow (s.channel, (int) layout.outputs.size()) ? &layout.outputs[(size_t) s.channel] : nullptr;
}

/** The focus ring: drawn in the accent colour over the focused stop, only
    while the editor has the keyboard; it never takes the mouse. */
class FocusRing final : public juce::Component
{
public:
    FocusRing()
    {
        // The ring lies over the focused stop as a child component, so without this it would take
        // the clicks meant for the stop. It is also kept out of the accessibility tree, being
        // decoration only.
        setInterceptsMouseClicks (false, false);
        setAccessible (false);
    }

    void paint (juce::Graphics& g) override { style::drawFocusRing (g, getLocalBounds().toFloat()); }
};
} // namespace

//==============================================================================
std::vector<PatchView::Stop> PatchView::rowStops (int row) const
{
    // The stops are listed in the order in which Left and Right step through them. The index means
    // something different per kind: a device for an input header, a position in the strip list for
    // a strip, and -1 where there is only one such stop.
    std::vector<Stop> stops;
    const bool hasOutputDevice = ! patchbay.layout.outputUid.empty();

    switch (row)
    {
        case 0:
            for (const auto& g : groups)
                stops.push_back ({ StopKind::inputHeader, g.device });
            break;

        case 1:
            for (int i = 0; i < (int) inputStrips.size(); ++i)
                stops.push_back ({ StopKind::inputStrip, i });
            // Added whatever the number of strips, so row 1 is never empty. The last fallback in
            // followLayout takes its front without a test and depends on this.
            stops.push_back ({ StopKind::addInput, -1 });
            break;

        case 2:
            // Without an output device the tile stands in for the strips, and row 3 has no stop at
            // all.
            if (! hasOutputDevice)
                stops.push_back ({ StopKind::outputTile, -1 });
            else
                for (int i = 0; i < (int) outputStrips.size(); ++i)
                    stops.push_back ({ StopKind::outputStrip, i });
            break;

        case 3:
            if (hasOutputDevice)
                stops.push_back ({ StopKind::outputHeader, -1 });
            break;

        default:
            break;
    }
    return stops;
}

// Gives the stop's area in the view, or an empty rectangle when the stop has no place in the
// current geometry.
juce::Rectangle<int> PatchView::stopBounds (const Stop& stop) const
{
    const auto& g = geometry();
    // A strip's ring takes in its jack.
    const auto strip = [] (const PatchGeometry::Strip& s) { return s.body.getUnion (s.jackPart.area); };

    switch (stop.kind)
    {
        case StopKind::inputHeader:
            // A header stop carries its device index while the geometry lists headers in the order
            // of groups, so the device is first turned into a position k.
            for (size_t k = 0; k < groups.size() && k < g.inputHeaders.size(); ++k)
                if (groups[k].device == stop.index)
                    return g.inputHeaders[k].touch;
            break;

        case StopKind::inputStrip:
            return juce::isPositiveAndBelow (stop.index, (int) g.inputs.size()) ? strip (g.inputs[(size_t) stop.index]) : juce::Rectangle<int>();

        case StopKind::addInput:
            return g.addTile;

        case StopKind::outputStrip:
            return juce::isPositiveAndBelow (stop.index, (int) g.outputs.size()) ? strip (g.outputs[(size_t) stop.index]) : juce::Rectangle<int>();

        case StopKind::outputTile:
            return g.outputTile;

        case StopKind::outputHeader:
            return g.outputHeader.area;

        case StopKind::none:
            break;
    }
    return {};
}

// Both parts are needed: keyCable tells a keyboard cable from a mouse drag, and pressJack sets it
// whatever mode startCableDrag has left behind.
bool PatchView::placingCable() const noexcept
{
    return keyCable && (dragMode == DragMode::newCable || dragMode == DragMode::repatch);
}

void PatchView::setFocus (const Stop& stop)
{
    focus = stop;
    // Records what the stop is, apart from where it is. An input strip is known by uid and
    // channel, a header by uid, an output strip by channel, and the rest by kind alone. The index
    // is kept for the case that the stop disappears.
    focusKey = { stop.kind, {}, -1, stop.index };
    const auto& layout = patchbay.layout;

    if (stop.kind == StopKind::inputHeader && juce::isPositiveAndBelow (stop.index, (int) layout.inputs.size()))
        focusKey.uid = layout.inputs[(size_t) stop.index].uid;
    else if (stop.kind == StopKind::inputStrip && validInput (stop.index))
        focusKey.uid = gripOf (inputStrips[(size_t) stop.index], true).uid, focusKey.channel = inputStrips[(size_t) stop.index].channel;
    else if (stop.kind == StopKind::outputStrip && validOutput (stop.index))
        focusKey.channel = outputStrips[(size_t) stop.index].channel;

    // Keep the stop in view, a strip's width from the edges where the row allows.
    const auto area = stopBounds (stop);
    // Headers and input strips scroll together and output strips scroll on their own; the output
    // tile and output header do not scroll.
    const int row = rowOf (stop.kind);
    if (! area.isEmpty() && (row == 1 || row == 0 || stop.kind == StopKind::outputStrip))
    {
        auto& scroll = row == 2 ? scrollOut : scrollIn;
        // A stop that sticks out is brought in with 24 pixels to spare. In a view 800 wide, a
        // right edge at 850 adds 850 - 800 + 24 = 74 to the scroll, and a left edge at -30 adds
        // -54. clampScroll may take some or all of that back, so the repaint depends on the final
        // value.
        const int before = scroll;
        if (area.getX() < 0)
            scroll += area.getX() - 24;
        else if (area.getRight() > getWidth())
            scroll += area.getRight() - getWidth() + 24;
        clampScroll();
        if (scroll != before)
            repaint();
    }

    // The cable being placed follows the focus, as it follows the pointer.
    if (placingCable())
    {
        // Looked up again instead of using area, which was measured before the scroll could
        // change.
        const auto target = stopBounds (focus);
        if (focus.kind == StopKind::inputStrip)
        {
            dragNow = geometry().inputs[(size_t) focus.index].jack;
            hover = { Kind::inputJack, focus.index };
        }
        else if (focus.kind == StopKind::outputStrip)
        {
            dragNow = geometry().outputs[(size_t) focus.index].jack;
            hover = { Kind::outputJack, focus.index };
        }
        else
        {
            // Away from a strip the cable's end hangs at the middle of the stop, and the empty
            // hover says that there is no jack to drop on.
            dragNow = target.getCentre().toFloat();
            hover = {};
        }
        repaint();
    }

    // Comes last so that the ring is placed after any scrolling.
    followLayout();
}

void PatchView::followLayout()
{
    // The focus stands on a layout thing; after a rebuild it is looked up
    // again by what it was, and a stop that is gone hands over to its row.
    const auto& layout = patchbay.layout;
    const int row = rowOf (focusKey.kind);
    const auto stops = row >= 0 ? rowStops (row) : std::vector<Stop>();
    Stop found;

    for (const auto& s : stops)
    {
        if (s.kind != focusKey.kind)
            continue;

        // Kinds without a comparison below match at once; a row holds at most one stop of each of
        // them.
        bool same = true;
        if (s.kind == StopKind::inputHeader)
            same = juce::isPositiveAndBelow (s.index, (int) layout.inputs.size()) && layout.inputs[(size_t) s.index].uid == focusKey.uid;
        else if (s.kind == StopKind::inputStrip)
            same = gripOf (inputStrips[(size_t) s.index], true).uid == focusKey.uid && inputStrips[(size_t) s.index].channel == focusKey.channel;
        else if (s.kind == StopKind::outputStrip)
            same = outputStrips[(size_t) s.index].channel == focusKey.channel;

        if (same)
        {
            found = s;
            break;
        }
    }

    if (found.kind == StopKind::none)
    {
        // The neighbour of the same kind that took its place, else the row's
        // first stop, else the first input strip (or the add-input tile).
        std::vector<Stop> sameKind;
        std::copy_if (stops.begin(), stops.end(), std::back_inserter (sameKind),
                      [this] (const Stop& s) { return s.kind == focusKey.kind; });
        // The old index is limited to what is left: if the last of three strips (index 2) goes,
        // the focus lands on index 1. When no stop of the kind remains, the row's front is taken,
        // as when the output tile replaces the strips. An output header whose device is gone
        // leaves row 3 empty, so the focus goes to the front of row 1.
        if (! sameKind.empty())
            found = sameKind[(size_t) juce::jlimit (0, (int) sameKind.size() - 1, focusKey.index)];
        else if (row >= 0 && ! stops.empty())
            found = stops.front();
        else
            found = rowStops (1).front();
        focusKey.kind = found.kind;
        focusKey.index = found.index;
    }
    focus = found;

    // Made on first use and kept from then on; later calls only move it and show or hide it.
    if (focusRing == nullptr)
    {
        focusRing = std::make_unique<FocusRing>();
        addChildComponent (*focusRing);
    }
    focusRing->setBounds (stopBounds (focus).expanded (2));
    focusRing->setVisible (hasKeyboardFocus (false) && ! focusRing->getBounds().isEmpty());

    followAccessibleFocus();
}

//==============================================================================
void PatchView::focusGained (FocusChangeType)
{
    followLayout();
}

void PatchView::focusLost (FocusChangeType)
{
    // The release of a held key may go to another component once the focus has left, so the
    // gesture is closed here. A cable being placed is dropped for the same reason: no further key
    // would arrive to finish it.
    endKeyGesture();
    if (placingCable())
        cancelCable();
    followLayout();
}

bool PatchView::keyStateChanged (bool isKeyDown)
{
    // A held key repeats its press; its release ends the one undo step it made.
    if (! isKeyDown)
        endKeyGesture();
    // Returning false lets the event travel on. The release of any key closes the gesture, not
    // only that of the key which opened it.
    return false;
}

void PatchView::endKeyGesture()
{
    // keyGesture holds the code of the held key, or 0 when no gesture is open, which pairs each
    // endGesture with one beginGesture. It is cleared first, so a call made from within endGesture
    // would find nothing left to end.
    if (keyGesture != 0)
    {
        keyGesture = 0;
        patchbay.endGesture();
    }
}

//==============================================================================
void PatchView::toggleMute (bool input, int strip)
{
    const auto& layout = patchbay.layout;
    // Lives until the function returns and so spans the calls for both channels of a pair.
    const Patchbay::Step step (patchbay, "");

    if (input && validInput (strip))
    {
        const auto& s = inputStrips[(size_t) strip];
        // A pair switches as a whole, to the opposite of its first channel.
        if (const auto* c = inputChannelOf (layout, s))
        {
            // Worked out once before the loop, so that changing the first channel cannot alter the
            // choice for the second. A pair with only its first channel muted ends up with both
            // unmuted.
            const bool muted = ! c->muted;
            for (const int ch : channelsOf (s))
                patchbay.setInputMuted (s.device, ch, muted);
        }
    }
    else if (! input && validOutput (strip))
    {
        const auto& s = outputStrips[(size_t) strip];
        if (const auto* c = outputChannelOf (layout, s))
        {
            const bool muted = ! c->muted;
            for (const int ch : channelsOf (s))
                patchbay.setOutputMuted (ch, muted);
        }
    }
}

void PatchView::toggleLimiter (int strip)
{
    if (! validOutput (strip))
        return;

    const Patchbay::Step step (patchbay, "");
    const auto& s = outputStrips[(size_t) strip];
    if (const auto* c = outputChannelOf (patchbay.layout, s))
    {
        // As with muting, the first channel decides for the pair.
        const bool on = ! c->limiter;
        for (const int ch : channelsOf (s))
            patchbay.setOutputLimiter (ch, on);
    }
}

// Sets both channels of a pair to the same level, so a difference between them is lost. The value
// is passed on as it is; the keys limit it before calling.
void PatchView::setStripVolume (bool input, int strip, float dB)
{
    const Patchbay::Step step (patchbay, "");

    if (input && validInput (strip))
    {
        const auto& s = inputStrips[(size_t) strip];
        for (const int ch : channelsOf (s))
            patchbay.setInputVolumeDb (s.device, ch, dB);
    }
    else if (! input && validOutput (strip))
    {
        for (const int ch : channelsOf (outputStrips[(size_t) strip]))
            patchbay.setOutputVolumeDb (ch, dB);
    }
}

// Trim belongs to inputs only, so strip is an index into inputStrips.
void PatchView::setStripTrim (int strip, float dB)
{
    if (! validInput (strip))
        return;

    const Patchbay::Step step (patchbay, "");
    const auto& s = inputStrips[(size_t) strip];
    for (const int ch : channelsOf (s))
        patchbay.setInputTrimDb (s.device, ch, dB);
}

void PatchView::toggleShown (bool input, int strip)
{
    if (! (input ? validInput (strip) : validOutput (strip)))
        return;

    const auto& s = input ? inputStrips[(size_t) strip] : outputStrips[(size_t) strip];
    // The edit carries copies of the key and the new state, not the reference s, and finds the
    // strip by that key in the layout it is given.
    patchbay.edit ([key = keyOf (s, input), hide = ! s.hidden] (core::Layout& l) { setStripHidden (l, key, hide); },
                   s.hidden ? "show channel" : "hide channel");
}

void PatchView::togglePair (bool input, int strip)
{
    if (! (input ? validInput (strip) : validOutput (strip)))
        return;

    const auto& s = input ? inputStrips[(size_t) strip] : outputStrips[(size_t) strip];
    if (! pairable (s, input))
        return;

    // A strip of width 2 is split; another is joined with the channel after it, so channel 4 pairs
    // with 5. The test for pairable comes first because it decides whether the strip may change at
    // all.
    patchbay.edit (
        [key = keyOf (s, input), stereo = s.width == 2] (core::Layout& l)
        {
            if (stereo)
                splitStrip (l, key);
            else if (key.input)
                l.pairInputs (key.device, key.channel, key.channel + 1);
            else
                l.pairOutputs (key.channel, key.channel + 1);
        },
        s.width == 2 ? "pair split" : "stereo pair");
}

// For a stereo strip this is the level of the first channel. A strip that cannot be found reads as
// 0 dB.
float PatchView::stripVolume (bool input, int strip) const
{
    if (input && validInput (strip))
        if (const auto* c = inputChannelOf (patchbay.layout, inputStrips[(size_t) strip]))
            return c->volumeDb;
    if (! input && validOutput (strip))
        if (const auto* c = outputChannelOf (patchbay.layout, outputStrips[(size_t) strip]))
            return c->volumeDb;
    return 0.0f;
}

//==============================================================================
void PatchView::openStopMenu (const Stop& stop)
{
    // A menu opened from the keyboard stands at what it belongs to, not at
    // wherever the pointer was left.
    menuAnchor = isShowing() ? localAreaToGlobal (stopBounds (stop)) : juce::Rectangle<int>();

    switch (stop.kind)
    {
        case StopKind::inputHeader: showInputHeaderMenu (stop.index); break;
        case StopKind::addInput: showAddInputMenu(); break;
        case StopKind::outputTile:
        case StopKind::outputHeader: showOutputMenu(); break;
        case StopKind::inputStrip:
            if (validInput (stop.index))
                showStripMenu (keyOf (inputStrips[(size_t) stop.index], true));
            break;
        case StopKind::outputStrip:
            if (validOutput (stop.index))
                showStripMenu (keyOf (outputStrips[(size_t) stop.index], false));
            break;
        case StopKind::none: break;
    }

    // The anchor holds only while the call above runs. Left set, it would also place the next menu
    // opened with the mouse.
    menuAnchor = {};
}

void PatchView::openContextMenu()
{
    // With cables selected the menu is theirs, as a popup click on one of them.
    for (int c = 0; c < (int) cables.size() && ! selectedCables.empty(); ++c)
    {
        // Only the first selected cable is looked for, and it stands for the whole selection. If
        // it is no longer among the cables, the loop runs out and the focused stop's menu opens
        // instead.
        if (validCable (c) && keyOf (cables[(size_t) c]) == selectedCables.front())
        {
            menuAnchor = isShowing() ? localAreaToGlobal (stopBounds (focus)) : juce::Rectangle<int>();
            // The cable menu takes no argument, so the cable is named through pressed for the
            // length of the call, then cleared so that no press seems to be under way.
            pressed = { Kind::cable, c };
            showCableMenu();
            pressed = {};
            menuAnchor = {};
            return;
        }
    }
    openStopMenu (focus);
}

// Replaces the selection with the cables that end at this strip. When there are none, as on a
// header or tile, it returns false and leaves the old selection alone.
bool PatchView::selectCablesAt (const Stop& stop)
{
    std::vector<CableKey> keys;
    for (int c = 0; c < (int) cables.size(); ++c)
    {
        const auto& cable = cables[(size_t) c];
        const bool atStop = (stop.kind == StopKind::inputStrip && cable.in == stop.index)
                         || (stop.kind == StopKind::outputStrip && cable.out == stop.index);
        if (atStop && validCable (c))
            keys.push_back (keyOf (cable));
    }

    if (keys.empty())
        return false;

    selectedCables = std::move (keys);
    repaint();
    followAccessibleFocus();
    return true;
}

// The same press both picks up and drops. The focus moves to the pressed strip before the test for
// a cable under way, so that such a cable is dropped on the strip that was pressed.
void PatchView::pressJack (const Stop& stop, const juce::ModifierKeys& mods)
{
    // A reader may press a jack that the keyboard does not stand on.
    if (stop != focus && isStrip (stop))
        setFocus (stop);

    if (placingCable())
    {
        dropCable();
        return;
    }

    if (! isStrip (focus))
        return;

    // As a press does: the layout may have changed since the last rebuild.
    const auto key = focusKey;
    layoutChanged();
    if (focus.kind != key.kind || focusKey.channel != key.channel || focusKey.uid != key.uid)
        return;

    const bool input = focus.kind == StopKind::inputStrip;
    // Set before startCableDrag, which is given only the modifiers and has to learn the jack from
    // here.
    pressed = { input ? Kind::inputJack : Kind::outputJack, focus.index };
    pressedGrip = gripOf (input ? inputStrips[(size_t) focus.index] : outputStrips[(size_t) focus.index], input);
    startCableDrag (mods);
    keyCable = true;
    // Start and end share the jack's position, so the cable has no length until the focus moves.
    dragStart = dragNow = input ? geometry().inputs[(size_t) focus.index].jack : geometry().outputs[(size_t) focus.index].jack;
    hover = {};
    repaint();
    followAccessibleFocus();
}

void PatchView::dropCable()
{
    // Must run before the target is read from focus, since a changed layout can shift the strip
    // indices.
    layoutChanged();

    // Stays empty when the focus is on a header or tile; the drop functions are still called and
    // receive an empty hit.
    Hit drop;
    if (focus.kind == StopKind::inputStrip)
        drop = { Kind::inputJack, focus.index };
    else if (focus.kind == StopKind::outputStrip)
        drop = { Kind::outputJack, focus.index };

    if (followPressed())
    {
        if (dragMode == DragMode::newCable)
            dropNewCable (drop);
        else
            dropGrabbed (drop);
    }
    // Runs after a successful drop as well, and also when followPressed fails, so the drag state
    // is cleared on every path.
    cancelCable();
}

// Clears the state that a drag shares between mouse and keyboard. It changes neither the layout
// nor the selection.
void PatchView::cancelCable()
{
    keyCable = false;
    dragMode = DragMode::none;
    pressed = {};
    pressedGrip = {};
    grabbed.clear();
    grabbedGrips.clear();
    hover = {};
    repaint();
    followAccessibleFocus();
}

//==============================================================================
void PatchView::moveFocus (int rowStep, int step, bool home, bool end)
{
    // A rowStep of 0 moves within the row, by step or to an end; otherwise step, home and end are
    // ignored.
    const int row = rowOf (focus.kind);
    if (row < 0)
        return;

    if (rowStep == 0)
    {
        const auto stops = rowStops (row);
        if (stops.empty())
            return;

        const auto at = std::find (stops.begin(), stops.end(), focus);
        int i = at == stops.end() ? 0 : (int) std::distance (stops.begin(), at);
        // Stops at the ends without wrapping: with five stops, Right on index 4 gives 5, limited
        // back to 4.
        i = home ? 0 : end ? (int) stops.size() - 1 : juce::jlimit (0, (int) stops.size() - 1, i + step);
        setFocus (stops[(size_t) i]);
        return;
    }

    // To the next row that has stops, onto the one nearest horizontally on
    // the screen: measured from a strip's centre, or from where a header's or
    // a tile's first strip would stand, so that Up and Down lead back.
    const int x = stopBounds (focus).getX() + stripWidth / 2;
    // Empty rows are passed over, and if none with stops follows, the focus stays: Down on the
    // output tile does nothing.
    for (int r = row + rowStep; r >= 0 && r < rows; r += rowStep)
    {
        const auto stops = rowStops (r);
        if (stops.empty())
            continue;

        // With x = 138, a stop spanning [60, 136) is 3 away and one spanning [140, 216) is 2 away,
        // so the second wins. On a tie min_element keeps the leftmost.
        const auto nearest = std::min_element (stops.begin(), stops.end(), [this, x] (const Stop& a, const Stop& b)
                                               { return distanceTo (x, stopBounds (a)) < distanceTo (x, stopBounds (b)); });
        setFocus (*nearest);
        return;
    }
}

// Returns true for a key that is used up here and false for one that should go on to the parent.
// The order of the tests matters: the focus and cable keys come before the strip controls, which
// are shut off while a cable is placed.
bool PatchView::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const int keyboard = mods.getRawFlags() & keyboardMods;
    const int code = key.getKeyCode();
    const auto character = key.getTextCharacter();
    const bool shift = mods.isShiftDown();
    // Also true for Alt alone, which is why altStep has to be let through separately further down.
    const bool command = (keyboard & ~juce::ModifierKeys::shiftModifier) != 0;

    // Any other key ends the undo step of the one that was held.
    if (keyGesture != 0 && keyGesture != code)
        endKeyGesture();

    if ((code == juce::KeyPress::backspaceKey || code == juce::KeyPress::deleteKey) && keyboard == 0)
    {
        // With nothing selected the key is passed on instead of being swallowed.
        if (selectedCables.empty())
            return false;
        removeSelected();
        return true;
    }

    if (undoShortcut (patchbay, key))
        return true;

    if ((code == 'A' || code == 'a') && keyboard == juce::ModifierKeys::commandModifier)
    {
        // A key already in the list is not added again, so cables that share one are entered once.
        selectedCables.clear();
        for (int c = 0; c < (int) cables.size(); ++c)
            if (validCable (c) && std::find (selectedCables.begin(), selectedCables.end(), keyOf (cables[(size_t) c])) == selectedCables.end())
                selectedCables.push_back (keyOf (cables[(size_t) c]));
        repaint();
        return true;
    }

    if (code == juce::KeyPress::escapeKey && keyboard == 0)
    {
        // Escape undoes one layer per press: first the cable being placed, then the selections,
        // and with neither present it goes on to the window.
        if (placingCable())
        {
            cancelCable();
            return true;
        }
        if (selectedCables.empty() && selectedStrips.empty())
            return false;
        selectedCables.clear();
        selectedStrips.clear();
        repaint();
        return true;
    }

    // Moving the focus; while a cable is placed, its free end.
    if (keyboard == 0)
    {
        if (code == juce::KeyPress::leftKey) return moveFocus (0, -1, false, false), true;
        if (code == juce::KeyPress::rightKey) return moveFocus (0, 1, false, false), true;
        if (code == juce::KeyPress::upKey) return moveFocus (-1, 0, false, false), true;
        if (code == juce::KeyPress::downKey) return moveFocus (1, 0, false, false), true;
        if (code == juce::KeyPress::homeKey) return moveFocus (0, 0, true, false), true;
        if (code == juce::KeyPress::endKey) return moveFocus (0, 0, false, true), true;
    }

    if (code == juce::KeyPress::F10Key && keyboard == juce::ModifierKeys::shiftModifier && ! placingCable())
    {
        openContextMenu();
        return true;
    }

    if (code == juce::KeyPress::spaceKey && keyboard == juce::ModifierKeys::shiftModifier)
    {
        // The key counts as used even when the stop has no cables or a cable is being placed.
        if (! placingCable())
            selectCablesAt (focus);
        return true;
    }

    if (code == juce::KeyPress::returnKey || (code == juce::KeyPress::spaceKey && keyboard == 0))
    {
        // While a cable is placed, Return drops it whatever modifiers are held. Otherwise
        // Shift+Return on a strip is swallowed without effect.
        if (placingCable() || isStrip (focus))
        {
            // Command picks up the jack's cables to move them, Option to copy them.
            if (placingCable() || (keyboard & juce::ModifierKeys::shiftModifier) == 0)
                pressJack (focus, mods);
            return true;
        }
        if (keyboard == 0)
            openStopMenu (focus);
        return true;
    }

    // The focused strip's controls; not while a cable is placed.
    if (! isStrip (focus) || placingCable())
        return false;

    const bool input = focus.kind == StopKind::inputStrip;
    const int strip = focus.index;
    // Some key events carry no text character, and then the key code stands in for it.
    const auto lower = juce::CharacterFunctions::toLowerCase (character != 0 ? character : (juce::juce_wchar) code);

    // On a US keyboard + is Shift and =, so = alone counts as up and gives the full step, while
    // with Shift it gives the fine one.
    const bool up = code == '+' || code == '=' || character == '+' || character == '=';
    const bool down = code == '-' || code == '_' || character == '-' || character == '_';

    // Shift gives the fine step, but on many layouts it also turns the key
    // into another character (Shift+'+' is '*' or '?' on German and Nordic
    // keyboards), so Alt (Option) alone is a fine step too: it leaves the key
    // code as it is. Not with Ctrl: Ctrl+Alt is AltGr on Windows.
    const bool altStep = keyboard == juce::ModifierKeys::altModifier && (up || down);

    // Edit mode hides the controls; its two switches are the only keys then,
    // and the others go on to the window.
    if (editMode)
    {
        if (keyboard != 0 || (lower != 'h' && lower != 's'))
            return false;
        if (lower == 'h')
            toggleShown (input, strip);
        else
            togglePair (input, strip);
        return true;
    }

    // No command modifier either, but for Alt's fine step.
    if (command && ! altStep)
        return false;

    // A held key repeats: the values it passes through are one undo step.
    const auto heldStep = [this, code]
    {
        // Only the first press opens the gesture; repeats find keyGesture set and add their values
        // to it. It is closed by a key release, by another key or by loss of focus.
        if (keyGesture == 0)
        {
            keyGesture = code;
            patchbay.beginGesture();
        }
    };

    if (up || down)
    {
        heldStep();
        // The level is read afresh on each repeat, then rounded and limited: -3.04 dB plus 1 gives
        // -2.04 and is stored as -2.0, while 5.5 plus 1 stops at 6.
        const float delta = (shift || altStep ? fineStepDb : volumeStepDb) * (up ? 1.0f : -1.0f);
        setStripVolume (input, strip, juce::jlimit (-60.0f, 6.0f, roundedDb (stripVolume (input, strip) + delta)));
        return true;
    }

    if (lower == 't' && input)
    {
        heldStep();
        const auto* c = inputChannelOf (patchbay.layout, inputStrips[(size_t) strip]);
        // The trim is first brought to the nearest half dB and then moved by one step: 1.3 becomes
        // 1.5, and from there 2.0 when raised or 1.0 when lowered.
        const float trim = c != nullptr ? c->trimDb : 0.0f;
        const bool raise = shift || character == 'T';
        // On the knob's half-dB grid.
        setStripTrim (strip, juce::jlimit (-24.0f, 24.0f, (float) (std::round (trim * 2.0f) / 2.0f) + (raise ? trimStepDb : -trimStepDb)));
        return true;
    }

    // The keys below work without any modifier. Shift is ruled out only here because the level and
    // trim keys above give it a meaning.
    if (shift)
        return false;

    if (lower == 'm')
    {
        toggleMute (input, strip);
        return true;
    }

    // On an input strip this key matches nothing and is passed on.
    if (lower == 'l' && ! input)
    {
        toggleLimiter (strip);
        return true;
    }

    if (lower == '0')
    {
        setStripVolume (input, strip, 0.0f);
        return true;
    }

    return false;
}
} // namespace tl
