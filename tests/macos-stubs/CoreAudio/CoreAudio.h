/*
 * Declares the slice of the Core Audio C interface that covers device properties, aggregate
 * devices and I/O procedures. Properties are read, written and watched through an object id and an
 * AudioObjectPropertyAddress. Audio runs in a fixed order: create a procedure id, start it, stop
 * it, destroy it. Nothing is defined here, so code built on these declarations can be checked but
 * not linked without the real framework.
 */
#pragma once
// Stand-in for the syntax check of the macOS sources: only what they use.

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>

typedef std::uint32_t UInt32;
typedef std::int32_t SInt32;
typedef std::uint64_t UInt64;
typedef float Float32;
typedef double Float64;
typedef SInt32 OSStatus;

typedef UInt32 AudioObjectID;
typedef UInt32 AudioObjectPropertySelector;
typedef UInt32 AudioObjectPropertyScope;
typedef UInt32 AudioObjectPropertyElement;

struct AudioObjectPropertyAddress
{
    AudioObjectPropertySelector mSelector;
    AudioObjectPropertyScope mScope;
    AudioObjectPropertyElement mElement;
};

struct AudioBuffer
{
    UInt32 mNumberChannels;
    // Covers all interleaved channels: 512 frames of 2 floats are 512 * 2 * 4 = 4096 bytes.
    UInt32 mDataByteSize;
    void* mData;
};

struct AudioBufferList
{
    UInt32 mNumberBuffers;
    // The first of mNumberBuffers entries that follow one another in memory. sizeof counts just
    // one, so a list with more needs storage sized for them all.
    AudioBuffer mBuffers[1];
};

struct SMPTETime
{
    std::int16_t mSubframes, mSubframeDivisor;
    UInt32 mCounter, mType, mFlags;
    std::int16_t mHours, mMinutes, mSeconds, mFrames;
};

struct AudioTimeStamp
{
    Float64 mSampleTime;
    UInt64 mHostTime;
    Float64 mRateScalar;
    UInt64 mWordClockTime;
    SMPTETime mSMPTETime;
    UInt32 mFlags;
    UInt32 mReserved;
};

enum { noErr = 0 };
enum { kAudioHardwareUnspecifiedError = 0x77686174 }; // 'what'

typedef OSStatus (*AudioDeviceIOProc) (AudioObjectID inDevice, const AudioTimeStamp* inNow,
                                       const AudioBufferList* inInputData, const AudioTimeStamp* inInputTime,
                                       AudioBufferList* outOutputData, const AudioTimeStamp* inOutputTime,
                                       void* inClientData);
// Has the type of a procedure but serves as the handle that AudioDeviceCreateIOProcID hands out;
// start, stop and destroy take it.
typedef AudioDeviceIOProc AudioDeviceIOProcID;

typedef OSStatus (*AudioObjectPropertyListenerProc) (AudioObjectID inObjectID, UInt32 inNumberAddresses,
                                                     const AudioObjectPropertyAddress* inAddresses, void* inClientData);

// These keys are C strings and must become CFStrings before they go into a dictionary. The uid key
// appears twice with the same text: once for the aggregate itself, once inside each entry of the
// sub-device list.
#define kAudioAggregateDeviceUIDKey "uid"
#define kAudioAggregateDeviceNameKey "name"
#define kAudioAggregateDeviceSubDeviceListKey "subdevices"
#define kAudioAggregateDeviceMasterSubDeviceKey "master"
#define kAudioAggregateDeviceIsPrivateKey "private"
#define kAudioAggregateDeviceIsStackedKey "stacked"
#define kAudioSubDeviceUIDKey "uid"
#define kAudioSubDeviceDriftCompensationKey "drift"

extern "C"
{
OSStatus AudioObjectGetPropertyDataSize (AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                         UInt32 inQualifierDataSize, const void* inQualifierData, UInt32* outDataSize);
// ioDataSize goes in as the room in outData and comes back as the bytes written, so it must be set
// before each call.
OSStatus AudioObjectGetPropertyData (AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                     UInt32 inQualifierDataSize, const void* inQualifierData,
                                     UInt32* ioDataSize, void* outData);
OSStatus AudioObjectSetPropertyData (AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                     UInt32 inQualifierDataSize, const void* inQualifierData,
                                     UInt32 inDataSize, const void* inData);
OSStatus AudioObjectAddPropertyListener (AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                         AudioObjectPropertyListenerProc inListener, void* inClientData);
// Finds the registration by address, listener and client data together, so all three must match
// those used to add it.
OSStatus AudioObjectRemovePropertyListener (AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                            AudioObjectPropertyListenerProc inListener, void* inClientData);
OSStatus AudioHardwareCreateAggregateDevice (CFDictionaryRef inDescription, AudioObjectID* outDeviceID);
OSStatus AudioHardwareDestroyAggregateDevice (AudioObjectID inDeviceID);
OSStatus AudioDeviceCreateIOProcID (AudioObjectID inDevice, AudioDeviceIOProc inProc, void* inClientData,
                                    AudioDeviceIOProcID* outIOProcID);
OSStatus AudioDeviceDestroyIOProcID (AudioObjectID inDevice, AudioDeviceIOProcID inIOProcID);
OSStatus AudioDeviceStart (AudioObjectID inDevice, AudioDeviceIOProcID inProcID);
OSStatus AudioDeviceStop (AudioObjectID inDevice, AudioDeviceIOProcID inProcID);
}
