#include "ui/PathRaster.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tl
{
namespace
{
constexpr int none = std::numeric_limits<int>::max();

// Rows drawn together: a band of a wide image, with a shape's sums, fits the
// processor's second-level cache.
constexpr int bandRows = 32;

// Fewer bands than this are drawn on the calling thread alone: waking the
// helper would cost more than it saves.
constexpr int bandsWorthSharing = 4;

// Covered areas are summed as whole numbers: exact, whatever order they come
// in. A pixel covered in full sums to 255 × 256, so a level is the sum's top byte.
constexpr float full = 255.0f * 256.0f;

int levelOf (int sum) noexcept
{
    return std::min ((std::abs (sum) + 128) >> 8, 255);
}
} // namespace

struct PathRaster::Band
{
    int width = 0;                 // the image's
    int originX = 0, stride = 0;   // the image column of the sums' first, and their row length
    int rowTop = 0, rows = 0;      // the image rows of the band
    std::vector<int> area;         // stride × rows: each pixel's covered area, less its left neighbour's
    std::vector<int> first;        // per row: the first and last index written; none: first > last
    std::vector<int> last;
    int top = 0, bottom = -1;      // the rows written

    /** Makes the sums ready for shape: its columns, a column more on each side. */
    void begin (const Shape& shape)
    {
        // A piece's ends, worked out per row, may round a hair past the
        // shape's bounds; a crossing on the right edge writes one column past
        // it, hence the second spare column.
        originX = juce::jlimit (0, width, (int) std::floor (shape.bounds.getX()) - 1);
        stride = juce::jlimit (0, width, (int) std::ceil (shape.bounds.getRight()) + 1) - originX + 2;

        if (area.size() < (size_t) stride * (size_t) rows)
            area.resize ((size_t) stride * (size_t) rows, 0);
        if (first.size() < (size_t) rows)
        {
            first.resize ((size_t) rows, none);
            last.resize ((size_t) rows, -1);
        }

        top = rows;
        bottom = -1;
    }

    /** Adds the edge's pieces in the band's rows. */
    void addRows (const Edge& e)
    {
        const int from = std::max (rowTop, (int) std::floor (e.y0));
        const int to = std::min (rowTop + rows, (int) std::ceil (e.y1));
        const float dxdy = (e.x1 - e.x0) / (e.y1 - e.y0);

        // Each row's piece is worked out from the edge's ends alone, never from
        // the row before, so that it does not depend on where the band starts.
        for (int y = from; y < to; ++y)
        {
            const float ya = std::max ((float) y, e.y0), yb = std::min ((float) (y + 1), e.y1);
            addPiece (y - rowTop, e.x0 + (ya - e.y0) * dxdy, e.x0 + (yb - e.y0) * dxdy, (yb - ya) * e.dir);
        }
    }

    /** Adds an edge's piece within one row: from xa to xb, d its signed height. */
    void addPiece (int row, float xa, float xb, float d);
    /** addPiece for a piece within the image's columns, left <= right. */
    void addSpan (int row, float left, float right, float d);

    void touch (int row, int from, int to) noexcept
    {
        first[(size_t) row] = std::min (first[(size_t) row], from);
        last[(size_t) row] = std::max (last[(size_t) row], to);
        top = std::min (top, row);
        bottom = std::max (bottom, row);
    }

    /** Turns the sums into pixels of shape's colour within the image columns
        [clipLeft, clipRight), leaving the sums zero for the next shape. */
    void draw (const juce::Image::BitmapData& pixels, const Shape& shape, int clipLeft, int clipRight)
    {
        const int left = clipLeft - originX, right = clipRight - originX;

        for (int r = top; r <= bottom; ++r)
        {
            const int from = first[(size_t) r], to = last[(size_t) r];
            first[(size_t) r] = none;
            last[(size_t) r] = -1;

            int* cells = area.data() + (size_t) r * (size_t) stride;
            auto* line = reinterpret_cast<juce::PixelARGB*> (pixels.getLinePointer (rowTop + r)) + originX;
            const int start = std::max (from, left), end = std::min (to + 1, right);
            int sum = 0, x = from;

            for (; x < start; ++x)
            {
                sum += cells[x];
                cells[x] = 0;
            }

            for (; x < end; ++x)
            {
                sum += cells[x];
                cells[x] = 0;

                if (const int level = levelOf (sum); level == 255)
                {
                    if (shape.opaque)
                        line[x] = shape.source;
                    else
                        line[x].blend (shape.source);
                }
                else if (level > 0)
                {
                    line[x].blend (shape.source, (juce::uint32) level);
                }
            }

            for (; x <= to; ++x)
                cells[x] = 0;
        }
    }
};

void PathRaster::Band::addPiece (int row, float xa, float xb, float d)
{
    const float left = std::min (xa, xb), right = std::max (xa, xb), w = (float) width;

    if (left >= 0.0f && right <= w)
    {
        addSpan (row, left, right, d);
        return;
    }

    // Left of the image a piece still winds every pixel to its right, so its
    // share there lands on the first column. Right of the image it winds none,
    // but what it closes lies inside: the row is summed to the last column.
    int* cells = area.data() + (size_t) row * (size_t) stride;

    if (right > w)
        touch (row, width - originX, width - originX);

    // Only a shape reaching left of the image has pieces there, and then its
    // buffer starts at the image's edge: index 0 is column 0.
    if (right <= 0.0f)
    {
        cells[0] += juce::roundToInt (d * full);
        touch (row, 0, 0);
        return;
    }

    if (left >= w)
        return;

    const float run = right - left, l = std::max (left, 0.0f), r = std::min (right, w);

    if (left < 0.0f)
    {
        cells[0] += juce::roundToInt (d * (l - left) / run * full);
        touch (row, 0, 0);
    }

    addSpan (row, l, r, d * (r - l) / run);
}

void PathRaster::Band::addSpan (int row, float left, float right, float d)
{
    // Each piece adds exactly its whole height to the row, so that the row
    // sums back to zero past the shape and to full inside it.
    const int total = juce::roundToInt (d * full);
    int* cells = area.data() + (size_t) row * (size_t) stride;
    const float leftFloor = std::floor (left);
    const int li = (int) leftFloor - originX;
    const int ri = (int) std::ceil (right) - originX;

    if (ri <= li + 1)
    {
        // Within one pixel: its share is what lies right of the piece's middle.
        const int rest = juce::roundToInt (d * full * (0.5f * (left + right) - leftFloor));
        cells[li] += total - rest;
        cells[li + 1] += rest;
        touch (row, li, li + 1);
        return;
    }

    // Across several: each whole pixel in between takes 1 / run of the piece.
    const float s = 1.0f / (right - left);
    const float lf = left - leftFloor;
    const float rf = right - std::ceil (right) + 1.0f;
    const float a0 = 0.5f * s * (1.0f - lf) * (1.0f - lf);
    const float am = 0.5f * s * rf * rf;
    int added = juce::roundToInt (d * full * a0);
    cells[li] += added;

    if (ri > li + 2)
    {
        const float a1 = s * (1.5f - lf);
        const int second = juce::roundToInt (d * full * (a1 - a0));
        const int between = juce::roundToInt (d * full * s);
        cells[li + 1] += second;
        added += second;

        for (int x = li + 2; x < ri - 1; ++x)
        {
            cells[x] += between;
            added += between;
        }
    }

    const int lastShare = juce::roundToInt (d * full * am);
    cells[ri - 1] += total - added - lastShare;
    cells[ri] += lastShare;
    touch (row, li, ri);
}

/** Draws bands of a batch while the calling thread draws the others. */
class PathRaster::Helper final : private juce::Thread
{
public:
    explicit Helper (PathRaster& r) : juce::Thread ("Cable drawing"), raster (r) { startThread(); }

    ~Helper() override
    {
        signalThreadShouldExit();
        start.signal();
        stopThread (-1);
    }

    void begin() { start.signal(); }
    void finish() { done.wait(); }

private:
    void run() override
    {
        for (;;)
        {
            start.wait();

            if (threadShouldExit())
                return;

            raster.drawBands (band);
            done.signal();
        }
    }

    PathRaster& raster;
    Band band;
    juce::WaitableEvent start, done;
};

PathRaster::PathRaster() : own (std::make_unique<Band>()) {}

PathRaster::~PathRaster() = default;

void PathRaster::fill (const juce::Image::BitmapData& pixels, juce::Rectangle<int> clip, const juce::Path& path, juce::Colour colour)
{
    add (path, colour);
    render (pixels, clip);
}

void PathRaster::add (const juce::Path& path, juce::Colour colour)
{
    const int shape = (int) shapes.size();
    shapes.push_back ({ path.getBounds(), colour.getPixelARGB(), colour.isOpaque() });

    float startX = 0.0f, startY = 0.0f, endX = 0.0f, endY = 0.0f;
    bool open = false;

    // The renderer's own flattening, so that curves bend where it bends them.
    for (juce::PathFlatteningIterator it (path); it.next();)
    {
        if (it.subPathIndex == 0)
        {
            if (open)
                addEdge (shape, endX, endY, startX, startY);

            startX = it.x1;
            startY = it.y1;
            open = true;
        }

        addEdge (shape, it.x1, it.y1, it.x2, it.y2);
        endX = it.x2;
        endY = it.y2;
    }

    if (open)
        addEdge (shape, endX, endY, startX, startY);
}

void PathRaster::add (const std::vector<juce::Point<float>>& polygon, juce::Colour colour)
{
    if (polygon.empty())
        return;

    const int shape = (int) shapes.size();
    shapes.push_back ({ juce::Rectangle<float>::findAreaContainingPoints (polygon.data(), (int) polygon.size()),
                        colour.getPixelARGB(), colour.isOpaque() });

    for (size_t i = 0; i < polygon.size(); ++i)
    {
        const auto& a = polygon[i];
        const auto& b = polygon[i + 1 < polygon.size() ? i + 1 : 0];
        addEdge (shape, a.x, a.y, b.x, b.y);
    }
}

void PathRaster::addEdge (int shape, float x0, float y0, float x1, float y1)
{
    // Downwards edges add, upwards ones take away; coverage is the sum's size,
    // so which way round a shape runs does not matter.
    if (y0 < y1)
        edges.push_back ({ x0, y0, x1, y1, 1.0f, shape });
    else if (y1 < y0)
        edges.push_back ({ x1, y1, x0, y0, -1.0f, shape });
}

void PathRaster::render (const juce::Image::BitmapData& pixels, juce::Rectangle<int> clip, std::optional<juce::Colour> ground)
{
    jassert (pixels.pixelFormat == juce::Image::ARGB);
    area = clip.getIntersection ({ pixels.width, pixels.height });
    bandCount = area.isEmpty() ? 0 : (area.getHeight() + bandRows - 1) / bandRows;

    if ((int) bandEdges.size() < bandCount)
        bandEdges.resize ((size_t) bandCount);
    for (int b = 0; b < bandCount; ++b)
        bandEdges[(size_t) b].clear();

    for (const auto& e : edges)
    {
        const int from = std::max (area.getY(), (int) std::floor (e.y0));
        const int to = std::min (area.getBottom(), (int) std::ceil (e.y1));

        // Each band gets its own copy, read front to back while it is drawn.
        for (int b = (from - area.getY()) / bandRows; from < to && b <= (to - 1 - area.getY()) / bandRows; ++b)
            bandEdges[(size_t) b].push_back (e);
    }

    target = &pixels;
    groundPixel.reset();
    if (ground.has_value())
        groundPixel = ground->getPixelARGB();
    nextBand = 0;

    if (bandCount >= bandsWorthSharing && juce::SystemStats::getNumCpus() > 1)
    {
        if (helper == nullptr)
            helper = std::make_unique<Helper> (*this);

        helper->begin();
        drawBands (*own);
        helper->finish();
    }
    else
    {
        drawBands (*own);
    }

    target = nullptr;
    shapes.clear();
    edges.clear();
}

void PathRaster::drawBands (Band& band)
{
    for (int b = nextBand++; b < bandCount; b = nextBand++)
        drawBand (band, b);
}

void PathRaster::drawBand (Band& band, int index)
{
    band.width = target->width;
    band.rowTop = area.getY() + index * bandRows;
    band.rows = std::min (bandRows, area.getBottom() - band.rowTop);

    if (groundPixel.has_value())
        for (int y = band.rowTop; y < band.rowTop + band.rows; ++y)
        {
            auto* line = reinterpret_cast<juce::PixelARGB*> (target->getLinePointer (y));
            std::fill (line + area.getX(), line + area.getRight(), *groundPixel);
        }

    const auto& list = bandEdges[(size_t) index];

    for (size_t i = 0; i < list.size();)
    {
        const int s = list[i].shape;
        const auto& shape = shapes[(size_t) s];
        band.begin (shape);

        for (; i < list.size() && list[i].shape == s; ++i)
            band.addRows (list[i]);

        band.draw (*target, shape, area.getX(), area.getRight());
    }
}
} // namespace tl
