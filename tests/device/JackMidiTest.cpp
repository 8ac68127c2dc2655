// Tolvane's JACK MIDI ports against a real JACK2 server, with a MIDI
// controller of the tests' own as the other side: what it sends arrives, what
// Tolvane sends reaches it once, and the ports outlive the server.

#include "device/DeviceQueries.h"
#include "device/JackInternal.h"
#include "support/AllocationCounter.h"
#include "support/JackFixture.h"
#include "support/JackMidiController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace tl::device
{
namespace
{
using test::MidiController;
using test::waitUntil;
using Bytes = test::MidiController::Bytes;

MidiBytes messageOf (const Bytes& bytes)
{
    MidiBytes m;
    m.size = std::uint8_t (bytes.size());
    std::copy (bytes.begin(), bytes.end(), m.data.begin());
    return m;
}

Bytes bytesOf (const MidiBytes& m)
{
    return Bytes (m.data.begin(), m.data.begin() + m.size);
}

class JackMidiTest : public test::JackServerTest
{
protected:
    JackHardware hw;

    void SetUp() override
    {
        JackServerTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE (waitUntil ([&] { return ! hw.midiPortNames().first.empty(); })) << "no MIDI ports";
    }

    /** Takes what Tolvane received until `count` messages came, then a
        little longer, so one too many would show. */
    std::vector<Bytes> receive (std::size_t count)
    {
        std::vector<Bytes> all;
        auto take = [&]
        {
            std::array<MidiBytes, 64> arrived;
            const auto n = hw.receiveMidi (arrived.data(), arrived.size());
            for (std::size_t i = 0; i < n; ++i)
                all.push_back (bytesOf (arrived[i]));
        };
        waitUntil ([&] { take(); return all.size() >= count; }, 5.0);
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        take();
        return all;
    }

    /** What the controller heard until `count` messages came, and a little longer. */
    static std::vector<Bytes> heardBy (MidiController& controller, std::size_t count)
    {
        std::vector<Bytes> all;
        auto take = [&]
        {
            const auto some = controller.heard();
            all.insert (all.end(), some.begin(), some.end());
        };
        waitUntil ([&] { take(); return all.size() >= count; }, 5.0);
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        take();
        return all;
    }
};

TEST_F (JackMidiTest, channelMessagesArriveInOrderAndTolvanesGoOutOnceEach)
{
    SKIP_WITH_A_CLIENT_IN_PROCESS_UNDER_TSAN();
    const auto ports = hw.midiPortNames();
    EXPECT_EQ (ports.first, std::string (JackHardware::controlClientName) + ":midi_in");
    EXPECT_EQ (ports.second, std::string (JackHardware::controlClientName) + ":midi_out");

    MidiController controller ("faders");
    ASSERT_TRUE (controller.opened());
    const auto connectionsBefore = hw.midiOutConnections();
    ASSERT_TRUE (controller.connectTo (ports));
    EXPECT_TRUE (waitUntil ([&] { return hw.midiOutConnections() > connectionsBefore; })) << "a connection to the out port is told";

    // Neither the controller nor Tolvane's own client is a device: MIDI ports are no channels.
    hw.refresh();
    EXPECT_EQ (findDevice (JackHardware::uidFor ("faders")), 0u);
    EXPECT_EQ (findDevice (JackHardware::uidFor (JackHardware::controlClientName)), 0u);

    // Not listening: nothing is kept, so nothing old arrives once listening starts.
    controller.send ({ { 0xb0, 1, 1 } });
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    hw.listenToMidi (true);
    EXPECT_TRUE (receive (0).empty());

    // Controllers, a 14-bit pair, a program change and a note come through
    // as they were sent; system exclusive and clock are left out.
    const std::vector<Bytes> sent = {
        { 0xb0, 7, 100 },
        { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 },
        { 0xb1, 0, 64 },
        { 0xf8 },
        { 0xb1, 32, 5 },
        { 0xc0, 2 },
        { 0x9f, 60, 127 },
    };
    controller.send (sent);
    const std::vector<Bytes> expected = { sent[0], sent[2], sent[4], sent[5], sent[6] };
    EXPECT_EQ (receive (expected.size()), expected);

    // JACK does not clear an output between cycles: each message goes once.
    EXPECT_TRUE (hw.sendMidi (messageOf ({ 0xb0, 7, 64 })));
    EXPECT_TRUE (hw.sendMidi (messageOf ({ 0xc3, 9 })));
    EXPECT_EQ (heardBy (controller, 2), (std::vector<Bytes> { { 0xb0, 7, 64 }, { 0xc3, 9 } }));
    EXPECT_FALSE (hw.sendMidi (MidiBytes {})) << "an empty message";

    hw.listenToMidi (false);
    controller.send ({ { 0xb0, 7, 1 } });
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    std::array<MidiBytes, 4> none;
    EXPECT_EQ (hw.receiveMidi (none.data(), none.size()), 0u) << "kept while not listening";
}

TEST_F (JackMidiTest, theTrafficOfAFloodingControllerAllocatesNothingAndOverflowIsDropped)
{
    SKIP_WITH_A_CLIENT_IN_PROCESS_UNDER_TSAN();
    MidiController controller ("flood");
    ASSERT_TRUE (controller.opened());
    ASSERT_TRUE (controller.connectTo (hw.midiPortNames()));
    hw.listenToMidi (true);
    controller.flooding = true;

    // Nobody takes for a while: the ring fills, what comes after is
    // dropped, and the process callback carries on.
    constexpr auto capacity = JackHardware::Impl::midiQueueSize;
    const auto cycles = int (2 * capacity / MidiController::floodPerCycle);
    std::this_thread::sleep_for (std::chrono::milliseconds (cycles * test::JackServer::period * 1000 / test::JackServer::rate));
    std::vector<MidiBytes> taken (4 * capacity);
    const auto first = hw.receiveMidi (taken.data(), taken.size());
    EXPECT_GE (first, capacity);
    EXPECT_LE (first, capacity + 4 * MidiController::floodPerCycle) << "more than the ring holds, and a few cycles while it was emptied";

    // A window of traffic both ways in which the server reported no xrun:
    // the process threads are the only ones at work, the test thread's
    // own calls allocate nothing either, so every allocation counted would
    // be theirs.
    bool clean = false;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (! clean && std::chrono::steady_clock::now() < giveUp)
    {
        const auto xruns = hw.xrunCount();
        std::size_t received = 0;
        std::size_t allocations = 0;
        {
            test::AllocationCounter counter;
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (300);
            MidiBytes cc { 3, { 0xb2, 9, 0 } };
            for (std::uint8_t v = 0; std::chrono::steady_clock::now() < end; ++v)
            {
                cc.data[2] = std::uint8_t (v & 0x7f);
                hw.sendMidi (cc);
                received += hw.receiveMidi (taken.data(), taken.size());
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
            allocations = counter.count();
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (20)); // an xrun's notice may trail it
        if (hw.xrunCount() != xruns)
            continue;
        clean = true;
        EXPECT_GT (received, 0u);
        EXPECT_EQ (allocations, 0u);
    }
    EXPECT_TRUE (clean) << "no window without an xrun";
    EXPECT_FALSE (heardBy (controller, 1).empty()) << "nothing went out";
}

TEST_F (JackMidiTest, thePortsAndTheirConnectionsComeBackWithARestartedServer)
{
    // JACK2's own programs on both sides, so this runs under ThreadSanitizer too.
    hw.listenToMidi (true);
    const auto [midiIn, midiOut] = hw.midiPortNames();
    const auto dump = ::testing::TempDir() + "tolvane-midi-dump-" + std::to_string (getpid()) + ".txt";
    std::unique_ptr<test::ChildProcess> sequencer, dumper;

    // The sequencer plays note 60 every half second; jack_midi_dump writes what it hears.
    auto startPrograms = [&]
    {
        sequencer = test::startProgram ({ "jack_midiseq", "midiseq", "24000", "0", "60", "8000" });
        dumper = std::make_unique<test::ChildProcess> (std::vector<std::string> { "jack_midi_dump", "dumper" }, dump);
        return waitUntil ([&]
        {
            const auto ports = server->ports ("");
            return ports.find ("midiseq:out") != std::string::npos && ports.find ("dumper:input") != std::string::npos;
        });
    };
    auto joined = [&] (const std::string& ours, const std::string& theirs)
    {
        return server->ports().find (ours + "\n   " + theirs + "\n") != std::string::npos;
    };
    auto notesArrive = [&]
    {
        return waitUntil ([&]
        {
            const auto all = receive (0);
            return std::any_of (all.begin(), all.end(), [] (const Bytes& m) { return m.size() == 3 && m[0] == 0x90 && m[1] == 60; });
        }, 10.0);
    };

    ASSERT_TRUE (startPrograms());
    ASSERT_EQ (std::system (("jack_connect midiseq:out '" + midiIn + "' >/dev/null 2>&1").c_str()), 0);
    ASSERT_EQ (std::system (("jack_connect '" + midiOut + "' dumper:input >/dev/null 2>&1").c_str()), 0);
    EXPECT_TRUE (notesArrive());

    // The server goes, and the programs with it.
    server->kill();
    ASSERT_TRUE (waitUntil ([&] { return ! hw.connected(); }));
    sequencer.reset();
    dumper.reset();
    EXPECT_TRUE (hw.midiPortNames().first.empty());
    EXPECT_FALSE (hw.sendMidi (messageOf ({ 0xb0, 7, 1 }))) << "nothing is kept for a server that is not there";

    ASSERT_TRUE (server->restart()) << server->failure;
    ASSERT_TRUE (waitUntil ([&] { return hw.midiPortNames().first == midiIn; }, 3.0 * JackHardware::retrySeconds + 5.0));

    // Started again after Tolvane is back, the programs are connected again both ways.
    ASSERT_TRUE (startPrograms());
    EXPECT_TRUE (waitUntil ([&] { return joined (midiIn, "midiseq:out") && joined (midiOut, "dumper:input"); }))
        << server->ports();
    EXPECT_TRUE (notesArrive());

    EXPECT_TRUE (hw.sendMidi (messageOf ({ 0xb5, 20, 3 })));
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    dumper->stop(); // it writes what it heard as it ends
    std::ifstream file (dump);
    const std::string heard ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    std::remove (dump.c_str());
    EXPECT_NE (heard.find ("b5 14 03"), std::string::npos) << heard;
}

TEST (WaitFreeRing, keepsOrderAcrossTheWrapAndRefusesWhenFull)
{
    WaitFreeRing<int, 4> ring;
    int value = 0;
    EXPECT_FALSE (ring.pop (value));

    int next = 0, expected = 0;
    for (int round = 0; round < 3; ++round)
    {
        while (ring.push (next))
            ++next;
        EXPECT_EQ (next - expected, 4) << "holds exactly its capacity";
        EXPECT_TRUE (ring.peek (value));
        EXPECT_EQ (value, expected) << "peek does not take";
        for (int i = 0; i < 3; ++i)
        {
            ASSERT_TRUE (ring.pop (value));
            EXPECT_EQ (value, expected++);
        }
    }
    while (ring.pop (value))
        EXPECT_EQ (value, expected++);
    EXPECT_EQ (expected, next);
}
} // namespace
} // namespace tl::device
