#pragma once

// The parts of JackHardware that its two source files share: the snapshot of
// the graph (JackHardware.cpp) and Tolvane's own I/O clients (JackClient.cpp).

#include "device/JackHardware.h"

#include <jack/jack.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tl::device
{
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

/** "a:b" -> "a"; the whole name when there is no colon. */
std::string clientOfPort (const std::string& portName);

/** Natural order of names: digit runs compare as numbers ("capture_2" before "capture_10"). */
bool naturalLess (const std::string& a, const std::string& b);

/** Opens a client that never starts a server; nullptr when none answers.
    A probe says nothing on the terminal when no server answers. */
jack_client_t* openClient (const char* name, const std::string& serverName, bool probe = false);

/** Tolvane's own client for one I/O device: an aggregate, or a plain device
    whose I/O procedure was created. Its ports are connected to the members'
    ports in channel order; its process callback runs the I/O procedure. */
struct JackHardware::Client
{
    AudioObjectID id = 0;
    bool aggregate = false;
    std::string uid;
    std::string name; ///< the JACK client's actual name
    std::vector<AudioObjectID> members; ///< device IDs at creation, output device first
    std::vector<std::string> memberClients;

    std::mutex handleMutex; ///< guards `jack` being closed by the message thread or the worker
    jack_client_t* jack = nullptr;
    std::vector<jack_port_t*> inputs;
    std::vector<jack_port_t*> outputs;
    /** Outputs of the members other than the output device: reported, as an
        aggregate has them, but carried nowhere (null buffers). */
    int extraOutputs = 0;
    std::vector<std::pair<std::string, std::string>> connections;

    // Built once, so the process callback only writes the data pointers.
    std::vector<std::uint64_t> inputStorage, outputStorage;
    AudioBufferList* inputList = nullptr;
    AudioBufferList* outputList = nullptr;

    std::atomic<AudioDeviceIOProc> proc { nullptr };
    std::atomic<void*> clientData { nullptr };
    std::atomic<bool> running { false };
    std::atomic<bool> lost { false };
    std::atomic<int> busy { 0 };
    bool renumbered = false; ///< its members got new IDs after it was lost; under the owner's mutex

    Impl* owner = nullptr;

    /** Opens the client, registers and connects its ports; a status on failure. Message thread. */
    OSStatus open (const std::vector<JackDevice>& memberDevices, const std::string& serverName);

    /** Disconnects and closes the client; the process callback has ended when
        it returns. Message thread, or the worker when the server went. */
    void close();

    /** Waits until a process cycle under way has finished. Message thread. */
    void waitForCycle() const;

    /** JACK's process callback. Called on JACK's process thread; never allocates or locks. */
    static int process (jack_nframes_t frames, void* arg) noexcept;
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
        clientLostEvent = 16
    };

    const std::string serverName;

    // Guards everything below up to the worker's own state. No JACK call is
    // made while it is held, so JACK's threads never wait for it.
    mutable std::mutex mutex;
    JackSnapshot snapshot;
    AudioObjectID nextId = 100;
    std::vector<ListenerEntry> listeners;
    std::map<AudioObjectID, std::shared_ptr<Client>> clients; ///< shared: the worker closes them when the server goes
    std::set<std::string> ownNames; ///< our clients' names: never devices
    std::uint64_t refreshesAsked = 0, refreshesDone = 0;
    std::condition_variable refreshed;
    bool quitting = false;

    // Set from JACK's threads without a lock; the worker polls them too, so
    // a wake-up lost between its check and its wait costs one short period.
    std::atomic<unsigned> events { 0 };
    std::atomic<int> pendingXruns { 0 };
    std::condition_variable wake;

    std::atomic<std::int64_t> xruns { 0 };
    std::atomic<bool> connected { false };

    std::mutex deliveryMutex; ///< held while a listener runs
    jack_client_t* monitor = nullptr; ///< the worker's only
    std::thread worker;

    void raise (unsigned event);
    void run();
    bool openMonitor();
    void closeMonitor();
    JackSnapshot scan();
    std::vector<Notice> publish (JackSnapshot next, unsigned happened, int overloads);
    void deliver (const std::vector<Notice>& notices);

    /** The aggregate with this ID, or nullptr. Under `mutex`. */
    const Client* clientFor (AudioObjectID id) const;

    /** The client of `device` running `procId`, or nullptr. Takes `mutex`. */
    std::shared_ptr<Client> clientWith (AudioObjectID device, AudioDeviceIOProcID procId) const;
};
} // namespace tl::device
