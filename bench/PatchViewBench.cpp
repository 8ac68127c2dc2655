// The patch editor at its largest: four 16-channel input devices, 64 outputs,
// 256 cables, stereo and hidden strips mixed, in a 1920 × 1080 view painted at
// screen scale 1 and 2 (the argument of each case), and the hit test over the
// cable band. What each gesture costs is measured as a window meets it: the
// view asks for repaints, and what it asked for is painted.

#include "controller/Patchbay.h"
#include "ui/Style.h"
#include "support/SimulatedDevices.h"
#include "support/PatchViewTestAccess.h"
#include "ui/PatchView.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <memory>

namespace
{
constexpr int width = 1920;
constexpr int height = 1080;

using Devices = tl::test::SimulatedDevices;

/** Everything the view needs, in its own HOME and simulated device set. */
struct Scene
{
    Scene()
    {
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

        for (int d = 0; d < 4; ++d)
            devices.addInput ("in" + std::to_string (d), 16);
        devices.addOutput ("out", 64);

        tl::Patchbay::setInputAccessRequest ([] (std::function<void (bool)>) {});
        patchbay = std::make_unique<tl::Patchbay>();
        auto& layout = patchbay->layout;

        for (int d = 0; d < 4; ++d)
        {
            layout.inputs.push_back ({ Devices::uidFor ("in" + std::to_string (d)), "Input " + std::to_string (d + 1),
                                       std::vector<tl::core::InputChannel> (16) });
            for (int c = 0; c < 12; c += 4)
                layout.pairInputs (d, c, c + 1);
            layout.inputs[(size_t) d].channels[(size_t) (13 + d % 3)].hidden = true;
        }

        layout.outputUid = Devices::uidFor ("out");
        layout.outputName = "Output";
        layout.outputs.assign (64, {});
        for (int c = 0; c < 16; c += 2)
            layout.pairOutputs (c, c + 1);
        for (int c = 60; c < 64; ++c)
            layout.outputs[(size_t) c].hidden = true;

        // No message loop runs here to deliver a permission answer: grant it directly.
        patchbay->inputAccessKnown = true;
        patchbay->inputAccessGranted = true;
        patchbay->reconcile();

        view = std::make_unique<tl::PatchView> (*patchbay);
        view->setSize (width, height);

        // Spread cables over every shown strip pair until there are 256.
        auto inside = access (*view);
        for (int k = 0; inside.cables.size() < 256 && k < 4096; ++k)
        {
            const auto& in = inside.inputStrips[(size_t) (k * 7 % (int) inside.inputStrips.size())];
            const auto& out = inside.outputStrips[(size_t) (k * 11 % (int) inside.outputStrips.size())];
            layout.connect (in.device, in.channel, out.channel, true);
            inside.rebuild();
        }

        for (auto& level : inside.inputLevels)
            level = { 0.5f, 0.8f };
        for (auto& level : inside.outputLevels)
            level = { 0.3f, 1.0f };
    }

    ~Scene()
    {
        view.reset();
        patchbay.reset();
        tl::Patchbay::setInputAccessRequest ({});
        home.deleteRecursively();
    }

    juce::File home = juce::File::createTempFile ("tolvane-bench-home");
    Devices devices;
    std::unique_ptr<tl::Patchbay> patchbay;
    std::unique_ptr<tl::PatchView> view;
};

Scene* scene = nullptr;

using Hit = tl::PatchView::Hit;

/** An image the size of the view at a screen scale, and a Graphics for it
    with the scale's transform, as a HiDPI window's peer paints. */
struct Screen
{
    explicit Screen (int scale)
        : image (juce::Image::ARGB, width * scale, height * scale, true), factor ((float) scale)
    {
    }

    /** Paints the view where clip says, or all of it. As a window's peer
        does, the renderer starts clipped to the repaint region in the
        screen's pixels and is scaled after: clipped under the scale, the
        region would become an edge table that no peer hands the view. */
    void paint (tl::PatchView& view, const juce::RectangleList<int>* clip = nullptr)
    {
        juce::RectangleList<int> region (image.getBounds());
        if (clip != nullptr)
        {
            region.clear();
            for (const auto& r : *clip)
                region.add (r.toFloat().transformedBy (juce::AffineTransform::scale (factor)).getSmallestIntegerContainer());
        }

        juce::LowLevelGraphicsSoftwareRenderer context (image, {}, region);
        context.addTransform (juce::AffineTransform::scale (factor));
        juce::Graphics g (context);
        view.paint (g);
    }

    juce::Image image;
    float factor;
};

void paintWarm (benchmark::State& state)
{
    // Repeated paints of unchanged cables: the cable layer is only copied in.
    Screen screen ((int) state.range (0));

    for (auto _ : state)
    {
        screen.paint (*scene->view);
        benchmark::DoNotOptimize (screen.image.getPixelAt (100, 100));
    }

    state.counters["cables"] = (double) access (*scene->view).cables.size();
    state.counters["running"] = scene->patchbay->session->running() ? 1.0 : 0.0;
}
BENCHMARK (paintWarm)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

void paintCold (benchmark::State& state)
{
    // The first paint after the cables changed: one cable is made or removed,
    // the view rebuilt, and every cable drawn again into the layer. (A rebuild
    // that changes no cable leaves the layer as it was: that would measure a
    // warm paint.)
    Screen screen ((int) state.range (0));
    auto& view = *scene->view;
    auto& layout = scene->patchbay->layout;
    const auto& in = access (view).inputStrips.front();
    const auto& out = access (view).outputStrips.back();
    const auto device = in.device, channel = in.channel, output = out.channel;
    const bool initially = layout.connected (device, channel, output);
    bool connect = ! initially;

    for (auto _ : state)
    {
        layout.connect (device, channel, output, connect);
        connect = ! connect;
        access (view).rebuild();
        screen.paint (view);
        benchmark::DoNotOptimize (screen.image.getPixelAt (100, 100));
    }

    layout.connect (device, channel, output, initially);
    access (view).rebuild();
}
BENCHMARK (paintCold)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

/** Collects what the view asks to repaint, as a window's peer would. */
struct DirtyRegion final : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        all = true;
        return false;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.add (area);
        return false;
    }
    void releaseResources() override {}

    /** Paints the view into screen where it asked to be repainted, then
        forgets it; the area painted, in view pixels. */
    // Not inlined, so that a profiler can tell it from the paint before the loop.
    [[gnu::noinline]] double paintInto (tl::PatchView& view, Screen& screen)
    {
        if (all)
            areas = view.getLocalBounds();

        double area = 0.0;
        if (! areas.isEmpty())
        {
            for (const auto& r : areas)
                area += (double) r.getWidth() * r.getHeight();
            screen.paint (view, &areas);
        }

        areas.clear();
        all = false;
        return area;
    }

    juce::RectangleList<int> areas;
    bool all = false;
};

/** The view, shown, with its repaints collected and the screen painted once;
    undone at the end. */
struct Watched
{
    explicit Watched (int scale)
        : screen (scale)
    {
        view.setVisible (true);
        view.setCachedComponentImage (dirty);
        // The screen starts up to date, with nothing left to repaint.
        screen.paint (view);
        dirty->areas.clear();
        dirty->all = false;
    }

    ~Watched()
    {
        view.setCachedComponentImage (nullptr);
        view.setVisible (false);
        access (view).hover = {};
        access (view).selectedCables.clear();
        access (view).selectedStrips.clear();
    }

    juce::MouseEvent event (juce::Point<float> at, juce::Point<float> down, int mods = 0) const
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), at,
                 juce::ModifierKeys (mods), juce::MouseInputSource::defaultPressure,
                 0.0f, 0.0f, 0.0f, 0.0f, &view, &view, now, down, now, 1, false };
    }

    /** A point where a press hits a cable, on the first cable from index
        `from` on that shows in the view (many run off its right edge). */
    juce::Point<float> onCable (int from) const
    {
        const auto& cables = view.geometry().cables;
        for (size_t c = (size_t) from; c < cables.size(); ++c)
        {
            const auto& line = cables[c].line;
            for (size_t k = 0; k < line.size(); ++k)
            {
                const auto p = line[(line.size() / 3 + k) % line.size()].roundToInt();
                if (access (view).hitAt (p) == Hit { Hit::Kind::cable, (int) c })
                    return p.toFloat();
            }
        }
        std::abort(); // no cable shows
    }

    /** The point of the cable band nearest to `near` (on a 1 pixel grid,
        searched in growing squares) where a press hits empty background. */
    juce::Point<float> offCables (juce::Point<float> near) const
    {
        const auto band = view.geometry().cableBand;
        const auto centre = near.roundToInt();

        for (int r = 0; r < 200; ++r)
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx)
                {
                    if (std::max (std::abs (dx), std::abs (dy)) != r)
                        continue;

                    const auto p = centre + juce::Point<int> (dx, dy);
                    if (band.contains (p) && access (view).hitAt (p).kind == Hit::Kind::background)
                        return p.toFloat();
                }

        std::abort(); // the layout leaves no gap between its cables
    }

    tl::PatchView& view = *scene->view;
    DirtyRegion* dirty = new DirtyRegion;
    Screen screen;
};

void hoverChange (benchmark::State& state)
{
    // The mouse moves onto a cable, off it onto empty band, onto a jack and
    // off again: each step repaints what its highlight changed.
    Watched watched ((int) state.range (0));
    auto& view = watched.view;
    const auto empty = watched.offCables ({ 5.0f, 300.0f });
    const std::array<juce::Point<float>, 4> steps { watched.onCable (17), empty, view.geometry().inputs[5].jack, empty };
    size_t step = 0;
    double area = 0.0;

    for (auto _ : state)
    {
        const auto at = steps[step++ % steps.size()];
        view.mouseMove (watched.event (at, at));
        area += watched.dirty->paintInto (view, watched.screen);
    }

    state.counters["area"] = benchmark::Counter (area, benchmark::Counter::kAvgIterations);
}
BENCHMARK (hoverChange)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

void selectionChange (benchmark::State& state)
{
    // Clicks on one cable, then another: the selection moves between them.
    Watched watched ((int) state.range (0));
    auto& view = watched.view;
    const std::array<juce::Point<float>, 2> cables { watched.onCable (17), watched.onCable (140) };
    const int left = juce::ModifierKeys::leftButtonModifier;
    size_t step = 0;
    double area = 0.0;

    for (auto _ : state)
    {
        const auto at = cables[step++ % cables.size()];
        view.mouseDown (watched.event (at, at, left));
        view.mouseUp (watched.event (at, at));
        area += watched.dirty->paintInto (view, watched.screen);
    }

    state.counters["area"] = benchmark::Counter (area, benchmark::Counter::kAvgIterations);
}
BENCHMARK (selectionChange)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

void lassoDrag (benchmark::State& state)
{
    // One drag event of a rubber band growing and shrinking over the band.
    Watched watched ((int) state.range (0));
    auto& view = watched.view;
    const int left = juce::ModifierKeys::leftButtonModifier;
    // A press on a cable would grab it: the band starts where no cable reaches.
    const auto start = watched.offCables ({ 300.0f, 420.0f });
    view.mouseDown (watched.event (start, start, left));
    watched.dirty->paintInto (view, watched.screen);
    int step = 0;
    double area = 0.0;

    for (auto _ : state)
    {
        const float reach = (float) (++step % 40) * 6.0f;
        view.mouseDrag (watched.event (start + juce::Point<float> (reach * 2.0f, reach * 0.5f), start, left));
        area += watched.dirty->paintInto (view, watched.screen);
    }

    const bool lassoing = access (view).dragMode == tl::PatchView::DragMode::lasso;
    view.mouseUp (watched.event (start, start));
    state.counters["lasso"] = lassoing ? 1.0 : 0.0;
    state.counters["area"] = benchmark::Counter (area, benchmark::Counter::kAvgIterations);
}
BENCHMARK (lassoDrag)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

void scrollStep (benchmark::State& state)
{
    // One step of the wheel over the lower half of the band: the output row moves.
    Watched watched ((int) state.range (0));
    auto& view = watched.view;
    const juce::Point<float> at { 900.0f, 500.0f };
    int step = 0;

    for (auto _ : state)
    {
        juce::MouseWheelDetails wheel {};
        wheel.deltaY = (++step % 2 == 0 ? 0.1f : -0.1f);
        view.mouseWheelMove (watched.event (at, at), wheel);
        watched.dirty->paintInto (view, watched.screen);
    }
}
BENCHMARK (scrollStep)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

void meterTick (benchmark::State& state)
{
    // One tick of the 33 ms meter timer while every channel carries signal:
    // the peaks the audio thread left are taken, the moved meters repainted.
    Watched watched ((int) state.range (0));
    auto& mix = scene->patchbay->mix;
    int tick = 0;
    double area = 0.0;

    for (auto _ : state)
    {
        ++tick;
        for (int s = 0; s < tl::device::maxSlots; ++s)
        {
            // A swell per channel, out of step with its neighbours.
            const float peak = 0.05f + 0.9f * (float) ((tick * 7 + s * 13) % 40) / 40.0f;
            mix.inputPeak[(size_t) s].store (peak, std::memory_order_relaxed);
            mix.outputPeak[(size_t) s].store (peak * 0.8f, std::memory_order_relaxed);
        }

        watched.view.updateMeters();
        area += watched.dirty->paintInto (watched.view, watched.screen);
    }

    state.counters["area"] = benchmark::Counter (area, benchmark::Counter::kAvgIterations);
}
BENCHMARK (meterTick)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

void faderDragStep (benchmark::State& state)
{
    // One step of a fader drag: the gain is set, the controller's broadcast
    // makes the view catch up with the layout, and what it repaints is painted.
    Watched watched ((int) state.range (0));
    auto& view = watched.view;
    const Hit fader { Hit::Kind::inputFader, 1 };
    int step = 0;

    for (auto _ : state)
    {
        access (view).setFaderFromY (fader, 120 + (++step % 60));
        view.layoutChanged();
        watched.dirty->paintInto (view, watched.screen);
    }
}
BENCHMARK (faderDragStep)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

void hitTestCableBand (benchmark::State& state)
{
    // A grid over the band between the rows: every point is measured against
    // the cables whose bounds hold it.
    std::vector<juce::Point<int>> points;
    for (int y = 260; y < height - 240; y += 37)
        for (int x = 0; x < width; x += 61)
            points.push_back ({ x, y });

    size_t next = 0;
    int cableHits = 0;

    for (auto _ : state)
    {
        const auto hit = access (*scene->view).hitAt (points[next]);
        cableHits += hit.kind == Hit::Kind::cable ? 1 : 0;
        next = (next + 1) % points.size();
    }

    benchmark::DoNotOptimize (cableHits);
}
BENCHMARK (hitTestCableBand)->Unit (benchmark::kMicrosecond);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    {
        tl::style::Look look;
        Scene made;
        scene = &made;

        benchmark::Initialize (&argc, argv);
        if (benchmark::ReportUnrecognizedArguments (argc, argv))
            return 1;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        scene = nullptr;
    }
    juce::DeletedAtShutdown::deleteAll();
    return 0;
}
