#pragma once

#include "remote/Actions.h"
#include "remote/Feedback.h"
#include "remote/OscCommand.h"
#include "remote/Pacing.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace tl::remote
{
/** OSC over UDP: takes commands on one port and sends every change, whatever
    made it, to the surfaces that subscribed, from the same port. The socket
    is read on a thread of its own that only queues packets; decoding and
    everything after it run on the message thread. Nothing here reaches the
    audio thread or, from the network, any file.
    Message thread only, except the reader thread inside. */
class OscServer final : public juce::ChangeListener,
                        private juce::AsyncUpdater,
                        private juce::MultiTimer
{
public:
    static constexpr int maxSubscribers = 16;
    static constexpr double messagesPerSecond = 30.0;
    static constexpr int meterIntervalMs = 66; // 15 Hz
    static constexpr int faultPeriodMs = 10000;

    /** Binds `port` on 127.0.0.1, or on every interface with `otherMachines`.
        isOpen() says whether that worked. */
    OscServer (Actions& actions, int port, bool otherMachines);
    ~OscServer() override;

    bool isOpen() const noexcept { return open; }
    int port() const noexcept { return boundPort; }

    struct Subscriber
    {
        juce::String host;
        int port = 0;
        bool meters = false;
    };
    const std::vector<Subscriber>& subscribers() const noexcept { return subscriberList; }

    /** Ignored messages since start. */
    long long ignored() const noexcept { return faults.total(); }

    /** Where the lines about ignored messages go; stderr unless replaced (tests). */
    std::function<void (const std::string&)> printLine;

    /** Handles one packet as if it had arrived from host:port. Message thread. */
    void receive (const void* data, std::size_t size, const juce::String& host, int port);

    void changeListenerCallback (juce::ChangeBroadcaster*) override;

private:
    class Reader;
    struct Packet
    {
        std::vector<char> bytes;
        juce::String host;
        int port = 0;
    };

    void handleAsyncUpdate() override;
    void timerCallback (int id) override;

    void apply (const OscCommand& command, const OscMessage& message, const juce::String& host, int port);
    void fault (OscCommand::Fault why, const std::string& address);
    void subscribe (const juce::String& host, int port, bool meters, int senderPort);
    void unsubscribe (const juce::String& host, int senderPort, bool metersOnly);
    void sendTo (const Subscriber& to, const OscMessage& message);
    void sendToAll (const OscMessage& message);
    void sendChanges();
    void sendMeters();
    double now() const;

    Actions& actions;
    Patchbay& patchbay;
    bool open = false;
    int boundPort = 0;
    std::unique_ptr<juce::DatagramSocket> socket;
    std::unique_ptr<Reader> reader;

    juce::CriticalSection queueLock;
    std::deque<Packet> queue; // guarded by queueLock
    static constexpr std::size_t maxQueued = 1024;
    std::atomic<int> dropped { 0 };

    std::vector<Subscriber> subscriberList;
    OscValues shown;
    bool shownValid = false;
    Throttle throttle { 1000.0 / messagesPerSecond };
    std::map<std::string, OscMessage> held;
    FaultReport faults { (double) faultPeriodMs, "OSC message" };

    JUCE_DECLARE_NON_COPYABLE (OscServer)
};
} // namespace tl::remote
