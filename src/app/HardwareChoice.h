#pragma once

#include "app/SimulatedStudio.h"

#include <memory>
#include <string>

namespace tl
{
namespace device
{
class AudioHardware;
class JackHardware;
} // namespace device

/** The audio hardware the Linux program runs on: JACK when a server runs
    (asked without ever starting one), else the simulated studio;
    TOLVANE_AUDIO=jack or TOLVANE_AUDIO=simulated forces either. It installs
    its choice as the process's hardware for its lifetime, so it must be made
    before the Patchbay and destroyed after it. Message thread only. */
class HardwareChoice final
{
public:
    enum class Kind
    {
        jack,
        simulated
    };

    /** What a JACK server said when asked at start. */
    enum class Server
    {
        none,
        running,
        notAnswering ///< one may be there (a frozen one), but it said nothing within about a second
    };

    /** What to use, and the reason in a few words, for `forced` (the value
        of TOLVANE_AUDIO, empty when unset) and what the JACK server said. A
        server that does not answer is one that runs, as the backend counts a
        server that stops answering: its devices show once it answers. When
        no JACK server runs but PipeWire does, `hint` says how to reach
        PipeWire (empty otherwise). Pure, for the tests. */
    struct Decision
    {
        Kind kind = Kind::simulated;
        std::string reason;
        std::string hint;
    };
    static Decision decide (const std::string& forced, bool jackBuilt, Server server, bool pipewireRunning = false);

    /** Whether a PipeWire daemon answers on its socket in the runtime folder
        (PIPEWIRE_RUNTIME_DIR, else XDG_RUNTIME_DIR; PIPEWIRE_REMOTE, else
        "pipewire-0"). Only connects; sends nothing. */
    static bool pipewireRunning();

    /** Chooses from the environment, installs the choice and prints one line
        on the terminal saying which and why. Holds the caller about a second
        at most, however the JACK server behaves. */
    HardwareChoice();
    ~HardwareChoice();

    Kind kind() const { return decision.kind; }
    const std::string& reason() const { return decision.reason; }

    /** The JACK backend when that was chosen, else nullptr. */
    device::JackHardware* jack() const;

private:
    Decision decision;
    std::unique_ptr<SimulatedStudio> studio;
    struct Jack;
    std::unique_ptr<Jack> jackHardware;

    HardwareChoice (const HardwareChoice&) = delete;
    HardwareChoice& operator= (const HardwareChoice&) = delete;
};
} // namespace tl
