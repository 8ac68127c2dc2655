// Overloads the hardware reports (a JACK server's xruns) are counted by the
// controller and reach the views through a change broadcast, the terminal
// through a line with the running total at most once every 10 s.

#include "controller/DropoutLine.h"
#include "controller/PatchbayFixture.h"

namespace tl
{
namespace
{
constexpr AudioObjectPropertyAddress overload { kAudioDeviceProcessorOverload, kAudioObjectPropertyScopeGlobal,
                                                kAudioObjectPropertyElementMain };

using DropoutsTest = test::PatchbayFixture;

TEST_F (DropoutsTest, overloadsAreCountedAndBroadcast)
{
    auto& patchbay = make();
    test::BroadcastCounter broadcasts;
    patchbay.addChangeListener (&broadcasts);
    EXPECT_EQ (patchbay.dropouts.load(), 0);

    for (int i = 0; i < 3; ++i)
        hardware.notify (kAudioObjectSystemObject, overload);

    ASSERT_TRUE (test::pumpUntil ([&] { return patchbay.dropouts.load() == 3 && broadcasts.count > 0; }, 5000));

    // Other notifications of the system object are no dropouts.
    hardware.notifyDeviceList();
    hardware.waitForNotifications();
    test::pumpFor (300);
    EXPECT_EQ (patchbay.dropouts.load(), 3);

    // One more within 10 s of the terminal's line waits for its own, due when they are up.
    hardware.notify (kAudioObjectSystemObject, overload);
    EXPECT_TRUE (test::pumpUntil ([&] { return patchbay.dropouts.load() == 4 && patchbay.isTimerRunning (Patchbay::dropoutTimer); }, 5000));
    patchbay.removeChangeListener (&broadcasts);
}

TEST (DropoutLine, theTerminalHearsAtMostOnceEvery10SecondsWithTheRunningTotal)
{
    const struct
    {
        juce::uint32 now, lastTold;
        int total;
        const char* line;
        juce::uint32 dueIn;
    } cases[] = {
        { 5000, 0, 1, "Tolvane: 1 dropout so far", 0 },       // the first is told at once
        { 9000, 5000, 4, "", 6000 },                          // within 10 s: held back
        { 14999, 5000, 5, "", 1 },
        { 15000, 5000, 7, "Tolvane: 7 dropouts so far", 0 },  // 10 s on: told, with the total
        { 0xFFFFF000u + 9000u, 0xFFFFF000u, 9, "", 1000 },    // across the counter's wrap
        { 0xFFFFF000u + 10000u, 0xFFFFF000u, 9, "Tolvane: 9 dropouts so far", 0 },
    };

    for (const auto& c : cases)
    {
        const auto due = DropoutLine::at (c.now, c.lastTold, c.total);
        EXPECT_EQ (due.line, c.line) << c.now << " after " << c.lastTold;
        EXPECT_EQ (due.dueIn, c.dueIn) << c.now << " after " << c.lastTold;
    }
}
} // namespace
} // namespace tl
