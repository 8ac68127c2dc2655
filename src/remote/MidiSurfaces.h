#pragma once

#include "device/MidiPorts.h"
#include "remote/Actions.h"
#include "remote/MidiMap.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <map>
#include <memory>
#include <vector>

namespace tl::remote
{
/** MIDI controllers through the system's MIDI (CoreMIDI, ALSA) and the
    audio server's own MIDI ports (JACK): listens to every MIDI input, learns
    and keeps bindings (in their own settings file), drives the controller
    through Actions and sends bound values back to the output of the same
    name. MIDI arrives on its own thread and is only queued there, or is
    taken from the server's ports by a timer; everything else runs on the
    message thread, and nothing of it touches the audio callback. */
class MidiSurfaces final : public juce::ChangeListener,
                           private juce::MidiInputCallback,
                           private juce::AsyncUpdater,
                           private juce::MultiTimer
{
public:
    static constexpr int rescanIntervalMs = 2000;
    /** How often the audio server's MIDI port is looked at (its thread may
        not wake ours): often while a controller moves, less when it rests,
        and twice a second while nothing is connected to it (for a new
        controller on the out port, which is shown every value). */
    static constexpr int hardwarePollMs = 5;
    static constexpr int hardwareIdlePollMs = 25;
    static constexpr int hardwareUnfedPollMs = 500;
    static constexpr double hardwareRestMs = 2000.0;

    /** With `openPorts` false nothing is opened (tests feed receive() themselves);
        with it true, the system's inputs and the audio hardware's own MIDI
        ports, where it has them, are used. */
    explicit MidiSurfaces (Actions& actions, bool openPorts = true);

    /** The system's inputs as `openPorts` says, and the MIDI ports given
        (nullptr for none), which must outlive this. */
    MidiSurfaces (Actions& actions, bool openPorts, device::MidiPorts* hardwarePorts);
    ~MidiSurfaces() override;

    void learn (const MidiTarget& target);
    void forget (const MidiTarget& target);
    bool isBound (const MidiTarget& target) const { return map.bindingOf (target) != nullptr; }
    bool isLearning (const MidiTarget& target) const { return map.learningTarget() && *map.learningTarget() == target; }

    /** The target of a strip's control: its device and first channel. */
    MidiTarget targetOf (MidiTarget::Control control, int device, int channel) const;

    /** One message from the port named `port`, on the message thread. */
    void receive (const juce::String& port, const juce::MidiMessage& message);

    /** Where feedback goes; the output of the same name unless replaced (tests). */
    std::function<void (const std::string& port, const std::vector<std::uint8_t>& bytes)> sendOut;

    /** The names of the inputs listened to. */
    juce::StringArray openInputs() const;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    MidiMap map;

private:
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;
    void handleAsyncUpdate() override;
    void timerCallback (int id) override;

    void apply (const std::vector<MidiAction>& actions);
    void rescan();
    void sendFeedback();
    void saveBindings();
    void sendToOutput (const std::string& port, const std::vector<std::uint8_t>& bytes);
    void takeHardwareMidi();
    /** The next feedback sends every value bound to `port` again, so a controller that arrived starts right. */
    void forgetShownValues (const std::string& port);

    Actions& actions;
    Patchbay& patchbay;
    juce::PropertiesFile settings;
    const bool portsOpen;
    std::vector<std::unique_ptr<juce::MidiInput>> inputs;
    std::map<juce::String, std::unique_ptr<juce::MidiOutput>> outputs;
    device::MidiPorts* const hardwarePorts;
    const std::string hardwarePortName;
    std::uint64_t hardwareOutConnections = 0;
    double hardwareHeardAt = 0.0;

    juce::CriticalSection queueLock;
    std::vector<std::pair<juce::String, juce::MidiMessage>> queue; // guarded by queueLock

    JUCE_DECLARE_NON_COPYABLE (MidiSurfaces)
};
} // namespace tl::remote
