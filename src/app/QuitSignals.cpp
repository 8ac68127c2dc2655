/*
 * Turns SIGTERM and SIGHUP into a callback on JUCE's message loop by way of a pipe. install()
 * creates the pipe and hooks the signals, and listen() registers the reader that drains it and
 * calls onQuit. A signal that arrives between the two calls leaves its byte in the pipe, so it is
 * acted on once listening starts.
 */
#include "app/QuitSignals.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tl::quitSignals
{
#if JUCE_LINUX || JUCE_BSD
namespace
{
int pipeFds[2] { -1, -1 };
bool listening = false;

extern "C" void quitSignalArrived (int)
{
    const auto saved = errno;
    const char byte = 'q';
    [[maybe_unused]] const auto written = ::write (pipeFds[1], &byte, 1); // a full pipe already says it
    errno = saved;
}
} // namespace

void install()
{
    if (pipeFds[0] >= 0 || ::pipe (pipeFds) != 0)
        return;

    for (const int fd : pipeFds)
    {
        ::fcntl (fd, F_SETFD, FD_CLOEXEC);
        ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) | O_NONBLOCK);
    }

    struct sigaction action
    {
    };
    action.sa_handler = quitSignalArrived;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction (SIGTERM, &action, nullptr);
    ::sigaction (SIGHUP, &action, nullptr);
}

void listen (std::function<void()> onQuit)
{
    if (pipeFds[0] < 0 || listening)
        return;

    listening = true;
    juce::LinuxEventLoop::registerFdCallback (pipeFds[0], [onQuit = std::move (onQuit)] (int fd)
    {
        char bytes[16];
        // Ends when the emptied pipe, being non-blocking, makes read() return -1; signals that
        // queued up together give one onQuit.
        while (::read (fd, bytes, sizeof (bytes)) > 0)
        {
        }
        onQuit();
    });
}

void stopListening()
{
    if (listening)
        juce::LinuxEventLoop::unregisterFdCallback (pipeFds[0]);
    listening = false;
}
#else
void install() {}
void listen (std::function<void()>) {}
void stopListening() {}
#endif
} // namespace tl::quitSignals
