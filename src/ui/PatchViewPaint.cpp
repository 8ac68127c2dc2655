#include "ui/PatchView.h"

#include "ui/Style.h"

#include <algorithm>
#include <cmath>

namespace tl
{
namespace
{
using Kind = PatchView::Hit::Kind;

const juce::Colour labelColour { 0xFFC9CCD3 };
const juce::Colour knobFace { 0xFF2F3238 };
const juce::Colour quietRing { 0xFF44484F };
const juce::Colour thumbColour { 0xFF4A4E57 };
const juce::Colour faderKnob { 0xFFD6D8DD };

constexpr float meterDecay = 0.82f;
constexpr int groupGap = 24;
constexpr float meterFloor = 0.0005f;

/** Colour c with its alpha scaled by f, rounded and limited to 255. */
juce::Colour times (juce::Colour c, float f)
{
    return c.withAlpha ((juce::uint8) juce::jlimit (0, 255, juce::roundToInt ((float) c.getAlpha() * f)));
}

juce::Colour atAlpha (juce::Colour c, juce::uint8 alpha)
{
    return c.withAlpha (alpha);
}

/** Two thirds of the way from c towards white, per channel, truncated. */
juce::Colour lightened (juce::Colour c)
{
    const auto lift = [] (juce::uint8 v) { return (juce::uint8) (255.0 - (255.0 - v) * 2.0 / 3.0); };
    return juce::Colour (lift (c.getRed()), lift (c.getGreen()), lift (c.getBlue()), c.getAlpha());
}

juce::String fromUtf8 (const std::string& s)
{
    return juce::String::fromUTF8 (s.data(), (int) s.size());
}

void drawCentred (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::Colour colour, bool bold, float height)
{
    // Laying out text is the dearest part of a strip: skip what the clip hides.
    if (! g.clipRegionIntersects (area))
        return;

    g.setColour (colour);
    g.setFont (style::font (bold, height));
    g.drawText (text, area, juce::Justification::centred, true);
}

/** fillRoundedRectangle for a rectangle whose sides lie on whole pixels. The
    rows between the corners are covered in full, so they are filled as a plain
    rectangle: the same pixels, without scanning a shape over every row. */
void fillRounded (juce::Graphics& g, juce::Rectangle<float> r, float corner)
{
    const float cs = std::min ({ corner, r.getWidth() * 0.5f, r.getHeight() * 0.5f });
    const int left = (int) r.getX(), width = (int) r.getWidth();
    const int top = (int) std::ceil (r.getY() + cs), bottom = (int) std::floor (r.getBottom() - cs);

    if ((float) left != r.getX() || (float) width != r.getWidth() || bottom - top < 2)
    {
        g.fillRoundedRectangle (r, corner);
        return;
    }

    g.fillRect (left, top, width, bottom - top);

    const int above = (int) std::floor (r.getY()), below = (int) std::ceil (r.getBottom());
    for (const auto rows : { juce::Rectangle<int> (left, above, width, top - above), juce::Rectangle<int> (left, bottom, width, below - bottom) })
    {
        if (rows.isEmpty() || ! g.clipRegionIntersects (rows))
            continue;

        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (rows);
        g.fillRoundedRectangle (r, corner);
    }
}

juce::Path ring (juce::Rectangle<float> outer, juce::Rectangle<float> inner)
{
    juce::Path p;
    p.addEllipse (outer);
    p.addEllipse (inner);
    p.setUsingNonZeroWinding (false);
    return p;
}

/** How much of a header's width its title and subtitle take. */
struct HeaderFit
{
    int title = 0, subtitle = 0;
    bool shortened = false;
};

// A narrow group's header gives up its name before its subtitle, but keeps
// a few letters of the name so that it still says which device it is.
HeaderFit fitHeader (int w, const juce::String& title, const juce::String& subtitle)
{
    const int titleFull = (int) std::ceil (style::font (true, 12.0f).getStringWidthFloat (title)) + 2;
    const int subtitleFull = (int) std::ceil (style::font (false, 12.0f).getStringWidthFloat (subtitle)) + 2;
    const int room = std::max (0, w - 38); // the dot, the gaps and the menu arrow take the rest

    if (titleFull + subtitleFull <= room)
        return { titleFull, subtitleFull, false };

    const int titleWidth = std::min (titleFull, std::max (std::min (titleFull, 40), room - subtitleFull));
    return { titleWidth, std::max (0, std::min (subtitleFull, room - titleWidth)), true };
}

void drawHeader (juce::Graphics& g, const PatchView::Header& h, bool hovered)
{
    if (! g.clipRegionIntersects ({ h.x, h.y, h.width, 30 }))
        return;

    const int x = h.x, y = h.y;
    const float cy = (float) y + 15.0f;
    const float fx = (float) x;

    if (h.connected)
    {
        g.setColour (style::signal);
        g.fillEllipse (fx, cy - 3.5f, 7.0f, 7.0f);
    }
    else
    {
        g.setColour (atAlpha (style::dim, 0x99));
        g.fillPath (ring ({ fx, cy - 3.5f, 7.0f, 7.0f }, { fx + 1.0f, cy - 2.5f, 5.0f, 5.0f }));
    }

    const float a = h.connected ? 1.0f : 0.55f;
    const auto fit = fitHeader (h.width, h.title, h.subtitle);

    g.setColour (times (style::text, a));
    g.setFont (style::font (true, 12.0f));
    g.drawText (h.title, x + 15, y, fit.title, 30, juce::Justification::centredLeft, true);

    g.setColour (times (style::dim, a));
    g.setFont (style::font (false, 12.0f));
    g.drawText (h.subtitle, x + fit.title + 23, y, fit.subtitle, 30, juce::Justification::centredLeft, true);

    const float ax = (float) (x + fit.title + 23 + fit.subtitle + 6);
    juce::Path arrow;
    arrow.startNewSubPath (ax, cy - 2.0f);
    arrow.lineTo (ax + 3.5f, cy + 1.5f);
    arrow.lineTo (ax + 7.0f, cy - 2.0f);
    g.setColour (hovered ? style::text : style::dim);
    g.strokePath (arrow, juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

juce::String countText (int n, const char* noun)
{
    if (n <= 0)
        return "not connected";

    return juce::String (n) + " " + noun + (n == 1 ? "" : "s");
}

juce::String stripLabel (const PatchView::Strip& s)
{
    return s.width == 2 ? juce::String (s.channel + 1) + "/" + juce::String (s.channel2 + 1)
                        : juce::String (s.channel + 1);
}

/** An arrowhead pointing along the curve's direction at t, placed on the curve. */
juce::Path arrowHead (const std::array<juce::Point<float>, 4>& c, float t, float s, bool closed)
{
    const float u = 1.0f - t;
    const auto d = (c[1] - c[0]) * (3.0f * u * u) + (c[2] - c[1]) * (6.0f * u * t) + (c[3] - c[2]) * (3.0f * t * t);
    const auto at = PatchView::curvePoint (c, t);

    juce::Path p;
    p.startNewSubPath (-s, -0.8f * s);
    p.lineTo (0.0f, 0.6f * s);
    p.lineTo (s, -0.8f * s);
    if (closed)
        p.closeSubPath();

    p.applyTransform (juce::AffineTransform::rotation (std::atan2 (d.y, d.x) - juce::MathConstants<float>::halfPi)
                          .translated (at.x, at.y));
    return p;
}

/** Curve c stroked width wide with round ends, as one closed polygon into out.
    The curve is cut into chords that stray no more than tolerance from it, and
    each side is offset along the curve's own normal, so that a thick cable
    keeps its width through its bends. */
void strokeCurve (const std::array<juce::Point<float>, 4>& c, float width, float tolerance, std::vector<juce::Point<float>>& out)
{
    using P = juce::Point<float>;
    out.clear();

    // Enough chords for a cubic whose second differences are at most bend.
    const float bend = std::max ((c[0] - c[1] * 2.0f + c[2]).getDistanceFromOrigin(),
                                 (c[1] - c[2] * 2.0f + c[3]).getDistanceFromOrigin());
    const int chords = juce::jlimit (1, 1024, (int) std::ceil (std::sqrt (0.75f * bend / tolerance)));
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
        const float t = (float) i / (float) chords;
        const auto d = direction (t);
        out.push_back (PatchView::curvePoint (c, t) + P (-d.y, d.x) * r);
    }

    cap (c[3], direction (1.0f), 1.0f);

    for (int i = chords; i >= 0; --i)
    {
        const float t = (float) i / (float) chords;
        const auto d = direction (t);
        out.push_back (PatchView::curvePoint (c, t) - P (-d.y, d.x) * r);
    }

    cap (c[0], direction (0.0f), -1.0f);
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

/** A meter bar as drawn for a linear peak: its height in pixels and its colour, none when nothing shows. */
struct Bar
{
    float height = 0.0f;
    const juce::Colour* colour = nullptr;

    bool operator!= (const Bar& o) const noexcept { return height != o.height || colour != o.colour; }
};

Bar barOf (float p)
{
    if (p <= 0.001f)
        return {};

    // 60 dB of scale, linear in dB.
    const float v = std::min (1.0f, (20.0f * std::log10 (p) + 60.0f) / 60.0f);
    if (v <= 0.0f)
        return {};

    return { 84.0f * v, p >= 1.0f ? &style::stop : (p > 0.7f ? &style::hot : &style::signal) };
}

/** The well of a fader's meter (side 0 left, 1 right) for a fader at `at`. */
juce::Rectangle<int> meterBox (juce::Point<int> at, bool stereo, int side)
{
    if (! stereo)
        return { at.x + 28, at.y, 5, 84 };

    return { at.x + (side == 0 ? 25 : 31), at.y, 4, 84 };
}

/** Below 0.98 the limiter takes more than about 0.18 dB: worth a red dot. */
bool limiterMarked (bool limiter, float gain)
{
    return limiter && gain < 0.98f;
}

template <typename Key>
bool listed (const std::vector<Key>& keys, const Key& key)
{
    return std::find (keys.begin(), keys.end(), key) != keys.end();
}
} // namespace

juce::String PatchView::dbText (float dB, bool withUnit)
{
    if (dB <= -60.0f)
        return "off";

    juce::String result;

    if (std::abs (dB) < 0.05f)
    {
        result = "0";
    }
    else
    {
        const float magnitude = std::abs (dB);
        result = dB > 0.0f ? "+" : "-";
        result += std::abs (dB - std::round (dB)) >= 0.05f ? juce::String (magnitude, 1)
                                                          : juce::String ((int) std::round (magnitude));
    }

    return withUnit ? result + " dB" : result;
}

void PatchView::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int hm = placedHeight();
    const auto& layout = patchbay.layout;

    // The cables are listed only for paints that show them: meter ticks and
    // fader drags repaint other rows.
    const juce::Rectangle<int> band { 0, 247, w, hm - 474 };
    const bool cablesShow = g.clipRegionIntersects (band);
    if (cablesShow)
        collectStrokes (band);

    // Where the cable layer is copied in, it brings its own ground.
    const bool copyLayer = cablesShow && ! strokes.empty() && layerExact (g);

    if (copyLayer)
    {
        juce::Graphics::ScopedSaveState state (g);
        g.excludeClipRegion (band);
        g.fillAll (style::ground);
    }
    else
    {
        g.fillAll (style::ground);
    }

    drawHeaders (g);

    // Each strip is drawn inside its own clip: the renderer sizes every shape's
    // scan lines by the clip, and a meter tick's clip spans the whole view.
    const auto drawStrip = [this, &g, w] (int i, bool input)
    {
        const auto bounds = stripBounds (i, input);
        if (bounds.getX() < -75 || bounds.getX() >= w || ! g.clipRegionIntersects (bounds))
            return;

        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (bounds);

        if (input)
            drawInputStrip (g, i);
        else
            drawOutputStrip (g, i);
    };

    for (int i = 0; i < (int) inputStrips.size(); ++i)
        drawStrip (i, true);

    if (g.clipRegionIntersects ({ addTileX - scrollIn, 50, 200, 190 }))
        drawDashedTile (g, { addTileX - scrollIn, 50, 200, 190 },
                        layout.inputs.empty() ? "+ add an input device" : "+ add another input device",
                        hover.kind == Kind::addInput);

    if (layout.outputUid.empty() && g.clipRegionIntersects ({ 24, hm - 216, 260, 158 }))
        drawDashedTile (g, { 24, hm - 216, 260, 158 }, "choose the output device", hover.kind == Kind::outputHeader);

    for (int i = 0; i < (int) outputStrips.size(); ++i)
        drawStrip (i, false);

    {
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (band);

        // The meter ticks repaint only bands above and below this one: the
        // cables, by far the dearest part of a paint, are then left alone.
        if (! g.isClipEmpty())
        {
            if (! editMode && cables.empty() && dragMode == DragMode::none && ! inputStrips.empty() && ! outputStrips.empty())
                drawCentred (g, "drag from an input's jack to an output's jack to connect them", { 0, 256, w, hm - 492 },
                             atAlpha (style::dim, 0xB2), false, 12.0f);

            drawCables (g, band, copyLayer);
        }
    }

    drawJacks (g);

    if (dragMode == DragMode::lasso)
    {
        const auto lassoBand = juce::Rectangle<float> (0.0f, 256.0f, (float) w, (float) (hm - 492));
        const auto lasso = juce::Rectangle<float> (dragStart, dragNow).getIntersection (lassoBand);

        if (! lasso.isEmpty())
        {
            g.setColour (atAlpha (style::text, 0x14));
            g.fillRect (lasso);
            g.setColour (atAlpha (style::dim, 0xCC));
            g.drawRect (lasso, 1.0f);
        }
    }

    drawScrollBars (g);
}

std::vector<PatchView::Header> PatchView::headers() const
{
    const auto& layout = patchbay.layout;
    const auto* session = patchbay.session.get();
    const bool running = session != nullptr && session->running();
    std::vector<Header> result;

    for (const auto& group : groups)
    {
        if (group.device < 0 || group.device >= (int) layout.inputs.size())
            continue;

        const int n = sessionChannels (group.device);
        const auto name = fromUtf8 (layout.inputs[(size_t) group.device].name);
        auto subtitle = countText (n, "input");

        if (group.hidden > 0)
            subtitle << ", " << group.hidden << " hidden";

        if (running)
        {
            const auto& state = session->state();
            const int s = patchbay.slotOf (group.device);

            if (s >= 0 && s < (int) state.inputLatency.size() && state.sampleRate > 0.0)
            {
                const double ms = (state.bufferFrames + state.inputLatency[(size_t) s] + state.outputLatency) * 1000.0 / state.sampleRate;
                if (ms > 0.0)
                    subtitle << ", " << juce::String (ms, 1) << " ms";
            }
        }

        // The text may use the gap before the next group, never more: a
        // narrow group's header must not write over its neighbour's.
        result.push_back ({ group.x - scrollIn, 12, group.width + groupGap, name.isEmpty() ? "input device" : name,
                            subtitle, n > 0, group.device });
    }

    if (! layout.outputUid.empty())
    {
        const int m = sessionOutputs();
        const auto name = fromUtf8 (layout.outputName);
        auto subtitle = countText (m, "output");

        if (outputHidden > 0)
            subtitle << ", " << outputHidden << " hidden";

        result.push_back ({ 24, placedHeight() - 30, getWidth() - 48, name.isEmpty() ? "output device" : name, subtitle,
                            m > 0, -1 });
    }

    return result;
}

void PatchView::drawHeaders (juce::Graphics& g) const
{
    for (const auto& h : headers())
        drawHeader (g, h, h.device >= 0 ? hover == Hit { Kind::inputHeader, h.device } : hover.kind == Kind::outputHeader);
}

juce::String PatchView::getTooltip()
{
    return tooltipAt (getMouseXYRelative());
}

juce::String PatchView::tooltipAt (juce::Point<int> p) const
{
    const auto hit = hitAt (p);

    if (hit.kind == Kind::inputHeader)
        for (const auto& h : headers())
            if (h.device == hit.index && fitHeader (h.width, h.title, h.subtitle).shortened)
                return h.title + "\n" + h.subtitle;

    return {};
}

void PatchView::drawInputStrip (juce::Graphics& g, int i) const
{
    const auto& strip = inputStrips[(size_t) i];
    const auto& layout = patchbay.layout;

    if (strip.device < 0 || strip.device >= (int) layout.inputs.size())
        return;

    const auto& channels = layout.inputs[(size_t) strip.device].channels;
    if (strip.channel < 0 || strip.channel >= (int) channels.size())
        return;

    const auto& channel = channels[(size_t) strip.channel];
    const int sx = strip.x - scrollIn;
    const float fx = (float) sx;
    const bool present = strip.channel < sessionChannels (strip.device);
    const float f = (present ? 1.0f : 0.4f) * (strip.hidden ? 0.5f : 1.0f);

    g.setColour (times (style::panel, strip.hidden ? 0.5f : 1.0f));
    fillRounded (g, { fx, 42.0f, 76.0f, 202.0f }, 8.0f);

    if (listed (selectedStrips, keyOf (strip, true)))
    {
        g.setColour (style::accent);
        g.drawRoundedRectangle (fx + 0.75f, 42.75f, 74.5f, 200.5f, 8.0f, 1.5f);
    }

    const juce::Rectangle<int> labelArea { sx, 225, 76, 14 };

    if (editMode)
    {
        drawEditSwitches (g, { sx, 42, 76, 214 }, 66, strip, pairable (strip, true));
        drawCentred (g, stripLabel (strip), labelArea, times (labelColour, f), false, 11.0f);
        return;
    }

    const bool knobHot = hover == Hit { Kind::trimKnob, i } || pressed == Hit { Kind::trimKnob, i };

    if (g.clipRegionIntersects ({ sx + 21, 50, 34, 34 }))
    {
        g.setColour (times (knobFace, f));
        g.fillEllipse (fx + 21.0f, 50.0f, 34.0f, 34.0f);
        g.setColour (times (knobHot ? style::dim : quietRing, f));
        g.fillPath (ring ({ fx + 21.0f, 50.0f, 34.0f, 34.0f }, { fx + 22.0f, 51.0f, 32.0f, 32.0f }));

        // Clockwise on screen for a positive trim: ±24 dB sit at ±135° from straight up.
        juce::Path pointer;
        pointer.addRoundedRectangle (-1.25f, -14.0f, 2.5f, 9.0f, 1.0f);
        pointer.applyTransform (juce::AffineTransform::rotation (channel.trimDb / 24.0f * juce::MathConstants<float>::pi * 0.75f)
                                    .translated (fx + 38.0f, 67.0f));
        g.setColour (times (style::accent, f));
        g.fillPath (pointer);
    }

    drawCentred (g, dbText (channel.trimDb, true), { sx, 86, 76, 14 }, times (style::dim, f), false, 10.0f);

    const auto& levels = inputLevels[(size_t) i];
    drawFader (g, { sx + 21, 108, 18, 84 }, channel.volumeDb, levels.first, levels.second, strip.width == 2, f);
    drawButton (g, { sx + 23, 200, 30, 22 }, "M", channel.muted, style::stop, f);

    const bool faderHot = hover == Hit { Kind::inputFader, i } || pressed == Hit { Kind::inputFader, i };
    drawCentred (g, faderHot ? dbText (channel.volumeDb, false) : stripLabel (strip), labelArea,
                 times (faderHot ? style::text : labelColour, f), false, 11.0f);
}

void PatchView::drawOutputStrip (juce::Graphics& g, int i) const
{
    const auto& strip = outputStrips[(size_t) i];
    const auto& channels = patchbay.layout.outputs;

    if (strip.channel < 0 || strip.channel >= (int) channels.size())
        return;

    const auto& channel = channels[(size_t) strip.channel];
    const int hm = placedHeight();
    const int top = hm - 236;
    const int sx = strip.x - scrollOut;
    const float fx = (float) sx;
    const bool present = strip.channel < sessionOutputs();
    const float f = (present ? 1.0f : 0.4f) * (strip.hidden ? 0.5f : 1.0f);

    g.setColour (times (style::panel, strip.hidden ? 0.5f : 1.0f));
    fillRounded (g, { fx, (float) (top + 12), 76.0f, 182.0f }, 8.0f);

    if (listed (selectedStrips, keyOf (strip, false)))
    {
        g.setColour (style::accent);
        g.drawRoundedRectangle (fx + 0.75f, (float) top + 12.75f, 74.5f, 180.5f, 8.0f, 1.5f);
    }

    const bool faderHot = ! editMode && (hover == Hit { Kind::outputFader, i } || pressed == Hit { Kind::outputFader, i });
    drawCentred (g, faderHot ? dbText (channel.volumeDb, false) : stripLabel (strip), { sx, hm - 216, 76, 14 },
                 times (faderHot ? style::text : labelColour, f), false, 11.0f);

    if (editMode)
    {
        drawEditSwitches (g, { sx, top, 76, 194 }, 42, strip, pairable (strip, false));
        return;
    }

    const auto& levels = outputLevels[(size_t) i];
    drawFader (g, { sx + 21, hm - 194, 18, 84 }, channel.volumeDb, levels.first, levels.second, strip.width == 2, f);
    drawButton (g, { sx + 23, hm - 102, 30, 22 }, "M", channel.muted, style::stop, f);
    drawButton (g, { sx + 19, hm - 74, 38, 22 }, "LIM", channel.limiter, style::accent, f);

    if (limiterMarked (channel.limiter, outputGain[(size_t) i]))
    {
        g.setColour (style::stop);
        g.fillEllipse (fx + 53.0f, (float) (hm - 77), 6.0f, 6.0f);
    }
}

void PatchView::collectStrokes (juce::Rectangle<int> band)
{
    strokes.clear();

    for (int pass = 0; pass < 3; ++pass)
    {
        for (int c = 0; c < (int) cables.size(); ++c)
        {
            if (! validCable (c))
                continue;

            const auto& cable = cables[(size_t) c];
            const auto bounds = reach (cable, 10.0f);
            if (! bounds.intersects (band.toFloat()))
                continue;

            const bool selected = listed (selectedCables, keyOf (cable));
            const int cablePass = selected ? 2 : (cable.live ? 1 : 0);

            if (cablePass != pass)
                continue;

            const auto& in = inputStrips[(size_t) cable.in];
            const auto& out = outputStrips[(size_t) cable.out];
            const bool hot = hover == Hit { Kind::inputJack, cable.in } || hover == Hit { Kind::outputJack, cable.out }
                          || hover == Hit { Kind::cable, c };

            auto colour = selected ? style::text
                        : ! cable.live ? atAlpha (style::missing, 0xBF)
                        : hot ? lightened (style::accent)
                              : style::accent;

            if (in.hidden || out.hidden)
                colour = times (colour, 0.45f);

            if (dragMode == DragMode::repatch && moveGrabbed && listed (grabbed, c))
                colour = times (colour, 0.25f);

            strokes.push_back ({ inputJackCentre (cable.in), outputJackCentre (cable.out), bounds, colour,
                                 selected || hot ? 3.25f : 2.5f, in.width == 2 || out.width == 2 });
        }
    }
}

void PatchView::drawCables (juce::Graphics& g, juce::Rectangle<int> band, bool copyLayer)
{
    if (strokes.empty())
        return drawLooseCables (g);

    if (! copyLayer)
    {
        // Scaled or transformed: the renderer draws at the device's own pixels.
        const auto visible = g.getClipBounds().toFloat();

        for (const auto& s : strokes)
            if (s.reach.intersects (visible))
                drawCable (g, s.from, s.to, s.colour, s.thickness, s.stereo);
    }
    else
    {
        if (! (strokes == layerStrokes && band == layerBand))
            drawLayer (g.getClipBounds().getIntersection (band), band);

        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (band);
        g.setOpacity (1.0f);
        g.drawImageAt (cableLayer, 0, 0);
    }

    drawLooseCables (g);
}

void PatchView::drawLayer (juce::Rectangle<int> area, juce::Rectangle<int> band)
{
    // The layer keeps the view's coordinates, and its rows come out the same
    // whatever part of it is drawn: a paint of some rows matches a whole one.
    if (cableLayer.getWidth() != band.getRight() || cableLayer.getHeight() != band.getBottom())
        cableLayer = juce::Image (juce::Image::ARGB, band.getRight(), band.getBottom(), true);

    const auto visible = area.toFloat();

    for (const auto& s : strokes)
        if (s.reach.intersects (visible))
            cableShapes (s.from, s.to, s.colour, s.thickness, s.stereo, 1.0f,
                         [this] (const auto& shape, juce::Colour colour, bool) { raster.add (shape, colour); });

    raster.render (juce::Image::BitmapData (cableLayer, juce::Image::BitmapData::readWrite), area, style::ground);

    // Only a layer drawn whole serves later paints.
    layerStrokes = area == band ? strokes : std::vector<CableStroke>();
    layerBand = band;
}

void PatchView::drawLooseCables (juce::Graphics& g) const
{
    if (dragMode == DragMode::newCable)
    {
        const auto colour = atAlpha (style::accent, 0xD9);

        if (pressed.kind == Kind::inputJack && validInput (pressed.index))
            drawCable (g, inputJackCentre (pressed.index), dragNow, colour, 2.5f, inputStrips[(size_t) pressed.index].width == 2);
        else if (pressed.kind == Kind::outputJack && validOutput (pressed.index))
            drawCable (g, dragNow, outputJackCentre (pressed.index), colour, 2.5f, outputStrips[(size_t) pressed.index].width == 2);
    }
    else if (dragMode == DragMode::repatch)
    {
        const auto colour = atAlpha (style::accent, 0xB2);

        for (const int c : grabbed)
        {
            if (! validCable (c))
                continue;

            const auto& cable = cables[(size_t) c];
            const bool stereo = inputStrips[(size_t) cable.in].width == 2 || outputStrips[(size_t) cable.out].width == 2;

            if (pressed.kind == Kind::inputJack)
                drawCable (g, dragNow, outputJackCentre (cable.out), colour, 2.5f, stereo);
            else
                drawCable (g, inputJackCentre (cable.in), dragNow, colour, 2.5f, stereo);
        }
    }
}

bool PatchView::layerExact (juce::Graphics& g) const
{
    // Only where a paint lands on the same pixel grid, through the same
    // renderer, as the layer was drawn is a copy of it the same as drawing.
    if (dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext()) == nullptr
        || g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f)
        return false;

    for (const auto* c = static_cast<const juce::Component*> (this); c != nullptr; c = c->getParentComponent())
        if (c->isTransformed())
            return false;

    return true;
}

void PatchView::drawJacks (juce::Graphics& g) const
{
    std::vector<bool> inConnected (inputStrips.size()), outConnected (outputStrips.size());

    for (int c = 0; c < (int) cables.size(); ++c)
    {
        if (validCable (c))
        {
            inConnected[(size_t) cables[(size_t) c].in] = true;
            outConnected[(size_t) cables[(size_t) c].out] = true;
        }
    }

    const bool newCable = dragMode == DragMode::newCable, repatch = dragMode == DragMode::repatch;
    const bool inputTargets = (newCable && pressed.kind == Kind::outputJack) || (repatch && pressed.kind == Kind::inputJack);
    const bool outputTargets = (newCable && pressed.kind == Kind::inputJack) || (repatch && pressed.kind == Kind::outputJack);

    const auto jack = [&g] (juce::Point<float> centre, bool present, bool connected, bool highlighted)
    {
        if (! g.clipRegionIntersects (juce::Rectangle<float> (17.0f, 17.0f).withCentre (centre).getSmallestIntegerContainer()))
            return;

        const bool lit = connected || highlighted;
        const auto colour = ! present ? style::missing : (lit ? style::accent : quietRing);
        const bool dot = lit;
        const float r = highlighted ? 8.5f : 7.0f;
        const float cx = centre.x, cy = centre.y;

        g.setColour (style::panel);
        g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);
        g.setColour (colour);
        g.drawEllipse (cx - r + 1.0f, cy - r + 1.0f, 2.0f * r - 2.0f, 2.0f * r - 2.0f, 2.0f);

        if (dot)
            g.fillEllipse (cx - r + 3.5f, cy - r + 3.5f, 2.0f * r - 7.0f, 2.0f * r - 7.0f);
    };

    const int outputs = sessionOutputs();

    // One clip per row of jacks keeps each circle's scan lines to the row's height.
    for (const bool input : { true, false })
    {
        juce::Graphics::ScopedSaveState row (g);
        g.reduceClipRegion (0, input ? 238 : placedHeight() - 236, getWidth(), 19);

        if (g.isClipEmpty())
            continue;

        if (input)
        {
            for (int i = 0; i < (int) inputStrips.size(); ++i)
            {
                const bool highlighted = hover == Hit { Kind::inputJack, i } || pressed == Hit { Kind::inputJack, i }
                                      || (inputTargets && hover.index == i && hover.onInputStrip());
                const auto& strip = inputStrips[(size_t) i];
                jack (inputJackCentre (i), strip.channel < sessionChannels (strip.device), inConnected[(size_t) i], highlighted);
            }
        }
        else
        {
            for (int i = 0; i < (int) outputStrips.size(); ++i)
            {
                const bool highlighted = hover == Hit { Kind::outputJack, i } || pressed == Hit { Kind::outputJack, i }
                                      || (outputTargets && hover.index == i && hover.onOutputStrip());
                jack (outputJackCentre (i), outputStrips[(size_t) i].channel < outputs, outConnected[(size_t) i], highlighted);
            }
        }
    }
}

void PatchView::drawScrollBars (juce::Graphics& g) const
{
    const int w = getWidth();

    const auto bar = [&] (int content, int scroll, int y, Kind kind)
    {
        if (content <= w)
            return;

        if (! g.clipRegionIntersects ({ 24, y, w - 48, 6 }))
            return;

        const auto thumb = thumbOf (content, scroll, w);
        g.setColour (style::panel);
        g.fillRoundedRectangle (24.0f, (float) y, (float) (w - 48), 6.0f, 3.0f);
        g.setColour (hover.kind == kind || pressed.kind == kind ? style::dim : thumbColour);
        g.fillRoundedRectangle ((float) thumb.x, (float) y, (float) thumb.width, 6.0f, 3.0f);
    };

    bar (inputContentWidth, scrollIn, 3, Kind::inputScrollbar);
    bar (outputContentWidth, scrollOut, placedHeight() - 38, Kind::outputScrollbar);
}

void PatchView::drawCable (juce::Graphics& g, juce::Point<float> from, juce::Point<float> to, juce::Colour colour,
                           float thickness, bool stereo) const
{
    cableShapes (from, to, colour, thickness, stereo, g.getInternalContext().getPhysicalPixelScaleFactor(),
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
void PatchView::cableShapes (juce::Point<float> from, juce::Point<float> to, juce::Colour colour, float thickness,
                             bool stereo, float scale, Fill&& fill)
{
    const auto c = cableCurve (from, to);
    std::vector<juce::Point<float>> body;

    // A quarter of a device pixel: finer than the eye can tell from the curve.
    strokeCurve (c, stereo ? thickness + 2.5f : thickness, 0.25f / scale, body);
    fill (body, colour, false);

    // A dark core down the middle makes a stereo cable read as two lines.
    if (stereo)
    {
        strokeCurve (c, 1.25f, 0.25f / scale, body);
        fill (body, style::ground, false);
    }

    juce::Path open;
    juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath (open, arrowHead (c, 0.5f, stereo ? 6.5f : 5.0f, false), {}, scale);
    fill (open, colour, true);
    fill (arrowHead (c, 0.93f, stereo ? 6.0f : 5.0f, true), colour, true);
}

void PatchView::drawFader (juce::Graphics& g, juce::Rectangle<int> area, float volumeDb, float levelLeft, float levelRight,
                           bool stereo, float alpha) const
{
    const int ix = area.getX(), iy = area.getY();
    const float x = (float) ix, y = (float) iy;

    if (g.clipRegionIntersects ({ ix + 7, iy, 4, 84 }))
    {
        g.setColour (times (style::well, alpha));
        fillRounded (g, { x + 7.0f, y, 4.0f, 84.0f }, 2.0f);
    }

    for (int side = 0; side < (stereo ? 2 : 1); ++side)
    {
        const auto box = meterBox (area.getPosition(), stereo, side);
        if (! g.clipRegionIntersects (box))
            continue;

        g.setColour (times (style::well, alpha));
        fillRounded (g, box.toFloat(), 2.0f);

        const auto bar = barOf (side == 0 ? levelLeft : levelRight);
        if (bar.colour == nullptr)
            continue;

        g.setColour (times (*bar.colour, alpha));
        fillRounded (g, { (float) box.getX(), y + 84.0f - bar.height, (float) box.getWidth(), bar.height }, 2.0f);
    }

    // Unity at four fifths of the travel, a square-root law below it.
    const float q = volumeDb >= 0.0f ? std::min (1.0f, volumeDb / 6.0f * 0.2f + 0.8f)
                                     : (1.0f - std::sqrt (std::min (1.0f, volumeDb / -60.0f))) * 0.8f;
    const float knobY = y + (1.0f - q) * 76.0f;

    if (! g.clipRegionIntersects (juce::Rectangle<float> (x, knobY, 18.0f, 8.0f).getSmallestIntegerContainer()))
        return;

    g.setColour (times (faderKnob, alpha));
    g.fillRoundedRectangle (x, knobY, 18.0f, 8.0f, 2.0f);
    g.setColour (times (style::ground, alpha));
    g.fillRect (x + 3.0f, knobY + 3.5f, 12.0f, 1.0f);
}

void PatchView::drawButton (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text, bool on,
                            juce::Colour onColour, float alpha) const
{
    if (! g.clipRegionIntersects (area))
        return;

    const juce::Rectangle<float> shape ((float) area.getX() + 0.5f, (float) area.getY() + 0.5f,
                                        (float) std::max (0, area.getWidth() - 1), (float) std::max (0, area.getHeight() - 1));

    if (on)
    {
        g.setColour (times (onColour, alpha));
        g.fillRoundedRectangle (shape, 4.0f);
    }
    else
    {
        g.setColour (times (style::line, alpha));
        g.drawRoundedRectangle (shape, 4.0f, 1.0f);
    }

    drawCentred (g, text, area, times (on ? style::ground : style::dim, alpha), true, text.length() == 1 ? 11.0f : 10.0f);
}

void PatchView::drawEditSwitches (juce::Graphics& g, juce::Rectangle<int> area, int top, const Strip& strip, bool canPair) const
{
    const int bx = area.getX() + area.getWidth() / 2 - 30;
    const float alpha = strip.hidden ? 0.6f : 1.0f;
    const int y = area.getY() + top;

    drawButton (g, { bx, y, 60, 24 }, strip.hidden ? "hidden" : "shown", ! strip.hidden, style::signal, alpha);

    if (canPair)
        drawButton (g, { bx, y + 34, 60, 24 }, strip.width == 2 ? "stereo" : "single", strip.width == 2, style::accent, alpha);
}

void PatchView::drawDashedTile (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text, bool hot) const
{
    juce::Path outline;
    outline.addRoundedRectangle ((float) area.getX() + 0.5f, (float) area.getY() + 0.5f, (float) std::max (0, area.getWidth() - 1),
                                 (float) std::max (0, area.getHeight() - 1), 8.0f);

    const float dashes[] = { 5.0f, 4.0f };
    juce::Path dashed;
    juce::PathStrokeType (1.0f).createDashedStroke (dashed, outline, dashes, 2);

    g.setColour (hot ? style::dim : style::line);
    g.fillPath (dashed);
    drawCentred (g, text, area, hot ? style::text : style::dim, false, 12.0f);
}

void PatchView::updateMeters()
{
    auto& mix = patchbay.mix;
    const auto* session = patchbay.session.get();
    const bool running = session != nullptr && session->running();
    const int w = getWidth();

    // Only what moved on the screen is repainted: a meter whose bar is drawn
    // as before costs nothing, and neither do strips scrolled out of view.
    juce::RectangleList<int> moved;

    const auto decayed = [] (float old, float peak)
    {
        const float level = std::max (old * meterDecay, peak);
        return level < meterFloor ? 0.0f : level;
    };

    // Both bars of a pair go as one area: half the areas for the window to send on.
    const auto store = [&] (std::pair<float, float>& levels, float left, float right, juce::Rectangle<int> strip,
                            juce::Point<int> fader, bool stereo)
    {
        juce::Rectangle<int> area;

        for (int side = 0; side < (stereo ? 2 : 1); ++side)
        {
            auto& level = side == 0 ? levels.first : levels.second;
            const float next = decayed (level, side == 0 ? left : right);
            if (barOf (next) != barOf (level))
                area = area.isEmpty() ? meterBox (fader, stereo, side) : area.getUnion (meterBox (fader, stereo, side));
            level = next;
        }

        if (! area.isEmpty() && strip.getX() >= -75 && strip.getX() < w)
            moved.addWithoutMerging (area);
    };

    static const device::Session::State stopped;
    const auto& state = running ? session->state() : stopped;

    for (size_t i = 0; i < inputStrips.size(); ++i)
    {
        const auto& strip = inputStrips[i];
        const int s = running ? patchbay.slotOf (strip.device) : -1;
        const bool hasSlot = s >= 0 && s < (int) state.slotFirst.size() && s < (int) state.slotChannels.size()
                          && state.slotFirst[(size_t) s] >= 0;

        const auto peakOf = [&] (int channel)
        {
            if (! hasSlot || channel < 0 || channel >= state.slotChannels[(size_t) s])
                return 0.0f;

            const int slot = state.slotFirst[(size_t) s] + channel;
            return slot >= 0 && slot < device::maxSlots ? mix.inputPeak[(size_t) slot].exchange (0.0f, std::memory_order_relaxed) : 0.0f;
        };

        const auto bounds = stripBounds ((int) i, true);
        const bool stereo = strip.width == 2;
        const float left = peakOf (strip.channel);
        store (inputLevels[i], left, stereo ? peakOf (strip.channel2) : 0.0f, bounds, { bounds.getX() + 21, 108 }, stereo);
    }

    const int outputs = sessionOutputs();
    const auto& channels = patchbay.layout.outputs;

    for (size_t i = 0; i < outputStrips.size(); ++i)
    {
        const auto& strip = outputStrips[i];
        float gain = 1.0f;

        const auto peakOf = [&] (int channel)
        {
            if (channel < 0 || channel >= outputs || channel >= device::maxSlots)
                return 0.0f;

            gain = std::min (gain, mix.limiterGain[(size_t) channel].exchange (1.0f, std::memory_order_relaxed));
            return mix.outputPeak[(size_t) channel].exchange (0.0f, std::memory_order_relaxed);
        };

        const auto bounds = stripBounds ((int) i, false);
        const bool stereo = strip.width == 2;
        const float left = peakOf (strip.channel);
        store (outputLevels[i], left, stereo ? peakOf (strip.channel2) : 0.0f, bounds, { bounds.getX() + 21, placedHeight() - 194 },
               stereo);

        const bool limiter = strip.channel >= 0 && strip.channel < (int) channels.size() && channels[(size_t) strip.channel].limiter;
        if (limiterMarked (limiter, gain) != limiterMarked (limiter, outputGain[i]))
            moved.addWithoutMerging ({ bounds.getX() + 53, placedHeight() - 77, 6, 6 });
        outputGain[i] = gain;
    }

    announceValues();

    // Hidden or minimised, nothing would be seen; edit mode shows no meters.
    if (editMode || ! isVisible() || (getPeer() != nullptr && ! isShowing()))
        return;

    for (const auto& area : moved)
        repaint (area);
}
} // namespace tl
