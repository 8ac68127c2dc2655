// Overloads the hardware reports (a JACK server's xruns) are counted by the
// controller and reach the views through a change broadcast.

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
    patchbay.removeChangeListener (&broadcasts);
}
} // namespace
} // namespace tl
