#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace tl
{
/** Draws the cable layer's shapes straight into an image's pixels.

    A cable is a long, thin polyline: JUCE's renderer spends most of a layer
    redraw building, sorting and merging edge tables row by row for a few
    hundred of them. Here each pixel near a chord takes its coverage from its
    distance to the chord (the stroke is the union of round-ended segments, so
    joins and ends come out round), which costs a handful of operations per
    pixel the cable touches and nothing per row it spans.

    A pixel's value depends only on the shapes, never on the rows drawn or the
    order in which chords are visited, so any part of an image drawn again
    comes out the same to the last bit. */
class CableRaster
{
public:
    struct Shape
    {
        /** In the caller's units; place() maps them to pixels. */
        const juce::Point<float>* points = nullptr;
        int count = 0;
        /** Stroke width in the caller's units, or 0 to fill the convex polygon
            the points outline. */
        float width = 0.0f;
        juce::Colour colour;
    };

    /** Maps the caller's units to the image's pixels: scaled, then moved. */
    struct Placement
    {
        float scale = 1.0f;
        juce::Point<float> offset;
    };

    /** Draws the shapes in order over what the image holds. Shapes with a
        coordinate that is not finite or lies absurdly far away (beyond a
        million pixels) are skipped, as are negative widths. Returns false,
        drawing nothing, for an image that is neither RGB nor ARGB. */
    static bool draw (juce::Image& image, Placement, const std::vector<Shape>& shapes);

    /** Whether draw() can draw into the image. */
    static bool drawable (const juce::Image& image);

    /** As draw(), for one of `shares` threads drawing the same shapes at once
        into the pixels of one drawable image: this share draws every
        shares-th band of 32 rows, from band `share`, and no other pixel. */
    static void drawShare (const juce::Image::BitmapData& pixels, Placement, const std::vector<Shape>& shapes, int share, int shares);

    /** Fills the same rows drawShare() draws with an opaque colour, so that
        the threads that draw a layer clear it too. */
    static void fillShare (const juce::Image::BitmapData& pixels, juce::Colour colour, int share, int shares);
};
} // namespace tl
