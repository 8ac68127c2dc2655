/*
 * Runs an OscServer on a loopback port against a live patchbay and plays the surfaces over real
 * UDP sockets, so that subscriptions, feedback, its rate and the handling of bad messages are
 * checked end to end. A Surface sends encoded messages and gathers the decoded replies in one
 * growing list, which its waiting and counting methods search while the tests pump the message
 * loop. The fixture owns the server and the Actions it works through. Tests of feedback subscribe
 * with the surface's own port and wait for a first value before they change or count anything.
 */
#include "controller/PatchbayFixture.h"
#include "remote/OscServer.h"
#include "remote/RemoteControl.h"

#include <cmath>

namespace tl::remote
{
namespace
{
using test::pumpFor;
using test::pumpUntil;

/** A surface on 127.0.0.1: sends to the server and keeps what comes back. */
class Surface
{
public:
    Surface()
    {
        // Port 0 lets the system pick a free one, so several surfaces can live in one test; port()
        // tells which it was, for the subscription.
        socket.bindToPort (0, "127.0.0.1");
    }

    int port() { return socket.getBoundPort(); }

    void send (int serverPort, const OscMessage& message)
    {
        const auto bytes = encodeOsc (message);
        // A datagram gives no sign of its arrival, so the tests wait for its effect instead.
        socket.write ("127.0.0.1", serverPort, bytes.data(), (int) bytes.size());
    }

    // Goes round encodeOsc(), for bytes that are no valid packet.
    void sendRaw (int serverPort, const std::vector<char>& bytes)
    {
        socket.write ("127.0.0.1", serverPort, bytes.data(), (int) bytes.size());
    }

    /** Takes in whatever has arrived. */
    void read()
    {
        // Larger than any UDP payload, so no datagram is cut short.
        char buffer[65536];

        // A timeout of 0 takes what is already there and returns at once, which keeps the message
        // loop running between tries.
        while (socket.waitUntilReady (true, 0) == 1)
        {
            const auto n = socket.read (buffer, (int) sizeof buffer, false);

            if (n <= 0)
                break;

            // A packet that does not decode is dropped; a bundle adds all its messages in their
            // order.
            if (auto messages = decodeOsc (buffer, (size_t) n))
                for (auto& m : *messages)
                    received.push_back (std::move (m));
        }
    }

    /** Pumps the message loop until a message to `address` for which `test` holds has come. */
    bool waitFor (const std::string& address, const std::function<bool (const OscArgument&)>& test, int ms = 5000)
    {
        // Each try searches the whole list, including what came before the call, so an old message
        // can satisfy it unless clear() was called first. Messages without exactly one argument do
        // not count.
        return pumpUntil ([&]
        {
            read();
            return std::any_of (received.begin(), received.end(), [&] (const OscMessage& m)
                                { return m.address == address && m.arguments.size() == 1 && test (m.arguments[0]); });
        }, ms);
    }

    /** Forgets what came so far: the next waitFor sees only what comes after. */
    void clear()
    {
        // Reads first, so that datagrams still waiting in the socket are thrown away too.
        read();
        received.clear();
    }

    int count (const std::string& address)
    {
        read();
        return (int) std::count_if (received.begin(), received.end(), [&] (const OscMessage& m) { return m.address == address; });
    }

    // Searches from the newest message back. The pointer leads into received, so it is good only
    // until the next read() or clear().
    const OscArgument* last (const std::string& address)
    {
        read();
        for (auto m = received.rbegin(); m != received.rend(); ++m)
            if (m->address == address && ! m->arguments.empty())
                return &m->arguments[0];
        return nullptr;
    }

    juce::DatagramSocket socket { false };
    std::vector<OscMessage> received;
};

// The tolerance allows for decibels that pass through 32-bit floats; NaN equals nothing.
bool is (const OscArgument& a, double value) { return std::abs (a.number - value) < 1.0e-4; }

class OscServerTest : public test::PatchbayFixture
{
public:
    // What refers to the controller goes before it.
    void TearDown() override
    {
        // The server was built on *actions, so it has to go before them.
        osc.reset();
        actions.reset();
        test::PatchbayFixture::TearDown();
    }

    /** The studio running and an OSC server on a free port of 127.0.0.1. */
    OscServer& server()
    {
        auto& patchbay = running();
        actions = std::make_unique<Actions> (patchbay);

        // Starts at a random port from 39000 to 40999 and counts up until a server has opened, so
        // that a port in use, perhaps by another test run, costs only one more try.
        for (int port = 39000 + (int) (juce::Random::getSystemRandom().nextInt (2000)); ! osc || ! osc->isOpen(); ++port)
            osc = std::make_unique<OscServer> (*actions, port, false);

        osc->printLine = [this] (const std::string& line) { lines.push_back (line); };
        return *osc;
    }

    std::unique_ptr<Actions> actions;
    std::unique_ptr<OscServer> osc;
    std::vector<std::string> lines;
};

TEST_F (OscServerTest, surfacesDriveTheControllerAndHearEveryChangeWhateverMadeIt)
{
    auto& s = server();
    Surface surface, other;

    surface.send (s.port(), { "/tolvane/subscribe", { OscArgument::integer (surface.port()) } });
    other.send (s.port(), { "/tolvane/subscribe", { OscArgument::integer (other.port()) } });

    // A newcomer hears every value once, routes that are not there as 0.
    ASSERT_TRUE (surface.waitFor ("/tolvane/route/2/2/2", [] (auto& a) { return is (a, 0); }));
    // Once the route has come, the volume must have come as well, and not twice.
    EXPECT_EQ (surface.count ("/tolvane/input/1/1/volume"), 1);
    ASSERT_TRUE (other.waitFor ("/tolvane/preset", [] (auto& a) { return a.tag == 's'; }));

    // A surface moves a fader; the controller follows; the other surface hears it.
    surface.clear();
    other.clear();
    surface.send (s.port(), { "/tolvane/input/1/2/volume", { OscArgument::real (-12.0f) } });
    ASSERT_TRUE (other.waitFor ("/tolvane/input/1/2/volume", [] (auto& a) { return is (a, -12); }));
    // The address counts from 1 and the layout from 0, so input/1/2 is inputs[0].channels[1];
    // likewise route/1/1/2 below is connected (0, 0, 1).
    EXPECT_FLOAT_EQ (controller->layout.inputs[0].channels[1].volumeDb, -12.0f);

    // The window (or anything else) changes something: every surface hears it.
    surface.clear();
    other.clear();
    controller->setOutputMuted (1, true);
    ASSERT_TRUE (surface.waitFor ("/tolvane/output/2/mute", [] (auto& a) { return is (a, 1); }));
    ASSERT_TRUE (other.waitFor ("/tolvane/output/2/mute", [] (auto& a) { return is (a, 1); }));

    other.clear();
    surface.send (s.port(), { "/tolvane/route/1/1/2", { OscArgument::integer (1) } });
    ASSERT_TRUE (other.waitFor ("/tolvane/route/1/1/2", [] (auto& a) { return is (a, 1); }));
    EXPECT_TRUE (controller->layout.connected (0, 0, 1));

    // Undo from the surface takes back the route, and everyone hears it gone.
    other.clear();
    // Undo takes back the latest change, so no other edit may come between making the route and
    // this.
    surface.send (s.port(), { "/tolvane/undo", {} });
    ASSERT_TRUE (other.waitFor ("/tolvane/route/1/1/2", [] (auto& a) { return is (a, 0); }));
    EXPECT_TRUE (controller->layout.routes.empty());

    // A dump brings every value again.
    surface.clear();
    // The trim awaited next is not changed in this test, so after the clear only the dump can
    // bring it.
    surface.send (s.port(), { "/tolvane/dump", {} });
    ASSERT_TRUE (surface.waitFor ("/tolvane/input/2/2/trim", [] (auto& a) { return is (a, 0); }));

    // Unsubscribed, a surface hears nothing more.
    other.send (s.port(), { "/tolvane/subscribe", { OscArgument::integer (0) } });
    // Waits until the server has dropped the surface; a change made earlier could still be sent to
    // it and spoil the count.
    ASSERT_TRUE (pumpUntil ([&] { return s.subscribers().size() == 1; }, 5000));
    const auto heard = other.count ("/tolvane/output/1/limiter");
    controller->setOutputLimiter (0, true);
    ASSERT_TRUE (surface.waitFor ("/tolvane/output/1/limiter", [] (auto& a) { return is (a, 1); }));
    // Leaves time for a stray message to the other surface to arrive before the counts are
    // compared.
    pumpFor (100);
    EXPECT_EQ (other.count ("/tolvane/output/1/limiter"), heard);
}

TEST_F (OscServerTest, feedbackIsHeldToThirtyASecondPerAddressAndEndsOnTheLastValue)
{
    auto& s = server();
    Surface surface;
    surface.send (s.port(), { "/tolvane/subscribe", { OscArgument::integer (surface.port()) } });
    ASSERT_TRUE (surface.waitFor ("/tolvane/output/1/volume", [] (auto&) { return true; }));
    // Includes the value sent on subscribing, which is subtracted below.
    const auto before = surface.count ("/tolvane/output/1/volume");

    // A fader dragged in the window for about a second, changing every 2 ms.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    float dB = 0.0f;
    while (juce::Time::getMillisecondCounterHiRes() - start < 1000.0)
    {
        // Falls by 0.1 dB a step and starts again at 0 once it has reached about -50, so every
        // step is a real change.
        controller->setOutputVolumeDb (0, dB = dB > -50.0f ? dB - 0.1f : 0.0f);
        pumpFor (2);
    }
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

    ASSERT_TRUE (surface.waitFor ("/tolvane/output/1/volume", [&] (auto& a) { return is (a, controller->layout.outputs[0].volumeDb); }));
    const auto sent = surface.count ("/tolvane/output/1/volume") - before;
    // The lower bound shows that values flowed during the drag and not just at its end. The upper
    // one uses the measured time, since pumping can take longer than asked: 1000 ms allow 30 + 3 =
    // 33 messages.
    EXPECT_GE (sent, 5);
    EXPECT_LE (sent, (int) (elapsed / 1000.0 * 30.0) + 3);
}

TEST_F (OscServerTest, metersGoOnlyToSurfacesThatAskedForThem)
{
    auto& s = server();
    Surface plain, metered;
    plain.send (s.port(), { "/tolvane/subscribe", { OscArgument::integer (plain.port()) } });
    metered.send (s.port(), { "/tolvane/subscribe/meters", { OscArgument::integer (metered.port()) } });

    ASSERT_TRUE (metered.waitFor ("/tolvane/output/1/level", [] (auto& a) { return std::isfinite (a.number) && a.number <= 0.0; }));
    pumpFor (1000);
    const auto levels = metered.count ("/tolvane/output/2/level");
    // Levels have their own, slower pace than the other feedback: at most 25 in a little over a
    // second.
    EXPECT_GE (levels, 5);
    EXPECT_LE (levels, 25);
    EXPECT_EQ (plain.count ("/tolvane/output/1/level"), 0);

    metered.send (s.port(), { "/tolvane/subscribe/meters", { OscArgument::integer (0) } });
    // Lets the request arrive and levels already on their way come in, so that the count taken
    // next is final.
    pumpFor (200);
    const auto after = metered.count ("/tolvane/output/2/level");
    pumpFor (300);
    EXPECT_EQ (metered.count ("/tolvane/output/2/level"), after);
    // Ending the meters does not end the subscription, so both surfaces are still listed.
    EXPECT_EQ (s.subscribers().size(), 2u);
}

TEST_F (OscServerTest, badMessagesAreIgnoredCountedAndReportedOncePerPeriod)
{
    auto& s = server();
    Surface surface;
    // The whole layout as text, so that a change made anywhere by one of the bad messages shows up
    // in one comparison.
    const auto text = controller->layout.toText();

    surface.sendRaw (s.port(), { '/', 'x', 0 });                                                    // malformed
    surface.send (s.port(), { "/tolvane/input/9/1/volume", { OscArgument::real (0) } });             // out of range
    surface.send (s.port(), { "/tolvane/output/1/volume", { OscArgument::string ("-6") } });         // wrong type
    surface.send (s.port(), { "/tolvane/output/1/volume", { OscArgument { 'f', std::nan (""), {} } } }); // not finite
    surface.send (s.port(), { "/tolvane/preset", { OscArgument::string ("../Tolvane State") } });   // no such preset
    surface.send (s.port(), { "/elsewhere", {} });                                                  // unknown

    // The messages arrive one by one over the socket, so the checks below wait until all six have
    // been counted.
    ASSERT_TRUE (pumpUntil ([&] { return s.ignored() == 6; }, 5000));
    EXPECT_EQ (controller->layout.toText(), text);
    EXPECT_EQ (lines.size(), 1u) << "one line at once, the rest after the period";
    EXPECT_FALSE (actions->streamOpen());
}
} // namespace
} // namespace tl::remote
