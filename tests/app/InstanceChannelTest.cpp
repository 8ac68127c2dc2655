/*
 * Exercises the socket over which a later start hands a preset name to the running instance, from
 * the request parser to the menu of a live view. The handler that loads a preset needs the message
 * thread, which here is the test's own. A call that should be served therefore runs on a second
 * thread through handOver while the test pumps; tests of giving up or quitting also call directly
 * and leave the loop standing. Objects a handler refers to, such as Loads, are declared before the
 * server so that they outlive it.
 */
#include "app/InstanceChannel.h"
#include "controller/PatchbayFixture.h"
#include "support/MessagePump.h"
#include "support/TemporarySupportFolder.h"
#include "ui/MainView.h"
#include "ui/Style.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

namespace tl
{
namespace
{
/** Short waits, so that the tests of giving up do not take long. The
    caller always waits longer than the instance. */
constexpr InstanceTimeouts quick { 300, 1500, 300, 800 };

/** A hand-over run on a thread of its own while the message loop answers it. */
HandOver handOver (const juce::String& name, InstanceTimeouts timeouts = {})
{
    auto result = std::async (std::launch::async, [=] { return handPresetToRunningInstance (name, timeouts); });
    // Polls the future between messages. Blocking in get() straight away would keep the handler
    // from running on this thread, and the call would end without an answer. If the 20 seconds
    // pass, the expectation fails and get() still waits for the call to return.
    EXPECT_TRUE (test::pumpUntil (
        [&] { return result.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 20000));
    return result.get();
}

juce::MemoryBlock bytes (const std::string& text)
{
    // The length comes from the string, not from a search for its end, so a request with a NUL
    // inside reaches the parser whole.
    return { text.data(), text.size() };
}

mode_t modeOf (const juce::File& file)
{
    struct stat info
    {
    };
    ::lstat (file.getFullPathName().toRawUTF8(), &info);
    // The mask drops the file type, so a socket of mode 0140600 gives 0600. If lstat fails, info
    // stays zeroed and the result is 0, which matches none of the expected modes.
    return info.st_mode & 0777;
}

sockaddr_un addressOf (const juce::File& file)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const auto path = file.getFullPathName().toStdString();
    // Copies no closing NUL; the zeroed struct supplies it, so the path has to be shorter than
    // sun_path.
    std::copy (path.begin(), path.end(), address.sun_path);
    return address;
}

/** A raw connection to the instance socket, or -1. */
int connectRaw (bool nonBlocking = false)
{
    // On a full queue a blocking connect would wait for a place, while a non-blocking one fails at
    // once.
    const int fd = ::socket (AF_UNIX, SOCK_STREAM | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    const auto address = addressOf (instanceSocketFile());

    if (::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (fd);
        return -1;
    }
    // The caller owns the descriptor and closes it.
    return fd;
}

/** Counts the presets the handler was asked to load. */
struct Loads
{
    InstanceServer::PresetHandler handler()
    {
        // Captures this, so the Loads has to outlive the server. It runs on the message thread,
        // the one that later reads the list, and so needs no lock. The name "Gone" plays a preset
        // that cannot be loaded.
        return [this] (const juce::String& name)
        {
            asked.add (name);
            return name != "Gone";
        };
    }

    juce::StringArray asked;
};
} // namespace

TEST (InstanceChannel, onlyOneWellFormedLineIsARequest)
{
    struct Case
    {
        std::string request;
        bool accepted;
        juce::String name;
    };
    // 1024 - 8 = 1016 letters: "preset " takes 7 bytes and the newline 1. The row with one more x
    // comes to 1025 bytes and is the first length refused.
    const auto longest = std::string (1024 - 8, 'x'); // "preset " + name + "\n" is 1024 bytes
    // Two rows need care in how they are written. "\x7f" is split from "B" because the compiler
    // would read B as another hex digit, and the row with the NUL passes its length of 11, as the
    // string would otherwise end after "A".
    const Case cases[] = {
        { "preset Live\n", true, "Live" },
        { "preset Caf\xc3\xa9 2\n", true, juce::String::fromUTF8 ("Caf\xc3\xa9 2") },
        { "preset ../../etc/passwd\n", true, "../../etc/passwd" }, // a name; the preset lookup strips the path
        { "preset " + longest + "\n", true, juce::String (longest) },
        { "preset " + longest + "x\n", false, "" },
        { "preset Live", false, "" },
        { "preset \n", false, "" },
        { "preset   \n", false, "" },
        { "preset A\nB\n", false, "" },
        { "preset A\rB\n", false, "" },
        { "preset A\x7f" "B\n", false, "" },
        { std::string ("preset A\0B\n", 11), false, "" },
        { "preset \xff\xfe\n", false, "" },
        { "load Live\n", false, "" },
        { "Preset Live\n", false, "" },
        { "preset " + std::string (1100, 'x') + "\n", false, "" },
        { "", false, "" },
    };

    for (const auto& c : cases)
    {
        juce::String name;
        // Cut to 40 bytes to keep a failure message readable for the rows of a thousand letters.
        EXPECT_EQ (parseInstanceRequest (bytes (c.request), name), c.accepted) << c.request.substr (0, 40);
        if (c.accepted)
        {
            EXPECT_EQ (name, c.name);
        }
    }
}

TEST (InstanceChannel, aLaterStartLearnsWhetherTheRunningInstanceLoadedThePreset)
{
    test::TemporarySupportFolder home;
    EXPECT_EQ (handOver ("Live"), HandOver::noInstance);

    Loads loads;
    int shown = 0;
    {
        // Lives in a block of its own so that its destructor has run before the checks at the end,
        // which expect the socket file to be gone and a new call to find no instance.
        InstanceServer server (loads.handler(), [&shown] { ++shown; });
        ASSERT_TRUE (server.listening());
        EXPECT_EQ (modeOf (instanceSocketFile().getParentDirectory()), 0700u) << "a folder only this user enters";
        EXPECT_EQ (modeOf (instanceSocketFile()), 0600u);

        EXPECT_EQ (handOver ("Live"), HandOver::loaded);
        EXPECT_EQ (handOver ("Gone"), HandOver::missing);
        EXPECT_EQ (handOver ("A\nB"), HandOver::failed) << "refused without asking";

        // A script that shuts its sending side after the request still gets the answer.
        auto halfClosed = std::async (std::launch::async, []
        {
            const int fd = connectRaw();
            ::send (fd, "preset Live\n", 12, MSG_NOSIGNAL);
            ::shutdown (fd, SHUT_WR);
            char reply[32] {};
            const auto n = ::recv (fd, reply, sizeof (reply) - 1, 0);
            ::close (fd);
            // A failed recv returns -1; raised to 0 it gives an empty string, which fails the
            // comparison, where the cast alone would give an enormous length.
            return std::string (reply, (size_t) std::max<ssize_t> (0, n));
        });
        ASSERT_TRUE (test::pumpUntil ([&] { return halfClosed.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 20000));
        EXPECT_EQ (halfClosed.get(), "loaded\n");

        auto show = std::async (std::launch::async, [] { return showRunningInstance(); });
        ASSERT_TRUE (test::pumpUntil ([&] { return show.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 20000));
        EXPECT_EQ (show.get(), HandOver::shown);
    }

    // The first two names come from handOver, the third from the half-closed connection. "A\nB" is
    // absent because it never reached the handler, and the show request went to its own callback.
    EXPECT_EQ (loads.asked, juce::StringArray ("Live", "Gone", "Live"));
    EXPECT_EQ (shown, 1);
    EXPECT_FALSE (instanceSocketFile().exists());
    EXPECT_EQ (handOver ("Live"), HandOver::noInstance);
}

TEST (InstanceChannel, aFolderOthersCanEnterIsClosedBeforeUse)
{
    // 0750 opens the folder to the group alone and 0701 lets others only pass through it, so a
    // check of one permission bit would not catch all three. The mode is set with chmod after
    // creation because the umask does not reduce it there.
    for (const mode_t open : { 0777, 0750, 0701 })
    {
        test::TemporarySupportFolder home;
        const auto folder = instanceSocketFile().getParentDirectory();
        ASSERT_TRUE (folder.createDirectory());
        ::chmod (folder.getFullPathName().toRawUTF8(), open);

        InstanceServer server ([] (const juce::String&) { return true; });
        EXPECT_TRUE (server.listening());
        EXPECT_EQ (modeOf (folder), 0700u) << std::oct << open;
    }
}

TEST (InstanceChannel, aSecondInstanceHandsOverAndLeavesTheLiveSocketAlone)
{
    test::TemporarySupportFolder home;
    Loads loads;
    InstanceServer first (loads.handler());
    ASSERT_TRUE (first.listening());

    {
        // The claim and the second server both end with this block, so the checks after it also
        // prove that neither destructor removes the first one's socket.
        const auto claim = InstanceClaim::claim();
        EXPECT_FALSE (claim.claimed());
        EXPECT_TRUE (claim.anotherRuns());

        InstanceServer second (loads.handler());
        EXPECT_FALSE (second.listening());
    }

    EXPECT_TRUE (instanceSocketFile().exists()) << "the second one did not take the socket away";
    EXPECT_EQ (handOver ("Live"), HandOver::loaded);
    EXPECT_EQ (loads.asked, juce::StringArray ("Live"));
}

TEST (InstanceChannel, onlyASocketThatRefusesIsStale)
{
    test::TemporarySupportFolder home;

    // What a killed instance leaves: the socket file, with nobody behind it.
    {
        const auto claim = InstanceClaim::claim();
        ASSERT_TRUE (claim.claimed());
        // Nothing accepts, yet the connection succeeds: a claim already listens, before any
        // InstanceServer takes it over.
        const int fd = connectRaw(); // a live socket answers
        EXPECT_GE (fd, 0);
        ::close (fd);
    }
    {
        const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
        const auto address = addressOf (instanceSocketFile());
        // Bound but never listened on, then closed: the file remains and refuses connections. The
        // bind would fail if the path still existed, so it also shows that the ended claim removed
        // its own file.
        ASSERT_EQ (::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)), 0);
        ::close (fd);
    }
    ASSERT_TRUE (instanceSocketFile().exists());
    EXPECT_EQ (handOver ("Live"), HandOver::noInstance);

    Loads loads;
    InstanceServer server (loads.handler());
    ASSERT_TRUE (server.listening()) << "the stale socket is replaced";
    EXPECT_EQ (handOver ("Live"), HandOver::loaded);
}

TEST (InstanceChannel, aHungInstanceIsGivenUpOnAndNeverActsOnWhatItWasToldLater)
{
    test::TemporarySupportFolder home;

    // An instance that holds the socket but takes nobody (stopped, or still starting).
    auto claim = InstanceClaim::claim();
    ASSERT_TRUE (claim.claimed());
    EXPECT_EQ (handPresetToRunningInstance ("Live", quick), HandOver::noAnswer) << "queued, never answered";

    // Its queue full: a caller does not wait for a place without end either.
    std::vector<int> queued;
    // Non-blocking, so the connection that finds the queue full fails instead of hanging, and that
    // failure ends the loop. The 200 only stops it if no limit is ever met, which the assertion
    // below reports.
    for (int fd; queued.size() < 200 && (fd = connectRaw (true)) >= 0;)
        queued.push_back (fd);
    ASSERT_LT (queued.size(), 200u) << "the queue never filled";
    EXPECT_EQ (handPresetToRunningInstance ("Live", quick), HandOver::noAnswer);
    EXPECT_TRUE (InstanceClaim::claim().anotherRuns()) << "a full queue is a live instance, not a stale one";

    // It resumes: the callers that gave up are not served after all.
    for (const auto fd : queued)
        ::close (fd);
    Loads loads;
    // Moving the claim passes on the same listening socket with its queue, so the server does meet
    // the calls that were given up.
    InstanceServer server (std::move (claim), loads.handler(), {}, quick);
    // Gives the server time to work through the queue; an immediate check would pass even if it
    // were about to load something.
    test::pumpFor (3000);
    EXPECT_TRUE (loads.asked.isEmpty()) << loads.asked.joinIntoString (", ");

    // The abandoned calls must not leave the server stuck: a fresh one is served as usual.
    EXPECT_EQ (handOver ("Live", quick), HandOver::loaded);
    EXPECT_EQ (loads.asked, juce::StringArray ("Live"));
}

TEST (InstanceChannel, aCallerThatGaveUpOnABusyInstanceIsNotServedLater)
{
    test::TemporarySupportFolder home;
    Loads loads;
    InstanceServer server (loads.handler(), {}, quick);
    ASSERT_TRUE (server.listening());

    // The message thread does not come round in time (this thread does not pump).
    EXPECT_EQ (handPresetToRunningInstance ("Live", quick), HandOver::noAnswer);
    // Whatever the request left for the message thread is delivered only now, after its caller was
    // told there is no answer. Loading the preset at this point would contradict that.
    test::pumpFor (500);
    EXPECT_TRUE (loads.asked.isEmpty());

    EXPECT_EQ (handOver ("Live", quick), HandOver::loaded);
    EXPECT_EQ (loads.asked, juce::StringArray ("Live"));
}

TEST (InstanceChannel, aRequestDuringQuitIsAnsweredAsSuch)
{
    test::TemporarySupportFolder home;
    Loads loads;
    InstanceServer server (loads.handler());

    // One already waiting for the message thread, and one that comes after.
    auto waiting = std::async (std::launch::async, [] { return handPresetToRunningInstance ("Live"); });
    // Time for the other thread to connect and send its request. Nothing pumps here, so the
    // request stays waiting.
    juce::Thread::sleep (300);
    server.quitting();
    // get() blocks without pumping, so quitting() itself has to release the waiting call; an
    // answer that needed the message loop would not come.
    EXPECT_EQ (waiting.get(), HandOver::quitting);
    EXPECT_EQ (handOver ("Live"), HandOver::quitting);

    // Runs what was still waiting for the message thread, to show that the load was dropped and
    // not just delayed.
    test::pumpFor (200);
    EXPECT_TRUE (loads.asked.isEmpty());
}

TEST (InstanceChannel, aSlowCallerHasOneDeadlineAndQuitDoesNotWaitForIt)
{
    test::TemporarySupportFolder home;
    // Held by pointer so that it can be destroyed in the middle of the test, while a caller is
    // still sending.
    auto server = std::make_unique<InstanceServer> ([] (const juce::String&) { return true; });

    // One byte every 50 ms for 20 s: a deadline per byte would never end it.
    const auto trickle = [] (std::atomic<int>& sent)
    {
        const int fd = connectRaw();
        // The bytes never include a newline, so the request is never complete. Once the server
        // hangs up, MSG_NOSIGNAL makes send return -1 instead of raising SIGPIPE, and the loop
        // ends.
        while (sent < 400 && ::send (fd, "p", 1, MSG_NOSIGNAL) == 1)
        {
            ++sent;
            juce::Thread::sleep (50);
        }
        ::close (fd);
    };

    std::atomic<int> sent { 0 };
    std::async (std::launch::async, trickle, std::ref (sent)).get();
    // A deadline of 2 s at one byte every 50 ms lets about 40 bytes through. 200 leaves room for a
    // slow machine and is still half of the 400 sent if nobody hangs up.
    EXPECT_LT (sent, 200) << "the server hung up after one deadline for the whole request";

    // Quitting while another one trickles: the server goes at once (not after
    // the request's deadline of 2 s, some 40 bytes), socket and all.
    std::atomic<int> slowSent { 0 };
    auto slow = std::async (std::launch::async, trickle, std::ref (slowSent));
    // Waits for a few bytes so that the server is destroyed in the middle of a request, not before
    // the connection is made.
    ASSERT_TRUE (test::pumpUntil ([&] { return slowSent >= 4; }, 5000));
    server.reset();
    // Read straight after the reset, so the count shows how long the destructor took: below 30
    // bytes it cannot have sat out the deadline.
    EXPECT_LT (slowSent.load(), 30);
    EXPECT_FALSE (instanceSocketFile().exists());
    slow.get();
}

TEST (InstanceChannel, aLongHomeGetsAShortSocketOfItsOwn)
{
    test::TemporarySupportFolder home;
    const auto runtime = home.folder().getChildFile ("run");
    ASSERT_TRUE (runtime.createDirectory());
    const auto previousRuntime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
    ::setenv ("XDG_RUNTIME_DIR", runtime.getFullPathName().toRawUTF8(), 1);

    juce::StringArray sockets;
    for (const auto* name : { "a", "b" })
    {
        // On Linux sun_path has 108 bytes. A folder name of 90 letters leaves 18 for the rest of
        // the path, too few for a socket below this home.
        const auto longHome = home.folder().getChildFile (juce::String::repeatedString (name, 90));
        ASSERT_TRUE (longHome.createDirectory());
        ::setenv ("HOME", longHome.getFullPathName().toRawUTF8(), 1);

        const auto socket = instanceSocketFile();
        EXPECT_TRUE (socket.isAChildOf (runtime)) << socket.getFullPathName();
        // The byte count leaves out the closing NUL, so it has to stay strictly below the size of
        // the array.
        EXPECT_LT (socket.getFullPathName().getNumBytesAsUTF8(), sizeof (sockaddr_un::sun_path));
        sockets.add (socket.getFullPathName());

        Loads loads;
        InstanceServer server (loads.handler());
        EXPECT_TRUE (server.listening());
        EXPECT_EQ (handOver ("Live"), HandOver::loaded);
    }

    // The two homes have the same parent and the same length and differ only in their letter, so
    // the short name has to depend on the text of the path.
    EXPECT_NE (sockets[0], sockets[1]) << "two support folders, two instances";

    if (previousRuntime.isEmpty())
        ::unsetenv ("XDG_RUNTIME_DIR");
    else
        ::setenv ("XDG_RUNTIME_DIR", previousRuntime.toRawUTF8(), 1);
}

//==============================================================================
class PresetMenuHandOver : public test::PatchbayFixture
{
public:
    void TearDown() override
    {
        // The view was built on the controller, so it goes before the base fixture is torn down.
        view.reset();
        test::PatchbayFixture::TearDown();
    }

    // Declared before the view and so destroyed after it. Its destructor empties both typeface
    // slots, so the next test's Look loads the regular face anew.
    style::Look look;
    std::unique_ptr<MainView> view;
};

TEST_F (PresetMenuHandOver, aPresetHandedOverWhileTheMenuIsOpenIsNeverSavedUnderTheOldName)
{
    make();
    controller->edit ([this] (core::Layout& l) { studio (l); });
    controller->reconcile();
    ASSERT_TRUE (controller->savePreset ("B"));
    // A connection is added after each save, so B, A and the live layout are meant to differ and a
    // wrong write would show in a file's text.
    controller->edit ([] (core::Layout& l) { l.connect (0, 0, 0, true); });
    ASSERT_TRUE (controller->savePreset ("A"));
    controller->edit ([] (core::Layout& l) { l.connect (1, 1, 1, true); }); // "A *": Save is on offer
    const auto fileA = folders::presetFile ("A").loadFileAsString();
    const auto fileB = folders::presetFile ("B").loadFileAsString();

    view = std::make_unique<MainView> (*controller);
    view->setSize (1180, 749);

    // The menu was opened on "A"; B arrives from the command line.
    InstanceServer server ([this] (const juce::String& name) { return controller->loadPreset (name); });
    ASSERT_EQ (handOver ("B"), HandOver::loaded);
    ASSERT_EQ (controller->currentPreset, "B");

    // A click that got in before the view heard of it changes no file.
    const auto names = folders::presetNames();
    // The names and "A" are what the menu was opened with, although the controller already holds
    // B. A choice that trusted them could write B's layout into A's file.
    view->presetMenuChosen (1, names, "A");
    view->presetMenuChosen (3, names, "A");
    EXPECT_EQ (folders::presetFile ("A").loadFileAsString(), fileA);
    EXPECT_EQ (folders::presetFile ("B").loadFileAsString(), fileB);
    EXPECT_EQ (controller->currentPreset, "B");
}
} // namespace tl
