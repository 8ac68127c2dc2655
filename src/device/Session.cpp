#include "device/Session.h"

#include "device/AudioHardware.h"
#include "device/DeviceQueries.h"
#include "device/MixState.h"
#include "device/Mixer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

#if defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define TOLVANE_LEAK_CHECKER 1
 #endif
#endif
#if defined(__SANITIZE_ADDRESS__)
 #define TOLVANE_LEAK_CHECKER 1
#endif
#if defined(TOLVANE_LEAK_CHECKER)
 #include <sanitizer/lsan_interface.h>
#endif

namespace tl::device
{
namespace
{
constexpr AudioObjectPropertyAddress nominalRateAddress { kAudioDevicePropertyNominalSampleRate,
                                                          kAudioObjectPropertyScopeGlobal,
                                                          kAudioObjectPropertyElementMain };

constexpr AudioObjectPropertyAddress bufferSizeAddress { kAudioDevicePropertyBufferFrameSize,
                                                         kAudioObjectPropertyScopeGlobal,
                                                         kAudioObjectPropertyElementMain };

constexpr int rateReads = 40;
constexpr int channelChecks = 60;
constexpr int settleMilliseconds = 50;

bool sameRate (double a, double b)
{
    return std::abs (a - b) < 1.0;
}

std::string rateSentence (AudioObjectID input, double inputRate, AudioObjectID output, double outputRate)
{
    return nameOf (input) + " runs at " + rateText (inputRate) + " and " + nameOf (output) + " at "
         + rateText (outputRate) + ": set both to the same sample rate.";
}

/** Brings `device` to `rate`; false when it refuses or never gets there.
    `seen` is the device's rate as last read (0 when unreadable). */
bool alignRate (AudioObjectID device, double rate, double& seen)
{
    seen = nominalRateOf (device);

    if (sameRate (seen, rate))
        return true;

    const Float64 wanted = rate;

    if (hardware().setPropertyData (device, nominalRateAddress, sizeof (wanted), &wanted) != noErr)
        return false;

    // The device accepts the request at once but may switch only a little later.
    for (int read = 0; read < rateReads; ++read)
    {
        seen = nominalRateOf (device);

        if (sameRate (seen, rate))
            return true;

        hardware().sleepMilliseconds (settleMilliseconds);
    }

    return false;
}

bool hasChannels (AudioObjectID device, int inputs, int outputs)
{
    return channelCount (device, kAudioObjectPropertyScopeInput) == inputs
        && channelCount (device, kAudioObjectPropertyScopeOutput) == outputs;
}

/** Creates the private aggregate of `uids` (output device first, as clock
    master); its ID, or 0 with `status` set. */
AudioObjectID createAggregate (const std::vector<std::string>& uids, OSStatus& status)
{
    // Every aggregate of the process gets a new UID, so a device CoreAudio is
    // still tearing down can never be mistaken for the next one.
    static std::atomic<unsigned long long> counter { 0 };

    AggregateDescription description;
    description.uid = aggregateUidPrefix() + std::to_string (hardware().processId()) + "."
                    + std::to_string (counter.fetch_add (1));
    description.name = "Tolvane";
    description.isPrivate = true;
    description.isStacked = false;
    description.masterSubDevice = uids.front();

    for (size_t i = 0; i < uids.size(); ++i)
        description.subDevices.push_back ({ uids[i], i > 0 });

    AudioObjectID device = 0;
    status = hardware().createAggregateDevice (description, device);
    return status == noErr ? device : 0;
}
} // namespace

std::string aggregateUidPrefix()
{
    return std::string (applicationIdentifier) + ".aggregate.";
}

//==============================================================================
struct Session::Impl
{
    Impl (MixState& mixState, std::function<void()> onChange);

    std::string start (const Config& wanted, const TableWriter& writeTable);
    void stop();

    /** Reads the period and the latencies again when the hardware said they
        changed: the mixer takes any period, so no restart is needed. */
    void followTiming();

    /** Tells the hardware which inputs feed which outputs now. */
    void publishSignalPaths() const;

    /** The I/O procedure. Called on the audio thread; never allocates or locks. */
    static OSStatus ioProc (AudioObjectID device,
                            const AudioTimeStamp* now,
                            const AudioBufferList* input,
                            const AudioTimeStamp* inputTime,
                            AudioBufferList* output,
                            const AudioTimeStamp* outputTime,
                            void* clientData) noexcept;

    MixState* mix = nullptr;
    Listener* listener = nullptr;
    Config config;
    State state;
    bool running = false;
    AudioObjectID ioDevice = 0;
    AudioObjectID aggregate = 0;
    AudioObjectID outputDevice = 0;
    std::vector<AudioObjectID> devices;
    std::vector<AudioObjectID> inputDevices; ///< per session input, as state.inputLatency
    AudioDeviceIOProcID procId = nullptr;
    bool listening = false;
    bool listeningToPeriod = false;
    std::atomic<bool> timingChanged { false };
    MixerBuffers buffers; // inputMap, outputMap, the slot buffers and their pointers
};

Session::Impl::Impl (MixState& mixState, std::function<void()> onChange)
    : mix (&mixState),
      listener (new Listener())
{
    listener->onChange = [this, onChange = std::move (onChange)]
    {
        timingChanged = true;

        if (onChange)
            onChange();
    };

    // Deliberately never freed: a rate notification may still be under way on
    // the hardware's thread when the session goes, and must find valid memory.
#if defined(TOLVANE_LEAK_CHECKER)
    __lsan_ignore_object (listener);
#endif
}

std::string Session::Impl::start (const Config& wanted, const TableWriter& writeTable)
{
    stop();

    if (wanted.outputUid.empty())
        return "Choose an output device.";

    if (wanted.inputUids.empty())
        return "Choose an input device.";

    const auto out = findDevice (wanted.outputUid);

    if (out == 0)
        return "The output device is not connected.";

    const auto outCh = channelCount (out, kAudioObjectPropertyScopeOutput);

    if (outCh == 0)
        return nameOf (out) + " has no outputs.";

    const auto rate = nominalRateOf (out);

    if (! (rate > 0.0))
        return nameOf (out) + " does not report a sample rate.";

    std::vector<AudioObjectID> members { out };
    std::vector<std::string> uids { wanted.outputUid };
    std::vector<AudioObjectID> sessionInputs;

    for (const auto& uid : wanted.inputUids)
    {
        const auto dev = findDevice (uid);

        if (dev == 0)
            return "The input device is not connected.";

        if (channelCount (dev, kAudioObjectPropertyScopeInput) == 0)
            return nameOf (dev) + " has no inputs.";

        if (dev != out)
        {
            double seen = 0.0;

            // Rates changed on earlier devices stay changed; they harm nothing.
            if (! alignRate (dev, rate, seen))
                return rateSentence (dev, seen, out, rate);
        }

        sessionInputs.push_back (dev);

        if (std::find (members.begin(), members.end(), dev) == members.end())
        {
            members.push_back (dev);
            uids.push_back (uid);
        }
    }

    // Each member's channel counts are read once and used for every map below,
    // so a device that changes meanwhile cannot make a map shorter than the
    // indices written into it. The output device's outputs were read above.
    std::vector<int> inputsOf (members.size()), inStart (members.size());
    int totalIn = 0;
    int totalOut = 0;

    for (size_t k = 0; k < members.size(); ++k)
    {
        inputsOf[k] = channelCount (members[k], kAudioObjectPropertyScopeInput);
        inStart[k] = totalIn;
        totalIn += inputsOf[k];
        totalOut += k == 0 ? outCh : channelCount (members[k], kAudioObjectPropertyScopeOutput);
    }

    State next;
    next.sampleRate = rate;
    std::vector<int> inputMap ((size_t) totalIn, -1);
    int s = 0;

    for (size_t i = 0; i < sessionInputs.size(); ++i)
    {
        const auto dev = sessionInputs[i];
        const auto k = (size_t) (std::find (members.begin(), members.end(), dev) - members.begin());

        // A device named twice keeps the slots of its first entry, the one a
        // layout's UID lookup finds; a later entry would take the channels
        // away and leave every route from that device silent.
        const bool repeated = std::find (sessionInputs.begin(), sessionInputs.begin() + (std::ptrdiff_t) i, dev)
                           != sessionInputs.begin() + (std::ptrdiff_t) i;
        const auto take = repeated ? 0 : std::min (inputsOf[k], maxSlots - s);

        next.slotFirst.push_back (take > 0 ? s : -1);
        next.slotChannels.push_back (std::max (take, 0));
        next.inputLatency.push_back (latencyFrames (dev, kAudioObjectPropertyScopeInput));

        for (int c = 0; c < take; ++c)
            inputMap[(size_t) (inStart[k] + c)] = s + c;

        s += std::max (take, 0);
    }

    next.outputChannels = std::min (outCh, maxSlots);
    next.outputLatency = latencyFrames (out, kAudioObjectPropertyScopeOutput);
    std::vector<int> outputMap ((size_t) totalOut, -1);

    for (int c = 0; c < next.outputChannels; ++c)
        outputMap[(size_t) c] = c;

    ioDevice = out;

    if (members.size() > 1)
    {
        OSStatus status = noErr;
        aggregate = createAggregate (uids, status);

        if (aggregate == 0)
        {
            stop();
            return "Could not join the devices (error " + std::to_string (status) + ").";
        }

        // A new aggregate shows its channels only once CoreAudio has built it.
        bool joined = false;

        for (int check = 0; check < channelChecks && ! joined; ++check)
        {
            joined = hasChannels (aggregate, totalIn, totalOut);

            if (! joined)
                hardware().sleepMilliseconds (settleMilliseconds);
        }

        if (! joined)
        {
            const auto gotIn = channelCount (aggregate, kAudioObjectPropertyScopeInput);
            const auto gotOut = channelCount (aggregate, kAudioObjectPropertyScopeOutput);
            stop();
            return "Could not join the devices: expected " + std::to_string (totalIn) + " inputs and "
                 + std::to_string (totalOut) + " outputs, got " + std::to_string (gotIn) + " and "
                 + std::to_string (gotOut) + ".";
        }

        ioDevice = aggregate;
        next.clocksSynced = true;
    }

    // Everything the I/O procedure reads is written before it can start. The
    // table still holds the last session's slot map, which may put another
    // device's channels (and their trims) where this one's are now.
    mix->clearRouteTable();

    if (writeTable)
        writeTable (wanted, next);

    prepareMixer (*mix, rate, std::min (s, maxSlots), next.outputChannels);

    prepareBuffers (buffers, s, next.outputChannels);
    buffers.inputMap = std::move (inputMap);
    buffers.outputMap = std::move (outputMap);

    const auto opened = hardware().createIOProcID (ioDevice, &Impl::ioProc, this, procId);

    if (opened != noErr || procId == nullptr)
    {
        procId = nullptr;
        stop();
        return "Could not open the audio device (error " + std::to_string (opened) + ").";
    }

    // Before the start, so the ports of channels no slot carries are never connected.
    publishSignalPaths();
    const auto started = hardware().startDevice (ioDevice, procId);

    if (started != noErr)
    {
        stop();
        return "Could not start the audio device (error " + std::to_string (started) + ").";
    }

    outputDevice = out;
    devices = std::move (members);
    listening = hardware().addPropertyListener (out, nominalRateAddress, propertyChanged, listener) == noErr;
    listeningToPeriod = hardware().addPropertyListener (ioDevice, bufferSizeAddress, propertyChanged, listener) == noErr;
    inputDevices = std::move (sessionInputs);
    timingChanged = false;

    next.bufferFrames = bufferFramesOf (ioDevice);
    config = wanted;
    state = std::move (next);
    running = true;
    return {};
}

void Session::Impl::stop()
{
    // Failures are ignored: whatever the hardware says, the session lets go.
    if (procId != nullptr)
    {
        hardware().stopDevice (ioDevice, procId);
        hardware().destroyIOProcID (ioDevice, procId);
        procId = nullptr;
    }

    if (listening)
    {
        hardware().removePropertyListener (outputDevice, nominalRateAddress, propertyChanged, listener);
        listening = false;
    }

    if (listeningToPeriod)
    {
        hardware().removePropertyListener (ioDevice, bufferSizeAddress, propertyChanged, listener);
        listeningToPeriod = false;
    }

    if (aggregate != 0)
    {
        hardware().destroyAggregateDevice (aggregate);
        aggregate = 0;
    }

    ioDevice = 0;
    outputDevice = 0;
    devices.clear();
    inputDevices.clear();
    running = false;
    config = {};
    state = {};
}

void Session::Impl::followTiming()
{
    if (! running || ! timingChanged.exchange (false))
        return;

    // A failed read keeps the last value: the next notification tries again.
    if (const auto frames = bufferFramesOf (ioDevice); frames > 0)
        state.bufferFrames = frames;

    for (size_t i = 0; i < inputDevices.size() && i < state.inputLatency.size(); ++i)
        state.inputLatency[i] = latencyFrames (inputDevices[i], kAudioObjectPropertyScopeInput);

    state.outputLatency = latencyFrames (outputDevice, kAudioObjectPropertyScopeOutput);
}

void Session::Impl::publishSignalPaths() const
{
    if (procId == nullptr)
        return;

    const auto relaxed = std::memory_order_relaxed;
    const auto& inputMap = buffers.inputMap;
    const auto& outputMap = buffers.outputMap;
    SignalPaths paths;
    paths.inputUsed.resize (inputMap.size());
    paths.feeds.resize (outputMap.size());
    paths.addedFrames.resize (outputMap.size(), 0);
    paths.outputUsed.resize (outputMap.size());

    for (size_t i = 0; i < inputMap.size(); ++i)
        paths.inputUsed[i] = inputMap[i] >= 0;

    for (size_t o = 0; o < outputMap.size(); ++o)
    {
        const auto out = outputMap[o];

        if (out < 0 || out >= maxSlots)
            continue;

        paths.outputUsed[o] = true;

        // The limiter delays what it passes by its look-ahead, all of it.
        if (mix->outputLimiter[(size_t) out].load (relaxed))
            paths.addedFrames[o] = (UInt32) std::max (0, mix->limiters[(size_t) out].size - 1);

        for (size_t i = 0; i < inputMap.size(); ++i)
        {
            const auto in = inputMap[i];

            if (in >= 0 && in < maxSlots && ((mix->routeMask[(size_t) in].load (relaxed) >> out) & 1u) != 0)
                paths.feeds[o].push_back ((int) i);
        }
    }

    hardware().setSignalPaths (ioDevice, procId, paths);
}

OSStatus Session::Impl::ioProc (AudioObjectID,
                                const AudioTimeStamp*,
                                const AudioBufferList* input,
                                const AudioTimeStamp*,
                                AudioBufferList* output,
                                const AudioTimeStamp*,
                                void* clientData) noexcept
{
    auto& self = *static_cast<Impl*> (clientData);
    renderIO (*self.mix, self.buffers, input, output);
    return 0;
}

//==============================================================================
Session::Session (MixState& mix, std::function<void()> onChange)
    : impl (std::make_unique<Impl> (mix, std::move (onChange)))
{
}

Session::~Session()
{
    impl->listener->retire();
    impl->stop();
}

std::string Session::start (const Config& config, const TableWriter& writeTable)
{
    return impl->start (config, writeTable);
}

void Session::stop()
{
    impl->stop();
}

bool Session::running() const
{
    return impl->running;
}

const Session::Config& Session::config() const
{
    return impl->config;
}

void Session::publishSignalPaths() const
{
    impl->publishSignalPaths();
}

const Session::State& Session::state() const
{
    impl->followTiming();
    return impl->state;
}

const std::vector<AudioObjectID>& Session::devices() const
{
    return impl->devices;
}

AudioObjectID Session::outputDevice() const
{
    return impl->outputDevice;
}
} // namespace tl::device
