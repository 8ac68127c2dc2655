#include "device/SimulatedHardware.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace tl::device
{
namespace
{
using Address = AudioObjectPropertyAddress;
using Setup = SimulatedHardware::DeviceSetup;

constexpr AudioObjectID firstDeviceId = 100;
constexpr double twoPi = 6.283185307179586;

Address globalAddress (AudioObjectPropertySelector selector)
{
    return { selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain };
}

bool isPerScope (AudioObjectPropertyScope scope)
{
    return scope == kAudioObjectPropertyScopeInput || scope == kAudioObjectPropertyScopeOutput;
}

bool matches (const Address& registered, const Address& changed)
{
    return (registered.mSelector == kAudioObjectPropertySelectorWildcard || registered.mSelector == changed.mSelector)
        && (registered.mScope == kAudioObjectPropertyScopeWildcard || registered.mScope == changed.mScope)
        && (registered.mElement == kAudioObjectPropertyElementWildcard || registered.mElement == changed.mElement);
}

bool sameAddress (const Address& a, const Address& b)
{
    return a.mSelector == b.mSelector && a.mScope == b.mScope && a.mElement == b.mElement;
}

std::size_t bufferListBytes (std::size_t buffers)
{
    return offsetof (AudioBufferList, mBuffers) + buffers * sizeof (AudioBuffer);
}

int totalChannels (const std::vector<int>& streams)
{
    int total = 0;
    for (auto channels : streams)
        total += std::max (channels, 0);
    return total;
}

template <typename Value>
OSStatus writeValue (const Value& value, UInt32& size, void* data)
{
    if (data == nullptr || size < sizeof (Value))
        return kAudioHardwareBadPropertySizeError;
    std::memcpy (data, &value, sizeof (Value));
    size = sizeof (Value);
    return noErr;
}

AudioDeviceIOProcID procIdFor (std::uintptr_t token)
{
    // The ID is opaque to its users, as CoreAudio's is; it is never called.
    return reinterpret_cast<AudioDeviceIOProcID> (token);
}

std::uintptr_t tokenOf (AudioDeviceIOProcID procId)
{
    return reinterpret_cast<std::uintptr_t> (procId);
}
} // namespace

//==============================================================================
SimulatedHardware::Source SimulatedHardware::Source::silence()
{
    return {};
}

SimulatedHardware::Source SimulatedHardware::Source::sine (float frequency, float amplitude)
{
    Source s;
    s.kind = Kind::sine;
    s.frequency = frequency;
    s.amplitude = amplitude;
    return s;
}

SimulatedHardware::Source SimulatedHardware::Source::impulse (float amplitude)
{
    Source s;
    s.kind = Kind::impulse;
    s.amplitude = amplitude;
    return s;
}

SimulatedHardware::Source SimulatedHardware::Source::samples (std::vector<float> data, bool loop)
{
    Source s;
    s.kind = Kind::samples;
    s.data = std::move (data);
    s.loop = loop;
    return s;
}

//==============================================================================
struct SimulatedHardware::Model
{
    struct Device
    {
        AudioObjectID id = 0;
        Setup setup;
        bool isAggregate = false;
        AggregateDescription description;
        int channelsAtPoll = 0;   ///< aggregate: poll from which its channels show
        bool pendingRate = false;
        double pendingRateValue = 0.0;
        int pendingRateAtPoll = 0;
        std::vector<AudioObjectID> inputStreamIds, outputStreamIds;
    };

    /** A device as queries see it: an aggregate's streams and timing resolved. */
    struct View
    {
        Setup setup;
        std::vector<AudioObjectID> inputStreamIds, outputStreamIds;
        bool isAggregate = false;
    };

    struct StreamOwner
    {
        AudioObjectID device = 0;
        bool input = true;
    };

    mutable std::mutex mutex;
    std::vector<Device> devices;
    std::map<AudioObjectID, StreamOwner> streams;
    AudioObjectID nextId = firstDeviceId;
    std::vector<ListenerEntry> listeners;
    std::vector<Failure> failures;
    int calls[operationCount] {};
    bool nullProcIdNext = false;
    int pid = 4242;
    std::int64_t elapsed = 0;
    int polls = 0;
    int aggregateDelay = 0;
    std::vector<AggregateDescription> created;

    Device* find (AudioObjectID id)
    {
        for (auto& d : devices)
            if (d.id == id)
                return &d;
        return nullptr;
    }

    const Device* find (AudioObjectID id) const
    {
        return const_cast<Model*> (this)->find (id);
    }

    const Device* findUid (const std::string& uid) const
    {
        for (auto& d : devices)
            if (d.setup.uid == uid)
                return &d;
        return nullptr;
    }

    void assignStreams (Device& d)
    {
        auto fit = [this] (std::vector<AudioObjectID>& ids, std::size_t count, AudioObjectID device, bool input)
        {
            while (ids.size() > count)
            {
                streams.erase (ids.back());
                ids.pop_back();
            }
            while (ids.size() < count)
            {
                ids.push_back (nextId);
                streams[nextId++] = { device, input };
            }
        };
        fit (d.inputStreamIds, d.setup.inputStreams.size(), d.id, true);
        fit (d.outputStreamIds, d.setup.outputStreams.size(), d.id, false);
    }

    void dropStreams (const Device& d)
    {
        for (auto id : d.inputStreamIds)
            streams.erase (id);
        for (auto id : d.outputStreamIds)
            streams.erase (id);
    }

    std::optional<View> view (AudioObjectID id) const
    {
        auto* d = find (id);
        if (d == nullptr)
            return std::nullopt;

        View v;
        v.setup = d->setup;
        v.isAggregate = d->isAggregate;
        if (! d->isAggregate)
        {
            v.inputStreamIds = d->inputStreamIds;
            v.outputStreamIds = d->outputStreamIds;
            return v;
        }

        // Stacked: the sub-devices' streams one after another, in list order.
        v.setup.inputStreams.clear();
        v.setup.outputStreams.clear();
        const Device* master = findUid (d->description.masterSubDevice);
        if (master != nullptr && master->isAggregate)
            master = nullptr;
        for (auto& sub : d->description.subDevices)
        {
            auto* s = findUid (sub.uid);
            if (s == nullptr || s->isAggregate)
                continue;
            if (master == nullptr)
                master = s;
            if (polls < d->channelsAtPoll)
                continue;
            v.setup.inputStreams.insert (v.setup.inputStreams.end(), s->setup.inputStreams.begin(), s->setup.inputStreams.end());
            v.setup.outputStreams.insert (v.setup.outputStreams.end(), s->setup.outputStreams.begin(), s->setup.outputStreams.end());
            v.inputStreamIds.insert (v.inputStreamIds.end(), s->inputStreamIds.begin(), s->inputStreamIds.end());
            v.outputStreamIds.insert (v.outputStreamIds.end(), s->outputStreamIds.begin(), s->outputStreamIds.end());
        }
        if (master != nullptr)
        {
            v.setup.nominalRate = master->setup.nominalRate;
            v.setup.bufferFrames = master->setup.bufferFrames;
        }
        return v;
    }

    /** Counts the call and answers the first failure rule that matches. */
    OSStatus check (Operation operation, AudioObjectID object, AudioObjectPropertySelector selector)
    {
        ++calls[int (operation)];
        for (auto it = failures.begin(); it != failures.end(); ++it)
        {
            if (it->operation != operation || it->remaining == 0
                || (it->object != 0 && it->object != object)
                || (it->selector != 0 && it->selector != selector))
                continue;

            const auto status = it->status;
            if (it->remaining > 0 && --it->remaining == 0)
                failures.erase (it);
            return status;
        }
        return noErr;
    }

    /** A property read without counting or failure rules; the caller holds the mutex. */
    OSStatus read (AudioObjectID object, const Address& address, UInt32& size, void* data) const;
};

OSStatus SimulatedHardware::Model::read (AudioObjectID object, const Address& address, UInt32& size, void* data) const
{
    const auto sel = address.mSelector;
    const auto scope = address.mScope;

    if (object == kAudioObjectSystemObject)
    {
        if (sel != kAudioHardwarePropertyDevices)
            return kAudioHardwareUnknownPropertyError;
        const auto count = std::min<std::size_t> (size / sizeof (AudioObjectID), devices.size());
        if (count > 0 && data == nullptr)
            return kAudioHardwareBadPropertySizeError;
        auto* ids = static_cast<AudioObjectID*> (data);
        for (std::size_t i = 0; i < count; ++i)
            ids[i] = devices[i].id;
        size = UInt32 (count * sizeof (AudioObjectID));
        return noErr;
    }

    if (auto owner = streams.find (object); owner != streams.end())
    {
        auto* d = find (owner->second.device);
        if (d == nullptr || sel != kAudioStreamPropertyLatency)
            return kAudioHardwareUnknownPropertyError;
        return writeValue (owner->second.input ? d->setup.inputStreamLatency : d->setup.outputStreamLatency, size, data);
    }

    auto v = view (object);
    if (! v)
        return kAudioHardwareBadObjectError;
    const auto& setup = v->setup;
    const bool input = scope == kAudioObjectPropertyScopeInput;

    if (sel == kAudioDevicePropertyDeviceUID || sel == kAudioObjectPropertyName)
        return kAudioHardwareUnsupportedOperationError; // strings are read with getStringProperty
    if (sel == kAudioDevicePropertyNominalSampleRate)
        return writeValue (Float64 (setup.nominalRate), size, data);
    if (sel == kAudioDevicePropertyBufferFrameSize)
        return writeValue (UInt32 (setup.bufferFrames), size, data);
    if (sel == kAudioDevicePropertyDeviceIsAlive)
        return writeValue (UInt32 (setup.alive ? 1 : 0), size, data);

    if (sel == kAudioDevicePropertyStreams)
    {
        std::vector<AudioObjectID> ids;
        if (scope != kAudioObjectPropertyScopeOutput)
            ids = v->inputStreamIds;
        if (scope != kAudioObjectPropertyScopeInput)
            ids.insert (ids.end(), v->outputStreamIds.begin(), v->outputStreamIds.end());
        const auto count = std::min<std::size_t> (size / sizeof (AudioObjectID), ids.size());
        if (count > 0 && data == nullptr)
            return kAudioHardwareBadPropertySizeError;
        if (count > 0)
            std::memcpy (data, ids.data(), count * sizeof (AudioObjectID));
        size = UInt32 (count * sizeof (AudioObjectID));
        return noErr;
    }

    if (! isPerScope (scope))
        return kAudioHardwareUnknownPropertyError;

    if (sel == kAudioDevicePropertyLatency)
        return writeValue (input ? setup.inputLatency : setup.outputLatency, size, data);
    if (sel == kAudioDevicePropertySafetyOffset)
        return writeValue (input ? setup.inputSafetyOffset : setup.outputSafetyOffset, size, data);

    if (sel == kAudioDevicePropertyStreamConfiguration)
    {
        const auto& layout = input ? setup.inputStreams : setup.outputStreams;
        const auto needed = bufferListBytes (layout.size());
        if (data == nullptr || size < needed)
            return kAudioHardwareBadPropertySizeError;
        auto* bytes = static_cast<unsigned char*> (data);
        const auto count = UInt32 (layout.size());
        std::memcpy (bytes, &count, sizeof (count));
        for (std::size_t i = 0; i < layout.size(); ++i)
        {
            const AudioBuffer buffer { UInt32 (std::max (layout[i], 0)), 0, nullptr };
            std::memcpy (bytes + bufferListBytes (i), &buffer, sizeof (buffer));
        }
        size = UInt32 (needed);
        return noErr;
    }

    return kAudioHardwareUnknownPropertyError;
}

//==============================================================================
struct SimulatedHardware::Io
{
    struct SourceState
    {
        Source source;
        double phase = 0.0;
        std::size_t position = 0;
        bool fired = false;

        float next (double rate) noexcept
        {
            switch (source.kind)
            {
                case Source::Kind::sine:
                {
                    const auto value = float (source.amplitude * std::sin (phase));
                    phase += twoPi * source.frequency / (rate > 0.0 ? rate : 48000.0);
                    if (phase >= twoPi)
                        phase -= twoPi;
                    return value;
                }
                case Source::Kind::impulse:
                    if (fired)
                        return 0.0f;
                    fired = true;
                    return source.amplitude;
                case Source::Kind::samples:
                    if (source.data.empty())
                        return 0.0f;
                    if (position >= source.data.size())
                    {
                        if (! source.loop)
                            return 0.0f;
                        position = 0;
                    }
                    return source.data[position++];
                case Source::Kind::silence:
                    break;
            }
            return 0.0f;
        }
    };

    struct Capture
    {
        std::vector<float> all;
        std::size_t length = 0;
        std::vector<float> last;
        std::size_t lastLength = 0;
    };

    /** One direction's buffer list with its interleaved storage. */
    struct Buffers
    {
        std::vector<std::uint64_t> listStorage;
        std::vector<std::vector<float>> data;
        std::vector<UInt32> channels;

        AudioBufferList* list() noexcept { return reinterpret_cast<AudioBufferList*> (listStorage.data()); }

        void build (const std::vector<int>& streams)
        {
            channels.clear();
            for (auto c : streams)
                channels.push_back (UInt32 (std::max (c, 0)));
            const auto bytes = std::max (bufferListBytes (streams.size()), sizeof (AudioBufferList));
            listStorage.assign ((bytes + 7) / 8, 0);
            data.assign (streams.size(), {});
            auto* l = list();
            l->mNumberBuffers = UInt32 (streams.size());
            for (std::size_t i = 0; i < streams.size(); ++i)
            {
                data[i].assign (std::size_t (channels[i]) * maxCycleFrames, 0.0f);
                l->mBuffers[i].mNumberChannels = channels[i];
                l->mBuffers[i].mDataByteSize = 0;
                l->mBuffers[i].mData = data[i].data();
            }
        }
    };

    struct Proc
    {
        std::uintptr_t token = 0;
        AudioObjectID device = 0;
        AudioDeviceIOProc proc = nullptr;
        void* clientData = nullptr;
        bool running = false;

        // Built while not in a cycle, so that a cycle allocates nothing.
        bool valid = false;
        double rate = 48000.0;
        int bufferFrames = 512;
        Buffers input, output;
        std::vector<SourceState*> sources; ///< per input channel; null = silence
        std::vector<Capture*> captures;    ///< per output channel
    };

    std::mutex mutex; ///< the I/O lock: held for every cycle, so stop waits for one in progress
    std::vector<std::unique_ptr<Proc>> procs;
    std::uintptr_t nextToken = 0x1000;
    std::map<std::pair<std::string, int>, SourceState> sources;
    std::map<std::pair<std::string, int>, Capture> captures;
    std::size_t captureCapacity = 65536;
    std::atomic<std::int64_t> cycles { 0 };
    double sampleTime = 0.0;

    std::mutex clockMutex;
    std::condition_variable clockWake;
    bool clockStop = false;
    std::thread clock;

    Proc* find (std::uintptr_t token)
    {
        for (auto& p : procs)
            if (p->token == token)
                return p.get();
        return nullptr;
    }

    Capture& captureFor (const std::string& uid, int channel)
    {
        auto& c = captures[{ uid, channel }];
        if (c.all.size() != captureCapacity)
        {
            c.all.assign (captureCapacity, 0.0f);
            c.length = std::min (c.length, captureCapacity);
        }
        if (c.last.size() != std::size_t (maxCycleFrames))
            c.last.assign (maxCycleFrames, 0.0f);
        return c;
    }
};

//==============================================================================
struct SimulatedHardware::Notification
{
    AudioObjectID object;
    Address address;
    std::vector<ListenerEntry> listeners;
};

struct SimulatedHardware::Notifier
{
    using Item = Notification;

    std::mutex mutex;
    std::condition_variable wake, idle;
    std::deque<Item> queue;
    bool busy = false;
    bool quit = false;
    std::atomic<bool> synchronous { false };
    std::thread thread;
};

//==============================================================================
SimulatedHardware::SimulatedHardware()
    : model (std::make_unique<Model>()),
      io (std::make_unique<Io>()),
      notifier (std::make_unique<Notifier>())
{
}

SimulatedHardware::~SimulatedHardware()
{
    stopClock();
    {
        std::lock_guard<std::mutex> lock (notifier->mutex);
        notifier->quit = true;
    }
    notifier->wake.notify_all();
    if (notifier->thread.joinable())
        notifier->thread.join();
}

//==============================================================================
AudioObjectID SimulatedHardware::addDevice (const DeviceSetup& setup)
{
    AudioObjectID id = 0;
    {
        std::lock_guard<std::mutex> lock (model->mutex);
        Model::Device d;
        d.id = id = model->nextId++;
        d.setup = setup;
        model->assignStreams (d);
        model->devices.push_back (std::move (d));
    }
    notifyDeviceList();
    return id;
}

bool SimulatedHardware::removeDevice (AudioObjectID device)
{
    {
        std::lock_guard<std::mutex> lock (model->mutex);
        auto it = std::find_if (model->devices.begin(), model->devices.end(),
                                [device] (const Model::Device& d) { return d.id == device; });
        if (it == model->devices.end())
            return false;
        model->dropStreams (*it);
        model->devices.erase (it);
    }
    // As CoreAudio does: the device says it died, then the list changes.
    send (device, globalAddress (kAudioDevicePropertyDeviceIsAlive));
    notifyDeviceList();
    rebuildRunning();
    return true;
}

bool SimulatedHardware::changeDevice (AudioObjectID device, const std::function<void (DeviceSetup&)>& change)
{
    Setup before, after;
    {
        std::lock_guard<std::mutex> lock (model->mutex);
        auto* d = model->find (device);
        if (d == nullptr || d->isAggregate)
            return false;
        before = d->setup;
        change (d->setup);
        model->assignStreams (*d);
        after = d->setup;
    }
    notifyChanges (device, before, after);
    rebuildRunning();
    return true;
}

bool SimulatedHardware::setNominalRate (AudioObjectID device, double hz)
{
    return changeDevice (device, [hz] (Setup& s) { s.nominalRate = hz; });
}

bool SimulatedHardware::setAlive (AudioObjectID device, bool alive)
{
    return changeDevice (device, [alive] (Setup& s) { s.alive = alive; });
}

bool SimulatedHardware::setStreams (AudioObjectID device, std::vector<int> inputStreams, std::vector<int> outputStreams)
{
    return changeDevice (device, [&] (Setup& s)
    {
        s.inputStreams = std::move (inputStreams);
        s.outputStreams = std::move (outputStreams);
    });
}

bool SimulatedHardware::setName (AudioObjectID device, const std::string& name)
{
    return changeDevice (device, [&name] (Setup& s) { s.name = name; });
}

std::optional<SimulatedHardware::DeviceSetup> SimulatedHardware::device (AudioObjectID id) const
{
    std::lock_guard<std::mutex> lock (model->mutex);
    if (auto v = model->view (id))
        return v->setup;
    return std::nullopt;
}

AudioObjectID SimulatedHardware::deviceWithUid (const std::string& uid) const
{
    std::lock_guard<std::mutex> lock (model->mutex);
    auto* d = model->findUid (uid);
    return d != nullptr ? d->id : 0;
}

std::vector<AudioObjectID> SimulatedHardware::deviceIds() const
{
    std::lock_guard<std::mutex> lock (model->mutex);
    std::vector<AudioObjectID> ids;
    for (auto& d : model->devices)
        ids.push_back (d.id);
    return ids;
}

void SimulatedHardware::notify (AudioObjectID object, const AudioObjectPropertyAddress& address)
{
    send (object, address);
}

void SimulatedHardware::notifyDeviceList()
{
    send (kAudioObjectSystemObject, globalAddress (kAudioHardwarePropertyDevices));
}

void SimulatedHardware::notifyChanges (AudioObjectID id, const DeviceSetup& before, const DeviceSetup& after)
{
    auto scoped = [] (AudioObjectPropertySelector selector, AudioObjectPropertyScope scope)
    {
        return Address { selector, scope, kAudioObjectPropertyElementMain };
    };
    const auto in = kAudioObjectPropertyScopeInput;
    const auto out = kAudioObjectPropertyScopeOutput;

    if (before.uid != after.uid)
        send (id, globalAddress (kAudioDevicePropertyDeviceUID));
    if (before.name != after.name)
        send (id, globalAddress (kAudioObjectPropertyName));
    if (before.inputStreams != after.inputStreams)
    {
        send (id, scoped (kAudioDevicePropertyStreams, in));
        send (id, scoped (kAudioDevicePropertyStreamConfiguration, in));
    }
    if (before.outputStreams != after.outputStreams)
    {
        send (id, scoped (kAudioDevicePropertyStreams, out));
        send (id, scoped (kAudioDevicePropertyStreamConfiguration, out));
    }
    if (before.nominalRate != after.nominalRate)
        send (id, globalAddress (kAudioDevicePropertyNominalSampleRate));
    if (before.bufferFrames != after.bufferFrames)
        send (id, globalAddress (kAudioDevicePropertyBufferFrameSize));
    if (before.inputLatency != after.inputLatency)
        send (id, scoped (kAudioDevicePropertyLatency, in));
    if (before.outputLatency != after.outputLatency)
        send (id, scoped (kAudioDevicePropertyLatency, out));
    if (before.inputSafetyOffset != after.inputSafetyOffset)
        send (id, scoped (kAudioDevicePropertySafetyOffset, in));
    if (before.outputSafetyOffset != after.outputSafetyOffset)
        send (id, scoped (kAudioDevicePropertySafetyOffset, out));
    if (before.alive != after.alive)
        send (id, globalAddress (kAudioDevicePropertyDeviceIsAlive));
}

//==============================================================================
void SimulatedHardware::setAggregateChannelDelay (int polls)
{
    std::lock_guard<std::mutex> lock (model->mutex);
    model->aggregateDelay = std::max (polls, 0);
}

std::optional<AggregateDescription> SimulatedHardware::aggregateDescription (AudioObjectID id) const
{
    std::lock_guard<std::mutex> lock (model->mutex);
    auto* d = model->find (id);
    if (d == nullptr || ! d->isAggregate)
        return std::nullopt;
    return d->description;
}

std::vector<AudioObjectID> SimulatedHardware::aggregates() const
{
    std::lock_guard<std::mutex> lock (model->mutex);
    std::vector<AudioObjectID> ids;
    for (auto& d : model->devices)
        if (d.isAggregate)
            ids.push_back (d.id);
    return ids;
}

std::vector<AggregateDescription> SimulatedHardware::createdAggregates() const
{
    std::lock_guard<std::mutex> lock (model->mutex);
    return model->created;
}

//==============================================================================
void SimulatedHardware::setSynchronousNotifications (bool synchronous)
{
    if (synchronous)
        waitForNotifications();
    notifier->synchronous = synchronous;
}

void SimulatedHardware::waitForNotifications()
{
    std::unique_lock<std::mutex> lock (notifier->mutex);
    notifier->idle.wait (lock, [this] { return notifier->queue.empty() && ! notifier->busy; });
}

int SimulatedHardware::listenerCount() const
{
    std::lock_guard<std::mutex> lock (model->mutex);
    return int (model->listeners.size());
}

void SimulatedHardware::send (AudioObjectID object, const AudioObjectPropertyAddress& address)
{
    // Listeners are chosen when the change happens, so one added later never
    // hears of it, and again when it is delivered, so one removed meanwhile
    // is not called.
    Notification item { object, address, {} };
    {
        std::lock_guard<std::mutex> lock (model->mutex);
        for (auto& l : model->listeners)
            if (l.object == object && matches (l.address, address))
                item.listeners.push_back (l);
    }
    if (item.listeners.empty())
        return;

    if (notifier->synchronous)
    {
        deliver (item);
        return;
    }

    std::lock_guard<std::mutex> lock (notifier->mutex);
    if (notifier->quit)
        return;
    notifier->queue.push_back (std::move (item));
    if (! notifier->thread.joinable())
    {
        notifier->thread = std::thread ([this]
        {
            std::unique_lock<std::mutex> l (notifier->mutex);
            for (;;)
            {
                notifier->wake.wait (l, [this] { return notifier->quit || ! notifier->queue.empty(); });
                if (notifier->quit)
                    break;
                auto next = std::move (notifier->queue.front());
                notifier->queue.pop_front();
                notifier->busy = true;
                l.unlock();
                deliver (next);
                l.lock();
                notifier->busy = false;
                if (notifier->queue.empty())
                    notifier->idle.notify_all();
            }
            notifier->busy = false;
            notifier->idle.notify_all();
        });
    }
    notifier->wake.notify_one();
}

void SimulatedHardware::deliver (Notification& item)
{
    {
        std::lock_guard<std::mutex> lock (model->mutex);
        auto& registered = model->listeners;
        auto gone = [&registered] (const ListenerEntry& l)
        {
            return std::none_of (registered.begin(), registered.end(), [&l] (const ListenerEntry& r)
            {
                return r.object == l.object && sameAddress (r.address, l.address) && r.proc == l.proc && r.clientData == l.clientData;
            });
        };
        item.listeners.erase (std::remove_if (item.listeners.begin(), item.listeners.end(), gone), item.listeners.end());
    }
    // Called without any lock held, so a listener may query the hardware.
    for (auto& l : item.listeners)
        l.proc (item.object, 1, &item.address, l.clientData);
}

//==============================================================================
void SimulatedHardware::addFailure (const Failure& failure)
{
    std::lock_guard<std::mutex> lock (model->mutex);
    model->failures.push_back (failure);
}

void SimulatedHardware::failNext (Operation operation, OSStatus status)
{
    Failure f;
    f.operation = operation;
    f.status = status;
    f.remaining = 1;
    addFailure (f);
}

void SimulatedHardware::setFailure (Operation operation, OSStatus status)
{
    {
        std::lock_guard<std::mutex> lock (model->mutex);
        auto& rules = model->failures;
        rules.erase (std::remove_if (rules.begin(), rules.end(),
                                     [operation] (const Failure& f)
                                     { return f.operation == operation && f.object == 0 && f.selector == 0 && f.remaining < 0; }),
                     rules.end());
    }
    if (status != noErr)
    {
        Failure f;
        f.operation = operation;
        f.status = status;
        addFailure (f);
    }
}

void SimulatedHardware::failProperty (AudioObjectPropertySelector selector, OSStatus status, AudioObjectID object)
{
    for (auto op : { Operation::getPropertyDataSize, Operation::getPropertyData, Operation::getStringProperty })
    {
        Failure f;
        f.operation = op;
        f.status = status;
        f.object = object;
        f.selector = selector;
        addFailure (f);
    }
}

void SimulatedHardware::clearFailures()
{
    std::lock_guard<std::mutex> lock (model->mutex);
    model->failures.clear();
    model->nullProcIdNext = false;
}

void SimulatedHardware::returnNullProcIdNext()
{
    std::lock_guard<std::mutex> lock (model->mutex);
    model->nullProcIdNext = true;
}

int SimulatedHardware::callCount (Operation operation) const
{
    std::lock_guard<std::mutex> lock (model->mutex);
    return model->calls[int (operation)];
}

int SimulatedHardware::queryCount() const
{
    std::lock_guard<std::mutex> lock (model->mutex);
    return model->calls[int (Operation::getPropertyDataSize)]
         + model->calls[int (Operation::getPropertyData)]
         + model->calls[int (Operation::getStringProperty)];
}

void SimulatedHardware::resetCallCounts()
{
    std::lock_guard<std::mutex> lock (model->mutex);
    std::fill (std::begin (model->calls), std::end (model->calls), 0);
}

void SimulatedHardware::setProcessId (int pid)
{
    std::lock_guard<std::mutex> lock (model->mutex);
    model->pid = pid;
}

std::int64_t SimulatedHardware::elapsedMilliseconds() const
{
    std::lock_guard<std::mutex> lock (model->mutex);
    return model->elapsed;
}

int SimulatedHardware::pollCount() const
{
    std::lock_guard<std::mutex> lock (model->mutex);
    return model->polls;
}

//==============================================================================
OSStatus SimulatedHardware::getPropertyDataSize (AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32& size)
{
    std::lock_guard<std::mutex> lock (model->mutex);
    if (auto failed = model->check (Operation::getPropertyDataSize, object, address.mSelector))
        return failed;

    const auto sel = address.mSelector;
    if ((sel == kAudioDevicePropertyDeviceUID || sel == kAudioObjectPropertyName) && model->find (object) != nullptr)
    {
        size = UInt32 (sizeof (void*)); // a CFStringRef
        return noErr;
    }

    // The size is what a read into an unlimited buffer writes.
    std::vector<std::uint64_t> scratch (8192 + bufferListBytes (model->streams.size()) / 8);
    auto bytes = UInt32 (scratch.size() * sizeof (std::uint64_t));
    const auto status = model->read (object, address, bytes, scratch.data());
    if (status == noErr)
        size = bytes;
    return status;
}

OSStatus SimulatedHardware::getPropertyData (AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32& size, void* data)
{
    std::lock_guard<std::mutex> lock (model->mutex);
    if (auto failed = model->check (Operation::getPropertyData, object, address.mSelector))
        return failed;
    return model->read (object, address, size, data);
}

OSStatus SimulatedHardware::getStringProperty (AudioObjectID object, const AudioObjectPropertyAddress& address, std::string& value)
{
    std::lock_guard<std::mutex> lock (model->mutex);
    if (auto failed = model->check (Operation::getStringProperty, object, address.mSelector))
        return failed;

    auto v = model->view (object);
    if (! v)
        return object == kAudioObjectSystemObject || model->streams.count (object) != 0
                   ? kAudioHardwareUnknownPropertyError
                   : kAudioHardwareBadObjectError;

    if (address.mSelector == kAudioDevicePropertyDeviceUID)
        value = v->setup.uid;
    else if (address.mSelector == kAudioObjectPropertyName)
        value = v->setup.name;
    else
        return kAudioHardwareUnknownPropertyError;
    return noErr;
}

OSStatus SimulatedHardware::setPropertyData (AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32 size, const void* data)
{
    Setup before, after;
    {
        std::lock_guard<std::mutex> lock (model->mutex);
        if (auto failed = model->check (Operation::setPropertyData, object, address.mSelector))
            return failed;

        auto* d = model->find (object);
        if (d == nullptr)
            return object == kAudioObjectSystemObject ? kAudioHardwareUnknownPropertyError : kAudioHardwareBadObjectError;
        if (d->isAggregate)
            return kAudioHardwareUnsupportedOperationError;

        before = d->setup;
        if (address.mSelector == kAudioDevicePropertyNominalSampleRate)
        {
            Float64 hz = 0.0;
            if (data == nullptr || size < sizeof (hz))
                return kAudioHardwareBadPropertySizeError;
            std::memcpy (&hz, data, sizeof (hz));

            const auto& accepted = d->setup.acceptedRates;
            const bool acceptable = hz > 0.0
                && (accepted.empty() || std::any_of (accepted.begin(), accepted.end(),
                                                     [hz] (double r) { return std::abs (r - hz) < 0.5; }));
            if (d->setup.refusesRateChanges || ! acceptable)
                return kAudioDeviceUnsupportedFormatError;
            if (d->setup.ignoresRateWrites)
                return noErr;

            if (d->setup.rateChangePolls > 0)
            {
                d->pendingRate = true;
                d->pendingRateValue = hz;
                d->pendingRateAtPoll = model->polls + d->setup.rateChangePolls;
                return noErr;
            }
            d->setup.nominalRate = hz;
        }
        else if (address.mSelector == kAudioDevicePropertyBufferFrameSize)
        {
            UInt32 frames = 0;
            if (data == nullptr || size < sizeof (frames))
                return kAudioHardwareBadPropertySizeError;
            std::memcpy (&frames, data, sizeof (frames));
            if (frames == 0 || frames > UInt32 (maxCycleFrames))
                return kAudioHardwareIllegalOperationError;
            d->setup.bufferFrames = frames;
        }
        else
        {
            return kAudioHardwareUnknownPropertyError;
        }
        after = d->setup;
    }
    notifyChanges (object, before, after);
    rebuildRunning();
    return noErr;
}

OSStatus SimulatedHardware::addPropertyListener (AudioObjectID object, const AudioObjectPropertyAddress& address,
                                                 AudioObjectPropertyListenerProc listener, void* clientData)
{
    std::lock_guard<std::mutex> lock (model->mutex);
    if (auto failed = model->check (Operation::addPropertyListener, object, address.mSelector))
        return failed;
    if (listener == nullptr)
        return kAudioHardwareIllegalOperationError;
    if (object != kAudioObjectSystemObject && model->find (object) == nullptr && model->streams.count (object) == 0)
        return kAudioHardwareBadObjectError;
    model->listeners.push_back ({ object, address, listener, clientData });
    return noErr;
}

OSStatus SimulatedHardware::removePropertyListener (AudioObjectID object, const AudioObjectPropertyAddress& address,
                                                    AudioObjectPropertyListenerProc listener, void* clientData)
{
    std::lock_guard<std::mutex> lock (model->mutex);
    if (auto failed = model->check (Operation::removePropertyListener, object, address.mSelector))
        return failed;
    // Found by its four values even when the object has gone, so an owner
    // can always take back what it registered.
    auto& all = model->listeners;
    auto it = std::find_if (all.begin(), all.end(), [&] (const ListenerEntry& l)
    {
        return l.object == object && sameAddress (l.address, address) && l.proc == listener && l.clientData == clientData;
    });
    if (it == all.end())
        return kAudioHardwareIllegalOperationError;
    all.erase (it);
    return noErr;
}

OSStatus SimulatedHardware::createAggregateDevice (const AggregateDescription& description, AudioObjectID& device)
{
    {
        std::lock_guard<std::mutex> lock (model->mutex);
        if (auto failed = model->check (Operation::createAggregateDevice, 0, 0))
            return failed;
        if (description.uid.empty() || model->findUid (description.uid) != nullptr)
            return kAudioHardwareIllegalOperationError;

        Model::Device d;
        d.id = model->nextId++;
        d.isAggregate = true;
        d.description = description;
        d.setup.uid = description.uid;
        d.setup.name = description.name;
        d.channelsAtPoll = model->polls + model->aggregateDelay;
        device = d.id;
        model->devices.push_back (std::move (d));
        model->created.push_back (description);
    }
    notifyDeviceList();
    return noErr;
}

OSStatus SimulatedHardware::destroyAggregateDevice (AudioObjectID device)
{
    {
        std::lock_guard<std::mutex> lock (model->mutex);
        if (auto failed = model->check (Operation::destroyAggregateDevice, device, 0))
            return failed;
        auto it = std::find_if (model->devices.begin(), model->devices.end(),
                                [device] (const Model::Device& d) { return d.id == device; });
        if (it == model->devices.end() || ! it->isAggregate)
            return kAudioHardwareBadDeviceError;
        model->devices.erase (it);
    }
    notifyDeviceList();
    rebuildRunning();
    return noErr;
}

//==============================================================================
OSStatus SimulatedHardware::createIOProcID (AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                                            AudioDeviceIOProcID& procId)
{
    std::lock_guard<std::mutex> ioLock (io->mutex);
    {
        std::lock_guard<std::mutex> lock (model->mutex);
        if (auto failed = model->check (Operation::createIOProcID, device, 0))
            return failed;
        if (model->find (device) == nullptr)
            return kAudioHardwareBadDeviceError;
        if (proc == nullptr)
            return kAudioHardwareIllegalOperationError;
        if (model->nullProcIdNext)
        {
            model->nullProcIdNext = false;
            procId = nullptr;
            return noErr;
        }
    }
    auto p = std::make_unique<Io::Proc>();
    p->token = io->nextToken;
    io->nextToken += 0x10;
    p->device = device;
    p->proc = proc;
    p->clientData = clientData;
    procId = procIdFor (p->token);
    io->procs.push_back (std::move (p));
    return noErr;
}

OSStatus SimulatedHardware::startDevice (AudioObjectID device, AudioDeviceIOProcID procId)
{
    const auto status = switchProc (Operation::startDevice, device, procId, true);
    if (status == noErr)
        rebuildRunning();
    return status;
}

OSStatus SimulatedHardware::stopDevice (AudioObjectID device, AudioDeviceIOProcID procId)
{
    return switchProc (Operation::stopDevice, device, procId, false);
}

OSStatus SimulatedHardware::counted (Operation operation, AudioObjectID object)
{
    std::lock_guard<std::mutex> lock (model->mutex);
    return model->check (operation, object, 0);
}

OSStatus SimulatedHardware::switchProc (Operation operation, AudioObjectID device, AudioDeviceIOProcID procId, bool running)
{
    if (auto failed = counted (operation, device))
        return failed;
    // Taking the I/O lock waits for a cycle in progress: once a stop returns
    // the procedure cannot run.
    std::lock_guard<std::mutex> ioLock (io->mutex);
    auto* p = io->find (tokenOf (procId));
    if (p == nullptr || p->device != device)
        return kAudioHardwareBadObjectError;
    p->running = running;
    return noErr;
}

OSStatus SimulatedHardware::destroyIOProcID (AudioObjectID device, AudioDeviceIOProcID procId)
{
    if (auto failed = counted (Operation::destroyIOProcID, device))
        return failed;
    std::lock_guard<std::mutex> ioLock (io->mutex);
    auto& procs = io->procs;
    auto it = std::find_if (procs.begin(), procs.end(), [token = tokenOf (procId)] (const std::unique_ptr<Io::Proc>& p)
    {
        return p->token == token;
    });
    if (it == procs.end() || (*it)->device != device)
        return kAudioHardwareBadObjectError;
    procs.erase (it);
    return noErr;
}

int SimulatedHardware::processId()
{
    std::lock_guard<std::mutex> lock (model->mutex);
    return model->pid;
}

void SimulatedHardware::sleepMilliseconds (int milliseconds)
{
    struct Due
    {
        AudioObjectID id;
        Setup before, after;
    };
    std::vector<Due> rates;
    std::vector<AudioObjectID> appeared;
    {
        std::lock_guard<std::mutex> lock (model->mutex);
        model->elapsed += std::max (milliseconds, 0);
        ++model->polls;
        for (auto& d : model->devices)
        {
            if (d.pendingRate && model->polls >= d.pendingRateAtPoll)
            {
                d.pendingRate = false;
                Due due { d.id, d.setup, d.setup };
                due.after.nominalRate = d.pendingRateValue;
                d.setup.nominalRate = d.pendingRateValue;
                rates.push_back (due);
            }
            if (d.isAggregate && model->polls == d.channelsAtPoll)
                appeared.push_back (d.id);
        }
    }
    for (auto& due : rates)
        notifyChanges (due.id, due.before, due.after);
    for (auto id : appeared)
        for (auto scope : { kAudioObjectPropertyScopeInput, kAudioObjectPropertyScopeOutput })
            send (id, { kAudioDevicePropertyStreamConfiguration, scope, kAudioObjectPropertyElementMain });
    if (! rates.empty() || ! appeared.empty())
        rebuildRunning();
}

//==============================================================================
void SimulatedHardware::setInputSource (const std::string& uid, int channel, Source source)
{
    {
        std::lock_guard<std::mutex> ioLock (io->mutex);
        auto& state = io->sources[{ uid, channel }];
        state = Io::SourceState {};
        state.source = std::move (source);
    }
    rebuildRunning();
}

void SimulatedHardware::clearInputSources()
{
    {
        std::lock_guard<std::mutex> ioLock (io->mutex);
        for (auto& p : io->procs)
            p->sources.assign (p->sources.size(), nullptr);
        io->sources.clear();
    }
    rebuildRunning();
}

void SimulatedHardware::rebuildRunning()
{
    std::lock_guard<std::mutex> ioLock (io->mutex);
    for (auto& p : io->procs)
    {
        if (! p->running)
            continue;

        // Each channel of the running device, as (member device UID, channel).
        using Channel = std::pair<std::string, int>;
        std::vector<Channel> ins, outs;
        std::optional<Model::View> view;
        {
            std::lock_guard<std::mutex> lock (model->mutex);
            view = model->view (p->device);
            if (view)
            {
                auto expand = [] (std::vector<Channel>& to, const std::string& uid, const std::vector<int>& streams)
                {
                    for (int c = 0; c < totalChannels (streams); ++c)
                        to.emplace_back (uid, c);
                };
                auto* d = model->find (p->device);
                if (d->isAggregate)
                {
                    if (model->polls >= d->channelsAtPoll)
                    {
                        for (auto& sub : d->description.subDevices)
                        {
                            auto* s = model->findUid (sub.uid);
                            if (s != nullptr && ! s->isAggregate)
                            {
                                expand (ins, s->setup.uid, s->setup.inputStreams);
                                expand (outs, s->setup.uid, s->setup.outputStreams);
                            }
                        }
                    }
                }
                else
                {
                    expand (ins, d->setup.uid, d->setup.inputStreams);
                    expand (outs, d->setup.uid, d->setup.outputStreams);
                }
            }
        }

        p->valid = view.has_value();
        if (! view)
            continue;
        p->rate = view->setup.nominalRate;
        p->bufferFrames = int (std::clamp<UInt32> (view->setup.bufferFrames, 1, UInt32 (maxCycleFrames)));
        p->input.build (view->setup.inputStreams);
        p->output.build (view->setup.outputStreams);
        p->sources.clear();
        for (auto& ch : ins)
        {
            auto it = io->sources.find (ch);
            p->sources.push_back (it != io->sources.end() ? &it->second : nullptr);
        }
        p->captures.clear();
        for (auto& ch : outs)
            p->captures.push_back (&io->captureFor (ch.first, ch.second));
    }
}

int SimulatedHardware::runCycle (int frames)
{
    std::lock_guard<std::mutex> ioLock (io->mutex);
    frames = std::clamp (frames, 1, int (maxCycleFrames));
    const auto n = std::size_t (frames);
    int ran = 0;

    for (auto& proc : io->procs)
    {
        auto& p = *proc;
        if (! p.running || ! p.valid)
            continue;

        auto* in = p.input.list();
        std::size_t channel = 0;
        for (UInt32 b = 0; b < in->mNumberBuffers; ++b)
        {
            auto& buffer = in->mBuffers[b];
            auto* samples = static_cast<float*> (buffer.mData);
            const auto width = std::size_t (buffer.mNumberChannels);
            buffer.mDataByteSize = UInt32 (n * width * sizeof (float));
            for (std::size_t c = 0; c < width; ++c, ++channel)
            {
                auto* source = p.sources[channel];
                for (std::size_t f = 0; f < n; ++f)
                    samples[f * width + c] = source != nullptr ? source->next (p.rate) : 0.0f;
            }
        }

        auto* out = p.output.list();
        for (UInt32 b = 0; b < out->mNumberBuffers; ++b)
        {
            auto& buffer = out->mBuffers[b];
            buffer.mDataByteSize = UInt32 (n * buffer.mNumberChannels * sizeof (float));
            std::fill_n (static_cast<float*> (buffer.mData), n * buffer.mNumberChannels, 0.0f);
        }

        AudioTimeStamp now {};
        now.mSampleTime = io->sampleTime;
        now.mRateScalar = 1.0;
        now.mFlags = 1; // sample time valid
        p.proc (p.device, &now, in, &now, out, &now, p.clientData);
        ++ran;

        channel = 0;
        for (UInt32 b = 0; b < out->mNumberBuffers; ++b)
        {
            const auto& buffer = out->mBuffers[b];
            const auto* samples = static_cast<const float*> (buffer.mData);
            const auto width = std::size_t (buffer.mNumberChannels);
            for (std::size_t c = 0; c < width; ++c, ++channel)
            {
                auto& capture = *p.captures[channel];
                for (std::size_t f = 0; f < n; ++f)
                    capture.last[f] = samples[f * width + c];
                capture.lastLength = n;
                const auto room = std::min (n, capture.all.size() - capture.length);
                std::copy_n (capture.last.begin(), room, capture.all.begin() + std::ptrdiff_t (capture.length));
                capture.length += room;
            }
        }
    }

    io->sampleTime += double (frames);
    io->cycles.fetch_add (1, std::memory_order_relaxed);
    return ran;
}

std::vector<float> SimulatedHardware::capturedOutput (const std::string& uid, int channel) const
{
    std::lock_guard<std::mutex> ioLock (io->mutex);
    auto it = io->captures.find ({ uid, channel });
    if (it == io->captures.end())
        return {};
    return { it->second.all.begin(), it->second.all.begin() + std::ptrdiff_t (it->second.length) };
}

std::vector<float> SimulatedHardware::lastOutput (const std::string& uid, int channel) const
{
    std::lock_guard<std::mutex> ioLock (io->mutex);
    auto it = io->captures.find ({ uid, channel });
    if (it == io->captures.end())
        return {};
    return { it->second.last.begin(), it->second.last.begin() + std::ptrdiff_t (it->second.lastLength) };
}

void SimulatedHardware::clearCaptures()
{
    std::lock_guard<std::mutex> ioLock (io->mutex);
    for (auto& entry : io->captures)
    {
        entry.second.length = 0;
        entry.second.lastLength = 0;
        if (entry.second.all.size() != io->captureCapacity)
            entry.second.all.assign (io->captureCapacity, 0.0f);
    }
}

void SimulatedHardware::setCaptureCapacity (int frames)
{
    {
        std::lock_guard<std::mutex> ioLock (io->mutex);
        io->captureCapacity = std::size_t (std::max (frames, 0));
    }
    clearCaptures();
}

bool SimulatedHardware::isRunning (AudioObjectID device) const
{
    std::lock_guard<std::mutex> ioLock (io->mutex);
    return std::any_of (io->procs.begin(), io->procs.end(),
                        [device] (const std::unique_ptr<Io::Proc>& p) { return p->running && p->device == device; });
}

int SimulatedHardware::runningProcCount() const
{
    std::lock_guard<std::mutex> ioLock (io->mutex);
    return int (std::count_if (io->procs.begin(), io->procs.end(),
                               [] (const std::unique_ptr<Io::Proc>& p) { return p->running; }));
}

std::int64_t SimulatedHardware::cycleCount() const
{
    return io->cycles.load (std::memory_order_relaxed);
}

void SimulatedHardware::startClock()
{
    std::lock_guard<std::mutex> lock (io->clockMutex);
    if (io->clock.joinable())
        return;
    io->clockStop = false;
    io->clock = std::thread ([this]
    {
        for (;;)
        {
            int frames = 0;
            double rate = 0.0;
            {
                std::lock_guard<std::mutex> ioLock (io->mutex);
                for (auto& p : io->procs)
                    if (p->running && p->valid)
                    {
                        frames = p->bufferFrames;
                        rate = p->rate > 0.0 ? p->rate : 48000.0;
                        break;
                    }
            }
            if (frames > 0)
                runCycle (frames);

            const auto period = frames > 0 ? std::chrono::microseconds (std::int64_t (1.0e6 * frames / rate))
                                           : std::chrono::microseconds (10000);
            std::unique_lock<std::mutex> wait (io->clockMutex);
            if (io->clockWake.wait_for (wait, period, [this] { return io->clockStop; }))
                return;
        }
    });
}

void SimulatedHardware::stopClock()
{
    std::thread clock;
    {
        std::lock_guard<std::mutex> lock (io->clockMutex);
        io->clockStop = true;
        clock = std::move (io->clock);
    }
    io->clockWake.notify_all();
    if (clock.joinable())
        clock.join();
}
} // namespace tl::device
