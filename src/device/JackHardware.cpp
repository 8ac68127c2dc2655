#include "device/JackInternal.h"

#include <jack/metadata.h>
#include <jack/uuid.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace tl::device
{
namespace
{
constexpr const char* monitorName = "Tolvane monitor";
constexpr auto pollPeriod = std::chrono::milliseconds (250);

constexpr AudioObjectPropertyAddress globalAddress (AudioObjectPropertySelector selector,
                                                    AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal)
{
    return { selector, scope, kAudioObjectPropertyElementMain };
}

bool matches (const AudioObjectPropertyAddress& wanted, const AudioObjectPropertyAddress& sent)
{
    return (wanted.mSelector == sent.mSelector || wanted.mSelector == kAudioObjectPropertySelectorWildcard)
        && (wanted.mScope == sent.mScope || wanted.mScope == kAudioObjectPropertyScopeWildcard)
        && (wanted.mElement == sent.mElement || wanted.mElement == kAudioObjectPropertyElementWildcard);
}

bool sameEntry (const JackHardware::Impl::ListenerEntry& e, AudioObjectID object,
                const AudioObjectPropertyAddress& address, AudioObjectPropertyListenerProc proc, void* clientData)
{
    return e.object == object && e.address.mSelector == address.mSelector && e.address.mScope == address.mScope
        && e.address.mElement == address.mElement && e.proc == proc && e.clientData == clientData;
}

/** A fixed-size value into the caller's buffer. */
template <typename Value>
OSStatus answer (Value value, UInt32& size, void* data)
{
    if (data == nullptr || size < sizeof (Value))
        return kAudioHardwareBadPropertySizeError;
    std::memcpy (data, &value, sizeof (Value));
    size = sizeof (Value);
    return noErr;
}

UInt32 streamListSize (int channels)
{
    return UInt32 (offsetof (AudioBufferList, mBuffers) + sizeof (AudioBuffer) * std::size_t (std::max (channels, 1)));
}

/** One mono buffer per channel, as the ports are. */
OSStatus answerStreams (int channels, UInt32& size, void* data)
{
    const auto needed = streamListSize (channels);
    if (data == nullptr || size < needed)
        return kAudioHardwareBadPropertySizeError;
    auto* list = static_cast<AudioBufferList*> (data);
    list->mNumberBuffers = UInt32 (channels);
    AudioBuffer* buffers = list->mBuffers;
    for (int c = 0; c < channels; ++c)
        buffers[c] = AudioBuffer { 1, 0, nullptr };
    size = needed;
    return noErr;
}

std::string prettyNameOf (jack_client_t* monitor, const std::string& client)
{
    std::string name = client;
    char* uuidText = jack_get_uuid_for_client_name (monitor, client.c_str());
    if (uuidText == nullptr)
        return name;

    jack_uuid_t uuid {};
    if (jack_uuid_parse (uuidText, &uuid) == 0)
    {
        char* value = nullptr;
        char* type = nullptr;
        if (jack_get_property (uuid, JACK_METADATA_PRETTY_NAME, &value, &type) == 0)
        {
            if (value != nullptr && *value != 0)
                name = value;
            jack_free (value);
            jack_free (type);
        }
    }
    jack_free (uuidText);
    return name;
}

// JACK's notification callbacks: they only raise an event for the worker.
void onClientRegistration (const char*, int, void* arg) { static_cast<JackHardware::Impl*> (arg)->raise (JackHardware::Impl::graphEvent); }
void onPortRegistration (jack_port_id_t, int, void* arg) { static_cast<JackHardware::Impl*> (arg)->raise (JackHardware::Impl::graphEvent); }
void onPortRename (jack_port_id_t, const char*, const char*, void* arg) { static_cast<JackHardware::Impl*> (arg)->raise (JackHardware::Impl::graphEvent); }
void onProperty (jack_uuid_t, const char*, jack_property_change_t, void* arg) { static_cast<JackHardware::Impl*> (arg)->raise (JackHardware::Impl::graphEvent); }
int onRate (jack_nframes_t, void* arg) { static_cast<JackHardware::Impl*> (arg)->raise (JackHardware::Impl::rateEvent); return 0; }
int onBufferSize (jack_nframes_t, void* arg) { static_cast<JackHardware::Impl*> (arg)->raise (JackHardware::Impl::bufferEvent); return 0; }
void onServerLost (void* arg)
{
    auto* impl = static_cast<JackHardware::Impl*> (arg);
    impl->connected = false; // at once: no client may be opened until the dead ones are closed
    impl->raise (JackHardware::Impl::serverLostEvent);
}

// JACK2 calls both shutdown callbacks, PipeWire's JACK layer only the plain
// one: both are set, and a second call changes nothing.
void onShutdown (void* arg) { onServerLost (arg); }
void onInfoShutdown (jack_status_t, const char*, void* arg) { onServerLost (arg); }

int onXrun (void* arg)
{
    auto* impl = static_cast<JackHardware::Impl*> (arg);
    impl->pendingXruns.fetch_add (1);
    impl->raise (0);
    return 0;
}
} // namespace

//==============================================================================
const JackDevice* JackSnapshot::find (AudioObjectID id) const
{
    for (const auto& d : devices)
        if (d.id == id)
            return &d;
    return nullptr;
}

std::string clientOfPort (const std::string& portName)
{
    return portName.substr (0, portName.find (':'));
}

bool naturalLess (const std::string& a, const std::string& b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size())
    {
        const bool digitA = a[i] >= '0' && a[i] <= '9';
        const bool digitB = b[j] >= '0' && b[j] <= '9';
        if (digitA && digitB)
        {
            auto endA = i, endB = j;
            while (endA < a.size() && a[endA] == '0') ++endA;
            while (endB < b.size() && b[endB] == '0') ++endB;
            auto startA = endA, startB = endB;
            while (endA < a.size() && a[endA] >= '0' && a[endA] <= '9') ++endA;
            while (endB < b.size() && b[endB] >= '0' && b[endB] <= '9') ++endB;
            const auto lengthA = endA - startA, lengthB = endB - startB;
            if (lengthA != lengthB)
                return lengthA < lengthB;
            if (const auto c = a.compare (startA, lengthA, b, startB, lengthB); c != 0)
                return c < 0;
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

namespace
{
// Asking for a server that is not there makes libjack complain on the
// terminal at every attempt; while we only probe, that says nothing new.
std::atomic<int> probing { 0 };

void jackMessage (const char* message)
{
    if (probing.load() == 0)
        std::fprintf (stderr, "JACK: %s\n", message);
}
} // namespace

jack_client_t* openClient (const char* name, const std::string& serverName, bool probe)
{
    static const bool quietened = []
    {
        jack_set_error_function (jackMessage);
        jack_set_info_function (jackMessage);
        return true;
    }();
    (void) quietened;

    if (probe)
        ++probing;
    jack_status_t status {};
    auto* client = serverName.empty()
                     ? jack_client_open (name, JackNoStartServer, &status)
                     : jack_client_open (name, jack_options_t (JackNoStartServer | JackServerName), &status, serverName.c_str());
    if (probe)
        --probing;
    return client;
}

//==============================================================================
JackHardware::Impl::Impl (std::string server)
    : serverName (std::move (server))
{
    worker = std::thread ([this] { run(); });
}

JackHardware::Impl::~Impl()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        quitting = true;
    }
    wake.notify_all();
    worker.join();

    for (auto& [id, client] : clients)
        client->close();
    closeMonitor();
}

void JackHardware::Impl::raise (unsigned event)
{
    events.fetch_or (event);
    wake.notify_one();
}

void JackHardware::Impl::run()
{
    auto nextAttempt = std::chrono::steady_clock::now();

    for (;;)
    {
        std::uint64_t asked = 0;
        {
            std::unique_lock<std::mutex> lock (mutex);
            wake.wait_for (lock, pollPeriod, [this]
            {
                return quitting || events.load() != 0 || pendingXruns.load() != 0 || refreshesAsked != refreshesDone;
            });
            if (quitting)
                break;
            asked = refreshesAsked;
            const bool retry = monitor == nullptr && std::chrono::steady_clock::now() >= nextAttempt;
            if (events.load() == 0 && pendingXruns.load() == 0 && asked == refreshesDone && ! retry)
                continue;
        }

        auto happened = events.exchange (0);
        const int overloads = pendingXruns.exchange (0);

        if ((happened & serverLostEvent) != 0 && monitor != nullptr)
        {
            // The next client opened after a server died makes libjack free
            // every client of the dead one: ours are all closed first.
            std::vector<std::shared_ptr<Client>> ours;
            {
                const std::lock_guard<std::mutex> lock (mutex);
                for (auto& [id, client] : clients)
                    ours.push_back (client);
            }
            for (auto& client : ours)
            {
                client->lost = true;
                client->close();
            }
            closeMonitor();
        }

        if (monitor == nullptr && std::chrono::steady_clock::now() >= nextAttempt)
        {
            if (openMonitor())
                happened |= graphEvent | rateEvent | bufferEvent;
            else
                nextAttempt = std::chrono::steady_clock::now() + std::chrono::seconds (retrySeconds);
        }

        auto notices = publish (monitor != nullptr ? scan() : JackSnapshot {}, happened, overloads);
        deliver (notices);

        {
            const std::lock_guard<std::mutex> lock (mutex);
            refreshesDone = std::max (refreshesDone, asked);
        }
        refreshed.notify_all();
    }
}

bool JackHardware::Impl::openMonitor()
{
    monitor = openClient (monitorName, serverName, true);
    if (monitor == nullptr)
        return false;

    {
        const std::lock_guard<std::mutex> lock (mutex);
        ownNames.insert (jack_get_client_name (monitor));
    }

    jack_set_client_registration_callback (monitor, onClientRegistration, this);
    jack_set_port_registration_callback (monitor, onPortRegistration, this);
    jack_set_port_rename_callback (monitor, onPortRename, this);
    jack_set_property_change_callback (monitor, onProperty, this);
    jack_set_sample_rate_callback (monitor, onRate, this);
    jack_set_buffer_size_callback (monitor, onBufferSize, this);
    jack_set_xrun_callback (monitor, onXrun, this);
    jack_on_shutdown (monitor, onShutdown, this);
    jack_on_info_shutdown (monitor, onInfoShutdown, this);

    if (jack_activate (monitor) != 0)
    {
        closeMonitor();
        return false;
    }

    connected = true;
    return true;
}

void JackHardware::Impl::closeMonitor()
{
    if (monitor == nullptr)
        return;

    const std::string name = jack_get_client_name (monitor);
    jack_client_close (monitor);
    monitor = nullptr;
    connected = false;

    const std::lock_guard<std::mutex> lock (mutex);
    ownNames.erase (name);
}

JackSnapshot JackHardware::Impl::scan()
{
    JackSnapshot next;
    next.connected = true;
    next.sampleRate = double (jack_get_sample_rate (monitor));
    next.bufferFrames = UInt32 (jack_get_buffer_size (monitor));

    const char** ports = jack_get_ports (monitor, nullptr, JACK_DEFAULT_AUDIO_TYPE, 0);
    if (ports == nullptr)
        return next;

    std::set<std::string> own;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        own = ownNames;
    }

    for (auto** p = ports; *p != nullptr; ++p)
    {
        const std::string portName (*p);
        const auto client = clientOfPort (portName);
        if (own.count (client) != 0)
            continue;

        auto* port = jack_port_by_name (monitor, *p);
        if (port == nullptr)
            continue;

        auto found = std::find_if (next.devices.begin(), next.devices.end(), [&] (const JackDevice& d) { return d.client == client; });
        if (found == next.devices.end())
        {
            JackDevice device;
            device.client = client;
            device.uid = uidFor (client);
            next.devices.push_back (std::move (device));
            found = next.devices.end() - 1;
        }

        const bool source = (jack_port_flags (port) & JackPortIsOutput) != 0;
        jack_latency_range_t range {};
        jack_port_get_latency_range (port, source ? JackCaptureLatency : JackPlaybackLatency, &range);
        auto& latency = source ? found->inputLatency : found->outputLatency;
        latency = std::max (latency, UInt32 (range.max));
        (source ? found->sources : found->sinks).push_back (portName);
    }
    jack_free (ports);

    for (auto& d : next.devices)
    {
        std::sort (d.sources.begin(), d.sources.end(), naturalLess);
        std::sort (d.sinks.begin(), d.sinks.end(), naturalLess);
        d.name = prettyNameOf (monitor, d.client);
    }
    return next;
}

std::vector<JackHardware::Impl::Notice> JackHardware::Impl::publish (JackSnapshot next, unsigned happened, int overloads)
{
    std::vector<Notice> notices;
    const std::lock_guard<std::mutex> lock (mutex);

    // A client whose I/O client was kicked lost its connections with it: it
    // comes back under a new ID, as a replugged device does, so the session
    // using it is stopped and started again.
    std::set<std::string> renumber;
    if ((happened & clientLostEvent) != 0)
        for (auto& [id, client] : clients)
            if (client->lost.load() && ! client->renumbered)
            {
                client->renumbered = true;
                renumber.insert (client->memberClients.begin(), client->memberClients.end());
            }

    bool listChanged = next.devices.size() != snapshot.devices.size();
    for (auto& d : next.devices)
    {
        const auto old = std::find_if (snapshot.devices.begin(), snapshot.devices.end(),
                                       [&] (const JackDevice& o) { return o.client == d.client; });
        if (old != snapshot.devices.end() && renumber.count (d.client) == 0)
        {
            d.id = old->id;
            if (old->sources != d.sources || old->sinks != d.sinks || old->name != d.name)
            {
                listChanged = true;
                notices.push_back ({ d.id, globalAddress (kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeInput) });
                notices.push_back ({ d.id, globalAddress (kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeOutput) });
            }
        }
        else
        {
            d.id = nextId++;
            listChanged = true;
        }
    }

    const bool rateChanged = next.sampleRate != snapshot.sampleRate;
    const bool bufferChanged = next.bufferFrames != snapshot.bufferFrames;
    snapshot = std::move (next);

    std::vector<AudioObjectID> everything;
    for (const auto& d : snapshot.devices)
        everything.push_back (d.id);
    for (const auto& [id, client] : clients)
        if (client->aggregate)
            everything.push_back (id);

    if (listChanged || (happened & clientLostEvent) != 0)
        notices.push_back ({ kAudioObjectSystemObject, globalAddress (kAudioHardwarePropertyDevices) });
    for (const auto id : everything)
    {
        if (rateChanged)
            notices.push_back ({ id, globalAddress (kAudioDevicePropertyNominalSampleRate) });
        if (bufferChanged)
            notices.push_back ({ id, globalAddress (kAudioDevicePropertyBufferFrameSize) });
    }

    // An xrun is the whole server's: every I/O client of ours overloaded.
    for (int i = 0; i < overloads; ++i)
    {
        xruns.fetch_add (1);
        notices.push_back ({ kAudioObjectSystemObject, globalAddress (kAudioDeviceProcessorOverload) });
        for (const auto& [id, client] : clients)
            notices.push_back ({ id, globalAddress (kAudioDeviceProcessorOverload) });
    }
    return notices;
}

void JackHardware::Impl::deliver (const std::vector<Notice>& notices)
{
    for (const auto& notice : notices)
    {
        std::vector<ListenerEntry> targets;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            for (const auto& e : listeners)
                if (e.object == notice.object && matches (e.address, notice.address))
                    targets.push_back (e);
        }

        for (const auto& t : targets)
        {
            // Checked again under the delivery lock: a listener removed since
            // the list was taken is not called any more.
            const std::lock_guard<std::mutex> delivering (deliveryMutex);
            {
                const std::lock_guard<std::mutex> lock (mutex);
                if (std::none_of (listeners.begin(), listeners.end(), [&] (const ListenerEntry& e)
                                  { return sameEntry (e, t.object, t.address, t.proc, t.clientData); }))
                    continue;
            }
            t.proc (notice.object, 1, &notice.address, t.clientData);
        }
    }
}

const JackHardware::Client* JackHardware::Impl::clientFor (AudioObjectID id) const
{
    const auto found = clients.find (id);
    return found != clients.end() && found->second->aggregate ? found->second.get() : nullptr;
}

//==============================================================================
JackHardware::JackHardware (std::string serverName)
    : impl (std::make_unique<Impl> (std::move (serverName)))
{
}

JackHardware::~JackHardware() = default;

bool JackHardware::serverRunning (const std::string& serverName)
{
    auto* probe = openClient ("Tolvane probe", serverName, true);
    if (probe == nullptr)
        return false;
    jack_client_close (probe);
    return true;
}

std::string JackHardware::uidFor (const std::string& clientName)
{
    return "jack:" + clientName;
}

bool JackHardware::connected() const
{
    return impl->connected.load();
}

std::int64_t JackHardware::xrunCount() const
{
    return impl->xruns.load();
}

void JackHardware::refresh()
{
    std::unique_lock<std::mutex> lock (impl->mutex);
    const auto ticket = ++impl->refreshesAsked;
    impl->wake.notify_one();
    impl->refreshed.wait_for (lock, std::chrono::seconds (10), [&] { return impl->refreshesDone >= ticket; });
}

OSStatus JackHardware::getPropertyDataSize (AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32& size)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    const auto& snap = impl->snapshot;

    if (object == kAudioObjectSystemObject)
    {
        if (address.mSelector != kAudioHardwarePropertyDevices)
            return kAudioHardwareUnknownPropertyError;
        size = UInt32 (snap.devices.size() * sizeof (AudioObjectID));
        return noErr;
    }

    int inputs = 0, outputs = 0;
    if (const auto* d = snap.find (object))
    {
        inputs = int (d->sources.size());
        outputs = int (d->sinks.size());
    }
    else if (const auto* c = impl->clientFor (object))
    {
        inputs = int (c->inputs.size());
        outputs = int (c->outputs.size()) + c->extraOutputs;
    }
    else
    {
        return kAudioHardwareBadObjectError;
    }

    switch (address.mSelector)
    {
        case kAudioDevicePropertyStreamConfiguration:
            size = streamListSize (address.mScope == kAudioObjectPropertyScopeInput ? inputs : outputs);
            return noErr;
        case kAudioDevicePropertyNominalSampleRate:
            size = sizeof (Float64);
            return noErr;
        case kAudioDevicePropertyBufferFrameSize:
        case kAudioDevicePropertyLatency:
        case kAudioDevicePropertySafetyOffset:
        case kAudioDevicePropertyDeviceIsAlive:
            size = sizeof (UInt32);
            return noErr;
        default:
            return kAudioHardwareUnknownPropertyError;
    }
}

OSStatus JackHardware::getPropertyData (AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32& size, void* data)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    const auto& snap = impl->snapshot;

    if (object == kAudioObjectSystemObject)
    {
        if (address.mSelector != kAudioHardwarePropertyDevices)
            return kAudioHardwareUnknownPropertyError;
        const auto count = std::min<std::size_t> (snap.devices.size(), size / sizeof (AudioObjectID));
        auto* ids = static_cast<AudioObjectID*> (data);
        for (std::size_t i = 0; i < count; ++i)
            ids[i] = snap.devices[i].id;
        size = UInt32 (count * sizeof (AudioObjectID));
        return noErr;
    }

    const auto* d = snap.find (object);
    const auto* c = d == nullptr ? impl->clientFor (object) : nullptr;
    if (d == nullptr && c == nullptr)
        return kAudioHardwareBadObjectError;

    const bool input = address.mScope == kAudioObjectPropertyScopeInput;
    switch (address.mSelector)
    {
        case kAudioDevicePropertyStreamConfiguration:
            if (d != nullptr)
                return answerStreams (int (input ? d->sources.size() : d->sinks.size()), size, data);
            return answerStreams (input ? int (c->inputs.size()) : int (c->outputs.size()) + c->extraOutputs, size, data);
        case kAudioDevicePropertyNominalSampleRate:
            return answer (Float64 (snap.sampleRate), size, data);
        case kAudioDevicePropertyBufferFrameSize:
            return answer (snap.bufferFrames, size, data);
        case kAudioDevicePropertyLatency:
            // Our own client adds no latency: JACK orders it between its members.
            return answer (d == nullptr ? UInt32 (0) : (input ? d->inputLatency : d->outputLatency), size, data);
        case kAudioDevicePropertySafetyOffset:
            return answer (UInt32 (0), size, data);
        case kAudioDevicePropertyDeviceIsAlive:
            return answer (UInt32 (d != nullptr || (snap.connected && ! c->lost.load()) ? 1 : 0), size, data);
        default:
            return kAudioHardwareUnknownPropertyError;
    }
}

OSStatus JackHardware::getStringProperty (AudioObjectID object, const AudioObjectPropertyAddress& address, std::string& value)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    const auto* d = impl->snapshot.find (object);
    const auto* c = d == nullptr ? impl->clientFor (object) : nullptr;
    if (d == nullptr && c == nullptr)
        return kAudioHardwareBadObjectError;

    if (address.mSelector == kAudioDevicePropertyDeviceUID)
        value = d != nullptr ? d->uid : c->uid;
    else if (address.mSelector == kAudioObjectPropertyName)
        value = d != nullptr ? d->name : std::string ("Tolvane");
    else
        return kAudioHardwareUnknownPropertyError;
    return noErr;
}

OSStatus JackHardware::setPropertyData (AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32 size, const void* data)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    if (impl->snapshot.find (object) == nullptr && impl->clientFor (object) == nullptr)
        return kAudioHardwareBadObjectError;
    if (address.mSelector != kAudioDevicePropertyNominalSampleRate)
        return kAudioHardwareUnknownPropertyError;
    if (data == nullptr || size < sizeof (Float64))
        return kAudioHardwareBadPropertySizeError;

    // Every client runs at the server's rate; that is the only one accepted.
    Float64 wanted = 0.0;
    std::memcpy (&wanted, data, sizeof (wanted));
    return std::abs (wanted - impl->snapshot.sampleRate) < 1.0 ? noErr : kAudioDeviceUnsupportedFormatError;
}

OSStatus JackHardware::addPropertyListener (AudioObjectID object, const AudioObjectPropertyAddress& address,
                                            AudioObjectPropertyListenerProc listener, void* clientData)
{
    if (listener == nullptr)
        return kAudioHardwareIllegalOperationError;
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->listeners.push_back ({ object, address, listener, clientData });
    return noErr;
}

OSStatus JackHardware::removePropertyListener (AudioObjectID object, const AudioObjectPropertyAddress& address,
                                               AudioObjectPropertyListenerProc listener, void* clientData)
{
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        auto& all = impl->listeners;
        const auto found = std::find_if (all.begin(), all.end(), [&] (const Impl::ListenerEntry& e)
                                         { return sameEntry (e, object, address, listener, clientData); });
        if (found == all.end())
            return kAudioHardwareIllegalOperationError;
        all.erase (found);
    }

    // A call to it under way finishes before we return (unless we are that call).
    if (std::this_thread::get_id() != impl->worker.get_id())
    {
        const std::lock_guard<std::mutex> waitForDelivery (impl->deliveryMutex);
    }
    return noErr;
}

int JackHardware::processId()
{
    return int (getpid());
}

void JackHardware::sleepMilliseconds (int milliseconds)
{
    if (milliseconds > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
}
} // namespace tl::device
