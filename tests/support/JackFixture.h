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
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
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
    explicit ChildProcess (std::vector<std::string> args)
    {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        pid = fork();
        if (pid == 0)
        {
            prctl (PR_SET_PDEATHSIG, SIGKILL);
            const int quiet = open ("/dev/null", O_WRONLY);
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

/** The private server: jackd on the dummy driver, 48 kHz, 256 frames. */
class JackServer final
{
public:
    static constexpr int rate = 48000;
    static constexpr int period = 256;

    JackServer() : name ("tolvane-test-" + std::to_string (getpid()))
    {
        setenv ("JACK_DEFAULT_SERVER", name.c_str(), 1);
        setenv ("JACK_NO_START_SERVER", "1", 1);
    }

    /** Starts the server and waits until it answers; false when it never does. */
    bool start()
    {
        process = std::make_unique<ChildProcess> (std::vector<std::string> {
            "jackd", "--no-realtime", "-n", name, "-d", "dummy", "-r", std::to_string (rate), "-p", std::to_string (period) });
        return std::system (("jack_wait -w -t 10 -s " + name + " >/dev/null 2>&1").c_str()) == 0;
    }

    /** Kills the server at once, as a crash would. */
    void kill()
    {
        if (process != nullptr)
            process->stop (SIGKILL);
        process.reset();
    }

    /** `jack_lsp` with `options` against this server. */
    std::string ports (const std::string& options = "-c") const
    {
        return commandOutput ("jack_lsp " + options + " 2>/dev/null");
    }

    const std::string name;

private:
    std::unique_ptr<ChildProcess> process;
};

/** A JACK2 program of the server's, started with `args`. */
inline std::unique_ptr<ChildProcess> startProgram (std::vector<std::string> args)
{
    return std::make_unique<ChildProcess> (std::move (args));
}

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
        server->kill();
        delete server;
        server = nullptr;
    }

protected:
    void SetUp() override
    {
        ASSERT_TRUE (serverStarted) << "jackd did not start";
    }

    static inline JackServer* server = nullptr;
    static inline bool serverStarted = false;
};
} // namespace tl::test
