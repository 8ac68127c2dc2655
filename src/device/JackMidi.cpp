// Tolvane's MIDI ports for remote control, on the monitoring client: the
// process callback that copies messages between them and two wait-free
// rings, and the message thread's side of those rings.

#include "device/JackInternal.h"

#include <jack/midiport.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace tl::device
{
void JackHardware::Impl::openMidiPorts()
{
    auto* in = jack_port_register (monitor, midiInName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    auto* out = jack_port_register (monitor, midiOutName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);

    // Without them the client still watches the graph; remote control by
    // JACK MIDI is what goes missing.
    if (in == nullptr || out == nullptr)
        std::fprintf (stderr, "Tolvane: could not register the JACK MIDI ports\n");

    {
        const std::lock_guard<std::mutex> lock (mutex);
        midiInPort = in != nullptr ? jack_port_name (in) : "";
        midiOutPort = out != nullptr ? jack_port_name (out) : "";
    }
    midiClient = monitor;
    midiIn = in;
    midiOut = out;
    jack_set_process_callback (monitor, &Impl::processMidi, this);

    // A new server: what the ports were connected to before is made again
    // as the other ports show up.
    for (auto& c : std::exchange (midiConnections, {}))
        if (std::find (midiToReconnect.begin(), midiToReconnect.end(), c) == midiToReconnect.end())
            midiToReconnect.push_back (std::move (c));
}

void JackHardware::Impl::keepMidiConnections()
{
    auto* in = midiIn.load();
    auto* out = midiOut.load();
    if (in == nullptr || out == nullptr)
        return;

    int made = 0;
    midiToReconnect.erase (std::remove_if (midiToReconnect.begin(), midiToReconnect.end(),
                                           [&] (const std::pair<std::string, std::string>& c)
                                           {
                                               const bool toIn = c.first == midiInName;
                                               if (jack_port_by_name (monitor, c.second.c_str()) == nullptr)
                                                   return false; // not back yet
                                               const std::string own = jack_port_name (toIn ? in : out);
                                               const auto status = toIn ? jack_connect (monitor, c.second.c_str(), own.c_str())
                                                                        : jack_connect (monitor, own.c_str(), c.second.c_str());
                                               made += status == 0 ? 1 : 0;
                                               // Made, or made already by someone else; a port
                                               // not yet active is tried again at the next change.
                                               return status == 0 || status == EEXIST;
                                           }),
                           midiToReconnect.end());
    if (made > 0)
        std::fprintf (stderr, "Tolvane: %d JACK MIDI connection%s from before the server went made again\n", made,
                      made == 1 ? "" : "s");

    midiConnections.clear();
    for (auto* port : { in, out })
    {
        const char** others = jack_port_get_all_connections (monitor, port);
        if (others == nullptr)
            continue;
        for (std::size_t k = 0; others[k] != nullptr; ++k)
            midiConnections.emplace_back (port == in ? midiInName : midiOutName, others[k]);
        jack_free (others);
    }
}

void JackHardware::Impl::forgetMidiPorts()
{
    midiClient = nullptr;
    midiIn = nullptr;
    midiOut = nullptr;
    midiInFed = false;
    const std::lock_guard<std::mutex> lock (mutex);
    midiInPort.clear();
    midiOutPort.clear();
}

int JackHardware::Impl::processMidi (jack_nframes_t frames, void* arg)
{
    auto& impl = *static_cast<Impl*> (arg);
    return uncancellable ([&impl, frames] { return impl.runMidiCycle (frames); });
}

int JackHardware::Impl::runMidiCycle (jack_nframes_t frames) noexcept
{
    auto* const inPort = midiIn.load (std::memory_order_relaxed);
    auto* const outPort = midiOut.load (std::memory_order_relaxed);

    if (inPort != nullptr && midiListening.load (std::memory_order_relaxed))
    {
        void* in = jack_port_get_buffer (inPort, frames);
        const auto count = jack_midi_get_event_count (in);
        for (std::uint32_t i = 0; i < count; ++i)
        {
            jack_midi_event_t event {};
            if (jack_midi_event_get (&event, in, i) != 0)
                continue;

            // Channel messages only: system exclusive, clock and sensing
            // would fill the ring with what nothing can be bound to.
            if (event.size == 0 || event.size > 3 || event.buffer[0] < 0x80 || event.buffer[0] >= 0xf0)
                continue;

            MidiBytes message;
            message.size = std::uint8_t (event.size);
            std::memcpy (message.data.data(), event.buffer, event.size);
            if (! midiReceived.push (message))
                break; // full: the rest of this cycle is dropped, as a busy cable would
        }
    }

    // JACK hands out an output's buffer uncleared: it is emptied every cycle,
    // or the last cycle's messages would go out again.
    if (outPort != nullptr)
    {
        void* out = jack_port_get_buffer (outPort, frames);
        jack_midi_clear_buffer (out);

        MidiBytes message;
        while (midiToSend.peek (message))
        {
            if (jack_midi_event_write (out, 0, message.data.data(), message.size) != 0)
                break; // the buffer is full: the rest goes next cycle
            midiToSend.drop();
        }
    }

    return 0;
}

void JackHardware::Impl::noteConnection (jack_port_id_t a, jack_port_id_t b, bool made)
{
    auto* const client = midiClient.load();
    auto* const in = midiIn.load();
    auto* const out = midiOut.load();
    if (client == nullptr || in == nullptr || out == nullptr)
        return;

    const auto* from = jack_port_by_id (client, a);
    const auto* to = jack_port_by_id (client, b);
    if (made && (from == out || to == out))
        midiOutConnected.fetch_add (1);
    if (to == in)
        midiInFed = jack_port_connected (in) > 0;
    if (from == in || from == out || to == in || to == out)
        raise (midiConnectionEvent);
}

//==============================================================================
void JackHardware::listenToMidi (bool listen)
{
    if (listen && ! impl->midiListening.load())
    {
        // Nothing is added while not listening, so what is there is old.
        MidiBytes stale;
        while (impl->midiReceived.pop (stale))
        {
        }
    }
    impl->midiListening = listen;
}

std::size_t JackHardware::receiveMidi (MidiBytes* into, std::size_t max)
{
    std::size_t taken = 0;
    while (taken < max && impl->midiReceived.pop (into[taken]))
        ++taken;
    return taken;
}

bool JackHardware::sendMidi (const MidiBytes& message)
{
    // Queued while no server answers, it would go out long after it was true.
    if (message.size == 0 || message.size > message.data.size() || ! impl->connected.load())
        return false;
    return impl->midiToSend.push (message);
}

std::uint64_t JackHardware::midiOutConnections() const
{
    return impl->midiOutConnected.load();
}

bool JackHardware::midiInConnected() const
{
    return impl->midiInFed.load();
}

std::pair<std::string, std::string> JackHardware::midiPortNames() const
{
    if (! impl->connected.load())
        return {};
    const std::lock_guard<std::mutex> lock (impl->mutex);
    return { impl->midiInPort, impl->midiOutPort };
}
} // namespace tl::device
