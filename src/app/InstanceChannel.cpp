#include "app/InstanceChannel.h"

#include "controller/AppFolders.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0 // macOS: SO_NOSIGPIPE on the socket instead
#endif

namespace tl
{
namespace
{
constexpr size_t maxRequestBytes = 1024;
constexpr const char* requestPrefix = "preset ";
constexpr int readTimeoutMs = 2000;
constexpr int answerTimeoutMs = 15000;

/** The socket's folder, made if needed: it must be ours and closed to everyone
    else, or nobody may use it. */
bool privateFolderReady (const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    ::mkdir (path.toRawUTF8(), 0700);

    struct stat info
    {
    };
    if (::lstat (path.toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode) || info.st_uid != ::geteuid())
        return false;

    if ((info.st_mode & 077) != 0 && ::chmod (path.toRawUTF8(), 0700) != 0)
        return false;

    return true;
}

/** The socket's address, when its path fits one. */
bool addressOf (const juce::File& file, sockaddr_un& address)
{
    const auto path = file.getFullPathName().toStdString();
    address = {};
    address.sun_family = AF_UNIX;

    if (path.size() >= sizeof (address.sun_path))
        return false;

    std::copy (path.begin(), path.end(), address.sun_path);
    return true;
}

int localSocket()
{
    const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
    if (fd >= 0)
    {
        ::fcntl (fd, F_SETFD, FD_CLOEXEC);
#ifdef SO_NOSIGPIPE
        const int on = 1;
        ::setsockopt (fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof (on));
#endif
    }
    return fd;
}

/** Waits until fd is readable or timeoutMs pass. */
bool readable (int fd, int timeoutMs)
{
    pollfd p { fd, POLLIN, 0 };
    return ::poll (&p, 1, timeoutMs) > 0;
}

/** Reads until a line feed, the peer closing, too many bytes or a pause of timeoutMs. */
juce::MemoryBlock readLine (int fd, int timeoutMs)
{
    juce::MemoryBlock data;
    char buffer[256];

    while (data.getSize() <= maxRequestBytes && readable (fd, timeoutMs))
    {
        const auto n = ::recv (fd, buffer, sizeof (buffer), 0);
        if (n <= 0)
            break;

        data.append (buffer, (size_t) n);
        if (std::memchr (buffer, '\n', (size_t) n) != nullptr)
            break;
    }
    return data;
}

void sendAll (int fd, const juce::String& text)
{
    const auto* bytes = text.toRawUTF8();
    auto left = text.getNumBytesAsUTF8();

    while (left > 0)
    {
        const auto n = ::send (fd, bytes, left, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        bytes += n;
        left -= (size_t) n;
    }
}

/** Whether the peer runs as this user. */
bool sameUser (int fd)
{
#if JUCE_MAC
    uid_t uid = 0;
    gid_t gid = 0;
    return ::getpeereid (fd, &uid, &gid) == 0 && uid == ::geteuid();
#else
    ucred credentials {};
    socklen_t size = sizeof (credentials);
    return ::getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::geteuid();
#endif
}
} // namespace

juce::File instanceSocketFile()
{
    return folders::support().getChildFile ("Instance").getChildFile ("socket");
}

bool parseInstanceRequest (const juce::MemoryBlock& request, juce::String& name)
{
    const auto size = request.getSize();
    const auto* bytes = static_cast<const char*> (request.getData());

    // Exactly one line, ending at the end of what arrived.
    if (size == 0 || size > maxRequestBytes || bytes[size - 1] != '\n')
        return false;

    const std::string line (bytes, size - 1);
    if (line.compare (0, std::strlen (requestPrefix), requestPrefix) != 0)
        return false;

    for (const auto c : line)
        if ((unsigned char) c < 0x20 || c == 0x7f)
            return false;

    const auto raw = line.substr (std::strlen (requestPrefix));
    if (! juce::CharPointer_UTF8::isValidString (raw.c_str(), (int) raw.size()))
        return false;

    name = juce::String::fromUTF8 (raw.c_str(), (int) raw.size());
    return name.trim().isNotEmpty();
}

//==============================================================================
InstanceServer::InstanceServer (PresetHandler presetHandler)
    : juce::Thread ("Tolvane instance channel")
    , handler (std::move (presetHandler))
    , alive (std::make_shared<std::atomic<bool>> (true))
{
    const auto file = instanceSocketFile();
    sockaddr_un address;

    if (! privateFolderReady (file.getParentDirectory()) || ! addressOf (file, address))
        return;

    listenFd = localSocket();
    if (listenFd < 0)
        return;

    // Only one instance gets this far (JUCE's lock), so a socket left here
    // belongs to one that ended without removing it.
    ::unlink (address.sun_path);

    if (::bind (listenFd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0
        || ::chmod (address.sun_path, 0600) != 0 || ::listen (listenFd, 4) != 0)
    {
        ::close (listenFd);
        listenFd = -1;
        return;
    }

    startThread();
}

InstanceServer::~InstanceServer()
{
    alive->store (false);
    stopThread (4000);

    if (listenFd >= 0)
    {
        ::close (listenFd);
        ::unlink (instanceSocketFile().getFullPathName().toRawUTF8());
    }
}

void InstanceServer::run()
{
    while (! threadShouldExit())
    {
        if (! readable (listenFd, 100))
            continue;

        const int connection = ::accept (listenFd, nullptr, nullptr);
        if (connection < 0)
            continue;

        ::fcntl (connection, F_SETFD, FD_CLOEXEC);
        serve (connection);
        ::close (connection);
    }
}

void InstanceServer::serve (int connection)
{
    juce::String name;

    if (! sameUser (connection) || ! parseInstanceRequest (readLine (connection, readTimeoutMs), name))
    {
        sendAll (connection, "refused\n");
        return;
    }

    sendAll (connection, askMessageThread (name) ? "loaded\n" : "missing\n");
}

bool InstanceServer::askMessageThread (const juce::String& name)
{
    struct Answer
    {
        juce::WaitableEvent done;
        std::atomic<bool> loaded { false };
    };
    auto answer = std::make_shared<Answer>();

    // The message may be delivered after this server has gone: `alive` says so.
    juce::MessageManager::callAsync (
        [answer, name, stillAlive = alive, presetHandler = handler]
        {
            if (stillAlive->load())
                answer->loaded = presetHandler (name);
            answer->done.signal();
        });

    while (! answer->done.wait (100))
        if (threadShouldExit())
            return false;

    return answer->loaded.load();
}

//==============================================================================
HandOver handPresetToRunningInstance (const juce::String& name)
{
    const auto file = instanceSocketFile();
    sockaddr_un address;

    if (! file.exists() || ! addressOf (file, address))
        return HandOver::noInstance;

    const int fd = localSocket();
    if (fd < 0)
        return HandOver::failed;

    if (::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
    {
        const auto error = errno;
        ::close (fd);
        return error == ECONNREFUSED || error == ENOENT ? HandOver::noInstance : HandOver::failed;
    }

    sendAll (fd, requestPrefix + name + "\n");
    const auto reply = readLine (fd, answerTimeoutMs).toString();
    ::close (fd);

    if (reply == "loaded\n")
        return HandOver::loaded;
    if (reply == "missing\n")
        return HandOver::missing;
    return HandOver::failed;
}
} // namespace tl
