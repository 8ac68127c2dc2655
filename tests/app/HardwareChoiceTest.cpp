#include "app/HardwareChoice.h"

#include "support/TemporarySupportFolder.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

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

TEST (HardwareChoice, pointsToPipeWiresJackLibraryOnlyWhenPipeWireRunsAndNoJackServerAnswers)
{
    const struct
    {
        const char* forced;
        bool serverRunning;
        bool pipewireRunning;
        bool hinted;
    } cases[] = {
        { "", false, true, true },
        { "jack", false, true, true }, // it would wait for a JACK2 server for ever
        { "", true, true, false },     // PipeWire's library is in use, or a JACK2 server runs beside it
        { "", false, false, false },
        { "simulated", false, true, false },
    };

    for (const auto& c : cases)
    {
        const auto hint = HardwareChoice::decide (c.forced, true, c.serverRunning, c.pipewireRunning).hint;
        EXPECT_EQ (! hint.empty(), c.hinted) << c.forced << " " << c.serverRunning << " " << c.pipewireRunning;
        if (c.hinted)
        {
            EXPECT_NE (hint.find ("PipeWire is running"), std::string::npos) << hint;
            EXPECT_NE (hint.find ("\"pw-jack Tolvane\""), std::string::npos) << hint;
            EXPECT_NE (hint.find ("ld.so.conf.d"), std::string::npos) << hint;
        }
    }
    EXPECT_TRUE (HardwareChoice::decide ("", false, false, true).hint.empty()) << "a build without JACK cannot use it";
}

/** Sets an environment variable for its lifetime. */
struct ScopedVariable
{
    ScopedVariable (const char* n, const std::string& value)
        : name (n)
    {
        if (const char* old = std::getenv (n))
            previous = old, hadValue = true;
        setenv (n, value.c_str(), 1);
    }
    ~ScopedVariable()
    {
        if (hadValue)
            setenv (name, previous.c_str(), 1);
        else
            unsetenv (name);
    }
    const char* name;
    std::string previous;
    bool hadValue = false;
};

TEST (HardwareChoice, findsPipeWireByItsSocketAndTellsALiveDaemonFromAStaleSocket)
{
    test::TemporarySupportFolder folder;
    const auto runtime = folder.folder().getFullPathName().toStdString();
    ScopedVariable runtimeDir ("PIPEWIRE_RUNTIME_DIR", runtime);
    ScopedVariable remote ("PIPEWIRE_REMOTE", "pipewire-0");

    EXPECT_FALSE (HardwareChoice::pipewireRunning()) << "no socket";

    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const auto path = runtime + "/pipewire-0";
    ASSERT_LT (path.size(), sizeof (address.sun_path));
    std::strcpy (address.sun_path, path.c_str());

    const int daemon = socket (AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE (daemon, 0);
    ASSERT_EQ (bind (daemon, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    ASSERT_EQ (listen (daemon, 4), 0);
    EXPECT_TRUE (HardwareChoice::pipewireRunning()) << "a daemon listens";

    {
        ScopedVariable other ("PIPEWIRE_REMOTE", "pipewire-1");
        EXPECT_FALSE (HardwareChoice::pipewireRunning()) << "another remote is asked for";
    }
    {
        ScopedVariable absolute ("PIPEWIRE_REMOTE", path);
        EXPECT_TRUE (HardwareChoice::pipewireRunning()) << "the remote given by its path";
    }

    close (daemon); // as when the daemon died: the socket file stays
    EXPECT_FALSE (HardwareChoice::pipewireRunning()) << "a stale socket";
}
} // namespace
} // namespace tl
