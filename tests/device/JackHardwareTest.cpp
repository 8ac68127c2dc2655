// The JACK backend against a real JACK2 server and JACK2's own programs:
// discovery, listeners, routing through the real session and mixer into
// files that jack_rec writes, and the loss and return of the server.

#include "device/DeviceQueries.h"
#include "device/JackInternal.h"
#include "device/MixState.h"
#include "device/RouteTable.h"
#include "device/Session.h"
#include "support/AllocationCounter.h"
#include "support/JackFixture.h"

#include <gtest/gtest.h>
#include <jack/metadata.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>

namespace tl::device
{
namespace
{
using test::JackServerTest;
using test::startProgram;
using test::waitUntil;

constexpr AudioObjectPropertyAddress deviceList { kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal,
                                                  kAudioObjectPropertyElementMain };

/** Counts the notifications of one property. */
struct CountingListener
{
    std::atomic<int> calls { 0 };

    static OSStatus called (AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* self)
    {
        ++static_cast<CountingListener*> (self)->calls;
        return 0;
    }
};

/** The samples of a 32-bit integer WAV file as jack_rec writes them, per channel. */
std::vector<std::vector<std::int32_t>> readWav (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);
    const std::vector<char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    auto word = [&] (std::size_t at, int size)
    {
        std::uint32_t v = 0;
        std::memcpy (&v, bytes.data() + at, std::size_t (size));
        return v;
    };

    if (bytes.size() < 12 || std::memcmp (bytes.data(), "RIFF", 4) != 0)
        return {};

    int channels = 0, bits = 0;
    for (std::size_t at = 12; at + 8 <= bytes.size();)
    {
        const auto size = std::size_t (word (at + 4, 4));
        const auto body = at + 8;
        if (std::memcmp (bytes.data() + at, "fmt ", 4) == 0)
        {
            channels = int (word (body + 2, 2));
            bits = int (word (body + 14, 2));
        }
        else if (std::memcmp (bytes.data() + at, "data", 4) == 0 && channels > 0 && bits == 32)
        {
            std::vector<std::vector<std::int32_t>> samples ((std::size_t) channels);
            const auto end = std::min (bytes.size(), body + size);
            for (std::size_t i = body; i + 4 * std::size_t (channels) <= end; i += 4 * std::size_t (channels))
                for (int c = 0; c < channels; ++c)
                    samples[(std::size_t) c].push_back (std::int32_t (word (i + 4 * std::size_t (c), 4)));
            return samples;
        }
        at = body + size + (size & 1);
    }
    return {};
}

float normalised (std::int32_t sample)
{
    return float (double (sample) / 2147483648.0);
}

/** A JACK client of the test's own, inside the test process: ports in a
    chosen order (with JACK_METADATA_ORDER where asked), and a process
    callback that keeps the peak of its inputs and may overrun its period. */
class TestClient final
{
public:
    struct Port
    {
        std::string name;
        bool output = true;
        const char* order = nullptr; ///< the metadata value, when set
    };

    TestClient (const std::string& name, const std::vector<Port>& ports)
    {
        jack_status_t status {};
        client = jack_client_open (name.c_str(), jack_options_t (JackNoStartServer | JackUseExactName), &status);
        if (client == nullptr)
            return;
        for (const auto& p : ports)
        {
            auto* port = jack_port_register (client, p.name.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                             p.output ? JackPortIsOutput : JackPortIsInput, 0);
            (p.output ? outputs : inputs).push_back (port);
            if (p.order != nullptr && port != nullptr)
                ordered.push_back (port);
            if (p.order != nullptr)
                jack_set_property (client, jack_port_uuid (port), JACK_METADATA_ORDER, p.order,
                                   "http://www.w3.org/2001/XMLSchema#integer");
        }
        jack_set_process_callback (client, process, this);
        jack_activate (client);
    }

    ~TestClient()
    {
        if (client == nullptr)
            return;
        // JACK2 keeps a port's metadata after the port goes, and gives its
        // UUID to the next port registered: a careful client removes its own.
        for (auto* port : ordered)
            jack_remove_properties (client, jack_port_uuid (port));
        jack_client_close (client);
    }

    bool opened() const { return client != nullptr; }

    /** The largest magnitude on any input since the last call. */
    float takePeak() { return peak.exchange (0.0f); }

    /** Makes every cycle overrun its period while true. */
    std::atomic<bool> overrun { false };

    /** Compares its first two inputs cycle by cycle once the second carries
        signal, noting with each cycle the xruns `xruns` has counted by then. */
    void compare (const std::function<std::int64_t()>& xruns)
    {
        xrunsNow = xruns;
        comparing = true;
    }

    static constexpr int maxCycles = 4096;
    std::array<bool, maxCycles> same {};
    std::array<std::int64_t, maxCycles> xrunsAt {};
    std::atomic<int> compared { 0 };

    /** Same bits in every cycle of each window of `window` cycles in which,
        one window either side included, no xrun was counted; how many such
        windows there were, or −1 when one of them differed. */
    int cleanWindows (int window, int skip) const
    {
        int clean = 0;
        const int n = compared.load();
        for (int start = skip + window; start + 2 * window <= n; start += window)
        {
            if (xrunsAt[(std::size_t) (start - window)] != xrunsAt[(std::size_t) (start + 2 * window - 1)])
                continue;
            for (int c = start; c < start + window; ++c)
                if (! same[(std::size_t) c])
                    return -1;
            ++clean;
        }
        return clean;
    }

private:
    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> inputs, outputs, ordered;
    std::atomic<float> peak { 0.0f };
    std::function<std::int64_t()> xrunsNow;
    std::atomic<bool> comparing { false };

    static int process (jack_nframes_t frames, void* arg)
    {
        auto& self = *static_cast<TestClient*> (arg);
        float p = 0.0f;
        for (auto* port : self.inputs)
        {
            const auto* in = static_cast<const float*> (jack_port_get_buffer (port, frames));
            for (jack_nframes_t i = 0; i < frames; ++i)
                p = std::max (p, std::abs (in[i]));
        }
        for (auto* port : self.outputs)
            std::memset (jack_port_get_buffer (port, frames), 0, frames * sizeof (float));
        if (p > self.peak.load())
            self.peak = p;
        if (self.comparing.load() && self.inputs.size() >= 2)
        {
            const auto* a = static_cast<const float*> (jack_port_get_buffer (self.inputs[0], frames));
            const auto* b = static_cast<const float*> (jack_port_get_buffer (self.inputs[1], frames));
            const int c = self.compared.load();
            const bool started = c > 0 || std::any_of (b, b + frames, [] (float x) { return x != 0.0f; });
            if (started && c < maxCycles)
            {
                self.same[(std::size_t) c] = std::memcmp (a, b, frames * sizeof (float)) == 0;
                self.xrunsAt[(std::size_t) c] = self.xrunsNow();
                self.compared = c + 1;
            }
        }
        if (self.overrun.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (12));
        return 0;
    }
};

std::vector<std::string> linesOf (const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();)
    {
        const auto end = std::min (text.find ('\n', at), text.size());
        lines.push_back (text.substr (at, end - at));
        at = end + 1;
    }
    return lines;
}

/** The lines indented under `port` in a `jack_lsp -c` or `-l` listing. */
std::vector<std::string> detailsOf (const std::string& listing, const std::string& port)
{
    std::vector<std::string> details;
    bool inside = false;
    for (const auto& line : linesOf (listing))
    {
        const bool indented = ! line.empty() && (line[0] == ' ' || line[0] == '\t');
        if (! indented)
            inside = line == port;
        else if (inside)
            details.push_back (line.substr (line.find_first_not_of (" \t")));
    }
    return details;
}

/** A port's latency range in one direction ("capture" or "playback"), as jack_lsp -l reports it. */
std::pair<long, long> latencyOf (const test::JackServer& server, const std::string& port, const std::string& direction)
{
    for (const auto& line : detailsOf (server.ports ("-l"), port))
    {
        long low = -1, high = -1;
        if (std::sscanf (line.c_str(), (("port " + direction + " latency = [ %ld %ld ]")).c_str(), &low, &high) == 2)
            return { low, high };
    }
    return { -1, -1 };
}

/** Writes 0.5 on every output channel. */
OSStatus loudProc (AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                   AudioBufferList* output, const AudioTimeStamp*, void*)
{
    const AudioBuffer* buffers = output->mBuffers;
    for (UInt32 b = 0; b < output->mNumberBuffers; ++b)
        if (auto* data = static_cast<float*> (buffers[b].mData))
            std::fill (data, data + buffers[b].mDataByteSize / sizeof (float), 0.5f);
    return 0;
}

class JackHardwareTest : public JackServerTest
{
protected:
    JackHardware hw;
    ScopedHardware installed { hw };

    AudioObjectID deviceOf (const std::string& client)
    {
        hw.refresh();
        return findDevice (JackHardware::uidFor (client));
    }

    bool present (const std::string& client) { return deviceOf (client) != 0; }

    /** Waits until `client` is a device with that many channels. */
    void expectDevice (const std::string& client, int inputs, int outputs)
    {
        ASSERT_TRUE (waitUntil ([&] { return present (client); })) << client;
        const auto id = deviceOf (client);
        // A program registers its ports one after the other.
        EXPECT_TRUE (waitUntil ([&] { hw.refresh(); return channelCount (id, kAudioObjectPropertyScopeInput) == inputs
                                                        && channelCount (id, kAudioObjectPropertyScopeOutput) == outputs; }))
            << client << ": " << channelCount (id, kAudioObjectPropertyScopeInput) << " in, "
            << channelCount (id, kAudioObjectPropertyScopeOutput) << " out";
    }
};

TEST_F (JackHardwareTest, listsClientsWithAudioPortsAsDevicesWithTheServersTiming)
{
    expectDevice ("system", 2, 2);
    const auto system = deviceOf ("system");
    EXPECT_EQ (nameOf (system), "system");
    EXPECT_EQ (nominalRateOf (system), double (test::JackServer::rate));
    EXPECT_EQ (bufferFramesOf (system), test::JackServer::period);
    EXPECT_TRUE (isAlive (system));
    EXPECT_EQ (latencyFrames (system, kAudioObjectPropertyScopeInput), test::JackServer::period);

    // Only the server's rate is accepted.
    const Float64 other = 44100.0, same = 48000.0;
    const AudioObjectPropertyAddress rate { kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal, 0 };
    EXPECT_EQ (hw.setPropertyData (system, rate, sizeof (other), &other), kAudioDeviceUnsupportedFormatError);
    EXPECT_EQ (hw.setPropertyData (system, rate, sizeof (same), &same), noErr);

    // Outputs of a program are inputs to us; MIDI ports are no channels; a
    // MIDI-only program is no device.
    auto source = startProgram ({ "jack_simple_client", "source" });
    auto midisine = startProgram ({ "jack_midisine" });
    auto sequencer = startProgram ({ "jack_midiseq", "midiseq", "24000", "0", "60", "8000" });
    expectDevice ("source", 2, 0);
    expectDevice ("midisine", 1, 0);
    EXPECT_FALSE (present ("midiseq"));

    // Our own monitoring client never shows.
    for (auto id : allDevices())
        EXPECT_EQ (stringProperty (id, kAudioDevicePropertyDeviceUID).rfind ("jack:Tolvane", 0), std::string::npos);
}

TEST_F (JackHardwareTest, aClientThatQuitsVanishesAndComesBackUnderItsUidWithANewId)
{
    CountingListener listener;
    ASSERT_EQ (hw.addPropertyListener (kAudioObjectSystemObject, deviceList, CountingListener::called, &listener), noErr);

    auto source = startProgram ({ "jack_simple_client", "source" });
    expectDevice ("source", 2, 0);
    const auto first = deviceOf ("source");
    const int seen = listener.calls.load();
    EXPECT_GT (seen, 0);

    source->stop();
    EXPECT_TRUE (waitUntil ([&] { return ! present ("source"); }));
    EXPECT_GT (listener.calls.load(), seen);
    EXPECT_FALSE (isAlive (first));

    source = startProgram ({ "jack_simple_client", "source" });
    expectDevice ("source", 2, 0);
    const auto again = deviceOf ("source");
    EXPECT_NE (again, first);
    EXPECT_EQ (stringProperty (again, kAudioDevicePropertyDeviceUID), JackHardware::uidFor ("source"));

    EXPECT_EQ (hw.removePropertyListener (kAudioObjectSystemObject, deviceList, CountingListener::called, &listener), noErr);
}

TEST_F (JackHardwareTest, removingAListenerWaitsForItsCallUnderWay)
{
    struct Slow
    {
        std::atomic<bool> entered { false }, finished { false };
        static OSStatus called (AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* self)
        {
            auto& s = *static_cast<Slow*> (self);
            s.entered = true;
            std::this_thread::sleep_for (std::chrono::milliseconds (300));
            s.finished = true;
            return 0;
        }
    } slow;

    ASSERT_EQ (hw.addPropertyListener (kAudioObjectSystemObject, deviceList, Slow::called, &slow), noErr);
    auto source = startProgram ({ "jack_simple_client", "source" });
    ASSERT_TRUE (waitUntil ([&] { return slow.entered.load(); }));
    EXPECT_EQ (hw.removePropertyListener (kAudioObjectSystemObject, deviceList, Slow::called, &slow), noErr);
    EXPECT_TRUE (slow.finished.load());

    // Nothing reaches it any more.
    slow.entered = false;
    source->stop();
    EXPECT_TRUE (waitUntil ([&] { return ! present ("source"); }));
    EXPECT_FALSE (slow.entered.load());
}

TEST_F (JackHardwareTest, aDevicesChannelsKeepTheClientsOwnOrder)
{
    SKIP_WITH_A_CLIENT_IN_PROCESS_UNDER_TSAN();
    using Port = TestClient::Port;
    struct Case
    {
        const char* what;
        std::vector<Port> ports;
        std::vector<std::string> channels;
    };
    std::vector<Case> cases = {
        { "registration order", { { "FL" }, { "FR" }, { "FC" }, { "LFE" }, { "RL" }, { "RR" } },
          { "FL", "FR", "FC", "LFE", "RL", "RR" } },
        { "metadata order", { { "a", true, "3" }, { "b", true, "1" }, { "c", true, "2" } }, { "b", "c", "a" } },
        { "equal orders by name", { { "x10", true, "1" }, { "x2", true, "1" }, { "x1", true, "0" } }, { "x1", "x2", "x10" } },
        { "ordered ports first", { { "late" }, { "first", true, "5" } }, { "first", "late" } },
        { "twelve captures", {}, {} },
    };
    for (int n = 1; n <= 12; ++n)
    {
        cases.back().ports.push_back ({ "capture_" + std::to_string (n) });
        cases.back().channels.push_back ("capture_" + std::to_string (n));
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        {
            TestClient client ("ordered", c.ports);
            ASSERT_TRUE (client.opened());
            expectDevice ("ordered", int (c.ports.size()), 0);

            // The order metadata may arrive a little after the ports.
            std::vector<std::string> expected;
            for (const auto& name : c.channels)
                expected.push_back ("ordered:" + name);
            EXPECT_TRUE (waitUntil ([&] { hw.refresh(); return hw.channelPorts (deviceOf ("ordered"), kAudioObjectPropertyScopeInput) == expected; }, 3.0))
                << ::testing::PrintToString (hw.channelPorts (deviceOf ("ordered"), kAudioObjectPropertyScopeInput));
        }
        ASSERT_TRUE (waitUntil ([&] { return ! present ("ordered"); }));
    }
}

TEST_F (JackHardwareTest, aClientNameWithAColonIsOneDeviceOfItsOwn)
{
    SKIP_WITH_A_CLIENT_IN_PROCESS_UNDER_TSAN();
    TestClient colon ("my:app", { { "out1" }, { "out2" }, { "in", false } });
    TestClient plain ("my", { { "out" } });
    ASSERT_TRUE (colon.opened());
    ASSERT_TRUE (plain.opened());

    expectDevice ("my:app", 2, 1);
    expectDevice ("my", 1, 0);
    EXPECT_EQ (nameOf (deviceOf ("my:app")), "my:app");
    EXPECT_NE (deviceOf ("my:app"), deviceOf ("my"));
}

TEST_F (JackHardwareTest, xrunsAreToldOnceEachAndNeverRescanTheGraph)
{
    SKIP_WITH_A_CLIENT_IN_PROCESS_UNDER_TSAN();
    CountingListener overloads;
    const AudioObjectPropertyAddress overload { kAudioDeviceProcessorOverload, kAudioObjectPropertyScopeGlobal,
                                                kAudioObjectPropertyElementMain };
    ASSERT_EQ (hw.addPropertyListener (kAudioObjectSystemObject, overload, CountingListener::called, &overloads), noErr);
    const auto before = hw.xrunCount();

    TestClient slow ("slow", { { "out" } });
    expectDevice ("slow", 1, 0);
    // Until the graph has settled after the client came.
    auto scans = hw.scanCount();
    ASSERT_TRUE (waitUntil ([&]
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        const auto now = hw.scanCount();
        const bool settled = now == scans;
        scans = now;
        return settled;
    }));
    const auto calm = hw.xrunCount();

    slow.overrun = true;
    EXPECT_TRUE (waitUntil ([&] { return hw.xrunCount() - calm >= 3; }, 10.0));
    slow.overrun = false;

    // Each one reaches the listener once: not again with the next wake-up.
    EXPECT_TRUE (waitUntil ([&] { return overloads.calls.load() == hw.xrunCount() - before; }, 5.0))
        << overloads.calls.load() << " told, " << hw.xrunCount() - before << " counted";
    // The graph is the same after an xrun: a storm of them costs no reading of it.
    EXPECT_EQ (hw.scanCount(), scans) << hw.xrunCount() - calm << " xruns";
    EXPECT_EQ (hw.removePropertyListener (kAudioObjectSystemObject, overload, CountingListener::called, &overloads), noErr);
}

TEST_F (JackHardwareTest, aStoppedDeviceOutputsSilenceThoughItsProcedureIsStillSet)
{
    SKIP_WITH_A_CLIENT_IN_PROCESS_UNDER_TSAN();
    TestClient meter ("meter", { { "in", false } });
    expectDevice ("meter", 0, 1);
    const auto device = deviceOf ("meter");
    AudioDeviceIOProcID procId = nullptr;
    ASSERT_EQ (hw.createIOProcID (device, loudProc, nullptr, procId), noErr);
    ASSERT_EQ (hw.startDevice (device, procId), noErr);
    EXPECT_TRUE (waitUntil ([&] { return meter.takePeak() > 0.4f; }));

    // JACK does not clear an output between cycles: the last one would replay.
    // The meter's cycle after ours may still carry the last loud one.
    ASSERT_EQ (hw.stopDevice (device, procId), noErr);
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    meter.takePeak();
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    EXPECT_EQ (meter.takePeak(), 0.0f);
    EXPECT_EQ (hw.destroyIOProcID (device, procId), noErr);
}

/** The allocations of the process thread alone, noted by the I/O procedure
    at every cycle, so other threads' work cannot count. */
struct ThreadAllocations
{
    static constexpr int size = 1 << 14;
    std::array<std::atomic<std::size_t>, size> allocations {};
    std::atomic<int> cycles { 0 };

    static OSStatus proc (AudioObjectID, const AudioTimeStamp*, const AudioBufferList* input, const AudioTimeStamp*,
                          AudioBufferList* output, const AudioTimeStamp*, void* self)
    {
        auto& notes = *static_cast<ThreadAllocations*> (self);
        const int cycle = notes.cycles.load();
        if (cycle < size)
        {
            notes.allocations[(std::size_t) cycle] = test::AllocationCounter::onThisThread();
            notes.cycles = cycle + 1;
        }
        const AudioBuffer* in = input->mBuffers;
        AudioBuffer* out = output->mBuffers;
        if (input->mNumberBuffers > 0 && output->mNumberBuffers > 0)
            std::memcpy (out[0].mData, in[0].mData, std::min (in[0].mDataByteSize, out[0].mDataByteSize));
        return 0;
    }
};

TEST_F (JackHardwareTest, theProcessThreadAllocatesNothing)
{
    auto notes = std::make_unique<ThreadAllocations>();

    expectDevice ("system", 2, 2);
    const auto device = deviceOf ("system");
    AudioDeviceIOProcID procId = nullptr;
    ASSERT_EQ (hw.createIOProcID (device, ThreadAllocations::proc, notes.get(), procId), noErr);
    ASSERT_EQ (hw.startDevice (device, procId), noErr);

    // A window of 32 cycles in which the server reported no xrun; a loaded
    // machine may take a few tries.
    constexpr int window = 32;
    bool clean = false;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (! clean && std::chrono::steady_clock::now() < giveUp && notes->cycles.load() + window < ThreadAllocations::size)
    {
        const auto xruns = hw.xrunCount();
        const int first = notes->cycles.load() + 1;
        ASSERT_TRUE (waitUntil ([&] { return notes->cycles.load() > first + window; }, 20.0));
        std::this_thread::sleep_for (std::chrono::milliseconds (20)); // an xrun's notice may trail it
        if (hw.xrunCount() != xruns)
            continue;
        clean = true;
        EXPECT_EQ (notes->allocations[(std::size_t) (first + window)] - notes->allocations[(std::size_t) first], 0u);
    }
    EXPECT_TRUE (clean) << "no window without an xrun";
    EXPECT_EQ (hw.stopDevice (device, procId), noErr);
    EXPECT_EQ (hw.destroyIOProcID (device, procId), noErr);
}

TEST_F (JackHardwareTest, startingAndStoppingWhileTheServerIsKilledNeverCrashes)
{
    const Session::Config config { { JackHardware::uidFor ("system") }, JackHardware::uidFor ("system") };
    MixState mix;
    Session session { mix, [] {} };
    std::mt19937 random { static_cast<unsigned> (getpid()) };

    for (int round = 0; round < 20; ++round)
    {
        ASSERT_TRUE (waitUntil ([&] { return present ("system"); }, 3.0 * JackHardware::retrySeconds + 10.0)) << round;
        const auto delay = std::chrono::milliseconds (std::uniform_int_distribution<int> (0, 400) (random));
        std::thread killer ([&] { std::this_thread::sleep_for (delay); server->kill(); });
        const auto end = std::chrono::steady_clock::now() + delay + std::chrono::milliseconds (300);
        while (std::chrono::steady_clock::now() < end)
        {
            session.start (config);
            session.stop();
        }
        killer.join();
        session.stop();
        ASSERT_TRUE (server->restart()) << round << ": " << server->failure;
    }

    ASSERT_TRUE (waitUntil ([&] { return present ("system"); }, 3.0 * JackHardware::retrySeconds + 10.0));
    EXPECT_EQ (session.start (config), "");
}

TEST_F (JackServerTest, aHungServerHoldsTheCallerAboutASecondAndAQuitStillEnds)
{
    auto backend = std::make_unique<JackHardware>();
    auto installed = std::make_unique<ScopedHardware> (*backend);
    MixState mix;
    auto session = std::make_unique<Session> (mix, [] {});
    auto source = startProgram ({ "jack_simple_client", "source" });
    const Session::Config config { { JackHardware::uidFor ("source") }, JackHardware::uidFor ("system") };
    ASSERT_TRUE (waitUntil ([&] { backend->refresh(); return findDevice (config.inputUids[0]) != 0 && findDevice (config.outputUid) != 0; }));
    ASSERT_EQ (session->start (config), "");

    auto seconds = [] (const std::function<void()>& call)
    {
        const auto start = std::chrono::steady_clock::now();
        call();
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    };

    server->send (SIGSTOP);
    EXPECT_LT (seconds ([&] { session->stop(); }), 3.0);
    EXPECT_TRUE (allDevices().empty()) << "the devices of a server that does not answer count as gone";
    EXPECT_LT (seconds ([&] { EXPECT_NE (session->start (config), ""); }), 3.0);

    session.reset();
    installed.reset();
    EXPECT_LT (seconds ([&] { backend.reset(); }), 5.0);

    // Once it answers again, what the stuck backend held is let go.
    server->send (SIGCONT);
    EXPECT_TRUE (waitUntil ([&] { return server->ports ("").find ("Tolvane") == std::string::npos; }, 20.0))
        << server->ports ("");
}

//==============================================================================
/** A source program and jack_rec as the output device, joined by a real
    session. Recorder channel 1 records the source straight from its port, so
    what Tolvane routed can be compared with what it was given. */
class JackRoutingTest : public JackHardwareTest
{
protected:
    MixState mix;
    Session session { mix, [] {} };
    core::Layout layout;
    std::string file = ::testing::TempDir() + "tolvane-jack-" + std::to_string (getpid()) + ".wav";

    ~JackRoutingTest() override { std::remove (file.c_str()); }

    /** Records `seconds` from three recorder channels: 1 = the source's first
        port directly, 2 and 3 only what Tolvane sends. */
    std::unique_ptr<test::ChildProcess> startRecorder (const std::string& sourcePort, int seconds)
    {
        auto recorder = startProgram ({ "jack_rec", "-f", file, "-d", std::to_string (seconds), "-b", "32",
                                        sourcePort, "system:capture_1", "system:capture_2" });
        expectDevice ("jackrec", 0, 3);
        // Channels 2 and 3 were connected to the dummy capture only because
        // jack_rec needs a port per channel: only Tolvane feeds them.
        std::system ("jack_disconnect system:capture_1 jackrec:input2 >/dev/null 2>&1");
        std::system ("jack_disconnect system:capture_2 jackrec:input3 >/dev/null 2>&1");
        return recorder;
    }

    /** Joins `source` and `output` (the recorder by default), with the
        source's channel 0 routed to the output's channel 2. */
    void startSession (const std::string& source, int sourceChannels, const std::string& output = "jackrec", int outputs = 3)
    {
        layout.inputs = { { JackHardware::uidFor (source), source, std::vector<core::InputChannel> ((std::size_t) sourceChannels) } };
        layout.outputUid = JackHardware::uidFor (output);
        layout.outputs.resize ((std::size_t) outputs);
        layout.routes = { { 0, 0, 1 } };
        ASSERT_EQ (session.start ({ { layout.inputs[0].uid }, layout.outputUid }), "");
        sendLayout (mix, layout, session);
    }
};

TEST_F (JackRoutingTest, aRouteAt0dBArrivesBitForBitInTheSameCycleAndUnroutedChannelsAreSilent)
{
    SKIP_WITH_A_CLIENT_IN_PROCESS_UNDER_TSAN();
    auto source = startProgram ({ "jack_simple_client", "source" });
    expectDevice ("source", 2, 0);

    // The recorder's first input takes the source straight from its port, the
    // second only what Tolvane routes there, the third nothing.
    TestClient recorder ("recorder", { { "direct", false }, { "routed", false }, { "unrouted", false } });
    ASSERT_TRUE (recorder.opened());
    expectDevice ("recorder", 0, 3);
    ASSERT_EQ (std::system ("jack_connect source:output1 recorder:direct >/dev/null 2>&1"), 0);

    startSession ("source", 2, "recorder", 3);

    // Tolvane's ports are connected to the members' ports in channel order.
    const auto ports = server->ports();
    EXPECT_NE (ports.find ("Tolvane:from source output1\n   source:output1"), std::string::npos) << ports;
    EXPECT_NE (ports.find ("Tolvane:to recorder routed\n   recorder:routed"), std::string::npos) << ports;

    TestClient silence ("silence", { { "in", false } });
    ASSERT_EQ (std::system ("jack_connect 'Tolvane:to recorder unrouted' silence:in >/dev/null 2>&1"), 0);

    // Same cycle, same bits, in every window of 16 cycles that no xrun came
    // near: a dropout in 1 cycle of 16 fails however loaded the machine is.
    // Cycles are compared from 40 after the signal starts, past the fade-in.
    constexpr int window = 16, fadeIn = 40, wanted = 8;
    recorder.compare ([this] { return hw.xrunCount(); });
    EXPECT_TRUE (waitUntil ([&]
    {
        return recorder.compared.load() >= TestClient::maxCycles
            || (recorder.compared.load() > 600 && recorder.cleanWindows (window, fadeIn) >= wanted)
            || recorder.cleanWindows (window, fadeIn) < 0;
    }, 40.0));
    const int clean = recorder.cleanWindows (window, fadeIn);
    EXPECT_NE (clean, -1) << "a cycle without an xrun near it differed";
    EXPECT_GE (clean, wanted) << "too few windows without an xrun, of " << recorder.compared.load() << " cycles";

    silence.takePeak();
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    EXPECT_EQ (silence.takePeak(), 0.0f);
}

TEST_F (JackRoutingTest, theLimiterHoldsAFullScaleSourceAtPlus6dB)
{
    auto source = startProgram ({ "jack_metro", "-n", "loud", "-b", "60", "-f", "1000", "-A", "1", "-D", "900" });
    expectDevice ("loud", 1, 0);
    auto recorder = startRecorder ("loud:60_bpm", 2);
    // Set before the route is made: a beat routed at 0 dB without the limiter
    // in between would rightly reach full scale.
    layout.outputs.resize (3);
    layout.outputs[1].volumeDb = 6.0f;
    layout.outputs[1].limiter = true;
    startSession ("loud", 1);

    ASSERT_TRUE (recorder->waitForExit (10));
    session.stop();
    const auto channels = readWav (file);
    ASSERT_EQ (channels.size(), 3u);

    auto peak = [] (const std::vector<std::int32_t>& samples)
    {
        float p = 0.0f;
        for (auto s : samples)
            p = std::max (p, std::abs (normalised (s)));
        return p;
    };
    EXPECT_GT (peak (channels[0]), 0.9f) << "the source is not full scale";
    EXPECT_GT (peak (channels[1]), 0.5f) << "nothing was routed";
    EXPECT_LE (peak (channels[1]), 0.966f);
}

TEST_F (JackRoutingTest, aPeriodChangeReachesTheRunningSessionWithoutARestart)
{
    auto source = startProgram ({ "jack_simple_client", "source" });
    expectDevice ("source", 2, 0);
    expectDevice ("system", 2, 2);
    ASSERT_EQ (session.start ({ { JackHardware::uidFor ("source") }, JackHardware::uidFor ("system") }), "");
    const auto members = session.devices();
    ASSERT_EQ (session.state().bufferFrames, test::JackServer::period);
    const auto latencyPerFrame = session.state().outputLatency / test::JackServer::period;
    ASSERT_GT (latencyPerFrame, 0);

    for (const int frames : { 512, test::JackServer::period })
    {
        ASSERT_EQ (std::system (("jack_bufsize " + std::to_string (frames) + " >/dev/null 2>&1").c_str()), 0);
        EXPECT_TRUE (waitUntil ([&] { return session.state().bufferFrames == frames; }, 2.0)) << frames;
        // The dummy driver's playback latency is a whole number of periods: it follows too.
        EXPECT_EQ (session.state().outputLatency, latencyPerFrame * frames);
        EXPECT_TRUE (session.running());
        EXPECT_EQ (session.devices(), members);
    }
}

//==============================================================================
TEST_F (JackRoutingTest, losingTheServerStopsTheSessionAndANewServerBringsTheDevicesBack)
{
    CountingListener listener;
    ASSERT_EQ (hw.addPropertyListener (kAudioObjectSystemObject, deviceList, CountingListener::called, &listener), noErr);
    auto source = startProgram ({ "jack_simple_client", "source" });
    expectDevice ("source", 2, 0);
    expectDevice ("system", 2, 2);
    const Session::Config config { { JackHardware::uidFor ("source") }, JackHardware::uidFor ("system") };
    ASSERT_EQ (session.start (config), "");
    EXPECT_NE (server->ports().find ("Tolvane:to system playback_1"), std::string::npos);

    const int before = listener.calls.load();
    server->kill();
    ASSERT_TRUE (waitUntil ([&] { return allDevices().empty(); }));
    EXPECT_GT (listener.calls.load(), before);
    EXPECT_FALSE (hw.connected());
    EXPECT_FALSE (isAlive (session.devices().front()));
    session.stop(); // must return: the test's time limit catches a hang
    EXPECT_FALSE (session.running());
    EXPECT_NE (session.start (config), "");

    ASSERT_TRUE (server->restart()) << server->failure;
    source = startProgram ({ "jack_simple_client", "source" });
    // The backend tries again every few seconds.
    EXPECT_TRUE (waitUntil ([&] { return present ("source") && present ("system"); }, 3.0 * JackHardware::retrySeconds + 5.0));
    EXPECT_TRUE (hw.connected());
    expectDevice ("source", 2, 0);
    ASSERT_EQ (session.start (config), "");
    const auto ports = server->ports();
    EXPECT_NE (ports.find ("Tolvane:from source output1\n   source:output1"), std::string::npos) << ports;
    EXPECT_NE (ports.find ("Tolvane:to system playback_2\n   system:playback_2"), std::string::npos) << ports;
    session.stop();
    EXPECT_EQ (server->ports().find ("Tolvane:"), std::string::npos) << "closing the aggregate leaves no port";

    EXPECT_EQ (hw.removePropertyListener (kAudioObjectSystemObject, deviceList, CountingListener::called, &listener), noErr);
}
TEST_F (JackRoutingTest, eachPortReportsTheLatencyOfWhatFeedsItWithTheLimitersLookAhead)
{
    expectDevice ("system", 2, 2);
    startSession ("system", 2, "system", 2); // capture_1 to playback_2 only

    const auto captured = latencyOf (*server, "system:capture_1", "capture");
    const auto played = latencyOf (*server, "system:playback_2", "playback");
    ASSERT_GT (captured.second, 0);
    ASSERT_GT (played.second, 0);
    const long lookAhead = mix.limiters[1].size - 1;
    ASSERT_GT (lookAhead, 0);

    for (const bool limiter : { false, true, false })
    {
        SCOPED_TRACE (limiter ? "limiter on" : "limiter off");
        layout.outputs[1].limiter = limiter;
        sendLayout (mix, layout, session);
        const long added = limiter ? lookAhead : 0;
        const std::pair<long, long> routedOut { captured.first + added, captured.second + added };
        const std::pair<long, long> routedIn { played.first + added, played.second + added };
        const std::pair<long, long> nothing { 0, 0 };

        EXPECT_TRUE (waitUntil ([&] { return latencyOf (*server, "Tolvane:to system playback_2", "capture") == routedOut; }, 3.0));
        EXPECT_EQ (latencyOf (*server, "Tolvane:to system playback_1", "capture"), nothing);
        EXPECT_EQ (latencyOf (*server, "Tolvane:from system capture_1", "playback"), routedIn);
        EXPECT_EQ (latencyOf (*server, "Tolvane:from system capture_2", "playback"), nothing);
    }
}

TEST_F (JackRoutingTest, connectionsOthersRemoveAreMadeAgainAndThoseTheyAddStay)
{
    auto source = startProgram ({ "jack_simple_client", "source" });
    expectDevice ("source", 2, 0);
    expectDevice ("system", 2, 2);
    ASSERT_EQ (session.start ({ { JackHardware::uidFor ("source") }, JackHardware::uidFor ("system") }), "");
    const std::string ours = "Tolvane:from source output1";
    auto connections = [&] { return detailsOf (server->ports(), ours); };
    auto has = [&] (const std::string& port)
    {
        const auto all = connections();
        return std::find (all.begin(), all.end(), port) != all.end();
    };
    // The server applies a connection at its next cycle.
    ASSERT_TRUE (waitUntil ([&] { return has ("source:output1"); }, 3.0));

    // Only the channels in use are connected: system's own captures are no input of this session.
    EXPECT_TRUE (detailsOf (server->ports(), "Tolvane:from system capture_1").empty());

    ASSERT_EQ (std::system (("jack_connect system:capture_2 '" + ours + "' >/dev/null 2>&1").c_str()), 0);
    ASSERT_EQ (std::system (("jack_disconnect source:output1 '" + ours + "' >/dev/null 2>&1").c_str()), 0);
    EXPECT_TRUE (waitUntil ([&] { return has ("source:output1"); }, 2.0)) << "not made again";
    EXPECT_TRUE (has ("system:capture_2")) << "another program's connection was removed";
}

TEST_F (JackRoutingTest, aServerBackAtAnotherRateAndPeriodRunsTheSessionAtThose)
{
    SKIP_WITH_A_CLIENT_IN_PROCESS_UNDER_TSAN();
    auto source = startProgram ({ "jack_simple_client", "source" });
    expectDevice ("source", 2, 0);
    server->kill();
    ASSERT_TRUE (waitUntil ([&] { return allDevices().empty(); }));

    ASSERT_TRUE (server->restart (44100, 128));
    source = startProgram ({ "jack_simple_client", "source" });
    auto meter = std::make_unique<TestClient> ("meter", std::vector<TestClient::Port> { { "left", false }, { "right", false } });
    ASSERT_TRUE (meter->opened());
    EXPECT_TRUE (waitUntil ([&] { return present ("source") && present ("meter"); }, 3.0 * JackHardware::retrySeconds + 5.0));
    expectDevice ("source", 2, 0);

    startSession ("source", 2, "meter", 2);
    EXPECT_EQ (session.state().sampleRate, 44100.0);
    EXPECT_EQ (session.state().bufferFrames, 128);

    meter->takePeak();
    EXPECT_TRUE (waitUntil ([&] { return meter->takePeak() > 0.1f; })) << "no audio after the restart";
    session.stop();

    // Back to the suite's rate and period; our own client goes first, as
    // libjack frees a dead server's clients at the next open.
    meter.reset();
    server->stop();
    ASSERT_TRUE (server->restart()) << server->failure;
}
} // namespace
} // namespace tl::device
