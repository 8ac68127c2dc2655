/*
 * Declares the macOS implementation of the AudioHardware interface, covering properties,
 * listeners, aggregate devices and I/O procedures. The class has no data members of its own, so
 * IDs made by the create calls go out through reference parameters and the caller passes them back
 * later. An I/O procedure is created, started, stopped and destroyed in that order, under one
 * procId.
 */
#pragma once

#include "device/AudioHardware.h"

namespace tl::device
{
/** The hardware on macOS: every operation is the CoreAudio call of the same
    name, strings and the aggregate description go through CoreFoundation. */
class CoreAudioHardware final : public AudioHardware
{
public:
    OSStatus getPropertyDataSize (AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32& size) override;
    // `size` works both ways: the room in `data` on entry, the bytes written on return.
    OSStatus getPropertyData (AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32& size, void* data) override;
    OSStatus getStringProperty (AudioObjectID object, const AudioObjectPropertyAddress& address, std::string& value) override;
    OSStatus setPropertyData (AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32 size, const void* data) override;
    OSStatus addPropertyListener (AudioObjectID object, const AudioObjectPropertyAddress& address,
                                  AudioObjectPropertyListenerProc listener, void* clientData) override;
    // CoreAudio finds the registration by address, procedure and client data together, so pass the
    // same three as when adding.
    OSStatus removePropertyListener (AudioObjectID object, const AudioObjectPropertyAddress& address,
                                     AudioObjectPropertyListenerProc listener, void* clientData) override;
    OSStatus createAggregateDevice (const AggregateDescription& description, AudioObjectID& device) override;
    OSStatus destroyAggregateDevice (AudioObjectID device) override;
    OSStatus createIOProcID (AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                             AudioDeviceIOProcID& procId) override;
    OSStatus startDevice (AudioObjectID device, AudioDeviceIOProcID procId) override;
    OSStatus stopDevice (AudioObjectID device, AudioDeviceIOProcID procId) override;
    OSStatus destroyIOProcID (AudioObjectID device, AudioDeviceIOProcID procId) override;
    int processId() override;
    void sleepMilliseconds (int milliseconds) override;
};
} // namespace tl::device
