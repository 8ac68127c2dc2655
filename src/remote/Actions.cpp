/*
 * Turns requests from a remote surface into patchbay calls, widening a channel to its whole strip
 * on the way. Level changes share one open gesture: the first opens it, and each one restarts a
 * timer whose firing closes it. Everything else closes that gesture before it touches the
 * patchbay, so `streaming` is true exactly while a gesture begun here is open.
 */
#include "remote/Actions.h"

#include "controller/AppFolders.h"

namespace tl::remote
{
// The first strip that holds the channel decides. For a stereo strip on 2 and 3, asking for 3
// gives 2 and 3. An empty result makes the loops of the callers do nothing.
std::vector<int> stripChannels (const std::vector<core::Strip>& strips, int channel)
{
    for (const auto& strip : strips)
    {
        if (strip.channel == channel || strip.channel2 == channel)
            return strip.isStereo() ? std::vector<int> { strip.channel, strip.channel2 } : std::vector<int> { channel };
    }

    return {};
}

Actions::Actions (Patchbay& owner) : patchbay (owner) {}

// A gesture still open is closed here, which calls the patchbay, so the patchbay must outlive this
// object.
Actions::~Actions()
{
    endStream();
}

void Actions::level()
{
    if (! streaming)
    {
        patchbay.beginGesture();
        streaming = true;
    }

    // Starting a running timer begins its wait anew: changes at 0, 300 and 700 ms end the stream
    // at about 1200 ms.
    startTimer (streamPauseMs);
}

void Actions::endStream()
{
    stopTimer();

    if (streaming)
    {
        // Cleared before the call, so that should `endGesture` lead back here, the gesture is not
        // ended twice.
        streaming = false;
        patchbay.endGesture();
    }
}

void Actions::timerCallback()
{
    endStream();
}

void Actions::setInputVolumeDb (int device, int channel, float dB)
{
    level();

    for (const int ch : stripChannels (patchbay.layout.inputStrips (device), channel))
        patchbay.setInputVolumeDb (device, ch, dB);
}

void Actions::setInputTrimDb (int device, int channel, float dB)
{
    level();

    for (const int ch : stripChannels (patchbay.layout.inputStrips (device), channel))
        patchbay.setInputTrimDb (device, ch, dB);
}

void Actions::setOutputVolumeDb (int channel, float dB)
{
    level();

    for (const int ch : stripChannels (patchbay.layout.outputStrips(), channel))
        patchbay.setOutputVolumeDb (ch, dB);
}

// Switches, routes and presets are steps of their own: a stream under way
// ends first, so a mute pressed while a fader moves is undone on its own.
void Actions::setInputMuted (int device, int channel, bool muted)
{
    endStream();
    // The step lasts until the method returns, so the writes to both channels of a stereo strip
    // fall within it.
    const Patchbay::Step step (patchbay, muted ? "mute" : "unmute");

    for (const int ch : stripChannels (patchbay.layout.inputStrips (device), channel))
        patchbay.setInputMuted (device, ch, muted);
}

void Actions::setOutputMuted (int channel, bool muted)
{
    endStream();
    const Patchbay::Step step (patchbay, muted ? "mute" : "unmute");

    for (const int ch : stripChannels (patchbay.layout.outputStrips(), channel))
        patchbay.setOutputMuted (ch, muted);
}

void Actions::setOutputLimiter (int channel, bool on)
{
    endStream();
    const Patchbay::Step step (patchbay, on ? "limiter on" : "limiter off");

    for (const int ch : stripChannels (patchbay.layout.outputStrips(), channel))
        patchbay.setOutputLimiter (ch, on);
}

void Actions::setRoute (int device, int channel, int output, bool on)
{
    endStream();
    const auto ins = stripChannels (patchbay.layout.inputStrips (device), channel);
    const auto outs = stripChannels (patchbay.layout.outputStrips(), output);

    // A route is made between the first channels of the two strips. If a strip is missing or the
    // route is already as asked, no edit is made.
    if (ins.empty() || outs.empty() || patchbay.layout.connected (device, ins[0], outs[0]) == on)
        return;

    patchbay.edit ([device, from = ins[0], to = outs[0], on] (core::Layout& l) { l.connect (device, from, to, on); },
                   on ? "new cable" : "removal of a cable");
}

bool Actions::loadPreset (const juce::String& name)
{
    // An exact match is looked for through the whole list first, so two presets whose names differ
    // only in case can both be reached.
    const auto names = folders::presetNames();

    for (int i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return loadPresetAt (i);

    for (int i = 0; i < names.size(); ++i)
        if (names[i].equalsIgnoreCase (name))
            return loadPresetAt (i);

    return false;
}

bool Actions::loadPresetAt (int index)
{
    const auto names = folders::presetNames();

    if (! juce::isPositiveAndBelow (index, names.size()))
        return false;

    endStream();
    return patchbay.loadPreset (names[index]);
}

bool Actions::undo()
{
    // A fader move still under way is closed first, so it is a finished step by the time the undo
    // runs.
    endStream();
    return patchbay.undo();
}

bool Actions::redo()
{
    endStream();
    return patchbay.redo();
}
} // namespace tl::remote
