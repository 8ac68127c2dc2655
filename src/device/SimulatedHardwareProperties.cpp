// Property reads and writes: what queries of a device answer.

#include "device/SimulatedHardwareImpl.h"
#include <cmath>
#include <vector>

namespace tl::device
{
using namespace simulation;

// Answers for the system object first, then for streams, then for devices. `size` comes in as the
// room at `data` and goes out as the bytes written. It takes no lock itself: the callers hold
// `model->mutex`, which is not recursive, so locking here would deadlock.
OSStatus SimulatedHardware::Model::read (AudioObjectID object, const Address& address, UInt32& size, void* data) const
{
    const auto sel = address.mSelector;
    const auto scope = address.mScope;

    if (object == kAudioObjectSystemObject)
    {
        if (sel != kAudioHardwarePropertyDevices)
            return kAudioHardwareUnknownPropertyError;
        // A short buffer is no error: as many whole ids as fit are written. With three devices and
        // 10 bytes of room, 10 / 4 gives two ids and `size` becomes 8.
        const auto count = std::min<std::size_t> (size / sizeof (AudioObjectID), devices.size());
        // A null `data` is refused only when there is something to write; with no room or no
        // devices the call succeeds with `size` 0.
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
        // A stream answers for its latency alone. The direction comes from the stream's own
        // record, so the scope asked for plays no part.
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

    // Input streams come before output streams. A scope that is neither input nor output passes
    // both tests and gets the two lists joined.
    if (sel == kAudioDevicePropertyStreams)
    {
        std::vector<AudioObjectID> ids;
        if (scope != kAudioObjectPropertyScopeOutput)
            ids = v->inputStreamIds;
        if (scope != kAudioObjectPropertyScopeInput)
            ids.insert (ids.end(), v->outputStreamIds.begin(), v->outputStreamIds.end());
        // The list is cut to the whole ids that fit, as for the device list, so a caller that
        // needs all of them must ask for the size first.
        const auto count = std::min<std::size_t> (size / sizeof (AudioObjectID), ids.size());
        if (count > 0 && data == nullptr)
            return kAudioHardwareBadPropertySizeError;
        if (count > 0)
            std::memcpy (data, ids.data(), count * sizeof (AudioObjectID));
        size = UInt32 (count * sizeof (AudioObjectID));
        return noErr;
    }

    // The properties above answer whatever the scope; those below differ by direction. `input` is
    // false for every scope but input, so any other scope let through here reads the output side.
    if (! isPerScope (scope))
        return kAudioHardwareUnknownPropertyError;

    if (sel == kAudioDevicePropertyLatency)
        return writeValue (input ? setup.inputLatency : setup.outputLatency, size, data);
    if (sel == kAudioDevicePropertySafetyOffset)
        return writeValue (input ? setup.inputSafetyOffset : setup.outputSafetyOffset, size, data);

    if (sel == kAudioDevicePropertyStreamConfiguration)
    {
        const auto& layout = input ? setup.inputStreams : setup.outputStreams;
        // Unlike the id lists this one is never cut short: either the whole buffer list fits or
        // nothing is written.
        const auto needed = bufferListBytes (layout.size());
        if (data == nullptr || size < needed)
            return kAudioHardwareBadPropertySizeError;
        auto* bytes = static_cast<unsigned char*> (data);
        const auto count = UInt32 (layout.size());
        // The list has a variable length, so it is laid out by byte offset: the count first, then
        // one entry per stream. `bufferListBytes (i)` is the size of a list of i buffers and so
        // also the place where buffer i begins.
        std::memcpy (bytes, &count, sizeof (count));
        for (std::size_t i = 0; i < layout.size(); ++i)
        {
            // A negative channel count is reported as 0. Only the layout is described, so each
            // buffer has no bytes and a null pointer.
            const AudioBuffer buffer { UInt32 (std::max (layout[i], 0)), 0, nullptr };
            std::memcpy (bytes + bufferListBytes (i), &buffer, sizeof (buffer));
        }
        size = UInt32 (needed);
        return noErr;
    }

    return kAudioHardwareUnknownPropertyError;
}

//==============================================================================
OSStatus SimulatedHardware::getPropertyDataSize (AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32& size)
{
    std::lock_guard<std::mutex> lock (model->mutex);
    // A status other than 0 from `check` ends the call before the object or the property is looked
    // at; the other three calls begin the same way.
    if (auto failed = model->check (Operation::getPropertyDataSize, object, address.mSelector))
        return failed;

    const auto sel = address.mSelector;
    // Strings are answered here because `read` refuses them. For an object that `find` does not
    // know, the call goes on to `read`, which picks the error.
    if ((sel == kAudioDevicePropertyDeviceUID || sel == kAudioObjectPropertyName) && model->find (object) != nullptr)
    {
        size = UInt32 (sizeof (void*)); // a CFStringRef
        return noErr;
    }

    // The size is what a read into an unlimited buffer writes.
    std::vector<std::uint64_t> scratch (8192 + bufferListBytes (model->streams.size()) / 8);
    // The room is given in bytes: 8192 words alone make 65536 bytes, enough for 16384 ids. Words
    // of 64 bits also keep the start aligned for the Float64 that `read` may write.
    auto bytes = UInt32 (scratch.size() * sizeof (std::uint64_t));
    const auto status = model->read (object, address, bytes, scratch.data());
    // On failure the caller's `size` keeps the value it came with.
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
    // Tells an object that exists but has no strings (the system object or a stream) from an id
    // that nothing has. `value` is left untouched on each error.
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
    // The copies are taken under the lock and used after it is released. The property getters lock
    // the same mutex, so anything called below that reads a property would deadlock if the lock
    // were still held.
    Setup before, after;
    {
        std::lock_guard<std::mutex> lock (model->mutex);
        if (auto failed = model->check (Operation::setPropertyData, object, address.mSelector))
            return failed;

        auto* d = model->find (object);
        if (d == nullptr)
            return object == kAudioObjectSystemObject ? kAudioHardwareUnknownPropertyError : kAudioHardwareBadObjectError;
        // An aggregate refuses every write, whatever the property.
        if (d->isAggregate)
            return kAudioHardwareUnsupportedOperationError;

        before = d->setup;
        if (address.mSelector == kAudioDevicePropertyNominalSampleRate)
        {
            Float64 hz = 0.0;
            if (data == nullptr || size < sizeof (hz))
                return kAudioHardwareBadPropertySizeError;
            // Copied bytewise, so `data` need not be aligned; bytes beyond the first eight are
            // ignored.
            std::memcpy (&hz, data, sizeof (hz));

            const auto& accepted = d->setup.acceptedRates;
            // A rate matches within half a hertz: 44100.4 passes for 44100, 44100.5 does not. An
            // empty list accepts any rate above 0. The rate kept is the one asked for, not the
            // entry it matched.
            const bool acceptable = hz > 0.0
                && (accepted.empty() || std::any_of (accepted.begin(), accepted.end(),
                                                     [hz] (double r) { return std::abs (r - hz) < 0.5; }));
            // Comes before the test for ignored writes, so a rate that is not accepted is an error
            // even on a device that ignores the others.
            if (d->setup.refusesRateChanges || ! acceptable)
                return kAudioDeviceUnsupportedFormatError;
            // Reports success although nothing changed; a caller learns of it only by reading the
            // rate back.
            if (d->setup.ignoresRateWrites)
                return noErr;

            if (d->setup.rateChangePolls > 0)
            {
                // The new rate is only noted, with the poll count at which it is due: at poll 7
                // with a delay of 3 that is 10. `nominalRate` stays as it is, and this write sends
                // no notification and rebuilds nothing. A later write replaces the one still
                // waiting.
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
            // Accepts 1 to `maxCycleFrames`, both included; the old size stays when the new one is
            // refused.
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
    // Errors, ignored writes and delayed rates have returned by now. A write of the value already
    // set does get here, with `before` and `after` alike.
    notifyChanges (object, before, after);
    rebuildRunning();
    return noErr;
}
} // namespace tl::device
