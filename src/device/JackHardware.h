#pragma once

#include "device/AudioHardware.h"
#include "device/MidiPorts.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tl::device
{
struct JackDevice;

/** The audio hardware over a JACK server (JACK2, or PipeWire's JACK layer).

    Every JACK client with audio ports, except Tolvane's own, is a device: its
    output ports are the device's input channels and its input ports its
    output channels, in the client's own order (JACK_METADATA_ORDER where it
    set one, else the order it registered them). A port's client is the one
    the server knows, so a client name may contain ':'. The UID comes from the
    client name alone, so a layout finds "system" or a program again after a
    restart; a client that comes back gets a new ID, as a replugged device
    does, so a running session notices that its connections went with it.

    Property reads are answered from a snapshot that a thread of the backend
    refreshes when the server reports a change; listeners are called on that
    thread too, never on JACK's threads. An aggregate, or a plain device whose
    I/O procedure is created, is Tolvane's own JACK client with one port per
    channel; when it starts, the ports of the channels the session uses are
    connected to the members' ports, and connections someone else removes are
    made again. Its process callback calls the procedure on buffer lists that
    point at the port buffers; its latency callback tells JACK what feeds each
    port (the session's routes, and a limiter's look-ahead).

    Every JACK call that may wait for the server runs on the backend's thread;
    the message thread waits for it about a second at most, and then counts
    the server as not answering (its devices gone) until it answers again.
    A monitoring client (opened without ever starting a server) watches the
    graph; when the server goes, every client of ours is closed before any
    other is opened, every device vanishes, and the backend tries again every
    few seconds until a server answers.

    The monitoring client also carries Tolvane's MIDI ports for remote
    control, "midi_in" and "midi_out": they come and go with it, so they
    stay through sessions that start and stop, come back with a server that
    returns, and are never a device. */
class JackHardware final : public AudioHardware,
                           public MidiPorts
{
public:
    /** Seconds between attempts to reach a server while none answers. */
    static constexpr int retrySeconds = 2;

    /** Talks to the server named `serverName`, or to the default one
        (JACK_DEFAULT_SERVER, else "default") when it is empty. Returns at
        once; the devices show once the first snapshot is taken. */
    explicit JackHardware (std::string serverName = {});
    ~JackHardware() override;

    JackHardware (const JackHardware&) = delete;
    JackHardware& operator= (const JackHardware&) = delete;

    /** Whether a JACK server answers now; never starts one. Any thread.
        Waits as long as the server takes: a frozen one holds the caller. */
    static bool serverRunning (const std::string& serverName = {});

    enum class ServerAnswer
    {
        none,        ///< no server runs
        running,     ///< one answered in time
        notAnswering ///< one may be there, but said nothing in time
    };

    /** Asks whether a JACK server runs, waiting at most `limit`; never starts
        one. The question runs on a thread of its own: a libjack call cannot be
        cancelled, so when the server does not answer in time that thread is
        left behind, holding only what it owns, and ends by itself (closing
        what it opened) if the server ever answers. Any thread. */
    static ServerAnswer askServer (std::chrono::milliseconds limit, const std::string& serverName = {});

    /** The UID of a client's device. */
    static std::string uidFor (const std::string& clientName);

    /** Whether the monitoring client is connected to a server. Any thread. */
    bool connected() const;

    /** Xruns the server reported while this backend was connected. Any thread. */
    std::int64_t xrunCount() const;

    /** How many times the graph has been read from the server, to see that
        nothing reads it when nothing in it changed (an xrun). Any thread. */
    std::uint64_t scanCount() const;

    /** The JACK ports behind a device's channels, in channel order: its
        output ports for the input scope, its input ports for the output scope. */
    std::vector<std::string> channelPorts (AudioObjectID device, AudioObjectPropertyScope scope) const;

    /** Asks for a fresh snapshot and waits until it is taken and its
        notifications are delivered, or `limit` passes (a server that does not
        answer holds the backend's thread). Not from a listener. */
    void refresh (std::chrono::milliseconds limit = std::chrono::seconds (10));

    //==============================================================================
    OSStatus getPropertyDataSize (AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32& size) override;
    OSStatus getPropertyData (AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32& size, void* data) override;
    OSStatus getStringProperty (AudioObjectID object, const AudioObjectPropertyAddress& address, std::string& value) override;
    OSStatus setPropertyData (AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32 size, const void* data) override;
    OSStatus addPropertyListener (AudioObjectID object, const AudioObjectPropertyAddress& address,
                                  AudioObjectPropertyListenerProc listener, void* clientData) override;
    OSStatus removePropertyListener (AudioObjectID object, const AudioObjectPropertyAddress& address,
                                     AudioObjectPropertyListenerProc listener, void* clientData) override;
    OSStatus createAggregateDevice (const AggregateDescription& description, AudioObjectID& device) override;
    OSStatus destroyAggregateDevice (AudioObjectID device) override;
    OSStatus createIOProcID (AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                             AudioDeviceIOProcID& procId) override;
    OSStatus startDevice (AudioObjectID device, AudioDeviceIOProcID procId) override;
    OSStatus stopDevice (AudioObjectID device, AudioDeviceIOProcID procId) override;
    OSStatus destroyIOProcID (AudioObjectID device, AudioDeviceIOProcID procId) override;
    void setSignalPaths (AudioObjectID device, AudioDeviceIOProcID procId, const SignalPaths& paths) override;
    int processId() override;
    void sleepMilliseconds (int milliseconds) override;
    MidiPorts* midiPorts() noexcept override { return this; }

    //==============================================================================
    /** The JACK client that carries the MIDI ports; its name may get a
        suffix from the server when another Tolvane runs. */
    static constexpr const char* controlClientName = "Tolvane control";
    static constexpr const char* midiInName = "midi_in";
    static constexpr const char* midiOutName = "midi_out";

    std::string midiPortName() const override { return "JACK MIDI"; }
    void listenToMidi (bool listen) override;
    std::size_t receiveMidi (MidiBytes* into, std::size_t max) override;
    bool sendMidi (const MidiBytes& message) override;
    std::uint64_t midiOutConnections() const override;
    bool midiInConnected() const override;

    /** The full JACK names of the MIDI ports now ("Tolvane control:midi_in"),
        empty while no server answers. Any thread. */
    std::pair<std::string, std::string> midiPortNames() const;

    struct Impl;
    struct Client;

private:
    std::unique_ptr<Impl> impl;

    OSStatus openOnWorker (const std::shared_ptr<Client>& client, const std::vector<JackDevice>& members);
    OSStatus closeOnWorker (const std::shared_ptr<Client>& client);
};
} // namespace tl::device
