/*
 * Builds the popup menus of the patch view and carries out what is picked in them. A builder fills
 * a menu and, where the choice depends on it, a list of device uids or strip keys; the matching
 * show method opens the menu asynchronously and hands that list to the result method when a choice
 * arrives. The layout can change in between, so the handlers for input devices check index and uid
 * again before writing. Strip changes go through patchbay.edit, while changes to the device set
 * are written straight into the layout under a Step and then followed by deviceSetChanged.
 */
#include "ui/PatchView.h"

#include <algorithm>

namespace tl
{
namespace
{
// Item ids shared by the device menus and their result handlers.
constexpr int removeDeviceId = 1;
// The four whole-device ids must stay consecutive and in this order: the result handlers test the
// range from showAllId to splitAllId, and doStripItem uses the distance from showAllId as an index
// into its step names.
constexpr int showAllId = 11;
constexpr int hideUnusedId = 12;
constexpr int pairAllId = 13;
constexpr int splitAllId = 14;
// Device items count up from here, so id 101 is entry 0 of the uid list built with the menu and
// 103 is entry 2. The base lies above the strip item ids so that the two ranges cannot meet.
constexpr int firstDeviceId = 101;

/** The options every menu of the view is shown with: at the mouse pointer,
    or at what the keyboard opened it on. */
juce::PopupMenu::Options atMouse (juce::Rectangle<int> anchor)
{
    // An anchor with no area means there is no place on screen to attach the menu to, so the mouse
    // position is used instead.
    if (! anchor.isEmpty())
        return juce::PopupMenu::Options().withTargetScreenArea (anchor);

    // The pointer becomes a target area of one pixel, which lets both cases return the same kind
    // of options.
    const auto p = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition();
    return juce::PopupMenu::Options().withTargetScreenArea ({ juce::roundToInt (p.x), juce::roundToInt (p.y), 1, 1 });
}

// Joins name, channel count and direction, so a device with two inputs reads as its name followed
// by "2 in". The name is UTF-8 and has to be decoded as such, or accented letters would come out
// wrong.
juce::String deviceItemText (const device::DeviceInfo& info, bool input)
{
    return juce::String::fromUTF8 (info.name.c_str()) + "   " + juce::String (input ? info.inputs : info.outputs)
        + (input ? " in" : " out");
}

// Devices are compared by uid and not by name, since two units of the same model may carry the
// same name.
bool isLayoutInput (const core::Layout& layout, const std::string& uid)
{
    return std::any_of (layout.inputs.begin(), layout.inputs.end(),
                        [&uid] (const core::InputDevice& d) { return d.uid == uid; });
}

std::string presentName (const Patchbay& patchbay, const std::string& uid)
{
    for (const auto& info : patchbay.devices)
        if (info.uid == uid)
            return info.name;
    // A device that is not in the present list yields an empty name, which inputHeaderMenu later
    // shows as "this device".
    return {};
}

/** Present devices with inputs that the layout does not use yet, in device-list order. */
std::vector<const device::DeviceInfo*> unusedInputs (const Patchbay& patchbay)
{
    // The pointers lead into patchbay.devices and hold only as long as that list is unchanged.
    // Callers therefore copy the uid out at once and keep no pointer in the menu.
    std::vector<const device::DeviceInfo*> result;
    for (const auto& info : patchbay.devices)
        if (info.inputs > 0 && ! isLayoutInput (patchbay.layout, info.uid))
            result.push_back (&info);
    return result;
}

/** The controller's rule after the view changed the device set directly on the
    layout: the session must follow now, not after the notification delay. */
void deviceSetChanged (Patchbay& patchbay)
{
    // Direct writes to the layout bypass patchbay.edit, so the change is marked as modified, the
    // save timer started and the listeners told by hand. Call this after the layout is complete,
    // because reconcile works on what it finds there.
    patchbay.modified = true;
    patchbay.startTimer (Patchbay::saveTimer, 500);
    patchbay.sendChangeMessage();
    patchbay.reconcile();
}

// The device index is ignored for outputs, which form one list, so callers may pass −1 there.
std::vector<core::Strip> stripsOf (const core::Layout& layout, bool input, int device)
{
    return input ? layout.inputStrips (device) : layout.outputStrips();
}

/** The strip whose first or second channel is c; a strip with channel −1 when none. */
core::Strip stripHolding (const std::vector<core::Strip>& strips, int c)
{
    // The second channel is compared only when there is one. Otherwise a search for −1 would match
    // the first mono strip, whose channel2 is negative.
    for (const auto& s : strips)
        if (s.channel == c || (s.channel2 >= 0 && s.channel2 == c))
            return s;
    return {};
}

/** The strip whose first channel is c; a strip with channel −1 when none. */
core::Strip stripStarting (const std::vector<core::Strip>& strips, int c)
{
    for (const auto& s : strips)
        if (s.channel == c)
            return s;
    return {};
}

// Input and output channels are different types, so the function passed in must accept either, as
// a lambda with an auto parameter does. With an input index out of range it is not called at all,
// and the edit does nothing.
template <typename Fn>
void withChannels (core::Layout& layout, bool input, int device, Fn&& fn)
{
    if (! input)
        fn (layout.outputs);
    else if (juce::isPositiveAndBelow (device, (int) layout.inputs.size()))
        fn (layout.inputs[(size_t) device].channels);
}

void setHiddenFlags (core::Layout& layout, bool input, int device, const core::Strip& strip, bool hidden)
{
    withChannels (layout, input, device,
                  [&] (auto& channels)
                  {
                      // A stereo strip hides or shows as a whole, so both channels get the flag.
                      // For a mono strip the negative channel2 fails the range check and is
                      // skipped.
                      for (const int c : { strip.channel, strip.channel2 })
                          if (juce::isPositiveAndBelow (c, (int) channels.size()))
                              channels[(size_t) c].hidden = hidden;
                  });
}

// Ends a pair by clearing the link stored at its first channel; the second channel is not written.
// Mono strips are left as they are.
void unpair (core::Layout& layout, bool input, int device, const core::Strip& strip)
{
    if (! strip.isStereo())
        return;

    withChannels (layout, input, device,
                  [&] (auto& channels)
                  {
                      if (juce::isPositiveAndBelow (strip.channel, (int) channels.size()))
                          channels[(size_t) strip.channel].pair = -1;
                  });
}

bool routeTouches (const core::Route& route, bool input, int device, const core::Strip& strip)
{
    // The second channel counts only for a stereo strip, so a cable on either half of a pair is
    // enough to mark the strip as used.
    const auto holds = [&strip] (int c) { return c == strip.channel || (strip.isStereo() && c == strip.channel2); };
    return input ? (route.device == device && holds (route.channel)) : holds (route.output);
}

/** One of the four whole-device items on layout input device d, or on the outputs when d is −1. */
void applyStripItem (core::Layout& layout, int d, int id)
{
    const bool input = d >= 0;
    // Taken before anything is changed, so the loop below runs over a fixed list while the layout
    // is being edited.
    const auto listed = stripsOf (layout, input, d);

    if (id == pairAllId)
    {
        // Stays 0 when the device index is out of range, and then the pairing loop does not run.
        int count = 0;
        withChannels (layout, input, d, [&count] (auto& channels) { count = (int) channels.size(); });

        // k is the second channel of each pair: a device with five channels gets 0/1 and 2/3, and
        // channel 4 is not paired. A device with one channel gets no pair.
        for (int k = 1; k < count; k += 2)
        {
            if (input)
                layout.pairInputs (d, k - 1, k);
            else
                layout.pairOutputs (k - 1, k);
        }
        return;
    }

    for (const auto& old : listed)
    {
        // Looks the strip up again by its first channel, because earlier rounds may have altered
        // the layout. One that no longer starts there is skipped.
        const auto strip = stripStarting (stripsOf (layout, input, d), old.channel);
        if (strip.channel < 0)
            continue;

        if (id == showAllId)
        {
            setHiddenFlags (layout, input, d, strip, false);
        }
        else if (id == hideUnusedId)
        {
            // Routes are checked against the present layout, so a strip with a cable on either of
            // its channels stays as it is. Strips that were hidden already and have cables are not
            // shown by this item.
            const bool used = std::any_of (layout.routes.begin(), layout.routes.end(),
                                           [&] (const core::Route& r) { return routeTouches (r, input, d, strip); });
            if (! used)
                setHiddenFlags (layout, input, d, strip, true);
        }
        else if (id == splitAllId)
        {
            unpair (layout, input, d, strip);
        }
    }
}

/** Appends the four items that rearrange all channels of one device. */
void addStripItems (juce::PopupMenu& menu, int hidden)
{
    // Disabled when nothing is hidden, since it would have no effect. The other three items stay
    // enabled and may turn out to change nothing.
    menu.addItem (showAllId, "Show all channels", hidden > 0);
    menu.addItem (hideUnusedId, "Hide channels without cables");
    menu.addSeparator();
    menu.addItem (pairAllId, "Pair all as stereo");
    menu.addItem (splitAllId, "Split all pairs");
}

/** Applies one whole-device item through the controller, so a choice that
    changes nothing is not broadcast. */
void doStripItem (Patchbay& patchbay, int device, int id)
{
    // Indexed by id − showAllId, so pairAllId (13) gives entry 2, "pair all as stereo". The order
    // must match the ids above; the clamp keeps an id outside the range from reading past the
    // array.
    static constexpr const char* stepNames[] = { "show all channels", "hide channels without cables",
                                                 "pair all as stereo", "split all pairs" };
    patchbay.edit ([device, id] (core::Layout& layout) { applyStripItem (layout, device, id); },
                   stepNames[juce::jlimit (showAllId, splitAllId, id) - showAllId]);
}

bool isListed (const std::vector<PatchView::StripKey>& keys, const PatchView::StripKey& key)
{
    return std::find (keys.begin(), keys.end(), key) != keys.end();
}
} // namespace

//==============================================================================
void PatchView::setStripHidden (core::Layout& layout, const StripKey& key, bool hidden)
{
    // Searches both channels of a strip, so the key still finds its strip when that channel has
    // become the second half of a pair. Then the whole pair is hidden or shown.
    const auto strip = stripHolding (stripsOf (layout, key.input, key.device), key.channel);
    if (strip.channel >= 0)
        setHiddenFlags (layout, key.input, key.device, strip, hidden);
}

void PatchView::splitStrip (core::Layout& layout, const StripKey& key)
{
    // Like setStripHidden, this accepts a key that names either half of the pair.
    unpair (layout, key.input, key.device, stripHolding (stripsOf (layout, key.input, key.device), key.channel));
}

//==============================================================================
PatchView::DeviceMenu PatchView::inputHeaderMenu (int device) const
{
    // Stays empty when the device index is out of range. Otherwise the uids list runs parallel to
    // the device items in the submenu, and inputHeaderMenuResult needs that same list to decode
    // the id.
    DeviceMenu result;
    const auto& layout = patchbay.layout;
    if (! juce::isPositiveAndBelow (device, (int) layout.inputs.size()))
        return result;

    juce::PopupMenu others;
    for (const auto* info : unusedInputs (patchbay))
    {
        // The id is taken from the list size before the uid is added, so the first device gets 101
        // and index 0. Swapping the two lines would shift every choice by one.
        others.addItem (firstDeviceId + result.uids.size(), deviceItemText (*info, true));
        result.uids.add (info->uid);
    }

    // Remains 0 when the view has no group for this device, which disables "Show all channels".
    int hidden = 0;
    for (const auto& g : groups)
        if (g.device == device)
            hidden = g.hidden;

    addStripItems (result.menu, hidden);
    result.menu.addSeparator();
    result.menu.addSubMenu ("Use another device here (keeps the cables)", others, others.getNumItems() > 0);

    const auto& name = layout.inputs[(size_t) device].name;
    result.menu.addItem (removeDeviceId,
                         "Remove "
                             + (name.empty() ? juce::String ("this device") : juce::String::fromUTF8 (name.c_str()))
                             + " and its cables");
    return result;
}

void PatchView::inputHeaderMenuResult (int device, const juce::StringArray& uids, int result)
{
    // The menu was open for an unknown time, so the index and uid are checked here again and not
    // taken over from the moment the menu was built.
    auto& layout = patchbay.layout;

    if (result == removeDeviceId)
    {
        if (! juce::isPositiveAndBelow (device, (int) layout.inputs.size()))
            return;

        // The Step must exist before the layout is touched and stay alive until the end of the
        // branch, so that the erased device and its routes belong to the same step.
        const Patchbay::Step step (patchbay, "input device removal");
        layout.inputs.erase (layout.inputs.begin() + device);

        std::vector<core::Route> kept;
        // Routes refer to inputs by index, so erasing one moves the later ones down. After
        // removing device 1, its own routes are dropped, a route on device 2 becomes device 1, and
        // one on device 0 is unchanged.
        for (auto route : layout.routes)
        {
            if (route.device == device)
                continue;
            if (route.device > device)
                --route.device;
            kept.push_back (route);
        }
        layout.routes = std::move (kept);

        deviceSetChanged (patchbay);
        // The session may keep running on the same devices; the route table must
        // still lose the removed device's routes and follow the new indices.
        patchbay.sendLayout();
    }
    else if (result >= showAllId && result <= splitAllId)
    {
        doStripItem (patchbay, device, result);
    }
    else if (juce::isPositiveAndBelow (result - firstDeviceId, uids.size()))
    {
        // Refuses a device that has meanwhile been added to the layout, which would otherwise be
        // listed twice under one uid.
        const auto uid = uids[result - firstDeviceId].toStdString();
        if (uid.empty() || ! juce::isPositiveAndBelow (device, (int) layout.inputs.size())
            || isLayoutInput (layout, uid))
            return;

        const Patchbay::Step step (patchbay, "input device replacement");
        // Only uid and name are exchanged. Channels stay in place and routes hold the device's
        // index, which does not change, so the cables carry over to the new device.
        auto& replaced = layout.inputs[(size_t) device];
        replaced.uid = uid;
        replaced.name = presentName (patchbay, uid);
        deviceSetChanged (patchbay);
    }
}

void PatchView::showInputHeaderMenu (int device)
{
    if (! juce::isPositiveAndBelow (device, (int) patchbay.layout.inputs.size()))
        return;

    auto built = inputHeaderMenu (device);
    // The callback runs after this method has returned, so it holds copies and a weak reference:
    // the view may be gone by then. A result of 0 means the menu was dismissed without a choice.
    built.menu.showMenuAsync (atMouse (menuAnchor),
                              [view = juce::WeakReference<PatchView> (this), device, uids = built.uids] (int result)
                              {
                                  if (view != nullptr && result != 0)
                                      view->inputHeaderMenuResult (device, uids, result);
                              });
}

//==============================================================================
PatchView::DeviceMenu PatchView::outputMenu() const
{
    DeviceMenu result;
    for (const auto& info : patchbay.devices)
    {
        if (info.outputs <= 0)
            continue;

        // The tick marks the output device the layout uses now. If that device is not present, no
        // item is ticked.
        result.menu.addItem (firstDeviceId + result.uids.size(), deviceItemText (info, false), true,
                             info.uid == patchbay.layout.outputUid);
        result.uids.add (info.uid);
    }

    // A disabled line, so the menu is not blank. Its id lies outside both ranges that
    // outputMenuResult handles.
    if (result.uids.isEmpty())
        result.menu.addItem (removeDeviceId, "no output devices", false);

    if (outputTotal > 0)
    {
        result.menu.addSeparator();
        addStripItems (result.menu, outputHidden);
    }
    return result;
}

void PatchView::outputMenuResult (const juce::StringArray& uids, int result)
{
    if (result >= showAllId && result <= splitAllId)
    {
        // Device −1 selects the outputs in applyStripItem.
        doStripItem (patchbay, -1, result);
    }
    else if (juce::isPositiveAndBelow (result - firstDeviceId, uids.size()))
    {
        auto& layout = patchbay.layout;
        const Patchbay::Step step (patchbay, "output device choice");
        layout.outputUid = uids[result - firstDeviceId].toStdString();
        // Looked up after the uid is set, so that name and uid describe the same device.
        layout.outputName = presentName (patchbay, layout.outputUid);
        deviceSetChanged (patchbay);
    }
}

void PatchView::showOutputMenu()
{
    auto built = outputMenu();
    built.menu.showMenuAsync (atMouse (menuAnchor),
                              [view = juce::WeakReference<PatchView> (this), uids = built.uids] (int result)
                              {
                                  if (view != nullptr && result != 0)
                                      view->outputMenuResult (uids, result);
                              });
}

//==============================================================================
PatchView::DeviceMenu PatchView::addInputMenu() const
{
    DeviceMenu result;
    for (const auto* info : unusedInputs (patchbay))
    {
        // Ids start at 1 here because this menu has no other items; addInputMenuResult subtracts
        // the same 1.
        result.menu.addItem (1 + result.uids.size(), deviceItemText (*info, true));
        result.uids.add (info->uid);
    }

    if (result.uids.isEmpty())
        result.menu.addItem (1, "no other input devices", false);
    return result;
}

void PatchView::addInputMenuResult (const juce::StringArray& uids, int result)
{
    // Also turns away the placeholder item, since the uid list is empty then.
    if (! juce::isPositiveAndBelow (result - 1, uids.size()))
        return;

    auto& layout = patchbay.layout;
    const auto uid = uids[result - 1].toStdString();
    if (uid.empty() || isLayoutInput (layout, uid))
        return;

    const Patchbay::Step step (patchbay, "new input device");
    // Appended at the end, so the device indices held by existing routes remain valid.
    layout.inputs.push_back ({ uid, presentName (patchbay, uid), {} });
    deviceSetChanged (patchbay);
}

void PatchView::showAddInputMenu()
{
    auto built = addInputMenu();
    built.menu.showMenuAsync (atMouse (menuAnchor),
                              [view = juce::WeakReference<PatchView> (this), uids = built.uids] (int result)
                              {
                                  if (view != nullptr && result != 0)
                                      view->addInputMenuResult (uids, result);
                              });
}

//==============================================================================
juce::PopupMenu PatchView::prepareCableMenu (int cable)
{
    juce::PopupMenu menu;
    if (! validCable (cable))
        return menu;

    // A cable outside the selection replaces it, while one inside leaves it alone. The menu thus
    // acts on the whole selection if opened on one of its cables, and on that single cable
    // otherwise.
    const auto key = keyOf (cables[(size_t) cable]);
    if (std::find (selectedCables.begin(), selectedCables.end(), key) == selectedCables.end())
    {
        selectedCables = { key };
        repaint();
    }

    const auto count = selectedCables.size();
    menu.addItem (1, count < 2 ? juce::String ("Remove cable") : "Remove " + juce::String ((int) count) + " cables");
    menu.addItem (2, "Remove all cables");
    return menu;
}

void PatchView::cableMenuResult (int result)
{
    if (result == 1)
    {
        // Works on the selection as it is when the choice arrives, not on a copy made when the
        // menu opened.
        removeSelected();
    }
    else if (result == 2)
    {
        selectedCables.clear();
        patchbay.clearRoutes();
        repaint();
    }
}

void PatchView::showCableMenu()
{
    // Reads pressed.index, so mouseDown must not clear pressed until this has returned. An invalid
    // cable gives an empty menu, and none is shown.
    auto menu = prepareCableMenu (pressed.index);
    if (menu.getNumItems() == 0)
        return;

    menu.showMenuAsync (atMouse (menuAnchor),
                        [view = juce::WeakReference<PatchView> (this)] (int result)
                        {
                            if (view != nullptr && result != 0)
                                view->cableMenuResult (result);
                        });
}

//==============================================================================
PatchView::StripMenu PatchView::prepareStripMenu (const StripKey& key)
{
    // Same rule as for cables: a strip outside the selection becomes the selection, one inside
    // keeps the others with it.
    if (! isListed (selectedStrips, key))
    {
        selectedStrips = { key };
        repaint();
    }

    StripMenu result;
    // A copy, so that the result applies to the strips the menu text described even if the
    // selection changes while it is open.
    result.keys = selectedStrips;
    const auto& sel = result.keys;
    const auto& layout = patchbay.layout;

    std::vector<core::Strip> found;
    int stereo = 0;
    int hidden = 0;
    for (const auto& k : sel)
    {
        // Keeps found parallel to sel. A key whose strip is gone adds an entry with channel −1,
        // which counts as neither stereo nor hidden.
        found.push_back (stripStarting (stripsOf (layout, k.input, k.device), k.channel));
        const auto& s = found.back();
        stereo += (s.channel >= 0 && s.isStereo()) ? 1 : 0;
        hidden += (s.channel >= 0 && s.hidden) ? 1 : 0;
    }

    // Pairing needs two mono strips on the same side and, for inputs, on the same device. Both
    // must still exist in the layout.
    const bool twoSingles = sel.size() == 2 && sel[0].input == sel[1].input
        && (! sel[0].input || sel[0].device == sel[1].device) && found[0].channel >= 0 && ! found[0].isStereo()
        && found[1].channel >= 0 && ! found[1].isStereo();

    if (twoSingles)
    {
        // Channels are stored from 0 and shown from 1, lower one first: keys with channels 3 and 2
        // read "3/4".
        const auto a = std::min (sel[0].channel, sel[1].channel) + 1;
        const auto b = std::max (sel[0].channel, sel[1].channel) + 1;
        result.menu.addItem (1, "Make stereo pair " + juce::String (a) + "/" + juce::String (b));
    }
    else if (sel.size() == 2)
    {
        result.menu.addItem (1, "Make stereo pair (two single channels of one device)", false);
    }
    else
    {
        result.menu.addItem (1, "Make stereo pair (select two channels: click one, shift-click the other)", false);
    }

    juce::String split = stereo >= 2 ? "Split pairs" : "Split pair";
    if (sel.size() == 1 && found[0].channel >= 0 && found[0].isStereo())
        split = "Split pair " + juce::String (found[0].channel + 1) + "/" + juce::String (found[0].channel2 + 1);
    result.menu.addItem (2, split, stereo > 0);

    result.menu.addSeparator();

    // A mixed selection offers "Hide": with three strips of which two are hidden, 2 is not 3, so
    // show is false and the choice hides all three.
    result.show = hidden == (int) sel.size();
    result.menu.addItem (3, result.show ? "Show" : "Hide");

    if (addStripExtras && sel.size() == 1)
        addStripExtras (result.menu, sel[0]);

    return result;
}

void PatchView::stripMenuResult (const std::vector<StripKey>& keys, bool show, int result)
{
    if (result == 0)
        return;

    // Ids from stripExtraFirstId up belong to whoever installed the extra items. They are passed
    // on without an edit and leave the selection as it is.
    if (result >= stripExtraFirstId)
    {
        if (stripExtraChosen && keys.size() == 1)
            stripExtraChosen (keys[0], result);
        return;
    }

    // keys is captured by reference, so edit has to run this function before it returns. The
    // pairing conditions are tested again because the handler takes its keys and result from the
    // caller.
    patchbay.edit (
        [&keys, show, result] (core::Layout& layout)
        {
            if (result == 1 && keys.size() == 2 && keys[0].input == keys[1].input
                && (! keys[0].input || keys[0].device == keys[1].device))
            {
                if (keys[0].input)
                    layout.pairInputs (keys[0].device, keys[0].channel, keys[1].channel);
                else
                    layout.pairOutputs (keys[0].channel, keys[1].channel);
            }
            else if (result == 2)
            {
                for (const auto& k : keys)
                    splitStrip (layout, k);
            }
            else if (result == 3)
            {
                // The item read "Show" exactly when every selected strip was hidden.
                for (const auto& k : keys)
                    setStripHidden (layout, k, ! show);
            }
        },
        result == 1 ? "stereo pair" : result == 2 ? "pair split" : show ? "show channels" : "hide channels");

    // Keys name a strip by its first channel, and pairing or splitting changes which strips exist,
    // so the old selection is dropped.
    selectedStrips.clear();
    repaint();
}

void PatchView::showStripMenu (const StripKey& key)
{
    auto built = prepareStripMenu (key);
    built.menu.showMenuAsync (
        atMouse (menuAnchor),
        [view = juce::WeakReference<PatchView> (this), keys = built.keys, show = built.show] (int result)
        {
            if (view != nullptr && result != 0)
                view->stripMenuResult (keys, show, result);
        });
}
} // namespace tl
