#include "app/HardwareChoice.h"

#include "device/AudioHardware.h"

#if TOLVANE_HAS_JACK
 #include "device/JackHardware.h"
#endif

#include <cstdio>
#include <cstdlib>

namespace tl
{
#if TOLVANE_HAS_JACK
struct HardwareChoice::Jack
{
    // The first snapshot is taken before the controller first looks, so a
    // layout's devices are found at once rather than a notification later.
    Jack() { hardware.refresh(); }

    device::JackHardware hardware;
    device::ScopedHardware installed { hardware };
};
#else
struct HardwareChoice::Jack
{
};
#endif

HardwareChoice::Decision HardwareChoice::decide (const std::string& forced, bool jackBuilt, bool serverRunning)
{
    if (forced == "simulated")
        return { Kind::simulated, "TOLVANE_AUDIO=simulated" };

    if (forced == "jack")
    {
        if (jackBuilt)
            return { Kind::jack, serverRunning ? "TOLVANE_AUDIO=jack"
                                               : "TOLVANE_AUDIO=jack; no JACK server runs yet, waiting for one" };
        return { Kind::simulated, "TOLVANE_AUDIO=jack, but this build has no JACK support" };
    }

    const auto ignored = forced.empty() ? std::string() : " (TOLVANE_AUDIO=" + forced + " is neither jack nor simulated)";

    if (! jackBuilt)
        return { Kind::simulated, "this build has no JACK support" + ignored };

    if (serverRunning)
        return { Kind::jack, "a JACK server is running" + ignored };

    return { Kind::simulated, "no JACK server is running" + ignored };
}

HardwareChoice::HardwareChoice()
{
    const char* forced = std::getenv ("TOLVANE_AUDIO");
    const std::string wanted = forced != nullptr ? forced : "";

#if TOLVANE_HAS_JACK
    // Asking for the server is skipped when the simulation is forced, so
    // that choice costs nothing and never touches JACK.
    const bool running = wanted != "simulated" && device::JackHardware::serverRunning();
    decision = decide (wanted, true, running);
#else
    decision = decide (wanted, false, false);
#endif

    if (decision.kind == Kind::jack)
    {
        jackHardware = std::make_unique<Jack>();
        std::fprintf (stderr, "Tolvane: audio through JACK (%s)\n", decision.reason.c_str());
    }
    else
    {
        studio = std::make_unique<SimulatedStudio> (SimulatedStudio::chosenDevices());
        std::fprintf (stderr, "Tolvane: audio on the simulated studio (%s)\n", decision.reason.c_str());
    }
}

HardwareChoice::~HardwareChoice() = default;

device::JackHardware* HardwareChoice::jack() const
{
#if TOLVANE_HAS_JACK
    return jackHardware != nullptr ? &jackHardware->hardware : nullptr;
#else
    return nullptr;
#endif
}
} // namespace tl
