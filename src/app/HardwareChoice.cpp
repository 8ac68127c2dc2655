#include "app/HardwareChoice.h"

#include "device/AudioHardware.h"

#if TOLVANE_HAS_JACK
 #include "device/JackHardware.h"
#endif

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tl
{
namespace
{
// No JACK server answers while PipeWire runs: the JACK library the program
// loaded is JACK2's, and PipeWire answers JACK programs only through its own.
constexpr const char* pipewireHint =
    "PipeWire is running, but this program reaches it only through PipeWire's JACK library: "
    "start it as \"pw-jack Tolvane\", or make that library the system's JACK library "
    "(Debian and Ubuntu: copy /usr/share/doc/pipewire/examples/ld.so.conf.d/pipewire-jack-*.conf "
    "to /etc/ld.so.conf.d/ and run ldconfig; Fedora: pipewire-jack-audio-connection-kit; Arch: pipewire-jack)";
} // namespace

#if TOLVANE_HAS_JACK
struct HardwareChoice::Jack
{
    // The first snapshot is taken before the controller first looks, so a
    // layout's devices are found at once rather than a notification later;
    // a server that does not answer shows its devices when it does.
    explicit Jack (bool answering)
    {
        if (answering)
            hardware.refresh (std::chrono::seconds (1));
    }

    device::JackHardware hardware;
    device::ScopedHardware installed { hardware };
};
#else
struct HardwareChoice::Jack
{
    explicit Jack (bool) {}
};
#endif

HardwareChoice::Decision HardwareChoice::decide (const std::string& forced, bool jackBuilt, Server server,
                                                 bool pipewireRunning)
{
    if (forced == "simulated")
        return { Kind::simulated, "TOLVANE_AUDIO=simulated", {} };

    const std::string hint = jackBuilt && server == Server::none && pipewireRunning ? pipewireHint : "";
    const std::string silent = "the JACK server does not answer; its devices show once it does";

    if (forced == "jack")
    {
        if (jackBuilt)
            return { Kind::jack, server == Server::running        ? "TOLVANE_AUDIO=jack"
                                 : server == Server::notAnswering ? "TOLVANE_AUDIO=jack; " + silent
                                                                  : "TOLVANE_AUDIO=jack; no JACK server runs yet, waiting for one",
                     hint };
        return { Kind::simulated, "TOLVANE_AUDIO=jack, but this build has no JACK support", {} };
    }

    const auto ignored = forced.empty() ? std::string() : " (TOLVANE_AUDIO=" + forced + " is neither jack nor simulated)";

    if (! jackBuilt)
        return { Kind::simulated, "this build has no JACK support" + ignored, {} };

    if (server == Server::running)
        return { Kind::jack, "a JACK server is running" + ignored, {} };

    if (server == Server::notAnswering)
        return { Kind::jack, silent + ignored, {} };

    return { Kind::simulated, "no JACK server is running" + ignored, hint };
}

bool HardwareChoice::pipewireRunning()
{
    const char* remote = std::getenv ("PIPEWIRE_REMOTE");
    std::string path = remote != nullptr && *remote != 0 ? remote : "pipewire-0";

    if (path.front() != '/')
    {
        const char* folder = std::getenv ("PIPEWIRE_RUNTIME_DIR");
        if (folder == nullptr || *folder == 0)
            folder = std::getenv ("XDG_RUNTIME_DIR");
        if (folder == nullptr || *folder == 0)
            return false;
        path = std::string (folder) + "/" + path;
    }

    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof (address.sun_path))
        return false;
    std::memcpy (address.sun_path, path.c_str(), path.size() + 1);

    // A socket file left by a daemon that died refuses the connection.
    const int s = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0)
        return false;
    const bool answers = connect (s, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0 || errno == EAGAIN;
    ::close (s);
    return answers;
}

HardwareChoice::HardwareChoice()
{
    const char* forced = std::getenv ("TOLVANE_AUDIO");
    const std::string wanted = forced != nullptr ? forced : "";

    auto server = Server::none;
#if TOLVANE_HAS_JACK
    // Asking for the server is skipped when the simulation is forced, so
    // that choice costs nothing and never touches JACK. A frozen server
    // would hold the question for good: the window must not wait for it.
    if (wanted != "simulated")
    {
        using Answer = device::JackHardware::ServerAnswer;
        const auto answer = device::JackHardware::askServer (std::chrono::seconds (1));
        server = answer == Answer::running ? Server::running : answer == Answer::none ? Server::none : Server::notAnswering;
    }
    decision = decide (wanted, true, server, server == Server::none && wanted != "simulated" && pipewireRunning());
#else
    decision = decide (wanted, false, server);
#endif

    if (decision.kind == Kind::jack)
    {
        jackHardware = std::make_unique<Jack> (server != Server::notAnswering);
        std::fprintf (stderr, "Tolvane: audio through JACK (%s)\n", decision.reason.c_str());
    }
    else
    {
        studio = std::make_unique<SimulatedStudio> (SimulatedStudio::chosenDevices());
        std::fprintf (stderr, "Tolvane: audio on the simulated studio (%s)\n", decision.reason.c_str());
    }

    if (! decision.hint.empty())
        std::fprintf (stderr, "Tolvane: %s\n", decision.hint.c_str());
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
