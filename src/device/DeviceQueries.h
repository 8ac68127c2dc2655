#pragma once

#include "device/CoreAudioTypes.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace tl::device
{
/** One present device as the controller lists it and the device menus show it. */
struct DeviceInfo
{
    std::string uid;
    std::string name;
    int inputs = 0;
    int outputs = 0;
    double sampleRate = 0.0;
};

/** Client data of a property listener. Never freed once registered, so a
    notification already under way still finds valid memory; the owner calls
    retire() before removing the listener. */
struct Listener
{
    std::function<void()> onChange;
    std::atomic<bool> alive { true };
    std::atomic<int> calls { 0 }; ///< notifications past the alive check, not yet returned

    /** Marks the record dead and waits for a call of onChange under way, so
        that nothing onChange points at is used once this returns: a
        notification thread past the alive check would otherwise call into an
        owner that is being destroyed. Message thread; never from onChange. */
    void retire() noexcept;
};

// Device queries over hardware(). Message thread; every failure is a
// neutral value (0, "" or 0.0), never an exception.
std::vector<AudioObjectID> allDevices();
std::string stringProperty (AudioObjectID object, AudioObjectPropertySelector selector);
int channelCount (AudioObjectID device, AudioObjectPropertyScope scope);
std::string nameOf (AudioObjectID device);
AudioObjectID findDevice (const std::string& uid);
std::string rateText (double hz);
int latencyFrames (AudioObjectID device, AudioObjectPropertyScope scope);
int bufferFramesOf (AudioObjectID device);

/** The nominal sample rate (global scope, main element); 0.0 when unreadable. */
double nominalRateOf (AudioObjectID device);

/** Whether the device reports itself alive; false when the query fails. */
bool isAlive (AudioObjectID device);

/** The listener callback handed to the hardware; calls the Listener's
    onChange while it is alive. Runs on a notification thread. */
OSStatus propertyChanged (AudioObjectID object, UInt32 count,
                          const AudioObjectPropertyAddress* addresses, void* clientData);

/** Asks for permission to record audio; `done` gets the answer, possibly
    later and on another thread. Off macOS the answer is yes, at once. */
void requestInputAccess (std::function<void (bool)> done);
} // namespace tl::device
