#include "ui/PatchGeometry.h"

#include "ui/PatchView.h"

#include <algorithm>
#include <cmath>

namespace tl
{
namespace
{
using P = juce::Point<float>;

constexpr int stripWidth = 76;
constexpr int minimumHeight = 552;
constexpr int columnCull = -75;

// Rows of the input strips, from the top of the view.
constexpr int inputTop = 42;
constexpr int inputJackY = 247;
constexpr int inputFaderY = 108;
// Rows of the output strips, from the placed height.
constexpr int outputTop = 236;
constexpr int outputJackRise = 227;
constexpr int outputFaderDrop = 42; ///< below the output row's top

/** A cable's stroke at its widest (selected or hot, stereo), halved, plus the
    arrowheads' wings and the renderer's softened edge. */
constexpr float cableMargin = 12.0f;
/** Segments per run of a cable's polyline. */
constexpr size_t runLength = 8;
/** How far from its centre line anything of a cable is drawn: half the widest
    stroke (a selected stereo cable, 5.75), its soft edge, and rounding to
    whole pixels at any scale. */
constexpr float drawnMargin = 5.0f;
/** The side of a square cell of the index that finds the runs near a point. */
constexpr int cellSize = 64;

float segmentDistance (P p, P a, P b) noexcept
{
    const auto ab = b - a;
    const float length2 = ab.x * ab.x + ab.y * ab.y;
    const float t = length2 > 0.0f ? juce::jlimit (0.0f, 1.0f, ((p - a).x * ab.x + (p - a).y * ab.y) / length2) : 0.0f;
    return p.getDistanceFrom (a + ab * t);
}

/** Liang–Barsky: whether the segment from a to b meets the closed rectangle. */
bool segmentMeets (P a, P b, float left, float top, float right, float bottom) noexcept
{
    float t0 = 0.0f, t1 = 1.0f;
    const float dx = b.x - a.x, dy = b.y - a.y;

    const auto clip = [&] (float q, float r)
    {
        if (q == 0.0f)
            return r >= 0.0f;

        const float t = r / q;
        if (q < 0.0f)
        {
            if (t > t1)
                return false;
            t0 = std::max (t0, t);
        }
        else
        {
            if (t < t0)
                return false;
            t1 = std::min (t1, t);
        }
        return true;
    };

    return clip (-dx, a.x - left) && clip (dx, right - a.x) && clip (-dy, a.y - top) && clip (dy, bottom - a.y);
}

/** The direction of the curve at t: its tangent, or the chord where the tangent vanishes. */
P tangentAt (const std::array<P, 4>& c, float t) noexcept
{
    const float u = 1.0f - t;
    return (c[1] - c[0]) * (3.0f * u * u) + (c[2] - c[1]) * (6.0f * u * t) + (c[3] - c[2]) * (3.0f * t * t);
}

/** An arrowhead of size s at curve parameter t, pointing along the signal's way. */
std::array<P, 3> arrowAt (const std::array<P, 4>& c, float t, float s) noexcept
{
    const auto d = tangentAt (c, t);
    const auto at = PatchGeometry::pointAt (c, t);
    const auto turn = juce::AffineTransform::rotation (std::atan2 (d.y, d.x) - juce::MathConstants<float>::halfPi).translated (at);

    std::array<P, 3> head { P (-s, -0.8f * s), P (0.0f, 0.6f * s), P (s, -0.8f * s) };
    for (auto& point : head)
        point.applyTransform (turn);
    return head;
}

PatchGeometry::Bar barOf (int content, int scroll, int width, int y)
{
    PatchGeometry::Bar bar;
    bar.shown = content > width;
    bar.track = { 24, y, width - 48, 6 };
    bar.touch = { 24, y - 4, std::max (width, 48) - 48, 14 };
    bar.thumb = PatchGeometry::thumbOf (content, scroll, width, y);
    bar.thumbTouch = bar.thumb.withY (y - 4).withHeight (14);
    return bar;
}

std::array<juce::Rectangle<int>, 2> metersOf (juce::Rectangle<int> fader, bool stereo)
{
    if (! stereo)
        return { juce::Rectangle<int> (fader.getX() + 28, fader.getY(), 5, 84), juce::Rectangle<int>() };

    return { juce::Rectangle<int> (fader.getX() + 25, fader.getY(), 4, 84),
             juce::Rectangle<int> (fader.getX() + 31, fader.getY(), 4, 84) };
}

/** A strip's switches in edit mode: shown/hidden, then stereo/single when it can pair. */
void placeSwitches (PatchGeometry::Strip& s, int top, int showTouchTop, int pairTouchTop, bool pairable)
{
    const int bx = s.x + stripWidth / 2 - 30;
    s.showSwitch = { { bx, top, 60, 24 }, { s.x, showTouchTop, stripWidth, 28 } };
    if (pairable)
        s.pairSwitch = { { bx, top + 34, 60, 24 }, { s.x, pairTouchTop, stripWidth, 28 } };
}

PatchGeometry::Strip inputStrip (int sx, int width, bool stereo, bool editMode, bool pairable)
{
    PatchGeometry::Strip s;
    s.x = sx;
    s.painted = sx >= columnCull && sx < width;
    s.stereo = stereo;
    s.body = { sx, inputTop, stripWidth, 202 };
    s.touch = { sx, inputTop, stripWidth, 214 };
    s.jack = PatchGeometry::inputJackAt (sx);
    s.jackPart = { juce::Rectangle<float> (17.0f, 17.0f).withCentre (s.jack).getSmallestIntegerContainer(), { sx, 237, stripWidth, 19 } };
    s.label = { sx, 225, stripWidth, 14 };

    const juce::Rectangle<int> fader { sx + 21, inputFaderY, 18, 84 };
    s.faderTop = PatchGeometry::faderTopOf (true, 0);
    s.meters = metersOf (fader, stereo);

    if (editMode)
    {
        placeSwitches (s, inputTop + 66, 106, 140, pairable);
        return s;
    }

    s.knob = { { sx + 21, 50, 34, 34 }, { sx, inputTop, stripWidth, 60 } };
    s.readout = { sx, 86, stripWidth, 14 };
    s.fader = { fader, { sx, 102, stripWidth, 94 } };
    s.mute = { { sx + 23, 200, 30, 22 }, { sx, 198, stripWidth, 26 } };
    return s;
}

PatchGeometry::Strip outputStrip (int sx, int width, int hm, bool stereo, bool editMode, bool pairable)
{
    const int top = hm - outputTop;
    PatchGeometry::Strip s;
    s.x = sx;
    s.painted = sx >= columnCull && sx < width;
    s.stereo = stereo;
    s.body = { sx, top + 12, stripWidth, 182 };
    s.touch = { sx, top, stripWidth, 194 };
    s.jack = PatchGeometry::outputJackAt (sx, hm);
    s.jackPart = { juce::Rectangle<float> (17.0f, 17.0f).withCentre (s.jack).getSmallestIntegerContainer(), { sx, top, stripWidth, 20 } };
    s.label = { sx, top + 20, stripWidth, 14 };

    const juce::Rectangle<int> fader { sx + 21, top + outputFaderDrop, 18, 84 };
    s.faderTop = PatchGeometry::faderTopOf (false, hm);
    s.meters = metersOf (fader, stereo);

    if (editMode)
    {
        placeSwitches (s, top + 42, top + 40, top + 74, pairable);
        return s;
    }

    s.fader = { fader, { sx, top + 38, stripWidth, 92 } };
    s.mute = { { sx + 23, top + 134, 30, 22 }, { sx, top + 132, stripWidth, 26 } };
    s.limiter = { { sx + 19, top + 162, 38, 22 }, { sx, top + 160, stripWidth, 26 } };
    s.limiterDot = { sx + 53, top + 159, 6, 6 };
    return s;
}
} // namespace

int PatchGeometry::placedHeightOf (int height) noexcept
{
    return std::max (height, minimumHeight);
}

juce::Point<float> PatchGeometry::inputJackAt (int stripX) noexcept
{
    return { (float) (stripX + stripWidth / 2), (float) inputJackY };
}

juce::Point<float> PatchGeometry::outputJackAt (int stripX, int placedHeight) noexcept
{
    return { (float) (stripX + stripWidth / 2), (float) (placedHeight - outputJackRise) };
}

int PatchGeometry::faderTopOf (bool input, int placedHeight) noexcept
{
    // The travel starts where the knob's middle can go highest: half the
    // knob's height below the top of the fader's area.
    return (input ? inputFaderY : placedHeight - outputTop + outputFaderDrop) + 4;
}

std::array<juce::Point<float>, 4> PatchGeometry::curveOf (juce::Point<float> from, juce::Point<float> to) noexcept
{
    const float l = std::max ((to.y - from.y) * 0.45f, 30.0f);
    return { from, { from.x, from.y + l }, { to.x, to.y - l }, to };
}

juce::Point<float> PatchGeometry::pointAt (const std::array<juce::Point<float>, 4>& c, float t) noexcept
{
    // Measured from the start, so that a straight cable's points lie exactly
    // on its line rather than a rounding error beside it.
    const float u = 1.0f - t;
    const float b = 3.0f * u * u * t, d = 3.0f * u * t * t, e = t * t * t;
    return c[0] + (c[1] - c[0]) * b + (c[2] - c[0]) * d + (c[3] - c[0]) * e;
}

PatchGeometry::Cable PatchGeometry::cableBetween (juce::Point<float> from, juce::Point<float> to, bool stereo)
{
    Cable cable;
    cable.from = from;
    cable.to = to;
    cable.stereo = stereo;

    const auto c = curveOf (from, to);

    // Chords of a cubic stray from it by at most 3/4 of its largest second
    // difference over the square of their number: enough of them to stay
    // within the flatness everywhere.
    const float bend = std::max ((c[0] - c[1] * 2.0f + c[2]).getDistanceFromOrigin(),
                                 (c[1] - c[2] * 2.0f + c[3]).getDistanceFromOrigin());
    const float chordsWanted = std::sqrt (0.75f * bend / flatness);
    const int chords = std::isfinite (chordsWanted) ? juce::jlimit (1, 1024, (int) std::ceil (chordsWanted)) : 1;

    cable.line.reserve ((size_t) chords + 1);
    for (int i = 0; i <= chords; ++i)
        cable.line.push_back (pointAt (c, (float) i / (float) chords));

    cable.arrows = { arrowAt (c, 0.5f, stereo ? 6.5f : 5.0f), arrowAt (c, 0.93f, stereo ? 6.0f : 5.0f) };

    cable.bounds = juce::Rectangle<float>::findAreaContainingPoints (cable.line.data(), (int) cable.line.size()).expanded (cableMargin);

    for (size_t i = 0; i + 1 < cable.line.size(); i += runLength)
    {
        const size_t count = std::min (runLength, cable.line.size() - 1 - i) + 1;
        cable.runs.push_back (juce::Rectangle<float>::findAreaContainingPoints (cable.line.data() + i, (int) count).expanded (cableMargin));
    }
    return cable;
}

float PatchGeometry::Cable::distanceTo (juce::Point<float> p, float within) const noexcept
{
    float best = within;

    if (line.size() == 1)
        return std::min (best, p.getDistanceFrom (line.front()));

    for (size_t r = 0; r < runs.size(); ++r)
    {
        // Runs are grown boxes around their segments: one that lies no nearer
        // than the best distance so far holds nothing nearer.
        if (p.getDistanceFrom (runs[r].getConstrainedPoint (p)) >= best)
            continue;

        const size_t first = r * runLength, last = std::min (line.size() - 1, first + runLength);
        for (size_t i = first; i < last; ++i)
            best = std::min (best, segmentDistance (p, line[i], line[i + 1]));
    }
    return best;
}

bool PatchGeometry::Cable::onArrow (juce::Point<float> p, float thickness) const noexcept
{
    if (line.empty())
        return false;

    // Half the stroke, and the pixel a press names, whose middle is half a
    // pixel right of and below its corner, together with its softened edge.
    const float reach = thickness * 0.5f + 1.5f;

    for (const auto& a : arrows)
    {
        if (segmentDistance (p, a[0], a[1]) <= reach || segmentDistance (p, a[1], a[2]) <= reach)
            return true;
    }

    // The filled one near the output end: inside its triangle.
    const auto& f = arrows[1];
    const auto side = [p] (P a, P b) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); };
    const float s0 = side (f[0], f[1]), s1 = side (f[1], f[2]), s2 = side (f[2], f[0]);
    return (s0 >= 0.0f && s1 >= 0.0f && s2 >= 0.0f) || (s0 <= 0.0f && s1 <= 0.0f && s2 <= 0.0f);
}

bool PatchGeometry::Cable::crosses (juce::Rectangle<float> r) const noexcept
{
    if (r.isEmpty() || line.empty())
        return false;

    const float left = r.getX(), top = r.getY(), right = r.getRight(), bottom = r.getBottom();
    const auto inside = [&] (P q) { return q.x >= left && q.x < right && q.y >= top && q.y < bottom; };

    if (inside (line.front()))
        return true;

    for (size_t i = 1; i < line.size(); ++i)
    {
        // The right and bottom edges are outside: a segment that only touches
        // them does not cross.
        if (inside (line[i]) || segmentMeets (line[i - 1], line[i], left, top, std::nextafter (right, left), std::nextafter (bottom, top)))
            return true;
    }
    return false;
}

juce::RectangleList<int> PatchGeometry::Cable::cover() const
{
    juce::RectangleList<int> areas;
    if (line.empty())
        return areas;

    // Runs of a few chords each, so that a long diagonal cable is covered by
    // a staircase of small boxes rather than the whole box it spans.
    constexpr size_t run = 4;
    for (size_t i = 0; i + 1 < line.size(); i += run)
    {
        const size_t count = std::min (line.size() - 1, i + run) - i + 1;
        const auto box = juce::Rectangle<float>::findAreaContainingPoints (line.data() + i, (int) count);
        areas.add (box.expanded (drawnMargin).getSmallestIntegerContainer());
    }

    for (const auto& a : arrows)
        areas.add (juce::Rectangle<float>::findAreaContainingPoints (a.data(), (int) a.size()).expanded (3.0f).getSmallestIntegerContainer());

    return areas;
}

void PatchGeometry::indexCables()
{
    cells.clear();
    cellColumns = std::max (1, (width + cellSize - 1) / cellSize);
    const int rows = std::max (1, (cableBand.getHeight() + cellSize - 1) / cellSize);
    cells.resize ((size_t) (cellColumns * rows));

    const auto cellOf = [this] (float x, float y, bool high)
    {
        const float fx = (x - (float) cableBand.getX()) / (float) cellSize, fy = (y - (float) cableBand.getY()) / (float) cellSize;
        return std::make_pair ((int) (high ? std::ceil (fx) : std::floor (fx)), (int) (high ? std::ceil (fy) : std::floor (fy)));
    };

    for (int c = 0; c < (int) cables.size(); ++c)
    {
        for (int r = 0; r < (int) cables[(size_t) c].runs.size(); ++r)
        {
            const auto& box = cables[(size_t) c].runs[(size_t) r];
            const auto [x0, y0] = cellOf (box.getX(), box.getY(), false);
            const auto [x1, y1] = cellOf (box.getRight(), box.getBottom(), true);

            for (int y = std::max (0, y0); y < std::min (rows, y1); ++y)
                for (int x = std::max (0, x0); x < std::min (cellColumns, x1); ++x)
                    cells[(size_t) (y * cellColumns + x)].push_back ({ c, r });
        }
    }
}

int PatchGeometry::cableAt (juce::Point<float> p) const
{
    if (! cableBand.toFloat().contains (p) || cells.empty())
        return -1;

    const int cx = (int) ((p.x - (float) cableBand.getX()) / (float) cellSize);
    const int cy = (int) ((p.y - (float) cableBand.getY()) / (float) cellSize);
    if (cx < 0 || cx >= cellColumns || cy < 0 || (size_t) (cy * cellColumns + cx) >= cells.size())
        return -1;

    const auto& cell = cells[(size_t) (cy * cellColumns + cx)];

    // The nearest centre line within reach wins, the earlier cable on a tie;
    // only distances strictly below the reach count.
    float best = cableReach;
    int found = -1;

    for (const auto& [c, r] : cell)
    {
        const auto& cable = cables[(size_t) c];
        if (! cable.runs[(size_t) r].contains (p))
            continue;

        const size_t first = (size_t) r * runLength, last = std::min (cable.line.size() - 1, first + runLength);
        for (size_t i = first; i < last; ++i)
        {
            const float distance = segmentDistance (p, cable.line[i], cable.line[i + 1]);
            if (distance < best)
            {
                best = distance;
                found = c;
            }
        }
    }

    if (found >= 0)
        return found;

    // A direction mark's wings reach further out than the line: a press on
    // one is a press on its cable.
    for (const auto& [c, r] : cell)
        if ((found < 0 || c < found) && cables[(size_t) c].onArrow (p, 3.25f))
            found = c;

    return found;
}

juce::Rectangle<int> PatchGeometry::thumbOf (int content, int scroll, int width, int y) noexcept
{
    // Whole numbers, halves rounded up: float and double arithmetic round the
    // exact halves differently, and then a press misses the painted thumb.
    const std::int64_t track = std::max (1, width - 48);
    const std::int64_t total = std::max (1, content);
    const auto rounded = [total] (std::int64_t numerator) { return (int) ((2 * numerator + total) / (2 * total)); };

    const int thumb = rounded (std::max (0, width) * track);
    return { 24 + rounded (std::max (0, scroll) * track), y, thumb < 25 ? 24 : thumb, 6 };
}

PatchGeometry PatchGeometry::of (const PatchView& view)
{
    PatchGeometry g;
    g.width = view.getWidth();
    g.height = view.getHeight();
    const int w = g.width;
    const int hm = g.placedHeight = placedHeightOf (g.height);

    g.headerRow = { 0, 12, w, 30 };
    g.inputRow = { 0, inputTop, w, 214 };
    g.outputRow = { 0, hm - outputTop, w, 194 };
    g.cableClip = { 0, inputJackY, w, hm - 474 };
    g.cableBand = { 0, 256, w, hm - 492 };
    g.inputMeterBand = { 0, inputTop, w, 184 };
    g.outputMeterBand = { 0, hm - 216, w, 174 };
    g.inputJacks = { 0, inputJackY - 9, w, 19 };
    g.outputJacks = { 0, hm - outputJackRise - 9, w, 19 };

    g.inputBar = barOf (view.inputContentWidth, view.scrollIn, w, 3);
    g.outputBar = barOf (view.outputContentWidth, view.scrollOut, w, hm - 38);
    g.addTile = { view.addTileX - view.scrollIn, 50, 200, 190 };

    const auto& layout = view.patchbay.layout;
    if (layout.outputUid.empty())
        g.outputTile = { 24, hm - 216, 260, 158 };
    else
        g.outputHeader.area = { 24, hm - 30, w - 48, 30 };
    g.outputHeader.touch = { 0, hm - 30, w, 30 };

    for (const auto& group : view.groups)
    {
        // A header's text may use the gap before the next group, never more,
        // so that a narrow group's header does not write over its neighbour's.
        const int x = group.x - view.scrollIn;
        g.inputHeaders.push_back ({ { x, 12, group.width + 24, 30 }, { x, 12, group.width, 30 }, group.device });
    }

    for (const auto& s : view.inputStrips)
        g.inputs.push_back (inputStrip (s.x - view.scrollIn, w, s.width == 2, view.editMode, view.editMode && view.pairable (s, true)));

    for (const auto& s : view.outputStrips)
        g.outputs.push_back (outputStrip (s.x - view.scrollOut, w, hm, s.width == 2, view.editMode, view.editMode && view.pairable (s, false)));

    g.cables.reserve (view.cables.size());
    for (const auto& c : view.cables)
    {
        const bool valid = c.in >= 0 && c.in < (int) g.inputs.size() && c.out >= 0 && c.out < (int) g.outputs.size();
        g.cables.push_back (valid ? cableBetween (g.inputs[(size_t) c.in].jack, g.outputs[(size_t) c.out].jack,
                                                  g.inputs[(size_t) c.in].stereo || g.outputs[(size_t) c.out].stereo)
                                  : Cable());
    }

    g.indexCables();
    return g;
}
} // namespace tl
