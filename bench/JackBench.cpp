// Measures Tolvane on a private JACK2 server (dummy driver, 48 kHz):
//
// 1. Latency that Tolvane adds: an impulse from a source client, routed by a
//    real session to a recorder client, and the frames between the frame
//    the source wrote it on and the frame the recorder read it on. JACK runs
//    the clients in graph order, so 0 means Tolvane adds no period.
// 2. The cost of Tolvane's process thread for the full 64 x 64 mesh at
//    512 frames, as a share of the period (its processor time per cycle it
//    actually ran, over the period: a loaded dummy driver skips cycles, so
//    wall time would understate it), next to the mixer alone on the same mesh and period (what the
//    mixer benchmark measures) and JACK's own DSP load figure.
//
// Usage: tolvane_bench_jack [seconds of load measurement, default 5]

#include "core/Layout.h"
#include "device/DeviceQueries.h"
#include "device/JackHardware.h"
#include "device/Mixer.h"
#include "device/MixState.h"
#include "device/RouteTable.h"
#include "device/Session.h"

#include <jack/jack.h>

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

using namespace tl;
using namespace tl::device;

namespace
{
constexpr int rate = 48000;
constexpr int period = 512;

double threadSeconds (clockid_t clock)
{
    timespec t {};
    clock_gettime (clock, &t);
    return double (t.tv_sec) + double (t.tv_nsec) * 1e-9;
}

/** jackd on the dummy driver under a name of this process's own. */
struct Server
{
    std::string name = "tolvane-bench"; // fixed, so a killed run's entry in JACK's server table is taken back
    pid_t pid = -1;

    bool start()
    {
        setenv ("JACK_DEFAULT_SERVER", name.c_str(), 1);
        setenv ("JACK_NO_START_SERVER", "1", 1);
        pid = fork();
        if (pid == 0)
        {
            prctl (PR_SET_PDEATHSIG, SIGTERM);
            freopen ("/dev/null", "w", stdout);
            freopen ("/dev/null", "w", stderr);
            execlp ("jackd", "jackd", "--no-realtime", "-n", name.c_str(), "-d", "dummy", "-r",
                    std::to_string (rate).c_str(), "-p", std::to_string (period).c_str(), (char*) nullptr);
            _exit (127);
        }
        return std::system (("jack_wait -w -t 10 -s " + name + " >/dev/null 2>&1").c_str()) == 0;
    }

    ~Server()
    {
        if (pid > 0)
        {
            kill (pid, SIGTERM);
            waitpid (pid, nullptr, 0);
        }
    }
};

/** A JACK client of the bench's own with `outputs` sources and `inputs` sinks. */
struct BenchClient
{
    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> sources, sinks;

    BenchClient (const char* name, int outputs, int inputs, JackProcessCallback process)
    {
        client = jack_client_open (name, JackNoStartServer, nullptr);
        if (client == nullptr)
            return;
        for (int i = 0; i < outputs; ++i)
            sources.push_back (jack_port_register (client, ("out_" + std::to_string (i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
        for (int i = 0; i < inputs; ++i)
            sinks.push_back (jack_port_register (client, ("in_" + std::to_string (i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        jack_set_process_callback (client, process, this);
        jack_activate (client);
    }

    ~BenchClient()
    {
        if (client != nullptr)
            jack_client_close (client);
    }
};

//==============================================================================
// Latency: the source writes 1.0 on one frame every 16 periods and notes the
// absolute frame; the recorder notes the absolute frame it sees it on.
std::atomic<std::int64_t> sentAt { -1 }, receivedAt { -1 };

int pulse (jack_nframes_t frames, void* arg)
{
    auto& self = *static_cast<BenchClient*> (arg);
    auto* out = static_cast<float*> (jack_port_get_buffer (self.sources[0], frames));
    std::fill (out, out + frames, 0.0f);
    const auto start = std::int64_t (jack_last_frame_time (self.client));
    if ((start / frames) % 16 == 8)
    {
        out[100] = 1.0f;
        sentAt = start + 100;
    }
    return 0;
}

int record (jack_nframes_t frames, void* arg)
{
    auto& self = *static_cast<BenchClient*> (arg);
    const auto* in = static_cast<const float*> (jack_port_get_buffer (self.sinks[0], frames));
    for (jack_nframes_t i = 0; i < frames; ++i)
        if (in[i] > 0.5f)
            receivedAt = std::int64_t (jack_last_frame_time (self.client)) + std::int64_t (i);
    return 0;
}

int meshSource (jack_nframes_t frames, void* arg)
{
    auto& self = *static_cast<BenchClient*> (arg);
    for (std::size_t c = 0; c < self.sources.size(); ++c)
    {
        auto* out = static_cast<float*> (jack_port_get_buffer (self.sources[c], frames));
        for (jack_nframes_t f = 0; f < frames; ++f)
            out[f] = float (std::sin (0.001 * double (f + 1) * double (c + 7)));
    }
    return 0;
}

// The sink's thread, for what any JACK client's cycle costs on its own.
std::atomic<bool> haveSinkClock { false };
clockid_t sinkClock {};
std::atomic<std::int64_t> sinkCycles { 0 };

int meshSink (jack_nframes_t frames, void* arg)
{
    if (! haveSinkClock.load (std::memory_order_relaxed))
    {
        pthread_getcpuclockid (pthread_self(), &sinkClock);
        haveSinkClock.store (true);
    }
    sinkCycles.fetch_add (1, std::memory_order_relaxed);
    auto& self = *static_cast<BenchClient*> (arg);
    for (auto* port : self.sinks)
        jack_port_get_buffer (port, frames);
    return 0;
}

core::Layout layoutFor (const std::string& input, int inputs, const std::string& output, int outputs)
{
    core::Layout layout;
    layout.inputs = { { JackHardware::uidFor (input), input, std::vector<core::InputChannel> ((std::size_t) inputs) } };
    layout.outputUid = JackHardware::uidFor (output);
    layout.outputs.resize ((std::size_t) outputs);
    for (auto& channel : layout.inputs[0].channels)
        channel.volumeDb = -6.0f; // a 64-way sum of full-scale tones is loud: the limiters really work
    for (int i = 0; i < inputs; ++i)
        for (int o = 0; o < outputs; ++o)
            layout.routes.push_back ({ 0, i, o });
    return layout;
}

bool waitForDevice (JackHardware& hw, const std::string& client, int channels)
{
    for (int i = 0; i < 200; ++i)
    {
        hw.refresh();
        const auto id = findDevice (JackHardware::uidFor (client));
        if (id != 0 && channelCount (id, kAudioObjectPropertyScopeInput) + channelCount (id, kAudioObjectPropertyScopeOutput) == channels)
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    return false;
}

/** The mixer alone on the same mesh, mono buffers of `period` frames: its
    share of the period, as the mixer benchmark reports it. */
double mixerAloneShare()
{
    MixState mix;
    MixerBuffers buffers;
    prepareMixer (mix, rate, maxSlots, maxSlots);
    prepareBuffers (buffers, maxSlots, maxSlots);
    std::vector<std::vector<float>> in (maxSlots, std::vector<float> (period)), out (maxSlots, std::vector<float> (period));
    std::vector<std::uint64_t> inStorage (1 + maxSlots * 2), outStorage (1 + maxSlots * 2);
    auto* inList = reinterpret_cast<AudioBufferList*> (inStorage.data());
    auto* outList = reinterpret_cast<AudioBufferList*> (outStorage.data());
    inList->mNumberBuffers = outList->mNumberBuffers = maxSlots;
    AudioBuffer* ib = inList->mBuffers;
    AudioBuffer* ob = outList->mBuffers;
    for (int c = 0; c < maxSlots; ++c)
    {
        buffers.inputMap.push_back (c);
        buffers.outputMap.push_back (c);
        mix.routeMask[(size_t) c].store (~std::uint64_t (0));
        mix.inputVolumeDb[(size_t) c].store (-6.0f);
        mix.outputLimiter[(size_t) c].store (true);
        for (int f = 0; f < period; ++f)
            in[(size_t) c][(size_t) f] = float (std::sin (0.001 * (f + 1) * (c + 7)));
        ib[c] = { 1, UInt32 (period * sizeof (float)), in[(size_t) c].data() };
        ob[c] = { 1, UInt32 (period * sizeof (float)), out[(size_t) c].data() };
    }
    prepareMixer (mix, rate, maxSlots, maxSlots);

    constexpr int cycles = 2000;
    const auto clock = CLOCK_THREAD_CPUTIME_ID;
    for (int i = 0; i < 20; ++i)
        renderIO (mix, buffers, inList, outList);
    const auto start = threadSeconds (clock);
    for (int i = 0; i < cycles; ++i)
        renderIO (mix, buffers, inList, outList);
    return (threadSeconds (clock) - start) / (cycles * double (period) / rate);
}

//==============================================================================
// Tolvane's process thread, found from inside the session's I/O procedure:
// the bench wraps the hardware so that it hands the session's procedure a
// trampoline that notes the calling thread's clock once.
std::atomic<bool> haveClock { false };
clockid_t processClock {};
std::atomic<std::int64_t> processCycles { 0 };
AudioDeviceIOProc sessionProc = nullptr;

OSStatus trampoline (AudioObjectID device, const AudioTimeStamp* now, const AudioBufferList* in,
                     const AudioTimeStamp* inTime, AudioBufferList* out, const AudioTimeStamp* outTime, void* data)
{
    if (! haveClock.load (std::memory_order_relaxed))
    {
        pthread_getcpuclockid (pthread_self(), &processClock);
        haveClock.store (true);
    }
    processCycles.fetch_add (1, std::memory_order_relaxed);
    return sessionProc (device, now, in, inTime, out, outTime, data);
}

/** The JACK backend with the session's I/O procedure wrapped by the trampoline. */
struct Observed final : public AudioHardware
{
    JackHardware& jack;
    explicit Observed (JackHardware& j) : jack (j) {}

    OSStatus createIOProcID (AudioObjectID d, AudioDeviceIOProc proc, void* data, AudioDeviceIOProcID& id) override
    {
        sessionProc = proc;
        return jack.createIOProcID (d, trampoline, data, id);
    }
    OSStatus getPropertyDataSize (AudioObjectID o, const AudioObjectPropertyAddress& a, UInt32& s) override { return jack.getPropertyDataSize (o, a, s); }
    OSStatus getPropertyData (AudioObjectID o, const AudioObjectPropertyAddress& a, UInt32& s, void* d) override { return jack.getPropertyData (o, a, s, d); }
    OSStatus getStringProperty (AudioObjectID o, const AudioObjectPropertyAddress& a, std::string& v) override { return jack.getStringProperty (o, a, v); }
    OSStatus setPropertyData (AudioObjectID o, const AudioObjectPropertyAddress& a, UInt32 s, const void* d) override { return jack.setPropertyData (o, a, s, d); }
    OSStatus addPropertyListener (AudioObjectID o, const AudioObjectPropertyAddress& a, AudioObjectPropertyListenerProc l, void* c) override { return jack.addPropertyListener (o, a, l, c); }
    OSStatus removePropertyListener (AudioObjectID o, const AudioObjectPropertyAddress& a, AudioObjectPropertyListenerProc l, void* c) override { return jack.removePropertyListener (o, a, l, c); }
    OSStatus createAggregateDevice (const AggregateDescription& d, AudioObjectID& id) override { return jack.createAggregateDevice (d, id); }
    OSStatus destroyAggregateDevice (AudioObjectID id) override { return jack.destroyAggregateDevice (id); }
    OSStatus startDevice (AudioObjectID d, AudioDeviceIOProcID id) override { return jack.startDevice (d, id); }
    OSStatus stopDevice (AudioObjectID d, AudioDeviceIOProcID id) override { return jack.stopDevice (d, id); }
    OSStatus destroyIOProcID (AudioObjectID d, AudioDeviceIOProcID id) override { return jack.destroyIOProcID (d, id); }
    void setSignalPaths (AudioObjectID d, AudioDeviceIOProcID id, const SignalPaths& p) override { jack.setSignalPaths (d, id, p); }
    int processId() override { return jack.processId(); }
    void sleepMilliseconds (int ms) override { jack.sleepMilliseconds (ms); }
};
} // namespace

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max (1.0, std::atof (argv[1])) : 5.0;

    Server server;
    if (! server.start())
    {
        std::fprintf (stderr, "jackd did not start\n");
        return 1;
    }

    JackHardware jack;
    Observed observed (jack);
    ScopedHardware installed (observed);

    // 1. Latency.
    {
        BenchClient source ("pulse", 1, 0, pulse), recorder ("recorder", 0, 1, record);
        if (! waitForDevice (jack, "pulse", 1) || ! waitForDevice (jack, "recorder", 1))
            return 1;
        MixState mix;
        Session session (mix, [] {});
        const auto layout = layoutFor ("pulse", 1, "recorder", 1);
        if (const auto error = session.start ({ { layout.inputs[0].uid }, layout.outputUid }); ! error.empty())
        {
            std::fprintf (stderr, "session: %s\n", error.c_str());
            return 1;
        }
        sendLayout (mix, layout, session);
        std::this_thread::sleep_for (std::chrono::milliseconds (300)); // the route's fade-in
        std::vector<std::int64_t> latencies;
        for (int i = 0; i < 5; ++i)
        {
            receivedAt = -1;
            const auto before = sentAt.load();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
            while ((sentAt.load() == before || receivedAt.load() < sentAt.load()) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            if (receivedAt.load() < 0)
            {
                std::fprintf (stderr, "the impulse never arrived\n");
                return 1;
            }
            latencies.push_back (receivedAt.load() - sentAt.load());
        }
        session.stop();
        std::printf ("latency Tolvane adds (source -> Tolvane -> recorder), frames:");
        for (auto l : latencies)
            std::printf (" %lld", (long long) l);
        std::printf ("  (period %d)\n", period);
    }

    // 2. Load of the full mesh.
    {
        BenchClient source ("mesh source", maxSlots, 0, meshSource), sink ("mesh sink", 0, maxSlots, meshSink);
        jack_client_t* load = jack_client_open ("load", JackNoStartServer, nullptr);
        jack_activate (load);
        if (! waitForDevice (jack, "mesh source", maxSlots) || ! waitForDevice (jack, "mesh sink", maxSlots))
            return 1;

        std::this_thread::sleep_for (std::chrono::seconds (1));
        const float baseLoad = jack_cpu_load (load);

        MixState mix;
        Session session (mix, [] {});
        haveClock = false; // each session runs on a new client, with a thread of its own
        auto layout = layoutFor ("mesh source", maxSlots, "mesh sink", maxSlots);
        for (auto& o : layout.outputs)
            o.limiter = true;
        if (const auto error = session.start ({ { layout.inputs[0].uid }, layout.outputUid }); ! error.empty())
        {
            std::fprintf (stderr, "session: %s\n", error.c_str());
            return 1;
        }
        sendLayout (mix, layout, session);
        while (! haveClock.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        std::this_thread::sleep_for (std::chrono::milliseconds (500));

        const auto wallStart = std::chrono::steady_clock::now();
        const auto cpuStart = threadSeconds (processClock);
        const auto sinkStart = threadSeconds (sinkClock);
        const auto cyclesStart = processCycles.load();
        const auto sinkCyclesStart = sinkCycles.load();
        std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
        const auto cpu = threadSeconds (processClock) - cpuStart;
        const auto sinkCpu = threadSeconds (sinkClock) - sinkStart;
        const auto cycles = processCycles.load() - cyclesStart;
        const auto sinkRan = sinkCycles.load() - sinkCyclesStart;
        const auto wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
        const auto expected = wall * rate / period;
        const float meshLoad = jack_cpu_load (load);
        session.stop();
        jack_client_close (load);

        // The mixer alone, on the same mesh with its limiters on.
        // Per cycle that ran, over the period.
        const double periodSeconds = double (period) / rate;
        const double tolvane = cycles > 0 ? 100.0 * cpu / (double (cycles) * periodSeconds) : 0.0;
        const double mixer = 100.0 * mixerAloneShare();
        const double idle = sinkRan > 0 ? 100.0 * sinkCpu / (double (sinkRan) * periodSeconds) : 0.0;
        std::printf ("cycles run: Tolvane %lld, the sink %lld, of about %.0f periods\n", (long long) cycles,
                     (long long) sinkRan, expected);
        std::printf ("64 x 64 mesh at %d frames: Tolvane's process thread %.2f%% of the period; "
                     "the mixer alone %.2f%%; ratio %.2f\n", period, tolvane, mixer, mixer > 0.0 ? tolvane / mixer : 0.0);
        std::printf ("  a client that only reads its 64 ports: %.2f%%; Tolvane less that: %.2f%%, ratio %.2f\n",
                     idle, tolvane - idle, mixer > 0.0 ? (tolvane - idle) / mixer : 0.0);
        std::printf ("JACK DSP load: %.1f%% without Tolvane, %.1f%% with the mesh running; xruns seen: %lld\n",
                     double (baseLoad), double (meshLoad), (long long) jack.xrunCount());
    }
    return 0;
}
