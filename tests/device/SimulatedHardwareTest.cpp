/*
 * Drives the simulated Core Audio hardware in two ways: through its own methods, and through the
 * free query functions such as channelCount and nominalRateOf, which see whatever devices the
 * running test has added. Property changes reach a Recorder as listener calls, and audio goes from
 * the input sources through copyThrough, started by startProc, into the captured outputs.
 * Simulated time moves with sleepMilliseconds and audio with runCycle, so a test steps both by
 * hand. Only the last test starts a clock, which calls its procedure while the test thread waits.
 */
#include "device/DeviceQueries.h"
#include "support/AllocationCounter.h"
#include "support/SimulatedDevices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

using namespace tl::device;
using tl::test::SimulatedDevices;
using Op = SimulatedHardware::Operation;
using Source = SimulatedHardware::Source;

namespace
{
constexpr auto inScope = kAudioObjectPropertyScopeInput;
constexpr auto outScope = kAudioObjectPropertyScopeOutput;

// Device-wide properties such as the device list, the nominal rate and the UID sit in the global
// scope on the main element, so only the selector varies between callers.
AudioObjectPropertyAddress global (AudioObjectPropertySelector selector)
{
    return { selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain };
}

/** Records every call with the thread it came on. */
struct Recorder
{
    std::atomic<int> calls { 0 };
    std::atomic<AudioObjectPropertySelector> lastSelector { 0 };
    // Not atomic, unlike the fields above, so a test reads it once the calls are over: after
    // waitForNotifications(), or when the listener runs on the test's own thread.
    std::thread::id thread;

    // Static, to fit the plain function pointer that a listener registration takes; the Recorder
    // comes back through the client data pointer given with it.
    static OSStatus callback (AudioObjectID, UInt32 count, const AudioObjectPropertyAddress* addresses, void* data)
    {
        auto& self = *static_cast<Recorder*> (data);
        self.thread = std::this_thread::get_id();
        // Keeps the first address only, so a call that reports several changes at once shows just
        // one selector.
        if (count > 0)
            self.lastSelector = addresses[0].mSelector;
        // Counted last: whoever sees the new count through this atomic also sees the thread and
        // selector stored before it.
        ++self.calls;
        return 0;
    }
};

/** Copies input channel k to output channel k across every buffer. */
OSStatus copyThrough (AudioObjectID, const AudioTimeStamp*, const AudioBufferList* in, const AudioTimeStamp*,
                      AudioBufferList* out, const AudioTimeStamp*, void*)
{
    // Finds a flat channel number in a list whose buffers each hold several interleaved channels,
    // taking off each buffer's channel count until the number falls inside one. With buffers of 2
    // and 6 channels, channel 3 becomes channel 1 of the second buffer, and its frame 10 is float
    // 10 * 6 + 1 = 61. Past the last channel it returns null and clears found.
    auto sample = [] (const AudioBufferList* list, int channel, UInt32 frame, bool& found) -> float*
    {
        for (UInt32 b = 0; b < list->mNumberBuffers; ++b)
        {
            const auto& buffer = list->mBuffers[b];
            if (channel < int (buffer.mNumberChannels))
            {
                found = true;
                return static_cast<float*> (buffer.mData) + frame * buffer.mNumberChannels + UInt32 (channel);
            }
            channel -= int (buffer.mNumberChannels);
        }
        found = false;
        return nullptr;
    };
    // Bytes divided by the size of one frame, at four bytes a float: 4096 bytes in 2 channels are
    // 4096 / 8 = 512 frames. The first input buffer decides for all channels, so the buffers must
    // be equally long. Without input buffers the count is 0 and nothing is divided.
    const auto frames = in->mNumberBuffers > 0 ? in->mBuffers[0].mDataByteSize / (4 * in->mBuffers[0].mNumberChannels) : 0;
    // Has no bound of its own and ends at the first channel that either side lacks; with 2 inputs
    // and 4 outputs, outputs 2 and 3 are left as they were.
    for (int channel = 0;; ++channel)
    {
        bool hasIn = false, hasOut = false;
        // These two lookups only ask whether the channel exists; the pointers are dropped.
        sample (in, channel, 0, hasIn);
        sample (out, channel, 0, hasOut);
        if (! hasIn || ! hasOut)
            break;
        for (UInt32 f = 0; f < frames; ++f)
            *sample (out, channel, f, hasOut) = *sample (in, channel, f, hasIn);
    }
    return 0;
}

/** A device with one I/O procedure created and started on it. */
AudioDeviceIOProcID startProc (SimulatedHardware& hw, AudioObjectID device, AudioDeviceIOProc proc, void* data = nullptr)
{
    AudioDeviceIOProcID id = nullptr;
    // EXPECT and not ASSERT, because gtest's fatal assertions need a function that returns void
    // and this one returns the id.
    EXPECT_EQ (hw.createIOProcID (device, proc, data, id), noErr);
    EXPECT_NE (id, nullptr);
    EXPECT_EQ (hw.startDevice (device, id), noErr);
    return id;
}

// Describes an aggregate led by the first device: it is the master and runs without drift
// compensation, while each later one is compensated against it. Three uids give the flags false,
// true, true. The list must not be empty, since front() is taken from it. Every join has the same
// uid, and the flags not set here keep their defaults.
AggregateDescription joinOf (const std::vector<std::string>& uids)
{
    AggregateDescription d;
    d.uid = "org.test.aggregate.1";
    d.name = "Joined";
    for (size_t i = 0; i < uids.size(); ++i)
        d.subDevices.push_back ({ uids[i], i > 0 });
    d.masterSubDevice = uids.front();
    return d;
}
} // namespace

//==============================================================================
TEST (SimulatedHardware, listenersRunOnTheNotificationThread)
{
    SimulatedDevices devices;
    // Without this the listeners would run on the thread that makes the change, as the next test
    // shows.
    devices->setSynchronousNotifications (false);
    Recorder list, rate;
    // Added before the list listener is registered, so that listener counts the arrival of the
    // speakers alone.
    const auto mic = devices.addInput ("Mic", 2);
    ASSERT_EQ (devices->addPropertyListener (kAudioObjectSystemObject, global (kAudioHardwarePropertyDevices), Recorder::callback, &list), noErr);
    ASSERT_EQ (devices->addPropertyListener (mic, global (kAudioDevicePropertyNominalSampleRate), Recorder::callback, &rate), noErr);

    devices.addOutput ("Speakers", 2);
    devices->setNominalRate (mic, 96000.0);
    devices->setNominalRate (mic, 96000.0); // no change, no call
    // The calls come on another thread, so nothing in the recorders may be read before they have
    // all been delivered.
    devices->waitForNotifications();

    EXPECT_EQ (list.calls, 1);
    EXPECT_EQ (rate.calls, 1);
    EXPECT_EQ (rate.lastSelector, kAudioDevicePropertyNominalSampleRate);
    EXPECT_NE (list.thread, std::this_thread::get_id());
    EXPECT_EQ (list.thread, rate.thread);
}

TEST (SimulatedHardware, synchronousListenersRunOnTheChangingThreadAndStopWhenRemoved)
{
    SimulatedDevices devices;
    Recorder any;
    const auto mic = devices.addInput ("Mic", 2);
    // Wildcards in all three fields let one registration hear every property change of the device.
    const AudioObjectPropertyAddress everything { kAudioObjectPropertySelectorWildcard, kAudioObjectPropertyScopeWildcard,
                                                  kAudioObjectPropertyElementWildcard };
    ASSERT_EQ (devices->addPropertyListener (mic, everything, Recorder::callback, &any), noErr);

    devices->setAlive (mic, false);
    EXPECT_EQ (any.calls, 1);
    EXPECT_EQ (any.lastSelector, kAudioDevicePropertyDeviceIsAlive);
    EXPECT_EQ (any.thread, std::this_thread::get_id());

    devices->setStreams (mic, { 4 }, {}); // streams and stream configuration of the input scope
    // One call for each of the two properties, on top of the earlier one: 1 + 2 = 3. The empty
    // output list adds none.
    EXPECT_EQ (any.calls, 3);

    ASSERT_EQ (devices->removePropertyListener (mic, everything, Recorder::callback, &any), noErr);
    // A rename would reach a wildcard listener, so the unchanged count shows that the removal took
    // effect.
    devices->setName (mic, "Other");
    EXPECT_EQ (any.calls, 3);
    EXPECT_NE (devices->removePropertyListener (mic, everything, Recorder::callback, &any), noErr);
}

TEST (SimulatedHardware, removingADeviceMakesItsQueriesFail)
{
    SimulatedDevices devices;
    Recorder list;
    const auto mic = devices.addInput ("Mic", 2);
    devices->addPropertyListener (kAudioObjectSystemObject, global (kAudioHardwarePropertyDevices), Recorder::callback, &list);

    EXPECT_TRUE (devices.remove ("Mic"));
    EXPECT_EQ (list.calls, 1);
    EXPECT_TRUE (allDevices().empty());
    std::string uid;
    // The id held from before the removal is now stale, and the query reports a bad object instead
    // of returning an old uid.
    EXPECT_EQ (devices->getStringProperty (mic, global (kAudioDevicePropertyDeviceUID), uid), kAudioHardwareBadObjectError);
    EXPECT_FALSE (devices.remove ("Mic"));
}

//==============================================================================
TEST (SimulatedHardware, aggregateStacksSubDevicesInListOrderAndKeepsItsDescription)
{
    SimulatedDevices devices;
    devices.addDuplex ("Interface", 2, 4);
    auto wide = SimulatedDevices::setup ("Wide", 0, 0, 48000.0);
    // setup takes plain channel counts, so a device with several streams has them written in
    // afterwards: 2 + 6 makes 8 input channels.
    wide.inputStreams = { 2, 6 };
    devices.add (wide);
    devices.addInput ("Mic", 1);

    const auto description = joinOf ({ "uid-Interface", "uid-Wide", "uid-Mic" });
    AudioObjectID aggregate = 0;
    ASSERT_EQ (devices->createAggregateDevice (description, aggregate), noErr);

    EXPECT_EQ (channelCount (aggregate, inScope), 2 + 8 + 1);
    EXPECT_EQ (channelCount (aggregate, outScope), 4);
    // The streams are joined in list order without merging: 2 from Interface, 2 and 6 from Wide, 1
    // from Mic. In flat numbers Interface has inputs 0 and 1, Wide 2 to 9 and Mic 10.
    EXPECT_EQ (devices->device (aggregate)->inputStreams, (std::vector<int> { 2, 2, 6, 1 }));
    EXPECT_EQ (findDevice ("org.test.aggregate.1"), aggregate);
    EXPECT_EQ (nameOf (aggregate), "Joined");

    const auto kept = devices->aggregateDescription (aggregate);
    ASSERT_TRUE (kept.has_value());
    EXPECT_EQ (kept->uid, "org.test.aggregate.1");
    // joinOf sets neither this flag nor the stacked one, so both checks read the defaults of
    // AggregateDescription.
    EXPECT_TRUE (kept->isPrivate);
    EXPECT_FALSE (kept->isStacked);
    ASSERT_EQ (kept->subDevices.size(), 3u);
    EXPECT_FALSE (kept->subDevices[0].driftCompensation);
    EXPECT_TRUE (kept->subDevices[2].driftCompensation);
    EXPECT_EQ (kept->masterSubDevice, "uid-Interface");

    ASSERT_EQ (devices->destroyAggregateDevice (aggregate), noErr);
    EXPECT_EQ (findDevice ("org.test.aggregate.1"), 0u);
    EXPECT_TRUE (devices->aggregates().empty());
    // Destroying empties aggregates(), but createdAggregates() is a history and keeps the entry.
    EXPECT_EQ (devices->createdAggregates().size(), 1u);
    EXPECT_NE (devices->destroyAggregateDevice (aggregate), noErr);
}

TEST (SimulatedHardware, aggregateChannelsAppearAfterTheGivenPolls)
{
    SimulatedDevices devices;
    devices.addOutput ("Speakers", 2);
    devices.addInput ("Mic", 2);
    devices->setAggregateChannelDelay (3);

    AudioObjectID aggregate = 0;
    ASSERT_EQ (devices->createAggregateDevice (joinOf ({ "uid-Speakers", "uid-Mic" }), aggregate), noErr);

    int polls = 0;
    // The limit of 10 ends the loop if the channels never appear; the poll count below then fails.
    while (channelCount (aggregate, inScope) != 2 && polls < 10)
    {
        devices->sleepMilliseconds (50);
        ++polls;
    }
    // Each sleep counts as one poll, so a delay of 3 is over after the third: 3 * 50 = 150
    // simulated milliseconds.
    EXPECT_EQ (polls, 3);
    EXPECT_EQ (channelCount (aggregate, outScope), 2);
    EXPECT_EQ (devices->elapsedMilliseconds(), 150);
}

//==============================================================================
TEST (SimulatedHardware, rateWrites)
{
    SimulatedDevices devices;
    const Float64 target = 48000.0;
    const auto write = [&] (AudioObjectID id) { return devices->setPropertyData (id, global (kAudioDevicePropertyNominalSampleRate), sizeof (target), &target); };

    const auto plain = devices.addInput ("Plain", 2, 44100.0);
    EXPECT_EQ (write (plain), noErr);
    EXPECT_EQ (nominalRateOf (plain), 48000.0);

    auto slowSpec = SimulatedDevices::setup ("Slow", 2, 0, 44100.0);
    // The write is accepted at once but shows only after two polls: still 44100 after the first
    // sleep, 48000 after the second.
    slowSpec.rateChangePolls = 2;
    const auto slow = devices.add (slowSpec);
    EXPECT_EQ (write (slow), noErr);
    EXPECT_EQ (nominalRateOf (slow), 44100.0);
    devices->sleepMilliseconds (50);
    EXPECT_EQ (nominalRateOf (slow), 44100.0);
    devices->sleepMilliseconds (50);
    EXPECT_EQ (nominalRateOf (slow), 48000.0);

    auto fixedSpec = SimulatedDevices::setup ("Fixed", 2, 0, 44100.0);
    // 48000 is not among the accepted rates, so the write itself is refused.
    fixedSpec.acceptedRates = { 44100.0, 88200.0 };
    const auto fixed = devices.add (fixedSpec);
    EXPECT_EQ (write (fixed), kAudioDeviceUnsupportedFormatError);

    auto stubbornSpec = SimulatedDevices::setup ("Stubborn", 2, 0, 44100.0);
    // Here the write reports success and the rate stays, a case that only reading the rate back
    // reveals.
    stubbornSpec.ignoresRateWrites = true;
    const auto stubborn = devices.add (stubbornSpec);
    EXPECT_EQ (write (stubborn), noErr);
    devices->sleepMilliseconds (50);
    EXPECT_EQ (nominalRateOf (stubborn), 44100.0);
}

TEST (SimulatedHardware, injectedFailuresSurfaceAndEnd)
{
    SimulatedDevices devices;
    const auto mic = devices.addInput ("Mic", 2);

    // Applies to one call only: the first creation fails and leaves no aggregate behind, the
    // second succeeds.
    devices->failNext (Op::createAggregateDevice, -50);
    AudioObjectID aggregate = 0;
    EXPECT_EQ (devices->createAggregateDevice (joinOf ({ "uid-Mic" }), aggregate), -50);
    EXPECT_TRUE (devices->aggregates().empty());
    EXPECT_EQ (devices->createAggregateDevice (joinOf ({ "uid-Mic" }), aggregate), noErr);

    // Unlike failNext, this holds for every start until it is set back to noErr.
    devices->setFailure (Op::startDevice, 1852797029);
    AudioDeviceIOProcID proc = nullptr;
    ASSERT_EQ (devices->createIOProcID (mic, copyThrough, nullptr, proc), noErr);
    EXPECT_EQ (devices->startDevice (mic, proc), 1852797029);
    EXPECT_EQ (devices->startDevice (mic, proc), 1852797029);
    EXPECT_FALSE (devices->isRunning (mic));
    devices->setFailure (Op::startDevice, noErr);
    EXPECT_EQ (devices->startDevice (mic, proc), noErr);
    // Failed calls count too: two refused starts and one that worked.
    EXPECT_EQ (devices->callCount (Op::startDevice), 3);

    devices->returnNullProcIdNext();
    // Starts out as a valid id, so the null found below must have been written by the call.
    AudioDeviceIOProcID missing = proc;
    EXPECT_EQ (devices->createIOProcID (mic, copyThrough, nullptr, missing), noErr);
    EXPECT_EQ (missing, nullptr);

    // Limited to one property of one device: the rate query falls back to 0, while the channel
    // count still reads normally.
    devices->failProperty (kAudioDevicePropertyNominalSampleRate, -1, mic);
    EXPECT_EQ (nominalRateOf (mic), 0.0);
    EXPECT_EQ (channelCount (mic, inScope), 2);
}

TEST (SimulatedHardware, processIdAndSimulatedTime)
{
    SimulatedDevices devices;
    devices->setProcessId (321);
    EXPECT_EQ (hardware().processId(), 321);

    const auto before = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i)
        hardware().sleepMilliseconds (50);
    EXPECT_EQ (devices->elapsedMilliseconds(), 5000);
    EXPECT_EQ (devices->pollCount(), 100);
    // Really sleeping 100 * 50 ms would take 5 seconds, more than this limit.
    EXPECT_LT (std::chrono::steady_clock::now() - before, std::chrono::seconds (4)); // simulated, not slept
}

//==============================================================================
TEST (SimulatedHardware, runCycleRoutesSourcesThroughTheAggregateToSubDeviceOutputs)
{
    SimulatedDevices devices;
    devices.addOutput ("Speakers", 2);
    devices.addInput ("Mic", 2);
    AudioObjectID aggregate = 0;
    ASSERT_EQ (devices->createAggregateDevice (joinOf ({ "uid-Speakers", "uid-Mic" }), aggregate), noErr);

    // Sources belong to the sub-device's uid and channel, not to the aggregate. Speakers has no
    // inputs, so Mic's channels are the aggregate's inputs 0 and 1, and copyThrough puts them on
    // the speakers' outputs 0 and 1.
    devices->setInputSource ("uid-Mic", 0, Source::impulse (0.5f));
    devices->setInputSource ("uid-Mic", 1, Source::samples ({ 0.1f, 0.2f, 0.3f }));
    startProc (devices.hardware, aggregate, copyThrough);

    // The return value is the number of procedures that ran.
    EXPECT_EQ (devices->runCycle (4), 1);
    EXPECT_EQ (devices->lastOutput ("uid-Speakers", 0), (std::vector<float> { 0.5f, 0.0f, 0.0f, 0.0f }));
    EXPECT_EQ (devices->lastOutput ("uid-Speakers", 1), (std::vector<float> { 0.1f, 0.2f, 0.3f, 0.0f }));

    EXPECT_EQ (devices->runCycle (2), 1);
    // The capture joins the cycles, 4 + 2 = 6 samples, and the source carries on in silence where
    // it ended instead of starting again.
    EXPECT_EQ (devices->capturedOutput ("uid-Speakers", 1), (std::vector<float> { 0.1f, 0.2f, 0.3f, 0.0f, 0.0f, 0.0f }));

    devices->clearCaptures();
    EXPECT_TRUE (devices->capturedOutput ("uid-Speakers", 1).empty());
}

TEST (SimulatedHardware, sineSourceHasItsFrequencyAndAmplitude)
{
    SimulatedDevices devices;
    const auto box = devices.addDuplex ("Box", 1, 1, 48000.0);
    devices->setInputSource ("uid-Box", 0, Source::sine (1000.0f, 0.25f));
    startProc (devices.hardware, box, copyThrough);

    // 480 frames at 48000 Hz are 10 ms, and one period of 1000 Hz is 48 samples, so the crest
    // falls on a sample, the first at 12.
    devices->runCycle (480);
    const auto out = devices->capturedOutput ("uid-Box", 0);
    ASSERT_EQ (out.size(), 480u);
    int upward = 0;
    float peak = 0.0f;
    for (size_t i = 1; i < out.size(); ++i)
    {
        // Adds 1 where the signal rises from below zero to zero or above, which happens about
        // samples 48, 96 and so on up to 432.
        upward += out[i - 1] < 0.0f && out[i] >= 0.0f;
        peak = std::max (peak, std::abs (out[i]));
    }
    EXPECT_EQ (upward, 9); // ten periods in 10 ms, the first starting at 0
    EXPECT_NEAR (peak, 0.25f, 0.001f);
}

TEST (SimulatedHardware, aCycleAllocatesNothing)
{
    SimulatedDevices devices;
    auto s = SimulatedDevices::setup ("Interface", 0, 0);
    // The sides are split differently on purpose of the copy: input channel 3 is the second
    // channel of the second buffer, output channel 3 lies in the single buffer of 8.
    s.inputStreams = { 2, 6 };
    s.outputStreams = { 8 };
    const auto id = devices.add (s);
    devices->setInputSource ("uid-Interface", 3, Source::sine (440.0f, 0.5f));
    startProc (devices.hardware, id, copyThrough);

    // Created after the devices, the source and the procedure, so that their allocations stay out
    // of the count.
    tl::test::AllocationCounter counter;
    for (int i = 0; i < 10; ++i)
        devices->runCycle (512);
    EXPECT_EQ (counter.count(), 0u);
    // A signal in the output shows that the cycles did carry audio, so the zero count does not
    // come from idle cycles.
    EXPECT_GT (std::abs (devices->lastOutput ("uid-Interface", 3)[100]), 0.0f);
}

TEST (SimulatedHardware, stopWaitsForTheRunningCallback)
{
    // Written by the procedure and read by the test thread, hence the atomics. It is declared
    // before the devices and so outlives them and the procedure that points to it.
    struct Probe
    {
        std::atomic<bool> inside { false };
        std::atomic<int> calls { 0 };
    } probe;

    // Captures nothing, which lets it convert to the plain AudioDeviceIOProc pointer; its state
    // comes in through the client data.
    auto proc = [] (AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                    AudioBufferList*, const AudioTimeStamp*, void* data) -> OSStatus
    {
        auto& p = *static_cast<Probe*> (data);
        p.inside = true;
        ++p.calls;
        std::this_thread::sleep_for (std::chrono::milliseconds (20)); // stands in for heavy work
        p.inside = false;
        return 0;
    };

    SimulatedDevices devices;
    const auto box = devices.addDuplex ("Box", 2, 2);
    const auto id = startProc (devices.hardware, box, proc, &probe);
    devices->startClock();

    // Bounds the wait in real time, so a clock that never calls fails the test instead of hanging
    // it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (! probe.inside && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE (probe.inside) << "the clock never ran the procedure";

    ASSERT_EQ (devices->stopDevice (box, id), noErr);
    // The procedure stays inside for 20 ms, so a stop that returned without waiting would normally
    // find the flag still set.
    EXPECT_FALSE (probe.inside);
    const int calls = probe.calls;
    // The clock is still on here, yet no started procedure is left for a cycle to run.
    EXPECT_EQ (devices->runCycle (64), 0);
    devices->stopClock();
    EXPECT_EQ (probe.calls, calls);
    EXPECT_EQ (devices->destroyIOProcID (box, id), noErr);
    EXPECT_EQ (devices->runningProcCount(), 0);
}
