#include "device/MixState.h"
#include "device/RouteTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tl::device;
using tl::core::InputChannel;
using tl::core::Layout;
using tl::core::OutputChannel;

namespace
{
/** A layout of two input devices ("mic" with 2 channels, "deck" with 8) and
    a 4-channel output, running in a session that carries both. */
struct RunningScene
{
    Layout layout;
    Session::Config config { { "deck", "mic" }, "out" };
    Session::State state;

    RunningScene()
    {
        layout.inputs = { { "mic", "Mic", std::vector<InputChannel> (2) },
                          { "deck", "Deck", std::vector<InputChannel> (8) } };
        layout.outputs.resize (4);
        state.slotFirst = { 0, 8 };
        state.slotChannels = { 8, 2 };
        state.outputChannels = 4;
    }

    void send (MixState& mix, bool running = true) const { sendLayout (mix, layout, running, config, state); }
};
} // namespace

TEST (RouteTable, slotOfFindsTheFirstSessionInputWithTheSameUid)
{
    RunningScene scene;
    scene.layout.inputs.push_back ({ "MIC", "Other", {} });
    scene.config.inputUids.push_back ("mic");

    EXPECT_EQ (slotOf (scene.layout, true, scene.config, 0), 1);
    EXPECT_EQ (slotOf (scene.layout, true, scene.config, 1), 0);
    EXPECT_EQ (slotOf (scene.layout, true, scene.config, 2), -1) << "UIDs match byte for byte";
    EXPECT_EQ (slotOf (scene.layout, true, scene.config, 3), -1);
    EXPECT_EQ (slotOf (scene.layout, true, scene.config, -1), -1);
    EXPECT_EQ (slotOf (scene.layout, false, scene.config, 0), -1) << "nothing while stopped";
}

TEST (RouteTable, singleValueWritesFollowTheSlotRule)
{
    RunningScene scene;

    struct Case { int device, channel, slot; };

    for (const auto& c : { Case { 0, 0, 8 }, Case { 0, 1, 9 }, Case { 0, 2, -1 }, Case { 1, 7, 7 },
                           Case { 1, -1, -1 }, Case { 2, 0, -1 } })
        EXPECT_EQ (inputSlotOf (scene.layout, true, scene.config, scene.state, c.device, c.channel), c.slot)
            << c.device << "/" << c.channel;

    EXPECT_EQ (inputSlotOf (scene.layout, false, scene.config, scene.state, 0, 0), -1);

    EXPECT_EQ (outputSlotOf (true, scene.state, 3), 3);
    EXPECT_EQ (outputSlotOf (true, scene.state, 4), -1);
    EXPECT_EQ (outputSlotOf (true, scene.state, -1), -1);
    EXPECT_EQ (outputSlotOf (false, scene.state, 0), -1);

    Session::State wide = scene.state;
    wide.outputChannels = 80;
    EXPECT_EQ (outputSlotOf (true, wide, 63), 63);
    EXPECT_EQ (outputSlotOf (true, wide, 64), -1);

    // A session input that got no slots.
    scene.state.slotFirst = { 0, -1 };
    scene.state.slotChannels = { 8, 0 };
    EXPECT_EQ (inputSlotOf (scene.layout, true, scene.config, scene.state, 0, 0), -1);
}

TEST (RouteTable, sendLayoutDoesNothingWhileStopped)
{
    RunningScene scene;
    scene.layout.routes = { { 0, 0, 0 } };
    MixState mix;
    mix.routeMask[5] = 42;
    mix.inputTrimDb[5] = 3.0f;

    scene.send (mix, false);

    EXPECT_EQ (mix.routeMask[5].load(), 42u);
    EXPECT_EQ (mix.routeMask[8].load(), 0u);
    EXPECT_EQ (mix.inputTrimDb[5].load(), 3.0f);
}

TEST (RouteTable, sendLayoutWritesClampedSettingsAndResetsTheRest)
{
    RunningScene scene;
    scene.layout.inputs[0].channels[1] = { 30.0f, -100.0f, true };
    scene.layout.inputs[1].channels[2] = { -30.0f, 10.0f, false };
    scene.layout.outputs[1] = { -3.0f, true, true };
    scene.layout.outputs.push_back ({ -12.0f, true, true }); // beyond the session's 4 outputs

    MixState mix;
    mix.inputTrimDb[20] = 5.0f;
    mix.inputMuted[20] = true;
    mix.outputLimiter[4] = true;
    mix.outputVolumeDb[4] = -9.0f;

    scene.send (mix);

    EXPECT_EQ (mix.inputTrimDb[9].load(), 24.0f);
    EXPECT_EQ (mix.inputVolumeDb[9].load(), -60.0f);
    EXPECT_TRUE (mix.inputMuted[9].load());
    EXPECT_EQ (mix.inputTrimDb[2].load(), -24.0f);
    EXPECT_EQ (mix.inputVolumeDb[2].load(), 6.0f);
    EXPECT_FALSE (mix.inputMuted[2].load());

    EXPECT_EQ (mix.outputVolumeDb[1].load(), -3.0f);
    EXPECT_TRUE (mix.outputMuted[1].load());
    EXPECT_TRUE (mix.outputLimiter[1].load());

    EXPECT_EQ (mix.inputTrimDb[20].load(), 0.0f);
    EXPECT_FALSE (mix.inputMuted[20].load());
    EXPECT_FALSE (mix.outputLimiter[4].load());
    EXPECT_EQ (mix.outputVolumeDb[4].load(), 0.0f);
    EXPECT_FALSE (mix.outputMuted[4].load());
}

TEST (RouteTable, routesThatDoNotFitTheSessionAreSkipped)
{
    RunningScene scene;
    scene.layout.inputs.push_back ({ "absent", "Absent", std::vector<InputChannel> (2) });
    scene.layout.routes = {
        { 0, 0, 0 }, { 0, 1, 3 }, { 1, 7, 2 }, { 1, 7, 1 }, // carried
        { 0, 2, 0 },   // channel beyond the device's slots
        { 0, -1, 0 },  // negative channel
        { 0, 0, 4 },   // output beyond the output device
        { 0, 0, 64 },  // output beyond the mixer
        { 0, 0, -1 },
        { 2, 0, 0 },   // device not in the session
        { 3, 0, 0 },   // no such device
        { -1, 0, 0 },
    };

    MixState mix;
    mix.routeMask[30] = 7; // replaced: every mask is rewritten
    scene.send (mix);

    EXPECT_EQ (mix.routeMask[8].load(), 0b0001u);
    EXPECT_EQ (mix.routeMask[9].load(), 0b1000u);
    EXPECT_EQ (mix.routeMask[7].load(), 0b0110u);

    for (size_t slot = 0; slot < 64; ++slot)
        if (slot != 7 && slot != 8 && slot != 9)
        {
            EXPECT_EQ (mix.routeMask[slot].load(), 0u) << slot;
        }
}

TEST (RouteTable, slotsStopAtSixtyThree)
{
    Layout layout;
    layout.inputs = { { "a", "A", std::vector<InputChannel> (60) },
                      { "b", "B", std::vector<InputChannel> (10) } };
    layout.inputs[1].channels[3].trimDb = 4.0f;
    layout.inputs[1].channels[4].trimDb = 4.0f;
    layout.outputs.resize (64);
    layout.routes = { { 1, 3, 63 }, { 1, 4, 63 }, { 0, 59, 0 } };

    // A session whose records claim more channels than fit: the table must
    // still never reach past slot 63.
    Session::Config config { { "a", "b" }, "out" };
    Session::State state;
    state.slotFirst = { 0, 60 };
    state.slotChannels = { 60, 10 };
    state.outputChannels = 64;

    MixState mix;
    sendLayout (mix, layout, true, config, state);

    EXPECT_EQ (mix.routeMask[63].load(), std::uint64_t (1) << 63);
    EXPECT_EQ (mix.routeMask[59].load(), 1u);
    EXPECT_EQ (mix.inputTrimDb[63].load(), 4.0f);
}

namespace
{
/** Every entry of a route table, read as the audio thread would. */
RouteTableValues snapshot (const MixState& mix)
{
    RouteTableValues t;

    for (size_t slot = 0; slot < (size_t) maxSlots; ++slot)
    {
        t.routeMask[slot] = mix.routeMask[slot].load();
        t.inputTrimDb[slot] = mix.inputTrimDb[slot].load();
        t.inputVolumeDb[slot] = mix.inputVolumeDb[slot].load();
        t.outputVolumeDb[slot] = mix.outputVolumeDb[slot].load();
        t.inputMuted[slot] = mix.inputMuted[slot].load();
        t.outputMuted[slot] = mix.outputMuted[slot].load();
        t.outputLimiter[slot] = mix.outputLimiter[slot].load();
    }

    return t;
}

/** The entries of `seen` that are neither as they were nor as they end up. */
std::vector<std::string> entriesInBetween (const RouteTableValues& before, const RouteTableValues& seen,
                                           const RouteTableValues& after)
{
    std::vector<std::string> wrong;

    auto check = [&] (const char* name, const auto& b, const auto& s, const auto& a)
    {
        for (size_t slot = 0; slot < b.size(); ++slot)
            if (s[slot] != b[slot] && s[slot] != a[slot])
                wrong.push_back (std::string (name) + "[" + std::to_string (slot) + "]");
    };

    check ("routeMask", before.routeMask, seen.routeMask, after.routeMask);
    check ("inputTrimDb", before.inputTrimDb, seen.inputTrimDb, after.inputTrimDb);
    check ("inputVolumeDb", before.inputVolumeDb, seen.inputVolumeDb, after.inputVolumeDb);
    check ("outputVolumeDb", before.outputVolumeDb, seen.outputVolumeDb, after.outputVolumeDb);
    check ("inputMuted", before.inputMuted, seen.inputMuted, after.inputMuted);
    check ("outputMuted", before.outputMuted, seen.outputMuted, after.outputMuted);
    check ("outputLimiter", before.outputLimiter, seen.outputLimiter, after.outputLimiter);
    return wrong;
}
} // namespace

TEST (RouteTable, republishingNeverShowsAnEntryBetweenItsOldAndNewValue)
{
    // Settings that stay, settings that change, and a device whose slots
    // move: after every single store the table may mix old and new entries,
    // but no entry may pass through a reset value (a muted channel open, a
    // limited output unlimited).
    RunningScene scene;
    auto& mic = scene.layout.inputs[0].channels;
    mic[0] = { 6.0f, -12.0f, true };
    mic[1] = { -3.0f, 0.0f, false };
    scene.layout.inputs[1].channels[4] = { 0.0f, -60.0f, true };
    scene.layout.outputs[0] = { -6.0f, true, true };
    scene.layout.outputs[2] = { 0.0f, false, true };
    scene.layout.routes = { { 0, 0, 0 }, { 1, 4, 2 }, { 0, 1, 3 } };

    MixState mix;
    scene.send (mix);
    const auto before = snapshot (mix);

    scene.layout.outputs[2].volumeDb = -1.0f;
    scene.layout.routes.push_back ({ 1, 0, 1 });
    scene.config.inputUids = { "mic", "deck" }; // the mic now has slots 0 and 1
    scene.state.slotFirst = { 0, 2 };
    scene.state.slotChannels = { 2, 8 };

    MixState expected;
    scene.send (expected);
    const auto after = snapshot (expected);

    std::vector<std::string> inBetween;
    int stores = 0;
    setRouteTableStoreObserver ([&]
    {
        ++stores;

        for (auto& entry : entriesInBetween (before, snapshot (mix), after))
            inBetween.push_back ("after store " + std::to_string (stores) + ": " + entry);
    });
    scene.send (mix);
    setRouteTableStoreObserver ({});

    EXPECT_GT (stores, 0);
    EXPECT_TRUE (inBetween.empty()) << inBetween.size() << " entries in between, first " << inBetween.front();
    EXPECT_TRUE (entriesInBetween (after, snapshot (mix), after).empty());
}

TEST (RouteTable, aChannelSilentBeforeAndAfterARepublishIsNeverOpenAndRoutedInBetween)
{
    // The mixer reads the mutes, then the masks, then the mutes again, and
    // counts an input or output muted when either read says so. For every
    // three moments of a republish in that order, the channel must be muted
    // at the first or the last, or carry no route at the middle one.
    struct Case
    {
        const char* what;
        bool input; // whose mute changes: the mic's first channel or output 2
        bool routedBefore, mutedBefore, routedAfter, mutedAfter;
    };

    for (const auto& c : { Case { "route added, output muted", false, false, false, true, true },
                           Case { "route removed, output unmuted", false, true, true, false, false },
                           Case { "route added, input muted", true, false, false, true, true },
                           Case { "route removed, input unmuted", true, true, true, false, false } })
    {
        SCOPED_TRACE (c.what);
        RunningScene scene;
        auto place = [&] (bool routed, bool muted)
        {
            (c.input ? scene.layout.inputs[0].channels[0].muted : scene.layout.outputs[1].muted) = muted;
            scene.layout.routes.clear();

            if (routed)
                scene.layout.routes.push_back ({ 0, 0, 1 });
        };

        MixState mix;
        place (c.routedBefore, c.mutedBefore);
        scene.send (mix);

        // The mic is slot 8.
        auto& mute = c.input ? mix.inputMuted[8] : mix.outputMuted[1];
        std::vector<std::pair<bool, bool>> seen; // muted, routed: after each store
        auto look = [&] { seen.emplace_back (mute.load(), (mix.routeMask[8].load() >> 1) & 1u); };
        look();
        setRouteTableStoreObserver (look);
        place (c.routedAfter, c.mutedAfter);
        scene.send (mix);
        setRouteTableStoreObserver ({});

        ASSERT_EQ (seen.back(), std::make_pair (c.mutedAfter, c.routedAfter));

        for (size_t i = 0; i < seen.size(); ++i)
            for (size_t j = i; j < seen.size(); ++j)
                for (size_t k = j; k < seen.size(); ++k)
                    ASSERT_TRUE (seen[i].first || seen[k].first || ! seen[j].second)
                        << "open at store " << i << " and " << k << ", routed at " << j;
    }
}
