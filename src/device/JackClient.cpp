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
    auto* client = static_cast<JackHardware::Client*> (arg);
    client->lost = true;
    client->owner->raise (JackHardware::Impl::clientLostEvent);
}

// Both shutdown callbacks, as the monitor's: PipeWire's JACK layer calls only
// the plain one.
void onClientInfoLost (jack_status_t, const char*, void* arg) { onClientLost (arg); }
} // namespace

OSStatus JackHardware::Client::open (const std::vector<JackDevice>& memberDevices, const std::string& serverName)
{
    jack = openClient (ioClientName, serverName);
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
            inputs.push_back (port);
            connections.emplace_back (source, jack_port_name (port));
        }
    }

    const auto& output = memberDevices.front();
    for (const auto& sink : output.sinks)
    {
        auto* port = registerPort (jack, portNameFor ("to", sink), JackPortIsOutput, outputs.size());
        if (port == nullptr)
            return kAudioHardwareUnspecifiedError;
        outputs.push_back (port);
        connections.emplace_back (jack_port_name (port), sink);
    }
    for (std::size_t m = 1; m < memberDevices.size(); ++m)
        extraOutputs += int (memberDevices[m].sinks.size());

    inputList = makeList (inputStorage, inputs.size());
    outputList = makeList (outputStorage, outputs.size() + std::size_t (extraOutputs));

    jack_set_process_callback (jack, &Client::process, this);
    jack_on_shutdown (jack, onClientLost, this);
    jack_on_info_shutdown (jack, onClientInfoLost, this);
    if (jack_activate (jack) != 0)
        return kAudioHardwareUnspecifiedError;

    // A port that went in the meantime only leaves its channel unconnected.
    for (const auto& [from, to] : connections)
        jack_connect (jack, from.c_str(), to.c_str());
    return noErr;
}

void JackHardware::Client::close()
{
    running = false;
    const std::lock_guard<std::mutex> lock (handleMutex);
    if (jack == nullptr)
        return;

    // Deactivating disconnects every port and waits for the cycle under way;
    // a client the server dropped has nothing left to deactivate.
    if (! lost.load())
        jack_deactivate (jack);
    waitForCycle();
    jack_client_close (jack);
    jack = nullptr;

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

int JackHardware::Client::process (jack_nframes_t frames, void* arg) noexcept
{
    auto& c = *static_cast<Client*> (arg);

    // Counted before `running` is read: stop() clears `running`, then waits
    // for the count to fall, so no cycle it did not see can use the procedure.
    c.busy.fetch_add (1);
    const bool run = c.running.load();
    const auto proc = c.proc.load();
    const auto bytes = UInt32 (frames * sizeof (float));

    AudioBuffer* in = c.inputList->mBuffers;
    for (std::size_t i = 0; i < c.inputs.size(); ++i)
        in[i] = AudioBuffer { 1, bytes, jack_port_get_buffer (c.inputs[i], frames) };

    AudioBuffer* out = c.outputList->mBuffers;
    for (std::size_t i = 0; i < c.outputs.size(); ++i)
    {
        out[i] = AudioBuffer { 1, bytes, jack_port_get_buffer (c.outputs[i], frames) };
        if (! run || proc == nullptr)
            std::memset (out[i].mData, 0, bytes);
    }

    if (run && proc != nullptr)
    {
        AudioTimeStamp now {};
        now.mSampleTime = double (jack_last_frame_time (c.jack));
        proc (c.id, &now, c.inputList, &now, c.outputList, &now, c.clientData.load());
    }

    c.busy.fetch_sub (1);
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
    if (const auto status = client->open (members, impl->serverName); status != noErr)
    {
        client->close();
        return status;
    }

    device = client->id;
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->clients[device] = std::move (client);
    return noErr;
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
    client->close();
    return noErr;
}

OSStatus JackHardware::createIOProcID (AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                                       AudioDeviceIOProcID& procId)
{
    procId = nullptr;
    if (proc == nullptr)
        return kAudioHardwareIllegalOperationError;

    std::shared_ptr<Client> plain;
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
    plain = std::make_shared<Client>();
    plain->id = device;
    plain->uid = member.uid;
    plain->members = { device };
    plain->owner = impl.get();
    plain->clientData = clientData;
    plain->proc = proc;
    if (const auto status = plain->open ({ member }, impl->serverName); status != noErr)
    {
        plain->close();
        return status;
    }

    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->clients[device] = std::move (plain);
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

    if (client->aggregate)
    {
        client->running = false;
        client->waitForCycle();
        client->proc = nullptr;
        return noErr;
    }

    // A plain device's client exists only for its procedure.
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        impl->clients.erase (device);
    }
    client->close();
    return noErr;
}
} // namespace tl::device
