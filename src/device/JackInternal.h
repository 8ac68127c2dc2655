#pragma once

// The parts of JackHardware that its source files share: the snapshot of the
// graph (JackHardware.cpp), the backend's thread (JackWorker.cpp) and
// Tolvane's own I/O clients (JackClient.cpp).

#include "device/JackHardware.h"

#include <jack/jack.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>
#include <vector>

namespace tl::device
{
/** Runs a callback of ours on one of libjack's threads with cancellation off.

    libjack ends its threads with an asynchronous pthread_cancel, which can
    land on any instruction: inside a noexcept frame (the process cycle, a
    condition variable's notify) the unwinding aborts the whole program, and
    elsewhere it can leave a mutex held or a cycle half counted. A cancel that
    arrives meanwhile takes effect as this returns, in this frame, which may
    be unwound: so neither this nor its caller may be noexcept, and neither
    keeps AddressSanitizer's guard zones on the stack, as an unwinding it
    cannot see would leave them behind for the thread's last steps. */
template <typename Fn>
[[gnu::no_sanitize_address]] auto uncancellable (Fn&& fn)
{
    int previous = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate (PTHREAD_CANCEL_DISABLE, &previous);
    if constexpr (std::is_void_v<decltype (fn())>)
    {
        fn();
        pthread_setcancelstate (previous, nullptr);
    }
    else
    {
        const auto result = fn();
        pthread_setcancelstate (previous, nullptr);
        return result;
    }
}

/** One JACK client seen as a device. */
struct JackDevice
{
    AudioObjectID id = 0;
    std::string client;
    std::string uid;
    std::string name;
    std::vector<std::string> sources; ///< its output ports, full names: our input channels
    std::vector<std::string> sinks;   ///< its input ports, full names: our output channels
    UInt32 inputLatency = 0;
    UInt32 outputLatency = 0;
};

/** What the backend knows of the server, as of its last refresh. */
struct JackSnapshot
{
    bool connected = false;
    double sampleRate = 0.0;
    UInt32 bufferFrames = 0;
    std::vector<JackDevice> devices;

    const JackDevice* find (AudioObjectID id) const;
};

/** Natural order of names: digit runs compare as numbers ("capture_2" before "capture_10"). */
bool naturalLess (const std::string& a, const std::string& b);

/** One port of a device as the scan finds it, for ordering the device's channels. */
struct JackPortEntry
{
    std::string name;
    bool hasOrder = false; ///< the client set JACK_METADATA_ORDER on it
    long long order = 0;
    std::size_t registered = 0; ///< its place in the server's list: the order the client registered it
};

/** The device's channel order: by JACK_METADATA_ORDER where the client set it
    (those first), else by registration; equal orders by natural name order. */
void sortPorts (std::vector<JackPortEntry>& ports);

/** The client that owns `portName`, among the names `isClient` accepts: the
    longest prefix before a ':' that is a client, since client names may
    contain ':' themselves; the part before the first ':' when none is. */
std::string ownerOfPort (const std::string& portName, const std::function<bool (const std::string&)>& isClient);

/** Opens a client that never starts a server; nullptr when none answers.
    A probe says nothing on the terminal when no server answers. */
jack_client_t* openClient (const char* name, const std::string& serverName, bool probe = false);

/** Whether libjack said that it freed the clients of a dead server (it does
    so inside the next jack_client_open); cleared by the call. */
bool libjackDroppedClients();

/** Tolvane's own client for one I/O device: an aggregate, or a plain device
    whose I/O procedure was created. Its ports are connected to the members'
    ports in channel order when it starts; its process callback runs the I/O
    procedure. The handle is opened, connected and closed only on the
    backend's thread. */
struct JackHardware::Client
{
    AudioObjectID id = 0;
    bool aggregate = false;
    std::string uid;
    std::string name; ///< the JACK client's actual name
    std::vector<AudioObjectID> members; ///< device IDs at creation, output device first
    std::vector<std::string> memberClients;

    jack_client_t* jack = nullptr;
    std::vector<jack_port_t*> inputs;
    std::vector<jack_port_t*> outputs;
    std::vector<std::string> inputSources; ///< per input port, the member port it carries
    std::vector<std::string> outputSinks;  ///< per output port, the member port it feeds
    /** Outputs of the members other than the output device: reported, as an
        aggregate has them, but carried nowhere (null buffers). */
    int extraOutputs = 0;

    /** The connections made at the start, ours to keep: (from, to). Worker only. */
    std::vector<std::pair<std::string, std::string>> connections;

    // Built once, so the process callback only writes the data pointers.
    std::vector<std::uint64_t> inputStorage, outputStorage;
    AudioBufferList* inputList = nullptr;
    AudioBufferList* outputList = nullptr;

    std::mutex pathsMutex; ///< the latency callback's; never held across a JACK call
    SignalPaths paths;
    bool hasPaths = false;

    std::atomic<AudioDeviceIOProc> proc { nullptr };
    std::atomic<void*> clientData { nullptr };
    std::atomic<bool> running { false };
    std::atomic<bool> lost { false };
    std::atomic<int> busy { 0 };
    bool renumbered = false; ///< its members got new IDs after it was lost; under the owner's mutex

    Impl* owner = nullptr;

    /** Opens the client and registers its ports; a status on failure. Worker. */
    OSStatus open (const std::vector<JackDevice>& memberDevices);

    /** Connects the ports of the channels in use to the members'. Worker. */
    void connect();

    /** Makes again those of its connections that someone else removed, while
        the port at the other end is still there; how many. Worker. */
    int restoreConnections();

    /** Deactivates and closes the client; the process callback has ended
        when it returns. Worker. */
    void close();

    /** Forgets a handle libjack already freed, calling nothing on it. Worker. */
    void forget();

    /** Waits until a process cycle under way has finished. */
    void waitForCycle() const;

    /** JACK's process callback. Called on JACK's process thread; never
        allocates or locks. Not noexcept: JACK may cancel its thread as the
        cycle ends (see uncancellable). */
    [[gnu::no_sanitize_address]] static int process (jack_nframes_t frames, void* arg);

    /** One cycle, run with cancellation off. */
    int runCycle (jack_nframes_t frames) noexcept;

    /** JACK's latency callback: what feeds each port, in each direction. */
    [[gnu::no_sanitize_address]] static void latency (jack_latency_callback_mode_t mode, void* arg);
    void reportLatency (jack_latency_callback_mode_t mode);
};

struct JackHardware::Impl
{
    explicit Impl (std::string server);
    ~Impl();

    struct ListenerEntry
    {
        AudioObjectID object;
        AudioObjectPropertyAddress address;
        AudioObjectPropertyListenerProc proc;
        void* clientData;
    };

    struct Notice
    {
        AudioObjectID object;
        AudioObjectPropertyAddress address;
    };

    enum Event : unsigned
    {
        graphEvent = 1,
        rateEvent = 2,
        bufferEvent = 4,
        serverLostEvent = 8,
        clientLostEvent = 16,
        connectionEvent = 32,
        latencyEvent = 64,
        midiConnectionEvent = 128
    };

    /** Work for the backend's thread that the message thread waits for, up to a bound. */
    struct Job
    {
        std::function<OSStatus()> work;
        std::function<void()> undo; ///< when the caller stopped waiting for it
        OSStatus status = kAudioHardwareNotRunningError;
        bool done = false;
        bool abandoned = false;
    };

    /** How long the message thread waits for the server before it counts as not answering. */
    static constexpr auto answerTime = std::chrono::milliseconds (1000);

    const std::string serverName;

    // Guards everything below up to the worker's own state. No JACK call is
    // made while it is held; JACK's threads take it only to raise an event.
    mutable std::mutex mutex;
    JackSnapshot snapshot;
    AudioObjectID nextId = 100;
    std::vector<ListenerEntry> listeners;
    std::map<AudioObjectID, std::shared_ptr<Client>> clients;
    std::set<std::string> ownNames; ///< our clients' names: never devices
    std::uint64_t refreshesAsked = 0, refreshesDone = 0;
    std::condition_variable refreshed;
    bool quitting = false;
    bool finished = false; ///< the worker has left its loop
    unsigned events = 0;
    int pendingXruns = 0;
    std::deque<std::shared_ptr<Job>> jobs;
    std::condition_variable jobDone;
    bool answering = true; ///< false from a job that outran answerTime until the worker is back
    std::condition_variable wake;

    /** Counts the worker's answers from the server within a job (a port
        registered, a connection made), so a long job that is answered all
        along is waited for, and only one that hears nothing times out. */
    std::atomic<std::uint64_t> answers { 0 };

    std::atomic<std::int64_t> xruns { 0 };
    std::atomic<std::uint64_t> scans { 0 };
    std::atomic<bool> connected { false };

    std::mutex deliveryMutex; ///< held while a listener runs
    std::thread worker;

    // MIDI through the monitor's ports. The ports are set on the worker
    // before the monitor is activated and cleared after it is closed, so its
    // callbacks see them fixed (atomic only because JACK's threads learn of
    // that through the server, which no race detector sees); the rings are
    // the process callback's only exchange with the message thread.
    static constexpr std::size_t midiQueueSize = 1024;
    std::atomic<jack_client_t*> midiClient { nullptr };
    std::atomic<jack_port_t*> midiIn { nullptr };
    std::atomic<jack_port_t*> midiOut { nullptr };
    std::string midiInPort, midiOutPort; ///< their full names; under `mutex`
    WaitFreeRing<MidiBytes, midiQueueSize> midiReceived; ///< process thread to the consumer
    WaitFreeRing<MidiBytes, midiQueueSize> midiToSend;   ///< the producer to the process thread
    std::atomic<bool> midiListening { false };
    std::atomic<std::uint64_t> midiOutConnected { 0 };
    std::atomic<bool> midiInFed { false }; ///< something is connected to midi_in

    /** Notes a connection made or removed at a MIDI port. JACK's notification thread. */
    void noteConnection (jack_port_id_t a, jack_port_id_t b, bool made);

    /** The connections of the MIDI ports as last seen, by our port's short
        name and the other port's full name: when the server goes, they are
        what is made again once it and the other ports are back. Worker only. */
    std::vector<std::pair<std::string, std::string>> midiConnections, midiToReconnect;

    /** Makes again what a server that went took, where the other port is
        back, then notes the connections there are now. Worker. */
    void keepMidiConnections();

    // The worker's own.
    jack_client_t* monitor = nullptr;
    std::vector<std::shared_ptr<Client>> open; ///< every client of ours holding a handle
    std::string monitorClientName;

    void raise (unsigned event);
    void countXrun();
    void run();
    bool openMonitor();
    void closeMonitor();
    /** Registers the MIDI ports on the monitor and sets its process callback; before it is activated. */
    void openMidiPorts();
    /** Forgets the MIDI ports once the monitor is closed or freed. */
    void forgetMidiPorts();
    void closeEverything();
    jack_client_t* openJack (const char* name, bool probe);
    void forgetEverything();
    void closeClient (const std::shared_ptr<Client>& client);
    OSStatus openJob (const std::shared_ptr<Client>& client, const std::vector<JackDevice>& members);
    void runJob (const std::shared_ptr<Job>& job);
    void restoreConnections();
    JackSnapshot scan();
    std::vector<Notice> publish (JackSnapshot next, unsigned happened);
    std::vector<Notice> overloadNotices (int overloads) const;
    void deliver (const std::vector<Notice>& notices);

    /** Runs `work` on the worker and waits for it, as long as the server
        answers within answerTime each time. When it does not, the server
        counts as not answering: its devices are
        gone until the worker is back, and `undo` runs after `work` there. */
    OSStatus call (std::function<OSStatus()> work, std::function<void()> undo = {});

    /** The monitor's process callback: copies MIDI between the ports and the
        rings, nothing more. Called on JACK's process thread; never allocates or locks. */
    [[gnu::no_sanitize_address]] static int processMidi (jack_nframes_t frames, void* arg);
    int runMidiCycle (jack_nframes_t frames) noexcept;

    /** Stops the worker, letting it close every client first; false when it
        does not come back in time (stuck in a server that does not answer). */
    bool stopWorker();

    /** The aggregate with this ID, or nullptr. Under `mutex`. */
    const Client* clientFor (AudioObjectID id) const;

    /** The client of `device` running `procId`, or nullptr. Takes `mutex`. */
    std::shared_ptr<Client> clientWith (AudioObjectID device, AudioDeviceIOProcID procId) const;
};
} // namespace tl::device
