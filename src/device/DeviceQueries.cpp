/*
 * Answers questions about audio devices by reading properties through hardware(), and turns
 * failures into neutral values so callers need no status checks. Small helpers build the address
 * and read one value, a list of IDs or a string; the public queries combine them, clamping integer
 * results to fit an int. The end of the file handles change notifications, where propertyChanged()
 * and Listener::retire() share an atomic flag and a call counter so that an owner can be torn down
 * while notifications arrive on another thread.
 */
#include "device/DeviceQueries.h"

#include "device/AudioHardware.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <thread>

namespace tl::device
{
namespace
{
// Upper bound in frames for a reported latency, so an absurd driver value stays a usable int.
constexpr UInt32 latencyCap = 1000000;

AudioObjectPropertyAddress addressOf (AudioObjectPropertySelector selector,
                                      AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal)
{
    return { selector, scope, kAudioObjectPropertyElementMain };
}

/** A fixed-size property value; false when it cannot be read. */
template <typename Value>
bool readValue (AudioObjectID object, const AudioObjectPropertyAddress& address, Value& value)
{
    // Read into a local first, so `value` keeps what it had when the call fails or returns fewer
    // bytes than the type needs.
    Value read {};
    auto size = UInt32 (sizeof (Value));
    if (hardware().getPropertyData (object, address, size, &read) != noErr || size < sizeof (Value))
        return false;
    value = read;
    return true;
}

// Zero stands for both "unreadable" and a real 0; use readValue() where the difference matters.
UInt32 uint32Or0 (AudioObjectID object, const AudioObjectPropertyAddress& address)
{
    UInt32 value = 0;
    return readValue (object, address, value) ? value : 0;
}

/** The IDs a list property holds; empty on any failure. */
std::vector<AudioObjectID> idList (AudioObjectID object, const AudioObjectPropertyAddress& address)
{
    auto& hw = hardware();
    UInt32 size = 0;
    if (hw.getPropertyDataSize (object, address, size) != noErr || size == 0)
        return {};

    std::vector<AudioObjectID> ids (size / sizeof (AudioObjectID));
    if (ids.empty())
        return {};
    // Rounded down to whole IDs, so the hardware is never offered more room than the vector has.
    size = UInt32 (ids.size() * sizeof (AudioObjectID));
    if (hw.getPropertyData (object, address, size, ids.data()) != noErr)
        return {};
    // The list can shrink between the two calls. If 12 bytes were announced and 8 written, two IDs
    // stay and the zero-filled third is dropped.
    ids.resize (std::min<std::size_t> (ids.size(), size / sizeof (AudioObjectID)));
    return ids;
}
} // namespace

std::vector<AudioObjectID> allDevices()
{
    return idList (kAudioObjectSystemObject, addressOf (kAudioHardwarePropertyDevices));
}

std::string stringProperty (AudioObjectID object, AudioObjectPropertySelector selector)
{
    std::string value;
    if (hardware().getStringProperty (object, addressOf (selector), value) != noErr)
        return {};
    return value;
}

int channelCount (AudioObjectID device, AudioObjectPropertyScope scope)
{
    auto& hw = hardware();
    const auto address = addressOf (kAudioDevicePropertyStreamConfiguration, scope);
    UInt32 size = 0;
    // Fewer than four bytes cannot even hold the buffer count.
    if (hw.getPropertyDataSize (device, address, size) != noErr || size < 4)
        return 0;

    // Zeroed and 24 bytes longer than asked, so a list that claims more
    // buffers than were written never reads past the end or reads garbage.
    // Held in 64-bit words for the list's alignment.
    const std::size_t bytes = std::size_t (size) + 24;
    std::vector<std::uint64_t> storage ((bytes + 7) / 8, 0);
    auto readSize = size;
    if (hw.getPropertyData (device, address, readSize, storage.data()) != noErr)
        return 0;

    const auto* list = reinterpret_cast<const AudioBufferList*> (storage.data());
    if (list->mNumberBuffers == 0)
        return 0;

    // Only buffers that lie inside the storage are counted.
    const auto header = reinterpret_cast<const unsigned char*> (&list->mBuffers[0]) - reinterpret_cast<const unsigned char*> (list);
    // For a reported size of 24 the storage is 48 bytes; less the 8-byte header that leaves room
    // for two whole 16-byte buffers. A list claiming five is then counted as two, and an unwritten
    // one adds zero channels.
    const auto fitting = (storage.size() * sizeof (std::uint64_t) - std::size_t (header)) / sizeof (AudioBuffer);
    const auto buffers = std::min<std::size_t> (list->mNumberBuffers, fitting);

    // Summed in 64 bits, since the 32-bit channel counts could overflow an int before the clamp
    // below.
    std::int64_t total = 0;
    for (std::size_t i = 0; i < buffers; ++i)
        total += list->mBuffers[i].mNumberChannels;
    return int (std::min<std::int64_t> (total, 0x7fffffff));
}

std::string nameOf (AudioObjectID device)
{
    auto name = stringProperty (device, kAudioObjectPropertyName);
    return name.empty() ? std::string ("A device") : name;
}

AudioObjectID findDevice (const std::string& uid)
{
    // A UID that cannot be read comes back empty, so an empty `uid` would match that device.
    if (uid.empty())
        return 0;
    for (auto id : allDevices())
        if (stringProperty (id, kAudioDevicePropertyDeviceUID) == uid)
            return id;
    return 0;
}

std::string rateText (double hz)
{
    const double k = hz / 1000.0;
    const double r = std::round (k); // half away from zero
    char text[64];
    // Within 0.001 kHz of a whole number the decimal is dropped: 48000 gives "48 kHz", 44100 gives
    // "44.1 kHz".
    std::snprintf (text, sizeof (text), std::abs (k - r) < 0.001 ? "%.0f kHz" : "%.1f kHz", k);
    return text;
}

int latencyFrames (AudioObjectID device, AudioObjectPropertyScope scope)
{
    // Device latency, safety offset and stream latency add up, each counting 0 if unreadable. 64
    // bits hold the sum of three 32-bit values before the cap.
    std::uint64_t total = uint32Or0 (device, addressOf (kAudioDevicePropertyLatency, scope));
    total += uint32Or0 (device, addressOf (kAudioDevicePropertySafetyOffset, scope));

    const auto streams = idList (device, addressOf (kAudioDevicePropertyStreams, scope));
    // The first stream stands for the whole direction; latencies of further streams are not read.
    if (! streams.empty())
        total += uint32Or0 (streams.front(), addressOf (kAudioStreamPropertyLatency));

    return int (std::min<std::uint64_t> (total, latencyCap));
}

int bufferFramesOf (AudioObjectID device)
{
    // Clamped before the cast, as a larger unsigned value would not fit an int.
    return int (std::min<UInt32> (uint32Or0 (device, addressOf (kAudioDevicePropertyBufferFrameSize)), 0x7fffffff));
}

double nominalRateOf (AudioObjectID device)
{
    Float64 rate = 0.0;
    return readValue (device, addressOf (kAudioDevicePropertyNominalSampleRate), rate) ? rate : 0.0;
}

bool isAlive (AudioObjectID device)
{
    UInt32 alive = 0;
    return readValue (device, addressOf (kAudioDevicePropertyDeviceIsAlive), alive) && alive != 0;
}

OSStatus propertyChanged (AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* clientData)
{
    auto* listener = static_cast<Listener*> (clientData);

    if (listener == nullptr)
        return 0;

    // Counted before alive is read, both sequentially consistent: either
    // retire() sees this call and waits for it, or this call sees alive false.
    listener->calls.fetch_add (1);

    if (listener->alive.load() && listener->onChange)
        listener->onChange();

    // Only after onChange has returned, because retire() takes zero to mean that no call is still
    // using the owner.
    listener->calls.fetch_sub (1);
    return 0;
}

void Listener::retire() noexcept
{
    // Cleared before waiting, so calls arriving from now on skip onChange and the count can drain.
    alive.store (false);

    // Called from inside onChange this would never end, as that call's own count stays up until it
    // returns.
    while (calls.load() != 0)
        std::this_thread::yield();
}
} // namespace tl::device
