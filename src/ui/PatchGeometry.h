#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <limits>
#include <vector>

namespace tl
{
class PatchView;

/** Where every part of the patch editor lies, in component pixels, for one
    layout, size, mode and scroll position: the one place where the editor's
    pixel formulas are written. Painting, hit testing, the rubber band, the
    meters, keyboard focus and accessibility all read it, so what is drawn is
    what a press reaches.

    Records are found by the view's own indices: inputs[i] is inputStrips[i],
    outputs[i] is outputStrips[i], inputHeaders[g] is groups[g] and cables[c]
    is cables[c]. Rectangles of parts that a strip does not have (switches
    outside edit mode, knob, fader and buttons in it, a limiter on an input,
    a pair switch on a strip that cannot pair) are empty.

    A plain value: made by of(), copied freely. */
struct PatchGeometry
{
    /** A control: where it is drawn, and where a press reaches it (the touch
        area is wider than the drawing, the whole strip's width). */
    struct Part
    {
        juce::Rectangle<int> area, touch;
    };

    /** One strip: the scrolled column it stands in and its parts. */
    struct Strip
    {
        int x = 0;                    ///< scrolled left edge
        bool painted = false;         ///< its column lies where painting visits strips, [−75, width)
        bool stereo = false;
        juce::Rectangle<int> body;    ///< the rounded panel
        juce::Rectangle<int> touch;   ///< every point that hits some part of the strip
        juce::Point<float> jack;      ///< the jack's centre
        Part jackPart;                ///< area: the jack at its largest (highlighted); touch: the jack's row
        Part knob;                    ///< the trim knob's circle, inputs in normal mode
        juce::Rectangle<int> readout; ///< the trim in dB under the knob
        Part fader;                   ///< area: track, meters and knob travel (18 × 84 from its top left)
        std::array<juce::Rectangle<int>, 2> meters; ///< left and right meter wells; right is empty for a single strip
        int faderTop = 0;             ///< the fader knob's centre at +6 dB; the travel runs 76 pixels down from here
        Part mute;
        Part limiter;                 ///< outputs in normal mode
        juce::Rectangle<int> limiterDot;
        Part showSwitch, pairSwitch;  ///< edit mode
        juce::Rectangle<int> label;   ///< the channel numbers, or the fader's level while it is hot
    };

    /** A header: where its text may be drawn and where a press opens its menu. */
    struct Header
    {
        juce::Rectangle<int> area, touch;
        int device = -1; ///< layout input device; −1 for the output header
    };

    /** A row's scroll bar. */
    struct Bar
    {
        bool shown = false; ///< the row is wider than the view
        juce::Rectangle<int> track, thumb;
        juce::Rectangle<int> touch;      ///< a press here is on the bar
        juce::Rectangle<int> thumbTouch; ///< a press here holds the thumb
    };

    /** One cable: its curve flattened into the polyline that paint strokes and
        that a press or the rubber band is measured against. */
    struct Cable
    {
        juce::Point<float> from, to;          ///< input jack, output jack
        bool stereo = false;
        std::vector<juce::Point<float>> line; ///< points at evenly spaced curve parameters, from the input end
        /** The two direction marks, each three points: the open one at the
            middle, the filled one near the output end. */
        std::array<std::array<juce::Point<float>, 3>, 2> arrows;
        juce::Rectangle<float> bounds;        ///< everything the cable is drawn over, at its thickest
        /** The bounds of each run of a few segments, grown by the margin of
            bounds: they let a press skip the runs that are far away. */
        std::vector<juce::Rectangle<float>> runs;

        /** Distance from p to the polyline, where it is below `within`; `within` otherwise. */
        float distanceTo (juce::Point<float> p, float within = std::numeric_limits<float>::max()) const noexcept;
        /** Whether p lies on the drawn direction marks, at the given stroke thickness. */
        bool onArrow (juce::Point<float> p, float thickness) const noexcept;
        /** Whether any part of the polyline lies in r (left and top inclusive). */
        bool crosses (juce::Rectangle<float> r) const noexcept;
        /** Small rectangles that together cover everything the cable is drawn over. */
        juce::RectangleList<int> cover() const;
    };

    int width = 0, height = 0;
    int placedHeight = 552; ///< max(height, 552): everything below the cable band is placed from here

    std::vector<Strip> inputs, outputs;
    std::vector<Header> inputHeaders;
    Header outputHeader;               ///< area empty while the layout names no output device
    juce::Rectangle<int> addTile;      ///< the add-input tile
    juce::Rectangle<int> outputTile;   ///< "choose the output device"; empty while an output device is named
    juce::Rectangle<int> outputRow;    ///< the output row, which hits as the output header while it has no strips
    Bar inputBar, outputBar;
    juce::Rectangle<int> headerRow;    ///< the input headers' band
    juce::Rectangle<int> inputRow;     ///< the input strips' band, jacks included
    juce::Rectangle<int> cableClip;    ///< where cables are drawn: from the input jacks' centres to the output jacks'
    juce::Rectangle<int> cableBand;    ///< between the rows: the rubber band, the hint and cable presses
    juce::Rectangle<int> inputMeterBand, outputMeterBand; ///< all meters of a row lie inside
    juce::Rectangle<int> inputJacks, outputJacks;         ///< all jacks of a row lie inside, highlighted or not
    std::vector<Cable> cables;

private:
    /** Files every run of every cable under the square cells of the band it
        overlaps, so that a press looks only at the runs near it. */
    void indexCables();

    std::vector<std::vector<std::pair<int, int>>> cells; ///< per cell: cable and run
    int cellColumns = 0;

public:

    /** The cable a press at p reaches: the one whose centre line is nearest,
        closer than cableReach (the earlier on a tie), or else one whose
        direction mark lies under p; −1 for none. */
    int cableAt (juce::Point<float> p) const;

    /** The geometry of the view as it is now. */
    static PatchGeometry of (const PatchView&);

    // The pieces of, also for what is not a view record (a cable being drawn).
    static int placedHeightOf (int height) noexcept;
    static juce::Point<float> inputJackAt (int stripX) noexcept;
    static juce::Point<float> outputJackAt (int stripX, int placedHeight) noexcept;
    /** Where the fader knob's middle sits at +6 dB; its travel runs 76 pixels down from here. */
    static int faderTopOf (bool input, int placedHeight) noexcept;
    /** A cable from an input jack to an output jack (or a loose end). */
    static Cable cableBetween (juce::Point<float> from, juce::Point<float> to, bool stereo);
    /** The four control points of a cable's curve: it leaves the input jack
        straight down and enters the output jack from above. */
    static std::array<juce::Point<float>, 4> curveOf (juce::Point<float> from, juce::Point<float> to) noexcept;
    /** A point of a cubic Bézier curve at parameter t. */
    static juce::Point<float> pointAt (const std::array<juce::Point<float>, 4>& curve, float t) noexcept;
    /** The scroll thumb of a row `content` wide, scrolled by `scroll`, in a view `width` wide. */
    static juce::Rectangle<int> thumbOf (int content, int scroll, int width, int y) noexcept;
    /** How far from the centre line a press still reaches a cable. */
    static constexpr float cableReach = 7.0f;
    /** Largest distance of the polyline from the true curve. */
    static constexpr float flatness = 0.1f;
};
} // namespace tl
