/*
 * Tests CableRaster by looking at the pixels it leaves. Drawing starts from a plain dark ground in
 * one ink, and the red channel is turned back into coverage, so that results can be summed and
 * compared as amounts of ink. The strokes are held against JUCE's own stroker at several scales, a
 * picture made share by share is held against one drawn whole, and broken coordinates, widths,
 * placements and image formats must leave the pixels untouched.
 */
#include "ui/CableRaster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tl::test
{
namespace
{
using P = juce::Point<float>;

// Red runs from 32 in the ground to 242 in the ink, 210 levels apart, which is the resolution of
// coverageAt(): a red of 137 reads as 105 / 210 = 0.5.
const auto ground = juce::Colour (0xff202020);
const auto ink = juce::Colour (0xfff2a33a);

juce::Image blank (int w, int h, juce::Image::PixelFormat format = juce::Image::RGB)
{
    // The image is created without clearing, since the next line fills every pixel anyway.
    juce::Image image (format, w, h, false);
    image.clear (image.getBounds(), ground);
    return image;
}

/** How far each pixel moved from the ground towards the ink, 0 to 1, by red. */
float coverageAt (const juce::Image& image, int x, int y)
{
    // Not clamped: a pixel with less red than the ground gives a negative coverage.
    return (float) (image.getPixelAt (x, y).getRed() - ground.getRed()) / (float) (ink.getRed() - ground.getRed());
}

// The drawn area in pixels. Errors of opposite sign cancel in it, so it cannot stand alone as a
// comparison.
float totalCoverage (const juce::Image& image)
{
    float sum = 0.0f;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            sum += coverageAt (image, x, y);
    return sum;
}

// Counts exact mismatches: one level in one channel is enough. It walks a's size, so both images
// must be equally large.
int differingPixels (const juce::Image& a, const juce::Image& b)
{
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return count;
}

/** A cable-like curve: down from the top, across, down to the bottom. */
std::vector<P> sCurve (float x0, float y0, float x1, float y1, int points)
{
    std::vector<P> line;
    for (int i = 0; i < points; ++i)
    {
        // Needs at least two points, or this divides by zero. t reaches both 0 and 1, so the line
        // starts and ends exactly on the given points.
        const float t = (float) i / (float) (points - 1), u = 1.0f - t;
        // The two inner control points lie straight below the start and above the end, by 45% of
        // the height. From y 4 to 150 that is 65.7, putting them at 69.7 and 84.3.
        const float l = (y1 - y0) * 0.45f;
        const P c0 (x0, y0), c1 (x0, y0 + l), c2 (x1, y1 - l), c3 (x1, y1);
        line.push_back (c0 * (u * u * u) + c1 * (3 * u * u * t) + c2 * (3 * u * t * t) + c3 * (t * t * t));
    }
    return line;
}

/** The same stroke filled by JUCE's own renderer. */
juce::Image byJuce (int w, int h, const std::vector<P>& line, float width, float scale)
{
    // The line must not be empty, as its front point opens the path.
    auto image = blank (w, h);
    juce::Path path;
    path.startNewSubPath (line.front());
    for (size_t i = 1; i < line.size(); ++i)
        path.lineTo (line[i]);

    juce::Graphics g (image);
    // Scaling the context scales the stroke width with the points: a width of 2.5 at scale 2
    // covers 5 pixels.
    g.addTransform (juce::AffineTransform::scale (scale));
    g.setColour (ink);
    g.strokePath (path, juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    return image;
}
} // namespace

TEST (CableRaster, aStrokeCoversWhatJucesStrokerCoversAtEveryScale)
{
    struct Case
    {
        const char* what;
        std::vector<P> line;
        float width;
    };
    const std::vector<Case> cases {
        { "long cable", sCurve (20.5f, 4.0f, 230.25f, 150.0f, 120), 2.5f },
        { "stereo body", sCurve (200.0f, 10.0f, 30.0f, 140.0f, 90), 5.0f },
        { "steep", { P (60.0f, 5.0f), P (64.0f, 150.0f) }, 2.5f },
        { "flat", { P (5.0f, 80.3f), P (240.0f, 80.3f) }, 2.5f },
        { "arrow mark", { P (100.0f, 60.0f), P (108.0f, 66.0f), P (116.0f, 60.0f) }, 2.5f },
    };

    for (const float scale : { 1.0f, 2.0f, 1.5f })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.what) + " at scale " + std::to_string (scale));
            // The image grows with the scale, so the same part of the scene stays in view: 375 ×
            // 240 at 1.5.
            const int w = (int) (250 * scale), h = (int) (160 * scale);

            auto ours = blank (w, h);
            ASSERT_TRUE (CableRaster::draw (ours, { scale, {} }, { { c.line.data(), (int) c.line.size(), c.width, ink } }));
            const auto theirs = byJuce (w, h, c.line, c.width, scale);

            // The same ink in all, and nowhere more than a sliver of a
            // pixel's coverage apart: the same stroke, not a look-alike.
            const float expected = totalCoverage (theirs);
            EXPECT_NEAR (totalCoverage (ours), expected, expected * 0.02f);

            // A stroke shifted sideways keeps its total ink and would pass the sum; the largest
            // single difference catches it.
            float worst = 0.0f;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    worst = std::max (worst, std::abs (coverageAt (ours, x, y) - coverageAt (theirs, x, y)));
            EXPECT_LT (worst, 0.3f);
        }
    }
}

TEST (CableRaster, sharesFilledAndDrawnApartMakeTheSamePixelsAsOneDraw)
{
    // Shapes in a translucent colour overlap, so a pixel drawn twice or
    // missed by a share shows; the strokes run off every edge of the image,
    // and one ends on the image's right edge exactly (its last column and row).
    const auto translucent = ink.withAlpha (0.6f);
    // The first curve starts above and left of the 160 × 100 image and leaves it at the lower
    // right; the second leaves through the bottom.
    const auto a = sCurve (-30.0f, -20.0f, 170.0f, 120.0f, 80), b = sCurve (150.0f, 5.0f, 10.0f, 110.0f, 70);
    // The dot is centred on the corner (160, 100), just past the last pixel, so only its upper
    // left part can show.
    const std::vector<P> edge { P (40.0f, 99.0f), P (159.0f, 99.0f) }, dot { P (160.0f, 100.0f) };
    // Passed below with width 0: three points without a width ask for a filled shape, where two
    // points without a width draw nothing.
    const std::vector<P> triangle { P (60.0f, 30.0f), P (75.0f, 40.0f), P (60.0f, 50.0f) };
    const std::vector<CableRaster::Shape> shapes {
        { a.data(), (int) a.size(), 5.0f, translucent },
        { b.data(), (int) b.size(), 2.5f, translucent },
        { edge.data(), 2, 2.5f, translucent },
        { dot.data(), 1, 6.0f, translucent },
        { triangle.data(), 3, 0.0f, translucent },
    };

    // 100 rows do not divide evenly by 3, so a rounding slip between neighbouring shares would
    // leave a gap or an overlap.
    for (const int shares : { 2, 3 })
    {
        // The split image starts as noise: the shares' fills must reach every row.
        auto whole = blank (160, 100), split = juce::Image (juce::Image::RGB, 160, 100, false);
        split.clear (split.getBounds(), juce::Colours::magenta);
        CableRaster::draw (whole, {}, shapes);
        {
            const juce::Image::BitmapData pixels (split, juce::Image::BitmapData::readWrite);
            // Each share fills and then draws before the next one starts, so a fill that strayed
            // into an earlier share would wipe out strokes already there.
            for (int share = 0; share < shares; ++share)
            {
                CableRaster::fillShare (pixels, ground, share, shares);
                CableRaster::drawShare (pixels, {}, shapes, share, shares);
            }
        }

        EXPECT_EQ (differingPixels (whole, split), 0) << shares << " shares";
        EXPECT_GT (coverageAt (whole, 159, 99), 0.2f) << "the last pixel is drawn";
        EXPECT_GT (coverageAt (whole, 67, 40), 0.5f) << "the triangle is filled";
    }
}

TEST (CableRaster, absurdShapesAndImagesAreLeftAlone)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // -3.0e9 lies beyond the range of a 32-bit int, while 2.0e6 fits but is far off the image.
    const std::vector<std::pair<const char*, std::vector<P>>> bad {
        { "not a number", { P (10.0f, 10.0f), P (nan, 50.0f) } },
        { "infinite", { P (10.0f, 10.0f), P (50.0f, -inf) } },
        { "overflowing", { P (-3.0e9f, 10.0f), P (50.0f, 50.0f) } },
        { "far below", { P (10.0f, 10.0f), P (50.0f, 2.0e6f) } },
    };

    for (const auto& [what, line] : bad)
    {
        auto image = blank (64, 64);
        // True although nothing is drawn: the result tells whether the image format is supported,
        // not whether ink was laid down.
        EXPECT_TRUE (CableRaster::draw (image, {}, { { line.data(), (int) line.size(), 2.5f, ink } })) << what;
        EXPECT_EQ (differingPixels (image, blank (64, 64)), 0) << what;
    }

    // What is reasonable but off the image, or oddly sized, draws only what shows.
    const std::vector<P> across { P (-5000.0f, 30.0f), P (5000.0f, 34.0f) };
    // Negative, not a number and zero: none of these widths may leave a mark on a two-point line.
    for (const float width : { -1.0f, nan, 0.0f })
    {
        auto image = blank (64, 64);
        CableRaster::draw (image, {}, { { across.data(), 2, width, ink } });
        EXPECT_EQ (differingPixels (image, blank (64, 64)), 0) << "width " << width;
    }
    auto image = blank (64, 64);
    CableRaster::draw (image, {}, { { across.data(), 2, 3.0f, ink } });
    // Halfway along, at x = 0, the line is at y = 32, and a width of 3 reaches from about 30.5 to
    // 33.5, so pixel row 32 is fully covered.
    EXPECT_GT (coverageAt (image, 0, 32), 0.9f);
    EXPECT_GT (coverageAt (image, 63, 32), 0.9f);

    // A placement that is not finite draws nothing.
    auto misplaced = blank (64, 64);
    CableRaster::draw (misplaced, { nan, {} }, { { across.data(), 2, 3.0f, ink } });
    EXPECT_EQ (differingPixels (misplaced, blank (64, 64)), 0);

    // Only RGB and ARGB images are drawn into.
    juce::Image mask (juce::Image::SingleChannel, 32, 32, true);
    EXPECT_FALSE (CableRaster::draw (mask, {}, { { across.data(), 2, 3.0f, ink } }));
    EXPECT_EQ (mask.getPixelAt (16, 16).getAlpha(), 0);

    // Starts fully transparent, so the alpha is tested too: full cover must give the ink's exact
    // ARGB value, and a pixel off the line must stay at alpha 0.
    juce::Image clear (juce::Image::ARGB, 64, 64, true);
    EXPECT_TRUE (CableRaster::draw (clear, {}, { { across.data(), 2, 3.0f, ink } }));
    EXPECT_EQ (clear.getPixelAt (10, 32).getARGB(), ink.getARGB()) << "full cover of an opaque colour";
    EXPECT_EQ (clear.getPixelAt (10, 10).getAlpha(), 0);
}
} // namespace tl::test
