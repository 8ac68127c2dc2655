/*
 * Tests the path rasteriser in three ways: against what juce::Graphics draws for the same path,
 * against coverage worked out by hand, and against itself under different clips and batches. The
 * helpers build outlines, draw each one on an opaque ground image by either route, and reduce two
 * images to a few numbers to assert on. Comparison with the renderer allows a tolerance, while
 * comparisons between two runs of the raster demand equal pixels. Callers either fill one path at
 * once or queue shapes with add and draw them with render.
 */
#include "ui/PathRaster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace tl::test
{
namespace
{
// Opaque, so blending over it leaves opaque pixels and colour channels can be compared directly.
// It is also the zero point for measuring ink.
const juce::Colour ground { 0xFF17181B };
const juce::Colour orange { 0xFFF2A33A };

juce::Image groundImage (int w, int h)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    // The temporary Graphics is gone at the end of this statement, before the image is handed on.
    juce::Graphics (image).fillAll (ground);
    return image;
}

juce::Path stroked (const juce::Path& line, float width)
{
    juce::Path outline;
    juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded).createStrokedPath (outline, line);
    return outline;
}

/** A cable-like curve from a to b, leaving a straight down and entering b from above. */
juce::Path cable (juce::Point<float> a, juce::Point<float> b, float width)
{
    // The control points sit at 45 % of the height, but at least 30 pixels, from the ends. From
    // (50, 10) to (70, 230) that is 99, giving (50, 109) and (70, 131); below a height of about 67
    // the 30 applies.
    const float l = std::max ((b.y - a.y) * 0.45f, 30.0f);
    juce::Path curve;
    curve.startNewSubPath (a);
    curve.cubicTo ({ a.x, a.y + l }, { b.x, b.y - l }, b);
    return stroked (curve, width);
}

// Needs at least one point, since the first is read unconditionally. With close off the outline
// stays open, which a stroked line needs to avoid a segment back to its start.
juce::Path polygon (std::initializer_list<juce::Point<float>> points, bool close = true)
{
    juce::Path p;
    p.startNewSubPath (*points.begin());
    for (auto point = points.begin() + 1; point != points.end(); ++point)
        p.lineTo (*point);
    if (close)
        p.closeSubPath();
    return p;
}

juce::Image rastered (const juce::Path& path, juce::Colour colour, int w, int h, juce::Rectangle<int> clip)
{
    auto image = groundImage (w, h);
    PathRaster raster;
    // The BitmapData lives only for this call, so pixel access has ended before the image is
    // returned and read.
    raster.fill (juce::Image::BitmapData (image, juce::Image::BitmapData::readWrite), clip, path, colour);
    return image;
}

juce::Image rendered (const juce::Path& path, juce::Colour colour, int w, int h)
{
    auto image = groundImage (w, h);
    juce::Graphics g (image);
    g.setColour (colour);
    g.fillPath (path);
    return image;
}

/** The largest difference of a colour channel, and the ink (summed difference from the ground) of each image. */
struct Comparison
{
    int most = 0;
    double inkA = 0.0, inkB = 0.0;
};

// Walks the size of a, so both images should have the same size. Alpha is not compared.
Comparison compare (const juce::Image& a, const juce::Image& b)
{
    Comparison c;
    // A fully covered orange pixel gives 219 + 139 + 31 = 389, an untouched one 0.
    const auto ink = [] (juce::Colour p)
    {
        return std::abs (p.getRed() - ground.getRed()) + std::abs (p.getGreen() - ground.getGreen())
             + std::abs (p.getBlue() - ground.getBlue());
    };

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            c.most = std::max ({ c.most, std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                 std::abs (p.getBlue() - q.getBlue()) });
            c.inkA += ink (p);
            c.inkB += ink (q);
        }

    return c;
}

// Counts pixels that differ at all, alpha included, for the cases where no tolerance is allowed.
int differingPixels (const juce::Image& a, const juce::Image& b)
{
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return count;
}
} // namespace

TEST (PathRaster, fillsWhatTheRendererFillsUpToTheEdgesAntialiasing)
{
    // The renderer's edge table samples coverage coarsely; the raster measures
    // it exactly. They may differ at a shape's edge pixels, by a little, and
    // never inside or outside a shape.
    constexpr int w = 300, h = 240;

    juce::Path circle;
    circle.addEllipse (100.3f, 80.7f, 60.0f, 60.0f);

    const auto ring = [] (float x, float y)
    {
        juce::Path p, hole;
        p.addEllipse (x, y, 60.0f, 60.0f);
        hole.addEllipse (x + 15.0f, y + 15.0f, 30.0f, 30.0f);
        // Mirroring about the ring's centre puts the circle back on itself but reverses its
        // direction, so its winding cancels the outer one and the middle stays empty.
        hole.applyTransform (juce::AffineTransform::scale (1.0f, -1.0f, x + 30.0f, y + 30.0f)); // wound the other way
        p.addPath (hole);
        return p;
    };

    juce::Path framed = polygon ({ { 20, 20 }, { 120, 20 }, { 120, 120 }, { 20, 120 } });
    framed.addPath (polygon ({ { 50, 50 }, { 50, 90 }, { 90, 90 }, { 90, 50 } })); // wound the other way: a hole

    // Both squares wind the same way, so the shared area from 70 to 120 has winding two. It must
    // be filled, and blended only once, which the translucent pass would show.
    juce::Path overlapping = polygon ({ { 20, 20 }, { 120, 20 }, { 120, 120 }, { 20, 120 } });
    overlapping.addPath (polygon ({ { 70, 70 }, { 170, 70 }, { 170, 170 }, { 70, 170 } }));

    // Several shapes run past the 300 by 240 image on purpose. Parts beyond an edge must neither
    // draw there nor upset the filling of the visible pixels.
    const std::vector<std::pair<std::string, juce::Path>> shapes {
        { "steep cable", cable ({ 50, 10 }, { 70, 230 }, 2.5f) },
        { "sideways cable", cable ({ 10, 10 }, { 290, 230 }, 2.5f) },
        { "stereo cable, right to left", cable ({ 250, 10 }, { 20, 200 }, 5.0f) },
        { "circle", circle },
        { "square with a hole", framed },
        { "overlapping squares", overlapping },
        { "leaving on the left", cable ({ 40, -20 }, { -60, 260 }, 4.0f) },
        { "leaving on the right", cable ({ 200, 20 }, { 420, 220 }, 4.0f) },
        { "shallow line out to the right", stroked (polygon ({ { 150, 100 }, { 400, 130 } }, false), 3.0f) },
        { "shallow line out to the left", stroked (polygon ({ { 150, 100 }, { -100, 130 } }, false), 3.0f) },
        { "through the top and bottom", cable ({ 120, -40 }, { 180, 280 }, 3.0f) },
        { "ring across the right edge", ring (270.0f, 90.0f) },
    };

    for (const auto& [name, shape] : shapes)
        for (const auto colour : { orange, orange.withAlpha ((juce::uint8) 0x73) })
        {
            SCOPED_TRACE (name + (colour.isOpaque() ? "" : ", translucent"));
            const auto raster = rastered (shape, colour, w, h, { w, h });
            const auto c = compare (raster, rendered (shape, colour, w, h));

            // Red spans 219 levels between ground and opaque orange, so 32 allows an edge pixel's
            // coverage to be off by about 15 %.
            EXPECT_LE (c.most, 32);
            // About three fully covered opaque pixels' worth, so two blank images can't pass as
            // equal.
            EXPECT_GT (c.inkA, 1000.0);
            // Catches a small bias along all the edges, which the limit on a single pixel would
            // let through.
            EXPECT_NEAR (c.inkA, c.inkB, c.inkB * 0.01);
        }
}

TEST (PathRaster, coverageIsTheCoveredArea)
{
    // A rectangle from (10.25, 5.5) to (30.75, 15.75), white over nothing:
    // each pixel's alpha is 255 times the share of it the rectangle covers,
    // give or take the one level the pixel blend loses.
    juce::Image image (juce::Image::ARGB, 40, 20, true);
    PathRaster raster;
    juce::Path p;
    p.addRectangle (10.25f, 5.5f, 20.5f, 10.25f);
    raster.fill (juce::Image::BitmapData (image, juce::Image::BitmapData::readWrite), { 40, 20 }, p, juce::Colours::white);

    const auto alpha = [&] (int x, int y) { return (int) image.getPixelAt (x, y).getAlpha(); };

    // Column 10 is covered from 10.25 to 11, so 3/4 of 255 is 191; row 5 from 5.5 to 6, so 1/2 is
    // 128. Corners multiply the two shares: 3/4 by 1/2 is 3/8, or 96, and 3/4 by 3/4 is 9/16, or
    // 143.
    const std::vector<std::tuple<int, int, int, const char*>> expected {
        { 20, 10, 255, "inside" },       { 10, 10, 191, "left column, 3/4" }, { 30, 10, 191, "right column, 3/4" },
        { 20, 5, 128, "top row, 1/2" },  { 20, 15, 191, "bottom row, 3/4" },  { 10, 5, 96, "top left, 3/8" },
        { 30, 15, 143, "bottom right, 9/16" }, { 9, 10, 0, "left of it" },    { 31, 10, 0, "right of it" },
        { 20, 4, 0, "above" },           { 20, 16, 0, "below" },
    };

    for (const auto& [x, y, a, where] : expected)
        EXPECT_NEAR (alpha (x, y), a, 1) << where;
}

TEST (PathRaster, samePixelsWhateverTheClipBatchOrThreads)
{
    // A view repaints some rows and copies others from an earlier paint: a
    // cable must come out the same to the last bit either way.
    constexpr int w = 400, h = 420;
    std::vector<std::pair<juce::Path, juce::Colour>> shapes;

    for (int i = 0; i < 12; ++i)
    {
        // Starts move right from 15 to 334 while ends move left from 380 to 39, so the cables
        // cross one another and the order of drawing matters.
        const float a = 15.0f + 29.0f * (float) i, b = 380.0f - 31.0f * (float) i;
        // Cables 1, 5 and 9 are translucent, so drawing any of them twice would change pixels.
        shapes.emplace_back (cable ({ a, 5.5f }, { b, 415.0f }, i % 3 == 0 ? 5.0f : 2.5f),
                             i % 4 == 1 ? orange.withAlpha ((juce::uint8) 0x73) : orange);
    }
    shapes.emplace_back (polygon ({ { 120, 200 }, { 160, 230 }, { 120, 260 } }, false), juce::Colours::white);

    // Draws all shapes once per clip into one image. The shapes are added again for each clip,
    // which relies on render emptying the queue.
    const auto draw = [&] (const std::vector<juce::Rectangle<int>>& clips, bool oneByOne)
    {
        auto image = groundImage (w, h);
        PathRaster raster;
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);

        for (const auto& clip : clips)
        {
            for (const auto& [shape, colour] : shapes)
            {
                raster.add (shape, colour);
                if (oneByOne)
                    raster.render (pixels, clip);
            }
            // After one-by-one drawing nothing is queued here, and this call must then leave the
            // image as it is.
            raster.render (pixels, clip);
        }

        return image;
    };

    // Tall enough to be shared with the helper thread.
    const auto whole = draw ({ { w, h } }, false);
    // Guards the comparisons below against passing on empty images.
    EXPECT_GT (compare (whole, groundImage (w, h)).inkA, 100000.0);

    // The clips in each set don't overlap, as translucent cables would otherwise blend twice. The
    // bands of 31 rows end with one from 403 to 434, past the image's 420 rows, so that clip must
    // be cut to the image.
    const std::vector<std::pair<const char*, std::function<juce::Image()>>> others {
        { "one by one", [&] { return draw ({ { w, h } }, true); } },
        { "two bands of rows", [&] { return draw ({ { 0, 0, w, 157 }, { 0, 157, w, h - 157 } }, false); } },
        { "rows of one band each", [&] { std::vector<juce::Rectangle<int>> rows; for (int y = 0; y < h; y += 31) rows.push_back ({ 0, y, w, 31 }); return draw (rows, false); } },
        { "left and right halves", [&] { return draw ({ { 0, 0, 173, h }, { 173, 0, w - 173, h } }, false); } },
        { "a clip larger than the image", [&] { return draw ({ { -50, -50, w + 100, h + 100 } }, false); } },
    };

    for (const auto& [name, image] : others)
        EXPECT_EQ (differingPixels (whole, image()), 0) << name;

    // Nothing lands outside the clip.
    const auto part = draw ({ { 100, 100, 150, 120 } }, false);
    // The clip covers columns 100 to 249 and rows 100 to 219; anywhere else even one changed level
    // counts.
    int outside = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            outside += ! juce::Rectangle<int> (100, 100, 150, 120).contains (x, y) && part.getPixelAt (x, y) != ground ? 1 : 0;
    EXPECT_EQ (outside, 0);
    EXPECT_GT (compare (part, groundImage (w, h)).inkA, 1000.0);
}

TEST (PathRaster, openOutlinesCloseAndPolygonsMatchPaths)
{
    constexpr int w = 80, h = 80;
    const auto open = polygon ({ { 10.3f, 10.7f }, { 70.1f, 30.2f }, { 25.5f, 72.9f } }, false);
    const auto closed = polygon ({ { 10.3f, 10.7f }, { 70.1f, 30.2f }, { 25.5f, 72.9f } }, true);

    // Filling an open outline implies the missing edge from the last point back to the first.
    EXPECT_EQ (differingPixels (rastered (open, orange, w, h, { w, h }), rastered (closed, orange, w, h, { w, h })), 0);

    // A polygon is filled as the path through the same points; render's
    // ground fills the clip before anything is drawn on it.
    juce::Image image (juce::Image::ARGB, w, h, true);
    PathRaster raster;
    raster.add (std::vector<juce::Point<float>> { { 10.3f, 10.7f }, { 70.1f, 30.2f }, { 25.5f, 72.9f } }, orange);
    // The image starts transparent, so it can only match the other one if the ground is laid over
    // the whole clip first.
    raster.render (juce::Image::BitmapData (image, juce::Image::BitmapData::readWrite), { w, h }, ground);

    EXPECT_EQ (differingPixels (image, rastered (closed, orange, w, h, { w, h })), 0);
}
} // namespace tl::test
