#include "ui/PatchView.h"

#include "ui/CableRaster.h"

#include "ui/PatchViewDrawing.h"
#include "ui/Style.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>
#include <type_traits>

namespace tl
{
namespace
{
using Kind = PatchView::Hit::Kind;
using DragMode = PatchView::DragMode;
using namespace drawing;

/** A cable's stroke as the layer holds it; hovered and selected ones are wider. */
constexpr float normalThickness = 2.5f;
/** How much wider a stereo cable is, and the dark core down its middle. */
constexpr float stereoExtra = 2.5f, stereoCore = 1.25f;

/** A direction mark as a path: open (to be stroked) or closed (to be filled). */
juce::Path arrowHead (const std::array<juce::Point<float>, 3>& head, bool closed)
{
    juce::Path p;
    p.startNewSubPath (head[0]);
    p.lineTo (head[1]);
    p.lineTo (head[2]);
    if (closed)
        p.closeSubPath();
    return p;
}

/** A cable's polyline stroked width wide with round ends, as one closed
    polygon into out. Each side is offset along the curve's own normal at the
    polyline's points, so that a thick cable keeps its width through its bends. */
void strokeCurve (const PatchGeometry::Cable& cable, float width, float tolerance, std::vector<juce::Point<float>>& out)
{
    using P = juce::Point<float>;
    out.clear();

    const auto c = PatchGeometry::curveOf (cable.from, cable.to);
    const auto& line = cable.line;
    const int chords = (int) line.size() - 1;
    const float r = width * 0.5f;

    const auto direction = [&c] (float t)
    {
        const float u = 1.0f - t;
        const auto d = (c[1] - c[0]) * (u * u) + (c[2] - c[1]) * (2.0f * u * t) + (c[3] - c[2]) * (t * t);
        const float length = d.getDistanceFromOrigin();

        if (length > 1.0e-6f)
            return d / length;

        const auto chord = c[3] - c[0];
        const float chordLength = chord.getDistanceFromOrigin();
        return chordLength > 1.0e-6f ? chord / chordLength : P (0.0f, 1.0f);
    };

    // Round ends: half circles, fine enough for the tolerance.
    const int arcSteps = juce::jlimit (2, 32, (int) std::ceil (juce::MathConstants<float>::pi
                                                               / (2.0f * std::acos (std::max (0.0f, 1.0f - tolerance / std::max (r, tolerance))))));
    const auto cap = [&] (P at, P along, float sign)
    {
        const P normal (-along.y, along.x);
        for (int k = 1; k < arcSteps; ++k)
        {
            const float phi = juce::MathConstants<float>::pi * (float) k / (float) arcSteps;
            out.push_back (at + normal * (sign * r * std::cos (phi)) + along * (sign * r * std::sin (phi)));
        }
    };

    for (int i = 0; i <= chords; ++i)
    {
        const auto d = direction ((float) i / (float) chords);
        out.push_back (line[(size_t) i] + P (-d.y, d.x) * r);
    }

    cap (line.back(), direction (1.0f), 1.0f);

    for (int i = chords; i >= 0; --i)
    {
        const auto d = direction ((float) i / (float) chords);
        out.push_back (line[(size_t) i] - P (-d.y, d.x) * r);
    }

    cap (line.front(), direction (0.0f), -1.0f);
}

/** A layer cable's shapes, as cableShapes() draws them at the normal
    thickness: the body, a stereo cable's dark core, the open and the filled
    direction mark. They point into the cable, which must outlive them. */
void layerShapes (const PatchGeometry::Cable& cable, juce::Colour colour, std::vector<CableRaster::Shape>& out)
{
    if (cable.line.size() < 2)
        return;

    const int points = (int) cable.line.size();
    out.push_back ({ cable.line.data(), points, cable.stereo ? normalThickness + stereoExtra : normalThickness, colour });
    if (cable.stereo)
        out.push_back ({ cable.line.data(), points, stereoCore, style::ground });
    out.push_back ({ cable.arrows[0].data(), 3, normalThickness, colour });
    out.push_back ({ cable.arrows[1].data(), 3, 0.0f, colour });
}

/** The part of a closed polygon between two heights (Sutherland and
    Hodgman, against each edge of the slab in turn). The pieces the polygon
    leaves in the slab stay joined by edges along its edges, which cover
    nothing. */
std::vector<juce::Point<float>> slabOf (const std::vector<juce::Point<float>>& polygon, float top, float bottom)
{
    using P = juce::Point<float>;
    std::vector<P> kept = polygon, next;

    for (const float sign : { 1.0f, -1.0f })
    {
        const float edge = sign > 0.0f ? top : bottom;
        const auto inside = [&] (P p) { return sign * (p.y - edge) >= 0.0f; };
        next.clear();

        for (size_t i = 0; i < kept.size(); ++i)
        {
            const auto a = kept[i], b = kept[(i + 1) % kept.size()];
            if (inside (a))
                next.push_back (a);
            if (inside (a) != inside (b))
                next.push_back (a + (b - a) * ((edge - a.y) / (b.y - a.y)));
        }

        std::swap (kept, next);
    }

    return kept;
}

juce::Path pathOf (const std::vector<juce::Point<float>>& polygon)
{
    juce::Path p;
    p.preallocateSpace ((int) polygon.size() * 3 + 4);
    for (size_t i = 0; i < polygon.size(); ++i)
        i == 0 ? p.startNewSubPath (polygon[i]) : p.lineTo (polygon[i]);
    p.closeSubPath();
    return p;
}

const juce::Path& pathOf (const juce::Path& path)
{
    return path;
}

} // namespace

juce::Rectangle<int> PatchView::lassoArea() const
{
    if (dragMode != DragMode::lasso)
        return {};

    return juce::Rectangle<float> (dragStart, dragNow)
        .getIntersection (geometry().cableBand.toFloat())
        .getSmallestIntegerContainer();
}

juce::RectangleList<int> PatchView::cableArea (int c) const
{
    const auto& geo = geometry();
    const auto& cable = cables[(size_t) c];
    auto area = geo.cables[(size_t) c].cover();
    area.add (geo.inputs[(size_t) cable.in].jackPart.area);
    area.add (geo.outputs[(size_t) cable.out].jackPart.area);
    return area;
}

PatchView::CableLook PatchView::lookOf (int c) const
{
    const auto& cable = cables[(size_t) c];
    const bool faded = inputStrips[(size_t) cable.in].hidden || outputStrips[(size_t) cable.out].hidden;
    const bool selected = listed (selectedCables, keyOf (cable));
    const bool hot = hover == Hit { Kind::inputJack, cable.in } || hover == Hit { Kind::outputJack, cable.out }
                  || hover == Hit { Kind::cable, c };
    const bool moving = dragMode == DragMode::repatch && moveGrabbed && listed (grabbed, c);

    const auto normal = cable.live ? style::accent : atAlpha (style::missing, 0xBF);
    auto colour = selected ? style::text : (cable.live && hot ? lightened (style::accent) : normal);

    if (faded)
        colour = times (colour, 0.45f);

    // Cables being moved show faded at their old place.
    if (moving)
        colour = times (colour, 0.25f);

    CableLook look;
    look.colour = colour;
    look.thickness = selected || hot ? 3.25f : normalThickness;
    look.pass = selected ? 2 : (cable.live ? 1 : 0);
    look.onTop = selected || hot || moving;
    look.inLayer = ! moving;
    look.layerColour = faded ? times (normal, 0.45f) : normal;
    return look;
}

void PatchView::drawCables (juce::Graphics& g, const PatchGeometry& geo)
{
    if (! cables.empty())
    {
        std::vector<CableLook> looks (cables.size());
        for (int c = 0; c < (int) cables.size(); ++c)
            if (validCable (c))
                looks[(size_t) c] = lookOf (c);

        const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
        updateLayer (geo, looks, scale);

        // Hovered, selected and moving cables go over the layer, in the order
        // of their passes: selected ones last, on top of everything. Each is
        // stroked once here and filled in every row below.
        struct Shape
        {
            juce::Path path;
            std::vector<juce::Point<float>> polygon; ///< a cable's body, filled a band at a time
            juce::Colour colour;
            juce::Rectangle<int> bounds;
        };
        std::vector<Shape> over;
        const auto visible = g.getClipBounds().toFloat();

        for (int pass = 0; pass < 3; ++pass)
        {
            for (int c = 0; c < (int) cables.size(); ++c)
            {
                const auto& look = looks[(size_t) c];
                if (! look.onTop || look.pass != pass || ! geo.cables[(size_t) c].bounds.intersects (visible))
                    continue;

                cableShapes (geo.cables[(size_t) c], look.colour, look.thickness, scale,
                             [&over] (const auto& shape, juce::Colour colour, bool)
                             {
                                 if constexpr (std::is_same_v<std::decay_t<decltype (shape)>, juce::Path>)
                                     over.push_back ({ shape, {}, colour, shape.getBounds().getSmallestIntegerContainer().expanded (1) });
                                 else
                                     over.push_back ({ {}, shape, colour,
                                                       juce::Rectangle<float>::findAreaContainingPoints (shape.data(), (int) shape.size())
                                                           .getSmallestIntegerContainer()
                                                           .expanded (1) });
                             });
            }
        }

        // A repaint's clip may be hundreds of small boxes along the cables that
        // changed. The renderer clips every shape against all of them, at a
        // cost that grows with the shape's height: filled a band of rows at a
        // time, each shape meets only the boxes of its band. The layer is
        // opaque, so where bands meet at a fractional scale and share a device
        // row, the later band copies it afresh before drawing over it.
        juce::Graphics::ScopedSaveState state (g);
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        g.setOpacity (1.0f);

        const auto area = g.getClipBounds().getIntersection (geo.cableClip);
        const float layerScale = layer.key.scale;
        constexpr int rowHeight = 32;

        for (int top = area.getY() - ((area.getY() % rowHeight) + rowHeight) % rowHeight; top < area.getBottom(); top += rowHeight)
        {
            const auto row = area.getIntersection ({ area.getX(), top, area.getWidth(), rowHeight });
            if (row.isEmpty() || ! g.clipRegionIntersects (row))
                continue;

            juce::Graphics::ScopedSaveState rowState (g);
            g.reduceClipRegion (row);

            // Drawn back at the pixels it was made for, the layer is a plain
            // copy; nearest pixels keep it one where rounding leaves the scale
            // a hair from exact. Only the row's part is handed over: the
            // renderer clips the whole image it is given.
            const auto rowPixels = (row - geo.cableClip.getPosition()).toFloat().transformedBy (juce::AffineTransform::scale (layerScale))
                                       .getSmallestIntegerContainer();

            const auto part = rowPixels.getIntersection (layer.image.getBounds());
            if (! part.isEmpty())
                g.drawImageTransformed (layer.image.getClippedImage (part),
                                        juce::AffineTransform::translation ((float) part.getX(), (float) part.getY())
                                            .scaled (1.0f / layerScale)
                                            .translated ((float) geo.cableClip.getX(), (float) geo.cableClip.getY()));

            // A long cable's outline is cut to the band (and a pixel beyond, so
            // the band's own rows see only its true edges): the renderer then
            // walks a few dozen edges instead of the whole cable's for every band.
            for (const auto& shape : over)
            {
                if (! shape.bounds.intersects (row))
                    continue;

                g.setColour (shape.colour);
                if (shape.polygon.empty())
                    g.fillPath (shape.path);
                else
                    g.fillPath (pathOf (slabOf (shape.polygon, (float) row.getY() - 1.0f, (float) row.getBottom() + 1.0f)));
            }
        }
    }

    drawLooseCables (g);
}

void PatchView::updateLayer (const PatchGeometry& geo, const std::vector<CableLook>& looks, float scale)
{
    LayerKey key;
    key.band = geo.cableClip;
    key.scale = scale;

    for (size_t c = 0; c < looks.size(); ++c)
    {
        const auto& cable = geo.cables[c];
        if (looks[c].inLayer && ! cable.line.empty())
            key.cables.push_back ({ cable.from, cable.to, cable.stereo, looks[c].layerColour, (int) c });
    }

    if (layer.image.isValid() && key == layer.key)
        return;

    const auto band = geo.cableClip;
    const int w = std::max (1, (int) std::ceil ((float) band.getWidth() * scale));
    const int h = std::max (1, (int) std::ceil ((float) band.getHeight() * scale));
    if (layer.image.getWidth() != w || layer.image.getHeight() != h)
        layer.image = juce::Image (juce::Image::RGB, w, h, false);

    // What the layer holds, in drawing order: cables that carry no signal
    // first, then the live ones over them; each body, its core, its marks.
    std::vector<CableRaster::Shape> toDraw;
    for (const bool live : { false, true })
        for (const auto& k : key.cables)
            if (cables[(size_t) k.index].live == live)
                layerShapes (geo.cables[(size_t) k.index], k.colour, toDraw);

    const CableRaster::Placement place { scale, { (float) -band.getX() * scale, (float) -band.getY() * scale } };
    const juce::Image::BitmapData pixels (layer.image, juce::Image::BitmapData::readWrite);

    // Drawing the cables is most of the work: a second thread takes every
    // other band of rows. It is started for this redraw only, as a pool's
    // idle worker would wake the program twice a second.
    const int shares = h >= 64 && juce::SystemStats::getNumCpus() > 1 ? 2 : 1;
    const auto paintShare = [&] (int share, int count)
    {
        CableRaster::fillShare (pixels, style::ground, share, count);
        CableRaster::drawShare (pixels, place, toDraw, share, count);
    };
    std::exception_ptr failed;
    std::thread helper;
    if (shares == 2)
    {
        try
        {
            helper = std::thread ([&] {
                try
                {
                    paintShare (1, 2);
                }
                catch (...)
                {
                    failed = std::current_exception();
                }
            });
        }
        catch (const std::system_error&)
        {
        }
    }

    try
    {
        paintShare (0, shares);
        if (shares == 2 && ! helper.joinable())
            paintShare (1, 2); // no thread to be had
    }
    catch (...)
    {
        if (helper.joinable())
            helper.join();
        layer.image = {};
        throw;
    }

    if (helper.joinable())
        helper.join();
    if (failed)
    {
        layer.image = {};
        std::rethrow_exception (failed);
    }

    layer.key = std::move (key);
}

std::vector<PatchGeometry::Cable> PatchView::looseCables() const
{
    std::vector<PatchGeometry::Cable> loose;

    if (dragMode == DragMode::newCable)
    {
        if (pressed.kind == Kind::inputJack && validInput (pressed.index))
            loose.push_back (PatchGeometry::cableBetween (geometry().inputs[(size_t) pressed.index].jack, dragNow,
                                                          inputStrips[(size_t) pressed.index].width == 2));
        else if (pressed.kind == Kind::outputJack && validOutput (pressed.index))
            loose.push_back (PatchGeometry::cableBetween (dragNow, geometry().outputs[(size_t) pressed.index].jack,
                                                          outputStrips[(size_t) pressed.index].width == 2));
    }
    else if (dragMode == DragMode::repatch)
    {
        for (const int c : grabbed)
        {
            if (! validCable (c))
                continue;

            const auto& cable = cables[(size_t) c];
            const bool stereo = inputStrips[(size_t) cable.in].width == 2 || outputStrips[(size_t) cable.out].width == 2;
            loose.push_back (pressed.kind == Kind::inputJack
                                 ? PatchGeometry::cableBetween (dragNow, geometry().outputs[(size_t) cable.out].jack, stereo)
                                 : PatchGeometry::cableBetween (geometry().inputs[(size_t) cable.in].jack, dragNow, stereo));
        }
    }

    return loose;
}

void PatchView::drawLooseCables (juce::Graphics& g) const
{
    const auto colour = atAlpha (style::accent, dragMode == DragMode::newCable ? 0xD9 : 0xB2);

    for (const auto& cable : looseCables())
        drawCable (g, cable, colour, normalThickness);
}

void PatchView::drawCable (juce::Graphics& g, const PatchGeometry::Cable& cable, juce::Colour colour, float thickness) const
{
    cableShapes (cable, colour, thickness, g.getInternalContext().getPhysicalPixelScaleFactor(),
                 [&g] (const auto& shape, juce::Colour c, bool small)
                 {
                     g.setColour (c);

                     if (! small)
                         return g.fillPath (pathOf (shape));

                     // The renderer scans a shape over every row of the clip:
                     // clipped to its own few rows, an arrowhead costs a sliver.
                     const auto& path = pathOf (shape);
                     juce::Graphics::ScopedSaveState state (g);
                     g.reduceClipRegion (path.getBounds().getSmallestIntegerContainer().expanded (1));
                     g.fillPath (path);
                 });
}

template <typename Fill>
void PatchView::cableShapes (const PatchGeometry::Cable& cable, juce::Colour colour, float thickness, float scale, Fill&& fill)
{
    if (cable.line.size() < 2)
        return;

    std::vector<juce::Point<float>> body;
    const bool stereo = cable.stereo;

    // A quarter of a device pixel: finer than the eye can tell from a circle.
    strokeCurve (cable, stereo ? thickness + stereoExtra : thickness, 0.25f / scale, body);
    fill (body, colour, false);

    // A dark core down the middle makes a stereo cable read as two lines.
    if (stereo)
    {
        strokeCurve (cable, stereoCore, 0.25f / scale, body);
        fill (body, style::ground, false);
    }

    juce::Path open;
    juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath (open, arrowHead (cable.arrows[0], false), {}, scale);
    fill (open, colour, true);
    fill (arrowHead (cable.arrows[1], true), colour, true);
}

//==============================================================================
juce::RectangleList<int> PatchView::highlightArea (const Hit& h) const
{
    const auto& geo = geometry();
    juce::RectangleList<int> area;
    const int i = h.index;

    const auto cablesAt = [&] (bool input)
    {
        for (int c = 0; c < (int) cables.size(); ++c)
            if (validCable (c) && (input ? cables[(size_t) c].in : cables[(size_t) c].out) == i)
                area.add (cableArea (c));
    };

    // Any part of a strip may light its jack as a drop target; the knob and
    // the label show hover and press.
    if (h.onInputStrip() && validInput (i))
    {
        const auto& s = geo.inputs[(size_t) i];
        area.add (s.jackPart.area);
        area.add (s.knob.area);
        area.add (s.label);
        if (h.kind == Kind::inputJack)
            cablesAt (true);
    }
    else if (h.onOutputStrip() && validOutput (i))
    {
        const auto& s = geo.outputs[(size_t) i];
        area.add (s.jackPart.area);
        area.add (s.label);
        if (h.kind == Kind::outputJack)
            cablesAt (false);
    }

    switch (h.kind)
    {
        case Kind::cable:
            if (validCable (i))
                area.add (cableArea (i));
            break;
        case Kind::inputHeader:
            for (const auto& header : geo.inputHeaders)
                if (header.device == i)
                    area.add (header.area);
            break;
        case Kind::outputHeader:
            area.add (geo.outputHeader.area);
            area.add (geo.outputTile);
            break;
        case Kind::addInput:
            area.add (geo.addTile);
            break;
        case Kind::inputScrollbar:
            area.add (geo.inputBar.track);
            break;
        case Kind::outputScrollbar:
            area.add (geo.outputBar.track);
            break;
        default:
            break;
    }

    return area;
}

PatchView::Shown PatchView::shownNow() const
{
    Shown s { hover, pressed, dragMode, selectedCables, selectedStrips, lassoArea(), {}, scrollIn, scrollOut };

    for (const auto& cable : looseCables())
        s.loose.add (cable.cover());

    if (dragMode == DragMode::repatch && moveGrabbed)
        for (const int c : grabbed)
            if (validCable (c))
                s.loose.add (cableArea (c));

    return s;
}

void PatchView::repaintSince (const Shown& before)
{
    const auto now = shownNow();

    if (now.scrollIn != before.scrollIn || now.scrollOut != before.scrollOut)
        return repaint();

    const auto& geo = geometry();
    juce::RectangleList<int> areas;

    // A change of mode changes which jacks are drop targets, and whether the hint shows.
    if (now.hover != before.hover || now.mode != before.mode)
    {
        areas.add (highlightArea (before.hover));
        areas.add (highlightArea (now.hover));
    }

    if (now.pressed != before.pressed || now.mode != before.mode)
    {
        areas.add (highlightArea (before.pressed));
        areas.add (highlightArea (now.pressed));
    }

    if (now.mode != before.mode && cables.empty())
        areas.add (geo.cableBand);

    if (now.lasso != before.lasso)
    {
        areas.add (before.lasso);
        areas.add (now.lasso);
    }

    areas.add (before.loose);
    areas.add (now.loose);

    for (int c = 0; c < (int) cables.size(); ++c)
    {
        if (! validCable (c))
            continue;

        const auto key = keyOf (cables[(size_t) c]);
        if (listed (before.cables, key) != listed (now.cables, key))
            areas.add (cableArea (c));
    }

    for (const bool input : { true, false })
    {
        const auto& strips = input ? inputStrips : outputStrips;
        for (size_t i = 0; i < strips.size(); ++i)
        {
            const auto key = keyOf (strips[i], input);
            if (listed (before.strips, key) != listed (now.strips, key))
                areas.add ((input ? geo.inputs : geo.outputs)[i].body);
        }
    }

    // Not consolidated: merging hundreds of small boxes costs far more than
    // the window spends on them.
    areas.clipTo (getLocalBounds());

    for (const auto& area : areas)
        repaint (area);
}
} // namespace tl
