/*
 * Tests how the choice between JACK and simulated hardware is made, first from given facts and
 * then against real sockets and a server process. HardwareChoice::decide takes its facts as
 * arguments, so the two tables need neither a server nor an environment. The socket test points
 * the PipeWire variables at a folder of its own and plays the daemon itself. The last two tests,
 * built only with TOLVANE_HAS_JACK, stop a JACK server before a HardwareChoice is constructed and
 * measure how long the start and the exit take.
 */
#include "app/HardwareChoice.h"

#include "support/TemporarySupportFolder.h"

#if TOLVANE_HAS_JACK
 #include "device/DeviceQueries.h"
 #include "support/JackFixture.h"

 #include <juce_events/juce_events.h>
#endif

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace tl
{
namespace
{
using Kind = HardwareChoice::Kind;
using Server = HardwareChoice::Server;

TEST (HardwareChoice, usesJackWhenAServerRunsUnlessTheEnvironmentSaysOtherwise)
{
    const auto none = Server::none, running = Server::running, silent = Server::notAnswering;
    // The rows also fix what outranks what: a build without JACK gives simulated even when "jack"
    // is forced, "simulated" wins over a running server, and an unknown word such as "coreaudio"
    // leaves the decision to the server state and is only mentioned in the reason.
    const struct
    {
        const char* forced;
        bool jackBuilt;
        Server server;
        Kind kind;
        const char* reason;
    } cases[] = {
        { "", true, running, Kind::jack, "a JACK server is running" },
        { "", true, none, Kind::simulated, "no JACK server is running" },
        // A frozen server is still the user's: the backend waits for it to answer.
        { "", true, silent, Kind::jack, "the JACK server does not answer; its devices show once it does" },
        { "", false, running, Kind::simulated, "this build has no JACK support" },
        { "simulated", true, running, Kind::simulated, "TOLVANE_AUDIO=simulated" },
        { "simulated", true, silent, Kind::simulated, "TOLVANE_AUDIO=simulated" },
        { "jack", true, running, Kind::jack, "TOLVANE_AUDIO=jack" },
        // Forced JACK without a server waits for one rather than falling back.
        { "jack", true, none, Kind::jack, "TOLVANE_AUDIO=jack; no JACK server runs yet, waiting for one" },
        { "jack", true, silent, Kind::jack, "TOLVANE_AUDIO=jack; the JACK server does not answer; its devices show once it does" },
        { "jack", false, running, Kind::simulated, "TOLVANE_AUDIO=jack, but this build has no JACK support" },
        { "coreaudio", true, none, Kind::simulated, "no JACK server is running (TOLVANE_AUDIO=coreaudio is neither jack nor simulated)" },
    };

    for (const auto& c : cases)
    {
        const auto decision = HardwareChoice::decide (c.forced, c.jackBuilt, c.server);
        EXPECT_EQ (decision.kind, c.kind) << c.forced << " " << c.jackBuilt << " " << int (c.server);
        // Compared word for word, so a change to a reason in decide needs the same change in this
        // table.
        EXPECT_EQ (decision.reason, c.reason);
    }
}

TEST (HardwareChoice, pointsToPipeWiresJackLibraryOnlyWhenPipeWireRunsAndNoJackServerAnswers)
{
    const struct
    {
        const char* forced;
        Server server;
        bool pipewireRunning;
        bool hinted;
    } cases[] = {
        { "", Server::none, true, true },
        { "jack", Server::none, true, true }, // it would wait for a JACK2 server for ever
        { "", Server::running, true, false }, // PipeWire's library is in use, or a JACK2 server runs beside it
        { "", Server::notAnswering, true, false }, // a JACK server is there, only frozen
        { "", Server::none, false, false },
        { "simulated", Server::none, true, false },
    };

    for (const auto& c : cases)
    {
        // JACK support is held at true for all rows; the build without it is the single check
        // after the loop.
        const auto hint = HardwareChoice::decide (c.forced, true, c.server, c.pipewireRunning).hint;
        EXPECT_EQ (! hint.empty(), c.hinted) << c.forced << " " << int (c.server) << " " << c.pipewireRunning;
        if (c.hinted)
        {
            // Only three fragments are matched, so the text around them may change as long as the
            // hint names the cause, the command and the configuration folder.
            EXPECT_NE (hint.find ("PipeWire is running"), std::string::npos) << hint;
            EXPECT_NE (hint.find ("\"pw-jack Tolvane\""), std::string::npos) << hint;
            EXPECT_NE (hint.find ("ld.so.conf.d"), std::string::npos) << hint;
        }
    }
    EXPECT_TRUE (HardwareChoice::decide ("", false, Server::none, true).hint.empty()) << "a build without JACK cannot use it";
}

/** Sets an environment variable for its lifetime. */
struct ScopedVariable
{
    ScopedVariable (const char* n, const std::string& value)
        : name (n)
    {
        // The pointer from getenv may not survive the setenv below, so the old value is copied
        // first. hadValue tells a variable that was set but empty from one that was not set, as
        // previous is empty in both cases.
        if (const char* old = std::getenv (n))
            previous = old, hadValue = true;
        setenv (n, value.c_str(), 1);
    }
    // Objects for the same variable may be nested: they end in reverse order, so the inner
    // "pipewire-1" below gives way to "pipewire-0" again, and the outer one to whatever was there
    // before the test.
    ~ScopedVariable()
    {
        if (hadValue)
            setenv (name, previous.c_str(), 1);
        else
            unsetenv (name);
    }
    // Only the pointer is kept, so the name has to outlive the object; the uses here pass string
    // literals.
    const char* name;
    std::string previous;
    bool hadValue = false;
};

TEST (HardwareChoice, findsPipeWireByItsSocketAndTellsALiveDaemonFromAStaleSocket)
{
    test::TemporarySupportFolder folder;
    const auto runtime = folder.folder().getFullPathName().toStdString();
    // With both variables set, a PipeWire session of the user running the tests is not found in
    // place of the test's socket.
    ScopedVariable runtimeDir ("PIPEWIRE_RUNTIME_DIR", runtime);
    ScopedVariable remote ("PIPEWIRE_REMOTE", "pipewire-0");

    EXPECT_FALSE (HardwareChoice::pipewireRunning()) << "no socket";

    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const auto path = runtime + "/pipewire-0";
    // Strictly less, because strcpy also writes the closing NUL into the fixed array; the
    // assertion ends the test before it could overflow.
    ASSERT_LT (path.size(), sizeof (address.sun_path));
    std::strcpy (address.sun_path, path.c_str());

    const int daemon = socket (AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE (daemon, 0);
    ASSERT_EQ (bind (daemon, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    // Nothing accepts here. The kernel completes a connection by queuing it, so listening is
    // enough to look alive, and the backlog of 4 holds the probes made meanwhile.
    ASSERT_EQ (listen (daemon, 4), 0);
    EXPECT_TRUE (HardwareChoice::pipewireRunning()) << "a daemon listens";

    {
        ScopedVariable other ("PIPEWIRE_REMOTE", "pipewire-1");
        EXPECT_FALSE (HardwareChoice::pipewireRunning()) << "another remote is asked for";
    }
    {
        // An absolute path has to be used as it stands: joined to the runtime folder it would name
        // no file.
        ScopedVariable absolute ("PIPEWIRE_REMOTE", path);
        EXPECT_TRUE (HardwareChoice::pipewireRunning()) << "the remote given by its path";
    }

    close (daemon); // as when the daemon died: the socket file stays
    // The file is still there but a connection to it is refused, so looking for the file alone
    // would give the wrong answer.
    EXPECT_FALSE (HardwareChoice::pipewireRunning()) << "a stale socket";
}

#if TOLVANE_HAS_JACK
/** A private server, frozen (SIGSTOP) before the program starts. */
class FrozenJackServer : public test::JackServerTest
{
protected:
    // Set while the fixture is constructed, so before SetUp, and put back when it is destroyed: a
    // TOLVANE_AUDIO from the shell that runs the tests cannot decide the outcome.
    ScopedVariable automatic { "TOLVANE_AUDIO", "" };

    void SetUp() override
    {
        JackServerTest::SetUp();
        // SIGSTOP cannot be caught, and a stopped process keeps its sockets open. A client is
        // therefore left waiting, not refused, which is what sets this state apart from no server
        // at all.
        server->send (SIGSTOP);
    }

    // A stopped process does not act on SIGTERM until it is continued, so the server is woken
    // before the fixture goes. After the first test it already runs, and the second signal changes
    // nothing.
    void TearDown() override { server->send (SIGCONT); }

    // Uses the steady clock, so setting the system time during a test does not distort the result.
    static double seconds (const std::function<void()>& call)
    {
        const auto start = std::chrono::steady_clock::now();
        call();
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }
};

TEST_F (FrozenJackServer, holdsTheStartAboutASecondAndIsUsedOnceItAnswers)
{
    std::unique_ptr<HardwareChoice> choice;
    // Room for a slow machine on top of the expected second; a start that waited for the server
    // without a limit would never get past this line.
    EXPECT_LT (seconds ([&] { choice = std::make_unique<HardwareChoice>(); }), 3.0);
    EXPECT_EQ (choice->kind(), Kind::jack);
    EXPECT_NE (choice->reason().find ("does not answer"), std::string::npos) << choice->reason();
    ASSERT_NE (choice->jack(), nullptr);
    EXPECT_FALSE (choice->jack()->connected());
    EXPECT_TRUE (device::allDevices().empty());

    server->send (SIGCONT);
    // The same HardwareChoice is still in use, so its backend has to connect by itself, without a
    // new start. The devices are awaited as well, since the list was empty while the server was
    // frozen.
    EXPECT_TRUE (test::waitUntil ([&] { return choice->jack()->connected() && ! device::allDevices().empty(); }, 10.0))
        << "the backend did not reach the server once it answered";
}

TEST_F (FrozenJackServer, aQuitWhileItIsStillFrozenEndsCleanlyWithinSeconds)
{
    // In a child process, so that its exit runs while the question and the
    // backend's thread are still inside libjack, as a program's would.
    GTEST_FLAG_SET (death_test_style, "fast");
    EXPECT_LT (seconds ([]
    {
        // The pattern is searched for in what the child wrote to stderr, so the start has to
        // report its choice there. The inner block destroys the choice before JUCE is shut down,
        // in the order a program would.
        EXPECT_EXIT (
            {
                {
                    const HardwareChoice choice;
                    // Long enough for the backend's thread to be waiting for the server too.
                    std::this_thread::sleep_for (std::chrono::milliseconds (500));
                }
                // As the program ends.
                juce::DeletedAtShutdown::deleteAll();
                juce::shutdownJuce_GUI();
                std::exit (0);
            },
            testing::ExitedWithCode (0), "audio through JACK \\(the JACK server does not answer");
    }), 8.0);
}
#endif
} // namespace
} // namespace tl
