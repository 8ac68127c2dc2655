// What the program uses where there is no CoreAudio: the simulated device
// set as the platform's hardware, and an input permission that needs no
// asking.

#include "device/DeviceQueries.h"
#include "device/SimulatedHardware.h"

namespace tl::device
{
AudioHardware& platformHardware()
{
    // Empty until the app installs its own set; one per process.
    static SimulatedHardware simulation;
    return simulation;
}

void requestInputAccess (std::function<void (bool)> done)
{
    if (done)
        done (true);
}
} // namespace tl::device
