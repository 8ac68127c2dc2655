#pragma once

// A private JACK2 server for the tests that need a real one, and JACK2's own
// programs as the other side. The server runs on the dummy driver under a
// name of this test process's own; this process and its children reach it
// through JACK_DEFAULT_SERVER, and nothing ever starts the default server.
// Every child is killed when its owner goes, and by the kernel when the test
// process dies, so a failing or crashing test leaves no server behind.

#include "device/JackHardware.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tl::test
{
/** A program started with fork and exec, stopped when this goes. */
class ChildProcess final
{
public:
    /** `log`: where its output goes; nowhere when empty. */
    explicit ChildProcess (std::vector<std::string> args, const std::string& log = {})
    {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        pid = fork();
        if (pid == 0)
        {
            prctl (PR_SET_PDEATHSIG, SIGTERM); // jackd gives up its name on SIGTERM
            const int quiet = log.empty() ? open ("/dev/null", O_WRONLY) : open (log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2 (quiet, STDOUT_FILENO);
            dup2 (quiet, STDERR_FILENO);
            execvp (argv[0], argv.data());
            _exit (127);
        }
    }

    ~ChildProcess() { stop(); }

    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;

    /** Sends `signal`, then SIGKILL after 5 s, and reaps the process. */
    void stop (int signal = SIGTERM)
    {
        if (pid <= 0)
            return;
        kill (pid, signal);
        for (int i = 0; i < 500 && ! reaped(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        if (! reaped())
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
        pid = -1;
    }

    bool running() { return pid > 0 && ! reaped(); }

    /** Sends `signal` and nothing more (SIGSTOP, SIGCONT). */
    void send (int signal)
    {
        if (pid > 0)
            ::kill (pid, signal);
    }

    /** Waits up to `seconds` for the process to end by itself. */
    bool waitForExit (int seconds)
    {
        for (int i = 0; i < seconds * 100 && ! reaped(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        const bool ended = reaped();
        if (ended)
            pid = -1;
        return ended;
    }

private:
    pid_t pid = -1;
    bool exited = false;

    bool reaped()
    {
        if (! exited)
            exited = waitpid (pid, nullptr, WNOHANG) == pid;
        return exited;
    }
};

/** Polls `condition` every 20 ms until it holds or `seconds` pass. */
inline bool waitUntil (const std::function<bool()>& condition, double seconds = 10.0)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    return true;
}

/** What a shell command printed. */
inline std::string commandOutput (const std::string& command)
{
    std::string text;
    if (auto* pipe = popen (command.c_str(), "r"))
    {
        char chunk[4096];
        while (auto n = fread (chunk, 1, sizeof (chunk), pipe))
            text.append (chunk, n);
        pclose (pipe);
    }
    return text;
}

/** The private server: jackd on the dummy driver, 48 kHz, 256 frames.

    JACK2 keeps a machine-wide table of eight server names, and a server that
    is killed (as the loss test does) keeps its entry until a server of the
    same name starts. So the name comes from a small pool, and every entry a
    killed server leaves is taken back by the next test that uses its name.
    A name is claimed with a lock file held for the server's life, so no other
    test takes it while the server is down between a kill and a restart; the
    kernel lets go of the lock when the test process ends, however it ends. */
class JackServer final
{
public:
    static constexpr int rate = 48000;
    static constexpr int period = 256;
    static constexpr int poolSize = 6;

    JackServer()
    {
        setenv ("JACK_NO_START_SERVER", "1", 1);
    }

    ~JackServer()
    {
        stop();
        release();
    }

    /** Starts a server under the first free name of the pool and waits until
        it answers; false when none would start. */
    bool start()
    {
        failure.clear();
        for (int n = 0; n < poolSize; ++n)
        {
            const auto candidate = "tolvane-jack-" + std::to_string (n);
            if (! claim (candidate))
                continue;
            // A server started by hand under a pool name is left alone.
            if (! device::JackHardware::serverRunning (candidate) && startAs (candidate))
                return true;
            release();
        }
        return false;
    }

    /** A new server under the name of the last one, by default at the same rate and period. */
    bool restart (int atRate = rate, int atPeriod = period)
    {
        // A server killed a moment ago (here or in a test running beside this
        // one) can keep its name busy for a while on a loaded machine.
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            if (attempt > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (500));
            if (startAs (name, atRate, atPeriod))
                return true;
        }
        return false;
    }

    /** Kills the server at once, as a crash would. */
    void kill()
    {
        if (process != nullptr)
            process->stop (SIGKILL);
        process.reset();
    }

    /** Freezes the server (SIGSTOP) or lets it go on (SIGCONT): a server that hangs. */
    void send (int signal)
    {
        if (process != nullptr)
            process->send (signal);
    }

    /** Why the last start failed, as jackd said it. */
    std::string failure;

    /** Stops the server as a user would, so it gives up its name. */
    void stop()
    {
        if (process != nullptr)
            process->stop (SIGTERM);
        process.reset();
    }

    /** `jack_lsp` with `options` against this server. */
    std::string ports (const std::string& options = "-c") const
    {
        return commandOutput ("jack_lsp " + options + " 2>/dev/null");
    }

    std::string name;

private:
    std::unique_ptr<ChildProcess> process;
    int lock = -1;

    bool claim (const std::string& candidate)
    {
        lock = open (("/tmp/" + candidate + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
        if (lock >= 0 && flock (lock, LOCK_EX | LOCK_NB) == 0)
            return true;
        release();
        return false;
    }

    void release()
    {
        if (lock >= 0)
            close (lock);
        lock = -1;
    }

    bool startAs (const std::string& candidate, int atRate = rate, int atPeriod = period)
    {
        const auto log = "/tmp/" + candidate + "." + std::to_string (getpid()) + ".log";
        process = std::make_unique<ChildProcess> (std::vector<std::string> {
            "jackd", "--no-realtime", "-n", candidate, "-d", "dummy", "-r", std::to_string (atRate), "-p", std::to_string (atPeriod) }, log);
        const bool answers = std::system (("jack_wait -w -t 10 -s " + candidate + " >/dev/null 2>&1").c_str()) == 0;

        if (answers && process->running())
        {
            name = candidate;
            setenv ("JACK_DEFAULT_SERVER", name.c_str(), 1);
            std::remove (log.c_str());
            return true;
        }
        process.reset();

        // JACK2's machine-wide table of server names fills up with entries
        // that killed servers of other programs left: say so, it is no fault here.
        const auto said = commandOutput ("cat '" + log + "'");
        std::remove (log.c_str());
        failure = said.find ("Too many servers") != std::string::npos
                    ? "JACK2's machine-wide table of server names is full (\"Too many servers already active\"); "
                      "stale entries of servers killed elsewhere fill it until a server of the same name starts"
                    : said.substr (said.size() > 400 ? said.size() - 400 : 0);
        return false;
    }
};

/** A JACK2 program of the server's, started with `args`. One that ends at
    once (a client that could not reach the server, as seen once while other
    tests' servers started and stopped) is started again, up to three times,
    and says on the test's output what it printed. */
inline std::unique_ptr<ChildProcess> startProgram (const std::vector<std::string>& args)
{
    static std::atomic<int> started { 0 };

    for (int attempt = 1;; ++attempt)
    {
        const auto log = std::filesystem::temp_directory_path()
                         / ("tolvane-program-" + std::to_string (getpid()) + "-" + std::to_string (++started) + ".log");
        auto program = std::make_unique<ChildProcess> (args, log.string());

        for (int i = 0; i < 30 && program->running(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        std::ifstream in (log);
        const std::string printed ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        std::error_code ignored;
        std::filesystem::remove (log, ignored); // a running program keeps writing to the unlinked file

        if (program->running() || attempt == 3)
            return program;

        std::fprintf (stderr, "%s ended as it started (%s); starting it again\n", args.front().c_str(), printed.c_str());
    }
}

#if defined(__SANITIZE_THREAD__)
inline constexpr bool threadSanitizer = true;
#elif defined(__has_feature)
 #if __has_feature(thread_sanitizer)
inline constexpr bool threadSanitizer = true;
 #else
inline constexpr bool threadSanitizer = false;
 #endif
#else
inline constexpr bool threadSanitizer = false;
#endif

/** Tests with a JACK client of their own in the test process run only outside
    ThreadSanitizer: two clients in one process share port buffers (and libjack
    state) through JACK's own synchronisation in shared memory, which it cannot
    see, so it reports races that are none. The address-sanitized run has them. */
#define SKIP_WITH_A_CLIENT_IN_PROCESS_UNDER_TSAN() \
    if (::tl::test::threadSanitizer)                \
    GTEST_SKIP() << "a JACK client in the test process: ThreadSanitizer cannot see JACK's own synchronisation"

/** One server for every test of a suite (each test is its own process under
    CTest; run directly, the suite shares it). */
class JackServerTest : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        server = new JackServer();
        serverStarted = server->start();
    }

    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

protected:
    void SetUp() override
    {
        ASSERT_TRUE (serverStarted) << "jackd did not start: " << server->failure;
    }

    static inline JackServer* server = nullptr;
    static inline bool serverStarted = false;
};
} // namespace tl::test
