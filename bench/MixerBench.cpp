// The mixer at 48 kHz with 512-frame callbacks and the full 64 × 64 mesh.
// Each case reports "core%": the callback's time as a percentage of the
// buffer period, i.e. how much of one core the audio thread would need.

#include "device/Mixer.h"
#include "device/MixState.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace tl::device;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int frames = 512;
constexpr double periodSeconds = frames / sampleRate;

/** An interleaved buffer list of one buffer with `channels` channels. */
struct OneBufferList
{
    std::vector<float> samples;
    std::vector<std::max_align_t> storage { sizeof (AudioBufferList) / sizeof (std::max_align_t) + 1 };
    AudioBufferList* list = nullptr;

    explicit OneBufferList (int channels)
        : samples ((size_t) channels * frames, 0.0f)
    {
        list = new (storage.data()) AudioBufferList();
        list->mNumberBuffers = 1;
        list->mBuffers[0] = { (UInt32) channels, (UInt32) (samples.size() * sizeof (float)), samples.data() };
    }
};

/** A started 64 × 64 mixer with every route on and settled, fed with noise-like tones. */
struct FullMesh
{
    MixState mix;
    MixerBuffers buffers;
    OneBufferList in { maxSlots }, out { maxSlots };

    explicit FullMesh (bool limiters)
    {
        prepareMixer (mix, sampleRate, maxSlots, maxSlots);
        prepareBuffers (buffers, maxSlots, maxSlots);

        for (int c = 0; c < maxSlots; ++c)
        {
            buffers.inputMap.push_back (c);
            buffers.outputMap.push_back (c);
            mix.routeMask[(size_t) c].store (~std::uint64_t (0));
            mix.outputLimiter[(size_t) c].store (limiters);
            // A 64-way sum of full-scale tones is loud: the limiters really work.
            mix.inputVolumeDb[(size_t) c].store (-6.0f);
        }

        prepareMixer (mix, sampleRate, maxSlots, maxSlots);

        for (int f = 0; f < frames; ++f)
            for (int c = 0; c < maxSlots; ++c)
                in.samples[(size_t) (f * maxSlots + c)] = (float) std::sin (0.001 * (f + 1) * (c + 7));

        for (int settle = 0; settle < 4; ++settle)
            render();
    }

    void render() noexcept { renderIO (mix, buffers, in.list, out.list); }
};

/** Runs `callback` as the benchmark's loop and reports "core%": processor
    time per callback as a percentage of the buffer period. Processor time
    rather than wall time, so that other work on a shared machine does not
    count against the mixer. */
template <typename Callback>
void measure (benchmark::State& state, Callback&& callback)
{
    const auto start = std::clock();

    for (auto _ : state)
    {
        callback();
        benchmark::ClobberMemory();
    }

    const double seconds = (double) (std::clock() - start) / CLOCKS_PER_SEC;
    state.counters["core%"] = 100.0 * seconds / ((double) state.iterations() * periodSeconds);
}

void settledMesh (benchmark::State& state)
{
    FullMesh mesh (false);
    measure (state, [&] { mesh.render(); });
}

void settledMeshWithLimiters (benchmark::State& state)
{
    FullMesh mesh (true);
    measure (state, [&] { mesh.render(); });
}

void everyRouteFading (benchmark::State& state)
{
    FullMesh mesh (false);
    bool on = true;

    // Flipping every mask each callback starts 4096 fades of 5 ms each time.
    measure (state, [&]
    {
        on = ! on;

        for (auto& mask : mesh.mix.routeMask)
            mask.store (on ? ~std::uint64_t (0) : 0, std::memory_order_relaxed);

        mesh.render();
    });
}

void referenceSum (benchmark::State& state)
{
    std::vector<float> in ((size_t) maxSlots * frames), bus ((size_t) maxSlots * frames, 0.0f);

    for (size_t i = 0; i < in.size(); ++i)
        in[i] = (float) std::sin (0.001 * (double) i);

    measure (state, [&]
    {
        for (int s = 0; s < maxSlots; ++s)
        {
            const float* from = in.data() + (size_t) s * frames;

            for (int o = 0; o < maxSlots; ++o)
            {
                float* to = bus.data() + (size_t) o * frames;

                for (int i = 0; i < frames; ++i)
                    to[i] += from[i];
            }
        }

        benchmark::DoNotOptimize (bus.data());
    });
}

BENCHMARK (settledMesh);
BENCHMARK (settledMeshWithLimiters);
BENCHMARK (everyRouteFading);
BENCHMARK (referenceSum);

/** The console report, plus the processor time of each run kept for the ratio. */
class RatioReporter final : public benchmark::ConsoleReporter
{
public:
    RatioReporter() : ConsoleReporter (OO_Tabular) {}

    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
            seconds[run.benchmark_name()] = run.GetAdjustedCPUTime();

        ConsoleReporter::ReportRuns (runs);
    }

    std::map<std::string, double> seconds;
};
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    // With --benchmark_repetitions the medians stand for the runs.
    auto timeOf = [&reporter] (const std::string& name)
    {
        for (const auto& key : { name + "_median", name })
            if (const auto found = reporter.seconds.find (key); found != reporter.seconds.end())
                return found->second;

        return 0.0;
    };

    const double mesh = timeOf ("settledMesh"), reference = timeOf ("referenceSum");

    if (mesh > 0.0 && reference > 0.0)
        std::printf ("settled mesh / reference sum: %.2f\n", mesh / reference);

    return 0;
}
