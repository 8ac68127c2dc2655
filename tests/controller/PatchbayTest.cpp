/*
 * Runs a Patchbay against simulated audio hardware and checks layout edits, device notifications,
 * the status text, session restarts and destruction. Tests build the controller with make(), often
 * with std::nullopt so that the permission answer stays pending. They then fill patchbay.layout
 * directly and call answer(), which matches the layout to the devices and starts the session if it
 * can. Edits and setters take effect within the call, while device notifications and change
 * broadcasts come through the message loop, so a test must pump before it looks at their outcome.
 */
#include "PatchbayFixture.h"

#include "device/RouteTable.h"

#include <atomic>
#include <thread>
#include <vector>

namespace tl
{
namespace
{
using test::pumpFor;
using test::pumpUntil;

struct PatchbayEditing : test::PatchbayFixture
{
};

// Checks that edit() judges a change by its result: the callback may write to the layout, but if
// the layout ends up equal to what it was, nothing is marked, scheduled or broadcast.
TEST_F (PatchbayEditing, anEditThatChangesNothingOrUndoesItselfIsIgnored)
{
    auto& patchbay = make();
    test::BroadcastCounter broadcasts;
    // Lets messages left from construction run out before the counter is attached, so they cannot
    // be counted as results of the edits below.
    pumpFor (50);
    patchbay.addChangeListener (&broadcasts);

    patchbay.edit ([] (core::Layout&) {});
    patchbay.edit ([] (core::Layout& layout)
    {
        // The name is empty before this edit, so setting and clearing it restores the starting
        // value.
        layout.outputName = "Temporary";
        layout.outputName.clear();
    });
    patchbay.clearRoutes();
    // Broadcasts arrive asynchronously. Without this wait the count would be zero even if one had
    // been sent.
    pumpFor (100);

    EXPECT_FALSE (patchbay.modified);
    EXPECT_FALSE (patchbay.isTimerRunning (Patchbay::saveTimer));
    EXPECT_EQ (broadcasts.count, 0);
    // The counter is a local and the controller outlives it, so it has to be unregistered before
    // the scope ends.
    patchbay.removeChangeListener (&broadcasts);
}

TEST_F (PatchbayEditing, anEffectiveEditMarksSchedulesAndBroadcasts)
{
    auto& patchbay = make();
    test::BroadcastCounter broadcasts;
    pumpFor (50);
    patchbay.addChangeListener (&broadcasts);

    patchbay.edit ([] (core::Layout& layout) { layout.outputName = "Speakers"; });

    // The flag and the timer are set before edit() returns, so they are read without pumping. The
    // broadcast is delivered by the message loop and has to be waited for.
    EXPECT_TRUE (patchbay.modified);
    EXPECT_TRUE (patchbay.isTimerRunning (Patchbay::saveTimer));
    EXPECT_TRUE (pumpUntil ([&] { return broadcasts.count > 0; }, 2000));
    patchbay.removeChangeListener (&broadcasts);
}

TEST_F (PatchbayEditing, everyKindOfChangeSchedulesTheSaveHalfASecondAhead)
{
    // The interval is read right after each change: timing the save itself
    // could only bound the delay from below on a busy machine.
    auto& patchbay = make();
    // Two channels on each side make indices 0 and 1 valid for the setters below. An index out of
    // range would be ignored and schedule nothing.
    patchbay.layout.inputs = { input ("mic", "Mic", 2) };
    setOutput (patchbay.layout, "spk", "Speakers", 2);

    // Order matters here: "edit" adds the route that "clearRoutes" then removes. With no routes,
    // clearing changes nothing and would not start the timer.
    const std::vector<std::pair<const char*, std::function<void (Patchbay&)>>> changes {
        { "edit", [] (Patchbay& p) { p.edit ([] (core::Layout& l) { l.routes.push_back ({ 0, 0, 1 }); }); } },
        { "clearRoutes", [] (Patchbay& p) { p.clearRoutes(); } },
        { "trim", [] (Patchbay& p) { p.setInputTrimDb (0, 1, 3.0f); } },
        { "input volume", [] (Patchbay& p) { p.setInputVolumeDb (0, 1, -3.0f); } },
        { "output volume", [] (Patchbay& p) { p.setOutputVolumeDb (1, -3.0f); } },
        { "input mute", [] (Patchbay& p) { p.setInputMuted (0, 0, true); } },
        { "output mute", [] (Patchbay& p) { p.setOutputMuted (0, true); } },
        { "limiter", [] (Patchbay& p) { p.setOutputLimiter (1, true); } },
        { "savePreset", [] (Patchbay& p) { p.savePreset ("Kept"); } },
        { "newLayout", [] (Patchbay& p) { p.newLayout(); } },
    };

    for (const auto& [what, change] : changes)
    {
        SCOPED_TRACE (what);
        // Stops the timer left running by the previous entry, which would otherwise let a change
        // that schedules nothing pass.
        patchbay.stopTimer (Patchbay::saveTimer);
        change (patchbay);
        EXPECT_TRUE (patchbay.isTimerRunning (Patchbay::saveTimer));
        EXPECT_EQ (patchbay.getTimerInterval (Patchbay::saveTimer), 500);
    }
}

// First uses indices just outside or far beyond the layout, then valid indices with values beyond
// the limits. The first group must leave no trace, while the second is stored after clamping.
TEST_F (PatchbayEditing, settersClampAndIgnoreIndicesOutOfRange)
{
    auto& patchbay = make();
    // Written straight into the layout, so modified is still false when the ignored calls are
    // checked.
    patchbay.layout.inputs = { input ("mic", "Mic", 2) };
    setOutput (patchbay.layout, "spk", "Speakers", 2);

    // With one input of two channels and two outputs, valid input indices are 0, valid channels 0
    // to 1 and valid outputs 0 to 1. Each call here breaks exactly one of these bounds.
    patchbay.setInputTrimDb (-1, 0, 3.0f);
    patchbay.setInputTrimDb (1, 0, 3.0f);
    patchbay.setInputTrimDb (0, 2, 3.0f);
    patchbay.setInputVolumeDb (0, -1, 3.0f);
    patchbay.setInputMuted (5, 0, true);
    patchbay.setOutputVolumeDb (2, 3.0f);
    patchbay.setOutputMuted (-1, true);
    patchbay.setOutputLimiter (7, true);
    EXPECT_FALSE (patchbay.modified);
    EXPECT_FALSE (patchbay.isTimerRunning (Patchbay::saveTimer));

    // Trim is capped at 24 dB, so 30 becomes 24. Volume has a floor of -60 dB and a cap of 6 dB,
    // so -80 becomes -60 and 10 becomes 6.
    patchbay.setInputTrimDb (0, 1, 30.0f);
    patchbay.setInputVolumeDb (0, 0, -80.0f);
    patchbay.setOutputVolumeDb (1, 10.0f);
    patchbay.setInputMuted (0, 1, true);
    patchbay.setOutputLimiter (0, true);

    EXPECT_EQ (patchbay.layout.inputs[0].channels[1].trimDb, 24.0f);
    EXPECT_EQ (patchbay.layout.inputs[0].channels[0].volumeDb, -60.0f);
    EXPECT_EQ (patchbay.layout.outputs[1].volumeDb, 6.0f);
    EXPECT_TRUE (patchbay.layout.inputs[0].channels[1].muted);
    EXPECT_TRUE (patchbay.layout.outputs[0].limiter);
    EXPECT_TRUE (patchbay.modified);
}

// A setter writes to two places: the layout, which takes the value whenever the indices are valid,
// and the atomic entry in mix for that channel, which is written only while the running session
// has a slot for it.
TEST_F (PatchbayEditing, settersWriteOneLiveEntryOnlyForChannelsTheSessionCarries)
{
    auto& patchbay = make (std::nullopt);
    studio (patchbay.layout);
    // No simulated device is added for this entry, so the session starts without it and its
    // channels get no slots.
    patchbay.layout.inputs.push_back (input ("absent", "Absent", 2));
    answer (true);
    ASSERT_TRUE (patchbay.session->running()) << patchbay.status;

    // Slots number the channels of the session's inputs in order, so Synth channel 1 is slot 2 + 1
    // = 3.
    const auto synthSlot = device::inputSlotOf (patchbay.layout, *patchbay.session, 1, 1);
    ASSERT_EQ (synthSlot, 3); // the Mic takes slots 0 and 1

    patchbay.setInputTrimDb (1, 1, 30.0f);
    patchbay.setInputVolumeDb (1, 1, -6.0f);
    patchbay.setInputMuted (1, 1, true);
    patchbay.setOutputVolumeDb (1, -3.0f);
    patchbay.setOutputMuted (1, true);
    patchbay.setOutputLimiter (1, true);

    EXPECT_EQ (patchbay.mix.inputTrimDb[3].load(), 24.0f);
    EXPECT_EQ (patchbay.mix.inputVolumeDb[3].load(), -6.0f);
    EXPECT_TRUE (patchbay.mix.inputMuted[3].load());
    EXPECT_EQ (patchbay.mix.outputVolumeDb[1].load(), -3.0f);
    EXPECT_TRUE (patchbay.mix.outputMuted[1].load());
    EXPECT_TRUE (patchbay.mix.outputLimiter[1].load());
    // Slot 2 is Synth channel 0, the neighbour of the channel just set. It must keep its default.
    EXPECT_EQ (patchbay.mix.inputTrimDb[2].load(), 0.0f);

    // The absent device is in the layout only: its value stays there.
    patchbay.setInputTrimDb (2, 0, 12.0f);
    EXPECT_EQ (patchbay.layout.inputs[2].channels[0].trimDb, 12.0f);
    // Slot 4 is where the absent device's first channel would land if slots were counted over the
    // whole layout, so a wrong write would show up from here on.
    for (int slot = 4; slot < device::maxSlots; ++slot)
        EXPECT_EQ (patchbay.mix.inputTrimDb[(size_t) slot].load(), 0.0f) << slot;

    // Once the session has stopped, a setter still updates the layout but leaves the live entry at
    // its old value.
    patchbay.session->stop();
    patchbay.setOutputVolumeDb (0, -20.0f);
    EXPECT_EQ (patchbay.mix.outputVolumeDb[0].load(), 0.0f);
    EXPECT_EQ (patchbay.layout.outputs[0].volumeDb, -20.0f);
}

TEST_F (PatchbayEditing, anEditReachesTheRouteTableOfTheRunningSession)
{
    auto& patchbay = make (std::nullopt);
    studio (patchbay.layout);
    answer (true);
    ASSERT_TRUE (patchbay.session->running()) << patchbay.status;

    // A route holds input index, input channel and output channel. Synth channel 0 is slot 2, and
    // output channel 1 is bit 1 of that slot's mask, so routeMask[2] becomes 2.
    patchbay.edit ([] (core::Layout& layout) { layout.routes.push_back ({ 1, 0, 1 }); });
    EXPECT_EQ (patchbay.mix.routeMask[2].load(), 1u << 1);

    patchbay.clearRoutes();
    EXPECT_EQ (patchbay.mix.routeMask[2].load(), 0u);
    EXPECT_TRUE (patchbay.layout.routes.empty());
}

struct PatchbayNotifications : test::PatchbayFixture
{
};

// Measures the hardware queries of one reconcile, then sends a burst and expects exactly that
// number afterwards: zero while the burst is fresh, and no second round later.
TEST_F (PatchbayNotifications, aBurstOfDeviceNotificationsGivesOneReconcileAfterIt)
{
    auto& patchbay = make (std::nullopt); // no answer: each reconcile only lists the devices
    addDevice ("mic", "Mic", 2, 0);
    addDevice ("spk", "Speakers", 0, 2);
    hardware.waitForNotifications();
    // Gives the reconcile set off by the two added devices time to finish, so it does not fall
    // into the measurement.
    pumpFor (400);

    // What one reconcile asks of the hardware here.
    hardware.resetCallCounts();
    patchbay.reconcile();
    const auto perReconcile = hardware.queryCount();
    ASSERT_GT (perReconcile, 0);
    EXPECT_EQ (patchbay.status, "Waiting for permission to use audio input...");

    hardware.resetCallCounts();
    for (int i = 0; i < 10; ++i)
    {
        // The pumping between notifications gives a reconcile the chance to run during the burst,
        // which the zero check below would then reveal.
        hardware.notifyDeviceList();
        pumpFor (10);
    }
    hardware.waitForNotifications();
    pumpFor (50);
    EXPECT_EQ (hardware.queryCount(), 0) << "reconciled before the burst had settled";

    EXPECT_TRUE (pumpUntil ([&] { return hardware.queryCount() >= perReconcile; }, 5000));
    // Waits on for a possible second reconcile. The loop above accepts any count from perReconcile
    // upwards, so the exact check has to come after this pause.
    pumpFor (600);
    EXPECT_EQ (hardware.queryCount(), perReconcile);
}

// Of four devices only "mic" may be listed: one has no UID, one has no channels, and one carries
// the UID prefix of the aggregates made by the program itself.
TEST_F (PatchbayNotifications, devicesAreListedBeforeThePermissionAnswerAndOwnAggregatesNever)
{
    auto& patchbay = make (std::nullopt);
    EXPECT_EQ (patchbay.status, "Starting...");

    addDevice ("mic", "Mic", 80, 0);
    addDevice ("", "No UID", 2, 2);
    addDevice ("silent", "Silent", 0, 0);
    addDevice (device::aggregateUidPrefix() + "99.0", "Tolvane", 2, 2);
    // The empty name is filled in from the device once it is listed. The channel list grows from 2
    // to 64, not 80, although the device entry still reports all 80 inputs.
    patchbay.layout.inputs = { input ("mic", "", 2) };

    ASSERT_TRUE (pumpUntil ([&] { return ! patchbay.devices.empty(); }, 5000));
    ASSERT_EQ (patchbay.devices.size(), 1u);
    EXPECT_EQ (patchbay.devices[0].uid, "mic");
    EXPECT_EQ (patchbay.devices[0].inputs, 80);
    EXPECT_EQ (patchbay.layout.inputs[0].name, "Mic");
    EXPECT_EQ (patchbay.layout.inputs[0].channels.size(), 64u);
    EXPECT_EQ (patchbay.status, "Waiting for permission to use audio input...");
    EXPECT_FALSE (patchbay.session->running());
}

// The layout follows a device upwards but not downwards, so settings of channels that vanish are
// still there if the device grows again.
TEST_F (PatchbayNotifications, channelsAreAddedWhenADeviceGrowsAndKeptWhenItShrinks)
{
    auto& patchbay = make (std::nullopt);
    studio (patchbay.layout);
    // A non-default value on an existing channel shows whether growing keeps the old entries or
    // rebuilds them.
    patchbay.layout.inputs[0].channels[1].trimDb = 6.0f;
    answer (true);

    hardware.setStreams (mic, { 8 }, {});
    ASSERT_TRUE (pumpUntil ([&] { return patchbay.layout.inputs[0].channels.size() == 8; }, 5000));
    EXPECT_EQ (patchbay.layout.inputs[0].channels[1].trimDb, 6.0f);
    EXPECT_EQ (patchbay.layout.inputs[0].channels[7].trimDb, 0.0f);
    // The layout grows first and the session restarts with the new width, so its slot count needs
    // its own wait. Mic now takes slots 0 to 7 and Synth 8 to 9.
    ASSERT_TRUE (pumpUntil ([&] { return patchbay.session->state().slotChannels == std::vector<int> { 8, 2 }; }, 5000))
        << patchbay.status;

    hardware.setStreams (mic, { 1 }, {});
    // Shrinking must leave the layout as it is, so there is nothing to wait for there; the device
    // list shows that the change has been seen. The size test comes first to guard the access to
    // element 0.
    ASSERT_TRUE (pumpUntil ([&] { return patchbay.devices.size() == 3 && patchbay.devices[0].inputs == 1; }, 5000));
    EXPECT_EQ (patchbay.layout.inputs[0].channels.size(), 8u);
}

struct PatchbayStatus : test::PatchbayFixture
{
};

// One row of the status table. setUp prepares devices and layout while the permission answer is
// still pending, granted is the answer then given, and expected is the complete status text.
struct StatusCase
{
    const char* situation;
    std::function<void (PatchbayStatus&, core::Layout&)> setUp;
    bool granted;
    std::string expected;
};

TEST_F (PatchbayStatus, showsWhatRunsOrWhatIsMissing)
{
    const std::vector<StatusCase> cases {
        { "empty layout", [] (auto&, auto&) {}, true, "Add an input device and choose the output device." },
        { "output chosen, no inputs", [] (auto& t, auto& l) { t.addDevice ("spk", "Speakers", 0, 2);
                                                              setOutput (l, "spk", "Speakers", 2); },
          true, "Add an input device." },
        { "inputs chosen, no output", [] (auto& t, auto& l) { t.studio (l); setOutput (l, "", "", 0); },
          true, "Choose the output device." },
        { "permission refused", [] (auto& t, auto& l) { t.studio (l); }, false,
          "No access to audio input: allow Tolvane in System Settings > Privacy & Security > Microphone, then open it again." },
        { "output unplugged", [] (auto& t, auto& l) { t.studio (l); t.hardware.removeDevice (t.speakers); },
          true, "Waiting for Speakers." },
        { "unnamed output unplugged", [] (auto& t, auto& l) { t.studio (l); l.outputName.clear();
                                                              t.hardware.removeDevice (t.speakers); },
          true, "Waiting for the output device." },
        { "all inputs unplugged", [] (auto& t, auto& l) { t.studio (l); l.inputs[1].name.clear();
                                                          // The unnamed entry appears as "an input device".
                                                          // Its device must be gone before the first
                                                          // reconcile, which would otherwise fill the name in
                                                          // again.
                                                          t.hardware.removeDevice (t.mic);
                                                          t.hardware.removeDevice (t.synth); },
          true, "Waiting for Mic, an input device." },
        { "an input without input channels", [] (auto& t, auto& l) { t.studio (l); t.hardware.setStreams (t.mic, {}, { 2 });
                                                                     // Mic stays plugged in with output streams only, so
                                                                     // as an input it counts as missing, just like the
                                                                     // removed Synth.
                                                                     t.hardware.removeDevice (t.synth); },
          true, "Waiting for Mic, Synth." },
        { "session start failed", [] (auto& t, auto& l) { t.studio (l);
                                                          // This failure stays set until clearFailures() in
                                                          // the loop below, unlike failNext(), which is used
                                                          // where a retry should succeed.
                                                          t.hardware.setFailure (device::SimulatedHardware::Operation::startDevice, -50); },
          true, "Could not start the audio device (error -50)." },
        { "running", [] (auto& t, auto& l) { t.studio (l);
                                             // The latency is the buffer plus the device's own:
                                             // (512 + 140) samples at 48 kHz are about 13.6 ms.
                                             t.hardware.changeDevice (t.speakers, [] (auto& d) { d.outputLatency = 140; }); },
          true, "Routing active   48 kHz   512 samples   clocks synced   latency about 13.6 ms" },
        { "running, latencies differ", [] (auto& t, auto& l) { t.studio (l);
                                                               // Each input has its own latency and the text gives
                                                               // the range: Mic has 512 samples, about 10.7 ms, and
                                                               // Synth 512 + 480 = 992, about 20.7 ms.
                                                               t.hardware.changeDevice (t.synth, [] (auto& d) { d.inputLatency = 480; }); },
          true, "Routing active   48 kHz   512 samples   clocks synced   latency about 10.7 to 20.7 ms" },
        { "running at 44.1 kHz on one device", [] (auto& t, auto& l) { t.addDevice ("box", "Box", 2, 2, 44100.0);
                                                                       // One device serves both directions, so the text has
                                                                       // no part about synced clocks. 512 samples at 44.1
                                                                       // kHz are about 11.6 ms.
                                                                       l.inputs = { input ("box", "Box", 2) };
                                                                       setOutput (l, "box", "Box", 2); },
          true, "Routing active   44.1 kHz   512 samples   latency about 11.6 ms" },
        { "running, one input missing", [] (auto& t, auto& l) { t.studio (l); t.hardware.removeDevice (t.synth); },
          true, "Routing active   48 kHz   512 samples   clocks synced   latency about 10.7 ms   waiting for Synth" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.situation);
        // The framework has already called SetUp() once and will call TearDown() once at the end,
        // so each round tears down first and sets up last to keep the calls paired.
        TearDown();
        hardware.clearFailures();
        for (const auto id : hardware.deviceIds())
            hardware.removeDevice (id);
        // Removes a layout file left by the previous case, so that each case starts from the same
        // state on disk.
        lastLayoutFile().deleteFile();
        SetUp();

        auto& patchbay = make (std::nullopt);
        c.setUp (*this, patchbay.layout);
        hardware.waitForNotifications();
        // The answer comes last because it triggers the start: devices and layout must be complete
        // by then. The status is final when the call returns.
        answer (c.granted);

        EXPECT_EQ (patchbay.status.toStdString(), c.expected);
    }
}

TEST_F (PatchbayStatus, waitsForThePermissionAnswerBeforeStarting)
{
    auto& patchbay = make (std::nullopt);
    studio (patchbay.layout);
    EXPECT_EQ (patchbay.status, "Starting...");

    // Even an explicit reconcile with everything plugged in must not start the session before the
    // answer. It only moves the status on from "Starting...".
    patchbay.reconcile();
    EXPECT_EQ (patchbay.status, "Waiting for permission to use audio input...");
    EXPECT_FALSE (patchbay.session->running());

    answer (true);
    EXPECT_TRUE (patchbay.session->running()) << patchbay.status;
}

struct PatchbayDevices : test::PatchbayFixture
{
    // Sets up a layout whose input and output are the same device, and waits for the notification
    // from adding it so that it is not delivered later, during a timed check.
    void oneDevice (core::Layout& layout)
    {
        addDevice ("box", "Box", 2, 2);
        layout.inputs = { input ("box", "Box", 2) };
        setOutput (layout, "box", "Box", 2);
        hardware.waitForNotifications();
    }
};

TEST_F (PatchbayDevices, unpluggingTheOutputStopsAndWaitsForIt)
{
    auto& patchbay = running();

    hardware.removeDevice (speakers);

    EXPECT_TRUE (pumpUntil ([&] { return patchbay.status == "Waiting for Speakers."; }, 5000)) << patchbay.status;
    EXPECT_FALSE (patchbay.session->running());
    // Stopping also has to remove the aggregate built for the session, or it would stay behind in
    // the system.
    EXPECT_TRUE (hardware.aggregates().empty());
}

TEST_F (PatchbayDevices, unpluggingOneOfTwoInputsRunsOnWithTheOther)
{
    auto& patchbay = running();

    hardware.removeDevice (synth);

    EXPECT_TRUE (pumpUntil ([&] { return patchbay.status.endsWith ("   waiting for Synth"); }, 5000)) << patchbay.status;
    ASSERT_TRUE (patchbay.session->running());
    EXPECT_EQ (patchbay.session->config().inputUids, std::vector<std::string> { "mic" });
    // The Synth entry stays in the layout at index 1, but the restarted session carries no slot
    // for it.
    EXPECT_EQ (patchbay.slotOf (1), -1);
}

TEST_F (PatchbayDevices, aRateChangeOfTheOutputRestartsAtTheNewRate)
{
    auto& patchbay = running();
    // Mic channel 1 is slot 1 and output channel 0 is bit 0, so routeMask[1] must be 1, also after
    // the restart.
    patchbay.edit ([] (core::Layout& layout) { layout.routes.push_back ({ 0, 1, 0 }); });

    hardware.setNominalRate (speakers, 44100.0);

    EXPECT_TRUE (pumpUntil ([&] { return patchbay.session->state().sampleRate == 44100.0; }, 5000)) << patchbay.status;
    EXPECT_TRUE (patchbay.status.startsWith ("Routing active   44.1 kHz")) << patchbay.status;
    EXPECT_EQ (patchbay.mix.routeMask[1].load(), 1u) << "the restarted session got the route table";
}

// Slot numbers follow the order of the inputs, so a swap alone makes the running session outdated
// even though the same devices are in use.
TEST_F (PatchbayDevices, reorderingTheInputsRestarts)
{
    auto& patchbay = running();
    const auto aggregatesBefore = hardware.createdAggregates().size();

    patchbay.edit ([] (core::Layout& layout) { std::swap (layout.inputs[0], layout.inputs[1]); });
    patchbay.reconcile();

    ASSERT_TRUE (patchbay.session->running()) << patchbay.status;
    EXPECT_EQ (patchbay.session->config().inputUids, (std::vector<std::string> { "synth", "mic" }));
    // createdAggregates() counts those ever made and aggregates() those that exist now. One more
    // made and a single one left mean that the old one was replaced, not kept beside the new one.
    EXPECT_EQ (hardware.createdAggregates().size(), aggregatesBefore + 1);
    EXPECT_EQ (hardware.aggregates().size(), 1u);
}

TEST_F (PatchbayDevices, aReconcileWithNothingChangedKeepsTheSession)
{
    auto& patchbay = running();
    const auto aggregatesBefore = hardware.createdAggregates().size();

    patchbay.reconcile();

    EXPECT_TRUE (patchbay.session->running());
    // A restart would leave the session running too, so the unchanged number of created aggregates
    // is what proves that it was not touched.
    EXPECT_EQ (hardware.createdAggregates().size(), aggregatesBefore);
}

// One device for input and output: no aggregate comes and goes, so no device
// notification of our own brings the retry forward.
TEST_F (PatchbayDevices, aFailedStartIsRetriedThreeSecondsLater)
{
    auto& patchbay = make (std::nullopt);
    oneDevice (patchbay.layout);
    // Fails a single start, so the retry goes through without any further change to the hardware.
    hardware.failNext (device::SimulatedHardware::Operation::startDevice, -50);
    answer (true);
    ASSERT_EQ (patchbay.status, "Could not start the audio device (error -50).");
    const auto failedAt = juce::Time::getMillisecondCounterHiRes();

    pumpFor (1000);
    EXPECT_FALSE (patchbay.session->running());

    ASSERT_TRUE (pumpUntil ([&] { return patchbay.session->running(); }, 8000));
    // The clock is read after the failed start has returned, so slightly less than three seconds
    // may be measured. The limit of 2500 ms allows for that and still excludes a retry brought
    // forward.
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - failedAt, 2500.0);
    EXPECT_TRUE (patchbay.status.startsWith ("Routing active")) << patchbay.status;
}

TEST_F (PatchbayDevices, aDeviceNotificationBringsTheRetryForward)
{
    auto& patchbay = make (std::nullopt);
    oneDevice (patchbay.layout);
    hardware.failNext (device::SimulatedHardware::Operation::startDevice, -50);
    answer (true);
    ASSERT_FALSE (patchbay.session->running());
    const auto failedAt = juce::Time::getMillisecondCounterHiRes();

    // The only difference from the test above: the notification leads to a reconcile, which starts
    // the session well before the three seconds are up.
    hardware.notifyDeviceList();

    ASSERT_TRUE (pumpUntil ([&] { return patchbay.session->running(); }, 8000));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - failedAt, 2500.0);
}

struct PatchbayLifetime : test::PatchbayFixture
{
};

// The permission callback can outlive the controller that asked. It is called here from another
// thread and then again from this one, and neither call may reach the hardware.
TEST_F (PatchbayLifetime, aPermissionAnswerAfterDestructionDoesNothing)
{
    make (std::nullopt);
    ASSERT_TRUE (pendingAnswer != nullptr);

    controller.reset();
    // Reset after the destruction, so queries made by the destructor itself are not counted.
    hardware.resetCallCounts();
    std::thread answering ([done = pendingAnswer] { done (true); });
    answering.join();
    pendingAnswer (false);
    // Runs whatever the late answers may have posted to the message loop, which would otherwise go
    // unnoticed.
    pumpFor (200);

    EXPECT_EQ (hardware.queryCount(), 0) << "an answer reached a Patchbay that had gone";
}

TEST_F (PatchbayLifetime, aStormOfNotificationsDuringDestructionReachesNothingThatWent)
{
    // Several notification threads at once, each delivering as it notifies,
    // while controllers come and go: a call past the listener's alive check
    // must be over before the controller is, or AddressSanitizer sees it.
    hardware.setSynchronousNotifications (true);
    std::atomic<bool> stop { false };
    std::atomic<int> sent { 0 };
    // The threads use locals by reference and have to be joined before the scope ends. Leaving
    // early, as a failed ASSERT_ does, would destroy joinable threads and terminate the process.
    std::vector<std::thread> storm;

    for (int t = 0; t < 3; ++t)
        storm.emplace_back ([&]
        {
            while (! stop)
            {
                hardware.notifyDeviceList();
                ++sent;
            }
        });

    for (int round = 0; round < 20; ++round)
    {
        make (std::nullopt);
        const int before = sent;

        // Waits for 30 further notifications, so the controller has been under load from the storm
        // before it is destroyed in the middle of it.
        while (sent < before + 30)
            std::this_thread::yield();

        controller.reset();
    }

    stop = true;

    for (auto& thread : storm)
        thread.join();

    pumpFor (100);
    // Twenty controllers have come and gone; a count above zero would mean that one of them left
    // its listener registered.
    EXPECT_EQ (hardware.listenerCount(), 0);
}

TEST_F (PatchbayLifetime, notificationsInFlightAtDestructionDoNothing)
{
    auto& patchbay = make (std::nullopt);
    studio (patchbay.layout);
    answer (true);
    ASSERT_TRUE (patchbay.session->running());

    for (int i = 0; i < 5; ++i)
        hardware.notifyDeviceList();
    // A rate change adds a notification that would call for a restart, so the controller goes away
    // with both kinds still on their way.
    hardware.setNominalRate (speakers, 96000.0);
    controller.reset();

    hardware.waitForNotifications();
    // Gives a delayed reconcile time to fire if one survived. It would show as a running callback,
    // an aggregate or a listener in the checks below.
    pumpFor (400);
    EXPECT_EQ (hardware.runningProcCount(), 0);
    EXPECT_TRUE (hardware.aggregates().empty());
    EXPECT_EQ (hardware.listenerCount(), 0);
}
} // namespace
} // namespace tl
