#include "ui/PatchView.h"

#include <algorithm>
#include <cmath>

namespace tl
{
namespace
{
constexpr int stripWidth = 76;
constexpr int stripStep = 80;
constexpr int rowStart = 24;
constexpr int minimumHeight = 552;
constexpr float cableReach = 7.0f;
constexpr int cableSamples = 40;

using Kind = PatchView::Hit::Kind;

bool containsFirstChannel (const std::vector<core::Strip>& strips, int channel)
{
    return std::any_of (strips.begin(), strips.end(), [channel] (const core::Strip& s) { return s.channel == channel; });
}

bool holds (const PatchView::Strip& strip, int channel) noexcept
{
    return strip.channel == channel || (strip.channel2 >= 0 && strip.channel2 == channel);
}

PatchView::Strip makeStrip (int device, const core::Strip& s, int x) noexcept
{
    return { device, s.channel, s.channel2, s.isStereo() ? 2 : 1, s.hidden, x };
}
} // namespace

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
    setOpaque (true);
    rebuild();
}

PatchView::~PatchView() = default;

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

            if (! s.hidden || editMode)
                inputStrips.push_back (makeStrip (d, s, x + stripStep * shown++));
        }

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

    outputContentWidth = std::max (stripStep * (int) outputStrips.size(), 4) + 44;

    cables.clear();
    const int outputCount = sessionOutputs();

    for (const auto& route : layout.routes)
    {
        const auto in = std::find_if (inputStrips.begin(), inputStrips.end(), [&route] (const Strip& s)
                                      { return s.device == route.device && holds (s, route.channel); });
        const auto out = std::find_if (outputStrips.begin(), outputStrips.end(), [&route] (const Strip& s)
                                       { return holds (s, route.output); });

        if (in == inputStrips.end() || out == outputStrips.end())
            continue;

        const int inIndex = (int) (in - inputStrips.begin());
        const int outIndex = (int) (out - outputStrips.begin());

        if (std::any_of (cables.begin(), cables.end(), [=] (const Cable& c) { return c.in == inIndex && c.out == outIndex; }))
            continue;

        const bool live = in->channel < sessionChannels (in->device) && out->channel < outputCount;
        cables.push_back ({ inIndex, outIndex, live });
    }

    selectedCables.erase (std::remove_if (selectedCables.begin(), selectedCables.end(), [&layout] (const CableKey& k)
                                          { return ! layout.connected (k.device, k.inChannel, k.outChannel); }),
                          selectedCables.end());

    selectedStrips.erase (std::remove_if (selectedStrips.begin(), selectedStrips.end(), [&layout] (const StripKey& k)
                                          {
                                              if (! k.input)
                                                  return ! containsFirstChannel (layout.outputStrips(), k.channel);
                                              if (k.device < 0 || k.device >= (int) layout.inputs.size())
                                                  return true;
                                              return ! containsFirstChannel (layout.inputStrips (k.device), k.channel);
                                          }),
                          selectedStrips.end());

    inputLevels.assign (inputStrips.size(), { 0.0f, 0.0f });
    outputLevels.assign (outputStrips.size(), { 0.0f, 0.0f });
    outputGain.assign (outputStrips.size(), 1.0f);

    clampScroll();
    drawn = drawnNow();
    followLayout();
}

PatchView::Drawn PatchView::drawnNow() const
{
    // Everything a paint reads that is not a strip's gain or switch, and that
    // no gesture repaints by itself (hover, press, drag and scroll do).
    Drawn d;
    auto& shape = d.shape;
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

    for (const auto& k : selectedCables)
        shape.insert (shape.end(), { k.device, k.inChannel, k.outChannel });

    for (const auto& k : selectedStrips)
        shape.insert (shape.end(), { k.input ? 1 : 0, k.device, k.channel });

    shape.insert (shape.end(), { (int) cables.size(), (int) selectedCables.size(), (int) selectedStrips.size(), outputTotal,
                                 outputHidden, addTileX, inputContentWidth, outputContentWidth, editMode ? 1 : 0,
                                 layout.inputs.empty() ? 1 : 0, layout.outputUid.empty() ? 1 : 0, sessionOutputs() });

    for (const auto& s : inputStrips)
        shape.push_back (sessionChannels (s.device));

    for (const auto& h : headers())
        d.texts.add (h.title + "\n" + h.subtitle + (h.connected ? "\n+" : "\n-"));

    for (const auto& s : inputStrips)
    {
        const auto* c = s.device >= 0 && s.device < (int) layout.inputs.size() && s.channel >= 0
                                && s.channel < (int) layout.inputs[(size_t) s.device].channels.size()
                            ? &layout.inputs[(size_t) s.device].channels[(size_t) s.channel]
                            : nullptr;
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

juce::Rectangle<int> PatchView::stripBounds (int index, bool input) const noexcept
{
    if (input)
        return validInput (index) ? juce::Rectangle<int> (inputStrips[(size_t) index].x - scrollIn, 42, stripWidth, 202)
                                  : juce::Rectangle<int>();

    return validOutput (index) ? juce::Rectangle<int> (outputStrips[(size_t) index].x - scrollOut, placedHeight() - 224, stripWidth, 182)
                               : juce::Rectangle<int>();
}

PatchView::Thumb PatchView::thumbOf (int content, int scroll, int width) noexcept
{
    // Whole numbers, halves rounded up: float and double arithmetic round the
    // exact halves differently, and then a press misses the painted thumb.
    const std::int64_t track = std::max (1, width - 48);
    const std::int64_t total = std::max (1, content);
    const auto rounded = [total] (std::int64_t numerator) { return (int) ((2 * numerator + total) / (2 * total)); };

    const int thumb = rounded (std::max (0, width) * track);
    return { 24 + rounded (std::max (0, scroll) * track), thumb < 25 ? 24 : thumb };
}

void PatchView::layoutChanged()
{
    auto inputsBefore = inputLevels;
    auto outputsBefore = outputLevels;

    auto gainBefore = outputGain;
    const auto before = drawn;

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

    if (before.shape != drawn.shape || before.texts != drawn.texts)
    {
        repaint();
        return;
    }

    // Only gains and switches moved, as on every step of a fader drag: the
    // rest of the view, its cables above all, is already on the screen.
    for (int i = 0; i < (int) inputStrips.size(); ++i)
        if (before.inputValues[(size_t) i] != drawn.inputValues[(size_t) i])
            repaint (stripBounds (i, true));

    for (int i = 0; i < (int) outputStrips.size(); ++i)
        if (before.outputValues[(size_t) i] != drawn.outputValues[(size_t) i])
            repaint (stripBounds (i, false));
}

void PatchView::clampScroll() noexcept
{
    const auto clamp = [w = getWidth()] (int scroll, int content)
    { return scroll < 0 ? 0 : std::min (scroll, std::max (0, content - w)); };

    scrollIn = clamp (scrollIn, inputContentWidth);
    scrollOut = clamp (scrollOut, outputContentWidth);
}

void PatchView::resized()
{
    clampScroll();
    followLayout();
}

int PatchView::placedHeight() const noexcept
{
    return std::max (getHeight(), minimumHeight);
}

juce::Point<float> PatchView::inputJackCentre (int i) const noexcept
{
    return { (float) (inputStrips[(size_t) i].x - scrollIn + 38), 247.0f };
}

juce::Point<float> PatchView::outputJackCentre (int i) const noexcept
{
    return { (float) (outputStrips[(size_t) i].x - scrollOut + 38), (float) (placedHeight() - 227) };
}

std::array<juce::Point<float>, 4> PatchView::cableCurve (juce::Point<float> from, juce::Point<float> to) noexcept
{
    // Leaves the input jack straight down and enters the output jack from above.
    const float l = std::max ((to.y - from.y) * 0.45f, 30.0f);
    return { from, { from.x, from.y + l }, { to.x, to.y - l }, to };
}

juce::Point<float> PatchView::curvePoint (const std::array<juce::Point<float>, 4>& c, float t) noexcept
{
    const float u = 1.0f - t;
    const float a = u * u * u, b = 3.0f * u * u * t, d = 3.0f * u * t * t, e = t * t * t;
    return { a * c[0].x + b * c[1].x + d * c[2].x + e * c[3].x,
             a * c[0].y + b * c[1].y + d * c[2].y + e * c[3].y };
}

juce::Rectangle<float> PatchView::reach (const Cable& cable, float margin) const noexcept
{
    const auto curve = cableCurve (inputJackCentre (cable.in), outputJackCentre (cable.out));
    return juce::Rectangle<float>::findAreaContainingPoints (curve.data(), (int) curve.size()).expanded (margin);
}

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

PatchView::CableKey PatchView::keyOf (const Cable& cable) const
{
    const auto& in = inputStrips[(size_t) cable.in];
    return { in.device, in.channel, outputStrips[(size_t) cable.out].channel };
}

PatchView::StripKey PatchView::keyOf (const Strip& strip, bool input) const noexcept
{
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

PatchView::Hit PatchView::hitAt (juce::Point<int> p) const
{
    const int x = p.x, y = p.y;
    const int w = getWidth();
    const int hm = placedHeight();
    const bool inTrack = x >= 24 && x < std::max (w, 48) - 24;

    if (inputContentWidth > w && inTrack && y >= -1 && y < 13)
        return { Kind::inputScrollbar, -1 };

    if (outputContentWidth > w && inTrack && y >= hm - 42 && y < hm - 28)
        return { Kind::outputScrollbar, -1 };

    if (y >= 12 && y <= 41)
    {
        for (const auto& g : groups)
            if (x >= g.x - scrollIn && x < g.x - scrollIn + g.width)
                return { Kind::inputHeader, g.device };

        return {};
    }

    if (y >= 42 && y <= 255)
    {
        if (x >= addTileX - scrollIn && x < addTileX - scrollIn + 200 && y >= 50 && y < 240)
            return { Kind::addInput, -1 };

        const auto found = std::find_if (inputStrips.begin(), inputStrips.end(), [&] (const Strip& s)
                                         { return x >= s.x - scrollIn && x < s.x - scrollIn + stripWidth; });
        if (found == inputStrips.end())
            return {};

        const int i = (int) (found - inputStrips.begin());

        if (y >= 237)
            return { Kind::inputJack, i };

        if (! editMode)
        {
            if (y <= 101) return { Kind::trimKnob, i };
            if (y >= 102 && y <= 195) return { Kind::inputFader, i };
            if (y >= 198 && y <= 223) return { Kind::inputMute, i };
            return { Kind::inputStrip, i };
        }

        if (y >= 106 && y <= 133) return { Kind::inputShowSwitch, i };
        if (y >= 140 && y <= 167 && pairable (*found, true)) return { Kind::inputPairSwitch, i };
        return { Kind::inputStrip, i };
    }

    if (y >= hm - 236 && y < hm - 42)
    {
        if (outputTotal == 0)
            return { Kind::outputHeader, -1 };

        const auto found = std::find_if (outputStrips.begin(), outputStrips.end(), [&] (const Strip& s)
                                         { return x >= s.x - scrollOut && x < s.x - scrollOut + stripWidth; });
        if (found == outputStrips.end())
            return {};

        const int i = (int) (found - outputStrips.begin());
        const int e = y - (hm - 236);

        if (e <= 19)
            return { Kind::outputJack, i };

        if (! editMode)
        {
            if (e >= 38 && e <= 129) return { Kind::outputFader, i };
            if (e >= 132 && e <= 157) return { Kind::outputMute, i };
            if (e >= 160 && e <= 185) return { Kind::outputLimiter, i };
            return { Kind::outputStrip, i };
        }

        if (e >= 40 && e <= 67) return { Kind::outputShowSwitch, i };
        if (e >= 74 && e <= 101 && pairable (*found, false)) return { Kind::outputPairSwitch, i };
        return { Kind::outputStrip, i };
    }

    if (y >= hm - 30)
        return { Kind::outputHeader, -1 };

    if (x < 0 || y < 256 || x >= w || y >= hm - 236)
        return {};

    if (cables.empty())
        return { Kind::background, -1 };

    // Only samples strictly closer than the reach count; on a tie the
    // earlier cable keeps the hit.
    const juce::Point<float> point ((float) x, (float) y);
    float best = cableReach;
    Hit result { Kind::background, -1 };

    for (int c = 0; c < (int) cables.size(); ++c)
    {
        // A curve lies inside the hull of its control points, so a cable whose
        // hull is farther away than the reach has no sample close enough.
        if (! validCable (c) || ! reach (cables[(size_t) c], cableReach).contains (point))
            continue;

        const auto curve = cableCurve (inputJackCentre (cables[(size_t) c].in), outputJackCentre (cables[(size_t) c].out));

        for (int j = 0; j <= cableSamples; ++j)
        {
            const float distance = point.getDistanceFrom (curvePoint (curve, (float) j / (float) cableSamples));

            if (distance < best)
            {
                best = distance;
                result = { Kind::cable, c };
            }
        }
    }

    return result;
}
} // namespace tl
