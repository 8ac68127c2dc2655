#pragma once

#include "controller/AppFolders.h"
#include "core/Layout.h"
#include "device/DeviceQueries.h"
#include "device/MixState.h"
#include "device/Session.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tl
{
/** The one controller: owns the layout, the mix state, the session, the
    devices present, the status line and the state settings. Views read its
    members and change the layout only through its operations.
    Message thread only, except where said otherwise. */
class Patchbay final : public juce::ChangeBroadcaster,
                       public juce::MultiTimer,
                       public juce::AsyncUpdater
{
public:
    static constexpr int reconcileTimer = 1;
    static constexpr int saveTimer = 3;

    /** How the audio-input permission is asked for: given the function that
        takes the answer (from any thread, at once or later). */
    using InputAccessRequest = std::function<void (std::function<void (bool)>)>;

    /** Replaces device::requestInputAccess for Patchbays constructed from now
        on, so tests can hold the answer back or refuse; an empty function
        restores the platform's request. Message thread. */
    static void setInputAccessRequest (InputAccessRequest request);

    Patchbay();
    ~Patchbay() override;

    // Layout changes
    void edit (const std::function<void (core::Layout&)>& change);
    void clearRoutes();
    void setInputTrimDb (int device, int channel, float dB);
    void setInputVolumeDb (int device, int channel, float dB);
    void setOutputVolumeDb (int channel, float dB);
    void setInputMuted (int device, int channel, bool muted);
    void setOutputMuted (int channel, bool muted);
    void setOutputLimiter (int channel, bool on);

    // Persistence and presets
    void save();
    bool savePreset (const juce::String& name);
    void setDefaultPreset (const juce::String& name);
    bool loadPreset (const juce::String& name);
    void deletePreset (const juce::String& name);
    void newLayout();

    // Device side
    void reconcile();
    void sendLayout();
    int slotOf (int device) const;

    void timerCallback (int id) override;
    void handleAsyncUpdate() override;

    device::MixState mix;
    core::Layout layout;
    juce::String currentPreset;
    bool modified = false;
    std::vector<device::DeviceInfo> devices;
    juce::String status;
    bool inputAccessKnown = false;
    bool inputAccessGranted = false;
    juce::PropertiesFile state;
    std::unique_ptr<device::Session> session;
    /** Overloads (dropouts) the hardware reported since start. Any thread. */
    std::atomic<int> dropouts { 0 };

    /** Files found unreadable at start-up and moved aside, so that no save
        replaced them; the main view tells the user and empties the list. */
    std::vector<folders::KeptFile> unreadableFiles;

private:
    struct DeviceListRegistration;
    std::unique_ptr<DeviceListRegistration> deviceListListener;
    std::unique_ptr<DeviceListRegistration> overloadListener;
    std::atomic<bool> dropoutBroadcastPending { false };

    /** Input and output channel counts of the session's devices when it
        started: its slot maps are only right while these hold. */
    std::vector<std::pair<int, int>> sessionChannelCounts;

    /** Marks the layout modified, restarts the save timer, broadcasts. */
    void changed();
    void loadAtStartup();
    void replaceLayout (core::Layout replacement, const juce::String& presetName);
    juce::String runningStatus (const juce::StringArray& missingInputs) const;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Patchbay)
    JUCE_DECLARE_NON_COPYABLE (Patchbay)
};
} // namespace tl
