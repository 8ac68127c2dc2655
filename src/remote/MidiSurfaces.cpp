/*
 * Turns MIDI from controllers into Actions calls and sends mixer values back to them. System
 * inputs queue their messages under queueLock and wake the message thread, while the hardware
 * ports are polled by a timer; both paths meet in receive(), where the map answers with actions
 * that apply() carries out. Patchbay changes come back through sendFeedback(), which hands the
 * map's messages to sendOut. The map and the port lists belong to the message thread, so only the
 * queue needs a lock.
 */
#include "remote/MidiSurfaces.h"

#include "controller/AppFolders.h"
#include "device/AudioHardware.h"

#include <array>

namespace tl::remote
{
namespace
{
using Control = MidiTarget::Control;

constexpr const char* bindingsKey = "bindings";
// Bounds memory while the message thread is busy; messages past this are dropped.
constexpr std::size_t maxQueued = 4096;
constexpr int learnTickMs = 50;
constexpr int rescanTimer = 1;
constexpr int learnTimer = 2;
constexpr int hardwareTimer = 3;
} // namespace

MidiSurfaces::MidiSurfaces (Actions& a, bool openPorts)
    : MidiSurfaces (a, openPorts, openPorts ? device::hardware().midiPorts() : nullptr)
{
}

MidiSurfaces::MidiSurfaces (Actions& a, bool openPorts, device::MidiPorts* hardware)
    : actions (a),
      patchbay (a.patchbay),
      settings (folders::settingsOptions ("Tolvane MIDI")),
      portsOpen (openPorts),
      hardwarePorts (hardware),
      hardwarePortName (hardware != nullptr ? hardware->midiPortName() : std::string())
{
    // Bindings are loaded and sendOut is set before any port opens, because rescan() may send
    // feedback at once and needs both.
    map.fromText (settings.getValue (bindingsKey).toStdString());
    sendOut = [this] (const std::string& port, const std::vector<std::uint8_t>& bytes) { sendToOutput (port, bytes); };
    patchbay.addChangeListener (this);

    if (portsOpen)
    {
        rescan();
        startTimer (rescanTimer, rescanIntervalMs);
    }

    if (hardwarePorts != nullptr)
    {
        hardwarePorts->listenToMidi (true);
        // Noted before the first poll, so takeHardwareMidi() does not take the present connections
        // for a change and send every value twice.
        hardwareOutConnections = hardwarePorts->midiOutConnections();
        startTimer (hardwareTimer, hardwareIdlePollMs);
        // Whatever is connected now is shown every bound value.
        forgetShownValues (hardwarePortName);
        sendFeedback();
    }
}

MidiSurfaces::~MidiSurfaces()
{
    stopTimer (rescanTimer);
    stopTimer (learnTimer);
    stopTimer (hardwareTimer);

    if (hardwarePorts != nullptr)
        hardwarePorts->listenToMidi (false);

    for (auto& input : inputs)
        input->stop();

    inputs.clear();
    // Comes after the inputs are gone: while one still ran, its thread could trigger a new update
    // after this cancel.
    cancelPendingUpdate();
    patchbay.removeChangeListener (this);
    outputs.clear();
}

// Output controls ignore the device and take the layout's one output uid. For an input control, a
// device outside the list gives an empty uid: with two inputs, device 2 does. The channel is
// passed on as it is.
MidiTarget MidiSurfaces::targetOf (Control control, int device, int channel) const
{
    const auto& layout = patchbay.layout;
    MidiTarget target { control, {}, channel };
    target.uid = target.isInput() ? (juce::isPositiveAndBelow (device, (int) layout.inputs.size()) ? layout.inputs[(size_t) device].uid : std::string())
                                  : layout.outputUid;
    return target;
}

void MidiSurfaces::learn (const MidiTarget& target)
{
    map.learn (target);
    // Learning can also end inside map.tick(), without another message, so the timer has to call
    // it until it does.
    startTimer (learnTimer, learnTickMs);
    patchbay.sendChangeMessage(); // the status line asks for a control to be moved
}

void MidiSurfaces::forget (const MidiTarget& target)
{
    if (isLearning (target))
    {
        // The learn timer is left running; its next tick finds no target and stops it.
        map.cancelLearning();
        patchbay.sendChangeMessage();
    }

    if (map.forget (target))
        saveBindings();
}

juce::StringArray MidiSurfaces::openInputs() const
{
    juce::StringArray names;

    for (const auto& input : inputs)
        names.add (input->getName());

    if (hardwarePorts != nullptr)
        names.add (juce::String::fromUTF8 (hardwarePortName.c_str()));

    return names;
}

void MidiSurfaces::rescan()
{
   #if JUCE_LINUX
    // Without ALSA's sequencer every look for ports would only print ALSA's complaint.
    if (! juce::File ("/dev/snd/seq").exists())
        return;
   #endif

    // Outputs found missing are looked for again.
    for (auto it = outputs.begin(); it != outputs.end();)
        it = it->second == nullptr ? outputs.erase (it) : std::next (it);

    // Every input is listened to; ones that went are closed, new ones opened.
    const auto available = juce::MidiInput::getAvailableDevices();

    // Inputs are matched by identifier, not by name, so two controllers of the same name are kept
    // apart. One that went is stopped before it is destroyed.
    inputs.erase (std::remove_if (inputs.begin(), inputs.end(), [&] (const std::unique_ptr<juce::MidiInput>& input)
                                  {
                                      const bool gone = std::none_of (available.begin(), available.end(),
                                                                      [&] (const juce::MidiDeviceInfo& d) { return d.identifier == input->getIdentifier(); });
                                      if (gone)
                                          input->stop();
                                      return gone;
                                  }),
                  inputs.end());

    bool arrived = false;

    for (const auto& device : available)
    {
        const bool open = std::any_of (inputs.begin(), inputs.end(),
                                       [&] (const std::unique_ptr<juce::MidiInput>& input) { return input->getIdentifier() == device.identifier; });

        if (! open)
        {
            // A device that cannot be opened yields null and stays out of the list, so the next
            // scan tries it again.
            if (auto input = juce::MidiInput::openDevice (device.identifier, this))
            {
                input->start();
                inputs.push_back (std::move (input));

                // A controller plugged in (or found at start) is shown every
                // value it is bound to, so its faders and lights start right.
                forgetShownValues (device.name.toStdString());

                arrived = true;
            }
        }
    }

    if (arrived)
        sendFeedback();
}

// Clock alone comes 24 times per quarter note, 48 times a second at 120 BPM, so it is turned away
// here with SysEx and active sensing before it can crowd the queue.
void MidiSurfaces::handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message)
{
    // The MIDI thread: queue and hand over, nothing more.
    if (message.isSysEx() || message.isActiveSense() || message.isMidiClock())
        return;

    {
        const juce::ScopedLock lock (queueLock);

        if (queue.size() >= maxQueued)
            return;

        // The name is stored rather than the source pointer, because rescan() may destroy the
        // input before the queue is read.
        queue.emplace_back (source != nullptr ? source->getName() : juce::String(), message);
    }

    // Triggers that come before the update has run merge into one call, so handleAsyncUpdate()
    // must empty the whole queue.
    triggerAsyncUpdate();
}

void MidiSurfaces::handleAsyncUpdate()
{
    std::vector<std::pair<juce::String, juce::MidiMessage>> arrived;
    {
        const juce::ScopedLock lock (queueLock);
        // Swapping holds the lock for a moment only; the actions then run without blocking the
        // MIDI thread.
        arrived.swap (queue);
    }

    for (const auto& [port, message] : arrived)
        receive (port, message);
}

void MidiSurfaces::receive (const juce::String& port, const juce::MidiMessage& message)
{
    // Compared again after the map has seen the message, to notice the one that ends a learn;
    // bindings are written then and not on each fader move.
    const bool wasLearning = map.learningTarget().has_value();
    apply (map.receive (port.toStdString(), message.getRawData(), message.getRawDataSize(),
                        juce::Time::getMillisecondCounterHiRes()));

    if (wasLearning && ! map.learningTarget())
        saveBindings();
}

void MidiSurfaces::forgetShownValues (const std::string& port)
{
    for (auto& binding : map.bindings)
        if (binding.source.port == port)
            binding.lastValue = -1;
}

void MidiSurfaces::takeHardwareMidi()
{
    // Bounded per tick, so a flood cannot hold the message thread; the rest
    // waits in the ring for the next one.
    std::array<device::MidiBytes, 256> arrived;
    const auto count = hardwarePorts->receiveMidi (arrived.data(), arrived.size());
    const auto port = juce::String::fromUTF8 (hardwarePortName.c_str());

    for (std::size_t i = 0; i < count; ++i)
        receive (port, juce::MidiMessage (arrived[i].data.data(), (int) arrived[i].size));

    const auto now = juce::Time::getMillisecondCounterHiRes();
    if (count > 0)
        hardwareHeardAt = now;
    // A message sets hardwareHeardAt to now, so the difference is 0 and polling goes to 5 ms at
    // once. After 2000 ms of silence it falls to 25 ms, or to 500 ms when nothing is connected to
    // the in port.
    const int interval = now - hardwareHeardAt < hardwareRestMs ? hardwarePollMs
                       : hardwarePorts->midiInConnected()                ? hardwareIdlePollMs
                                                                         : hardwareUnfedPollMs;
    if (getTimerInterval (hardwareTimer) != interval)
        startTimer (hardwareTimer, interval);

    // A controller connected to the out port (or the port back with its
    // server) is shown every value it is bound to, so it starts right.
    if (const auto connections = hardwarePorts->midiOutConnections(); connections != hardwareOutConnections)
    {
        // Any difference counts, and it is stored first so that one change sends the values once.
        hardwareOutConnections = connections;
        forgetShownValues (hardwarePortName);
        sendFeedback();
    }
}

void MidiSurfaces::timerCallback (int id)
{
    if (id == rescanTimer)
    {
        rescan();
    }
    else if (id == hardwareTimer)
    {
        takeHardwareMidi();
    }
    else if (id == learnTimer)
    {
        if (map.learningTarget())
        {
            // A learn can complete here without a new message, so the save done in receive() is
            // needed here too.
            apply (map.tick (juce::Time::getMillisecondCounterHiRes()));

            if (! map.learningTarget())
                saveBindings();
        }

        // Tested apart from the block above, because receive() or forget() may have ended the
        // learn since the last tick.
        if (! map.learningTarget())
            stopTimer (learnTimer);
    }
}

void MidiSurfaces::apply (const std::vector<MidiAction>& list)
{
    const auto& layout = patchbay.layout;

    for (const auto& action : list)
    {
        if (action.kind == MidiAction::Kind::program)
        {
            actions.loadPresetAt (action.program);
            continue;
        }

        if (action.kind == MidiAction::Kind::learned)
        {
            patchbay.sendChangeMessage(); // menus and feedback catch up
            continue;
        }

        // A target with no place in the current layout is skipped while its binding stays, so it
        // works again once it has one. The indexing below relies on this check.
        const auto place = placeOf (action.target, layout);

        if (! place)
            continue;

        const auto [device, channel] = *place;
        const auto control = action.target.control;
        const auto dB = levelDb (control, action.position);

        // A pressed note turns the switch the other way from what it is now.
        bool on = action.on;
        if (action.kind == MidiAction::Kind::toggle)
        {
            // An unmuted input gives true and is muted; the next press finds it muted and gives
            // false. Levels have no state to flip and do not use this value.
            on = control == Control::inputMute     ? ! layout.inputs[(size_t) device].channels[(size_t) channel].muted
               : control == Control::outputMute    ? ! layout.outputs[(size_t) channel].muted
               : control == Control::outputLimiter ? ! layout.outputs[(size_t) channel].limiter
                                                   : false;
        }

        switch (control)
        {
            case Control::inputVolume:   actions.setInputVolumeDb (device, channel, dB); break;
            case Control::inputTrim:     actions.setInputTrimDb (device, channel, dB); break;
            case Control::inputMute:     actions.setInputMuted (device, channel, on); break;
            case Control::outputVolume:  actions.setOutputVolumeDb (channel, dB); break;
            case Control::outputMute:    actions.setOutputMuted (channel, on); break;
            case Control::outputLimiter: actions.setOutputLimiter (channel, on); break;
        }
    }
}

void MidiSurfaces::changeListenerCallback (juce::ChangeBroadcaster*)
{
    sendFeedback();
}

void MidiSurfaces::sendFeedback()
{
    const auto& layout = patchbay.layout;
    const auto bound = map.bindings; // feedback() updates the entries as it goes

    for (const auto& binding : bound)
    {
        const auto& target = binding.target;
        const auto place = placeOf (target, layout);

        if (! place)
            continue;

        const auto [device, channel] = *place;
        float position = 0.0f;

        // The way back from apply(): levels go from dB to a position through levelPosition(),
        // while switches are 1 when muted or limiting and 0 otherwise.
        switch (target.control)
        {
            case Control::inputVolume:   position = levelPosition (target.control, layout.inputs[(size_t) device].channels[(size_t) channel].volumeDb); break;
            case Control::inputTrim:     position = levelPosition (target.control, layout.inputs[(size_t) device].channels[(size_t) channel].trimDb); break;
            case Control::inputMute:     position = layout.inputs[(size_t) device].channels[(size_t) channel].muted ? 1.0f : 0.0f; break;
            case Control::outputVolume:  position = levelPosition (target.control, layout.outputs[(size_t) channel].volumeDb); break;
            case Control::outputMute:    position = layout.outputs[(size_t) channel].muted ? 1.0f : 0.0f; break;
            case Control::outputLimiter: position = layout.outputs[(size_t) channel].limiter ? 1.0f : 0.0f; break;
        }

        // sendOut is public and may be empty; calling an empty std::function would throw.
        for (const auto& message : map.feedback (target, position))
            if (sendOut)
                sendOut (message.port, message.bytes);
    }
}

void MidiSurfaces::sendToOutput (const std::string& port, const std::vector<std::uint8_t>& bytes)
{
    if (hardwarePorts != nullptr && port == hardwarePortName)
    {
        device::MidiBytes message;

        // The message must fit the fixed array; an empty or longer one is dropped whole rather
        // than cut.
        if (bytes.empty() || bytes.size() > message.data.size())
            return;

        message.size = (std::uint8_t) bytes.size();
        std::copy (bytes.begin(), bytes.end(), message.data.begin());
        hardwarePorts->sendMidi (message);
        return;
    }

    const auto name = juce::String::fromUTF8 (port.c_str());
    auto found = outputs.find (name);

    if (found == outputs.end())
    {
        std::unique_ptr<juce::MidiOutput> output;

        for (const auto& device : juce::MidiOutput::getAvailableDevices())
            if (device.name == name)
                output = juce::MidiOutput::openDevice (device.identifier);

        // Remembered even when there is none, so a controller without an
        // output costs no search per change; a rescan of the inputs retries.
        found = outputs.emplace (name, std::move (output)).first;
    }

    // A null entry is an output known to be missing; its feedback is dropped until rescan()
    // removes the entry.
    if (found->second != nullptr)
        found->second->sendMessageNow (juce::MidiMessage (bytes.data(), (int) bytes.size()));
}

void MidiSurfaces::saveBindings()
{
    // setValue() changes the settings in memory only; saveIfNeeded() writes the file now, so a
    // later crash does not lose the binding.
    settings.setValue (bindingsKey, juce::String (map.toText()));
    settings.saveIfNeeded();
    patchbay.sendChangeMessage();
}
} // namespace tl::remote
