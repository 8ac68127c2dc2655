// The patch editor at its largest: four 16-channel input devices, 64 outputs,
// 256 cables, stereo and hidden strips mixed, painted into a 1920 × 1080
// image, and the hit test over the cable band where it samples every cable.
// A paint should stay well inside one 60 Hz frame (16 ms); the cold paint
// measures the first one after the cables changed.

#include "controller/Patchbay.h"
#include "ui/Style.h"
#include "support/SimulatedDevices.h"
#include "ui/PatchView.h"

#include <benchmark/benchmark.h>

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
        for (int k = 0; view->cables.size() < 256 && k < 4096; ++k)
        {
            const auto& in = view->inputStrips[(size_t) (k * 7 % (int) view->inputStrips.size())];
            const auto& out = view->outputStrips[(size_t) (k * 11 % (int) view->outputStrips.size())];
            layout.connect (in.device, in.channel, out.channel, true);
            view->rebuild();
        }

        for (auto& level : view->inputLevels)
            level = { 0.5f, 0.8f };
        for (auto& level : view->outputLevels)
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

void paintLargeLayout (benchmark::State& state)
{
    // Repeated paints of unchanged cables: all but the first copy the cable layer.
    juce::Image image (juce::Image::ARGB, width, height, true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        scene->view->paint (g);
        benchmark::DoNotOptimize (image.getPixelAt (100, 100));
    }

    state.counters["cables"] = (double) scene->view->cables.size();
    state.counters["running"] = scene->patchbay->session->running() ? 1.0 : 0.0;
}
BENCHMARK (paintLargeLayout)->Unit (benchmark::kMillisecond);

void paintLargeLayoutCold (benchmark::State& state)
{
    // The hover moving on and off a cable changes its colour: every paint
    // draws all cables again, as the first paint after a change does.
    juce::Image image (juce::Image::ARGB, width, height, true);
    auto& view = *scene->view;
    bool onCable = false;

    for (auto _ : state)
    {
        onCable = ! onCable;
        view.hover = onCable ? tl::PatchView::Hit { tl::PatchView::Hit::Kind::cable, 0 } : tl::PatchView::Hit {};
        juce::Graphics g (image);
        view.paint (g);
        benchmark::DoNotOptimize (image.getPixelAt (100, 100));
    }

    view.hover = {};
}
BENCHMARK (paintLargeLayoutCold)->Unit (benchmark::kMillisecond);

void paintMeterBands (benchmark::State& state)
{
    // What a meter tick repaints: the two meter bands, not the cable band.
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::RectangleList<int> bands;
    bands.add ({ 0, 42, width, 184 });
    bands.add ({ 0, height - 216, width, 174 });

    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.reduceClipRegion (bands);
        scene->view->paint (g);
        benchmark::DoNotOptimize (image.getPixelAt (100, 100));
    }
}
BENCHMARK (paintMeterBands)->Unit (benchmark::kMillisecond);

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

    /** Paints the view into image where it asked to be repainted, then forgets it. */
    int paintInto (tl::PatchView& view, juce::Image& image)
    {
        if (all)
            areas = view.getLocalBounds();

        const int count = areas.getNumRectangles();
        if (count > 0)
        {
            juce::Graphics g (image);
            g.reduceClipRegion (areas);
            view.paint (g);
        }

        areas.clear();
        all = false;
        return count;
    }

    juce::RectangleList<int> areas;
    bool all = false;
};

/** The view, shown, with its repaints collected; undone at the end. */
struct Watched
{
    Watched()
    {
        view.setVisible (true);
        view.setCachedComponentImage (dirty);
    }

    ~Watched()
    {
        view.setCachedComponentImage (nullptr);
        view.setVisible (false);
    }

    tl::PatchView& view = *scene->view;
    DirtyRegion* dirty = new DirtyRegion;
};

void meterTick (benchmark::State& state)
{
    // One tick of the 33 ms meter timer while every channel carries signal:
    // the peaks the audio thread left are taken, the moved meters repainted.
    // Arg 1: the signal falls silent, so every meter decays to zero and stays.
    juce::Image image (juce::Image::ARGB, width, height, true);
    Watched watched;
    auto& mix = scene->patchbay->mix;
    const bool moving = state.range (0) == 0;
    int tick = 0;
    double repainted = 0.0;

    for (auto _ : state)
    {
        ++tick;
        for (int s = 0; s < tl::device::maxSlots && moving; ++s)
        {
            // A swell per channel, out of step with its neighbours.
            const float peak = 0.05f + 0.9f * (float) ((tick * 7 + s * 13) % 40) / 40.0f;
            mix.inputPeak[(size_t) s].store (peak, std::memory_order_relaxed);
            mix.outputPeak[(size_t) s].store (peak * 0.8f, std::memory_order_relaxed);
        }

        watched.view.updateMeters();
        repainted += watched.dirty->paintInto (watched.view, image);
    }

    state.counters["areas"] = benchmark::Counter (repainted, benchmark::Counter::kAvgIterations);
}
BENCHMARK (meterTick)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

void faderDragStep (benchmark::State& state)
{
    // One step of a fader drag: the gain is set, the controller's broadcast
    // makes the view catch up with the layout, and what it repaints is painted.
    juce::Image image (juce::Image::ARGB, width, height, true);
    Watched watched;
    auto& view = watched.view;
    const tl::PatchView::Hit fader { tl::PatchView::Hit::Kind::inputFader, 1 };
    {
        juce::Graphics g (image);
        view.paint (g); // the screen shows the view before the drag
    }
    int step = 0;

    for (auto _ : state)
    {
        view.setFaderFromY (fader, 120 + (++step % 60));
        view.layoutChanged();
        watched.dirty->paintInto (view, image);
    }
}
BENCHMARK (faderDragStep)->Unit (benchmark::kMillisecond);

void hitTestCableBand (benchmark::State& state)
{
    // A grid over the band between the rows: every point samples all cables.
    std::vector<juce::Point<int>> points;
    for (int y = 260; y < height - 240; y += 37)
        for (int x = 0; x < width; x += 61)
            points.push_back ({ x, y });

    size_t next = 0;
    int cableHits = 0;

    for (auto _ : state)
    {
        const auto hit = scene->view->hitAt (points[next]);
        cableHits += hit.kind == tl::PatchView::Hit::Kind::cable ? 1 : 0;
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
