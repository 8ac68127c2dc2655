#include "app/HardwareChoice.h"

#include <gtest/gtest.h>

namespace tl
{
namespace
{
using Kind = HardwareChoice::Kind;

TEST (HardwareChoice, usesJackWhenAServerRunsUnlessTheEnvironmentSaysOtherwise)
{
    const struct
    {
        const char* forced;
        bool jackBuilt;
        bool serverRunning;
        Kind kind;
        const char* reason;
    } cases[] = {
        { "", true, true, Kind::jack, "a JACK server is running" },
        { "", true, false, Kind::simulated, "no JACK server is running" },
        { "", false, true, Kind::simulated, "this build has no JACK support" },
        { "simulated", true, true, Kind::simulated, "TOLVANE_AUDIO=simulated" },
        { "jack", true, true, Kind::jack, "TOLVANE_AUDIO=jack" },
        // Forced JACK without a server waits for one rather than falling back.
        { "jack", true, false, Kind::jack, "TOLVANE_AUDIO=jack; no JACK server runs yet, waiting for one" },
        { "jack", false, true, Kind::simulated, "TOLVANE_AUDIO=jack, but this build has no JACK support" },
        { "coreaudio", true, false, Kind::simulated, "no JACK server is running (TOLVANE_AUDIO=coreaudio is neither jack nor simulated)" },
    };

    for (const auto& c : cases)
    {
        const auto decision = HardwareChoice::decide (c.forced, c.jackBuilt, c.serverRunning);
        EXPECT_EQ (decision.kind, c.kind) << c.forced << " " << c.jackBuilt << " " << c.serverRunning;
        EXPECT_EQ (decision.reason, c.reason);
    }
}
} // namespace
} // namespace tl
