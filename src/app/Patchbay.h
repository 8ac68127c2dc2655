#pragma once

#include "core/Layout.h"
#include "device/DeviceQueries.h"
#include "device/MixState.h"
#include "device/Session.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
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

private:
    struct DeviceListRegistration;
    std::unique_ptr<DeviceListRegistration> deviceListListener;

    void changed();

    JUCE_DECLARE_WEAK_REFERENCEABLE (Patchbay)
    JUCE_DECLARE_NON_COPYABLE (Patchbay)
};
} // namespace tl
