/*
 * Drives Session through starts, failures, stops and audio cycles on a simulated audio system, and
 * checks what it reports, what it leaves in the hardware and which samples reach the outputs. A
 * test shapes the devices first, then calls start() with a Config built from device names; an
 * empty result means success, otherwise it is the sentence shown to the user. Routes and gains
 * reach the audio through the MixState that test and session share, written directly or by
 * sendLayout, and runCycle moves the samples. Routes fade rather than switch, so level checks call
 * settle() before they read the output.
 */
#include "device/Session.h"

#include "core/Layout.h"
#include "device/MixState.h"
#include "device/RouteTable.h"
#include "device/SimulatedHardware.h"
#include "support/AllocationCounter.h"
#include "support/SimulatedDevices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

namespace tl::device
{
namespace
{
using Sim = SimulatedHardware;
using Op = Sim::Operation;

// Handed to the simulation as the process ID, so that the join test can predict how the
// aggregate's UID begins: the prefix, then "4242.".
constexpr int pid = 4242;

/** The UID under which the fixture adds the device called `name`. */
std::string uid (const std::string& name)
{
    // An empty name stays an empty UID, which is how a Config says that nothing was chosen; a
    // generated UID would turn that case into a device that is not connected.
    return name.empty() ? name : test::SimulatedDevices::uidFor (name);
}

/** A Config naming devices by their names. */
Session::Config config (const std::vector<std::string>& inputs, const std::string& output)
{
    Session::Config c;

    // Order and duplicates are kept as given, because slots are handed out in this order and one
    // test names a device twice.
    for (const auto& name : inputs)
        c.inputUids.push_back (uid (name));

    c.outputUid = uid (output);
    return c;
}

/** A session over a simulated device set: "Speakers" (2 outputs), "Mic"
    (2 inputs) and "Interface" (8 inputs in two streams), all at 48 kHz
    unless a test changes them. */
struct SessionTest : ::testing::Test
{
    SessionTest()
    {
        // The session member is already constructed when this body runs; the process ID and the
        // devices only come into place between its construction and the first start.
        sim.setProcessId (pid);
        out = devices.addOutput ("Speakers", 2);
        mic = devices.addInput ("Mic", 2);
        // The setup begins without channels and then gets two input streams of four, so that the
        // eight channels are split over streams instead of lying in one.
        auto setup = test::SimulatedDevices::setup ("Interface", 0, 0);
        setup.inputStreams = { 4, 4 };
        iface = devices.add (setup);
    }

    void change (AudioObjectID device, const std::function<void (Sim::DeviceSetup&)>& how)
    {
        sim.changeDevice (device, how);
    }

    /** Lets every route and gain settle, then keeps only what follows. */
    void settle()
    {
        // Makes 4 × 512 = 2048 frames. The cable test at the end computes its phase from this
        // number, so a change to the count or the cycle size must be carried over there.
        for (int i = 0; i < 4; ++i)
            sim.runCycle (512);

        sim.clearCaptures();
    }

    // Looks at both sides of a stop: the session's own record must be back at its empty values,
    // and the simulated hardware must hold no aggregate, running procedure or listener. A session
    // that merely forgot its objects would pass the first half and fail the second.
    void expectStopped() const
    {
        EXPECT_FALSE (session.running());
        EXPECT_TRUE (session.config().inputUids.empty());
        EXPECT_TRUE (session.config().outputUid.empty());
        EXPECT_TRUE (session.devices().empty());
        EXPECT_EQ (session.outputDevice(), 0u);

        const auto& s = session.state();
        EXPECT_EQ (s.sampleRate, 0.0);
        EXPECT_EQ (s.bufferFrames, 0);
        EXPECT_FALSE (s.clocksSynced);
        EXPECT_TRUE (s.slotFirst.empty());
        EXPECT_TRUE (s.slotChannels.empty());
        EXPECT_EQ (s.outputChannels, 0);
        EXPECT_TRUE (s.inputLatency.empty());
        EXPECT_EQ (s.outputLatency, 0);

        EXPECT_TRUE (sim.aggregates().empty());
        EXPECT_EQ (sim.runningProcCount(), 0);
        EXPECT_EQ (sim.listenerCount(), 0);
    }

    // The order of these members matters. The session uses the hardware, the mix and the counter,
    // so it is declared after them and destroyed before them; its destructor still releases
    // hardware objects and needs them alive.
    test::SimulatedDevices devices;
    Sim& sim = devices.hardware;
    MixState mix;
    std::atomic<int> rateChanges { 0 };
    Session session { mix, [this] { ++rateChanges; } };
    AudioObjectID out = 0, mic = 0, iface = 0;
};

//==============================================================================
struct FailedStart
{
    const char* what;
    // Runs while a good session is up, just before the failing start. It is left empty where the
    // config alone causes the failure.
    std::function<void (SessionTest&)> arrange;
    Session::Config config;
    // The exact text start() must return, device names, rates and error numbers included.
    std::string sentence;
};

// Each case replaces a running session with one that cannot start. A failed start therefore has to
// end the old session too, even when the cause is as early as an empty choice, and expectStopped()
// checks that neither session left a trace.
TEST_F (SessionTest, everyFailedStartNamesItsCauseAndLeavesNothingBehind)
{
    // The table also fixes which cause is named first: with nothing chosen at all, the sentence
    // asks for the output. "Expected 10 inputs" is the Mic's 2 plus the Interface's 8, and the
    // delay of 1000 outlasts the sixty checks, so 0 and 0 are found. Error numbers are printed in
    // decimal: kAudioHardwareNotRunningError is the four-character code 'stop', 0x73746F70, which
    // gives 1937010544.
    const FailedStart cases[] = {
        { "nothing chosen", {}, config ({}, ""), "Choose an output device." },
        { "no input chosen", {}, config ({}, "Speakers"), "Choose an input device." },
        { "output absent", {}, config ({ "Mic" }, "Gone"), "The output device is not connected." },
        { "output without outputs", {}, config ({ "Mic" }, "Mic"), "Mic has no outputs." },
        { "output rate unreadable",
          [] (SessionTest& t) { t.sim.failProperty (kAudioDevicePropertyNominalSampleRate, kAudioHardwareUnspecifiedError, t.out); },
          config ({ "Mic" }, "Speakers"), "Speakers does not report a sample rate." },
        { "output rate zero",
          [] (SessionTest& t) { t.change (t.out, [] (Sim::DeviceSetup& d) { d.nominalRate = 0.0; }); },
          config ({ "Mic" }, "Speakers"), "Speakers does not report a sample rate." },
        { "later input absent", {}, config ({ "Mic", "Gone" }, "Speakers"), "The input device is not connected." },
        { "input without inputs", {}, config ({ "Speakers" }, "Speakers"), "Speakers has no inputs." },
        { "input without inputs, another output",
          [] (SessionTest& t) { t.devices.addOutput ("Monitor", 2); },
          config ({ "Monitor" }, "Speakers"), "Monitor has no inputs." },
        { "input refuses the rate",
          [] (SessionTest& t) { t.change (t.mic, [] (Sim::DeviceSetup& d) { d.nominalRate = 44100.0; d.refusesRateChanges = true; }); },
          config ({ "Mic" }, "Speakers"), "Mic runs at 44.1 kHz and Speakers at 48 kHz: set both to the same sample rate." },
        { "input never switches",
          [] (SessionTest& t) { t.change (t.mic, [] (Sim::DeviceSetup& d) { d.nominalRate = 44100.0; d.ignoresRateWrites = true; }); },
          config ({ "Mic" }, "Speakers"), "Mic runs at 44.1 kHz and Speakers at 48 kHz: set both to the same sample rate." },
        { "aggregate refused",
          [] (SessionTest& t) { t.sim.failNext (Op::createAggregateDevice, -50); },
          config ({ "Mic" }, "Speakers"), "Could not join the devices (error -50)." },
        { "aggregate never shows its channels",
          [] (SessionTest& t) { t.sim.setAggregateChannelDelay (1000); },
          config ({ "Mic", "Interface" }, "Speakers"), "Could not join the devices: expected 10 inputs and 2 outputs, got 0 and 0." },
        { "I/O procedure refused",
          [] (SessionTest& t) { t.sim.failNext (Op::createIOProcID, -10851); },
          config ({ "Mic" }, "Speakers"), "Could not open the audio device (error -10851)." },
        { "I/O procedure without an ID",
          [] (SessionTest& t) { t.sim.returnNullProcIdNext(); },
          config ({ "Mic" }, "Speakers"), "Could not open the audio device (error 0)." },
        { "start refused",
          [] (SessionTest& t) { t.sim.failNext (Op::startDevice, kAudioHardwareNotRunningError); },
          config ({ "Mic" }, "Speakers"), "Could not start the audio device (error 1937010544)." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // Start from a running session, so that a failure has something to leave behind.
        sim.clearFailures();
        // The cases share one device set, so the changes of the case before are undone here; a
        // rate left at zero would make the good start below fail.
        change (out, [] (Sim::DeviceSetup& d) { d.nominalRate = 48000.0; });
        // The whole setup is replaced, not just the rate, because earlier cases also set flags
        // that refuse or ignore rate changes.
        change (mic, [] (Sim::DeviceSetup& d) { d = test::SimulatedDevices::setup ("Mic", 2, 0); });
        sim.setAggregateChannelDelay (0);
        ASSERT_EQ (session.start (config ({ "Mic" }, "Speakers")), "");
        ASSERT_TRUE (session.running());

        // Calling an empty std::function would throw, so cases without a step of their own are
        // skipped.
        if (c.arrange)
            c.arrange (*this);

        EXPECT_EQ (session.start (c.config), c.sentence);
        expectStopped();
    }
}

// Starting the device fails when the aggregate and the I/O procedure already exist, so both have
// to be unwound. The counts show one of each made and the procedure destroyed exactly once.
TEST_F (SessionTest, failuresAfterJoiningDestroyTheAggregateAndTheProcedure)
{
    sim.failNext (Op::startDevice, -1);
    EXPECT_NE (session.start (config ({ "Mic" }, "Speakers")), "");

    EXPECT_EQ (sim.createdAggregates().size(), 1u);
    EXPECT_EQ (sim.callCount (Op::createIOProcID), 1);
    EXPECT_EQ (sim.callCount (Op::destroyIOProcID), 1);
    expectStopped();
}

TEST_F (SessionTest, anInputAtAnotherRateIsSwitchedToTheOutputRate)
{
    // The Mic takes its new rate only after three polls. The count of exactly 3 below shows that
    // the session waits for the device to report the rate and stops polling as soon as it does.
    change (mic, [] (Sim::DeviceSetup& d) { d.nominalRate = 44100.0; d.rateChangePolls = 3; });

    EXPECT_EQ (session.start (config ({ "Mic" }, "Speakers")), "");
    EXPECT_EQ (sim.device (mic)->nominalRate, 48000.0);
    EXPECT_EQ (sim.pollCount(), 3);
    EXPECT_EQ (session.state().sampleRate, 48000.0);
}

// The Mic accepts the write but keeps its rate. The session writes once, polls 40 times and then
// gives up; it does not repeat the write while it waits.
TEST_F (SessionTest, aRateThatNeverArrivesIsPolledFortyTimes)
{
    change (mic, [] (Sim::DeviceSetup& d) { d.nominalRate = 44100.0; d.ignoresRateWrites = true; });

    EXPECT_NE (session.start (config ({ "Mic" }, "Speakers")), "");
    EXPECT_EQ (sim.pollCount(), 40);
    EXPECT_EQ (sim.callCount (Op::setPropertyData), 1);
}

TEST_F (SessionTest, theAggregateMayTakeSixtyChecksToShowItsChannels)
{
    // With a delay of 59 checks the sixtieth is the first to see the channels, which is just in
    // time; with 60 every allowed check comes too early.
    sim.setAggregateChannelDelay (59);
    EXPECT_EQ (session.start (config ({ "Mic" }, "Speakers")), "");

    sim.setAggregateChannelDelay (60);
    // The counts in the sentence can agree because the channels have appeared by the time it is
    // put together; the start fails all the same, since the sixty checks are used up.
    EXPECT_EQ (session.start (config ({ "Mic" }, "Speakers")),
               "Could not join the devices: expected 2 inputs and 2 outputs, got 2 and 2.");
}

TEST_F (SessionTest, oneDeviceForInputAndOutputRunsWithoutAnAggregate)
{
    // Four inputs and six outputs: different numbers, so that swapped directions would show in the
    // state below.
    const auto box = devices.addDuplex ("Box", 4, 6);

    EXPECT_EQ (session.start (config ({ "Box" }, "Box")), "");

    // With a single device there is one clock and nothing to join: the box itself runs,
    // clocksSynced stays false, and devices() names it once although it serves both directions.
    EXPECT_TRUE (sim.createdAggregates().empty());
    EXPECT_TRUE (sim.isRunning (box));
    EXPECT_FALSE (session.state().clocksSynced);
    EXPECT_EQ (session.devices(), std::vector<AudioObjectID> { box });
    EXPECT_EQ (session.outputDevice(), box);
    EXPECT_EQ (session.state().slotFirst, std::vector<int> { 0 });
    EXPECT_EQ (session.state().slotChannels, std::vector<int> { 4 });
    EXPECT_EQ (session.state().outputChannels, 6);
    EXPECT_EQ (session.state().bufferFrames, 512);
}

TEST_F (SessionTest, joinsTheOutputFirstAsMasterAndTheInputsDriftCompensated)
{
    // The speakers get two inputs of their own. They must not take slots, so the Interface is
    // still expected at slot 0.
    change (out, [] (Sim::DeviceSetup& d) { d.inputStreams = { 2 }; d.outputLatency = 16; });
    change (iface, [] (Sim::DeviceSetup& d) { d.inputLatency = 32; d.inputSafetyOffset = 8; });

    ASSERT_EQ (session.start (config ({ "Interface", "Mic" }, "Speakers")), "");

    ASSERT_EQ (sim.createdAggregates().size(), 1u);
    const auto description = sim.createdAggregates().front();
    // rfind with position 0 tests for a prefix. What follows the process ID is left open, since it
    // differs from one aggregate to the next.
    EXPECT_EQ (description.uid.rfind (aggregateUidPrefix() + std::to_string (pid) + ".", 0), 0u);
    EXPECT_EQ (description.name, "Tolvane");
    EXPECT_TRUE (description.isPrivate);
    EXPECT_FALSE (description.isStacked);
    // The output sets the clock, so it alone goes without drift compensation; the inputs are the
    // ones corrected to follow it.
    EXPECT_EQ (description.masterSubDevice, uid ("Speakers"));
    ASSERT_EQ (description.subDevices.size(), 3u);
    EXPECT_EQ (description.subDevices[0].uid, uid ("Speakers"));
    EXPECT_EQ (description.subDevices[1].uid, uid ("Interface"));
    EXPECT_EQ (description.subDevices[2].uid, uid ("Mic"));
    EXPECT_FALSE (description.subDevices[0].driftCompensation);
    EXPECT_TRUE (description.subDevices[1].driftCompensation);
    EXPECT_TRUE (description.subDevices[2].driftCompensation);

    const auto& state = session.state();
    EXPECT_TRUE (state.clocksSynced);
    EXPECT_EQ (state.slotFirst, (std::vector<int> { 0, 8 }));
    EXPECT_EQ (state.slotChannels, (std::vector<int> { 8, 2 }));
    // An input's latency is its device latency plus its safety offset: 32 + 8 = 40 frames for the
    // Interface, and 0 for the Mic, which has neither.
    EXPECT_EQ (state.inputLatency, (std::vector<int> { 40, 0 }));
    EXPECT_EQ (state.outputLatency, 16);
    EXPECT_EQ (state.outputChannels, 2);
    EXPECT_EQ (session.devices(), (std::vector<AudioObjectID> { out, iface, mic }));
    EXPECT_EQ (session.outputDevice(), out);
    ASSERT_EQ (sim.aggregates().size(), 1u);
    EXPECT_TRUE (sim.isRunning (sim.aggregates().front()));
}

TEST_F (SessionTest, eachInputSlotCarriesItsOwnChannelAndTheOutputDevicesInputsNone)
{
    // The speakers lead the aggregate, so their two inputs come before the Interface's in the
    // joined input. If the session did not step over them, slot 0 would carry their 0.5 instead of
    // 0.01.
    change (out, [] (Sim::DeviceSetup& d) { d.inputStreams = { 2 }; });
    ASSERT_EQ (session.start (config ({ "Interface", "Mic" }, "Speakers")), "");

    // Distinct steady levels name the channels; the speakers' own inputs are loud.
    const auto level = [] (int slot) { return 0.01f * float (slot + 1); };

    for (int c = 0; c < 8; ++c)
        sim.setInputSource (uid ("Interface"), c, Sim::Source::samples ({ level (c) }, true));

    // The Mic follows the Interface's eight channels, so its channels are slots 8 and 9 with
    // levels 0.09 and 0.10.
    for (int c = 0; c < 2; ++c)
    {
        sim.setInputSource (uid ("Mic"), c, Sim::Source::samples ({ level (8 + c) }, true));
        sim.setInputSource (uid ("Speakers"), c, Sim::Source::samples ({ 0.5f }, true));
    }

    for (int slot = 0; slot < 10; ++slot)
    {
        SCOPED_TRACE (slot);

        // Clears the mask of the slot tried before, whose level would otherwise add to this one.
        for (auto& mask : mix.routeMask)
            mask = 0;

        mix.routeMask[(size_t) slot] = 1; // to output 0
        settle();
        sim.runCycle (64);
        EXPECT_FLOAT_EQ (sim.lastOutput (uid ("Speakers"), 0).back(), level (slot));
    }

    // Every slot at once: only the two input devices add up on output 1.
    for (auto& mask : mix.routeMask)
        mask = 2;

    // A mask of 2 has only bit 1 set, which sends the slot to output 1.
    settle();
    sim.runCycle (64);
    float sum = 0.0f;

    // The ten levels add up to 0.01 + 0.02 + … + 0.10 = 0.55; a leak of one speaker input would
    // add another 0.5.
    for (int slot = 0; slot < 10; ++slot)
        sum += level (slot);

    EXPECT_NEAR (sim.lastOutput (uid ("Speakers"), 1).back(), sum, 1e-5f);
}

TEST_F (SessionTest, inputsShareTheSixtyFourSlotsInConfigOrder)
{
    devices.addInput ("Big", 60);
    devices.addInput ("Ten", 10);

    // Big takes slots 0 to 59, which leaves 60 to 63 for the first four channels of Ten. The Mic
    // gets none, recorded as first slot -1 with 0 channels, and the start still succeeds.
    ASSERT_EQ (session.start (config ({ "Big", "Ten", "Mic" }, "Speakers")), "");

    EXPECT_EQ (session.state().slotFirst, (std::vector<int> { 0, 60, -1 }));
    EXPECT_EQ (session.state().slotChannels, (std::vector<int> { 60, 4, 0 }));
    EXPECT_EQ (mix.inputSlots, 64);
}

TEST_F (SessionTest, outputsBeyondSixtyFourStaySilent)
{
    devices.addOutput ("Wall", 80);
    sim.setInputSource (uid ("Mic"), 0, Sim::Source::sine (1000.0f, 0.5f));

    ASSERT_EQ (session.start (config ({ "Mic" }, "Wall")), "");
    EXPECT_EQ (session.state().outputChannels, 64);

    // Sets all 64 bits, so slot 0 goes to each output a mask can name. Outputs 64 to 79 have no
    // bit and must stay at exactly 0.
    mix.routeMask[0] = ~std::uint64_t (0);
    settle();
    // 512 frames hold more than ten periods of the 1 kHz tone, enough for the peak to come close
    // to its amplitude of 0.5.
    sim.runCycle (512);

    const auto peak = [this] (int channel)
    {
        float p = 0.0f;

        for (auto x : sim.capturedOutput (uid ("Wall"), channel))
            p = std::max (p, std::abs (x));

        return p;
    };

    for (int c : { 0, 63 })
        EXPECT_NEAR (peak (c), 0.5f, 0.01f) << c;

    for (int c = 64; c < 80; ++c)
        EXPECT_EQ (peak (c), 0.0f) << c;
}

TEST_F (SessionTest, everyStartMakesANewAggregateAndDestroysTheLast)
{
    ASSERT_EQ (session.start (config ({ "Mic" }, "Speakers")), "");
    const auto first = sim.aggregates();
    // Started again without a stop() in between: start() itself has to end the running session.
    ASSERT_EQ (session.start (config ({ "Mic" }, "Speakers")), "");
    const auto second = sim.aggregates();

    ASSERT_EQ (first.size(), 1u);
    ASSERT_EQ (second.size(), 1u);
    EXPECT_NE (first.front(), second.front());
    // The first aggregate's ID must no longer name a device, so it was really destroyed and not
    // just replaced in the session's record.
    EXPECT_FALSE (sim.device (first.front()).has_value());

    const auto made = sim.createdAggregates();
    ASSERT_EQ (made.size(), 2u);
    EXPECT_NE (made[0].uid, made[1].uid);
    EXPECT_EQ (made[1].uid.rfind (aggregateUidPrefix(), 0), 0u);
}

TEST_F (SessionTest, stopEndsStoppedEvenWhenTheHardwareObjects)
{
    ASSERT_EQ (session.start (config ({ "Mic" }, "Speakers")), "");

    // Each teardown call fails from here on. A failure must not cut the sequence short: the counts
    // below show every step tried once, and the session ends up stopped regardless.
    for (auto op : { Op::stopDevice, Op::destroyIOProcID, Op::removePropertyListener, Op::destroyAggregateDevice })
        sim.setFailure (op, kAudioHardwareUnspecifiedError);

    session.stop();

    EXPECT_FALSE (session.running());
    EXPECT_TRUE (session.devices().empty());
    EXPECT_EQ (session.state().outputChannels, 0);
    EXPECT_EQ (sim.callCount (Op::stopDevice), 1);
    EXPECT_EQ (sim.callCount (Op::destroyIOProcID), 1);
    EXPECT_EQ (sim.callCount (Op::removePropertyListener), 2); // the rate and the period listener
    EXPECT_EQ (sim.callCount (Op::destroyAggregateDevice), 1);

    // Nothing is tried twice.
    session.stop();
    // Still 1 after the second stop(), which finds nothing left to tear down.
    EXPECT_EQ (sim.callCount (Op::stopDevice), 1);
}

TEST_F (SessionTest, reportsOutputRateChangesOnlyWhileRunning)
{
    ASSERT_EQ (session.start (config ({ "Mic" }, "Speakers")), "");

    // The simulation delivers this notification before the call returns, so the counter can be
    // read right away.
    sim.setNominalRate (out, 44100.0);
    EXPECT_EQ (rateChanges.load(), 1);

    session.stop();
    // This is a real change, from 44.1 back to 48 kHz, so a listener that survived the stop would
    // raise the count to 2.
    sim.setNominalRate (out, 48000.0);
    EXPECT_EQ (rateChanges.load(), 1);
}

TEST_F (SessionTest, runsWithoutTheRateListenerWhenItCannotBeAdded)
{
    // Neither the rate nor the period listener can be added. The session plays without them, and
    // stop() must not try to remove what was never registered.
    sim.setFailure (Op::addPropertyListener, kAudioHardwareUnspecifiedError);

    EXPECT_EQ (session.start (config ({ "Mic" }, "Speakers")), "");
    EXPECT_TRUE (session.running());

    session.stop();
    EXPECT_EQ (sim.callCount (Op::removePropertyListener), 0);
}

TEST (Session, destructionReleasesEverything)
{
    test::SimulatedDevices devices;
    devices.addOutput ("Speakers", 2);
    devices.addInput ("Mic", 1);
    MixState mix;

    {
        // No stop() is called: leaving this scope must release everything, while the devices and
        // the mix still exist to be checked.
        Session session (mix, [] {});
        ASSERT_EQ (session.start (config ({ "Mic" }, "Speakers")), "");
    }

    EXPECT_TRUE (devices->aggregates().empty());
    EXPECT_EQ (devices->runningProcCount(), 0);
    EXPECT_EQ (devices->listenerCount(), 0);
}

TEST_F (SessionTest, aDeviceNamedTwiceKeepsTheSlotsOfItsFirstEntry)
{
    // The layout finds a device by its first entry; the audio must arrive there.
    ASSERT_EQ (session.start (config ({ "Mic", "Interface", "Mic" }, "Speakers")), "");

    // The second mention of the Mic gets no slots, so the total is 2 + 8 = 10 and not 12.
    EXPECT_EQ (session.state().slotFirst, (std::vector<int> { 0, 2, -1 }));
    EXPECT_EQ (session.state().slotChannels, (std::vector<int> { 2, 8, 0 }));
    EXPECT_EQ (mix.inputSlots, 10);

    sim.setInputSource (uid ("Mic"), 1, Sim::Source::samples ({ 0.25f }, true));
    // Slot 1 is the Mic's second channel through its first entry; bit 0 sends it to output 0.
    mix.routeMask[1] = 1;
    settle();
    sim.runCycle (64);
    EXPECT_EQ (sim.lastOutput (uid ("Speakers"), 0).back(), 0.25f);
}

TEST_F (SessionTest, aRestartWithANewSlotMapHearsNothingOfTheLastOne)
{
    // X's only channel is trimmed +24 dB to output 1 and Y's goes to output 0.
    // With X unplugged, Y moves into X's slot: the last session's mask and
    // trim for that slot must not reach output 1, not even for one cycle.
    devices.addInput ("X", 1);
    devices.addInput ("Y", 1);
    core::Layout layout;
    layout.inputs = { { uid ("X"), "X", std::vector<core::InputChannel> (1) },
                      { uid ("Y"), "Y", std::vector<core::InputChannel> (1) } };
    layout.inputs[0].channels[0].trimDb = 24.0f;
    layout.outputUid = uid ("Speakers");
    layout.outputs.resize (2);
    layout.outputs[0].muted = true;
    // X goes to output 1 and Y to output 0, so anything on output 1 after the restart can only
    // come from the old mask of X's slot.
    layout.routes = { { 0, 0, 1 }, { 1, 0, 0 } };
    sim.setInputSource (uid ("Y"), 0, Sim::Source::sine (1000.0f, 0.5f));

    auto peakOf = [] (const std::vector<float>& samples)
    {
        float peak = 0.0f;

        for (const float x : samples)
            peak = std::max (peak, std::abs (x));

        return peak;
    };

    ASSERT_EQ (session.start (config ({ "X", "Y" }, "Speakers")), "");
    sendLayout (mix, layout, session);
    settle();

    devices.remove ("X");
    session.stop();

    // Started as the controller used to: the table arrives after the start.
    ASSERT_EQ (session.start (config ({ "Y" }, "Speakers")), "");
    // Y now feeds slot 0, and no new table has been written. With the old mask and trim, its 0.5
    // would reach output 1 about 15.8 times louder.
    sim.runCycle (512);
    EXPECT_EQ (peakOf (sim.lastOutput (uid ("Speakers"), 1)), 0.0f);
    EXPECT_EQ (peakOf (sim.lastOutput (uid ("Speakers"), 0)), 0.0f) << "no route is open before the table";

    // With the table written before the I/O starts: the muted output stays
    // silent from the first sample and nothing of X's trim is heard.
    session.stop();
    layout.outputs[0].muted = false;
    layout.routes.push_back ({ 1, 0, 1 });
    // The callback gets the new session's config and state. It passes true for running itself,
    // because sendLayout writes nothing otherwise. X is still in the layout, but its route is
    // skipped since the new config does not name it.
    ASSERT_EQ (session.start (config ({ "Y" }, "Speakers"), [&] (const Session::Config& c, const Session::State& s)
    {
        sendLayout (mix, layout, true, c, s);
    }), "");
    // Cleared after the start but before the first cycle, so index 0 of the capture is the first
    // sample the session ever plays.
    sim.clearCaptures();

    for (int i = 0; i < 4; ++i)
        sim.runCycle (128);

    for (int channel = 0; channel < 2; ++channel)
    {
        const auto heard = sim.capturedOutput (uid ("Speakers"), channel);
        ASSERT_EQ (heard.size(), 512u);

        // The bound rises linearly over 240 samples, 5 ms at 48 kHz: about 0.002 at sample 0, 0.25
        // at sample 119 and the full 0.5 from sample 239. A route that opened at once would break
        // it near the start; the 1e-6 allows for rounding.
        for (size_t i = 0; i < heard.size(); ++i)
            ASSERT_LE (std::abs (heard[i]), 0.5f * std::min (1.0f, float (i + 1) / 240.0f) + 1e-6f)
                << "output " << channel << ", sample " << i << ": routes fade in from 0";

        // Silence would also satisfy the bound above, so this makes sure that the fade reaches its
        // full level on both outputs.
        EXPECT_GT (peakOf (heard), 0.45f) << channel;
    }
}

TEST_F (SessionTest, aDeviceThatChangesItsChannelsWhileRunningMisroutesNothing)
{
    // Mic gains a channel while the session runs: the aggregate restacks at
    // once, the restart follows only with the next reconciliation. In between,
    // the slot of the Interface's channel 0 (routed to output 0) must not be
    // fed by the Mic's new channel, which now stands where it stood.
    core::Layout layout;
    layout.inputs = { { uid ("Mic"), "Mic", std::vector<core::InputChannel> (2) },
                      { uid ("Interface"), "Interface", std::vector<core::InputChannel> (8) } };
    layout.outputUid = uid ("Speakers");
    layout.outputs.resize (2);
    // The Mic holds slots 0 and 1, so the Interface's channel 0 is slot 2.
    layout.routes = { { 1, 0, 0 } };
    sim.setInputSource (uid ("Interface"), 0, Sim::Source::samples ({ 0.25f }, true));

    ASSERT_EQ (session.start (config ({ "Mic", "Interface" }, "Speakers")), "");
    sendLayout (mix, layout, session);
    settle();
    sim.runCycle (64);
    ASSERT_NEAR (sim.lastOutput (uid ("Speakers"), 0).back(), 0.25f, 1e-6f);

    // The joined input was Mic 0 and 1, then the Interface from position 2. With three Mic
    // channels, position 2 is the Mic's new one and the Interface begins at 3, so a session still
    // reading by the old positions would play 0.75.
    change (mic, [] (Sim::DeviceSetup& setup) { setup.inputStreams = { 3 }; });
    sim.setInputSource (uid ("Mic"), 2, Sim::Source::samples ({ 0.75f }, true));

    for (int i = 0; i < 4; ++i)
    {
        // Silence and the Interface's own signal are both accepted here; what must not arrive is
        // the Mic's level.
        sim.runCycle (64);

        for (const float x : sim.lastOutput (uid ("Speakers"), 0))
            ASSERT_NE (x, 0.75f) << "another device's channel reached output 0";
    }
}

TEST (Session, aRateNotificationUnderWayEndsBeforeTheSessionIsGone)
{
    // A notification thread that has passed the listener's alive check when
    // the session is destroyed must be done before the destructor returns:
    // what onChange calls into goes right after (under ThreadSanitizer and
    // AddressSanitizer a late call is a race or a use after free).
    test::SimulatedDevices devices;
    // Notifications now arrive on another thread, so a callback can still be running while this
    // thread destroys the session.
    devices->setSynchronousNotifications (false);
    const auto out = devices.addOutput ("Speakers", 2);
    devices.addInput ("Mic", 1);
    MixState mix;

    for (int round = 0; round < 4; ++round)
    {
        std::atomic<bool> entered { false };
        auto owner = std::make_unique<int> (0); // stands for the controller

        {
            // The sleep keeps the callback under way while the destructor runs, and the increment
            // afterwards touches the owner. If the destructor did not wait, that write could land
            // after owner.reset().
            Session session (mix, [&entered, target = owner.get()]
            {
                entered = true;
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
                ++*target;
            });
            ASSERT_EQ (session.start (config ({ "Mic" }, "Speakers")), "");

            for (int storm = 0; storm < 5; ++storm)
                devices->setNominalRate (out, storm % 2 == 0 ? 44100.0 : 48000.0);

            // Leaves the scope only once a callback has begun; otherwise the session could be gone
            // before there was anything to wait for.
            while (! entered)
                std::this_thread::yield();
        }

        // Frees what the callback writes to, directly after the session's destructor has returned.
        owner.reset();
    }

    // Lets the simulation's remaining notifications finish before the devices go out of scope.
    devices->waitForNotifications();
}

//==============================================================================
TEST_F (SessionTest, routesALayoutsCableFromInputToOutputWithoutAllocating)
{
    // Output 3 exists only with four output channels; the speakers normally have two.
    change (out, [] (Sim::DeviceSetup& d) { d.outputStreams = { 4 }; });

    core::Layout layout;
    layout.inputs = { { uid ("Mic"), "Mic", std::vector<core::InputChannel> (2) },
                      { uid ("Interface"), "Interface", std::vector<core::InputChannel> (8) } };
    layout.outputUid = uid ("Speakers");
    layout.outputs.resize (4);
    layout.inputs[1].channels[2].volumeDb = -6.0f;
    layout.outputs[3].volumeDb = -3.0f;
    layout.routes = { { 1, 2, 3 } };

    // A looped 1 kHz period, so the output can be compared sample by sample.
    std::vector<float> period (48);

    // 48 samples at 48 kHz make one whole period of 1 kHz, so the loop joins without a step.
    for (size_t i = 0; i < period.size(); ++i)
        period[i] = 0.5f * std::sin (2.0f * 3.14159265f * float (i) / 48.0f);

    sim.setInputSource (uid ("Interface"), 2, Sim::Source::samples (period, true));
    sim.setInputSource (uid ("Mic"), 0, Sim::Source::sine (440.0f, 0.8f)); // not routed

    ASSERT_EQ (session.start (config ({ "Mic", "Interface" }, "Speakers")), "");
    sendLayout (mix, layout, session);
    settle();

    {
        // Counting starts after the start, the table and the settling, which may allocate. The
        // scope covers nothing but the cycles, so the simulation's part of a cycle has to be free
        // of allocations too.
        test::AllocationCounter allocations;

        for (int i = 0; i < 20; ++i)
            sim.runCycle (480);

        EXPECT_EQ (allocations.count(), 0u);
    }

    // Input and output volume add in decibels: -6 - 3 = -9 dB, a factor of about 0.355.
    const auto gain = std::pow (10.0f, -9.0f / 20.0f);
    const auto routed = sim.capturedOutput (uid ("Speakers"), 3);
    ASSERT_EQ (routed.size(), 20u * 480u);

    // 4 × 512 settling frames came first, 2048 = 32 (mod 48).
    for (size_t i = 0; i < routed.size(); ++i)
        ASSERT_NEAR (routed[i], gain * period[(i + 32) % 48], 1e-5f) << i;

    // The other outputs must be exactly 0, although the Mic plays a louder tone that has no route.
    for (int c = 0; c < 3; ++c)
        for (auto x : sim.capturedOutput (uid ("Speakers"), c))
            ASSERT_EQ (x, 0.0f) << c;
}
} // namespace
} // namespace tl::device
