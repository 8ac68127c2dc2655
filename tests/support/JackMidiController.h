#pragma once

// A MIDI controller as a JACK client of the test's own, for the tests of
// Tolvane's JACK MIDI ports: libjack only, so it is the other side as any
// program would be.

#include "device/MidiPorts.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace tl::test
{
/** A MIDI controller as a JACK client in the test process: an "out" port
    that sends what is queued (any length, so system messages can be sent
    too) and, while flooding, controller changes every cycle; an "in" port
    whose messages are kept. */
class MidiController final
{
public:
    using Bytes = std::vector<std::uint8_t>;

    explicit MidiController (const char* name)
    {
        jack_status_t status {};
        client = jack_client_open (name, jack_options_t (JackNoStartServer | JackUseExactName), &status);
        if (client == nullptr)
            return;
        out = jack_port_register (client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        in = jack_port_register (client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback (client, process, this);
        jack_activate (client);
    }

    ~MidiController()
    {
        if (client != nullptr)
            jack_client_close (client);
    }

    bool opened() const { return client != nullptr && in != nullptr && out != nullptr; }

    /** Connects its ports to Tolvane's, as a user would in a patchbay. */
    bool connectTo (const std::pair<std::string, std::string>& tolvane)
    {
        return jack_connect (client, jack_port_name (out), tolvane.first.c_str()) == 0
            && jack_connect (client, tolvane.second.c_str(), jack_port_name (in)) == 0;
    }

    /** Sent whole in one cycle; the test thread only. */
    void send (const std::vector<Bytes>& messages)
    {
        for (const auto& m : messages)
        {
            Message slot;
            slot.size = m.size();
            std::copy (m.begin(), m.end(), slot.data.begin());
            toSend.push (slot);
        }
    }

    /** What arrived since the last call; the test thread only. */
    std::vector<Bytes> heard()
    {
        std::vector<Bytes> all;
        for (Message m; received.pop (m);)
            all.emplace_back (m.data.begin(), m.data.begin() + (long) m.size);
        return all;
    }

    std::atomic<bool> flooding { false };
    static constexpr int floodPerCycle = 16;

private:
    struct Message
    {
        std::size_t size = 0;
        std::array<std::uint8_t, 8> data {};
    };

    jack_client_t* client = nullptr;
    jack_port_t* out = nullptr;
    jack_port_t* in = nullptr;
    device::WaitFreeRing<Message, 4096> toSend, received;
    std::uint8_t floodValue = 0;

    static int process (jack_nframes_t frames, void* arg)
    {
        auto& self = *static_cast<MidiController*> (arg);
        void* outBuffer = jack_port_get_buffer (self.out, frames);
        jack_midi_clear_buffer (outBuffer);
        for (Message m; self.toSend.pop (m);)
            jack_midi_event_write (outBuffer, 0, m.data.data(), m.size);
        for (int i = 0; i < floodPerCycle && self.flooding.load(); ++i)
        {
            const std::uint8_t cc[] = { 0xb0, 7, std::uint8_t (++self.floodValue & 0x7f) };
            jack_midi_event_write (outBuffer, 0, cc, sizeof (cc));
        }

        void* inBuffer = jack_port_get_buffer (self.in, frames);
        const auto count = jack_midi_get_event_count (inBuffer);
        for (std::uint32_t i = 0; i < count; ++i)
        {
            jack_midi_event_t event {};
            if (jack_midi_event_get (&event, inBuffer, i) != 0 || event.size > 8)
                continue;
            Message m;
            m.size = event.size;
            std::memcpy (m.data.data(), event.buffer, event.size);
            self.received.push (m);
        }
        return 0;
    }
};

} // namespace tl::test
