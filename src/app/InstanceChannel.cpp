#include "app/InstanceChannel.h"

#include "controller/AppFolders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
constexpr const char* showRequest = "show";

// The answers a caller can get; anything else is a failure.
constexpr const char* loadedReply = "loaded\n";
constexpr const char* missingReply = "missing\n";
constexpr const char* shownReply = "shown\n";
constexpr const char* quittingReply = "quitting\n";
constexpr const char* busyReply = "busy\n";
constexpr const char* refusedReply = "refused\n";
constexpr const char* goneReply = "gone\n"; // nobody reads it: the caller has left

juce::uint32 now()
{
    return juce::Time::getMillisecondCounter();
}

/** Milliseconds until `deadline`, 0 once it has passed (the counter may wrap). */
int msUntil (juce::uint32 deadline)
{
    return juce::jmax (0, (int) (deadline - now()));
}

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

    if (path.empty() || path.size() >= sizeof (address.sun_path))
        return false;

    std::copy (path.begin(), path.end(), address.sun_path);
    return true;
}

bool fitsAnAddress (const juce::File& file)
{
    sockaddr_un address;
    return addressOf (file, address);
}

void setFlags (int fd)
{
    ::fcntl (fd, F_SETFD, FD_CLOEXEC);
    ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) | O_NONBLOCK);
}

/** A non-blocking local stream socket, closed across exec. */
int localSocket()
{
    const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
    if (fd >= 0)
    {
        setFlags (fd);
#ifdef SO_NOSIGPIPE
        const int on = 1;
        ::setsockopt (fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof (on));
#endif
    }
    return fd;
}

/** Waits until fd is readable; false at the deadline or when `wakeFd` (if any) becomes readable. */
bool readableBefore (int fd, juce::uint32 deadline, int wakeFd)
{
    for (;;)
    {
        pollfd p[2] { { fd, POLLIN, 0 }, { wakeFd, POLLIN, 0 } };
        const int ready = ::poll (p, wakeFd >= 0 ? 2 : 1, msUntil (deadline));

        if (ready < 0 && errno == EINTR)
            continue;

        return ready > 0 && p[0].revents != 0 && (wakeFd < 0 || p[1].revents == 0);
    }
}

/** Reads until a line feed, the peer closing, too many bytes, the deadline
    (one for the whole line, however slowly it trickles in) or a wake-up. */
juce::MemoryBlock readLine (int fd, juce::uint32 deadline, int wakeFd = -1)
{
    juce::MemoryBlock data;
    char buffer[256];

    while (data.getSize() <= maxRequestBytes && readableBefore (fd, deadline, wakeFd))
    {
        const auto n = ::recv (fd, buffer, sizeof (buffer), 0);

        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (n <= 0)
            break;

        data.append (buffer, (size_t) n);
        if (std::memchr (buffer, '\n', (size_t) n) != nullptr)
            break;
    }
    return data;
}

/** Sends a short text without ever waiting: what does not fit is dropped. */
void sendAll (int fd, const juce::String& text)
{
    const auto* bytes = text.toRawUTF8();
    auto left = text.getNumBytesAsUTF8();

    while (left > 0)
    {
        const auto n = ::send (fd, bytes, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes += n;
        left -= (size_t) n;
    }
}

/** Whether the peer has closed its socket: a caller that gave up. A caller
    that only shut its sending side (as some scripts do after the request)
    still waits for the answer. */
bool peerGone (int fd)
{
    pollfd p { fd, POLLIN, 0 };
    if (::poll (&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0)
        return true;

#if JUCE_MAC
    // Not relying on a hang-up report for local sockets here: an end of data
    // is taken as the caller's leaving.
    char c;
    return ::recv (fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
#else
    return false;
#endif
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

/** A short, stable name for a folder's path (64-bit FNV-1a). */
juce::String shortNameFor (const juce::String& path)
{
    juce::uint64 hash = 14695981039346656037ull;

    for (auto* p = path.toRawUTF8(); *p != 0; ++p)
    {
        hash ^= (unsigned char) *p;
        hash *= 1099511628211ull;
    }

    return juce::String::toHexString ((juce::int64) hash).paddedLeft ('0', 16);
}

/** A folder of this user's own for short socket paths: under the session's
    runtime folder, else in the temporary folder under the user's number. */
juce::Array<juce::File> shortSocketFolders()
{
    juce::Array<juce::File> folders;
    const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});

    if (juce::File::isAbsolutePath (runtime))
        folders.add (juce::File (runtime).getChildFile ("tolvane"));

    folders.add (juce::File ("/tmp").getChildFile ("tolvane-" + juce::String ((int) ::geteuid())));
    return folders;
}

/** Holds an exclusive lock on a file for its lifetime, waiting a bounded
    time for it; without the lock things go on regardless. */
class FolderLock final
{
public:
    explicit FolderLock (const juce::File& file)
        : fd (::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600))
    {
        for (int attempt = 0; fd >= 0 && attempt < 100; ++attempt)
        {
            if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
                return;
            juce::Thread::sleep (20);
        }
    }

    ~FolderLock()
    {
        if (fd >= 0)
            ::close (fd); // releases the lock
    }

private:
    int fd;
    JUCE_DECLARE_NON_COPYABLE (FolderLock)
};

enum class Probe
{
    nobody,   ///< no socket, or one that refuses: nothing listens
    listener, ///< something listens, however busy
};

Probe probe (const sockaddr_un& address)
{
    const int fd = localSocket();
    if (fd < 0)
        return Probe::listener; // cannot tell: never take a socket that may be alive

    const bool refused = ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0
                      && (errno == ECONNREFUSED || errno == ENOENT);
    ::close (fd);
    return refused ? Probe::nobody : Probe::listener;
}

ino_t inodeOf (const char* path)
{
    struct stat info
    {
    };
    return ::lstat (path, &info) == 0 && S_ISSOCK (info.st_mode) ? info.st_ino : 0;
}

/** The request in `line`: a preset and its name, "show", or nothing usable. */
int requestKind (const juce::MemoryBlock& line, juce::String& name)
{
    if (line.getSize() == std::strlen (showRequest) + 1 && std::memcmp (line.getData(), "show\n", 5) == 0)
        return 2;

    return parseInstanceRequest (line, name) ? 1 : 0;
}

/** Asks the running instance one request line and reads its one-line answer. */
HandOver ask (const juce::String& request, const InstanceTimeouts& timeouts)
{
    const auto file = instanceSocketFile();
    sockaddr_un address;

    if (! addressOf (file, address))
        return HandOver::noInstance;

    const auto start = now();
    const auto connectDeadline = start + (juce::uint32) timeouts.connectMs;
    const auto answerDeadline = start + (juce::uint32) timeouts.answerMs;
    int fd = -1;

    // A full queue says the instance is alive but not taking callers now;
    // wait a little for a place, never without end.
    for (;;)
    {
        fd = localSocket();
        if (fd < 0)
            return HandOver::failed;

        if (::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0)
            break;

        const auto error = errno;
        ::close (fd);

        if (error == ECONNREFUSED || error == ENOENT)
            return HandOver::noInstance;
        if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR)
            return HandOver::failed;
        if (msUntil (connectDeadline) == 0)
            return HandOver::noAnswer;

        juce::Thread::sleep (20);
    }

    sendAll (fd, request + "\n");
    const auto reply = readLine (fd, answerDeadline).toString();
    // Closing tells the instance that nobody waits any more, so it drops the
    // request rather than act on it after we reported that it did not.
    ::close (fd);

    if (reply == loadedReply)
        return HandOver::loaded;
    if (reply == shownReply)
        return HandOver::shown;
    if (reply == missingReply)
        return HandOver::missing;
    if (reply == quittingReply)
        return HandOver::quitting;
    if (reply.isEmpty() || reply == busyReply)
        return HandOver::noAnswer;
    return HandOver::failed;
}
} // namespace

juce::File instanceSocketFile()
{
    const auto support = folders::support();
    const auto usual = support.getChildFile ("Instance").getChildFile ("socket");

    if (fitsAnAddress (usual))
        return usual;

    // A long home folder: a short path of our own, one per support folder.
    const auto name = shortNameFor (support.getFullPathName());

    for (const auto& folder : shortSocketFolders())
        if (fitsAnAddress (folder.getChildFile (name)))
            return folder.getChildFile (name);

    return usual;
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
InstanceClaim InstanceClaim::claim (bool replaceAlways)
{
    InstanceClaim result;
    const auto file = instanceSocketFile();
    sockaddr_un address;

    if (! privateFolderReady (file.getParentDirectory()) || ! addressOf (file, address))
        return result;

    // Two starts at the same moment: one at a time from the look to the bind,
    // or both could find the socket stale and each replace the other's.
    const FolderLock lock (file.getParentDirectory().getChildFile (file.getFileName() + ".lock"));

    if (! replaceAlways && probe (address) == Probe::listener)
    {
        result.otherInstance = true;
        return result;
    }

    const int fd = localSocket();
    if (fd < 0)
        return result;

    ::unlink (address.sun_path);

    if (::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0
        || ::chmod (address.sun_path, 0600) != 0 || ::listen (fd, 16) != 0)
    {
        ::close (fd);
        return result;
    }

    result.listenFd = fd;
    result.socket = file;
    result.socketInode = inodeOf (address.sun_path);
    return result;
}

InstanceClaim::InstanceClaim (InstanceClaim&& other) noexcept
{
    *this = std::move (other);
}

InstanceClaim& InstanceClaim::operator= (InstanceClaim&& other) noexcept
{
    std::swap (listenFd, other.listenFd);
    std::swap (otherInstance, other.otherInstance);
    std::swap (socket, other.socket);
    std::swap (socketInode, other.socketInode);
    return *this;
}

InstanceClaim::~InstanceClaim()
{
    if (listenFd < 0)
        return;

    ::close (listenFd);

    // Only the socket we made: one put there since by another instance stays.
    const auto path = socket.getFullPathName();
    if (socketInode != 0 && inodeOf (path.toRawUTF8()) == socketInode)
        ::unlink (path.toRawUTF8());
}

//==============================================================================
/** One request waiting for the message thread. Its stage decides, once, who
    has it: the message thread acts on it, or the server gives up on it. */
struct InstanceServer::Pending
{
    static constexpr int waiting = 0, taken = 1, abandoned = 2, answered = 3;

    juce::WaitableEvent done;
    std::atomic<int> stage { waiting };
    std::atomic<const char*> reply { busyReply };
};

InstanceServer::InstanceServer (InstanceClaim claimed, PresetHandler presets, ShowHandler show, InstanceTimeouts t)
    : juce::Thread ("Tolvane instance channel")
    , claim (std::move (claimed))
    , presetHandler (std::move (presets))
    , showHandler (std::move (show))
    , timeouts (t)
    , alive (std::make_shared<std::atomic<bool>> (true))
    , quit (std::make_shared<std::atomic<bool>> (false))
{
    if (! claim.claimed())
        return;

    int fds[2];
    if (::pipe (fds) != 0)
    {
        claim = InstanceClaim();
        return;
    }

    wakeRead = fds[0];
    wakeWrite = fds[1];
    setFlags (wakeRead);
    setFlags (wakeWrite);
    startThread();
}

InstanceServer::InstanceServer (PresetHandler presets, ShowHandler show, InstanceTimeouts t)
    : InstanceServer (InstanceClaim::claim(), std::move (presets), std::move (show), t)
{
}

InstanceServer::~InstanceServer()
{
    alive->store (false);
    quitting();
    signalThreadShouldExit();

    if (wakeWrite >= 0)
    {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write (wakeWrite, &byte, 1);
    }

    // Every wait of the thread ends at the wake-up above, so this returns at
    // once; the limit is only a last resort.
    stopThread (10000);

    if (wakeRead >= 0)
        ::close (wakeRead);
    if (wakeWrite >= 0)
        ::close (wakeWrite);
}

void InstanceServer::quitting()
{
    quit->store (true);

    const std::lock_guard<std::mutex> lock (pendingLock);
    if (pending != nullptr)
        pending->done.signal();
}

void InstanceServer::run()
{
    while (! threadShouldExit())
    {
        pollfd p[2] { { claim.listenFd, POLLIN, 0 }, { wakeRead, POLLIN, 0 } };

        if (::poll (p, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }

        if (p[1].revents != 0)
            break;

        const int connection = ::accept (claim.listenFd, nullptr, nullptr);
        if (connection < 0)
            continue;

        setFlags (connection);
        serve (connection);
        ::close (connection);
    }
}

void InstanceServer::serve (int connection)
{
    const auto accepted = now();
    juce::String name;
    int kind = 0;

    if (sameUser (connection))
        kind = requestKind (readLine (connection, accepted + (juce::uint32) timeouts.readMs, wakeRead), name);

    if (kind == 0)
    {
        sendAll (connection, refusedReply);
        return;
    }

    if (quit->load() || threadShouldExit())
    {
        sendAll (connection, quittingReply);
        return;
    }

    sendAll (connection, askMessageThread (kind == 1 ? Request::preset : Request::show, name, connection,
                                           accepted + (juce::uint32) timeouts.applyMs));
}

const char* InstanceServer::askMessageThread (Request request, const juce::String& name, int connection,
                                              juce::uint32 deadline)
{
    auto job = std::make_shared<Pending>();
    {
        const std::lock_guard<std::mutex> lock (pendingLock);
        pending = job;
    }

    // The message may be delivered after this server has gone (`alive`), or
    // after we gave up on it (its stage): then it does nothing. The
    // connection stays open while the message thread has it.
    juce::MessageManager::callAsync (
        [job, request, name, connection, deadline, stillAlive = alive, quitting = quit, presets = presetHandler,
         show = showHandler]
        {
            auto expected = Pending::waiting;
            if (! job->stage.compare_exchange_strong (expected, Pending::taken))
                return;

            if (! stillAlive->load() || quitting->load())
                job->reply = quittingReply;
            else if (msUntil (deadline) == 0 || peerGone (connection))
                job->reply = goneReply;
            else if (request == Request::show)
            {
                if (show)
                    show();
                job->reply = shownReply;
            }
            else
                job->reply = presets (name) ? loadedReply : missingReply;

            job->stage = Pending::answered;
            job->done.signal();
        });

    const char* reply = busyReply;

    for (;;)
    {
        const bool stopping = quit->load() || threadShouldExit();

        if (job->stage.load() == Pending::answered)
        {
            reply = job->reply.load();
            break;
        }

        if (stopping || msUntil (deadline) == 0)
        {
            auto expected = Pending::waiting;
            if (job->stage.compare_exchange_strong (expected, Pending::abandoned))
            {
                reply = stopping ? quittingReply : busyReply;
                break;
            }
        }

        // Taken: the message thread finishes what it started.
        job->done.wait (stopping || job->stage.load() == Pending::taken ? 50 : msUntil (deadline));
    }

    const std::lock_guard<std::mutex> lock (pendingLock);
    pending.reset();
    return reply;
}

//==============================================================================
HandOver handPresetToRunningInstance (const juce::String& name, InstanceTimeouts timeouts)
{
    return ask (requestPrefix + name, timeouts);
}

HandOver showRunningInstance (InstanceTimeouts timeouts)
{
    return ask (showRequest, timeouts);
}
} // namespace tl
