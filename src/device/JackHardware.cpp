/*
 * Presents the clients of a JACK server as audio devices with IDs, properties and change
 * listeners. A scan reads the port graph into a fresh snapshot, publishing compares it with the
 * previous one to assign IDs and work out notices, and delivery then calls the listeners that
 * match. Property reads are answered from the published snapshot under the backend's mutex,
 * without calling JACK. Scanning and listener calls run with that mutex released, so a slow server
 * or a listener that reads properties back does not block on it. A second mutex, held around each
 * listener call, lets removal wait for a call already under way.
 */
#include "device/JackInternal.h"

#include <jack/metadata.h>
#include <jack/uuid.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tl::device
{
namespace
{
// The element is fixed to the main one; callers vary only the selector and, for stream
// configurations, the scope.
constexpr AudioObjectPropertyAddress globalAddress (AudioObjectPropertySelector selector,
                                                    AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal)
{
    return { selector, scope, kAudioObjectPropertyElementMain };
}

// Wildcards count only on the listener's side, in `wanted`. A listener with a wildcard scope
// therefore gets both the input and the output notice of a changed stream configuration, while one
// registered for the input scope gets just the first.
bool matches (const AudioObjectPropertyAddress& wanted, const AudioObjectPropertyAddress& sent)
{
    return (wanted.mSelector == sent.mSelector || wanted.mSelector == kAudioObjectPropertySelectorWildcard)
        && (wanted.mScope == sent.mScope || wanted.mScope == kAudioObjectPropertyScopeWildcard)
        && (wanted.mElement == sent.mElement || wanted.mElement == kAudioObjectPropertyElementWildcard);
}

// Exact identity of a registration, used for removal and for the recheck during delivery.
// Wildcards are compared here as plain values, so a listener has to be removed with the same
// address it was added with.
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
    // A buffer larger than the value is accepted and `size` is cut down to what was written; a
    // smaller one is refused with the buffer and `size` left as they were.
    if (data == nullptr || size < sizeof (Value))
        return kAudioHardwareBadPropertySizeError;
    std::memcpy (data, &value, sizeof (Value));
    size = sizeof (Value);
    return noErr;
}

// AudioBufferList already declares one buffer, so the size is counted from the offset of that
// array: two channels need the offset plus two AudioBuffers. With no channels, room for one buffer
// is still asked for, so that the caller's block is never smaller than the array's declared first
// entry allows.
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
    // With zero channels this says zero buffers although `size` still covers one; readers have to
    // go by mNumberBuffers and not by the byte count.
    list->mNumberBuffers = UInt32 (channels);
    AudioBuffer* buffers = list->mBuffers;
    for (int c = 0; c < channels; ++c)
        buffers[c] = AudioBuffer { 1, 0, nullptr };
    size = needed;
    return noErr;
}

// Looks the name up in two steps, from client name to UUID and from UUID to the metadata property.
// Each failure, and an empty property, falls back to the client name, so a device is not left
// nameless by missing metadata.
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
            // libjack allocated these strings, so they go back through jack_free; the name was
            // copied before this point.
            jack_free (value);
            jack_free (type);
        }
    }
    jack_free (uuidText);
    return name;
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

// Compares digit runs by value and everything else byte by byte: "in_2" comes before "in_10"
// because the run "2" is shorter than "10", where a plain comparison would put "10" first.
bool naturalLess (const std::string& a, const std::string& b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size())
    {
        const bool digitA = a[i] >= '0' && a[i] <= '9';
        const bool digitB = b[j] >= '0' && b[j] <= '9';
        if (digitA && digitB)
        {
            // Leading zeros are skipped before the runs are measured, so "ch02" and "ch2" compare
            // as equal. A run of zeros alone has length 0 and sorts before every other number.
            auto endA = i, endB = j;
            while (endA < a.size() && a[endA] == '0') ++endA;
            while (endB < b.size() && b[endB] == '0') ++endB;
            auto startA = endA, startB = endB;
            while (endA < a.size() && a[endA] >= '0' && a[endA] <= '9') ++endA;
            while (endB < b.size() && b[endB] >= '0' && b[endB] <= '9') ++endB;
            // Without leading zeros the longer run is the larger number, and runs of equal length
            // can be compared as text. No conversion takes place, so a run of digits of any length
            // cannot overflow.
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
    // One string is used up here, and the one with less left comes first: "in" before "in_1". When
    // nothing is left of either, neither is less.
    return a.size() - i < b.size() - j;
}

// Ports with an order come first, sorted by it, with equal orders settled by natural name order.
// Ports without one follow in registration order. For example, orders 2, none, 1 become 1, 2,
// none. The result is the channel numbering of the device.
void sortPorts (std::vector<JackPortEntry>& ports)
{
    std::sort (ports.begin(), ports.end(), [] (const JackPortEntry& a, const JackPortEntry& b)
    {
        if (a.hasOrder != b.hasOrder)
            return a.hasOrder;
        if (a.hasOrder && a.order != b.order)
            return a.order < b.order;
        if (a.hasOrder && a.name != b.name)
            return naturalLess (a.name, b.name);
        return a.registered < b.registered;
    });
}

// Tries the longest prefix first. For "a:b:out" it asks about "a:b", and if the server knows no
// such client it settles for "a". The first colon is the last resort and is taken without asking,
// so the usual name with a single colon costs no query.
std::string ownerOfPort (const std::string& portName, const std::function<bool (const std::string&)>& isClient)
{
    const auto first = portName.find (':');
    if (first == std::string::npos)
        return portName;

    for (auto at = portName.rfind (':'); at != std::string::npos && at > first; at = portName.rfind (':', at - 1))
        if (isClient (portName.substr (0, at)))
            return portName.substr (0, at);
    return portName.substr (0, first);
}

namespace
{
/** The port's JACK_METADATA_ORDER, when its client set one that reads as a whole number. */
bool orderOf (jack_port_t* port, long long& order)
{
    char* value = nullptr;
    char* type = nullptr;
    if (jack_get_property (jack_port_uuid (port), JACK_METADATA_ORDER, &value, &type) != 0)
        return false;

    char* end = nullptr;
    // `end` must reach the terminator, so "12" is accepted and "12a" is not. `order` is written
    // even when the text is then rejected; only the return value says whether it counts.
    const bool whole = value != nullptr && *value != 0 && (order = std::strtoll (value, &end, 10), *end == 0);
    jack_free (value);
    jack_free (type);
    return whole;
}
} // namespace

// Reads the whole graph into a new snapshot without touching the published one. Device IDs are not
// set here: publish() carries them over or hands out new ones.
JackSnapshot JackHardware::Impl::scan()
{
    scans.fetch_add (1);
    JackSnapshot next;
    next.connected = true;
    next.sampleRate = double (jack_get_sample_rate (monitor));
    next.bufferFrames = UInt32 (jack_get_buffer_size (monitor));

    const char** ports = jack_get_ports (monitor, nullptr, JACK_DEFAULT_AUDIO_TYPE, 0);
    // A null list is treated as a graph without audio ports, so the snapshot still counts as
    // connected, with its rate and buffer size filled in.
    if (ports == nullptr)
        return next;

    // Copied so that the mutex is not held during the server calls that follow; property reads go
    // on meanwhile from the old snapshot.
    std::set<std::string> own;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        own = ownNames;
    }

    // A name with more than one ':' may belong to a client whose own name has
    // one: the server says which clients there are.
    std::map<std::string, bool> clientNames;
    // Each name is asked about once per scan and the answer is kept, misses included. A client
    // with 64 ports and two colons in their names thus costs one query for the longer prefix, not
    // 64.
    const auto isClient = [this, &clientNames] (const std::string& name)
    {
        const auto known = clientNames.find (name);
        if (known != clientNames.end())
            return known->second;
        char* uuid = jack_get_uuid_for_client_name (monitor, name.c_str());
        jack_free (uuid);
        return clientNames[name] = uuid != nullptr;
    };

    // Runs parallel to next.devices: entry i holds device i's output ports first and its input
    // ports second. Both must grow together, since the index of one is used for the other.
    std::vector<std::pair<std::vector<JackPortEntry>, std::vector<JackPortEntry>>> found;
    for (std::size_t k = 0; ports[k] != nullptr; ++k)
    {
        const std::string portName (ports[k]);
        auto* port = jack_port_by_name (monitor, ports[k]);
        // A port can disappear between the listing and this lookup; it is then left out.
        if (port == nullptr)
            continue;

        const auto client = ownerOfPort (portName, isClient);
        // Tolvane's own ports would otherwise show up as a device that it could open against
        // itself.
        if (own.count (client) != 0)
            continue;

        auto device = std::find_if (next.devices.begin(), next.devices.end(), [&] (const JackDevice& d) { return d.client == client; });
        if (device == next.devices.end())
        {
            JackDevice added;
            added.client = client;
            added.uid = uidFor (client);
            next.devices.push_back (std::move (added));
            found.emplace_back();
            // push_back may have moved the devices, so the iterator is taken again instead of
            // reusing the one from the search.
            device = next.devices.end() - 1;
        }

        // The direction flips here: a port that is an output in JACK delivers audio to us, so it
        // becomes an input channel and its capture latency is the one that counts.
        const bool source = (jack_port_flags (port) & JackPortIsOutput) != 0;
        jack_latency_range_t range {};
        jack_port_get_latency_range (port, source ? JackCaptureLatency : JackPlaybackLatency, &range);
        auto& latency = source ? device->inputLatency : device->outputLatency;
        // One figure stands for all the channels in a direction, so the largest is kept: ports at
        // 64 and 128 frames give 128.
        latency = std::max (latency, UInt32 (range.max));

        // The server lists ports in the order they were registered.
        JackPortEntry entry { portName, false, 0, k };
        entry.hasOrder = orderOf (port, entry.order);
        auto& lists = found[std::size_t (device - next.devices.begin())];
        (source ? lists.first : lists.second).push_back (std::move (entry));
    }
    jack_free (ports);

    // Names are flattened only after sorting, since the position in `sources` or `sinks` is the
    // channel number. Order and registration index are no longer needed after that.
    for (std::size_t i = 0; i < next.devices.size(); ++i)
    {
        auto& d = next.devices[i];
        for (auto* list : { &found[i].first, &found[i].second })
        {
            sortPorts (*list);
            auto& names = list == &found[i].first ? d.sources : d.sinks;
            for (auto& p : *list)
                names.push_back (std::move (p.name));
        }
        d.name = prettyNameOf (monitor, d.client);
    }
    return next;
}

// Gives the new devices their IDs, swaps the snapshot in and returns the notices instead of
// sending them. The mutex is held throughout, and deliver() takes it again, so delivery has to
// wait until this has returned.
std::vector<JackHardware::Impl::Notice> JackHardware::Impl::publish (JackSnapshot next, unsigned happened)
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

    // The count catches a device that went away. If one leaves while another arrives the count is
    // equal, but the newcomer has no old entry and sets the flag below.
    bool listChanged = next.devices.size() != snapshot.devices.size();
    for (auto& d : next.devices)
    {
        // Devices are matched by client name, the part that survives from scan to scan; the ID of
        // a match is copied so that listeners and open sessions keep referring to the same device.
        const auto old = std::find_if (snapshot.devices.begin(), snapshot.devices.end(),
                                       [&] (const JackDevice& o) { return o.client == d.client; });
        if (old != snapshot.devices.end() && renumber.count (d.client) == 0)
        {
            d.id = old->id;
            // The vectors are compared in order, so ports that merely swap places count as a
            // change too: the channel numbers have moved. Both scopes are then reported, even if
            // just one of them or only the name differs.
            if (old->sources != d.sources || old->sinks != d.sinks || old->name != d.name)
            {
                listChanged = true;
                notices.push_back ({ d.id, globalAddress (kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeInput) });
                notices.push_back ({ d.id, globalAddress (kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeOutput) });
            }
        }
        else
        {
            // IDs are taken from a running counter and not from those set free, so an old ID held
            // by a session does not come to mean another device.
            d.id = nextId++;
            listChanged = true;
        }
    }

    // These comparisons need the old snapshot, so they come before it is replaced.
    const bool rateChanged = next.sampleRate != snapshot.sampleRate;
    const bool bufferChanged = next.bufferFrames != snapshot.bufferFrames;
    snapshot = std::move (next);

    std::vector<AudioObjectID> everything;
    for (const auto& d : snapshot.devices)
        everything.push_back (d.id);
    // Aggregates are not in the snapshot but answer rate and buffer queries from it, so they are
    // notified along with the devices.
    for (const auto& [id, client] : clients)
        if (client->aggregate)
            everything.push_back (id);

    // A lost client is announced even when the device list compares equal, because an aggregate's
    // liveness changes with it and does not show in that list.
    if (listChanged || (happened & clientLostEvent) != 0)
        notices.push_back ({ kAudioObjectSystemObject, globalAddress (kAudioHardwarePropertyDevices) });
    for (const auto id : everything)
    {
        if (rateChanged)
            notices.push_back ({ id, globalAddress (kAudioDevicePropertyNominalSampleRate) });
        if (bufferChanged)
            notices.push_back ({ id, globalAddress (kAudioDevicePropertyBufferFrameSize) });
    }

    return notices;
}

std::vector<JackHardware::Impl::Notice> JackHardware::Impl::overloadNotices (int overloads) const
{
    // An xrun is the whole server's: every I/O client of ours overloaded.
    std::vector<Notice> notices;
    const std::lock_guard<std::mutex> lock (mutex);
    // Overloads are not merged: three xruns with two clients give nine notices, three for the
    // system object and three for each client.
    for (int i = 0; i < overloads; ++i)
    {
        notices.push_back ({ kAudioObjectSystemObject, globalAddress (kAudioDeviceProcessorOverload) });
        for (const auto& [id, client] : clients)
            notices.push_back ({ id, globalAddress (kAudioDeviceProcessorOverload) });
    }
    return notices;
}

// Calls each matching listener with the backend's mutex released, so it may read properties or add
// and remove listeners. The targets are copied first, because such a call can change the list that
// would otherwise be walked.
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
            // The listener is given the address that changed, not the one it registered, so a
            // wildcard listener can tell what happened.
            t.proc (notice.object, 1, &notice.address, t.clientData);
        }
    }
}

// Only aggregates are objects of their own here; an I/O client opened for a plain device is passed
// over, and that device is answered from the snapshot. The caller holds the mutex for as long as
// it uses the result.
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

JackHardware::~JackHardware()
{
    if (! impl->stopWorker())
    {
        // Stuck in a server that does not answer: the worker still runs in
        // this backend, which therefore stays, reachable, for good.
        static auto* stuck = new std::vector<std::unique_ptr<Impl>>();
        stuck->push_back (std::move (impl));
    }
}

bool JackHardware::serverRunning (const std::string& serverName)
{
    auto* probe = openClient ("Tolvane probe", serverName, true);
    if (probe == nullptr)
        return false;
    jack_client_close (probe);
    return true;
}

JackHardware::ServerAnswer JackHardware::askServer (std::chrono::milliseconds limit, const std::string& serverName)
{
    // Shared with the asking thread, which outlives this call when the server
    // is frozen: it touches nothing else of ours.
    struct Question
    {
        std::string server;
        std::mutex mutex;
        std::condition_variable answered;
        bool done = false;
        bool running = false;
    };
    // Both threads own the question, so whichever finishes last frees it. The server name is
    // copied in as well, since the caller's string may be gone by the time a late answer arrives.
    auto question = std::make_shared<Question>();
    question->server = serverName;

    std::thread ([question]
    {
        const bool running = serverRunning (question->server);
        const std::lock_guard<std::mutex> lock (question->mutex);
        question->done = true;
        question->running = running;
        question->answered.notify_all();
    }).detach();

    std::unique_lock<std::mutex> lock (question->mutex);
    // The predicate covers an answer that came before the wait began as well as spurious wakeups,
    // and it is tested once more at the deadline, so only a question still open then counts as not
    // answering.
    if (! question->answered.wait_for (lock, limit, [&] { return question->done; }))
        return ServerAnswer::notAnswering;
    return question->running ? ServerAnswer::running : ServerAnswer::none;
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

std::uint64_t JackHardware::scanCount() const
{
    return impl->scans.load();
}

// Works for devices in the snapshot only: an aggregate or an ID that has vanished gives an empty
// list. Each scope other than input is read as output.
std::vector<std::string> JackHardware::channelPorts (AudioObjectID device, AudioObjectPropertyScope scope) const
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    const auto* d = impl->snapshot.find (device);
    if (d == nullptr)
        return {};
    return scope == kAudioObjectPropertyScopeInput ? d->sources : d->sinks;
}

void JackHardware::refresh (std::chrono::milliseconds limit)
{
    // Waiting releases this mutex, which the worker needs to publish the new snapshot.
    std::unique_lock<std::mutex> lock (impl->mutex);
    if (! impl->answering)
        return;
    // A ticket ties the wait to this request: if four were asked before, this one is the fifth and
    // waits until five are done, so a scan that served an earlier request does not end it. The
    // wait also ends when the server stops answering.
    const auto ticket = ++impl->refreshesAsked;
    impl->wake.notify_one();
    impl->refreshed.wait_for (lock, limit,
                              [&] { return impl->refreshesDone >= ticket || ! impl->answering; });
}

// Looks for the object among the devices first and then among the aggregates, and derives the size
// from its channel counts. The graph may change before the data is fetched, so a size from here
// can be out of date by then and getPropertyData() checks again.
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
        // `extraOutputs` are channels beyond the output ports listed; they have to be counted here
        // and in getPropertyData() alike, or size and data would disagree.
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
        // Copies as many IDs as fit and reports that many: with room for three and five devices
        // present, the first three are returned without an error. A stream configuration that does
        // not fit is refused instead, since a partial one would misstate the channels.
        const auto count = std::min<std::size_t> (snap.devices.size(), size / sizeof (AudioObjectID));
        auto* ids = static_cast<AudioObjectID*> (data);
        for (std::size_t i = 0; i < count; ++i)
            ids[i] = snap.devices[i].id;
        size = UInt32 (count * sizeof (AudioObjectID));
        return noErr;
    }

    const auto* d = snap.find (object);
    // Past the check below exactly one of `d` and `c` is set, which is why the cases may use `c`
    // wherever `d` is null.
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
            // A device found in the snapshot is alive by being there. An aggregate stays listed
            // after its JACK client is lost or the server is gone, so both have to be tested to
            // report it dead.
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

    // The UID of a device comes from its client name and stays the same over a restart, unlike its
    // ID. All aggregates share one fixed name and are told apart by their UID.
    if (address.mSelector == kAudioDevicePropertyDeviceUID)
        value = d != nullptr ? d->uid : c->uid;
    else if (address.mSelector == kAudioObjectPropertyName)
        value = d != nullptr ? d->name : std::string ("Tolvane");
    else
        return kAudioHardwareUnknownPropertyError;
    return noErr;
}

// Changes nothing: it only confirms a request for the rate already in use, so callers that set the
// rate before starting get a plain yes or no.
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
    // The margin absorbs rounding in the caller's figure: at 48000 Hz, 48000.5 is accepted, while
    // 48001 and 44100 are refused.
    return std::abs (wanted - impl->snapshot.sampleRate) < 1.0 ? noErr : kAudioDeviceUnsupportedFormatError;
}

OSStatus JackHardware::addPropertyListener (AudioObjectID object, const AudioObjectPropertyAddress& address,
                                            AudioObjectPropertyListenerProc listener, void* clientData)
{
    if (listener == nullptr)
        return kAudioHardwareIllegalOperationError;
    const std::lock_guard<std::mutex> lock (impl->mutex);
    // Neither the object nor duplicates are checked. A listener added twice is called twice per
    // notice and has to be removed twice.
    impl->listeners.push_back ({ object, address, listener, clientData });
    return noErr;
}

OSStatus JackHardware::removePropertyListener (AudioObjectID object, const AudioObjectPropertyAddress& address,
                                               AudioObjectPropertyListenerProc listener, void* clientData)
{
    {
        // This lock ends with the block. Holding it while waiting for deliveryMutex below would
        // deadlock with deliver(), which takes the two the other way round.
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
    // Zero and negative durations return at once, without giving up the thread.
    if (milliseconds > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
}
} // namespace tl::device
