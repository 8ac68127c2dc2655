/*
 * Turns mouse input on the patch view into layout edits, selections, scrolling and menus.
 * mouseDown hit-tests the press, records it both as an index and as a grip of device uid and
 * channel, and picks a drag mode; mouseDrag acts by that mode, and mouseUp performs a cable drop
 * and clears the state. Strips can be rebuilt during a drag, so followPressed finds the index
 * again from the grip. A knob or fader press opens a gesture that must be closed by the release.
 * Undo keys and the wheel are handled here too.
 */
#include "ui/PatchView.h"

#include <algorithm>
#include <cmath>

namespace tl
{
namespace
{
using Kind = PatchView::Hit::Kind;
using DragMode = PatchView::DragMode;

// Pixels between the top of the fader, +6 dB, and its bottom, −60 dB.
constexpr int faderTravel = 76;

/** The first channel of a strip and, for a stereo strip, the second. */
std::vector<int> channelsOf (const PatchView::Strip& strip)
{
    if (strip.channel2 >= 0)
        return { strip.channel, strip.channel2 };
    return { strip.channel };
}

// Adds the key if it is missing and removes it if present, so a second click with the modifier
// takes an item out of the selection.
template <typename Key>
void toggle (std::vector<Key>& keys, const Key& key)
{
    const auto found = std::find (keys.begin(), keys.end(), key);
    if (found != keys.end())
        keys.erase (found);
    else
        keys.push_back (key);
}

template <typename Key>
bool isListed (const std::vector<Key>& keys, const Key& key)
{
    return std::find (keys.begin(), keys.end(), key) != keys.end();
}

/** A trim in dB after a knob drag of `pixels` (positive = down); multiples of 0.5 dB. */
float knobTrim (float start, int pixels, bool fine)
{
    // Counted in 0.05 dB units so that the halves round away from zero exactly.
    const double units = (double) start * 20.0 - (double) pixels * (fine ? 1.0 : 5.0);
    // Ten units make one 0.5 dB step. From 0 dB, dragging up 3 pixels gives 15 units, rounded to 2
    // steps or 1.0 dB. A normal pixel is worth 0.25 dB and a fine one 0.05 dB. No limit is applied
    // here.
    return (float) (std::round (units / 10.0) / 2.0);
}

/** The fader's level in dB at a vertical position, with a detent at unity. */
float faderDb (int y, int top)
{
    // 1 at the top and 0 at 76 pixels below it. The clamp lets the pointer leave the fader without
    // the level running past its ends.
    const float p = juce::jlimit (0.0f, 1.0f, 1.0f - (float) (y - top) / (float) faderTravel);
    // The upper fifth is linear from 0 to +6 dB; below it the level falls along a square curve to
    // −60 dB. Halfway down, 38 pixels, p is 0.5 and the result is about −8.4 dB.
    float dB = p >= 0.8f ? (p - 0.8f) / 0.2f * 6.0f : -60.0f * (1.0f - p / 0.8f) * (1.0f - p / 0.8f);
    // Pulls levels close to unity onto exactly 0 dB. With this travel, offsets of 15 to 20 pixels
    // from the top give 0, while 14 gives about +0.47 dB and 21 about −0.55 dB.
    if (std::abs (dB) < 0.4f)
        dB = 0.0f;
    return dB;
}

/** Where a gripped strip is in the layout now: its input device (0 for
    outputs) and its channels, none when it is gone. */
struct Place
{
    int device = 0;
    std::vector<int> channels;
};

Place placeOf (const core::Layout& layout, bool input, const std::string& uid, int channel)
{
    Place place;
    std::vector<core::Strip> strips;

    if (input)
    {
        // Found by uid because the index of a device shifts when one before it is removed.
        const auto found = std::find_if (layout.inputs.begin(), layout.inputs.end(),
                                         [&uid] (const core::InputDevice& d) { return d.uid == uid; });
        // The device field is still 0 here, which is a valid index, so callers must go by whether
        // channels is empty.
        if (found == layout.inputs.end())
            return place;

        place.device = (int) std::distance (layout.inputs.begin(), found);
        strips = layout.inputStrips (place.device);
    }
    else
    {
        strips = layout.outputStrips();
    }

    for (const auto& s : strips)
    {
        // Matches the first channel only. A strip that has become the second half of a pair counts
        // as gone, while one that gained or lost a partner is returned with its present channels.
        if (s.channel == channel)
        {
            place.channels = s.isStereo() ? std::vector<int> { s.channel, s.channel2 } : std::vector<int> { s.channel };
            break;
        }
    }
    return place;
}

// These modes act on the pressed strip and need it found again before each step. Lasso and scroll
// work without it.
bool holdsPressed (DragMode mode)
{
    return mode == DragMode::knob || mode == DragMode::fader || mode == DragMode::newCable
        || mode == DragMode::repatch;
}

/** Sets a row's scroll offset within its range; true when it moved. */
bool scrollTo (int& scroll, int content, int width, int value)
{
    // Content of 1000 pixels in a width of 600 scrolls from 0 to 400. Content narrower than the
    // view gives a range of 0 to 0, so the row stays at the left.
    const int clamped = juce::jlimit (0, std::max (0, content - width), value);
    if (clamped == scroll)
        return false;
    scroll = clamped;
    return true;
}
} // namespace

// Pairs a row's offset with its content width. Callers scroll by writing to the returned row and
// do not copy the offset back to the view.
PatchView::ScrollRow PatchView::scrollRow (bool input) noexcept
{
    if (input)
        return { scrollIn, inputContentWidth };
    return { scrollOut, outputContentWidth };
}

//==============================================================================
void PatchView::mouseMove (const juce::MouseEvent& e)
{
    const auto h = hitAt (e.getPosition());
    // Most moves stay on the same target, so nothing is redrawn unless the hit differs. The
    // snapshot has to be taken before hover is overwritten.
    if (h != hover)
    {
        const auto before = shownNow();
        hover = h;
        repaintSince (before);
    }
}

void PatchView::mouseExit (const juce::MouseEvent&)
{
    const auto before = shownNow();
    hover = {};
    repaintSince (before);
}

void PatchView::mouseDown (const juce::MouseEvent& e)
{
    // JUCE expects a component to be on screen when it asks for the keyboard focus.
    if (isShowing())
        grabKeyboardFocus();

    // A press of the mouse ends a cable being placed from the keys.
    keyCable = false;

    // A release that never arrived must not keep collecting changes.
    if (gestureOpen)
    {
        // The flag is cleared before the call, so each gesture that was begun is ended once, here
        // or in mouseUp.
        gestureOpen = false;
        patchbay.endGesture();
    }

    // Strip and cable indices are only good until the next rebuild, and a
    // broadcast may still be pending: hit-test what the layout is now.
    layoutChanged();
    const auto before = shownNow();
    pressed = hitAt (e.getPosition());
    dragMode = DragMode::none;
    dragStart = dragNow = e.position;
    // Clears what an earlier press may have left, since a press on the background or a header sets
    // no grip of its own.
    pressedGrip = {};
    grabbedGrips.clear();

    if (e.mods.isPopupMenu())
    {
        if (pressed.kind == Kind::cable)
            showCableMenu();
        else if (pressed.onInputStrip() && validInput (pressed.index))
            showStripMenu (keyOf (inputStrips[(size_t) pressed.index], true));
        else if (pressed.onOutputStrip() && validOutput (pressed.index))
            showStripMenu (keyOf (outputStrips[(size_t) pressed.index], false));

        // Cleared only after the menu was opened, because showCableMenu reads pressed.index.
        // Returning here means a menu press never starts a drag or a gesture.
        pressed = {};
        repaintSince (before);
        return;
    }

    // Both pointers may be set, as the same index can be valid in both rows. The kind of the hit
    // decides which one applies.
    const auto* in = validInput (pressed.index) ? &inputStrips[(size_t) pressed.index] : nullptr;
    const auto* out = validOutput (pressed.index) ? &outputStrips[(size_t) pressed.index] : nullptr;
    const auto& layout = patchbay.layout;

    // The grip names the strip by device uid and first channel, which outlasts a rebuild that
    // makes the index stale.
    if (pressed.onInputStrip() && in != nullptr)
        pressedGrip = gripOf (*in, true);
    else if (pressed.onOutputStrip() && out != nullptr)
        pressedGrip = gripOf (*out, false);

    // Whatever this press changes is one undo step; a knob or fader drag
    // keeps its step open until the release.
    const Patchbay::Step step (patchbay, "");

    // The layout channel behind a pressed strip's first channel, or nullptr.
    const auto inputChannel = [&layout] (const Strip* s) -> const core::InputChannel*
    {
        if (s == nullptr || ! juce::isPositiveAndBelow (s->device, (int) layout.inputs.size()))
            return nullptr;
        const auto& channels = layout.inputs[(size_t) s->device].channels;
        return juce::isPositiveAndBelow (s->channel, (int) channels.size()) ? &channels[(size_t) s->channel] : nullptr;
    };
    const auto outputChannel = [&layout] (const Strip* s) -> const core::OutputChannel*
    {
        return s != nullptr && juce::isPositiveAndBelow (s->channel, (int) layout.outputs.size())
            ? &layout.outputs[(size_t) s->channel]
            : nullptr;
    };

    // A stereo strip switches as a whole, to the opposite of its first channel.
    const auto flip = [] (const Strip& s, bool current, auto&& set)
    {
        // The old state is passed in by value, so the second channel gets the same new state as
        // the first even though the first has already changed. A pair with differing states is
        // brought into line this way.
        for (const int ch : channelsOf (s))
            set (ch, ! current);
    };

    switch (pressed.kind)
    {
        case Kind::trimKnob:
            if (const auto* c = inputChannel (in))
            {
                // The drag is computed from this value and the total distance, not from the
                // previous event, so rounding to 0.5 dB does not add up and slow movement is not
                // lost.
                knobStart = c->trimDb;
                dragMode = DragMode::knob;
                gestureOpen = true;
                patchbay.beginGesture();
            }
            break;

        case Kind::inputFader:
        case Kind::outputFader:
            dragMode = DragMode::fader;
            gestureOpen = true;
            patchbay.beginGesture();
            // The fader jumps to the pointer on the press. The gesture is opened first, so that
            // this jump belongs to it together with the drag that follows.
            setFaderFromY (pressed, e.getPosition().y);
            break;

        case Kind::inputMute:
            if (const auto* c = inputChannel (in))
                flip (*in, c->muted, [this, in] (int ch, bool m) { patchbay.setInputMuted (in->device, ch, m); });
            break;

        case Kind::outputMute:
            if (const auto* c = outputChannel (out))
                flip (*out, c->muted, [this] (int ch, bool m) { patchbay.setOutputMuted (ch, m); });
            break;

        case Kind::outputLimiter:
            if (const auto* c = outputChannel (out))
                flip (*out, c->limiter, [this] (int ch, bool m) { patchbay.setOutputLimiter (ch, m); });
            break;

        case Kind::inputJack:
        case Kind::outputJack:
            startCableDrag (e.mods);
            break;

        case Kind::inputShowSwitch:
        case Kind::outputShowSwitch:
            toggleShown (pressed.kind == Kind::inputShowSwitch, pressed.index);
            break;

        case Kind::inputPairSwitch:
        case Kind::outputPairSwitch:
            togglePair (pressed.kind == Kind::inputPairSwitch, pressed.index);
            break;

        case Kind::inputStrip:
        case Kind::outputStrip:
        {
            const bool input = pressed.kind == Kind::inputStrip;
            if (const auto* s = input ? in : out)
            {
                const auto key = keyOf (*s, input);
                // With either modifier the strip is added or taken out, which is how two channels
                // are picked for pairing. A plain click selects this strip alone.
                if (e.mods.isShiftDown() || e.mods.isCommandDown())
                    toggle (selectedStrips, key);
                else
                    selectedStrips = { key };
            }
            break;
        }

        case Kind::inputHeader:
            showInputHeaderMenu (pressed.index);
            break;

        case Kind::outputHeader:
            showOutputMenu();
            break;

        case Kind::addInput:
            showAddInputMenu();
            break;

        case Kind::cable:
            if (validCable (pressed.index))
            {
                // A plain press on a cable that is already selected keeps the whole selection; on
                // another cable it selects that one alone. Shift toggles the single cable.
                const auto key = keyOf (cables[(size_t) pressed.index]);
                if (e.mods.isShiftDown())
                    toggle (selectedCables, key);
                else if (! isListed (selectedCables, key))
                    selectedCables = { key };
            }
            break;

        case Kind::inputScrollbar:
        case Kind::outputScrollbar:
            pressScrollBar (e.getPosition());
            break;

        case Kind::background:
            // With shift the lasso adds to the present selection, so this is kept as its base.
            // Without it both selections are emptied, which makes a plain click on the background
            // deselect everything.
            if (e.mods.isShiftDown())
            {
                lassoBase = selectedCables;
            }
            else
            {
                selectedCables.clear();
                selectedStrips.clear();
                lassoBase.clear();
            }
            dragMode = DragMode::lasso;
            break;

        case Kind::none:
            break;
    }

    repaintSince (before);
}

// Decides between drawing a new cable and taking hold of existing ones. Without modifiers a new
// cable starts; command grabs cables to move them, and option, with or without command, grabs them
// to copy.
void PatchView::startCableDrag (const juce::ModifierKeys& mods)
{
    grabbed.clear();
    grabbedGrips.clear();
    dragMode = DragMode::newCable;

    const bool command = mods.isCommandDown();
    const bool option = mods.isAltDown();
    if (! command && ! option)
        return;

    moveGrabbed = command && ! option;

    const bool input = pressed.kind == Kind::inputJack;
    std::vector<int> atJack;
    bool anySelected = false;
    // Collects the cables that end at the pressed jack and notes whether one of them is selected,
    // which decides below how many are taken.
    for (int c = 0; c < (int) cables.size(); ++c)
    {
        if ((input ? cables[(size_t) c].in : cables[(size_t) c].out) != pressed.index || ! validCable (c))
            continue;

        atJack.push_back (c);
        anySelected = anySelected || isListed (selectedCables, keyOf (cables[(size_t) c]));
    }

    for (const int c : atJack)
    {
        // If some cable at the jack is selected, only the selected ones are grabbed; if none is,
        // all are. With three cables of which one is selected, one is grabbed.
        if (! anySelected || isListed (selectedCables, keyOf (cables[(size_t) c])))
        {
            grabbed.push_back (c);
            // The grip records both ends of the cable, input uid and channel plus output channel,
            // so that followPressed can find it again after a rebuild.
            auto grip = gripOf (inputStrips[(size_t) cables[(size_t) c].in], true);
            grip.output = outputStrips[(size_t) cables[(size_t) c].out].channel;
            grabbedGrips.push_back (grip);
        }
    }

    // With no cable at the jack the mode stays newCable, and the drag draws a cable despite the
    // modifier.
    if (! grabbed.empty())
        dragMode = DragMode::repatch;
}

void PatchView::pressScrollBar (juce::Point<int> p)
{
    const int w = getWidth();
    // The scrollbar leaves 24 pixels free at either side. The lower limit of 1 avoids a division
    // by zero in a very narrow view.
    const int track = std::max (1, w - 48);
    auto row = scrollRow (pressed.kind == Kind::inputScrollbar);
    if (row.content <= 0)
        return;

    const auto& bar = pressed.kind == Kind::inputScrollbar ? geometry().inputBar : geometry().outputBar;
    const int thumbWidth = bar.thumb.getWidth();

    // A press beside the thumb centres it on the pointer. With width 648, content 1200 and a 300
    // pixel thumb, a press at x 324 gives (324 − 150 − 24) × 1200 / 600 = 300.
    if (! bar.thumbTouch.contains (p))
        scrollTo (row.scroll, row.content, w, juce::roundToInt ((double) (p.x - thumbWidth / 2 - 24) * row.content / track));

    // Read after the jump, so the drag continues from the new offset and not from the one before
    // the press.
    scrollStart = row.scroll;
    dragMode = DragMode::scroll;
}

//==============================================================================
void PatchView::mouseDrag (const juce::MouseEvent& e)
{
    const auto before = shownNow();
    dragNow = e.position;
    const auto p = e.getPosition();

    // A rebuild may have renumbered the strips, so the index is renewed before it is used. If the
    // strip is gone the drag does nothing more, but the state stays until the release clears it.
    if (holdsPressed (dragMode) && ! followPressed())
        return repaintSince (before);

    switch (dragMode)
    {
        case DragMode::knob:
        {
            // The layout, not the view, says where the strip is now: the view
            // may not have caught up with a change yet.
            const auto place = placeOf (patchbay.layout, pressedGrip.input, pressedGrip.uid, pressedGrip.channel);
            if (place.channels.empty())
            {
                losePressed();
                break;
            }

            // Shift is read anew at each event and applies to the whole distance since the press,
            // so pressing it in mid-drag changes the value at once. The channels of a pair get the
            // same trim.
            const auto v = knobTrim (knobStart, juce::roundToInt (e.position.y - dragStart.y), e.mods.isShiftDown());
            for (const int ch : place.channels)
                patchbay.setInputTrimDb (place.device, ch, v);
            break;
        }

        case DragMode::fader:
            if (! moveFader (pressedGrip, pressed.kind == Kind::inputFader, p.y))
                losePressed();
            break;

        case DragMode::newCable:
        case DragMode::repatch:
            // Keeps the target under the pointer current, so it can be shown while the cable is
            // still in the hand.
            hover = hitAt (p);
            break;

        case DragMode::lasso:
            dragLasso();
            break;

        case DragMode::scroll:
        {
            const int w = getWidth();
            auto row = scrollRow (pressed.kind == Kind::inputScrollbar);
            const int dx = juce::roundToInt (e.position.x - dragStart.x);
            // Pointer movement is scaled by content over track, so the content follows the thumb:
            // with content 1200 and a track of 600, 10 pixels scroll by 20. scrollTo keeps the
            // result in range.
            scrollTo (row.scroll, row.content, w, scrollStart + juce::roundToInt ((double) dx * row.content / std::max (1, w - 48)));
            break;
        }

        case DragMode::none:
            break;
    }

    repaintSince (before);
}

void PatchView::dragLasso()
{
    // The rectangle is spanned by the two points as opposite corners, so the drag may go in any
    // direction.
    const juce::Rectangle<float> band (dragStart, dragNow);
    const auto& g = geometry();

    // Starts from the base at every event, so a cable the band no longer touches leaves the
    // selection again. The check below avoids listing a base cable twice.
    selectedCables = lassoBase;
    for (int c = 0; c < (int) cables.size(); ++c)
    {
        if (! validCable (c) || ! g.cables[(size_t) c].crosses (band))
            continue;

        const auto key = keyOf (cables[(size_t) c]);
        if (! isListed (selectedCables, key))
            selectedCables.push_back (key);
    }
}

//==============================================================================
void PatchView::mouseUp (const juce::MouseEvent& e)
{
    const auto before = shownNow();

    // The drop acts on the layout as it is now, by the identity of what was pressed.
    const bool dropping = dragMode == DragMode::newCable || dragMode == DragMode::repatch;
    if (dropping)
        layoutChanged();

    // Hit-tested after layoutChanged, so that this index and the one followPressed renews refer to
    // the same strips.
    const auto d = hitAt (e.getPosition());

    // When the pressed strip or a grabbed cable has vanished, the drop is left out and only the
    // cleanup below runs.
    if (dropping && followPressed())
    {
        if (dragMode == DragMode::newCable)
            dropNewCable (d);
        else
            dropGrabbed (d);
    }

    dragMode = DragMode::none;
    pressed = {};
    pressedGrip = {};
    grabbed.clear();
    grabbedGrips.clear();
    hover = d;

    // Closed on every release whatever the drag mode has become, so a strip lost in mid-drag does
    // not leave the gesture open.
    if (gestureOpen)
    {
        gestureOpen = false;
        patchbay.endGesture();
    }

    repaintSince (before);
}

// The uid stays empty for outputs, which the channel identifies by itself, and for an input whose
// device index is out of range.
PatchView::Grip PatchView::gripOf (const Strip& strip, bool input) const
{
    Grip grip;
    grip.input = input;
    grip.channel = strip.channel;

    if (input && juce::isPositiveAndBelow (strip.device, (int) patchbay.layout.inputs.size()))
        grip.uid = patchbay.layout.inputs[(size_t) strip.device].uid;
    return grip;
}

// Renews pressed.index and the grabbed cable indices from the stored grips. Returns false, with
// everything let go through losePressed, when the strip or one of the cables no longer exists.
bool PatchView::followPressed()
{
    const bool input = pressed.onInputStrip();
    const auto& strips = input ? inputStrips : outputStrips;
    int found = -1;

    for (int i = 0; i < (int) strips.size() && found < 0 && pressedGrip.channel >= 0; ++i)
    {
        const auto grip = gripOf (strips[(size_t) i], input);
        if (grip.input == pressedGrip.input && grip.uid == pressedGrip.uid && grip.channel == pressedGrip.channel)
            found = i;
    }

    if (found < 0)
    {
        losePressed();
        return false;
    }
    pressed.index = found;

    std::vector<int> now;
    // It is all or nothing: one missing cable drops the whole grab, so a move never carries just
    // part of the cables. The list is empty unless cables were grabbed, and then this loop has no
    // effect.
    for (const auto& g : grabbedGrips)
    {
        const auto cable = std::find_if (cables.begin(), cables.end(),
                                         [this, &g] (const Cable& c)
                                         {
                                             if (! validInput (c.in) || ! validOutput (c.out))
                                                 return false;
                                             const auto from = gripOf (inputStrips[(size_t) c.in], true);
                                             return from.uid == g.uid && from.channel == g.channel
                                                 && outputStrips[(size_t) c.out].channel == g.output;
                                         });
        if (cable == cables.end())
        {
            losePressed();
            return false;
        }
        now.push_back ((int) std::distance (cables.begin(), cable));
    }
    grabbed = std::move (now);
    return true;
}

// Lets go of the pressed strip but leaves drag mode and gesture alone, as mouseUp ends those.
// Without a grip followPressed fails from here on, so later drag events change nothing.
void PatchView::losePressed()
{
    pressed.index = -1;
    pressedGrip = {};
    grabbed.clear();
    grabbedGrips.clear();
}

void PatchView::dropNewCable (const Hit& d)
{
    const Strip* in = nullptr;
    const Strip* out = nullptr;

    // A cable needs an input and an output, in either direction of the drag. The jack need not be
    // hit exactly, the strip is enough; a drop on the same side or on empty space leaves both
    // pointers null.
    if (pressed.kind == Kind::inputJack && d.onOutputStrip() && validInput (pressed.index) && validOutput (d.index))
    {
        in = &inputStrips[(size_t) pressed.index];
        out = &outputStrips[(size_t) d.index];
    }
    else if (pressed.kind == Kind::outputJack && d.onInputStrip() && validOutput (pressed.index)
             && validInput (d.index))
    {
        in = &inputStrips[(size_t) d.index];
        out = &outputStrips[(size_t) pressed.index];
    }

    if (in == nullptr || out == nullptr)
        return;

    // Device and channels are copied into the function, so it does not depend on the strip
    // pointers.
    patchbay.edit ([device = in->device, from = in->channel, to = out->channel] (core::Layout& l)
                   { l.connect (device, from, to, true); },
                   "new cable");
}

void PatchView::dropGrabbed (const Hit& d)
{
    const bool fromInput = pressed.kind == Kind::inputJack;
    // A repatch moves the end that was pressed, so the target must be another strip of the same
    // row. A drop back on the starting strip changes nothing.
    const bool onOtherStrip = d.index != pressed.index
        && (fromInput ? d.onInputStrip() && validInput (d.index) && validInput (pressed.index)
                      : d.onOutputStrip() && validOutput (d.index) && validOutput (pressed.index));
    if (! onOtherStrip)
        return;

    std::vector<CableKey> oldKeys, newKeys;
    for (const int c : grabbed)
    {
        // A rebuild during the drag may have left these indices behind: then
        // the gesture ends without a change rather than moving other cables.
        if (! validCable (c))
            return;

        const auto old = keyOf (cables[(size_t) c]);
        oldKeys.push_back (old);
        if (fromInput)
        {
            const auto& drop = inputStrips[(size_t) d.index];
            // The pressed end is replaced by the target and the far end is kept. Moving the cable
            // from input 0 to output 3 onto input 2 gives input 2 to output 3.
            newKeys.push_back ({ drop.device, drop.channel, old.outChannel });
        }
        else
        {
            newKeys.push_back ({ old.device, old.inChannel, outputStrips[(size_t) d.index].channel });
        }
    }

    patchbay.edit (
        [&oldKeys, &newKeys, move = moveGrabbed] (core::Layout& l)
        {
            // New connections are made first and, for a move, the old ones removed after, all
            // inside one edit under one name. A copy leaves out the second part.
            for (const auto& k : newKeys)
                l.connect (k.device, k.inChannel, k.outChannel, true);
            if (move)
                for (const auto& k : oldKeys)
                    l.connect (k.device, k.inChannel, k.outChannel, false);
        },
        moveGrabbed ? "cable move" : "cable copy");

    // The selection follows the cables to their new keys, so they can be grabbed again right away.
    selectedCables = newKeys;
}

//==============================================================================
void PatchView::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto h = hitAt (e.getPosition());
    // Holds the changes to both channels of a pair together as one step.
    const Patchbay::Step step (patchbay, "");

    if (h.kind == Kind::trimKnob && validInput (h.index))
    {
        const auto& s = inputStrips[(size_t) h.index];
        for (const int ch : channelsOf (s))
            patchbay.setInputTrimDb (s.device, ch, 0.0f);
    }
    else if (h.kind == Kind::inputFader && validInput (h.index))
    {
        const auto& s = inputStrips[(size_t) h.index];
        for (const int ch : channelsOf (s))
            patchbay.setInputVolumeDb (s.device, ch, 0.0f);
    }
    else if (h.kind == Kind::outputFader && validOutput (h.index))
    {
        for (const int ch : channelsOf (outputStrips[(size_t) h.index]))
            patchbay.setOutputVolumeDb (ch, 0.0f);
    }
    else if (h.kind == Kind::cable && validCable (h.index))
    {
        // The selection is narrowed to this cable first, because removeSelected takes out
        // everything selected and others may be.
        selectedCables = { keyOf (cables[(size_t) h.index]) };
        removeSelected();
    }
}

void PatchView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Above the middle of the cable band the wheel belongs to the input row,
    // below it to the output row, wherever the strips end.
    const auto band = geometry().cableBand;
    const bool input = e.getPosition().y < band.getY() + band.getHeight() / 2;
    // The stronger axis wins, so the row scrolls with a vertical wheel as well as with a sideways
    // swipe.
    const float delta = std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? wheel.deltaX : wheel.deltaY;
    auto row = scrollRow (input);

    // A wheel delta of 0.1 moves the row by 40 pixels, and a positive delta scrolls back towards
    // the start. At either end nothing moves and no repaint is needed.
    if (scrollTo (row.scroll, row.content, getWidth(), row.scroll - juce::roundToInt (delta * 400.0f)))
    {
        repaint();
        followLayout();
    }
}

bool PatchView::undoShortcut (Patchbay& patchbay, const juce::KeyPress& key)
{
    // The flags also carry mouse buttons. Masking them leaves the keyboard modifiers, so a held
    // button does not spoil the exact comparisons below.
    const auto keyboard = key.getModifiers().getRawFlags()
        & (juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier
           | juce::ModifierKeys::commandModifier);

    if (key.getKeyCode() != 'Z' && key.getKeyCode() != 'z')
        return false;

    // Compared for equality, so an additional modifier such as alt matches neither shortcut and
    // the key is reported as not handled.
    if (keyboard == juce::ModifierKeys::commandModifier)
        patchbay.undo();
    else if (keyboard == (juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier))
        patchbay.redo();
    else
        return false;

    return true;
}

//==============================================================================
void PatchView::removeSelected()
{
    if (selectedCables.empty())
        return;

    // Copied before the selection is emptied, since the edit still needs the keys. The selection
    // then no longer names cables that are about to go.
    const auto keys = selectedCables;
    selectedCables.clear();
    patchbay.edit (
        [&keys] (core::Layout& l)
        {
            for (const auto& k : keys)
                l.connect (k.device, k.inChannel, k.outChannel, false);
        },
        "cable removal");
    repaint();
}

// Serves the press, where the index comes straight from the hit test. It turns the index into a
// grip so that press and drag share moveFader.
void PatchView::setFaderFromY (const Hit& hit, int y)
{
    if (hit.kind == Kind::inputFader && validInput (hit.index))
        moveFader (gripOf (inputStrips[(size_t) hit.index], true), true, y);
    else if (hit.kind == Kind::outputFader && validOutput (hit.index))
        moveFader (gripOf (outputStrips[(size_t) hit.index], false), false, y);
}

bool PatchView::moveFader (const Grip& grip, bool input, int y)
{
    const auto place = placeOf (patchbay.layout, grip.input, grip.uid, grip.channel);
    const int top = PatchGeometry::faderTopOf (input, placedHeight());
    const auto dB = faderDb (y, top);

    // Both channels of a pair are set to the same level, so a difference between them is lost once
    // the fader is moved.
    for (const int ch : place.channels)
    {
        if (input)
            patchbay.setInputVolumeDb (place.device, ch, dB);
        else
            patchbay.setOutputVolumeDb (ch, dB);
    }
    // False tells the caller that the strip is gone and nothing was set; mouseDrag then lets go of
    // it.
    return ! place.channels.empty();
}
} // namespace tl
