#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include <sys/types.h>

namespace tl
{
/** How a later start of the program fared with the running instance. */
enum class HandOver
{
    noInstance, ///< nothing listens: no instance runs for this user
    loaded,     ///< the running instance loaded the preset
    shown,      ///< the running instance brought its window to the front
    missing,    ///< the running instance has no such preset
    quitting,   ///< the running instance is quitting and took nothing
    noAnswer,   ///< an instance holds the socket but did not answer in time; nothing was done
    failed      ///< something listens but gave no proper answer
};

/** How long each side of the channel waits. A caller's wait is always longer
    than the instance's, so an instance never acts on a request whose caller
    has already given up on it. */
struct InstanceTimeouts
{
    int connectMs = 2000; ///< a caller, for a place in the instance's queue
    int answerMs = 10000; ///< a caller, from connecting to the answer
    int readMs = 2000;    ///< the instance, for a whole request line
    int applyMs = 5000;   ///< the instance, from accepting to acting on it
};

/** The socket that makes a process the running instance for its user: bound,
    it is the lock that later starts of the same user (and support folder)
    find. Made before the application starts, so that two starts at the same
    moment cannot both become the instance. */
class InstanceClaim final
{
public:
    /** Becomes the running instance unless a live one answers on the socket.
        Only a socket that refuses connections is stale and replaced; one that
        is merely slow or full belongs to a live instance. With `replaceAlways`
        any socket there is replaced (for a platform whose own lock already
        made sure that no other instance runs). */
    static InstanceClaim claim (bool replaceAlways = false);

    InstanceClaim() = default;
    InstanceClaim (InstanceClaim&& other) noexcept;
    InstanceClaim& operator= (InstanceClaim&& other) noexcept;
    /** Closes the socket and removes it, if it is still ours. */
    ~InstanceClaim();

    /** Whether this process holds the socket now. */
    bool claimed() const noexcept { return listenFd >= 0; }
    /** Whether a live instance holds it instead: hand over to it. */
    bool anotherRuns() const noexcept { return otherInstance; }

private:
    friend class InstanceServer;
    int listenFd = -1;
    bool otherInstance = false;
    juce::File socket;
    ino_t socketInode = 0;
};

/** The running instance's door for later starts: a local socket that only
    this user can reach. A later start asks it to load a preset (or just to
    show itself) and learns whether it did. What arrives is read as untrusted:
    one short line, "preset " and a name, or "show", nothing else.

    The server's thread sleeps until a connection or its stop arrives; each
    request has one deadline for all its bytes and one for the answer, and a
    request whose caller has gone is dropped before it is acted on. */
class InstanceServer final : private juce::Thread
{
public:
    /** Loads the preset; called on the message thread; true when it was loaded. */
    using PresetHandler = std::function<bool (const juce::String& name)>;
    /** Brings the window to the front; called on the message thread. */
    using ShowHandler = std::function<void()>;

    /** Serves on a claim made earlier (it takes the socket over). */
    InstanceServer (InstanceClaim claim, PresetHandler presetHandler, ShowHandler showHandler = {},
                    InstanceTimeouts timeouts = {});
    /** Claims the socket itself; does not listen when a live instance holds it. */
    explicit InstanceServer (PresetHandler presetHandler, ShowHandler showHandler = {}, InstanceTimeouts timeouts = {});
    /** Stops the thread (waking it, never killing it) and removes the socket. */
    ~InstanceServer() override;

    /** Whether the socket is open; without it later starts cannot reach us. */
    bool listening() const noexcept { return claim.claimed(); }

    /** From now on every request is answered "quitting" and none is acted on,
        also one already waiting for the message thread. Message thread. */
    void quitting();

private:
    struct Pending;
    enum class Request
    {
        none,
        preset,
        show
    };

    void run() override;
    void serve (int connection);
    /** The message thread's answer, or "busy" / "quitting" when it did not act. */
    const char* askMessageThread (Request request, const juce::String& name, int connection, juce::uint32 deadline);

    InstanceClaim claim;
    PresetHandler presetHandler;
    ShowHandler showHandler;
    InstanceTimeouts timeouts;
    std::shared_ptr<std::atomic<bool>> alive;
    std::shared_ptr<std::atomic<bool>> quit;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::mutex pendingLock;
    std::shared_ptr<Pending> pending;

    JUCE_DECLARE_NON_COPYABLE (InstanceServer)
};

/** Hands a preset name to the running instance and waits for its answer. */
HandOver handPresetToRunningInstance (const juce::String& name, InstanceTimeouts timeouts = {});

/** Asks the running instance to bring its window to the front. */
HandOver showRunningInstance (InstanceTimeouts timeouts = {});

/** Where the socket lives: "Instance/socket" in the support folder, or, when
    that path is too long for a socket, a short one of this user's own (under
    $XDG_RUNTIME_DIR, else the temporary folder) named after the support folder,
    so that two support folders still have a socket each. */
juce::File instanceSocketFile();

/** Whether `request` is one well-formed preset request; the name goes to `name`. */
bool parseInstanceRequest (const juce::MemoryBlock& request, juce::String& name);
} // namespace tl
