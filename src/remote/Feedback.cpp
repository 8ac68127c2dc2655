/*
 * Flattens a layout into a sorted map from address to value, then makes messages from such maps. A
 * change is found by comparing two maps rather than by tracking edits, so nothing is remembered
 * between calls and the caller keeps the map it last sent. A newly arrived surface gets the full
 * map plus explicit zeros, because a difference alone cannot tell it which routes are off.
 */
#include "remote/Feedback.h"

namespace tl::remote
{
namespace
{
// Indices count from 0 in the layout and from 1 in addresses: device 0, channel 2 and "mute" end
// in input/1/3/mute.
std::string inputAddress (int device, int channel, const char* what)
{
    return "/tolvane/input/" + std::to_string (device + 1) + "/" + std::to_string (channel + 1) + "/" + what;
}

std::string outputAddress (int channel, const char* what)
{
    return "/tolvane/output/" + std::to_string (channel + 1) + "/" + what;
}

std::string routeAddress (int device, int channel, int output)
{
    return "/tolvane/route/" + std::to_string (device + 1) + "/" + std::to_string (channel + 1) + "/"
         + std::to_string (output + 1);
}

// Compares exactly, with no tolerance for levels, so the smallest change of a fader counts as one.
bool same (const OscArgument& a, const OscArgument& b)
{
    return a.tag == b.tag && a.number == b.number && a.text == b.text;
}

/** What a surface shows for a value that has gone: off, or an empty name. */
OscArgument goneValue (const OscArgument& value)
{
    // Levels come back unchanged only to cover every tag; `changesBetween` leaves them out before
    // it calls this.
    return value.tag == 's' ? OscArgument::string ({}) : value.tag == 'f' ? value : OscArgument::integer (0);
}
} // namespace

OscValues valuesOf (const core::Layout& layout, const std::string& preset)
{
    OscValues values;

    for (int d = 0; d < (int) layout.inputs.size(); ++d)
    {
        const auto& channels = layout.inputs[(size_t) d].channels;

        for (int c = 0; c < (int) channels.size(); ++c)
        {
            values[inputAddress (d, c, "volume")] = OscArgument::real (channels[(size_t) c].volumeDb);
            values[inputAddress (d, c, "trim")] = OscArgument::real (channels[(size_t) c].trimDb);
            values[inputAddress (d, c, "mute")] = OscArgument::integer (channels[(size_t) c].muted ? 1 : 0);
        }
    }

    for (int c = 0; c < (int) layout.outputs.size(); ++c)
    {
        values[outputAddress (c, "volume")] = OscArgument::real (layout.outputs[(size_t) c].volumeDb);
        values[outputAddress (c, "mute")] = OscArgument::integer (layout.outputs[(size_t) c].muted ? 1 : 0);
        values[outputAddress (c, "limiter")] = OscArgument::integer (layout.outputs[(size_t) c].limiter ? 1 : 0);
    }

    for (const auto& route : layout.routes)
        values[routeAddress (route.device, route.channel, route.output)] = OscArgument::integer (1);

    // Always present, even when the name is empty, so a preset that is cleared shows up as a
    // changed value and not as an address gone.
    values["/tolvane/preset"] = OscArgument::string (preset);
    return values;
}

std::vector<OscMessage> changesBetween (const OscValues& before, const OscValues& after)
{
    std::vector<OscMessage> messages;

    // Goes through what there is now, then through what has gone. If the first of two devices is
    // removed, the second takes over the addresses under input/1 and its new values are sent
    // there, while the mutes under input/2 get 0 and its levels get nothing.
    for (const auto& [address, value] : after)
    {
        const auto old = before.find (address);

        // The test for a missing address must come first, since `old` may not be read at the end
        // of the map.
        if (old == before.end() || ! same (old->second, value))
            messages.push_back ({ address, { value } });
    }

    // Levels of channels that went away are left as they were: there is no
    // "off" for a fader, and the strip is no longer there to show it.
    for (const auto& [address, value] : before)
        if (after.count (address) == 0 && value.tag != 'f')
            messages.push_back ({ address, { goneValue (value) } });

    return messages;
}

std::vector<OscMessage> everyValue (const core::Layout& layout, const std::string& preset)
{
    const auto values = valuesOf (layout, preset);
    std::vector<OscMessage> messages;

    for (const auto& [address, value] : values)
        messages.push_back ({ address, { value } });

    // Only pairs without a route get a 0, so no 1 sent above is taken back. Three input channels,
    // two outputs and one route give six pairs and five zeros.
    for (int d = 0; d < (int) layout.inputs.size(); ++d)
        for (int c = 0; c < (int) layout.inputs[(size_t) d].channels.size(); ++c)
            for (int o = 0; o < (int) layout.outputs.size(); ++o)
                if (const auto address = routeAddress (d, c, o); values.count (address) == 0)
                    messages.push_back ({ address, { OscArgument::integer (0) } });

    return messages;
}
} // namespace tl::remote
