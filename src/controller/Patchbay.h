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
    static constexpr int dropoutTimer = 4; ///< the dropout line held back until 10 s after the last

    /** How the audio-input permission is asked for: given the function that
        takes the answer (from any thread, at once or later). */
    using InputAccessRequest = std::function<void (std::function<void (bool)>)>;

    /** Replaces device::requestInputAccess for Patchbays constructed from now
        on, so tests can hold the answer back or refuse; an empty function
        restores the platform's request. Message thread. */
    static void setInputAccessRequest (InputAccessRequest request);

    Patchbay();
    ~Patchbay() override;

    // Layout changes; each is one undo step named by `stepName` unless a
    // gesture or a Step around it is open (PatchbayUndo.cpp).
    void edit (const std::function<void (core::Layout&)>& change, const char* stepName = "layout change");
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

    // Undo (PatchbayUndo.cpp)
    /** Everything one undo step puts back. */
    struct Snapshot
    {
        juce::String text; ///< the layout text
        juce::String preset;
        bool modified = false;
    };

    /** Holds the changes made while it lives together as one undo step: the
        outermost open Step (or gesture) records them when it closes. A name
        given here names the step unless an outer one already has a name. */
    class Step final
    {
    public:
        Step (Patchbay& owner, const char* name);
        ~Step();

    private:
        Patchbay& owner;
        JUCE_DECLARE_NON_COPYABLE (Step)
    };

    /** A gesture (a drag from press to release) is one undo step however
        many changes it makes; the first change names it. */
    void beginGesture();
    void endGesture();
    /** Takes back or redoes one step; false when there is none. */
    bool undo();
    bool redo();
    /** What undo() and redo() would take back or do again; empty when nothing. */
    juce::String undoName() const;
    juce::String redoName() const;
    /** Puts a layout, its preset and its modified flag back through the
        normal path: route table, reconcile, save timer, broadcast. */
    void restore (const Snapshot& snapshot);

    /** At least 100 steps, and more while they stay below 8 MB of layout text. */
    juce::UndoManager undoManager { 8 << 20, 100 };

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
    juce::uint32 lastDropoutLine = 0; ///< when the terminal last heard of dropouts (ms counter); message thread

    /** The terminal line with the running total: at most one every 10 s,
        the last total always told. Message thread. */
    void tellDropouts();

    /** Input and output channel counts of the session's devices when it
        started: its slot maps are only right while these hold. */
    std::vector<std::pair<int, int>> sessionChannelCounts;

    int openSteps = 0;
    Snapshot stepBefore;
    juce::String openStepName;

    Snapshot snapshot() const;
    void openStep (const char* name);
    void closeStep();
    /** Records what changed since stepBefore under openStepName; starts anew from now. */
    void recordStep();
    /** Runs a whole-layout change (preset, new layout) as a step of its own,
        also in the middle of a gesture. */
    void separateStep (const juce::String& name, const std::function<void()>& change);
    bool takeStep (bool forward);

    /** Names and channel counts follow the devices present; channels are
        only ever added. */
    static void refreshLayout (core::Layout& target, const std::vector<device::DeviceInfo>& present);
    /** Whether the layout differs from the preset as loading it now would
        make it (after following the devices present). */
    bool differsFromPreset (const juce::String& name) const;

    /** Marks the layout modified, restarts the save timer, broadcasts. */
    void changed();
    void loadAtStartup();
    void replaceLayout (core::Layout replacement, const juce::String& presetName);
    juce::String runningStatus (const juce::StringArray& missingInputs) const;
    std::string startSession (const device::Session::Config& config);

    JUCE_DECLARE_WEAK_REFERENCEABLE (Patchbay)
    JUCE_DECLARE_NON_COPYABLE (Patchbay)
};
} // namespace tl
