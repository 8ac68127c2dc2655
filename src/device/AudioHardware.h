#pragma once

#include "device/CoreAudioTypes.h"

#include <string>
#include <vector>

namespace tl::device
{
class MidiPorts;

/** One sub-device entry of an aggregate device's description. */
struct AggregateSubDevice
{
    std::string uid;
    bool driftCompensation = false;
};

/** The description an aggregate device is created from, in plain C++;
    the macOS implementation turns it into the CoreFoundation dictionary. */
struct AggregateDescription
{
    std::string uid;
    std::string name;
    bool isPrivate = true;
    bool isStacked = false;
    std::vector<AggregateSubDevice> subDevices;
    std::string masterSubDevice;
};

/** How signal crosses a running device's I/O procedure, for hardware that
    tells others about latency: per output channel of the device, the input
    channels routed to it and the frames the mix adds on the way (a limiter's
    look-ahead); and which channels the session uses at all. */
struct SignalPaths
{
    std::vector<std::vector<int>> feeds;
    std::vector<UInt32> addedFrames;
    std::vector<bool> inputUsed;
    std::vector<bool> outputUsed;

    bool operator== (const SignalPaths& other) const
    {
        return feeds == other.feeds && addedFrames == other.addedFrames && inputUsed == other.inputUsed
            && outputUsed == other.outputUsed;
    }
};

/** The audio hardware as the program sees it: one operation per CoreAudio
    call it relies on, plus the two process services the session needs.
    CoreAudioHardware implements it on macOS, SimulatedHardware everywhere
    else and in every test.

    Threads: property reads and writes, listeners, aggregates and I/O
    procedure management are called on the message thread; listener
    callbacks and the I/O procedure arrive on the implementation's threads. */
class AudioHardware
{
public:
    virtual ~AudioHardware() = default;

    /** AudioObjectGetPropertyDataSize. */
    virtual OSStatus getPropertyDataSize (AudioObjectID object,
                                          const AudioObjectPropertyAddress& address,
                                          UInt32& size) = 0;

    /** AudioObjectGetPropertyData: `size` is the buffer's size on entry and
        the bytes written on return. Not for string properties. */
    virtual OSStatus getPropertyData (AudioObjectID object,
                                      const AudioObjectPropertyAddress& address,
                                      UInt32& size,
                                      void* data) = 0;

    /** AudioObjectGetPropertyData of a CFString property, converted to UTF-8. */
    virtual OSStatus getStringProperty (AudioObjectID object,
                                        const AudioObjectPropertyAddress& address,
                                        std::string& value) = 0;

    /** AudioObjectSetPropertyData. */
    virtual OSStatus setPropertyData (AudioObjectID object,
                                      const AudioObjectPropertyAddress& address,
                                      UInt32 size,
                                      const void* data) = 0;

    /** AudioObjectAddPropertyListener / AudioObjectRemovePropertyListener. */
    virtual OSStatus addPropertyListener (AudioObjectID object,
                                          const AudioObjectPropertyAddress& address,
                                          AudioObjectPropertyListenerProc listener,
                                          void* clientData) = 0;
    virtual OSStatus removePropertyListener (AudioObjectID object,
                                             const AudioObjectPropertyAddress& address,
                                             AudioObjectPropertyListenerProc listener,
                                             void* clientData) = 0;

    /** AudioHardwareCreateAggregateDevice / AudioHardwareDestroyAggregateDevice. */
    virtual OSStatus createAggregateDevice (const AggregateDescription& description,
                                            AudioObjectID& device) = 0;
    virtual OSStatus destroyAggregateDevice (AudioObjectID device) = 0;

    /** AudioDeviceCreateIOProcID, AudioDeviceStart, AudioDeviceStop,
        AudioDeviceDestroyIOProcID. After stop returns the procedure no
        longer runs. */
    virtual OSStatus createIOProcID (AudioObjectID device,
                                     AudioDeviceIOProc proc,
                                     void* clientData,
                                     AudioDeviceIOProcID& procId) = 0;
    virtual OSStatus startDevice (AudioObjectID device, AudioDeviceIOProcID procId) = 0;
    virtual OSStatus stopDevice (AudioObjectID device, AudioDeviceIOProcID procId) = 0;
    virtual OSStatus destroyIOProcID (AudioObjectID device, AudioDeviceIOProcID procId) = 0;

    /** The session's routes through `device`'s procedure, given before it
        starts and again whenever routes or limiters change. CoreAudio and the
        simulation have no use for them. */
    virtual void setSignalPaths (AudioObjectID device, AudioDeviceIOProcID procId, const SignalPaths& paths)
    {
        (void) device;
        (void) procId;
        (void) paths;
    }

    /** The process ID, for the aggregate device's UID. */
    virtual int processId() = 0;

    /** A short sleep while devices settle. The simulation advances its own
        clock instead of sleeping. */
    virtual void sleepMilliseconds (int milliseconds) = 0;

    /** The audio server's own MIDI ports, where it has them (JACK); nullptr
        elsewhere. They live as long as the hardware. */
    virtual MidiPorts* midiPorts() noexcept { return nullptr; }
};

/** The process's current hardware: CoreAudio on macOS, the simulation
    elsewhere, or whatever a ScopedHardware installed. */
AudioHardware& hardware();

/** Installs another hardware implementation for its lifetime (tests, and the
    Linux app's simulated studio). Message thread only; not nestable across
    threads. */
class ScopedHardware final
{
public:
    explicit ScopedHardware (AudioHardware& replacement);
    ~ScopedHardware();

    ScopedHardware (const ScopedHardware&) = delete;
    ScopedHardware& operator= (const ScopedHardware&) = delete;

private:
    AudioHardware* previous = nullptr;
};
} // namespace tl::device
