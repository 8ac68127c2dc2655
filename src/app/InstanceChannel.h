#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

namespace tl
{
/** How a later start of the program fared with the running instance. */
enum class HandOver
{
    noInstance, ///< nothing listens: no instance runs for this user
    loaded,     ///< the running instance loaded the preset
    missing,    ///< the running instance has no such preset
    failed      ///< something listens but gave no proper answer
};

/** The running instance's door for later starts: a local socket in a folder
    of the support folder that only this user can enter. A later start asks it
    to load a preset and learns whether it did. What arrives is read as
    untrusted: one short line, "preset " and a name, nothing else. */
class InstanceServer final : private juce::Thread
{
public:
    /** Loads the preset; called on the message thread; true when it was loaded. */
    using PresetHandler = std::function<bool (const juce::String& name)>;

    explicit InstanceServer (PresetHandler handler);
    ~InstanceServer() override;

    /** Whether the socket is open; without it later starts cannot reach us. */
    bool listening() const noexcept { return listenFd >= 0; }

private:
    void run() override;
    void serve (int connection);
    /** Asks the message thread; false when it does not answer before we stop. */
    bool askMessageThread (const juce::String& name);

    PresetHandler handler;
    std::shared_ptr<std::atomic<bool>> alive;
    int listenFd = -1;

    JUCE_DECLARE_NON_COPYABLE (InstanceServer)
};

/** Hands a preset name to the running instance and waits for its answer. */
HandOver handPresetToRunningInstance (const juce::String& name);

/** Where the socket lives: "Instance/socket" in the support folder. */
juce::File instanceSocketFile();

/** Whether `request` is one well-formed preset request; the name goes to `name`. */
bool parseInstanceRequest (const juce::MemoryBlock& request, juce::String& name);
} // namespace tl
