#pragma once

// Shared by the simulation's source files only: the model of the device set,
// the notification queue and small helpers. Each concern's operations live in
// a file of their own (SimulatedHardware*.cpp); the I/O state is in
// SimulatedHardwareIo.h.

#include "device/SimulatedHardware.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace tl::device
{
namespace simulation
{
using Address = AudioObjectPropertyAddress;
using Setup = SimulatedHardware::DeviceSetup;

inline constexpr AudioObjectID firstDeviceId = 100;
inline constexpr double twoPi = 6.283185307179586;

inline Address globalAddress (AudioObjectPropertySelector selector)
{
    return { selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain };
}

inline bool isPerScope (AudioObjectPropertyScope scope)
{
    return scope == kAudioObjectPropertyScopeInput || scope == kAudioObjectPropertyScopeOutput;
}

inline bool matches (const Address& registered, const Address& changed)
{
    return (registered.mSelector == kAudioObjectPropertySelectorWildcard || registered.mSelector == changed.mSelector)
        && (registered.mScope == kAudioObjectPropertyScopeWildcard || registered.mScope == changed.mScope)
        && (registered.mElement == kAudioObjectPropertyElementWildcard || registered.mElement == changed.mElement);
}

inline bool sameAddress (const Address& a, const Address& b)
{
    return a.mSelector == b.mSelector && a.mScope == b.mScope && a.mElement == b.mElement;
}

inline std::size_t bufferListBytes (std::size_t buffers)
{
    return offsetof (AudioBufferList, mBuffers) + buffers * sizeof (AudioBuffer);
}

inline int totalChannels (const std::vector<int>& streams)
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

inline AudioDeviceIOProcID procIdFor (std::uintptr_t token)
{
    // The ID is opaque to its users, as CoreAudio's is; it is never called.
    return reinterpret_cast<AudioDeviceIOProcID> (token);
}

inline std::uintptr_t tokenOf (AudioDeviceIOProcID procId)
{
    return reinterpret_cast<std::uintptr_t> (procId);
}
} // namespace simulation

//==============================================================================
struct SimulatedHardware::Model
{
    struct Device
    {
        AudioObjectID id = 0;
        DeviceSetup setup;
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
        DeviceSetup setup;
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
    AudioObjectID nextId = simulation::firstDeviceId;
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

    /** The device as queries see it; an aggregate's stacked streams are
        resolved in SimulatedHardwareAggregates.cpp. The caller holds the mutex. */
    std::optional<View> view (AudioObjectID id) const;

    /** Counts the call and answers the first failure rule that matches; the caller holds the mutex. */
    OSStatus check (Operation operation, AudioObjectID object, AudioObjectPropertySelector selector);

    /** A property read without counting or failure rules; the caller holds the mutex. */
    OSStatus read (AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32& size, void* data) const;
};

//==============================================================================
struct SimulatedHardware::Notification
{
    AudioObjectID object;
    AudioObjectPropertyAddress address;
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
} // namespace tl::device
