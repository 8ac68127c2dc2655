/*
 * Draws a patchbay view and keeps its meters moving. paint works from back to front (ground,
 * headers, strips, cables, jacks, lasso, scroll bars) and takes positions from geometry(), whose
 * strip and header lists run parallel to inputStrips, outputStrips and groups. updateMeters is the
 * other way in: it collects peaks and limiter gains from the mix, stores the decayed levels that
 * the strip drawing reads later, and asks for a repaint only where the picture changes. Many
 * drawing helpers test the clip region first, which keeps those small repaints cheap.
 */
#include "ui/PatchView.h"

#include "ui/PatchViewDrawing.h"
#include "ui/Style.h"

#include <algorithm>
#include <cmath>

namespace tl
{
namespace
{
using Kind = PatchView::Hit::Kind;
using namespace drawing;

const juce::Colour labelColour { 0xFFC9CCD3 };
const juce::Colour knobFace { 0xFF2F3238 };
const juce::Colour quietRing { 0xFF44484F };
const juce::Colour thumbColour { 0xFF4A4E57 };
const juce::Colour faderKnob { 0xFFD6D8DD };

// Factor per call of updateMeters, about -1.7 dB. A lone peak of 1.0 falls to 0.82, then 0.67, and
// snaps to zero on the 39th step.
constexpr float meterDecay = 0.82f;
// Lies below the 0.001 at which barOf stops drawing, so the snap to zero never removes a bar that
// is still visible.
constexpr float meterFloor = 0.0005f;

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
    // The corner cannot exceed half of either side, so a very short meter bar gets correspondingly
    // smaller corners.
    const float cs = std::min ({ corner, r.getWidth() * 0.5f, r.getHeight() * 0.5f });
    const int left = (int) r.getX(), width = (int) r.getWidth();
    // Rounded inwards, so the plain rectangle holds only rows that are fully covered. With y 10.4,
    // height 20 and corner 2 it spans rows 13 to 28, and the two end bands take 10 to 13 and 28 to
    // 31.
    const int top = (int) std::ceil (r.getY() + cs), bottom = (int) std::floor (r.getBottom() - cs);

    // The shortcut needs whole-pixel left and right edges, since only top and bottom may be
    // fractional, as they are for meter bars. With fewer than two full rows there is nothing to
    // gain, so the whole shape is drawn at once.
    if ((float) left != r.getX() || (float) width != r.getWidth() || bottom - top < 2)
    {
        g.fillRoundedRectangle (r, corner);
        return;
    }

    g.fillRect (left, top, width, bottom - top);

    const int above = (int) std::floor (r.getY()), below = (int) std::ceil (r.getBottom());
    // The end bands meet the middle rectangle without overlapping it. That matters for translucent
    // colours: a row filled twice would come out darker or denser than its neighbours.
    for (const auto rows : { juce::Rectangle<int> (left, above, width, top - above), juce::Rectangle<int> (left, bottom, width, below - bottom) })
    {
        if (rows.isEmpty() || ! g.clipRegionIntersects (rows))
            continue;

        juce::Graphics::ScopedSaveState state (g);
        // The full shape is drawn again, but cut to this band, so the curve and its antialiasing
        // are those of the undivided rectangle.
        g.reduceClipRegion (rows);
        g.fillRoundedRectangle (r, corner);
    }
}

juce::Path ring (juce::Rectangle<float> outer, juce::Rectangle<float> inner)
{
    juce::Path p;
    p.addEllipse (outer);
    p.addEllipse (inner);
    // Even-odd filling turns the inner ellipse into a hole. With non-zero winding both ellipses
    // would fill and the ring would become a disc.
    p.setUsingNonZeroWinding (false);
    return p;
}

juce::String countText (int n, const char* noun)
{
    // Zero or fewer channels stands for a device that is not connected. Otherwise 1 gives "1
    // input" and 3 gives "3 inputs".
    if (n <= 0)
        return "not connected";

    return juce::String (n) + " " + noun + (n == 1 ? "" : "s");
}

juce::String stripLabel (const PatchView::Strip& s)
{
    // Channels count from zero inside and from one on screen: a pair of channels 0 and 1 reads
    // "1/2".
    return s.width == 2 ? juce::String (s.channel + 1) + "/" + juce::String (s.channel2 + 1)
                        : juce::String (s.channel + 1);
}

/** A meter bar as drawn for a linear peak: its height in pixels and its colour, none when nothing shows. */
struct Bar
{
    float height = 0.0f;
    const juce::Colour* colour = nullptr;

    // Colours are compared by address, which is enough because barOf only hands out pointers to
    // the shared style colours. updateMeters relies on this to tell whether a bar would look
    // different.
    bool operator!= (const Bar& o) const noexcept { return height != o.height || colour != o.colour; }
};

Bar barOf (float p)
{
    // 0.001 is -60 dB, the foot of the scale. Returning here also keeps zero away from the
    // logarithm.
    if (p <= 0.001f)
        return {};

    // 60 dB of scale, linear in dB.
    const float v = std::min (1.0f, (20.0f * std::log10 (p) + 60.0f) / 60.0f);
    if (v <= 0.0f)
        return {};

    // 84 pixels is the full height of the meter. A peak of 0.5 is about -6 dB, so v is about 0.9
    // and the bar about 75.6 pixels high in the signal colour; above 0.7 it turns hot, and from
    // 1.0 on it takes the stop colour.
    return { 84.0f * v, p >= 1.0f ? &style::stop : (p > 0.7f ? &style::hot : &style::signal) };
}

/** Below 0.98 the limiter takes more than about 0.18 dB: worth a red dot. */
bool limiterMarked (bool limiter, float gain)
{
    return limiter && gain < 0.98f;
}

} // namespace

void PatchView::drawHeader (juce::Graphics& g, const Header& h, bool hovered)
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
    // The same call decides in tooltipAt whether a tooltip is due, so both must pass the same
    // width and texts.
    const auto fit = drawing::fitHeader (h.width, h.title, h.subtitle);

    g.setColour (times (style::text, a));
    g.setFont (style::font (true, 12.0f));
    g.drawText (h.title, x + 15, y, fit.title, 30, juce::Justification::centredLeft, true);

    g.setColour (times (style::dim, a));
    g.setFont (style::font (false, 12.0f));
    g.drawText (h.subtitle, x + fit.title + 23, y, fit.subtitle, 30, juce::Justification::centredLeft, true);

    // Follows the fitted widths rather than the header's right edge, so the arrow stays next to
    // the subtitle when there is room to spare.
    const float ax = (float) (x + fit.title + 23 + fit.subtitle + 6);
    juce::Path arrow;
    arrow.startNewSubPath (ax, cy - 2.0f);
    arrow.lineTo (ax + 3.5f, cy + 1.5f);
    arrow.lineTo (ax + 7.0f, cy - 2.0f);
    g.setColour (hovered ? style::text : style::dim);
    g.strokePath (arrow, juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

// When the texts do not fit, the longer gives way first, down to the length
// of the other; then both give way alike. So a long subtitle never crowds out
// a short name, and a long name keeps as much of itself as the subtitle has.
drawing::HeaderFit drawing::fitHeader (int w, const juce::String& title, const juce::String& subtitle)
{
    // Rounded up with two pixels to spare, so that a text given its full width is not shortened by
    // a fraction of a pixel.
    const int titleFull = (int) std::ceil (style::font (true, 12.0f).getStringWidthFloat (title)) + 2;
    const int subtitleFull = (int) std::ceil (style::font (false, 12.0f).getStringWidthFloat (subtitle)) + 2;
    // The dot, the gaps, the menu arrow, and a gap before whatever stands to
    // the right (the next group's dot) take the rest.
    const int room = std::max (0, w - 46);

    HeaderFit fit { titleFull, subtitleFull, false };
    int excess = titleFull + subtitleFull - room;
    if (excess <= 0)
        return fit;

    fit.shortened = true;
    // References into fit, so the cuts below land in the right field whichever text is longer.
    // Equal lengths count the title as the longer.
    auto& longer = subtitleFull > titleFull ? fit.subtitle : fit.title;
    auto& shorter = subtitleFull > titleFull ? fit.title : fit.subtitle;

    // With w = 146 there is room for 100. A title of 80 and a subtitle of 180 exceed it by 160:
    // the first cut takes 100 off the subtitle, leaving 80 and 80, and the remaining 60 is split
    // evenly, giving 50 and 50.
    const int cut = std::min (excess, longer - shorter);
    longer -= cut;
    excess -= cut;
    // The odd pixel comes off the longer text, so the two halves always add up to the whole
    // excess.
    longer -= (excess + 1) / 2;
    shorter -= excess / 2;

    fit.title = std::max (0, fit.title);
    fit.subtitle = std::max (0, fit.subtitle);
    return fit;
}

juce::String PatchView::dbText (float dB, bool withUnit)
{
    // -60 dB is the bottom of the fader's travel and is shown as silence, not as a number.
    if (dB <= -60.0f)
        return "off";

    juce::String result;

    // Anything that would round to 0.0 is written without a sign, so neither "+0" nor "-0"
    // appears.
    if (std::abs (dB) < 0.05f)
    {
        result = "0";
    }
    else
    {
        const float magnitude = std::abs (dB);
        result = dB > 0.0f ? "+" : "-";
        // A decimal is shown only when it would not be zero: 3.04 gives "+3", 2.96 also gives
        // "+3", and -6.5 gives "-6.5". The sign is already written, so only the magnitude is
        // printed.
        result += std::abs (dB - std::round (dB)) >= 0.05f ? juce::String (magnitude, 1)
                                                          : juce::String ((int) std::round (magnitude));
    }

    return withUnit ? result + " dB" : result;
}

void PatchView::paint (juce::Graphics& g)
{
    const auto& geo = geometry();
    const auto& layout = patchbay.layout;

    // Where the cable layer is copied in, it brings its own ground.
    const auto band = geo.cableClip;
    const bool layered = ! cables.empty() && g.clipRegionIntersects (band);

    if (layered)
    {
        juce::Graphics::ScopedSaveState state (g);
        // The saved state ends with this block, so the exclusion affects the ground fill alone and
        // the cables can still be drawn in the band later.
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
    const auto drawStrip = [this, &g, &geo] (int i, bool input)
    {
        // Strips and their geometry share one index, so geometry() must hold an entry for each
        // strip in the same order.
        const auto& strip = input ? geo.inputs[(size_t) i] : geo.outputs[(size_t) i];
        if (! strip.painted || ! g.clipRegionIntersects (strip.body))
            return;

        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (strip.body);

        if (input)
            drawInputStrip (g, i);
        else
            drawOutputStrip (g, i);
    };

    for (int i = 0; i < (int) inputStrips.size(); ++i)
        drawStrip (i, true);

    if (g.clipRegionIntersects (geo.addTile))
        drawDashedTile (g, geo.addTile,
                        layout.inputs.empty() ? "+ add an input device" : "+ add another input device",
                        hover.kind == Kind::addInput);

    if (! geo.outputTile.isEmpty() && g.clipRegionIntersects (geo.outputTile))
        drawDashedTile (g, geo.outputTile, "choose the output device", hover.kind == Kind::outputHeader);

    for (int i = 0; i < (int) outputStrips.size(); ++i)
        drawStrip (i, false);

    {
        // This scope gives the full clip back before the jacks are drawn. They come after the
        // cables so that their discs lie on top.
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (band);

        // The meter ticks repaint only bands above and below this one: the
        // cables, by far the dearest part of a paint, are then left alone.
        if (! g.isClipEmpty())
        {
            // The hint stands in for cables only while there are none, nothing is being dragged,
            // and both sides have a strip to connect.
            if (! editMode && cables.empty() && dragMode == DragMode::none && ! inputStrips.empty() && ! outputStrips.empty())
                drawCentred (g, "drag from an input's jack to an output's jack to connect them", geo.cableBand,
                             atAlpha (style::dim, 0xB2), false, 12.0f);

            drawCables (g, geo);
        }
    }

    drawJacks (g);

    if (dragMode == DragMode::lasso)
    {
        // The two points may be any opposite corners, so the drag can run in any direction.
        // Cutting to the cable band keeps the frame off the strips.
        const auto lasso = juce::Rectangle<float> (dragStart, dragNow).getIntersection (geo.cableBand.toFloat());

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

// Built afresh from the layout and the session on each call. Painting and tooltips both use the
// result, so they agree on texts and widths.
std::vector<PatchView::Header> PatchView::headers() const
{
    const auto& layout = patchbay.layout;
    const auto* session = patchbay.session.get();
    const bool running = session != nullptr && session->running();
    const auto& geo = geometry();
    std::vector<Header> result;

    for (size_t k = 0; k < groups.size(); ++k)
    {
        const auto& group = groups[k];
        // A group whose device is no longer in the layout is skipped. Geometry is still looked up
        // by k, so the headers after it keep their own areas.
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

            // The slot may be negative or beyond the reported latencies, and the sample rate is a
            // divisor, so all three are checked before the latency is worked out.
            if (s >= 0 && s < (int) state.inputLatency.size() && state.sampleRate > 0.0)
            {
                // Buffer, input and output latency are all in frames. For example 256 + 100 + 124
                // = 480 frames at 48000 Hz give 10.0 ms.
                const double ms = (state.bufferFrames + state.inputLatency[(size_t) s] + state.outputLatency) * 1000.0 / state.sampleRate;
                if (ms > 0.0)
                    subtitle << ", " << juce::String (ms, 1) << " ms";
            }
        }

        const auto area = geo.inputHeaders[k].area;
        result.push_back ({ area.getX(), area.getY(), area.getWidth(), name.isEmpty() ? "input device" : name, subtitle,
                            n > 0, group.device });
    }

    if (! layout.outputUid.empty())
    {
        const int m = sessionOutputs();
        const auto name = fromUtf8 (layout.outputName);
        auto subtitle = countText (m, "output");

        if (outputHidden > 0)
            subtitle << ", " << outputHidden << " hidden";

        const auto area = geo.outputHeader.area;
        // Device -1 marks the output header; drawHeaders tells the two kinds apart by that sign.
        result.push_back ({ area.getX(), area.getY(), area.getWidth(), name.isEmpty() ? "output device" : name, subtitle,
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

    // Only input headers get a tooltip, and only when their text was cut. The hit index is the
    // device, not the position of its group, so it is compared with h.device.
    if (hit.kind == Kind::inputHeader)
        for (const auto& h : headers())
            if (h.device == hit.index && drawing::fitHeader (h.width, h.title, h.subtitle).shortened)
                return h.title + "\n" + h.subtitle;

    return {};
}

void PatchView::drawInputStrip (juce::Graphics& g, int i) const
{
    const auto& strip = inputStrips[(size_t) i];
    const auto& layout = patchbay.layout;

    if (strip.device < 0 || strip.device >= (int) layout.inputs.size())
        return;

    // The strip's channel is checked against the stored layout here, while sessionChannels below
    // says whether the channel is there at present. One that is stored but absent is still drawn,
    // only fainter.
    const auto& channels = layout.inputs[(size_t) strip.device].channels;
    if (strip.channel < 0 || strip.channel >= (int) channels.size())
        return;

    // A stereo strip shows the trim, volume and mute of its first channel; the second contributes
    // only its meter and its number in the label.
    const auto& channel = channels[(size_t) strip.channel];
    const auto& at = geometry().inputs[(size_t) i];
    const bool present = strip.channel < sessionChannels (strip.device);
    // The two factors multiply: an absent channel is drawn at 0.4, a hidden one at 0.5, and one
    // that is both at 0.2.
    const float f = (present ? 1.0f : 0.4f) * (strip.hidden ? 0.5f : 1.0f);

    drawBody (g, at.body, strip.hidden, listed (selectedStrips, keyOf (strip, true)));

    // Edit mode replaces the knob, fader and mute with switches, hence the return before any of
    // them is drawn.
    if (editMode)
    {
        drawEditSwitches (g, at, strip);
        drawCentred (g, stripLabel (strip), at.label, times (labelColour, f), false, 11.0f);
        return;
    }

    const bool knobHot = hover == Hit { Kind::trimKnob, i } || pressed == Hit { Kind::trimKnob, i };

    if (g.clipRegionIntersects (at.knob.area))
    {
        const auto face = at.knob.area.toFloat();
        g.setColour (times (knobFace, f));
        g.fillEllipse (face);
        g.setColour (times (knobHot ? style::dim : quietRing, f));
        g.fillPath (ring (face, face.reduced (1.0f)));

        // Clockwise on screen for a positive trim: ±24 dB sit at ±135° from straight up.
        juce::Path pointer;
        // Drawn pointing straight up around the origin, 5 to 14 pixels out, because the rotation
        // turns about the origin. Only then is it moved to the knob's centre. A trim of +12 dB
        // turns it 67.5 degrees clockwise.
        pointer.addRoundedRectangle (-1.25f, -14.0f, 2.5f, 9.0f, 1.0f);
        pointer.applyTransform (juce::AffineTransform::rotation (channel.trimDb / 24.0f * juce::MathConstants<float>::pi * 0.75f)
                                    .translated (face.getCentre()));
        g.setColour (times (style::accent, f));
        g.fillPath (pointer);
    }

    drawCentred (g, dbText (channel.trimDb, true), at.readout, times (style::dim, f), false, 10.0f);

    const auto& levels = inputLevels[(size_t) i];
    drawFader (g, at, channel.volumeDb, levels.first, levels.second, f);
    drawButton (g, at.mute.area, "M", channel.muted, style::stop, f);

    // While the fader is hovered or held, its value takes the place of the channel number in the
    // label.
    const bool faderHot = hover == Hit { Kind::inputFader, i } || pressed == Hit { Kind::inputFader, i };
    drawCentred (g, faderHot ? dbText (channel.volumeDb, false) : stripLabel (strip), at.label,
                 times (faderHot ? style::text : labelColour, f), false, 11.0f);
}

void PatchView::drawOutputStrip (juce::Graphics& g, int i) const
{
    const auto& strip = outputStrips[(size_t) i];
    const auto& channels = patchbay.layout.outputs;

    if (strip.channel < 0 || strip.channel >= (int) channels.size())
        return;

    const auto& channel = channels[(size_t) strip.channel];
    const auto& at = geometry().outputs[(size_t) i];
    const bool present = strip.channel < sessionOutputs();
    const float f = (present ? 1.0f : 0.4f) * (strip.hidden ? 0.5f : 1.0f);

    drawBody (g, at.body, strip.hidden, listed (selectedStrips, keyOf (strip, false)));

    const bool faderHot = ! editMode && (hover == Hit { Kind::outputFader, i } || pressed == Hit { Kind::outputFader, i });
    drawCentred (g, faderHot ? dbText (channel.volumeDb, false) : stripLabel (strip), at.label,
                 times (faderHot ? style::text : labelColour, f), false, 11.0f);

    if (editMode)
    {
        drawEditSwitches (g, at, strip);
        return;
    }

    const auto& levels = outputLevels[(size_t) i];
    drawFader (g, at, channel.volumeDb, levels.first, levels.second, f);
    drawButton (g, at.mute.area, "M", channel.muted, style::stop, f);
    drawButton (g, at.limiter.area, "LIM", channel.limiter, style::accent, f);

    // Uses the gain last stored by updateMeters, which also repaints the dot whenever this answer
    // changes.
    if (limiterMarked (channel.limiter, outputGain[(size_t) i]))
    {
        g.setColour (style::stop);
        g.fillEllipse (at.limiterDot.toFloat());
    }
}

void PatchView::drawBody (juce::Graphics& g, juce::Rectangle<int> body, bool hidden, bool selected) const
{
    g.setColour (times (style::panel, hidden ? 0.5f : 1.0f));
    fillRounded (g, body.toFloat(), 8.0f);

    if (selected)
    {
        g.setColour (style::accent);
        // The inset is half the stroke's width, so the outline stays within the body, to which
        // paint has clipped the strip.
        g.drawRoundedRectangle (body.toFloat().reduced (0.75f), 8.0f, 1.5f);
    }
}

void PatchView::drawJacks (juce::Graphics& g) const
{
    std::vector<bool> inConnected (inputStrips.size()), outConnected (outputStrips.size());

    for (int c = 0; c < (int) cables.size(); ++c)
    {
        // Tested before the cable's ends are used as indices, since both vectors are sized by the
        // strips.
        if (validCable (c))
        {
            inConnected[(size_t) cables[(size_t) c].in] = true;
            outConnected[(size_t) cables[(size_t) c].out] = true;
        }
    }

    const bool newCable = dragMode == DragMode::newCable, repatch = dragMode == DragMode::repatch;
    // A new cable ends on the side opposite the pressed jack, while a repatch moves the end on the
    // same side. Pressing an output jack thus makes the inputs targets for a new cable, but the
    // outputs for a repatch.
    const bool inputTargets = (newCable && pressed.kind == Kind::outputJack) || (repatch && pressed.kind == Kind::inputJack);
    const bool outputTargets = (newCable && pressed.kind == Kind::inputJack) || (repatch && pressed.kind == Kind::outputJack);

    const auto& geo = geometry();
    const auto jack = [&g] (const PatchGeometry::Strip& at, bool present, bool connected, bool highlighted)
    {
        if (! g.clipRegionIntersects (at.jackPart.area))
            return;

        const auto centre = at.jack;

        const bool lit = connected || highlighted;
        // An absent channel keeps the missing colour even when it is connected or highlighted. The
        // inner dot still tells whether it is lit.
        const auto colour = ! present ? style::missing : (lit ? style::accent : quietRing);
        const bool dot = lit;
        const float r = highlighted ? 8.5f : 7.0f;
        const float cx = centre.x, cy = centre.y;

        g.setColour (style::panel);
        g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);
        g.setColour (colour);
        // Moved in by half of the two-pixel line, so the stroke ends exactly at radius r and does
        // not reach past the disc.
        g.drawEllipse (cx - r + 1.0f, cy - r + 1.0f, 2.0f * r - 2.0f, 2.0f * r - 2.0f, 2.0f);

        if (dot)
            g.fillEllipse (cx - r + 3.5f, cy - r + 3.5f, 2.0f * r - 7.0f, 2.0f * r - 7.0f);
    };

    const int outputs = sessionOutputs();

    // One clip per row of jacks keeps each circle's scan lines to the row's height.
    for (const bool input : { true, false })
    {
        juce::Graphics::ScopedSaveState row (g);
        g.reduceClipRegion (input ? geo.inputJacks : geo.outputJacks);

        if (g.isClipEmpty())
            continue;

        if (input)
        {
            for (int i = 0; i < (int) inputStrips.size(); ++i)
            {
                // During a drag the whole strip under the pointer counts as a target, not just its
                // jack, so the jack lights up wherever on the strip the pointer is.
                const bool highlighted = hover == Hit { Kind::inputJack, i } || pressed == Hit { Kind::inputJack, i }
                                      || (inputTargets && hover.index == i && hover.onInputStrip());
                const auto& strip = inputStrips[(size_t) i];
                jack (geo.inputs[(size_t) i], strip.channel < sessionChannels (strip.device), inConnected[(size_t) i], highlighted);
            }
        }
        else
        {
            for (int i = 0; i < (int) outputStrips.size(); ++i)
            {
                const bool highlighted = hover == Hit { Kind::outputJack, i } || pressed == Hit { Kind::outputJack, i }
                                      || (outputTargets && hover.index == i && hover.onOutputStrip());
                jack (geo.outputs[(size_t) i], outputStrips[(size_t) i].channel < outputs, outConnected[(size_t) i], highlighted);
            }
        }
    }
}

void PatchView::drawScrollBars (juce::Graphics& g) const
{
    const auto bar = [&] (const PatchGeometry::Bar& b, Kind kind)
    {
        if (! b.shown || ! g.clipRegionIntersects (b.track))
            return;

        g.setColour (style::panel);
        g.fillRoundedRectangle (b.track.toFloat(), 3.0f);
        // Hover and press are compared by kind alone, since there is one bar of each kind. The
        // thumb stays lit while it is held, even when the pointer leaves it.
        g.setColour (hover.kind == kind || pressed.kind == kind ? style::dim : thumbColour);
        g.fillRoundedRectangle (b.thumb.toFloat(), 3.0f);
    };

    bar (geometry().inputBar, Kind::inputScrollbar);
    bar (geometry().outputBar, Kind::outputScrollbar);
}

void PatchView::drawFader (juce::Graphics& g, const PatchGeometry::Strip& at, float volumeDb, float levelLeft, float levelRight,
                           float alpha) const
{
    const auto area = at.fader.area;
    const float x = (float) area.getX(), y = (float) area.getY();
    // Seven pixels in and four wide, which centres the track under the 18-pixel knob.
    const juce::Rectangle<int> track { area.getX() + 7, area.getY(), 4, 84 };

    if (g.clipRegionIntersects (track))
    {
        g.setColour (times (style::well, alpha));
        fillRounded (g, track.toFloat(), 2.0f);
    }

    for (int side = 0; side < (at.stereo ? 2 : 1); ++side)
    {
        const auto box = at.meters[(size_t) side];
        if (! g.clipRegionIntersects (box))
            continue;

        g.setColour (times (style::well, alpha));
        fillRounded (g, box.toFloat(), 2.0f);

        const auto bar = barOf (side == 0 ? levelLeft : levelRight);
        if (bar.colour == nullptr)
            continue;

        g.setColour (times (*bar.colour, alpha));
        // Bars grow upwards from the foot of the fader, 84 pixels below its top. Their height is
        // rarely a whole number, which is the case fillRounded rounds its end bands for.
        fillRounded (g, { (float) box.getX(), y + 84.0f - bar.height, (float) box.getWidth(), bar.height }, 2.0f);
    }

    // Unity at four fifths of the travel, a square-root law below it.
    const float q = volumeDb >= 0.0f ? std::min (1.0f, volumeDb / 6.0f * 0.2f + 0.8f)
                                     : (1.0f - std::sqrt (std::min (1.0f, volumeDb / -60.0f))) * 0.8f;
    // The knob is 8 pixels high, so it travels 76 of the 84. At 0 dB q is 0.8 and the knob sits
    // 15.2 pixels down; +6 dB puts it at the top, -15 dB gives q = 0.4 and 45.6 pixels, and -60 dB
    // the full 76.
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

    // Shifted by half a pixel and one pixel smaller, so the one-pixel outline covers whole pixels
    // instead of blurring over two. The lower limit of zero keeps an empty area from getting a
    // negative size.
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

void PatchView::drawEditSwitches (juce::Graphics& g, const PatchGeometry::Strip& at, const Strip& strip) const
{
    const float alpha = strip.hidden ? 0.6f : 1.0f;

    // The switches name the present state, not what a click would do, and light up when the strip
    // is shown or paired.
    drawButton (g, at.showSwitch.area, strip.hidden ? "hidden" : "shown", ! strip.hidden, style::signal, alpha);

    // An empty area means that this strip has no pair switch.
    if (! at.pairSwitch.area.isEmpty())
        drawButton (g, at.pairSwitch.area, strip.width == 2 ? "stereo" : "single", strip.width == 2, style::accent, alpha);
}

void PatchView::drawDashedTile (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text, bool hot) const
{
    juce::Path outline;
    outline.addRoundedRectangle ((float) area.getX() + 0.5f, (float) area.getY() + 0.5f, (float) std::max (0, area.getWidth() - 1),
                                 (float) std::max (0, area.getHeight() - 1), 8.0f);

    const float dashes[] = { 5.0f, 4.0f };
    juce::Path dashed;
    // The result is already the outline of the separate dashes, five pixels on and four off, so it
    // is filled below rather than stroked.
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
    const auto& geo = geometry();

    // Only what moved on the screen is repainted: a meter whose bar is drawn
    // as before costs nothing, and neither do strips scrolled out of view.
    juce::RectangleList<int> moved;

    const auto decayed = [] (float old, float peak)
    {
        // A higher peak takes over at once and a lower one only lets the level fall gradually, so
        // short peaks stay visible for several ticks.
        const float level = std::max (old * meterDecay, peak);
        return level < meterFloor ? 0.0f : level;
    };

    // Both bars of a pair go as one area: half the areas for the window to send on.
    const auto store = [&] (std::pair<float, float>& levels, float left, float right, const PatchGeometry::Strip& at)
    {
        juce::Rectangle<int> area;

        for (int side = 0; side < (at.stereo ? 2 : 1); ++side)
        {
            auto& level = side == 0 ? levels.first : levels.second;
            const float next = decayed (level, side == 0 ? left : right);
            const auto box = at.meters[(size_t) side];
            // Compares what would be drawn, not the levels: two levels above full scale, or two
            // too quiet to show, give the same bar and need no repaint.
            if (barOf (next) != barOf (level))
                area = area.isEmpty() ? box : area.getUnion (box);
            // Stored even when nothing is repainted, so a strip that comes back into view shows
            // the current level and not an old one.
            level = next;
        }

        if (! area.isEmpty() && at.painted)
            moved.addWithoutMerging (area);
    };

    // An empty state to refer to while no session runs, so the code below needs no second path.
    // The slot is then -1 and the inputs read as silence.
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
            // Reading also resets the peak, in one step, so a value written between a separate
            // read and reset cannot be lost. It also means that each peak can be collected only
            // once per call. A device's channels lie side by side: first slot 4 and channel 1 give
            // slot 5.
            return slot >= 0 && slot < device::maxSlots ? mix.inputPeak[(size_t) slot].exchange (0.0f, std::memory_order_relaxed) : 0.0f;
        };

        const float left = peakOf (strip.channel);
        store (inputLevels[i], left, strip.width == 2 ? peakOf (strip.channel2) : 0.0f, geo.inputs[i]);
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

            // Takes the lowest gain of the strip's channels, so a pair is marked when either side
            // is limited. Resetting to 1.0, no reduction, starts the next interval afresh.
            gain = std::min (gain, mix.limiterGain[(size_t) channel].exchange (1.0f, std::memory_order_relaxed));
            return mix.outputPeak[(size_t) channel].exchange (0.0f, std::memory_order_relaxed);
        };

        const float left = peakOf (strip.channel);
        store (outputLevels[i], left, strip.width == 2 ? peakOf (strip.channel2) : 0.0f, geo.outputs[i]);

        const bool limiter = strip.channel >= 0 && strip.channel < (int) channels.size() && channels[(size_t) strip.channel].limiter;
        // Must come after store, whose arguments read the second channel and may lower gain once
        // more, and before outputGain is overwritten, since it compares the old mark with the new.
        if (limiterMarked (limiter, gain) != limiterMarked (limiter, outputGain[i]))
            moved.addWithoutMerging (geo.outputs[i].limiterDot);
        outputGain[i] = gain;
    }

    // Stands before the early return, so it also runs in edit mode and while the view is hidden.
    // The same holds for collecting the peaks above, which therefore do not pile up until the view
    // is shown again.
    announceValues();

    // Hidden or minimised, nothing would be seen; edit mode shows no meters.
    if (editMode || ! isVisible() || (getPeer() != nullptr && ! isShowing()))
        return;

    for (const auto& area : moved)
        repaint (area);
}
} // namespace tl
