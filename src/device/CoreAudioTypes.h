/*
 * Gives the device code one set of CoreAudio names on every platform, from the system header on
 * macOS and from local definitions elsewhere. The local part has three layers: integer aliases and
 * plain structs that cross the hardware interface, the two callback signatures, and constants
 * built at compile time by packing four characters into an integer. Here a procedure ID is the
 * procedure pointer itself, which lets the JACK code hand back `proc` as the ID and later compare
 * the two.
 */
#pragma once

// The CoreAudio types and constants the program relies on. On macOS they are
// CoreAudio's own; elsewhere they are defined here with the same names, sizes
// and values, so the device, session and mixer code is written once.

#include <cstdint>

// TOLVANE_MACOS_SYNTAX_CHECK: the Linux build's compile-only check of the
// macOS files, against stand-in CoreAudio headers.
#if defined(__APPLE__) || defined(TOLVANE_MACOS_SYNTAX_CHECK)
 #include <CoreAudio/CoreAudio.h>
#else

using UInt32 = std::uint32_t;
using SInt32 = std::int32_t;
using UInt64 = std::uint64_t;
using Float32 = float;
using Float64 = double;
using OSStatus = std::int32_t;
using AudioObjectID = UInt32;
using AudioObjectPropertySelector = UInt32;
using AudioObjectPropertyScope = UInt32;
using AudioObjectPropertyElement = UInt32;

// Names one property of an object. All three parts count: the same selector under input and output
// scope can give different answers, as the channel and latency queries rely on.
struct AudioObjectPropertyAddress
{
    AudioObjectPropertySelector mSelector;
    AudioObjectPropertyScope mScope;
    AudioObjectPropertyElement mElement;
};

struct AudioBuffer
{
    // Channels interleaved in this one buffer. The JACK client uses mono buffers, so it sets 1
    // here and has one entry per port.
    UInt32 mNumberChannels;
    // Bytes, not frames: 512 mono float frames make 2048.
    UInt32 mDataByteSize;
    void* mData;
};

// Variable-length: the allocation must be sized from the offset of mBuffers plus one AudioBuffer
// per entry. With 8-byte pointers that offset is 8 and an entry takes 16, so two buffers need 40
// bytes, more than sizeof reports.
struct AudioBufferList
{
    UInt32 mNumberBuffers;
    AudioBuffer mBuffers[1]; // really mNumberBuffers entries, as in CoreAudio
};

struct AudioTimeStamp
{
    // Position in sample frames. The JACK client fills in only this field, from the server's last
    // frame time, and leaves the others zero.
    Float64 mSampleTime;
    UInt64 mHostTime;
    Float64 mRateScalar;
    UInt64 mWordClockTime;
    UInt32 mFlags;
    UInt32 mReserved;
};

using AudioDeviceIOProc = OSStatus (*) (AudioObjectID inDevice,
                                        const AudioTimeStamp* inNow,
                                        const AudioBufferList* inInputData,
                                        const AudioTimeStamp* inInputTime,
                                        AudioBufferList* outOutputData,
                                        const AudioTimeStamp* inOutputTime,
                                        void* inClientData);
using AudioDeviceIOProcID = AudioDeviceIOProc;

using AudioObjectPropertyListenerProc = OSStatus (*) (AudioObjectID inObjectID,
                                                      UInt32 inNumberAddresses,
                                                      const AudioObjectPropertyAddress* inAddresses,
                                                      void* inClientData);

namespace tl::device::detail
{
// Packs four characters into an integer, first character highest: "glob" becomes 0x676C6F62. The
// array reference of five takes exactly four characters and the terminator, so a literal of
// another length does not compile.
constexpr UInt32 fourCC (const char (&c)[5]) noexcept
{
    // Through unsigned char first, because a negative char would sign-extend and overwrite the
    // higher bytes.
    return (UInt32 (UInt32 (static_cast<unsigned char> (c[0])) << 24))
         | (UInt32 (static_cast<unsigned char> (c[1])) << 16)
         | (UInt32 (static_cast<unsigned char> (c[2])) << 8)
         | UInt32 (static_cast<unsigned char> (c[3]));
}
} // namespace tl::device::detail

inline constexpr OSStatus noErr = 0;
inline constexpr AudioObjectID kAudioObjectSystemObject = 1;
// No object has this ID, which lets findDevice() return 0 for "not found".
inline constexpr AudioObjectID kAudioObjectUnknown = 0;
inline constexpr AudioObjectPropertyElement kAudioObjectPropertyElementMain = 0;

// The scope picks the side of a device a query is about: global for the whole device, input or
// output for one direction.
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeGlobal = tl::device::detail::fourCC ("glob");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeInput = tl::device::detail::fourCC ("inpt");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeOutput = tl::device::detail::fourCC ("outp");

inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDevices = tl::device::detail::fourCC ("dev#");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceUID = tl::device::detail::fourCC ("uid ");
inline constexpr AudioObjectPropertySelector kAudioObjectPropertyName = tl::device::detail::fourCC ("lnam");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyStreamConfiguration = tl::device::detail::fourCC ("slay");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyNominalSampleRate = tl::device::detail::fourCC ("nsrt");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyBufferFrameSize = tl::device::detail::fourCC ("fsiz");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyLatency = tl::device::detail::fourCC ("ltnc");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertySafetyOffset = tl::device::detail::fourCC ("saft");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyStreams = tl::device::detail::fourCC ("stm#");
// Same code as kAudioDevicePropertyLatency. The object asked tells them apart: a stream ID here, a
// device ID there, and latencyFrames() adds both.
inline constexpr AudioObjectPropertySelector kAudioStreamPropertyLatency = tl::device::detail::fourCC ("ltnc");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsAlive = tl::device::detail::fourCC ("livn");
inline constexpr AudioObjectPropertySelector kAudioDeviceProcessorOverload = tl::device::detail::fourCC ("over");

// Wildcards a listener may be registered with.
inline constexpr AudioObjectPropertySelector kAudioObjectPropertySelectorWildcard = tl::device::detail::fourCC ("****");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeWildcard = tl::device::detail::fourCC ("****");
// All bits set rather than zero, since element 0 is already the main element.
inline constexpr AudioObjectPropertyElement kAudioObjectPropertyElementWildcard = 0xFFFFFFFFu;

// Status codes the hardware answers with.
inline constexpr OSStatus kAudioHardwareNoError = 0;
// The codes are built unsigned and cast to the signed OSStatus. Their first characters are ASCII,
// so the top bit is clear and the errors come out positive: test against noErr, not for a negative
// value.
inline constexpr OSStatus kAudioHardwareNotRunningError = OSStatus (tl::device::detail::fourCC ("stop"));
inline constexpr OSStatus kAudioHardwareUnspecifiedError = OSStatus (tl::device::detail::fourCC ("what"));
inline constexpr OSStatus kAudioHardwareUnknownPropertyError = OSStatus (tl::device::detail::fourCC ("who?"));
inline constexpr OSStatus kAudioHardwareBadPropertySizeError = OSStatus (tl::device::detail::fourCC ("!siz"));
inline constexpr OSStatus kAudioHardwareIllegalOperationError = OSStatus (tl::device::detail::fourCC ("nope"));
inline constexpr OSStatus kAudioHardwareBadObjectError = OSStatus (tl::device::detail::fourCC ("!obj"));
inline constexpr OSStatus kAudioHardwareBadDeviceError = OSStatus (tl::device::detail::fourCC ("!dev"));
inline constexpr OSStatus kAudioHardwareUnsupportedOperationError = OSStatus (tl::device::detail::fourCC ("unop"));
inline constexpr OSStatus kAudioDeviceUnsupportedFormatError = OSStatus (tl::device::detail::fourCC ("!dat"));

#endif
