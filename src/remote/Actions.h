#pragma once

#include "controller/Patchbay.h"

#include <juce_events/juce_events.h>

namespace tl::remote
{
/** Carries out what a surface asks for through the controller's operations,
    exactly as the matching gesture in the window: a strip's stereo partner
    follows its channel, levels are clamped by the controller, every change
    is one undo step and saved as usual. A stream of level changes (a fader
    moved on a surface) is one step that ends after a pause of
    `streamPauseMs`, like a drag ends when the mouse is let go.
    Message thread only. */
class Actions final : private juce::Timer
{
public:
    static constexpr int streamPauseMs = 500;

    explicit Actions (Patchbay& patchbay);
    ~Actions() override;

    void setInputVolumeDb (int device, int channel, float dB);
    void setInputTrimDb (int device, int channel, float dB);
    void setOutputVolumeDb (int channel, float dB);
    void setInputMuted (int device, int channel, bool muted);
    void setOutputMuted (int channel, bool muted);
    void setOutputLimiter (int channel, bool on);
    /** Connects or disconnects the strips that hold the two channels. */
    void setRoute (int device, int channel, int output, bool on);
    /** Loads a preset listed in the preset menu, by its name as listed (any
        case); false for a name that is not listed: nothing from outside is
        ever made into a path. */
    bool loadPreset (const juce::String& name);
    /** Loads the preset at `index` in the preset menu's order; false past its end. */
    bool loadPresetAt (int index);
    bool undo();
    bool redo();

    /** Ends a level stream now: what it did becomes one undo step. */
    void endStream();
    bool streamOpen() const noexcept { return streaming; }

    Patchbay& patchbay;

private:
    void level();
    void timerCallback() override;

    bool streaming = false;
};

/** The channels of the strip that holds `channel` among `strips`: both of a
    stereo pair, else the channel alone; none when no strip holds it. */
std::vector<int> stripChannels (const std::vector<core::Strip>& strips, int channel);
} // namespace tl::remote
