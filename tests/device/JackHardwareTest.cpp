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

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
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

//==============================================================================
TEST (JackNames, naturalOrderComparesDigitRunsAsNumbers)
{
    const struct { const char* a; const char* b; bool less; } cases[] = {
        { "system:capture_2", "system:capture_10", true },
        { "system:capture_10", "system:capture_2", false },
        { "system:capture_2", "system:capture_2", false },
        { "out_02", "out_3", true },
        { "a9", "b1", true },
        { "left", "right", true },
        { "in", "in1", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (naturalLess (c.a, c.b), c.less) << c.a << " < " << c.b;
}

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

    /** Joins `source` (its channel 0 routed to recorder channel 2) and the recorder. */
    void startSession (const std::string& source, int sourceChannels)
    {
        layout.inputs = { { JackHardware::uidFor (source), source, std::vector<core::InputChannel> ((std::size_t) sourceChannels) } };
        layout.outputUid = JackHardware::uidFor ("jackrec");
        layout.outputs.resize (3);
        layout.routes = { { 0, 0, 1 } };
        ASSERT_EQ (session.start ({ { layout.inputs[0].uid }, layout.outputUid }), "");
        sendLayout (mix, layout, session);
    }
};

TEST_F (JackRoutingTest, aRouteAt0dBArrivesBitForBitInTheSameCycleAndUnroutedChannelsAreSilent)
{
    auto source = startProgram ({ "jack_simple_client", "source" });
    expectDevice ("source", 2, 0);
    auto recorder = startRecorder ("source:output1", 2);
    startSession ("source", 2);

    // Tolvane's ports are connected to the members' ports in channel order.
    const auto ports = server->ports();
    EXPECT_NE (ports.find ("Tolvane:from source output1\n   source:output1"), std::string::npos) << ports;
    EXPECT_NE (ports.find ("Tolvane:to jackrec input2\n   jackrec:input2"), std::string::npos) << ports;

    {
        // The process callback allocates nothing. An xrun makes the backend's
        // own thread deliver a notification (which may allocate), so only a
        // window without one proves it.
        const auto xruns = hw.xrunCount();
        test::AllocationCounter allocations;
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
        if (hw.xrunCount() == xruns)
        {
            EXPECT_EQ (allocations.count(), 0u);
        }
    }

    ASSERT_TRUE (recorder->waitForExit (10));
    session.stop();
    const auto channels = readWav (file);
    ASSERT_EQ (channels.size(), 3u);
    const auto& direct = channels[0];
    const auto& routed = channels[1];
    const auto& unrouted = channels[2];

    const auto first = std::find_if (routed.begin(), routed.end(), [] (std::int32_t s) { return s != 0; });
    ASSERT_NE (first, routed.end()) << "nothing was routed";
    const auto start = std::size_t (first - routed.begin()) + 4800; // well after the 5 ms fade-in
    ASSERT_GT (routed.size(), start + 24000);

    // Same cycle, same bits. A cycle the server overran (a loaded machine
    // makes the dummy driver overrun) may miss it; no more cycles than it
    // reported, and never most of them.
    std::set<std::size_t> differingCycles;
    for (auto i = start; i < routed.size(); ++i)
        if (routed[i] != direct[i])
            differingCycles.insert (i / test::JackServer::period);
    const auto cycles = (routed.size() - start) / test::JackServer::period;
    EXPECT_LE (std::int64_t (differingCycles.size()), hw.xrunCount()) << "of " << cycles << " cycles";
    EXPECT_LT (differingCycles.size(), cycles / 10);

    EXPECT_TRUE (std::all_of (unrouted.begin(), unrouted.end(), [] (std::int32_t s) { return s == 0; }));
}

TEST_F (JackRoutingTest, theLimiterHoldsAFullScaleSourceAtPlus6dB)
{
    auto source = startProgram ({ "jack_metro", "-n", "loud", "-b", "60", "-f", "1000", "-A", "1", "-D", "900" });
    expectDevice ("loud", 1, 0);
    auto recorder = startRecorder ("loud:60_bpm", 2);
    startSession ("loud", 1);
    layout.outputs[1].volumeDb = 6.0f;
    layout.outputs[1].limiter = true;
    sendLayout (mix, layout, session);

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

    ASSERT_TRUE (server->restart());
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
} // namespace
} // namespace tl::device
