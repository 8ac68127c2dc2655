/*
 * Carries commands in and changes out. The reader thread puts packets in a locked queue; the
 * message thread decodes them, turns each message into a command and calls the matching action. In
 * the other direction, a change notice makes the current values get compared with the snapshot in
 * `shown`, and each difference is either sent at once or parked in `held` until the flush timer
 * finds it due. The reader touches only the socket, the queue with its lock, the drop counter and
 * the async trigger; subscribers, snapshot and throttle have no lock and belong to the message
 * thread.
 */
#include "remote/OscServer.h"

#include "device/RouteTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tl::remote
{
namespace
{
constexpr int flushTimer = 1;
constexpr int meterTimer = 2;
constexpr int faultTimer = 3;
// Shorter than the throttle's interval of 1000 / 30 = 33.3 ms, so a held value leaves soon after
// it falls due.
constexpr int flushIntervalMs = 10;
// Also stands for silence, whose logarithm would be minus infinity.
constexpr float meterFloorDb = -120.0f;
} // namespace

/** Reads the socket and queues what arrives; the message thread does the rest. */
class OscServer::Reader final : public juce::Thread
{
public:
    explicit Reader (OscServer& o) : juce::Thread ("Tolvane OSC"), owner (o) {}

    void run() override
    {
        // Larger than any UDP payload, so no datagram is cut short.
        std::vector<char> buffer (65536);

        while (! threadShouldExit())
        {
            // The wait is bounded so that the exit flag is looked at again at least about every
            // 100 ms.
            const auto ready = owner.socket->waitUntilReady (true, 100);

            if (ready < 0)
                return; // the socket was shut down

            if (ready == 0)
                continue;

            juce::String host;
            int port = 0;
            const auto size = owner.socket->read (buffer.data(), (int) buffer.size(), false, host, port);

            if (size <= 0)
                continue;

            {
                const juce::ScopedLock lock (owner.queueLock);

                if (owner.queue.size() >= maxQueued)
                {
                    // No trigger is needed here: a full queue means an update is still to come for
                    // the packets in it, and that update reads the counter after taking the queue.
                    owner.dropped.fetch_add (1);
                    continue;
                }

                owner.queue.push_back ({ std::vector<char> (buffer.data(), buffer.data() + size), host, port });
            }

            // Triggers merge while one is pending, so a single callback may have to serve many
            // packets.
            owner.triggerAsyncUpdate();
        }
    }

private:
    OscServer& owner;
};

OscServer::OscServer (Actions& a, int port, bool otherMachines)
    : actions (a),
      patchbay (a.patchbay),
      socket (std::make_unique<juce::DatagramSocket> (false))
{
    // Without port reuse a second program on the same port is refused,
    // instead of the two sharing its messages at random.
    socket->setEnablePortReuse (false);
    // Port 0 is refused because binding to it would let the system pick a port.
    open = port > 0 && port <= 65535
        && (otherMachines ? socket->bindToPort (port) : socket->bindToPort (port, "127.0.0.1"));

    // A failed bind leaves the object inert: no reader, no change listener, no printLine, and
    // port() stays 0.
    if (! open)
        return;

    boundPort = socket->getBoundPort();
    printLine = [] (const std::string& line) { std::fprintf (stderr, "%s\n", line.c_str()); };
    patchbay.addChangeListener (this);
    // The reader starts last, since from then on a second thread uses the socket and the queue.
    reader = std::make_unique<Reader> (*this);
    reader->startThread();
}

OscServer::~OscServer()
{
    if (reader != nullptr)
    {
        // The flag is set before the shutdown wakes the reader, so the loop finds it on its next
        // turn.
        reader->signalThreadShouldExit();
        socket->shutdown();
        reader->stopThread (2000);
    }

    patchbay.removeChangeListener (this);
    // This comes after the reader has stopped, because a running reader could trigger another
    // update right after the cancel.
    cancelPendingUpdate();
    stopTimer (flushTimer);
    stopTimer (meterTimer);
    stopTimer (faultTimer);
}

double OscServer::now() const
{
    return juce::Time::getMillisecondCounterHiRes();
}

void OscServer::handleAsyncUpdate()
{
    // Swapping keeps the lock short: the reader can go on queueing while these packets are
    // decoded.
    std::deque<Packet> arrived;
    {
        const juce::ScopedLock lock (queueLock);
        arrived.swap (queue);
    }

    // Each lost packet is recorded singly so that ignored() counts it; the report still sums them
    // up in few lines.
    for (int lost = dropped.exchange (0); lost > 0; --lost)
        fault (OscCommand::Fault::malformed, "(dropped: too many at once)");

    for (const auto& packet : arrived)
        receive (packet.bytes.data(), packet.bytes.size(), packet.host, packet.port);
}

// Broken encoding loses the whole packet, but a message that decodes and then fails to parse is
// only reported, and the ones after it still run.
void OscServer::receive (const void* data, std::size_t size, const juce::String& host, int port)
{
    const auto messages = decodeOsc (data, size);

    if (! messages.has_value())
        return fault (OscCommand::Fault::malformed, {});

    for (const auto& message : *messages)
    {
        const auto command = parseOscCommand (message, patchbay.layout);

        if (command.fault != OscCommand::Fault::none)
            fault (command.fault, message.address);
        else
            apply (command, message, host, port);
    }
}

void OscServer::apply (const OscCommand& command, const OscMessage& message, const juce::String& host, int port)
{
    using Kind = OscCommand::Kind;
    // Used by the mute, limiter and route cases; any value other than zero means on.
    const bool on = command.value != 0.0f;

    switch (command.kind)
    {
        case Kind::inputVolume:   actions.setInputVolumeDb (command.device, command.channel, command.value); break;
        case Kind::inputTrim:     actions.setInputTrimDb (command.device, command.channel, command.value); break;
        case Kind::inputMute:     actions.setInputMuted (command.device, command.channel, on); break;
        case Kind::outputVolume:  actions.setOutputVolumeDb (command.channel, command.value); break;
        case Kind::outputMute:    actions.setOutputMuted (command.channel, on); break;
        case Kind::outputLimiter: actions.setOutputLimiter (command.channel, on); break;
        case Kind::route:         actions.setRoute (command.device, command.channel, command.output, on); break;
        case Kind::undo:          actions.undo(); break;
        case Kind::redo:          actions.redo(); break;
        case Kind::preset:
            if (! actions.loadPreset (juce::String::fromUTF8 (command.name.c_str())))
                fault (OscCommand::Fault::unknownPreset, message.address + " " + command.name);
            break;
        // Entries are matched by host alone, so a request from any port of a machine reaches all
        // its subscriptions, and a machine without one gets nothing.
        case Kind::dump:
        {
            // Only to the sender's subscriptions: answering a lone packet with
            // hundreds would let a forged sender aim them at someone else.
            for (const auto& m : everyValue (patchbay.layout, patchbay.currentPreset.toStdString()))
                for (const auto& s : subscriberList)
                    if (s.host == host)
                        sendTo (s, m);
            break;
        }
        // `command.value` is the port to send to, with 0 meaning unsubscribe, while `port` is the
        // one the packet came from.
        case Kind::subscribe:       subscribe (host, (int) command.value, false, port); break;
        case Kind::subscribeMeters: subscribe (host, (int) command.value, true, port); break;
        case Kind::pressRelease:
        case Kind::none:            break;
    }
}

// The first fault prints at once; one that follows 3 s later waits for the timer to find the 10 s
// period over. Each held-back fault restarts the one-second countdown, yet a steady stream still
// gets its line, because record() prints too once the period has passed.
void OscServer::fault (OscCommand::Fault why, const std::string& address)
{
    if (auto line = faults.record (describe (why), address, now()))
    {
        if (printLine)
            printLine (*line);
    }
    else
    {
        startTimer (faultTimer, 1000);
    }
}

void OscServer::subscribe (const juce::String& host, int port, bool meters, int senderPort)
{
    if (port == 0)
        return unsubscribe (host, senderPort, meters);

    for (auto& s : subscriberList)
    {
        // Host and port together identify a subscription. Asking again updates the entry instead
        // of adding a second one, which would get every change twice, and sends the full set once
        // more.
        if (s.host == host && s.port == port)
        {
            // A plain subscribe never takes away meters that were asked for earlier.
            s.meters = s.meters || meters;
            sendChanges();
            for (const auto& m : everyValue (patchbay.layout, patchbay.currentPreset.toStdString()))
                sendTo (s, m);
            if (meters)
                startTimer (meterTimer, meterIntervalMs);
            return;
        }
    }

    // A surface that comes back on another port leaves its old entry behind:
    // the oldest entry gives way rather than the newcomer.
    if ((int) subscriberList.size() >= maxSubscribers)
        subscriberList.erase (subscriberList.begin());

    // Whatever the others have not heard yet goes out first, so the newcomer
    // starts from the same values as they do.
    sendChanges();
    subscriberList.push_back ({ host, port, meters });

    for (const auto& m : everyValue (patchbay.layout, patchbay.currentPreset.toStdString()))
        sendTo (subscriberList.back(), m);

    if (meters)
        startTimer (meterTimer, meterIntervalMs);
}

void OscServer::unsubscribe (const juce::String& host, int senderPort, bool metersOnly)
{
    // Which subscription is the sender's own is known when it sends from the
    // port it listens on, as most surfaces do; otherwise (a script sending
    // from anywhere) every subscription of its machine ends.
    const bool ownPort = std::any_of (subscriberList.begin(), subscriberList.end(),
                                      [&] (const Subscriber& s) { return s.host == host && s.port == senderPort; });
    // With entries on ports 9001 and 9002, a request sent from 9001 ends that one; a request from
    // 51000 matches neither and ends both.
    const auto isSenders = [&] (const Subscriber& s) { return s.host == host && (! ownPort || s.port == senderPort); };

    if (metersOnly)
    {
        for (auto& s : subscriberList)
            if (isSenders (s))
                s.meters = false;
    }
    else
    {
        subscriberList.erase (std::remove_if (subscriberList.begin(), subscriberList.end(), isSenders), subscriberList.end());
    }

    if (subscriberList.empty())
    {
        // The three go together: an address left in `held` without its throttle entry would never
        // fall due, and a stale snapshot would be taken for what the next subscriber knows.
        shownValid = false;
        held.clear();
        throttle.clear();
    }
}

void OscServer::sendTo (const Subscriber& to, const OscMessage& message)
{
    const auto bytes = encodeOsc (message);
    socket->write (to.host, to.port, bytes.data(), (int) bytes.size());
}

void OscServer::sendToAll (const OscMessage& message)
{
    for (const auto& s : subscriberList)
        sendTo (s, message);
}

void OscServer::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (subscriberList.empty())
        shownValid = false;
    else
        sendChanges();
}

void OscServer::sendChanges()
{
    auto values = valuesOf (patchbay.layout, patchbay.currentPreset.toStdString());

    if (! shownValid)
    {
        // Nobody listened until now: the newcomer gets everything anyway.
        shown = std::move (values);
        shownValid = true;
        return;
    }

    const auto t = now();

    // If a value changes at 0, 10 and 20 ms, the first goes out at once, the second is held and
    // the third replaces it, to leave once 33.3 ms have passed.
    for (auto& message : changesBetween (shown, values))
    {
        if (throttle.admit (message.address, t))
        {
            held.erase (message.address);
            sendToAll (message);
        }
        else
        {
            held[message.address] = std::move (message);
        }
    }

    // The snapshot moves on even for held messages. They will not show up as differences again, so
    // `held` alone still owes them.
    shown = std::move (values);

    // A running timer is left alone: restarting it would reset its countdown, and changes arriving
    // faster than every 10 ms would put off the flush.
    if (! held.empty() && ! isTimerRunning (flushTimer))
        startTimer (flushTimer, flushIntervalMs);
}

void OscServer::sendMeters()
{
    const auto* session = patchbay.session.get();

    for (int c = 0; c < (int) patchbay.layout.outputs.size() && c < device::maxSlots; ++c)
    {
        const bool live = session != nullptr && device::outputSlotOf (*session, c) >= 0;
        // Reading and resetting in one step loses no peak stored in between. It happens once per
        // output, before the subscriber loop, because a second read would find zero.
        const float peak = live ? patchbay.mix.remoteOutputPeak[(size_t) c].exchange (0.0f, std::memory_order_relaxed) : 0.0f;
        // A peak of 0.5 gives about -6 dB; zero or an output that is not live gives the floor.
        const float dB = peak > 0.0f ? std::fmax (meterFloorDb, 20.0f * std::log10 (peak)) : meterFloorDb;
        const OscMessage message { "/tolvane/output/" + std::to_string (c + 1) + "/level", { OscArgument::real (dB) } };

        for (const auto& s : subscriberList)
            if (s.meters)
                sendTo (s, message);
    }
}

void OscServer::timerCallback (int id)
{
    if (id == flushTimer)
    {
        // due() already counts these addresses as sent, so their values must go out in this pass.
        for (const auto& address : throttle.due (now()))
        {
            if (auto found = held.find (address); found != held.end())
            {
                sendToAll (found->second);
                held.erase (found);
            }
        }

        if (held.empty())
            stopTimer (flushTimer);
    }
    else if (id == meterTimer)
    {
        // Checked here rather than in unsubscribe(), so an entry pushed out by a newcomer is
        // covered as well.
        if (std::none_of (subscriberList.begin(), subscriberList.end(), [] (const Subscriber& s) { return s.meters; }))
            stopTimer (meterTimer);
        else
            sendMeters();
    }
    else if (id == faultTimer)
    {
        if (auto line = faults.flush (now()))
        {
            stopTimer (faultTimer);

            if (printLine)
                printLine (*line);
        }
    }
}
} // namespace tl::remote
