/*
 * Turns the patchbay's layout into lists of strips, groups and cables, and finds which part of the
 * editor lies under a point. rebuild() refills the lists, so an index into them holds only until
 * the next rebuild; selections are kept as device and channel numbers instead. It also records
 * what a paint depends on, and layoutChanged() compares that record with the previous one to
 * repaint either the whole view or just the strips whose values moved. Pixel positions come from
 * geometry(), a cached PatchGeometry renewed when size, scroll, edit mode, record counts or the
 * shape counter change; hitAt() reads its rectangles from there.
 */
#include "ui/PatchView.h"

#include <algorithm>
#include <cmath>

namespace tl
{
namespace
{
// Where rebuild() places strips and groups in their rows, before scrolling.
constexpr int stripStep = 80;
constexpr int rowStart = 24;

using Kind = PatchView::Hit::Kind;

// Looks at first channels only: the second channel of a stereo strip does not count, because strip
// keys are made from the first.
bool containsFirstChannel (const std::vector<core::Strip>& strips, int channel)
{
    return std::any_of (strips.begin(), strips.end(), [channel] (const core::Strip& s) { return s.channel == channel; });
}

bool holds (const PatchView::Strip& strip, int channel) noexcept
{
    // A negative channel2 means the strip has no second channel, so it must not be compared: a
    // channel number of −1 would otherwise match a mono strip.
    return strip.channel == channel || (strip.channel2 >= 0 && strip.channel2 == channel);
}

// The x stored here is unscrolled. Scrolling therefore needs no rebuild, only a new geometry.
PatchView::Strip makeStrip (int device, const core::Strip& s, int x) noexcept
{
    return { device, s.channel, s.channel2, s.isStereo() ? 2 : 1, s.hidden, x };
}
} // namespace

// For these kinds hitAt() fills the hit's index with a position in inputStrips. Headers, the add
// tile and the scroll bar are left out, as they carry a device number or −1 there.
bool PatchView::Hit::onInputStrip() const noexcept
{
    switch (kind)
    {
        case Kind::trimKnob:
        case Kind::inputFader:
        case Kind::inputMute:
        case Kind::inputJack:
        case Kind::inputShowSwitch:
        case Kind::inputPairSwitch:
        case Kind::inputStrip:
            return true;
        default:
            return false;
    }
}

bool PatchView::Hit::onOutputStrip() const noexcept
{
    switch (kind)
    {
        case Kind::outputJack:
        case Kind::outputFader:
        case Kind::outputMute:
        case Kind::outputLimiter:
        case Kind::outputShowSwitch:
        case Kind::outputPairSwitch:
        case Kind::outputStrip:
            return true;
        default:
            return false;
    }
}

PatchView::PatchView (Patchbay& p)
    : patchbay (p)
{
    setWantsKeyboardFocus (true);
    // Opaque promises JUCE that paint covers every pixel, so nothing behind the view is drawn
    // first.
    setOpaque (true);
    rebuild();
}

PatchView::~PatchView() = default;

// Gives 0 when there is no session, when it is not running, or when the device has no slot in it.
// Callers can compare a channel against the result without testing for a session themselves.
int PatchView::sessionChannels (int device) const
{
    const auto* session = patchbay.session.get();

    if (session == nullptr || ! session->running())
        return 0;

    const int s = patchbay.slotOf (device);
    const auto& counts = session->state().slotChannels;
    return s >= 0 && s < (int) counts.size() ? counts[(size_t) s] : 0;
}

int PatchView::sessionOutputs() const
{
    const auto* session = patchbay.session.get();
    return session != nullptr && session->running() ? session->state().outputChannels : 0;
}

// Strips must be in place before cables, since a cable stores indices into both strip lists, and
// the selections, levels and shape record follow from the finished lists.
void PatchView::rebuild()
{
    const auto& layout = patchbay.layout;

    inputStrips.clear();
    groups.clear();
    int x = rowStart;

    for (int d = 0; d < (int) layout.inputs.size(); ++d)
    {
        Group group { d, x, 0, 0, 0 };
        int shown = 0;

        for (const auto& s : layout.inputStrips (d))
        {
            ++group.channels;
            if (s.hidden)
                ++group.hidden;

            // The position advances only for strips that are shown, so hidden ones leave no gap.
            // They are still counted in the group, and edit mode shows them all.
            if (! s.hidden || editMode)
                inputStrips.push_back (makeStrip (d, s, x + stripStep * shown++));
        }

        // A group is never narrower than 164, even with no strip shown. One shown strip gives span
        // 164 and width 160, so the next group starts at 24 + 164 + 20 = 208; three give span 240,
        // width 236 and a next start at 284.
        const int span = std::max (stripStep * shown, 164);
        group.width = span - 4;
        groups.push_back (group);
        x += span + 20;
    }

    addTileX = x;
    inputContentWidth = x + 224;

    outputStrips.clear();
    outputTotal = 0;
    outputHidden = 0;

    for (const auto& s : layout.outputStrips())
    {
        ++outputTotal;
        if (s.hidden)
            ++outputHidden;

        if (! s.hidden || editMode)
            outputStrips.push_back (makeStrip (0, s, rowStart + stripStep * (int) outputStrips.size()));
    }

    // With no output strips this is 4 + 44 = 48; with three it is 240 + 44 = 284.
    outputContentWidth = std::max (stripStep * (int) outputStrips.size(), 4) + 44;

    cables.clear();
    const int outputCount = sessionOutputs();

    for (const auto& route : layout.routes)
    {
        const auto in = std::find_if (inputStrips.begin(), inputStrips.end(), [&route] (const Strip& s)
                                      { return s.device == route.device && holds (s, route.channel); });
        const auto out = std::find_if (outputStrips.begin(), outputStrips.end(), [&route] (const Strip& s)
                                       { return holds (s, route.output); });

        // A route whose strip is hidden outside edit mode finds no end to attach to and gets no
        // cable, though it stays in the layout.
        if (in == inputStrips.end() || out == outputStrips.end())
            continue;

        const int inIndex = (int) (in - inputStrips.begin());
        const int outIndex = (int) (out - outputStrips.begin());

        // Routes are per channel but cables are per pair of strips. Between two stereo strips,
        // routes 0 to 0 and 1 to 1 find the same two strips, and the second must not add another
        // cable on top of the first.
        if (std::any_of (cables.begin(), cables.end(), [=] (const Cable& c) { return c.in == inIndex && c.out == outIndex; }))
            continue;

        // Only the first channel of each strip is tested. With 2 session channels on the device,
        // an input strip starting at channel 1 passes and one starting at 2 does not. Without a
        // running session both counts are 0, so no cable is live.
        const bool live = in->channel < sessionChannels (in->device) && out->channel < outputCount;
        cables.push_back ({ inIndex, outIndex, live });
    }

    // Tested against the layout, not the cables just built: a selected cable whose strip is merely
    // hidden keeps its selection and has it again when the strip is shown.
    selectedCables.erase (std::remove_if (selectedCables.begin(), selectedCables.end(), [&layout] (const CableKey& k)
                                          { return ! layout.connected (k.device, k.inChannel, k.outChannel); }),
                          selectedCables.end());

    // A strip that has become the second half of a stereo pair loses its selection here, since its
    // channel no longer starts a strip. The device range is checked before inputStrips() is asked
    // for that device.
    selectedStrips.erase (std::remove_if (selectedStrips.begin(), selectedStrips.end(), [&layout] (const StripKey& k)
                                          {
                                              if (! k.input)
                                                  return ! containsFirstChannel (layout.outputStrips(), k.channel);
                                              if (k.device < 0 || k.device >= (int) layout.inputs.size())
                                                  return true;
                                              return ! containsFirstChannel (layout.inputStrips (k.device), k.channel);
                                          }),
                          selectedStrips.end());

    // Levels start at silence and gains at unity, one entry per strip, so the lists always match
    // the strips in length. layoutChanged() puts the old values back where the counts allow it.
    inputLevels.assign (inputStrips.size(), { 0.0f, 0.0f });
    outputLevels.assign (outputStrips.size(), { 0.0f, 0.0f });
    outputGain.assign (outputStrips.size(), 1.0f);

    clampScroll();

    // The geometry follows from the shape alone: a rebuild that leaves it as
    // it was (a gain or a mute changed, as on every step of a fader drag)
    // keeps the geometry, the cable layer and the accessible elements.
    auto shape = shapeNow();
    // The counter is part of the geometry key, so raising it is what makes geometry() work
    // everything out again. The test for 0 lets the first rebuild count whatever its shape. The
    // comparison has to come before drawn is overwritten below.
    if (shape != drawn.shape || shapes == 0)
        ++shapes;
    drawn = drawnNow (std::move (shape));
    followLayout();
}

// Flattens positions, channel numbers, cables and session channel counts into one list, so that
// two states can be compared with a single !=. Gains, mutes and limiters are left out on purpose;
// drawnNow() holds those apart.
std::vector<int> PatchView::shapeNow() const
{
    std::vector<int> shape;
    const auto& layout = patchbay.layout;

    for (const auto& g : groups)
        shape.insert (shape.end(), { g.device, g.x, g.width, g.channels, g.hidden });

    for (const auto* strips : { &inputStrips, &outputStrips })
    {
        shape.push_back ((int) strips->size());
        for (const auto& s : *strips)
            shape.insert (shape.end(), { s.device, s.channel, s.channel2, s.width, s.hidden ? 1 : 0, s.x });
    }

    for (const auto& c : cables)
        shape.insert (shape.end(), { c.in, c.out, c.live ? 1 : 0 });

    shape.insert (shape.end(), { (int) cables.size(), outputTotal,
                                 outputHidden, addTileX, inputContentWidth, outputContentWidth, editMode ? 1 : 0,
                                 layout.inputs.empty() ? 1 : 0, layout.outputUid.empty() ? 1 : 0, sessionOutputs() });

    // Session counts go in for each strip as well as through the cables' live flags, so a session
    // that starts or stops changes the shape even where no cable is drawn.
    for (const auto& s : inputStrips)
        shape.push_back (sessionChannels (s.device));

    return shape;
}

PatchView::Drawn PatchView::drawnNow() const
{
    return drawnNow (shapeNow());
}

PatchView::Drawn PatchView::drawnNow (std::vector<int> shape) const
{
    // Everything a paint reads that is not a strip's gain or switch, and that
    // no gesture repaints by itself (hover, press, drag and scroll do).
    Drawn d;
    d.shape = std::move (shape);
    const auto& layout = patchbay.layout;

    // The line breaks keep title and subtitle apart, so moving text from one to the other still
    // counts as a change; the last sign records the connection.
    for (const auto& h : headers())
        d.texts.add (h.title + "\n" + h.subtitle + (h.connected ? "\n+" : "\n-"));

    for (const auto& s : inputStrips)
    {
        const auto* c = s.device >= 0 && s.device < (int) layout.inputs.size() && s.channel >= 0
                                && s.channel < (int) layout.inputs[(size_t) s.device].channels.size()
                            ? &layout.inputs[(size_t) s.device].channels[(size_t) s.channel]
                            : nullptr;
        // The values are those of the strip's first channel. A strip whose channel the layout does
        // not hold gets −1000 in the first place as a marker, so the channel appearing or
        // vanishing shows up as a changed value.
        d.inputValues.push_back (c != nullptr ? std::array<float, 3> { c->trimDb, c->volumeDb, c->muted ? 1.0f : 0.0f }
                                              : std::array<float, 3> { -1000.0f, 0.0f, 0.0f });
    }

    for (const auto& s : outputStrips)
    {
        const auto* c = s.channel >= 0 && s.channel < (int) layout.outputs.size() ? &layout.outputs[(size_t) s.channel] : nullptr;
        d.outputValues.push_back (c != nullptr ? std::array<float, 3> { c->volumeDb, c->muted ? 1.0f : 0.0f, c->limiter ? 1.0f : 0.0f }
                                               : std::array<float, 3> { -1000.0f, 0.0f, 0.0f });
    }

    return d;
}

void PatchView::showTooltips (bool shown)
{
    // Repeated calls with true keep the existing window. The 500 is the delay in milliseconds
    // before a tip appears.
    if (shown && tooltips == nullptr)
        tooltips = std::make_unique<juce::TooltipWindow> (this, 500);
    else if (! shown)
        tooltips.reset();
}

void PatchView::setEditMode (bool on)
{
    if (on == editMode)
        return;

    editMode = on;
    rebuild();
    repaint();
}

// Copies must be taken before rebuild(), which resets levels and gains, prunes the selections and
// replaces the drawn record.
void PatchView::layoutChanged()
{
    auto inputsBefore = inputLevels;
    auto outputsBefore = outputLevels;

    auto gainBefore = outputGain;
    const auto before = drawn;
    // Gestures change the selection and repaint what they changed; a rebuild
    // changes it only where it prunes keys that are gone.
    const auto cablesBefore = selectedCables;
    const auto stripsBefore = selectedStrips;

    rebuild();

    // A rebuild that keeps the strip counts (a gain or a cable changed) keeps
    // the meters moving instead of dropping them to zero for a frame; the
    // limiter's mark stays too, as the screen still shows it.
    if (inputsBefore.size() == inputLevels.size())
        inputLevels = std::move (inputsBefore);
    if (outputsBefore.size() == outputLevels.size())
    {
        outputLevels = std::move (outputsBefore);
        outputGain = std::move (gainBefore);
    }

    // Past this test the shapes are equal, which means equal strip counts; the loops below rely on
    // that when they index the old values with the new strips' positions.
    if (before.shape != drawn.shape || before.texts != drawn.texts || cablesBefore != selectedCables
        || stripsBefore != selectedStrips)
    {
        repaint();
        return;
    }

    // Only gains and switches moved, as on every step of a fader drag: the
    // rest of the view, its cables above all, is already on the screen.
    const auto& g = geometry();

    for (size_t i = 0; i < inputStrips.size(); ++i)
        if (before.inputValues[i] != drawn.inputValues[i])
            repaint (g.inputs[i].body);

    for (size_t i = 0; i < outputStrips.size(); ++i)
        if (before.outputValues[i] != drawn.outputValues[i])
            repaint (g.outputs[i].body);
}

// The largest scroll is the content's width less the view's, or 0 when the row fits: content 1000
// in a view 600 wide stops at 400.
void PatchView::clampScroll() noexcept
{
    const auto clamp = [w = getWidth()] (int scroll, int content)
    { return scroll < 0 ? 0 : std::min (scroll, std::max (0, content - w)); };

    scrollIn = clamp (scrollIn, inputContentWidth);
    scrollOut = clamp (scrollOut, outputContentWidth);
}

void PatchView::resized()
{
    // A wider view lowers the largest scroll, so the offsets are corrected before anything follows
    // the new size.
    clampScroll();
    followLayout();
}

PatchView::GeometryKey PatchView::geometryKey() const noexcept
{
    return { getWidth(), getHeight(), scrollIn, scrollOut, editMode, inputStrips.size(), outputStrips.size(),
             groups.size(), cables.size(), shapes };
}

// The reference points at the cached value, which a later call overwrites once the key has
// changed, so take it again after a rebuild, resize or scroll instead of holding on to it.
const PatchGeometry& PatchView::geometry() const
{
    // Worked out when first asked for after a change rather than at each
    // change: scroll offsets and records are also set from outside the view.
    const auto key = geometryKey();
    if (! (key == laidOutFor))
    {
        laidOut = PatchGeometry::of (*this);
        laidOutFor = key;
    }
    return laidOut;
}

int PatchView::placedHeight() const noexcept
{
    return PatchGeometry::placedHeightOf (getHeight());
}

// A stereo strip passes because it can be split. A mono one needs the very next channel to start
// another mono strip: 2 can pair with a mono 3, but not when 3 begins a stereo strip or does not
// exist. The layout's list is searched rather than the view's, so a hidden neighbour counts too.
bool PatchView::pairable (const Strip& strip, bool input) const
{
    if (strip.width == 2)
        return true;

    const auto& layout = patchbay.layout;
    const auto list = input ? (strip.device >= 0 && strip.device < (int) layout.inputs.size() ? layout.inputStrips (strip.device)
                                                                                             : std::vector<core::Strip>())
                            : layout.outputStrips();

    return std::any_of (list.begin(), list.end(), [&strip] (const core::Strip& s)
                        { return ! s.isStereo() && s.channel == strip.channel + 1; });
}

// Reads both strips without a range check, so the cable's indices must be valid; validCable()
// tells.
PatchView::CableKey PatchView::keyOf (const Cable& cable) const
{
    const auto& in = inputStrips[(size_t) cable.in];
    return { in.device, in.channel, outputStrips[(size_t) cable.out].channel };
}

PatchView::StripKey PatchView::keyOf (const Strip& strip, bool input) const noexcept
{
    // Outputs all get device 0, so that keys of the same output strip compare equal.
    return { input, input ? strip.device : 0, strip.channel };
}

bool PatchView::validCable (int c) const noexcept
{
    return c >= 0 && c < (int) cables.size()
        && validInput (cables[(size_t) c].in) && validOutput (cables[(size_t) c].out);
}

bool PatchView::validInput (int i) const noexcept
{
    return i >= 0 && i < (int) inputStrips.size();
}

bool PatchView::validOutput (int i) const noexcept
{
    return i >= 0 && i < (int) outputStrips.size();
}

// The order decides where areas overlap: scroll bars come first, then the header, input and output
// rows, then the output header, and cables last. Once a row's height matches, its answer is final,
// even if it is an empty hit.
PatchView::Hit PatchView::hitAt (juce::Point<int> p) const
{
    const auto& g = geometry();
    const int y = p.y;
    const auto inRows = [y] (juce::Rectangle<int> r) { return y >= r.getY() && y < r.getBottom(); };

    if (g.inputBar.shown && g.inputBar.touch.contains (p))
        return { Kind::inputScrollbar, -1 };

    if (g.outputBar.shown && g.outputBar.touch.contains (p))
        return { Kind::outputScrollbar, -1 };

    if (inRows (g.headerRow))
    {
        for (const auto& h : g.inputHeaders)
            if (h.touch.contains (p))
                return { Kind::inputHeader, h.device };

        return {};
    }

    // The first strip whose column holds p, and the first of its parts that does.
    using Parts = std::initializer_list<std::pair<PatchGeometry::Part PatchGeometry::Strip::*, Kind>>;
    // Rows are told apart by height and strips by x alone, and a press between two columns hits
    // nothing. The jack is tried before the other parts, which follow in the order listed. Parts
    // absent in the current mode have empty rectangles that contain no point, so one list serves
    // both normal and edit mode.
    const auto stripAt = [&p] (const std::vector<PatchGeometry::Strip>& strips, Kind jack, Parts parts, Kind rest) -> Hit
    {
        const auto found = std::find_if (strips.begin(), strips.end(), [&p] (const PatchGeometry::Strip& s)
                                         { return p.x >= s.x && p.x < s.touch.getRight(); });
        if (found == strips.end())
            return {};

        const int i = (int) (found - strips.begin());
        if (found->jackPart.touch.contains (p))
            return { jack, i };

        for (const auto& [part, kind] : parts)
            if (((*found).*part).touch.contains (p))
                return { kind, i };

        return { rest, i };
    };

    using S = PatchGeometry::Strip;

    if (inRows (g.inputRow))
    {
        if (g.addTile.contains (p))
            return { Kind::addInput, -1 };

        return stripAt (g.inputs, Kind::inputJack,
                        { { &S::knob, Kind::trimKnob }, { &S::fader, Kind::inputFader }, { &S::mute, Kind::inputMute },
                          { &S::showSwitch, Kind::inputShowSwitch }, { &S::pairSwitch, Kind::inputPairSwitch } },
                        Kind::inputStrip);
    }

    if (inRows (g.outputRow))
    {
        // outputTotal includes hidden strips. When outputs exist but all are hidden, the row does
        // not act as the header; the search below finds no strip and returns an empty hit.
        if (outputTotal == 0)
            return { Kind::outputHeader, -1 };

        return stripAt (g.outputs, Kind::outputJack,
                        { { &S::fader, Kind::outputFader }, { &S::mute, Kind::outputMute }, { &S::limiter, Kind::outputLimiter },
                          { &S::showSwitch, Kind::outputShowSwitch }, { &S::pairSwitch, Kind::outputPairSwitch } },
                        Kind::outputStrip);
    }

    // Only the height is compared, so everything from the header's top edge downwards counts,
    // whatever its x.
    if (y >= g.outputHeader.touch.getY())
        return { Kind::outputHeader, -1 };

    if (! g.cableBand.contains (p))
        return {};

    if (cables.empty())
        return { Kind::background, -1 };

    // Measured against the curve as drawn, segment by segment, so that no
    // stretch of a long cable falls between the points looked at.
    const int c = g.cableAt (p.toFloat());
    // Inside the band a miss is reported as background, unlike the empty hit outside it, so a
    // caller can tell a press on free cable space from one on nothing.
    return c >= 0 && validCable (c) ? Hit { Kind::cable, c } : Hit { Kind::background, -1 };
}
} // namespace tl
