/*
 * Brings the audio session into line with the layout and the devices now present. A pass lists the
 * devices, refreshes the layout from them, builds the wanted configuration from what was found,
 * stops a running session that no longer fits it, and then tries to start one. The channel counts
 * taken right after a start are kept for later passes, which compare them with fresh ones to
 * notice a changed device. Each pass ends by setting the status text and sending a change message,
 * also when nothing could be started.
 */
#include "controller/Patchbay.h"

#include "device/RouteTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tl
{
namespace
{
// Limits how far a device can grow the layout: one with 128 inputs gets 64 channels. A layout that
// already holds more is not cut down.
constexpr int maxLayoutChannels = 64;

// The result points into `present`, so it is valid only while that vector is left unchanged;
// nullptr means the device is not there.
const device::DeviceInfo* findPresent (const std::vector<device::DeviceInfo>& present, const std::string& uid)
{
    const auto found = std::find_if (present.begin(), present.end(),
                                     [&uid] (const device::DeviceInfo& d) { return d.uid == uid; });
    return found != present.end() ? &*found : nullptr;
}

std::vector<device::DeviceInfo> listPresentDevices()
{
    const auto ownPrefix = device::aggregateUidPrefix();
    std::vector<device::DeviceInfo> present;

    for (const auto id : device::allDevices())
    {
        auto uid = device::stringProperty (id, kAudioDevicePropertyDeviceUID);

        // Our own aggregate devices are never offered or joined again.
        if (uid.empty() || uid.compare (0, ownPrefix.size(), ownPrefix) == 0)
            continue;

        const auto inputs = device::channelCount (id, kAudioObjectPropertyScopeInput);
        const auto outputs = device::channelCount (id, kAudioObjectPropertyScopeOutput);

        // A device without channels in either direction could be neither an input nor an output of
        // the layout.
        if (inputs == 0 && outputs == 0)
            continue;

        present.push_back ({ std::move (uid), device::nameOf (id), inputs, outputs, device::nominalRateOf (id) });
    }

    return present;
}


// One (inputs, outputs) pair per device in the order of `ids`; sessionOutdated compares two such
// lists by position, so both must come from the session's own device order.
std::vector<std::pair<int, int>> channelCountsOf (const std::vector<AudioObjectID>& ids)
{
    std::vector<std::pair<int, int>> counts;

    for (const auto id : ids)
        counts.emplace_back (device::channelCount (id, kAudioObjectPropertyScopeInput),
                             device::channelCount (id, kAudioObjectPropertyScopeOutput));

    return counts;
}

/** Whether the running session can no longer go on as it is. */
bool sessionOutdated (const device::Session& session, const device::Session::Config& wanted,
                      const std::vector<std::pair<int, int>>& startCounts)
{
    for (const auto id : session.devices())
        if (! device::isAlive (id))
            return true;

    // The session maps channels by their position in the joined device, so a
    // member that gained or lost channels would feed the wrong slots.
    if (channelCountsOf (session.devices()) != startCounts)
        return true;

    const auto& running = session.config();
    // The lookup by UID finds a device that went away and came back under another id; the running
    // session still holds the old one.
    const auto output = device::findDevice (running.outputUid);

    if (output != session.outputDevice())
        return true;

    // The tolerance of 1 Hz absorbs rounding in the reported rate, while a switch from 44100 to
    // 48000 forces a restart.
    if (std::abs (device::nominalRateOf (output) - session.state().sampleRate) >= 1.0)
        return true;

    // The vectors compare in order, so inputs that are merely rearranged count as a change too.
    return running.inputUids != wanted.inputUids || running.outputUid != wanted.outputUid;
}

juce::String oneDecimal (double value)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%.1f", value);
    return text;
}

juce::String kiloHertzText (double hz)
{
    const auto k = hz / 1000.0;
    const auto whole = std::round (k);

    // 48000 Hz gives "48"; 44100 Hz is 0.1 away from 44 and goes on to one decimal, "44.1".
    if (std::abs (k - whole) < 0.001)
    {
        char text[64];
        std::snprintf (text, sizeof (text), "%.0f", whole);
        return text;
    }

    return oneDecimal (k);
}
} // namespace

/** Names and channel counts follow the devices; channels are only ever
    added, so settings of a channel that went away for a while survive. */
void Patchbay::refreshLayout (core::Layout& target, const std::vector<device::DeviceInfo>& present)
{
    // differsFromPreset passes a loaded preset through here as well, so that names and channels
    // brought in by the devices do not make it look edited.
    for (auto& input : target.inputs)
    {
        if (const auto* info = findPresent (present, input.uid))
        {
            input.name = info->name;
            const auto wanted = (size_t) std::min (info->inputs, maxLayoutChannels);

            if (input.channels.size() < wanted)
                input.channels.resize (wanted);
        }
    }

    if (const auto* info = findPresent (present, target.outputUid))
    {
        target.outputName = info->name;
        const auto wanted = (size_t) std::min (info->outputs, maxLayoutChannels);

        if (target.outputs.size() < wanted)
            target.outputs.resize (wanted);
    }
}

void Patchbay::reconcile()
{
    // This pass does the work of a pending retry, so the timer is cancelled first; a failed start
    // below sets it again.
    stopTimer (reconcileTimer);

    devices = listPresentDevices();
    refreshLayout (layout, devices);

    // The layout has been refreshed by now, but `session` is not touched until the answer about
    // input access is known.
    if (! inputAccessKnown)
    {
        status = "Waiting for permission to use audio input...";
        sendChangeMessage();
        return;
    }

    device::Session::Config config;
    juce::StringArray missingInputs;

    for (const auto& input : layout.inputs)
    {
        if (input.uid.empty())
            continue;

        // A device that is present but has lost its inputs counts as missing, just like an
        // unplugged one.
        if (const auto* info = findPresent (devices, input.uid); info != nullptr && info->inputs > 0)
            config.inputUids.push_back (input.uid);
        else
            missingInputs.add (input.name.empty() ? juce::String ("an input device")
                                                  : juce::String::fromUTF8 (input.name.c_str()));
    }

    const bool outputPresent = ! layout.outputUid.empty() && findPresent (devices, layout.outputUid) != nullptr;

    // Left empty when the output is absent, which differs from the running session's UID and so
    // makes sessionOutdated stop it.
    if (outputPresent)
        config.outputUid = layout.outputUid;

    // A session stopped here falls through to the block below, so a restart happens within the
    // same pass. With two inputs and one unplugged, it restarts with the other alone; when the
    // missing one returns, the UID lists differ again and both are joined.
    if (session->running() && sessionOutdated (*session, config, sessionChannelCounts))
        session->stop();

    // The branches run from what the user must choose to what must be waited for, and the first
    // unmet condition supplies the status. The start comes last because its condition has the side
    // effect of starting the session.
    if (! session->running())
    {
        if (layout.inputs.empty())
        {
            status = layout.outputUid.empty() ? "Add an input device and choose the output device."
                                              : "Add an input device.";
        }
        else if (layout.outputUid.empty())
        {
            status = "Choose the output device.";
        }
        else if (! inputAccessGranted)
        {
            status = "No access to audio input: allow Tolvane in System Settings > Privacy & Security > Microphone, "
                     "then open it again.";
        }
        else if (! outputPresent)
        {
            status = "Waiting for "
                     + (layout.outputName.empty() ? juce::String ("the output device")
                                                  : juce::String::fromUTF8 (layout.outputName.c_str()))
                     + ".";
        }
        else if (config.inputUids.empty())
        {
            status = "Waiting for " + missingInputs.joinIntoString (", ") + ".";
        }
        else if (const auto error = startSession (config); ! error.empty())
        {
            status = juce::String::fromUTF8 (error.c_str());
            // Tries again after three seconds, since a start can fail without any later device
            // change to prompt another pass.
            startTimer (reconcileTimer, 3000);
        }
        else
        {
            // Must be taken from the session just started: old counts would make the next pass
            // find it outdated and restart it.
            sessionChannelCounts = channelCountsOf (session->devices());
        }
    }

    // Asked again rather than put in an else, because the block above may just have started the
    // session.
    if (session->running())
        status = runningStatus (missingInputs);

    sendChangeMessage();
}

// Returns the error text, empty on success; reconcile decides by that alone.
std::string Patchbay::startSession (const device::Session::Config& config)
{
    // The table for the new slot map is written before the first cycle runs:
    // published after the start, the first cycles would mix with the last
    // session's masks and gains, which may put another device on an output.
    return session->start (config, [this] (const device::Session::Config& starting, const device::Session::State& slots)
    {
        device::sendLayout (mix, layout, true, starting, slots);
    });
}

juce::String Patchbay::runningStatus (const juce::StringArray& missingInputs) const
{
    const auto& running = session->state();
    auto text = "Routing active   " + kiloHertzText (running.sampleRate) + " kHz";

    if (running.bufferFrames > 0)
        text << "   " << running.bufferFrames << " samples";

    if (running.clocksSynced)
        text << "   clocks synced";

    // These start values let the first valid input set both ends; `largest` still at zero
    // afterwards means that no latency is known.
    auto smallest = std::numeric_limits<double>::max();
    auto largest = 0.0;

    for (int i = 0; i < (int) layout.inputs.size(); ++i)
    {
        const auto slot = slotOf (i);

        // Inputs without a slot in the running session, such as missing devices, have no latency
        // to report. The negated comparison also turns away a NaN rate, not just zero.
        if (slot < 0 || slot >= (int) running.inputLatency.size() || ! (running.sampleRate > 0.0))
            continue;

        // With a buffer of 512 frames, 64 of input latency and 144 of output latency this makes
        // 720 frames, or 15 ms at 48000 Hz.
        const auto frames = (long long) running.bufferFrames + running.inputLatency[(size_t) slot]
                            + running.outputLatency;
        const auto ms = (double) frames * 1000.0 / running.sampleRate;

        if (! (ms > 0.0))
            continue;

        smallest = std::min (smallest, ms);
        largest = std::max (largest, ms);
    }

    if (largest > 0.0)
    {
        text << "   latency about " << oneDecimal (smallest);

        // Inputs can differ in latency: 15.0 and 17.5 read "15.0 to 17.5", while a spread below
        // 0.1 ms shows the smallest alone.
        if (largest - smallest >= 0.1)
            text << " to " << oneDecimal (largest);

        text << " ms";
    }

    if (! missingInputs.isEmpty())
        text << "   waiting for " << missingInputs.joinIntoString (", ");

    return text;
}
} // namespace tl
