/*
 * Carries out the AudioHardware operations on macOS by handing each one to CoreAudio and passing
 * its OSStatus back unchanged. Most methods are a single call; the real work lies in turning
 * CoreFoundation strings into UTF-8 and in building the dictionary that describes an aggregate
 * device. Both lean on a small owner class that releases CoreFoundation objects on early returns
 * too. Failures found here, before or after a CoreAudio call, come back as
 * kAudioHardwareUnspecifiedError. The single instance is created on demand and is what hardware()
 * falls back to when no replacement is installed.
 */
#include "device/CoreAudioHardware.h"

#include <CoreAudio/CoreAudio.h>
#include <CoreFoundation/CoreFoundation.h>
#include <unistd.h>

#include <vector>

namespace tl::device
{
namespace
{
/** Owns one CoreFoundation object and releases it on every path. */
template <typename Ref>
class Owned final
{
public:
    // Takes over a reference the caller already owns, such as the result of a Create function,
    // without retaining it. A borrowed reference passed here would be released once too often.
    explicit Owned (Ref r) : ref (r) {}
    ~Owned()
    {
        // CFRelease must not be given null, which is what a failed Create call leaves here.
        if (ref != nullptr)
            CFRelease (ref);
    }

    // A copy would release the same object twice. The make functions can still return an owner by
    // value because the result is constructed directly in the caller.
    Owned (const Owned&) = delete;
    Owned& operator= (const Owned&) = delete;

    Ref get() const { return ref; }
    explicit operator bool() const { return ref != nullptr; }

private:
    Ref ref;
};

Owned<CFStringRef> makeString (const std::string& text)
{
    // Yields an empty owner when the bytes are not valid UTF-8, which put then reports as a
    // failure.
    return Owned<CFStringRef> (CFStringCreateWithCString (kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8));
}

Owned<CFNumberRef> makeNumber (int value)
{
    return Owned<CFNumberRef> (CFNumberCreate (kCFAllocatorDefault, kCFNumberIntType, &value));
}

Owned<CFMutableDictionaryRef> makeDictionary()
{
    // Capacity 0 means no size limit. The type callbacks make the dictionary retain its keys and
    // values, so the local owners may release theirs.
    return Owned<CFMutableDictionaryRef> (CFDictionaryCreateMutable (kCFAllocatorDefault, 0,
                                                                     &kCFTypeDictionaryKeyCallBacks,
                                                                     &kCFTypeDictionaryValueCallBacks));
}

/** Sets key to value when both were made; the dictionary retains the value. */
template <typename Ref>
bool put (CFMutableDictionaryRef dictionary, const char* key, const Owned<Ref>& value)
{
    auto name = makeString (key);
    if (! name || ! value)
        return false;
    CFDictionarySetValue (dictionary, name.get(), value.get());
    return true;
}
} // namespace

OSStatus CoreAudioHardware::getPropertyDataSize (AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32& size)
{
    return AudioObjectGetPropertyDataSize (object, &address, 0, nullptr, &size);
}

OSStatus CoreAudioHardware::getPropertyData (AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32& size, void* data)
{
    return AudioObjectGetPropertyData (object, &address, 0, nullptr, &size, data);
}

OSStatus CoreAudioHardware::getStringProperty (AudioObjectID object, const AudioObjectPropertyAddress& address, std::string& value)
{
    CFStringRef read = nullptr;
    auto size = UInt32 (sizeof (read));
    const auto status = AudioObjectGetPropertyData (object, &address, 0, nullptr, &size, &read);
    Owned<CFStringRef> string (read); // the property is handed over owned, failure or not
    // The status is checked before the null test so that CoreAudio's own error reaches the caller.
    // On failure `value` keeps its old content.
    if (status != noErr)
        return status;
    if (! string)
        return kAudioHardwareUnspecifiedError;

    const auto length = CFStringGetLength (string.get());
    const auto capacity = CFStringGetMaximumSizeForEncoding (length, kCFStringEncodingUTF8);
    if (capacity < 0) // kCFNotFound: too long to say
        return kAudioHardwareUnspecifiedError;

    // The maximum size leaves out the terminating zero, hence the extra byte: a name of 5 UTF-16
    // units at up to 3 bytes each gives 15, so the buffer holds 16.
    std::vector<char> bytes (std::size_t (capacity) + 1, 0);
    if (! CFStringGetCString (string.get(), bytes.data(), CFIndex (bytes.size()), kCFStringEncodingUTF8))
        return kAudioHardwareUnspecifiedError;

    value.assign (bytes.data());
    return noErr;
}

OSStatus CoreAudioHardware::setPropertyData (AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32 size, const void* data)
{
    return AudioObjectSetPropertyData (object, &address, 0, nullptr, size, data);
}

OSStatus CoreAudioHardware::addPropertyListener (AudioObjectID object, const AudioObjectPropertyAddress& address,
                                                 AudioObjectPropertyListenerProc listener, void* clientData)
{
    return AudioObjectAddPropertyListener (object, &address, listener, clientData);
}

OSStatus CoreAudioHardware::removePropertyListener (AudioObjectID object, const AudioObjectPropertyAddress& address,
                                                    AudioObjectPropertyListenerProc listener, void* clientData)
{
    return AudioObjectRemovePropertyListener (object, &address, listener, clientData);
}

OSStatus CoreAudioHardware::createAggregateDevice (const AggregateDescription& description, AudioObjectID& device)
{
    // Stays 0 on every failure path, since the new ID is copied out only after success.
    device = 0;
    auto dictionary = makeDictionary();
    auto subDevices = Owned<CFMutableArrayRef> (CFArrayCreateMutable (kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
    if (! dictionary || ! subDevices)
        return kAudioHardwareUnspecifiedError;

    for (std::size_t i = 0; i < description.subDevices.size(); ++i)
    {
        const auto& sub = description.subDevices[i];
        auto entry = makeDictionary();
        if (! entry
            || ! put (entry.get(), kAudioSubDeviceUIDKey, makeString (sub.uid))
            || ! put (entry.get(), kAudioSubDeviceDriftCompensationKey, makeNumber (sub.driftCompensation ? 1 : 0)))
            return kAudioHardwareUnspecifiedError;
        // The array retains the entry, which therefore outlives its owner at the end of this pass.
        // Appending keeps the order of the description.
        CFArrayAppendValue (subDevices.get(), entry.get());
    }

    // Stops at the first entry that cannot be made, so no device is created from a partial
    // description.
    const bool complete = put (dictionary.get(), kAudioAggregateDeviceUIDKey, makeString (description.uid))
                       && put (dictionary.get(), kAudioAggregateDeviceNameKey, makeString (description.name))
                       && put (dictionary.get(), kAudioAggregateDeviceIsPrivateKey, makeNumber (description.isPrivate ? 1 : 0))
                       && put (dictionary.get(), kAudioAggregateDeviceIsStackedKey, makeNumber (description.isStacked ? 1 : 0))
                       && put (dictionary.get(), kAudioAggregateDeviceSubDeviceListKey, subDevices)
                       && put (dictionary.get(), kAudioAggregateDeviceMasterSubDeviceKey, makeString (description.masterSubDevice));
    if (! complete)
        return kAudioHardwareUnspecifiedError;

    AudioObjectID created = 0;
    const auto status = AudioHardwareCreateAggregateDevice (dictionary.get(), &created);
    if (status == noErr)
        device = created;
    return status;
}

OSStatus CoreAudioHardware::destroyAggregateDevice (AudioObjectID device)
{
    return AudioHardwareDestroyAggregateDevice (device);
}

OSStatus CoreAudioHardware::createIOProcID (AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                                            AudioDeviceIOProcID& procId)
{
    // Cleared first so that an earlier ID is not mistaken for a new one if creation fails.
    procId = nullptr;
    return AudioDeviceCreateIOProcID (device, proc, clientData, &procId);
}

OSStatus CoreAudioHardware::startDevice (AudioObjectID device, AudioDeviceIOProcID procId)
{
    return AudioDeviceStart (device, procId);
}

OSStatus CoreAudioHardware::stopDevice (AudioObjectID device, AudioDeviceIOProcID procId)
{
    return AudioDeviceStop (device, procId);
}

OSStatus CoreAudioHardware::destroyIOProcID (AudioObjectID device, AudioDeviceIOProcID procId)
{
    return AudioDeviceDestroyIOProcID (device, procId);
}

int CoreAudioHardware::processId()
{
    return int (getpid());
}

void CoreAudioHardware::sleepMilliseconds (int milliseconds)
{
    // A negative count would become a huge unsigned one. usleep takes microseconds, so 20 ms
    // becomes 20000.
    if (milliseconds > 0)
        usleep (useconds_t (milliseconds) * 1000u);
}

AudioHardware& platformHardware()
{
    // Built on the first call, with initialisation that is thread-safe by the language rules, and
    // kept until the process exits.
    static CoreAudioHardware coreAudio;
    return coreAudio;
}
} // namespace tl::device
