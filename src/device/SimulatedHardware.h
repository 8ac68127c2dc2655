#pragma once

#include "device/AudioHardware.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tl::device
{
/** A device set held in memory, behaving like CoreAudio as far as the
    program relies on it: the platform hardware off macOS and the hardware
    of every test.

    Devices can be added, removed and changed at any time from any thread;
    a mutex guards the model (this is not the audio path). Listeners are
    called on a notification thread of the simulation's own, or at once on
    the changing thread in synchronous mode. An aggregate device stacks its
    sub-devices' streams in sub-device order. runCycle() calls the running
    I/O procedures once with buffers built when they started, so a cycle
    allocates nothing; sleepMilliseconds() advances simulated time, and each
    call is one "poll" for delayed rate changes and aggregate channels. */
class SimulatedHardware final : public AudioHardware
{
public:
    /** One simulated device. Streams are given as channels per buffer. */
    struct DeviceSetup
    {
        std::string uid;
        std::string name;
        std::vector<int> inputStreams;
        std::vector<int> outputStreams;
        double nominalRate = 48000.0;
        /** Rates a write may select; empty accepts any rate above 0. */
        std::vector<double> acceptedRates;
        /** Every rate write fails with kAudioDeviceUnsupportedFormatError. */
        bool refusesRateChanges = false;
        /** Rate writes succeed but the rate never changes. */
        bool ignoresRateWrites = false;
        /** Polls (sleeps) before a written rate shows; 0 = at once. */
        int rateChangePolls = 0;
        UInt32 bufferFrames = 512;
        UInt32 inputLatency = 0;
        UInt32 outputLatency = 0;
        UInt32 inputSafetyOffset = 0;
        UInt32 outputSafetyOffset = 0;
        /** Latency of each stream object in that scope. */
        UInt32 inputStreamLatency = 0;
        UInt32 outputStreamLatency = 0;
        bool alive = true;
    };

    /** The hardware operations, for failure injection and call counts. */
    enum class Operation
    {
        getPropertyDataSize,
        getPropertyData,
        getStringProperty,
        setPropertyData,
        addPropertyListener,
        removePropertyListener,
        createAggregateDevice,
        destroyAggregateDevice,
        createIOProcID,
        startDevice,
        stopDevice,
        destroyIOProcID
    };
    static constexpr int operationCount = 12;

    /** A rule that makes matching calls fail with `status`. */
    struct Failure
    {
        Operation operation = Operation::getPropertyData;
        OSStatus status = kAudioHardwareUnspecifiedError;
        AudioObjectID object = 0;             ///< 0 matches every object
        AudioObjectPropertySelector selector = 0; ///< 0 matches every selector
        int remaining = -1;                   ///< calls left to fail; -1 = forever
    };

    /** What an input channel carries in runCycle(). */
    struct Source
    {
        enum class Kind { silence, sine, impulse, samples };
        Kind kind = Kind::silence;
        float frequency = 0.0f;   ///< sine, Hz at the running device's rate
        float amplitude = 0.0f;   ///< sine and impulse
        std::vector<float> data;  ///< samples
        bool loop = false;        ///< samples: repeat instead of falling silent

        static Source silence();
        static Source sine (float frequency, float amplitude);
        /** One sample of `amplitude` at the first frame after it is set, then zeros. */
        static Source impulse (float amplitude = 1.0f);
        static Source samples (std::vector<float> data, bool loop = false);
    };

    SimulatedHardware();
    ~SimulatedHardware() override;

    SimulatedHardware (const SimulatedHardware&) = delete;
    SimulatedHardware& operator= (const SimulatedHardware&) = delete;

    //==============================================================================
    // The device set. Any thread.

    /** Adds a device and notifies the device list; returns its new ID. */
    AudioObjectID addDevice (const DeviceSetup& setup);

    /** Removes a device (an aggregate too) and notifies the device list;
        later queries of its ID fail with kAudioHardwareBadObjectError. */
    bool removeDevice (AudioObjectID device);

    /** Changes a device through `change` and notifies the properties that
        changed (name, UID, stream configuration and streams per scope,
        nominal rate, buffer size, latencies, alive). */
    bool changeDevice (AudioObjectID device, const std::function<void (DeviceSetup&)>& change);

    bool setNominalRate (AudioObjectID device, double hz);
    bool setAlive (AudioObjectID device, bool alive);
    bool setStreams (AudioObjectID device, std::vector<int> inputStreams, std::vector<int> outputStreams);
    bool setName (AudioObjectID device, const std::string& name);

    /** The device's current description; nullopt when it does not exist.
        For an aggregate, its stacked streams and its master's timing. */
    std::optional<DeviceSetup> device (AudioObjectID device) const;

    /** The ID of the device with this UID, 0 when none; asks no operation. */
    AudioObjectID deviceWithUid (const std::string& uid) const;

    /** Every device in the order the device list reports them. */
    std::vector<AudioObjectID> deviceIds() const;

    /** Sends a change of `address` on `object` to its listeners. */
    void notify (AudioObjectID object, const AudioObjectPropertyAddress& address);

    /** Sends a change of the system's device list. */
    void notifyDeviceList();

    //==============================================================================
    // Aggregates.

    /** Aggregates created from now on show no channels until this many
        polls (sleeps) have passed since their creation. */
    void setAggregateChannelDelay (int polls);

    /** The description an existing aggregate was created with. */
    std::optional<AggregateDescription> aggregateDescription (AudioObjectID device) const;

    /** The IDs of the aggregates that exist now. */
    std::vector<AudioObjectID> aggregates() const;

    /** Every description passed to a successful createAggregateDevice, in order. */
    std::vector<AggregateDescription> createdAggregates() const;

    //==============================================================================
    // Notifications.

    /** true: listeners are called at once on the thread that made the change.
        false (the default): they are called on the notification thread. */
    void setSynchronousNotifications (bool synchronous);

    /** Blocks until every queued notification has been delivered. Not from
        inside a listener, which would wait for itself. */
    void waitForNotifications();

    /** Listeners registered now. */
    int listenerCount() const;

    //==============================================================================
    // Failures and counts.

    void addFailure (const Failure& failure);
    /** The next call of `operation` fails with `status`. */
    void failNext (Operation operation, OSStatus status);
    /** Every call of `operation` fails with `status`; status 0 ends that. */
    void setFailure (Operation operation, OSStatus status);
    /** Every read of `selector` (size, data, string) fails; object 0 = any. */
    void failProperty (AudioObjectPropertySelector selector, OSStatus status, AudioObjectID object = 0);
    void clearFailures();

    /** The next successful createIOProcID returns status 0 but a null ID. */
    void returnNullProcIdNext();

    int callCount (Operation operation) const;
    /** Property reads of every kind: sizes, data and strings. */
    int queryCount() const;
    void resetCallCounts();

    void setProcessId (int pid);

    /** Simulated time that sleepMilliseconds() has added up, and its calls. */
    std::int64_t elapsedMilliseconds() const;
    int pollCount() const;

    //==============================================================================
    // I/O.

    /** The longest cycle runCycle() runs; longer requests are cut to this. */
    static constexpr int maxCycleFrames = 4096;

    /** What input `channel` of device `uid` carries; replaces any earlier source. */
    void setInputSource (const std::string& uid, int channel, Source source);
    void clearInputSources();

    /** Calls every running I/O procedure once with `frames` frames, at once on
        this thread; returns how many ran. Allocates nothing. */
    int runCycle (int frames);

    /** Output channel `channel` of device `uid` (a sub-device of the running
        aggregate, or the running device itself): every frame captured since
        the last clear, up to the capture capacity. */
    std::vector<float> capturedOutput (const std::string& uid, int channel) const;
    /** The same channel in the last cycle only. */
    std::vector<float> lastOutput (const std::string& uid, int channel) const;
    void clearCaptures();
    /** Frames kept per output channel (default 65536); takes effect for
        procedures started afterwards and on clearCaptures(). */
    void setCaptureCapacity (int frames);

    /** Whether an I/O procedure runs on `device`. */
    bool isRunning (AudioObjectID device) const;
    int runningProcCount() const;
    /** Cycles run since construction. */
    std::int64_t cycleCount() const;

    /** A thread that runs one cycle every buffer period of the running device
        (real time), for the running app. */
    void startClock();
    void stopClock();

    //==============================================================================
    // AudioHardware.
    OSStatus getPropertyDataSize (AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32& size) override;
    OSStatus getPropertyData (AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32& size, void* data) override;
    OSStatus getStringProperty (AudioObjectID object, const AudioObjectPropertyAddress& address, std::string& value) override;
    OSStatus setPropertyData (AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32 size, const void* data) override;
    OSStatus addPropertyListener (AudioObjectID object, const AudioObjectPropertyAddress& address,
                                  AudioObjectPropertyListenerProc listener, void* clientData) override;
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

private:
    struct Model;
    struct Io;
    struct Notifier;
    struct Notification;

    struct ListenerEntry
    {
        AudioObjectID object;
        AudioObjectPropertyAddress address;
        AudioObjectPropertyListenerProc proc;
        void* clientData;
    };

    std::unique_ptr<Model> model; ///< devices, listeners, failures: guarded by its own mutex
    std::unique_ptr<Io> io;       ///< procedures, sources, captures: guarded by the I/O lock
    std::unique_ptr<Notifier> notifier;

    void send (AudioObjectID object, const AudioObjectPropertyAddress& address);
    void deliver (Notification& notification);
    void notifyChanges (AudioObjectID id, const DeviceSetup& before, const DeviceSetup& after);
    void rebuildRunning();
    void rebuildRunningLocked();
    OSStatus counted (Operation operation, AudioObjectID object);
    OSStatus switchProc (Operation operation, AudioObjectID device, AudioDeviceIOProcID procId, bool running);
};
} // namespace tl::device
