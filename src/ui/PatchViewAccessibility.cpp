/*
 * Presents the patch view to screen readers as a tree of child components, each holding a record
 * of its title, callbacks and place. followAccessibleFocus() creates the tree on its first call
 * and has it brought up to date when the geometry key or the drawn texts change. An update derives
 * all records again, then either builds new components or refills the existing ones, and places
 * them in both cases. The callbacks hold the view and an index or key, and look up strips, levels
 * and layout when they run. announceValues() works on the same tree, comparing each value's text
 * with the one stored last and reporting the differences.
 */
#include "ui/PatchViewAccessibility.h"

#include <cmath>

namespace tl
{
namespace
{
using Role = juce::AccessibilityRole;
using StopKind = PatchView::Stop::Kind;
using Traits = AccessibleElement::Traits;

juce::String fromUtf8 (const std::string& s)
{
    // The length is passed along, so the conversion doesn't depend on a terminating zero.
    return juce::String::fromUTF8 (s.data(), (int) s.size());
}

/** "3", or "3 and 4" for a stereo strip: channels counted from 1. */
juce::String channelText (const PatchView::Strip& s)
{
    return s.channel2 >= 0 ? juce::String (s.channel + 1) + " and " + juce::String (s.channel2 + 1) : juce::String (s.channel + 1);
}

juce::String inputName (const core::Layout& layout, int device)
{
    // A device index outside the layout is treated like an empty name: both end in the general
    // words below, so a title built on this has a device part in either case.
    const auto name = juce::isPositiveAndBelow (device, (int) layout.inputs.size()) ? fromUtf8 (layout.inputs[(size_t) device].name)
                                                                                    : juce::String();
    return name.isEmpty() ? juce::String ("input device") : name;
}

juce::String outputName (const core::Layout& layout)
{
    return layout.outputName.empty() ? juce::String ("output device") : fromUtf8 (layout.outputName);
}

/** A meter's level as read out: whole dB, or "silent". */
juce::String levelText (float level)
{
    // Written as a negated comparison so that NaN counts as silent too. The threshold is −60 dB,
    // which keeps zero and negative levels away from the logarithm.
    if (! (level > 0.001f))
        return "silent";
    // A level of 0.5 gives 20 · log10 (0.5) = −6.02 and reads "-6 dB". Rounding also keeps small
    // meter movements from changing the text, which is what announceValues() compares.
    return juce::String (juce::roundToInt (20.0f * std::log10 (level))) + " dB";
}

juce::String levelsText (std::pair<float, float> levels, bool stereo)
{
    if (! stereo)
        return levelText (levels.first);
    return "left " + levelText (levels.first) + ", right " + levelText (levels.second);
}

/** The handler of one element: its title, value, state and actions. */
class ElementHandler final : public juce::AccessibilityHandler
{
public:
    // The role is fixed when the handler is built, while titles and states are read from the
    // traits on each call. That holds together because traits are replaced in place only where
    // role and title stay the same.
    ElementHandler (AccessibleElement& e, juce::AccessibilityActions elementActions, Interfaces elementInterfaces)
        : AccessibilityHandler (e, e.traits.role, std::move (elementActions), std::move (elementInterfaces)),
          element (e)
    {
    }

    juce::String getTitle() const override { return element.traits.title; }
    juce::String getDescription() const override { return element.traits.description; }

    juce::AccessibleState getCurrentState() const override
    {
        auto state = AccessibilityHandler::getCurrentState();
        // The base class reports no focusable state while a modal component blocks the view;
        // adding flags to that would offer an element that can't be used.
        if (! state.isFocusable())
            return state; // behind a modal component

        // Strips scrolled out of the row are still there to be read; focusing
        // one scrolls it in.
        state = state.withAccessibleOffscreen();
        // The presence of the callback makes the element checkable, and its result sets the tick.
        // An element without one must not be given the flag, or it would read as an unticked box.
        if (element.traits.checked != nullptr)
        {
            state = state.withCheckable();
            if (element.traits.checked())
                state = state.withChecked();
        }
        // The same scheme for selection, which the cables use.
        if (element.traits.selected != nullptr)
        {
            state = state.withSelectable();
            if (element.traits.selected())
                state = state.withSelected();
        }
        return state;
    }

private:
    AccessibleElement& element;
};

/** A value as read out and, for volume and trim, set by a reader. */
class ElementValue final : public juce::AccessibilityValueInterface
{
public:
    explicit ElementValue (AccessibleElement& e) : element (e) {}

    // Without a setter the value is read-only, as for the meters and a strip's summary.
    bool isReadOnly() const override { return element.traits.set == nullptr; }
    // Elements that have just a text report 0 as their number.
    double getCurrentValue() const override { return element.traits.get != nullptr ? element.traits.get() : 0.0; }
    // Called without a null check: createAccessibilityHandler() builds this interface only for
    // elements that have a value text.
    juce::String getCurrentValueAsString() const override { return element.traits.valueText(); }

    void setValue (double v) override
    {
        // Limits the number to the element's range before it reaches the view: 9 on a volume
        // slider is set as 6.
        if (element.traits.set != nullptr)
            element.traits.set (juce::jlimit (element.traits.minimum, element.traits.maximum, v));
    }

    void setValueAsString (const juce::String& text) override
    {
        // "-3 dB", "+1.5", "off": what the reader shows is what it may type.
        const auto t = text.trim();
        // "off" stands for the bottom of the range, −60 on a volume slider. Otherwise everything
        // but signs, digits and points is dropped, so "-3 dB" becomes "-3" and then −3.0;
        // setValue() applies the limits.
        setValue (t.equalsIgnoreCase ("off") ? element.traits.minimum : t.retainCharacters ("+-.0123456789").getDoubleValue());
    }

    AccessibleValueRange getRange() const override
    {
        // An empty range goes with the read-only state, since minimum and maximum have a meaning
        // just for elements that can be set.
        if (element.traits.set == nullptr)
            return {};
        return { { element.traits.minimum, element.traits.maximum }, element.traits.interval };
    }

private:
    AccessibleElement& element;
};

} // namespace

// Appends the controls inside a strip to its children: the jack, then either edit mode's switches
// or volume, level and mute. Input i is the index in the view's row, not the channel. Each part
// gets the strip's own stop, so the keyboard stays on the strip whichever part a reader is on.
// allTraits() relies on the jack coming first when it inserts the trim.
void PatchAccessibility::addStripParts (Traits& strip, PatchView& view, bool input, int i)
{
    const auto& g = view.geometry();
    const auto& parts = input ? g.inputs : g.outputs;
    if (! juce::isPositiveAndBelow (i, (int) parts.size()))
        return;
    const auto& gs = parts[(size_t) i];
    // Copied because the callbacks outlive the strip record passed in, which is moved on after
    // this returns.
    const auto stop = strip.stop;

    Traits jack;
    jack.role = Role::button;
    jack.title = "jack";
    jack.description = "Starts a cable here, or ends the one being placed";
    jack.press = [&view, stop] { view.pressJack (stop, {}); };
    jack.stop = stop;
    jack.area = gs.jackPart.area;
    strip.children.push_back (jack);

    // The two modes have different parts, so switching changes the number of children or their
    // titles, and update() builds new components.
    if (view.editMode)
    {
        Traits shown;
        shown.role = Role::toggleButton;
        shown.title = "shown";
        shown.checked = [&view, input, i]
        {
            const auto& strips = input ? view.inputStrips : view.outputStrips;
            // The index is checked again on each call, because a rebuild can leave fewer strips
            // before these traits are replaced. The same holds for the other callbacks here.
            return juce::isPositiveAndBelow (i, (int) strips.size()) && ! strips[(size_t) i].hidden;
        };
        // Press and toggle share one function, so the switch reacts once to whichever of the two a
        // reader sends.
        shown.press = shown.toggle = [&view, input, i] { view.toggleShown (input, i); };
        shown.stop = stop;
        shown.area = gs.showSwitch.area;
        strip.children.push_back (shown);

        const auto& strips = input ? view.inputStrips : view.outputStrips;
        // The switch exists just for strips that can pair. When that changes, the strip's child
        // count goes from 2 to 3 or back, which counts as a new shape.
        if (view.pairable (strips[(size_t) i], input))
        {
            Traits pair;
            pair.role = Role::toggleButton;
            pair.title = "stereo pair";
            pair.checked = [&view, input, i]
            {
                const auto& list = input ? view.inputStrips : view.outputStrips;
                return juce::isPositiveAndBelow (i, (int) list.size()) && list[(size_t) i].width == 2;
            };
            pair.press = pair.toggle = [&view, input, i] { view.togglePair (input, i); };
            pair.stop = stop;
            pair.area = gs.pairSwitch.area;
            strip.children.push_back (pair);
        }
        return;
    }

    // The range runs from −60 to +6 dB in steps of 0.1. Getter and text both ask the view for the
    // first channel's volume, so for a stereo strip that channel speaks for the pair.
    Traits volume;
    volume.role = Role::slider;
    volume.title = "volume";
    volume.minimum = -60.0;
    volume.maximum = 6.0;
    volume.interval = 0.1;
    volume.get = [&view, input, i] { return (double) view.stripVolume (input, i); };
    volume.valueText = [&view, input, i] { return PatchView::dbText (view.stripVolume (input, i), true); };
    volume.set = [&view, input, i] (double v) { view.setStripVolume (input, i, (float) v); };
    volume.stop = stop;
    volume.area = gs.fader.area;
    strip.children.push_back (volume);

    Traits meter;
    meter.role = Role::progressBar;
    meter.title = "level";
    meter.valueText = [&view, input, i]
    {
        const auto& levels = input ? view.inputLevels : view.outputLevels;
        const auto& strips = input ? view.inputStrips : view.outputStrips;
        // Levels and strips are separate vectors, so the index is checked against both before the
        // pair is read. The second channel decides between one level and "left …, right …".
        return juce::isPositiveAndBelow (i, (int) levels.size()) && juce::isPositiveAndBelow (i, (int) strips.size())
                 ? levelsText (levels[(size_t) i], strips[(size_t) i].channel2 >= 0)
                 : juce::String ("silent");
    };
    meter.stop = stop;
    // One element covers both meter bars, as they are read out in one text.
    meter.area = gs.meters[0].getUnion (gs.meters[1]);
    strip.children.push_back (meter);

    Traits mute;
    mute.role = Role::toggleButton;
    mute.title = "mute";
    mute.checked = [&view, input, i]
    {
        // Mute isn't part of a strip's record, so it is read from the layout by the strip's first
        // channel. The strip's indices date from the last rebuild, hence the range checks on
        // device and channel.
        const auto& layout = view.patchbay.layout;
        if (input && view.validInput (i))
        {
            const auto& s = view.inputStrips[(size_t) i];
            return juce::isPositiveAndBelow (s.device, (int) layout.inputs.size())
                && juce::isPositiveAndBelow (s.channel, (int) layout.inputs[(size_t) s.device].channels.size())
                && layout.inputs[(size_t) s.device].channels[(size_t) s.channel].muted;
        }
        return ! input && view.validOutput (i)
            && juce::isPositiveAndBelow (view.outputStrips[(size_t) i].channel, (int) layout.outputs.size())
            && layout.outputs[(size_t) view.outputStrips[(size_t) i].channel].muted;
    };
    mute.press = mute.toggle = [&view, input, i] { view.toggleMute (input, i); };
    mute.stop = stop;
    mute.area = gs.mute.area;
    strip.children.push_back (mute);
}

//==============================================================================
AccessibleElement::AccessibleElement (Traits s, PatchView& v)
    : traits (std::move (s)),
      view (v)
{
    // The elements lie over the view's own drawing. They must let clicks and drags through to it,
    // or they would cover faders, jacks and cables for the mouse.
    setInterceptsMouseClicks (false, false);
    setTitle (traits.title);
    setDescription (traits.description);
    if (! traits.children.empty())
        setFocusContainerType (FocusContainerType::focusContainer);
}

std::unique_ptr<juce::AccessibilityHandler> AccessibleElement::createAccessibilityHandler()
{
    juce::AccessibilityActions actions;
    const auto add = [&actions] (juce::AccessibilityActionType type, const std::function<void()>& fn)
    {
        // An action is registered only where there is a function for it, so a reader isn't offered
        // a menu or a press that does nothing.
        if (fn != nullptr)
            actions.addAction (type, fn);
    };
    add (juce::AccessibilityActionType::press, traits.press);
    add (juce::AccessibilityActionType::toggle, traits.toggle);
    add (juce::AccessibilityActionType::showMenu, traits.showMenu);

    // A reader's cursor on an element puts the keyboard there too.
    if (traits.stop.kind != StopKind::none)
        actions.addAction (juce::AccessibilityActionType::focus,
                           [this]
                           {
                               // A strip and its parts share one stop, so moving the cursor from
                               // the jack to the volume changes nothing here. The stop is read
                               // when the action runs and so follows a refill.
                               if (view.focus != traits.stop)
                                   view.setFocus (traits.stop);
                           });

    juce::AccessibilityHandler::Interfaces interfaces;
    // The handler takes ownership of the value interface. Elements without a value text, such as
    // jacks and mute buttons, go without one.
    if (traits.valueText != nullptr)
        interfaces = juce::AccessibilityHandler::Interfaces (std::make_unique<ElementValue> (*this));

    return std::make_unique<ElementHandler> (*this, std::move (actions), std::move (interfaces));
}

//==============================================================================
PatchAccessibility::PatchAccessibility (PatchView& v) : view (v) {}

// Derives the whole tree as plain records without touching a component: one group for each input
// device, the add tile, the cables, and the output device or its tile. Titles and child counts
// decide later whether components can be kept, so they must come out the same for an unchanged
// layout.
std::vector<Traits> PatchAccessibility::allTraits() const
{
    // Lambdas that capture this by reference bind to the view itself, so they stay valid after the
    // function returns and don't depend on this object.
    auto& v = view;
    const auto& layout = v.patchbay.layout;
    std::vector<Traits> result;

    // Returns a function rather than a text, so the summary is put together each time it is asked
    // for. A muted input may read "-6.5 dB, trim +3 dB, muted".
    const auto stripSummary = [&v] (bool input, int i)
    {
        return [&v, input, i]
        {
            const auto& l = v.patchbay.layout;
            juce::String text = PatchView::dbText (v.stripVolume (input, i), true);
            if (input && v.validInput (i))
            {
                const auto& s = v.inputStrips[(size_t) i];
                // The strip comes from the last rebuild but the layout is read now. If the channel
                // is no longer there, trim and mute are left out and the rest is still read.
                if (juce::isPositiveAndBelow (s.device, (int) l.inputs.size())
                    && juce::isPositiveAndBelow (s.channel, (int) l.inputs[(size_t) s.device].channels.size()))
                {
                    const auto& c = l.inputs[(size_t) s.device].channels[(size_t) s.channel];
                    text << ", trim " << PatchView::dbText (c.trimDb, true) << (c.muted ? ", muted" : "");
                }
                text << (s.hidden ? ", hidden" : "");
            }
            else if (! input && v.validOutput (i))
            {
                const auto& s = v.outputStrips[(size_t) i];
                if (juce::isPositiveAndBelow (s.channel, (int) l.outputs.size()))
                {
                    const auto& c = l.outputs[(size_t) s.channel];
                    text << (c.muted ? ", muted" : "") << (c.limiter ? ", limiter on" : "");
                }
                text << (s.hidden ? ", hidden" : "");
            }
            return text;
        };
    };

    // A strip's own element, alike for inputs and outputs but for its words.
    const auto stripTraits = [&v, &stripSummary] (const juce::String& device, bool input, int i)
    {
        // Needs an index that exists in the row; both loops below run over the row's own size.
        const auto& s = input ? v.inputStrips[(size_t) i] : v.outputStrips[(size_t) i];
        Traits strip;
        // Channels 2 and 3 of an input device called "Desk" give "Desk, input 3 and 4 (stereo)".
        strip.title = device + (input ? ", input " : ", output ") + channelText (s) + (s.channel2 >= 0 ? " (stereo)" : "");
        strip.stop = { input ? StopKind::inputStrip : StopKind::outputStrip, i };
        strip.area = v.stopBounds (strip.stop);
        strip.valueText = stripSummary (input, i);
        strip.showMenu = [&v, stop = strip.stop] { v.openStopMenu (stop); };
        addStripParts (strip, v, input, i);
        return strip;
    };

    // The input devices, each a group of its header and its strips.
    for (const auto& g : v.groups)
    {
        const auto name = inputName (layout, g.device);
        Traits group;
        group.title = name;
        group.description = juce::String (g.channels) + (g.channels == 1 ? " channel" : " channels");

        Traits header;
        header.role = Role::button;
        header.title = name + " menu";
        header.description = "Arranges, replaces or removes this input device";
        header.stop = { StopKind::inputHeader, g.device };
        header.press = header.showMenu = [&v, stop = header.stop] { v.openStopMenu (stop); };
        header.area = v.stopBounds (header.stop);
        group.children.push_back (header);

        // Goes through the full row and picks out the device's strips, so that i stays the index
        // in the row, which the view's methods and the geometry expect.
        for (int i = 0; i < (int) v.inputStrips.size(); ++i)
        {
            const auto& s = v.inputStrips[(size_t) i];
            if (s.device != g.device)
                continue;

            auto strip = stripTraits (name, true, i);

            if (! v.editMode)
            {
                Traits trim;
                trim.role = Role::slider;
                trim.title = "trim";
                trim.minimum = -24.0;
                trim.maximum = 24.0;
                trim.interval = 0.5;
                // Copied into both the getter and the text function below. It falls back to 0 dB
                // when the strip or its channel can't be found.
                const auto trimOf = [&v, i]
                {
                    const auto& l = v.patchbay.layout;
                    if (! v.validInput (i))
                        return 0.0f;
                    const auto& st = v.inputStrips[(size_t) i];
                    return juce::isPositiveAndBelow (st.device, (int) l.inputs.size())
                                && juce::isPositiveAndBelow (st.channel, (int) l.inputs[(size_t) st.device].channels.size())
                             ? l.inputs[(size_t) st.device].channels[(size_t) st.channel].trimDb
                             : 0.0f;
                };
                trim.get = [trimOf] { return (double) trimOf(); };
                trim.valueText = [trimOf] { return PatchView::dbText (trimOf(), true); };
                trim.set = [&v, i] (double dB) { v.setStripTrim (i, (float) dB); };
                trim.stop = strip.stop;
                trim.area = v.geometry().inputs[(size_t) i].knob.area.getUnion (v.geometry().inputs[(size_t) i].readout);
                // Goes in right after the jack, which must already be the first child. The order
                // becomes jack, trim, volume, level, mute.
                strip.children.insert (strip.children.begin() + 1, trim);
            }
            group.children.push_back (strip);
        }
        // The group has to enclose its children, because they are placed inside it and clipped to
        // it. An empty rectangle takes no part in a union, so starting from none is fine.
        for (const auto& c : group.children)
            group.area = group.area.getUnion (c.area);
        result.push_back (group);
    }

    Traits addTile;
    addTile.role = Role::button;
    addTile.title = "add an input device";
    // Stops compare by kind and index together, so −1 has to match the index of the view's stop
    // for the tile to be found.
    addTile.stop = { StopKind::addInput, -1 };
    addTile.press = addTile.showMenu = [&v] { v.openStopMenu ({ StopKind::addInput, -1 }); };
    addTile.area = v.stopBounds (addTile.stop);
    result.push_back (addTile);

    // The cables, in the band between the rows.
    Traits band;
    band.title = "cables";
    band.description = juce::String ((int) v.cables.size()) + (v.cables.size() == 1 ? " cable" : " cables");
    band.area = v.geometry().cableBand;
    for (int c = 0; c < (int) v.cables.size(); ++c)
    {
        if (! v.validCable (c))
            continue;

        const auto& cable = v.cables[(size_t) c];
        const auto& in = v.inputStrips[(size_t) cable.in];
        const auto& out = v.outputStrips[(size_t) cable.out];
        // Callbacks keep the cable's layout key instead of its index, because a rebuild may number
        // the cables differently while the key still names the same connection.
        const auto key = v.keyOf (cable);

        Traits traits;
        traits.role = Role::listItem;
        traits.title = "cable from " + inputName (layout, in.device) + " " + channelText (in) + " to " + outputName (layout) + " "
                   + channelText (out) + (in.channel2 >= 0 || out.channel2 >= 0 ? " (stereo)" : "");
        traits.selected = [&v, key] { return std::find (v.selectedCables.begin(), v.selectedCables.end(), key) != v.selectedCables.end(); };
        // A click selects it alone; a shift-click adds or takes it out.
        traits.press = [&v, key]
        {
            v.selectedCables = { key };
            v.repaint();
        };
        traits.toggle = [&v, key]
        {
            auto& sel = v.selectedCables;
            const auto found = std::find (sel.begin(), sel.end(), key);
            if (found != sel.end())
                sel.erase (found);
            else
                sel.push_back (key);
            v.repaint();
        };
        traits.showMenu = [&v, key]
        {
            // Finds the cable's present index by its key; if the cable is gone, no menu opens.
            for (int k = 0; k < (int) v.cables.size(); ++k)
            {
                if (v.validCable (k) && v.keyOf (v.cables[(size_t) k]) == key)
                {
                    // showCableMenu() has no parameter, so the cable is handed over in the view's
                    // pressed state. It is cleared straight afterwards, as no mouse button is held
                    // that would release it later.
                    v.pressed = { PatchView::Hit::Kind::cable, k };
                    v.showCableMenu();
                    v.pressed = {};
                    return;
                }
            }
        };
        // Cable bounds are fractional, so they are widened to whole pixels, then cut to the band:
        // a cable to a strip scrolled out of sight would otherwise reach beyond its parent.
        if (juce::isPositiveAndBelow (c, (int) v.geometry().cables.size()))
            traits.area = v.geometry().cables[(size_t) c].bounds.getSmallestIntegerContainer().getIntersection (band.area);
        band.children.push_back (traits);
    }
    // With no cables the group is left out altogether, so adding the first one adds an entry to
    // the tree.
    if (! band.children.empty())
        result.push_back (band);

    // The output device: its strips and its header, or the tile that chooses one.
    if (layout.outputUid.empty())
    {
        Traits tile;
        tile.role = Role::button;
        tile.title = "choose the output device";
        tile.stop = { StopKind::outputTile, -1 };
        tile.press = tile.showMenu = [&v] { v.openStopMenu ({ StopKind::outputTile, -1 }); };
        tile.area = v.stopBounds (tile.stop);
        result.push_back (tile);
    }
    else
    {
        const auto name = outputName (layout);
        Traits group;
        group.title = name;
        group.description = juce::String (v.outputTotal) + (v.outputTotal == 1 ? " channel" : " channels");
        // Taken from the row and the header rather than from the children, so the group spans the
        // full row even where strips leave part of it free.
        group.area = v.geometry().outputRow.getUnion (v.geometry().outputHeader.area);

        for (int i = 0; i < (int) v.outputStrips.size(); ++i)
        {
            auto strip = stripTraits (name, false, i);

            if (! v.editMode)
            {
                Traits limiter;
                limiter.role = Role::toggleButton;
                limiter.title = "limiter";
                limiter.checked = [&v, i]
                {
                    const auto& l = v.patchbay.layout;
                    return v.validOutput (i) && juce::isPositiveAndBelow (v.outputStrips[(size_t) i].channel, (int) l.outputs.size())
                        && l.outputs[(size_t) v.outputStrips[(size_t) i].channel].limiter;
                };
                limiter.press = limiter.toggle = [&v, i] { v.toggleLimiter (i); };
                limiter.stop = strip.stop;
                limiter.area = v.geometry().outputs[(size_t) i].limiter.area;
                // Added behind the parts shared with inputs, which makes the limiter the last
                // child.
                strip.children.push_back (limiter);
            }
            group.children.push_back (strip);
        }

        Traits header;
        header.role = Role::button;
        header.title = name + " menu";
        header.description = "Chooses the output device or arranges its channels";
        header.stop = { StopKind::outputHeader, -1 };
        header.press = header.showMenu = [&v] { v.openStopMenu ({ StopKind::outputHeader, -1 }); };
        header.area = v.stopBounds (header.stop);
        // The header comes after the strips here, in the order of the keyboard's rows; for an
        // input device it comes before them.
        group.children.push_back (header);
        result.push_back (group);
    }

    return result;
}

namespace
{
// Flattens the tree into one text per element, parents first. With the child counts, equal lists
// mean equal trees. Values, descriptions and areas are left out on purpose: they can change
// without new components. An input strip outside edit mode has jack, trim, volume, level and mute,
// so its entry ends in "/5".
void describe (const Traits& traits, juce::StringArray& shape)
{
    shape.add (juce::String ((int) traits.role) + traits.title + "/" + juce::String (traits.children.size()));
    for (const auto& c : traits.children)
        describe (c, shape);
}

std::unique_ptr<AccessibleElement> make (Traits traits, PatchView& view)
{
    // Taken out first because the traits themselves are moved into the element on the next line;
    // the children become components of their own.
    auto children = std::move (traits.children);
    auto element = std::make_unique<AccessibleElement> (std::move (traits), view);
    // The constructor has been given traits without children, so the container type is set here.
    if (! children.empty())
        element->setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    for (auto& c : children)
    {
        element->children.push_back (make (std::move (c), view));
        // The parent's vector owns the child and the component tree just refers to it. Moving the
        // owning pointers as the vector grows leaves that reference valid.
        element->addAndMakeVisible (*element->children.back());
    }
    return element;
}

/** Calls fn for every element of the list and their children, parents first. */
template <typename Fn>
void visit (const std::vector<std::unique_ptr<AccessibleElement>>& list, Fn&& fn)
{
    for (const auto& e : list)
    {
        fn (*e);
        // The same function object is passed down, so what it collects or finds carries over from
        // one level to the next.
        visit (e->children, fn);
    }
}

/** Hands an element the traits of the same shape: new actions over the same indices. */
void refill (AccessibleElement& element, Traits traits)
{
    // Separated before the assignment, since an element keeps its children as components and not
    // in its traits. The components themselves stay, so a reader's cursor isn't thrown off by a
    // refill.
    auto children = std::move (traits.children);
    element.traits = std::move (traits);
    for (size_t k = 0; k < children.size() && k < element.children.size(); ++k)
        refill (*element.children[k], std::move (children[k]));
}
} // namespace

// Areas are in the view's coordinates, while a component's bounds are relative to its parent. A
// strip at x = 100 with a jack at x = 110 puts the jack at x = 10 inside it. Children therefore
// get the parent's area position, not its relative bounds.
void PatchAccessibility::place (AccessibleElement& element, juce::Point<int> parentOrigin)
{
    element.setBounds (element.traits.area - parentOrigin);
    for (auto& c : element.children)
        place (*c, element.traits.area.getPosition());
}

void PatchAccessibility::update()
{
    auto now = allTraits();
    juce::StringArray newShape;
    for (const auto& s : now)
        describe (s, newShape);

    if (newShape != shape)
    {
        shape = newShape;
        // These entries hold plain pointers to the elements destroyed on the next line, so they
        // have to go as well.
        announced.clear();
        elements.clear();
        for (auto& s : now)
        {
            elements.push_back (make (std::move (s), view));
            // Position 0 puts the element at the back, beneath the view's other children.
            view.addAndMakeVisible (*elements.back(), 0);
        }
        // Sent only when the components were replaced, so that a reader drops what it knew of the
        // old tree. There may be no handler to send it through.
        if (auto* handler = view.getAccessibilityHandler())
            handler->notifyAccessibilityEvent (juce::AccessibilityEvent::structureChanged);
    }
    else
    {
        // Equal shapes mean the same number of elements at the top, so the index is valid in both
        // lists.
        for (size_t k = 0; k < now.size(); ++k)
            refill (*elements[k], std::move (now[k]));
    }

    for (auto& e : elements)
        place (*e, {});
    // Remembers the scroll offsets the places were worked out for; PatchView::announceValues()
    // compares them to notice that the rows have moved.
    placedScroll = { view.scrollIn, view.scrollOut };
}

// Parents are visited first and the first match is kept, so a strip's stop leads to the strip and
// not to its jack or fader. Groups and cables carry no stop, which is why none is turned away. The
// pointer holds until an update replaces the components.
AccessibleElement* PatchAccessibility::elementFor (const PatchView::Stop& stop) const
{
    AccessibleElement* found = nullptr;
    if (stop.kind != StopKind::none)
        visit (elements, [&] (AccessibleElement& e)
               {
                   if (found == nullptr && e.traits.stop == stop)
                       found = &e;
               });
    return found;
}

void PatchAccessibility::announceValues()
{
    // Values that a reader shows, compared with what it was last told.
    std::vector<std::pair<AccessibleElement*, juce::String>> now;
    visit (elements, [&now] (AccessibleElement& e)
           {
               if (e.traits.valueText != nullptr)
                   now.emplace_back (&e, e.traits.valueText());
           });

    // After a change of shape the stored list is empty, so the first pass just records the texts.
    // From then on both lists follow the same order and can be compared entry by entry: "-12 dB"
    // to "-11 dB" is reported, an unchanged text isn't.
    if (now.size() == announced.size())
    {
        for (size_t k = 0; k < now.size(); ++k)
            if (now[k] != announced[k])
                if (auto* handler = now[k].first->getAccessibilityHandler())
                    handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
    }
    // Stored whether or not anything was sent, so the next pass compares with these texts.
    announced = std::move (now);
}

//==============================================================================
namespace
{
/** The view as a whole: a group that a reader enters; the focus stays on its elements. */
class ViewHandler final : public juce::AccessibilityHandler
{
public:
    explicit ViewHandler (PatchView& v) : AccessibilityHandler (v, juce::AccessibilityRole::group) {}

    juce::String getTitle() const override { return "Patch editor"; }
    juce::String getDescription() const override { return "Input devices above, the output device below, cables between"; }
    // The base class would report a focusable component; an empty state keeps the view itself from
    // taking the reader's focus.
    juce::AccessibleState getCurrentState() const override { return {}; }
};

} // namespace

std::unique_ptr<juce::AccessibilityHandler> PatchView::createAccessibilityHandler()
{
    return std::make_unique<ViewHandler> (*this);
}

void PatchView::followAccessibleFocus()
{
    // Until this has run once there are no elements, and announceValues() returns at once.
    if (accessibility == nullptr)
    {
        setFocusContainerType (FocusContainerType::focusContainer);
        accessibility = std::make_shared<PatchAccessibility> (*this);
    }

    // The elements read values through their actions: only the records, the
    // names and where things lie make them, so a gain change leaves them be.
    if (accessibility->builtFor != std::make_pair (geometryKey(), drawn.texts))
    {
        // The key is recorded after the update, so it describes the tree that now exists. It
        // covers size, scroll offsets, edit mode and record counts, so any of these moving leads
        // here again.
        accessibility->update();
        accessibility->builtFor = { geometryKey(), drawn.texts };
    }

    // False asks about the view alone, not its children. The reader's focus is moved just while
    // the keyboard is in the view, so a layout change doesn't pull it away from another part of
    // the window.
    if (hasKeyboardFocus (false))
        if (auto* element = accessibility->elementFor (focus))
            if (auto* handler = element->getAccessibilityHandler())
                handler->grabFocus();
}

void PatchView::announceValues()
{
    if (accessibility == nullptr)
        return;

    // The wheel and the scroll bars move the rows without a rebuild: the ring
    // and the elements catch up on the next tick.
    if (accessibility->placedScroll != std::make_pair (scrollIn, scrollOut))
        followLayout();

    // At most a few times a second: a reader cannot follow a meter faster.
    if (++meterTicks < 8)
        return;
    // Seven calls return above and the eighth gets here. The scroll check comes before the count,
    // so moved rows don't wait for it.
    meterTicks = 0;
    accessibility->announceValues();
}
} // namespace tl
