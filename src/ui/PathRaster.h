#pragma once

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace tl
{
/** Fills paths into an ARGB software image, each pixel's alpha the exact share
    of it that the shape covers.

    Made for cables: hundreds of outlines that each cross hundreds of rows and
    few pixels on each. The renderer's edge table spends most of its time on
    bookkeeping per row (sorting, merging, scanning the row's edges); here each
    outline segment adds its covered area straight into the pixels it crosses,
    and one pass along each row sums those into coverage, reading only the
    pixels between the row's outermost crossings.

    The shapes of a batch are drawn in the order added, a band of rows at a
    time: a band of the image stays in the cache while every shape crossing it
    is drawn, rather than each long shape pulling every row in again. Bands
    share no pixels, so a large batch is drawn on two threads, this one and a
    helper that sleeps between batches.

    Each pixel is worked out from the shape's outline alone, so it comes out
    the same, to the last bit, whatever the clip, the bands or the threads.

    Buffers are kept and reused: once they have grown to the largest batch,
    drawing allocates nothing. One thread at a time, like any painting. */
class PathRaster
{
public:
    PathRaster();
    ~PathRaster();

    /** Adds path, filled with colour (non-zero winding; an open subpath counts
        as closed), to the batch. Coordinates are the image's. */
    void add (const juce::Path& path, juce::Colour colour);

    /** Adds a closed polygon, filled with colour (non-zero winding), to the batch. */
    void add (const std::vector<juce::Point<float>>& polygon, juce::Colour colour);

    /** Draws the batch over pixels, the whole of an ARGB image's data, only
        within clip, then empties it. With a ground, the clip is first filled
        with it. */
    void render (const juce::Image::BitmapData& pixels, juce::Rectangle<int> clip,
                 std::optional<juce::Colour> ground = std::nullopt);

    /** One shape alone: add, then render. */
    void fill (const juce::Image::BitmapData& pixels, juce::Rectangle<int> clip, const juce::Path& path, juce::Colour colour);

private:
    struct Shape
    {
        juce::Rectangle<float> bounds;
        juce::PixelARGB source;
        bool opaque = true;
    };

    /** A straight piece of an outline, top to bottom. */
    struct Edge
    {
        float x0, y0, x1, y1;
        float dir;  // +1 where the outline runs down, -1 where it runs up
        int shape;
    };

    /** One thread's sums for the band it is drawing. */
    struct Band;
    class Helper;

    void addEdge (int shape, float x0, float y0, float x1, float y1);
    /** Draws bands, taking the next undrawn one until none is left. */
    void drawBands (Band&);
    void drawBand (Band&, int band);

    std::vector<Shape> shapes;
    std::vector<Edge> edges;
    std::vector<std::vector<Edge>> bandEdges;  // per band of rows: the edges that cross it, in the order added

    // The batch being rendered, which both threads read.
    const juce::Image::BitmapData* target = nullptr;
    juce::Rectangle<int> area;
    std::optional<juce::PixelARGB> groundPixel;
    int bandCount = 0;
    std::atomic<int> nextBand { 0 };

    std::unique_ptr<Band> own;
    std::unique_ptr<Helper> helper;
};
} // namespace tl
