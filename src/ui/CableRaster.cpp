#include "ui/CableRaster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tl
{
namespace
{
/** Rows whose coverage is gathered before it is blended: a shape's pixels are
    each written once, and the gathered cells stay in the processor's cache. */
constexpr int bandRows = 32;
/** No screen is a million pixels across: anything beyond is a fault upstream,
    and would overflow the pixel arithmetic. */
constexpr float farAway = 1.0e6f;

/** Read from the bits: this file is built assuming finite arithmetic, which
    lets the compiler drop std::isfinite, so what comes in is checked here. */
bool reasonable (float v) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &v, sizeof bits);
    return (bits & 0x7f800000u) != 0x7f800000u && std::abs (v) < farAway;
}

/** A chord from a, d long (length |d|); inverse is 1 / |d|², or 0 for a single point.
    It answers for the pixels whose nearest point of its line lies between the
    parameters from and to: a little beyond its ends, so that the outside of a
    bend is covered, and a whole reach beyond the ends of the polyline, for
    the round caps. Neighbours share a pixel only there. */
struct Chord
{
    float ax, ay, dx, dy, length, inverse, from, to;
};

/** A side of a filled polygon: the points p with n·p > offset lie outside. */
struct Side
{
    float nx, ny, offset;
};

/** Coverage gathered for one band of rows, and the span each row touched. */
class Band
{
public:
    explicit Band (int pixelsWide) : width (pixelsWide), cells ((size_t) (pixelsWide * bandRows), 0.0f) {}

    void start (int top, int rows) noexcept
    {
        bandTop = top;
        bandBottom = top + rows;
        first.fill (width);
        last.fill (-1);
    }

    /** The pixels chord c answers for, reach = half its width plus half a pixel. */
    void addChord (const Chord& c, float reach) noexcept
    {
        const float y0 = std::min (c.ay, c.ay + c.dy) - reach, y1 = std::max (c.ay, c.ay + c.dy) + reach;
        const int rowFirst = std::max (bandTop, (int) std::ceil (y0 - 0.5f));
        const int rowLast = std::min (bandBottom - 1, (int) std::floor (y1 - 0.5f));
        const float squared = c.dx * c.dx + c.dy * c.dy;

        for (int y = rowFirst; y <= rowLast; ++y)
        {
            const float yc = (float) y + 0.5f, py = yc - c.ay;
            if (c.dy == 0.0f && std::abs (py) >= reach)
                continue;

            float left = c.ax - reach, right = c.ax + reach; // a single point: its round dot
            if (c.inverse > 0.0f)
            {
                // Within reach of the chord's line...
                left = -farAway;
                right = farAway;
                if (c.dy != 0.0f)
                {
                    const float across = reach * c.length / std::abs (c.dy), middle = c.ax + py * c.dx / c.dy;
                    left = middle - across;
                    right = middle + across;
                }

                // ...and where its nearest point lies within the chord's part.
                const float along = py * c.dy;
                if (c.dx != 0.0f)
                {
                    const float a = c.ax + (c.from * squared - along) / c.dx, b = c.ax + (c.to * squared - along) / c.dx;
                    left = std::max (left, std::min (a, b));
                    right = std::min (right, std::max (a, b));
                }
                else if (along * c.inverse < c.from || along * c.inverse > c.to)
                    continue;
            }

            const int xFirst = std::max (0, (int) std::ceil (std::max (left, -farAway) - 0.5f));
            const int xLast = std::min (width - 1, (int) std::floor (std::min (right, farAway) - 0.5f));
            if (xFirst > xLast)
                continue;

            // Written so that the compiler can take several pixels at once.
            float* row = cells.data() + (size_t) ((y - bandTop) * width);
            const float dx = c.dx, dy = c.dy, inverse = c.inverse, ax = c.ax;
            for (int x = xFirst; x <= xLast; ++x)
            {
                const float px = (float) x + 0.5f - ax;
                float t = (px * dx + py * dy) * inverse;
                t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
                const float ex = px - t * dx, ey = py - t * dy;
                float k = reach - std::sqrt (ex * ex + ey * ey);
                k = k > 1.0f ? 1.0f : k;
                row[x] = row[x] > k ? row[x] : k;
            }

            touch (y, xFirst, xLast);
        }
    }

    /** The convex polygon of the given sides, within the given bounds. */
    void addPolygon (const std::vector<Side>& sides, juce::Rectangle<float> bounds) noexcept
    {
        const int rowFirst = std::max (bandTop, (int) std::ceil (bounds.getY() - 1.0f));
        const int rowLast = std::min (bandBottom - 1, (int) std::floor (bounds.getBottom() + 0.5f));
        const int xFirst = std::max (0, (int) std::ceil (bounds.getX() - 1.0f));
        const int xLast = std::min (width - 1, (int) std::floor (bounds.getRight() + 0.5f));
        if (xFirst > xLast)
            return;

        for (int y = rowFirst; y <= rowLast; ++y)
        {
            float* row = cells.data() + (size_t) ((y - bandTop) * width);
            const float yc = (float) y + 0.5f;
            for (int x = xFirst; x <= xLast; ++x)
            {
                float outside = -farAway;
                for (const auto& s : sides)
                    outside = std::max (outside, s.nx * ((float) x + 0.5f) + s.ny * yc - s.offset);
                row[x] = std::max (row[x], std::min (1.0f, 0.5f - outside));
            }
            touch (y, xFirst, xLast);
        }
    }

    /** Lays the gathered coverage over the image in the colour, and clears it. */
    template <typename Pixel>
    void blend (const juce::Image::BitmapData& pixels, juce::Colour colour) noexcept
    {
        // Weights out of 256, so that full coverage of an opaque colour is a plain write.
        const float alpha = colour.getFloatAlpha() * 256.0f;
        const int r = colour.getRed(), g = colour.getGreen(), b = colour.getBlue();
        const auto mix = [] (int under, int over, int a) { return (juce::uint8) ((under * (256 - a) + over * a + 128) >> 8); };

        for (int y = bandTop; y < bandBottom; ++y)
        {
            const int i = y - bandTop;
            float* row = cells.data() + (size_t) (i * width);
            auto* line = pixels.getLinePointer (y);
            for (int x = first[(size_t) i]; x <= last[(size_t) i]; ++x)
            {
                const float k = row[x];
                row[x] = 0.0f;
                if (k <= 0.0f)
                    continue;

                auto& p = *reinterpret_cast<Pixel*> (line + x * pixels.pixelStride);
                const int a = (int) (k * alpha + 0.5f);
                if (a >= 256)
                {
                    p.setARGB (255, (juce::uint8) r, (juce::uint8) g, (juce::uint8) b);
                    continue;
                }

                p.setARGB (mix (p.getAlpha(), 255, a), mix (p.getRed(), r, a), mix (p.getGreen(), g, a), mix (p.getBlue(), b, a));
            }
        }
    }

private:
    void touch (int y, int xFirst, int xLast) noexcept
    {
        const auto i = (size_t) (y - bandTop);
        first[i] = std::min (first[i], xFirst);
        last[i] = std::max (last[i], xLast);
    }

    const int width;
    std::vector<float> cells;
    std::array<int, bandRows> first {}, last {};
    int bandTop = 0, bandBottom = 0;
};

/** Stretches each chord's part past its ends: by the reach where the polyline
    ends, and at a bend by as much as the outside of the bend needs, which
    grows with the turn (plus a pixel, so that no pixel on a seam is missed). */
void overlapBends (std::vector<Chord>& chords, float reach) noexcept
{
    const auto unit = [] (const Chord& c) { return juce::Point<float> (c.dx, c.dy) * std::sqrt (c.inverse); };

    for (size_t i = 0; i < chords.size(); ++i)
    {
        auto& c = chords[i];
        const float length = c.length;
        if (length <= 0.0f)
            continue;

        const auto beyond = [&] (size_t other)
        {
            const auto u = unit (c), v = unit (chords[other]);
            const float turn = std::abs (u.x * v.y - u.y * v.x) + std::max (0.0f, -(u.x * v.x + u.y * v.y));
            return std::min (reach, reach * turn + 1.0f) / length;
        };

        c.from = i == 0 ? -reach / length : -beyond (i - 1);
        c.to = i + 1 == chords.size() ? 1.0f + reach / length : 1.0f + beyond (i + 1);
    }
}

/** The sides of the convex polygon through the points, facing outwards; empty
    when the points enclose nothing. */
std::vector<Side> sidesOf (const std::vector<juce::Point<float>>& points)
{
    juce::Point<float> centre;
    for (const auto& p : points)
        centre += p / (float) points.size();

    std::vector<Side> sides;
    for (size_t i = 0; i < points.size(); ++i)
    {
        const auto a = points[i], e = points[(i + 1) % points.size()] - a;
        const float length = e.getDistanceFromOrigin();
        if (length <= 1.0e-6f)
            continue;

        Side s { e.y / length, -e.x / length, 0.0f };
        if (s.nx * (centre.x - a.x) + s.ny * (centre.y - a.y) > 0.0f)
            s = { -s.nx, -s.ny, 0.0f };
        s.offset = s.nx * a.x + s.ny * a.y;
        sides.push_back (s);
    }

    if (sides.size() < 3)
        sides.clear();
    return sides;
}
} // namespace

bool CableRaster::draw (juce::Image& image, Placement place, const std::vector<Shape>& shapes)
{
    if (! drawable (image))
        return false;

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
    drawShare (pixels, place, shapes, 0, 1);
    return true;
}

bool CableRaster::drawable (const juce::Image& image)
{
    return image.isValid() && (image.getFormat() == juce::Image::RGB || image.getFormat() == juce::Image::ARGB);
}

void CableRaster::fillShare (const juce::Image::BitmapData& pixels, juce::Colour colour, int share, int shares)
{
    if ((pixels.pixelFormat != juce::Image::RGB && pixels.pixelFormat != juce::Image::ARGB) || shares < 1 || pixels.width < 1)
        return;

    // The first row of each band pixel by pixel, the others copied from it.
    const auto rowBytes = (size_t) (pixels.width * pixels.pixelStride);
    for (int top = share * bandRows; top < pixels.height; top += shares * bandRows)
    {
        auto* first = pixels.getLinePointer (top);
        for (int x = 0; x < pixels.width; ++x)
        {
            auto* p = first + x * pixels.pixelStride;
            if (pixels.pixelFormat == juce::Image::RGB)
                reinterpret_cast<juce::PixelRGB*> (p)->set (colour.getPixelARGB());
            else
                reinterpret_cast<juce::PixelARGB*> (p)->set (colour.getPixelARGB());
        }

        for (int y = top + 1; y < std::min (pixels.height, top + bandRows); ++y)
            std::memcpy (pixels.getLinePointer (y), first, rowBytes);
    }
}

void CableRaster::drawShare (const juce::Image::BitmapData& pixels, Placement place, const std::vector<Shape>& shapes, int share, int shares)
{
    if (pixels.pixelFormat != juce::Image::RGB && pixels.pixelFormat != juce::Image::ARGB)
        return;
    if (! reasonable (place.scale) || ! reasonable (place.offset.x) || ! reasonable (place.offset.y) || shares < 1)
        return;

    const bool rgb = pixels.pixelFormat == juce::Image::RGB;
    Band band (pixels.width);
    std::vector<juce::Point<float>> placed;
    std::vector<Chord> chords;
    std::vector<Side> sides;
    std::vector<int> starts, filled, order; // chords by band

    for (const auto& shape : shapes)
    {
        const float reach = shape.width * std::abs (place.scale) * 0.5f + 0.5f;
        if (shape.points == nullptr || shape.count < 1 || ! reasonable (shape.width) || shape.width < 0.0f
            || (shape.width == 0.0f && shape.count < 3))
            continue;

        placed.clear();
        bool usable = true;
        for (int i = 0; i < shape.count && usable; ++i)
        {
            const auto p = shape.points[i] * place.scale + place.offset;
            usable = reasonable (p.x) && reasonable (p.y);
            placed.push_back (p);
        }
        if (! usable)
            continue;

        auto bounds = juce::Rectangle<float>::findAreaContainingPoints (placed.data(), (int) placed.size());
        if (shape.width > 0.0f)
        {
            chords.clear();
            for (size_t i = 0; i + 1 < std::max<size_t> (placed.size(), 2); ++i)
            {
                const auto a = placed[i], d = placed[std::min (i + 1, placed.size() - 1)] - a;
                const float lengthSquared = d.x * d.x + d.y * d.y;
                chords.push_back ({ a.x, a.y, d.x, d.y, std::sqrt (lengthSquared),
                                    lengthSquared > 0.0f ? 1.0f / lengthSquared : 0.0f, 0.0f, 1.0f });
            }
            overlapBends (chords, reach);
            bounds = bounds.expanded (reach + 1.0f);
        }
        else
        {
            sides = sidesOf (placed);
            if (sides.empty())
                continue;
        }

        // Bands lie on a grid of the image's rows, each drawn by one share.
        const int top = std::max (0, (int) std::floor (bounds.getY() - 1.0f));
        const int bottom = std::min (pixels.height, (int) std::ceil (bounds.getBottom() + 1.0f));
        if (top >= bottom)
            continue;

        const int firstBand = top / bandRows;
        const int bands = (bottom - 1) / bandRows - firstBand + 1;

        // Each band meets only the chords that reach into it.
        if (shape.width > 0.0f)
        {
            starts.assign ((size_t) bands + 1, 0);
            const auto bandsOf = [&] (const Chord& c)
            {
                const float y0 = std::min (c.ay, c.ay + c.dy) - reach, y1 = std::max (c.ay, c.ay + c.dy) + reach;
                return std::make_pair (std::clamp ((int) std::floor (y0) / bandRows - firstBand, 0, bands - 1),
                                       std::clamp ((int) std::ceil (y1) / bandRows - firstBand, 0, bands - 1));
            };
            for (const auto& c : chords)
                for (auto [b, last] = bandsOf (c); b <= last; ++b)
                    ++starts[(size_t) b + 1];
            for (int b = 0; b < bands; ++b)
                starts[(size_t) b + 1] += starts[(size_t) b];
            order.resize ((size_t) starts.back());
            filled.assign (starts.begin(), starts.end() - 1);
            for (int i = 0; i < (int) chords.size(); ++i)
                for (auto [b, last] = bandsOf (chords[(size_t) i]); b <= last; ++b)
                    order[(size_t) filled[(size_t) b]++] = i;
        }

        for (int b = 0; b < bands; ++b)
        {
            if ((firstBand + b) % shares != share)
                continue;

            const int bandTop = std::max (top, (firstBand + b) * bandRows);
            band.start (bandTop, std::min ((firstBand + b + 1) * bandRows, bottom) - bandTop);

            if (shape.width > 0.0f)
                for (int k = starts[(size_t) b]; k < starts[(size_t) b + 1]; ++k)
                    band.addChord (chords[(size_t) order[(size_t) k]], reach);
            else
                band.addPolygon (sides, bounds);

            if (rgb)
                band.blend<juce::PixelRGB> (pixels, shape.colour);
            else
                band.blend<juce::PixelARGB> (pixels, shape.colour);
        }
    }

}
} // namespace tl
