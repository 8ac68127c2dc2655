// The backend's own thread: the only one that opens, connects and closes JACK
// clients, so a server that stops answering blocks it and never the message
// thread, and a server that dies has every client of ours closed before the
// next one is opened.

#include "device/JackInternal.h"

#include <jack/metadata.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace tl::device
{
namespace
{
// Asking for a server that is not there makes libjack complain on the
// terminal at every attempt; while we only probe, that says nothing new.
// Per thread: a probe left waiting for a frozen server silences only itself.
thread_local int probing = 0;
std::atomic<bool> droppedClients { false };

void jackMessage (const char* message)
{
    uncancellable ([message]
    {
        // Once libjack has seen its server die, the next jack_client_open frees
        // every client the process still holds, and says so: from then on those
        // handles must not be touched.
        if (std::strstr (message, "clients are still allocated") != nullptr)
            droppedClients = true;

        if (probing == 0)
            std::fprintf (stderr, "JACK: %s\n", message);
    });
}

JackHardware::Impl& implOf (void* arg)
{
    return *static_cast<JackHardware::Impl*> (arg);
}

void raiseOn (void* arg, unsigned event)
{
    uncancellable ([arg, event] { implOf (arg).raise (event); });
}

// JACK's notification callbacks: they only raise an event for the worker.
void onClientRegistration (const char*, int, void* arg) { raiseOn (arg, JackHardware::Impl::graphEvent); }
void onPortRegistration (jack_port_id_t, int, void* arg) { raiseOn (arg, JackHardware::Impl::graphEvent); }
void onPortRename (jack_port_id_t, const char*, const char*, void* arg) { raiseOn (arg, JackHardware::Impl::graphEvent); }
void onProperty (jack_uuid_t, const char*, jack_property_change_t, void* arg) { raiseOn (arg, JackHardware::Impl::graphEvent); }
int onRate (jack_nframes_t, void* arg) { raiseOn (arg, JackHardware::Impl::rateEvent); return 0; }
int onBufferSize (jack_nframes_t, void* arg) { raiseOn (arg, JackHardware::Impl::bufferEvent); return 0; }
int onXrun (void* arg) { uncancellable ([arg] { implOf (arg).countXrun(); }); return 0; }

void onConnection (jack_port_id_t a, jack_port_id_t b, int connected, void* arg)
{
    uncancellable ([=]
    {
        implOf (arg).noteConnection (a, b, connected != 0);
        if (connected == 0)
            implOf (arg).raise (JackHardware::Impl::connectionEvent);
    });
}

void onServerLost (void* arg)
{
    uncancellable ([arg]
    {
        auto& impl = implOf (arg);
        impl.connected = false; // at once: no client may be opened until the dead ones are closed
        impl.raise (JackHardware::Impl::serverLostEvent);
    });
}

// JACK2 calls both shutdown callbacks, PipeWire's JACK layer only the plain
// one: both are set, and a second call changes nothing.
void onShutdown (void* arg) { onServerLost (arg); }
void onInfoShutdown (jack_status_t, const char*, void* arg) { onServerLost (arg); }
} // namespace

jack_client_t* openClient (const char* name, const std::string& serverName, bool probe)
{
    static const bool quietened = []
    {
        jack_set_error_function (jackMessage);
        jack_set_info_function (jackMessage);
        return true;
    }();
    (void) quietened;

    if (probe)
        ++probing;
    jack_status_t status {};
    auto* client = serverName.empty()
                     ? jack_client_open (name, JackNoStartServer, &status)
                     : jack_client_open (name, jack_options_t (JackNoStartServer | JackServerName), &status, serverName.c_str());
    if (probe)
        --probing;
    return client;
}

bool libjackDroppedClients()
{
    return droppedClients.exchange (false);
}

//==============================================================================
JackHardware::Impl::Impl (std::string server)
    : serverName (std::move (server))
{
    worker = std::thread ([this] { run(); });
}

JackHardware::Impl::~Impl()
{
    if (worker.joinable())
        stopWorker();
}

bool JackHardware::Impl::stopWorker()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        quitting = true;
    }
    wake.notify_all();

    std::unique_lock<std::mutex> lock (mutex);
    // It closes every client first: a server that answers lets it go at once.
    const bool back = jobDone.wait_for (lock, 2 * answerTime, [this] { return finished; });
    lock.unlock();

    if (back)
        worker.join();
    else
        worker.detach();
    return back;
}

void JackHardware::Impl::raise (unsigned event)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        events |= event;
    }
    wake.notify_one();
}

void JackHardware::Impl::countXrun()
{
    // Only counted: the graph is the same after an xrun, so nothing is scanned.
    xruns.fetch_add (1);
    {
        const std::lock_guard<std::mutex> lock (mutex);
        ++pendingXruns;
    }
    wake.notify_one();
}

void JackHardware::Impl::run()
{
    using Clock = std::chrono::steady_clock;
    auto nextAttempt = Clock::now();
    // The graph a client reads switches to a new connection at the next
    // cycle, which may come after the notice: each is looked at once more.
    auto recheck = Clock::time_point::max();
    std::unique_lock<std::mutex> lock (mutex);

    for (;;)
    {
        const auto ready = [this]
        {
            return quitting || events != 0 || pendingXruns != 0 || refreshesAsked != refreshesDone || ! jobs.empty();
        };

        // Waits for work; without a server, only until the next attempt to reach one.
        if (monitor == nullptr)
            wake.wait_until (lock, std::min (nextAttempt, recheck), ready);
        else if (recheck != Clock::time_point::max())
            wake.wait_until (lock, recheck, ready);
        else
            wake.wait (lock, ready);

        if (quitting)
            break;

        auto happened = std::exchange (events, 0u);
        const int overloads = std::exchange (pendingXruns, 0);
        const auto asked = refreshesAsked;
        const bool refreshing = asked != refreshesDone;
        std::shared_ptr<Job> job;
        if (! jobs.empty())
        {
            job = jobs.front();
            jobs.pop_front();
        }
        lock.unlock();

        if (! connected.load() && (monitor != nullptr || ! open.empty()))
        {
            closeEverything();
            happened |= serverLostEvent;
        }

        if (job != nullptr)
            runJob (job);

        bool attempted = false;
        if (monitor == nullptr && Clock::now() >= nextAttempt)
        {
            attempted = true;
            if (openMonitor())
                happened |= graphEvent | rateEvent | bufferEvent;
            else
                nextAttempt = Clock::now() + std::chrono::seconds (retrySeconds);
        }

        bool connections = (happened & graphEvent) != 0;
        if ((happened & (connectionEvent | midiConnectionEvent)) != 0)
        {
            restoreConnections();
            connections = true;
            recheck = Clock::now() + std::chrono::milliseconds (250);
        }
        else if (Clock::now() >= recheck)
        {
            restoreConnections();
            connections = true;
            recheck = Clock::time_point::max();
        }

        if (connections && monitor != nullptr)
            keepMidiConnections();

        if ((happened & latencyEvent) != 0 && monitor != nullptr)
            jack_recompute_total_latencies (monitor);

        std::vector<Notice> notices;
        constexpr unsigned changes = graphEvent | rateEvent | bufferEvent | serverLostEvent | clientLostEvent;
        if ((happened & changes) != 0 || refreshing || attempted)
            notices = publish (monitor != nullptr ? scan() : JackSnapshot {}, happened);

        const auto overloaded = overloadNotices (overloads);
        notices.insert (notices.end(), overloaded.begin(), overloaded.end());
        deliver (notices);

        lock.lock();
        refreshesDone = std::max (refreshesDone, asked);
        refreshed.notify_all();
    }

    const auto left = std::exchange (jobs, {});
    lock.unlock();

    closeEverything();

    lock.lock();
    for (const auto& j : left)
        j->done = true; // with kAudioHardwareNotRunningError
    finished = true;
    jobDone.notify_all();
}

void JackHardware::Impl::runJob (const std::shared_ptr<Job>& job)
{
    const auto status = job->work();
    std::function<void()> undo;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        job->status = status;
        job->done = true;
        if (job->abandoned)
            undo = std::move (job->undo);

        // The server answered after all: a fresh scan brings its devices back.
        if (! answering)
        {
            answering = true;
            events |= graphEvent;
        }
    }
    jobDone.notify_all();

    if (undo)
        undo();
}

OSStatus JackHardware::Impl::call (std::function<OSStatus()> work, std::function<void()> undo)
{
    auto job = std::make_shared<Job>();
    job->work = std::move (work);
    job->undo = std::move (undo);

    std::unique_lock<std::mutex> lock (mutex);
    if (quitting || finished)
        return kAudioHardwareNotRunningError;

    if (! answering)
    {
        // Only what releases something is queued for when the server is back.
        if (! job->undo)
        {
            job->abandoned = true;
            jobs.push_back (job);
            wake.notify_one();
        }
        return kAudioHardwareNotRunningError;
    }

    jobs.push_back (job);
    wake.notify_one();
    for (auto heard = answers.load();;)
    {
        if (jobDone.wait_for (lock, answerTime, [&] { return job->done; }))
            return job->status;
        const auto now = answers.load();
        if (now == heard)
            break;
        heard = now;
    }

    // The server does not answer: its devices count as gone until it does.
    job->abandoned = true;
    answering = false;
    snapshot = {};
    lock.unlock();

    std::fprintf (stderr, "Tolvane: the JACK server does not answer\n");
    deliver ({ { kAudioObjectSystemObject,
                 { kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain } } });
    return kAudioHardwareNotRunningError;
}

//==============================================================================
jack_client_t* JackHardware::Impl::openJack (const char* name, bool probe)
{
    // Never while a client of a dead server is held: libjack would free it.
    if (! connected.load() && (monitor != nullptr || ! open.empty()))
        closeEverything();

    auto* client = openClient (name, serverName, probe);

    // The server died and was noticed between our check and the open: the
    // handles held before it are gone.
    if (libjackDroppedClients())
        forgetEverything();
    return client;
}

bool JackHardware::Impl::openMonitor()
{
    monitor = openJack (controlClientName, true);
    if (monitor == nullptr)
        return false;

    monitorClientName = jack_get_client_name (monitor);
    {
        const std::lock_guard<std::mutex> lock (mutex);
        ownNames.insert (monitorClientName);
    }

    jack_set_client_registration_callback (monitor, onClientRegistration, this);
    jack_set_port_registration_callback (monitor, onPortRegistration, this);
    jack_set_port_rename_callback (monitor, onPortRename, this);
    jack_set_port_connect_callback (monitor, onConnection, this);
    jack_set_property_change_callback (monitor, onProperty, this);
    jack_set_sample_rate_callback (monitor, onRate, this);
    jack_set_buffer_size_callback (monitor, onBufferSize, this);
    jack_set_xrun_callback (monitor, onXrun, this);
    jack_on_shutdown (monitor, onShutdown, this);
    jack_on_info_shutdown (monitor, onInfoShutdown, this);
    openMidiPorts();

    connected = true;
    if (jack_activate (monitor) != 0)
    {
        closeMonitor();
        return false;
    }
    return true;
}

void JackHardware::Impl::closeMonitor()
{
    if (monitor == nullptr)
        return;

    jack_client_close (monitor);
    monitor = nullptr;
    connected = false;
    forgetMidiPorts();

    const std::lock_guard<std::mutex> lock (mutex);
    ownNames.erase (monitorClientName);
}

void JackHardware::Impl::closeEverything()
{
    // The I/O clients before the monitor, each deactivated before it is closed.
    for (auto& client : std::exchange (open, {}))
    {
        if (! connected.load())
            client->lost = true;
        client->close();
    }
    closeMonitor();
}

void JackHardware::Impl::forgetEverything()
{
    for (auto& client : std::exchange (open, {}))
        client->forget();

    monitor = nullptr;
    connected = false;
    forgetMidiPorts();
    const std::lock_guard<std::mutex> lock (mutex);
    ownNames.erase (monitorClientName);
    events |= serverLostEvent;
}

void JackHardware::Impl::closeClient (const std::shared_ptr<Client>& client)
{
    open.erase (std::remove (open.begin(), open.end(), client), open.end());
    client->close();
}

OSStatus JackHardware::Impl::openJob (const std::shared_ptr<Client>& client, const std::vector<JackDevice>& members)
{
    auto status = client->open (members);
    if (client->jack != nullptr)
        open.push_back (client);

    // Opening it found the server of the monitor gone: the devices it was
    // made of belong to that server.
    if (status == noErr && monitor == nullptr)
        status = kAudioHardwareNotRunningError;

    if (status != noErr)
    {
        closeClient (client);
        return status;
    }

    const std::lock_guard<std::mutex> lock (mutex);
    clients[client->id] = client;
    return noErr;
}

void JackHardware::Impl::restoreConnections()
{
    int made = 0;
    for (const auto& client : open)
        if (client->running.load() && ! client->lost.load())
            made += client->restoreConnections();

    if (made > 0)
        std::fprintf (stderr, "Tolvane: %d JACK connection%s removed by another program made again\n", made,
                      made == 1 ? "" : "s");
}
} // namespace tl::device
