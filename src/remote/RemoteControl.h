#pragma once

#include "remote/Actions.h"
#include "remote/MidiSurfaces.h"
#include "remote/OscServer.h"

#include <memory>

namespace tl::remote
{
/** A UDP port typed by a person: 1 to 65535 in plain digits; 0 for anything else. */
int portFromText (const juce::String& text);

/** Remote control of the patchbay: OSC and MIDI surfaces. Off until asked
    for; the choice is kept in the controller's state settings, except a
    start with --osc, which holds for that run only.
    Message thread only. */
class RemoteControl final
{
public:
    static constexpr int defaultPort = 9000;

    struct OscSettings
    {
        bool on = false;
        int port = defaultPort;
        bool otherMachines = false; ///< false: this machine only (127.0.0.1)

        bool operator== (const OscSettings& o) const noexcept
        {
            return on == o.on && port == o.port && otherMachines == o.otherMachines;
        }
    };

    explicit RemoteControl (Patchbay& patchbay);
    ~RemoteControl();

    /** The settings in the state file (defaults when absent). */
    OscSettings savedSettings() const;
    /** The settings in effect now. */
    const OscSettings& settings() const noexcept { return current; }

    /** Starts, moves or stops OSC; with `keep`, the settings are saved. */
    void setOsc (const OscSettings& settings, bool keep);
    /** --osc PORT: on, on this machine only, for this run; nothing is saved. */
    void useOscForThisRun (int port);

    /** Whether OSC is asked for but its port could not be opened. */
    bool oscFailed() const noexcept { return current.on && (osc == nullptr || ! osc->isOpen()); }

    /** MIDI from every input, on or off; saved with the state. */
    bool midiOn() const noexcept { return midi != nullptr; }
    void setMidi (bool on);

    /** The short note at the end of the status line; empty while off. */
    juce::String statusNote() const;

    Patchbay& patchbay;
    Actions actions;
    std::unique_ptr<OscServer> osc;
    std::unique_ptr<MidiSurfaces> midi;

private:
    OscSettings current;

    JUCE_DECLARE_NON_COPYABLE (RemoteControl)
};
} // namespace tl::remote
