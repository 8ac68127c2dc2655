/*
 * Switches the OSC server and the MIDI surfaces on and off and keeps the choice in the state
 * settings. Startup, the single-run option and later changes all go through setOsc(), which
 * replaces the server only when something differs or the last attempt failed. Both kinds of
 * surface work on the one `actions` object.
 */
#include "remote/RemoteControl.h"

#include <cstdio>

namespace tl::remote
{
namespace
{
constexpr const char* oscOnKey = "oscOn";
constexpr const char* oscPortKey = "oscPort";
constexpr const char* oscOtherMachinesKey = "oscOtherMachines";
constexpr const char* midiOnKey = "midiOn";
} // namespace

int portFromText (const juce::String& text)
{
    const auto trimmed = text.trim();

    // Five characters at most keep the conversion from overflowing; 70000 gets through here and is
    // refused by the range check.
    if (trimmed.isEmpty() || trimmed.length() > 5 || ! trimmed.containsOnly ("0123456789"))
        return 0;

    const auto port = trimmed.getIntValue();
    return port >= 1 && port <= 65535 ? port : 0;
}

RemoteControl::RemoteControl (Patchbay& p)
    : patchbay (p),
      actions (p)
{
    // Nothing is saved, as these values have just been read from the state.
    setOsc (savedSettings(), false);

    if (patchbay.state.getBoolValue (midiOnKey, false))
        setMidi (true);
}

RemoteControl::~RemoteControl()
{
    // The surfaces go first, so neither can start another action after endStream().
    midi.reset();
    osc.reset();
    actions.endStream();
}

RemoteControl::OscSettings RemoteControl::savedSettings() const
{
    OscSettings saved;
    saved.on = patchbay.state.getBoolValue (oscOnKey, false);
    saved.port = patchbay.state.getIntValue (oscPortKey, defaultPort);
    saved.otherMachines = patchbay.state.getBoolValue (oscOtherMachinesKey, false);

    if (saved.port < 1 || saved.port > 65535)
        saved.port = defaultPort;

    return saved;
}

void RemoteControl::setOsc (const OscSettings& settings, bool keep)
{
    if (keep)
    {
        patchbay.state.setValue (oscOnKey, settings.on);
        patchbay.state.setValue (oscPortKey, settings.port);
        patchbay.state.setValue (oscOtherMachinesKey, settings.otherMachines);
        patchbay.state.saveIfNeeded();
    }

    // A server already open as asked stays, with its subscribers.
    if (settings == current && (osc != nullptr) == settings.on && ! oscFailed())
        return;

    // The old server must let go of its port before the new one binds, since port reuse is off and
    // the number may be the same.
    osc.reset();
    current = settings;

    if (settings.on)
    {
        osc = std::make_unique<OscServer> (actions, settings.port, settings.otherMachines);

        // The failed server is kept. oscFailed() then reports it, and asking again with the same
        // settings makes a new attempt.
        if (! osc->isOpen())
            std::fprintf (stderr, "Tolvane: could not open the OSC port %d; remote control is off.\n", settings.port);
    }

    // The status line shows whether remote control is on.
    patchbay.sendChangeMessage();
}

void RemoteControl::useOscForThisRun (int port)
{
    setOsc ({ true, port, false }, false);
}

void RemoteControl::setMidi (bool on)
{
    // Saved before the early return, so the choice is stored even if nothing has to be switched.
    patchbay.state.setValue (midiOnKey, on);
    patchbay.state.saveIfNeeded();

    if (on == midiOn())
        return;

    midi = on ? std::make_unique<MidiSurfaces> (actions) : nullptr;
    patchbay.sendChangeMessage();
}

juce::String RemoteControl::statusNote() const
{
    juce::StringArray notes;

    // Failure is tested first because `current.on` is true in that case as well.
    if (oscFailed())
        notes.add ("OSC port " + juce::String (current.port) + " busy");
    else if (current.on)
        notes.add ("OSC " + juce::String (current.port) + (current.otherMachines ? " (network)" : ""));

    if (midi != nullptr)
        notes.add (midi->map.learningTarget() ? "MIDI: move a control to learn" : "MIDI");

    return notes.joinIntoString (", ");
}
} // namespace tl::remote
