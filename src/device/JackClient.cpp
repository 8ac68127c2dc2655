// Tolvane's own JACK clients: the aggregate's ports, their connections to the
// members, and the process callback that runs the I/O procedure.

#include "device/JackInternal.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace tl::device
{
namespace
{
constexpr const char* ioClientName = "Tolvane";
constexpr std::size_t longestPortName = 200;

/** A list of `count` mono buffers in storage of its own; the data pointers
    are filled in each cycle. */
AudioBufferList* makeList (std::vector<std::uint64_t>& storage, std::size_t count)
{
    const auto bytes = offsetof (AudioBufferList, mBuffers) + sizeof (AudioBuffer) * std::max<std::size_t> (count, 1);
    storage.assign ((bytes + 7) / 8, 0);
    auto* list = reinterpret_cast<AudioBufferList*> (storage.data());
    list->mNumberBuffers = UInt32 (count);
    AudioBuffer* buffers = list->mBuffers;
    for (std::size_t i = 0; i < count; ++i)
        buffers[i] = AudioBuffer { 1, 0, nullptr };
    return list;
}

/** Our port's short name after the port it carries: "from system capture_1". */
std::string portNameFor (const char* direction, const std::string& carried)
{
    auto name = std::string (direction) + " " + carried;
    std::replace (name.begin(), name.end(), ':', ' ');
    return name.substr (0, longestPortName);
}

jack_port_t* registerPort (jack_client_t* client, const std::string& name, unsigned long flags, std::size_t index)
{
    if (auto* port = jack_port_register (client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, flags, 0))
        return port;
    // Names cut short may collide; the index keeps them apart.
    const auto numbered = name.substr (0, longestPortName - 8) + " " + std::to_string (index + 1);
    return jack_port_register (client, numbered.c_str(), JACK_DEFAULT_AUDIO_TYPE, flags, 0);
}

void onClientLost (void* arg)
{
    uncancellable ([arg]
    {
        auto* client = static_cast<JackHardware::Client*> (arg);
        client->lost = true;
        client->owner->raise (JackHardware::Impl::clientLostEvent);
    });
}

// Both shutdown callbacks, as the monitor's: PipeWire's JACK layer calls only
// the plain one.
void onClientInfoLost (jack_status_t, const char*, void* arg) { onClientLost (arg); }
} // namespace

OSStatus JackHardware::Client::open (const std::vector<JackDevice>& memberDevices)
{
    jack = owner->openJack (ioClientName, false);
    if (jack == nullptr)
        return kAudioHardwareNotRunningError;

    name = jack_get_client_name (jack);
    {
        // Before its first port shows, so the snapshot never lists it.
        const std::lock_guard<std::mutex> lock (owner->mutex);
        owner->ownNames.insert (name);
    }

    for (const auto& member : memberDevices)
    {
        memberClients.push_back (member.client);
        for (const auto& source : member.sources)
        {
            auto* port = registerPort (jack, portNameFor ("from", source), JackPortIsInput, inputs.size());
            if (port == nullptr)
                return kAudioHardwareUnspecifiedError;
            ++owner->answers;
            inputs.push_back (port);
            inputSources.push_back (source);
        }
    }

    const auto& output = memberDevices.front();
    for (const auto& sink : output.sinks)
    {
        auto* port = registerPort (jack, portNameFor ("to", sink), JackPortIsOutput, outputs.size());
        if (port == nullptr)
            return kAudioHardwareUnspecifiedError;
        ++owner->answers;
        outputs.push_back (port);
        outputSinks.push_back (sink);
    }
    for (std::size_t m = 1; m < memberDevices.size(); ++m)
        extraOutputs += int (memberDevices[m].sinks.size());

    inputList = makeList (inputStorage, inputs.size());
    outputList = makeList (outputStorage, outputs.size() + std::size_t (extraOutputs));

    jack_set_process_callback (jack, &Client::process, this);
    jack_set_latency_callback (jack, &Client::latency, this);
    jack_on_shutdown (jack, onClientLost, this);
    jack_on_info_shutdown (jack, onClientInfoLost, this);
    if (jack_activate (jack) != 0)
        return kAudioHardwareUnspecifiedError;
    return noErr;
}

void JackHardware::Client::connect()
{
    SignalPaths used;
    {
        const std::lock_guard<std::mutex> lock (pathsMutex);
        if (hasPaths)
            used = paths;
    }
    auto inUse = [] (const std::vector<bool>& flags, std::size_t i) { return flags.empty() || (i < flags.size() && flags[i]); };

    // Only the channels the session carries: a port connected for nothing
    // would still count in the latency JACK works out for the others.
    connections.clear();
    for (std::size_t i = 0; i < inputs.size(); ++i)
        if (inUse (used.inputUsed, i))
            connections.emplace_back (inputSources[i], jack_port_name (inputs[i]));
    for (std::size_t o = 0; o < outputs.size(); ++o)
        if (inUse (used.outputUsed, o))
            connections.emplace_back (jack_port_name (outputs[o]), outputSinks[o]);

    // A port that went in the meantime only leaves its channel unconnected.
    for (const auto& [from, to] : connections)
    {
        jack_connect (jack, from.c_str(), to.c_str());
        ++owner->answers;
    }
}

int JackHardware::Client::restoreConnections()
{
    int made = 0;
    for (const auto& [from, to] : connections)
    {
        auto* a = jack_port_by_name (jack, from.c_str());
        auto* b = jack_port_by_name (jack, to.c_str());
        // Only where both ends are still there: a client that left took its
        // connections with it, and that is the session's to notice.
        if (a == nullptr || b == nullptr || jack_port_connected_to (a, to.c_str()) != 0)
            continue;
        if (jack_connect (jack, from.c_str(), to.c_str()) == 0)
            ++made;
    }
    return made;
}

void JackHardware::Client::close()
{
    running = false;
    if (jack == nullptr)
        return;

    // Deactivating disconnects every port and waits for the cycle under way;
    // a client the server dropped has nothing left to deactivate.
    connections.clear();
    if (! lost.load())
    {
        jack_deactivate (jack);
        ++owner->answers;
    }
    waitForCycle();
    jack_client_close (jack);
    jack = nullptr;

    const std::lock_guard<std::mutex> ownerLock (owner->mutex);
    owner->ownNames.erase (name);
}

void JackHardware::Client::forget()
{
    running = false;
    lost = true;
    jack = nullptr;
    connections.clear();

    const std::lock_guard<std::mutex> ownerLock (owner->mutex);
    owner->ownNames.erase (name);
}

void JackHardware::Client::waitForCycle() const
{
    // A server that died inside a cycle never finishes it: give up after a second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (1);
    while (busy.load() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::microseconds (200));
}

namespace
{
void widen (jack_latency_range_t& range, const jack_latency_range_t& other, bool& any)
{
    range.min = any ? std::min (range.min, other.min) : other.min;
    range.max = any ? std::max (range.max, other.max) : other.max;
    any = true;
}
} // namespace

void JackHardware::Client::latency (jack_latency_callback_mode_t mode, void* arg)
{
    uncancellable ([mode, arg] { static_cast<Client*> (arg)->reportLatency (mode); });
}

void JackHardware::Client::reportLatency (jack_latency_callback_mode_t mode)
{
    auto& c = *this; // captured by the lambdas below
    const std::lock_guard<std::mutex> lock (c.pathsMutex);

    // Without routes from the session (nothing started yet), every input
    // counts as feeding every output, as JACK itself would assume.
    auto feeds = [&c] (std::size_t o, std::size_t i)
    {
        if (! c.hasPaths)
            return true;
        if (o >= c.paths.feeds.size())
            return false;
        const auto& from = c.paths.feeds[o];
        return std::find (from.begin(), from.end(), int (i)) != from.end();
    };
    auto added = [&c] (std::size_t o) -> jack_nframes_t
    {
        return c.hasPaths && o < c.paths.addedFrames.size() ? c.paths.addedFrames[o] : 0;
    };

    // Capture: an output carries what was captured as long ago as its
    // inputs', plus the look-ahead. Playback: an input is heard as late as the
    // outputs it goes to, plus their look-ahead.
    const bool capture = mode == JackCaptureLatency;
    const auto& targets = capture ? c.outputs : c.inputs;
    const auto& others = capture ? c.inputs : c.outputs;
    for (std::size_t t = 0; t < targets.size(); ++t)
    {
        jack_latency_range_t range { 0, 0 };
        bool any = false;
        for (std::size_t u = 0; u < others.size(); ++u)
        {
            const auto o = capture ? t : u;
            if (! feeds (o, capture ? u : t))
                continue;
            jack_latency_range_t other {};
            jack_port_get_latency_range (others[u], mode, &other);
            other.min += added (o);
            other.max += added (o);
            widen (range, other, any);
        }
        jack_port_set_latency_range (targets[t], mode, &range);
    }
}

int JackHardware::Client::process (jack_nframes_t frames, void* arg)
{
    auto& c = *static_cast<Client*> (arg);
    return uncancellable ([&c, frames] { return c.runCycle (frames); });
}

int JackHardware::Client::runCycle (jack_nframes_t frames) noexcept
{
    // Counted before `running` is read: stop() clears `running`, then waits
    // for the count to fall, so no cycle it did not see can use the procedure.
    busy.fetch_add (1);
    const bool run = running.load();
    const auto procedure = proc.load();
    const auto bytes = UInt32 (frames * sizeof (float));

    AudioBuffer* in = inputList->mBuffers;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        in[i] = AudioBuffer { 1, bytes, jack_port_get_buffer (inputs[i], frames) };

    AudioBuffer* out = outputList->mBuffers;
    for (std::size_t i = 0; i < outputs.size(); ++i)
    {
        out[i] = AudioBuffer { 1, bytes, jack_port_get_buffer (outputs[i], frames) };
        if (! run || procedure == nullptr)
            std::memset (out[i].mData, 0, bytes);
    }

    if (run && procedure != nullptr)
    {
        AudioTimeStamp now {};
        now.mSampleTime = double (jack_last_frame_time (jack));
        procedure (id, &now, inputList, &now, outputList, &now, clientData.load());
    }

    busy.fetch_sub (1);
    return 0;
}

//==============================================================================
OSStatus JackHardware::createAggregateDevice (const AggregateDescription& description, AudioObjectID& device)
{
    device = 0;
    std::vector<JackDevice> members;
    auto client = std::make_shared<Client>();
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        if (! impl->snapshot.connected || ! impl->connected.load())
            return kAudioHardwareNotRunningError;

        // The output device (the master) comes first, as the description lists it.
        for (const auto& sub : description.subDevices)
        {
            const auto& all = impl->snapshot.devices;
            const auto found = std::find_if (all.begin(), all.end(), [&] (const JackDevice& d) { return d.uid == sub.uid; });
            if (found == all.end())
                return kAudioHardwareBadDeviceError;
            members.push_back (*found);
            client->members.push_back (found->id);
        }
        if (members.empty() || members.front().uid != description.masterSubDevice)
            return kAudioHardwareIllegalOperationError;

        client->id = impl->nextId++;
    }

    client->aggregate = true;
    client->uid = description.uid;
    client->owner = impl.get();
    if (const auto status = openOnWorker (client, members); status != noErr)
        return status;

    device = client->id;
    return noErr;
}

OSStatus JackHardware::openOnWorker (const std::shared_ptr<Client>& client, const std::vector<JackDevice>& members)
{
    auto* backend = impl.get();
    return backend->call ([backend, client, members] { return backend->openJob (client, members); },
                          [backend, client]
                          {
                              // Opened after the caller gave up: no one will close it.
                              {
                                  const std::lock_guard<std::mutex> lock (backend->mutex);
                                  if (const auto found = backend->clients.find (client->id);
                                      found != backend->clients.end() && found->second == client)
                                      backend->clients.erase (found);
                              }
                              backend->closeClient (client);
                          });
}

OSStatus JackHardware::closeOnWorker (const std::shared_ptr<Client>& client)
{
    auto* backend = impl.get();
    return backend->call ([backend, client]
    {
        backend->closeClient (client);
        return noErr;
    });
}

OSStatus JackHardware::destroyAggregateDevice (AudioObjectID device)
{
    std::shared_ptr<Client> client;
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        const auto found = impl->clients.find (device);
        if (found == impl->clients.end() || ! found->second->aggregate)
            return kAudioHardwareBadObjectError;
        client = std::move (found->second);
        impl->clients.erase (found);
    }
    client->running = false;
    closeOnWorker (client);
    return noErr;
}

OSStatus JackHardware::createIOProcID (AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                                       AudioDeviceIOProcID& procId)
{
    procId = nullptr;
    if (proc == nullptr)
        return kAudioHardwareIllegalOperationError;

    JackDevice member;
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        if (const auto found = impl->clients.find (device); found != impl->clients.end())
        {
            auto& client = *found->second;
            if (client.proc.load() != nullptr)
                return kAudioHardwareIllegalOperationError;
            client.clientData = clientData;
            client.proc = proc;
            procId = proc;
            return noErr;
        }

        const auto* d = impl->snapshot.find (device);
        if (d == nullptr)
            return kAudioHardwareBadObjectError;
        if (! impl->connected.load())
            return kAudioHardwareNotRunningError;
        member = *d;
    }

    // A plain device runs through a client of ours connected to it alone.
    auto plain = std::make_shared<Client>();
    plain->id = device;
    plain->uid = member.uid;
    plain->members = { device };
    plain->owner = impl.get();
    plain->clientData = clientData;
    plain->proc = proc;
    if (const auto status = openOnWorker (plain, { member }); status != noErr)
        return status;

    procId = proc;
    return noErr;
}

std::shared_ptr<JackHardware::Client> JackHardware::Impl::clientWith (AudioObjectID device, AudioDeviceIOProcID procId) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto found = clients.find (device);
    if (found == clients.end() || procId == nullptr || found->second->proc.load() != procId)
        return nullptr;
    return found->second;
}

OSStatus JackHardware::startDevice (AudioObjectID device, AudioDeviceIOProcID procId)
{
    const auto client = impl->clientWith (device, procId);
    if (client == nullptr)
        return kAudioHardwareBadObjectError;
    if (client->lost.load())
        return kAudioHardwareNotRunningError;

    auto* backend = impl.get();
    const auto connected = backend->call ([client]
    {
        if (client->jack == nullptr)
            return kAudioHardwareNotRunningError;
        client->connect();
        return noErr;
    });
    if (connected != noErr)
        return connected;

    client->running = true;
    return noErr;
}

OSStatus JackHardware::stopDevice (AudioObjectID device, AudioDeviceIOProcID procId)
{
    const auto client = impl->clientWith (device, procId);
    if (client == nullptr)
        return kAudioHardwareBadObjectError;
    client->running = false;
    client->waitForCycle();
    return noErr;
}

OSStatus JackHardware::destroyIOProcID (AudioObjectID device, AudioDeviceIOProcID procId)
{
    const auto client = impl->clientWith (device, procId);
    if (client == nullptr)
        return kAudioHardwareBadObjectError;

    // Once the procedure is no longer called the rest may happen later.
    client->running = false;
    client->waitForCycle();

    if (client->aggregate)
    {
        client->proc = nullptr;
        return noErr;
    }

    // A plain device's client exists only for its procedure.
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        impl->clients.erase (device);
    }
    closeOnWorker (client);
    return noErr;
}

void JackHardware::setSignalPaths (AudioObjectID device, AudioDeviceIOProcID procId, const SignalPaths& paths)
{
    const auto client = impl->clientWith (device, procId);
    if (client == nullptr)
        return;

    {
        const std::lock_guard<std::mutex> lock (client->pathsMutex);
        if (client->hasPaths && client->paths == paths)
            return;
        client->paths = paths;
        client->hasPaths = true;
    }
    // JACK asks every client again, ours included, on the backend's thread.
    impl->raise (Impl::latencyEvent);
}
} // namespace tl::device
