#include "core/Layout.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace tl::core
{
namespace
{
/** Folds a channel list into strips; one template serves inputs and outputs
    because both channel kinds carry `pair` and `hidden` the same way. */
template <typename Channel>
std::vector<Strip> stripsOf (const std::vector<Channel>& channels)
{
    const auto count = static_cast<int> (channels.size());
    std::vector<bool> taken (channels.size(), false);
    std::vector<Strip> strips;
    strips.reserve (channels.size());

    for (int i = 0; i < count; ++i)
    {
        if (taken[(size_t) i])
            continue;

        const auto p = channels[(size_t) i].pair;
        Strip strip { i, -1, channels[(size_t) i].hidden };

        if (i < p && p < count && channels[(size_t) p].pair < 0 && ! taken[(size_t) p])
        {
            taken[(size_t) p] = true;
            strip.channel2 = p;
        }

        strips.push_back (strip);
    }

    return strips;
}

bool contains (const Strip& s, int channel)
{
    return s.channel == channel || (s.isStereo() && s.channel2 == channel);
}

/** The strip that contains `channel` as its first or second channel, or nullptr. */
const Strip* findStrip (const std::vector<Strip>& strips, int channel)
{
    for (auto& s : strips)
        if (contains (s, channel))
            return &s;

    return nullptr;
}

/** Strips are named by their first channel; a second channel names nothing. */
const Strip* findStripStartingAt (const std::vector<Strip>& strips, int channel)
{
    auto* s = findStrip (strips, channel);
    return s != nullptr && s->channel == channel ? s : nullptr;
}

bool isInStereoStrip (const std::vector<Strip>& strips, int channel)
{
    auto* s = findStrip (strips, channel);
    return s != nullptr && s->isStereo();
}

/** Channel k of a strip in a cable of width max(wi, wo): the second channel
    only for k > 0 on a stereo strip, so a single strip feeds or takes both sides. */
int channelForLane (const Strip& s, int lane)
{
    const auto width = s.isStereo() ? 2 : 1;
    return std::min (lane, width - 1) == 0 ? s.channel : s.channel2;
}
using CableEnds = std::pair<Strip, Strip>;

/** The input and output strips of a cable, or nothing when either is not a strip's first channel. */
std::optional<CableEnds> cableEnds (const Layout& layout, int device, int inChannel, int outChannel)
{
    const auto ins = layout.inputStrips (device);
    const auto outs = layout.outputStrips();
    auto* in = findStripStartingAt (ins, inChannel);
    auto* out = findStripStartingAt (outs, outChannel);

    if (in == nullptr || out == nullptr)
        return std::nullopt;

    return CableEnds { *in, *out };
}

bool isPartOf (const Route& r, int device, const CableEnds& ends)
{
    return r.device == device && contains (ends.first, r.channel) && contains (ends.second, r.output);
}

/** Makes lo and hi one strip; hi takes over lo's settings.
    A lower channel may still name hi from a pairing that never held (hi was
    then a first channel itself). Once hi's own pair is cleared such a channel
    would take hi before lo does, pairing the wrong channels and dropping hi's
    cables; pointing it at itself keeps it single and leaves every other strip
    as it was, because its pair stays non-negative. */
template <typename Channel>
void joinPair (std::vector<Channel>& channels, int lo, int hi)
{
    for (int j = 0; j < lo; ++j)
        if (channels[(size_t) j].pair == hi)
            channels[(size_t) j].pair = j;

    channels[(size_t) hi] = channels[(size_t) lo];
    channels[(size_t) hi].pair = -1;
    channels[(size_t) lo].pair = hi;
}
} // namespace

std::vector<Strip> Layout::inputStrips (int device) const
{
    if (device < 0 || device >= static_cast<int> (inputs.size()))
        return {};

    return stripsOf (inputs[(size_t) device].channels);
}

std::vector<Strip> Layout::outputStrips() const
{
    return stripsOf (outputs);
}

bool Layout::connected (int device, int inChannel, int outChannel) const
{
    const auto ends = cableEnds (*this, device, inChannel, outChannel);

    return ends.has_value()
        && std::any_of (routes.begin(), routes.end(), [&] (const Route& r) { return isPartOf (r, device, *ends); });
}

void Layout::connect (int device, int inChannel, int outChannel, bool on)
{
    const auto ends = cableEnds (*this, device, inChannel, outChannel);

    if (! ends.has_value())
        return;

    routes.erase (
        std::remove_if (routes.begin(), routes.end(), [&] (const Route& r) { return isPartOf (r, device, *ends); }),
        routes.end());

    if (! on)
        return;

    const auto& [in, out] = *ends;
    const auto lanes = std::max (in.isStereo() ? 2 : 1, out.isStereo() ? 2 : 1);

    for (int k = 0; k < lanes; ++k)
        routes.push_back ({ device, channelForLane (in, k), channelForLane (out, k) });
}

void Layout::pairInputs (int device, int a, int b)
{
    const auto lo = std::min (a, b);
    const auto hi = std::max (a, b);

    if (device < 0 || device >= static_cast<int> (inputs.size()) || lo < 0 || lo == hi
        || hi >= static_cast<int> (inputs[(size_t) device].channels.size()))
        return;

    const auto ins = inputStrips (device);

    if (isInStereoStrip (ins, lo) || isInStereoStrip (ins, hi))
        return;

    std::vector<int> fed;

    for (auto& out : outputStrips())
        if (connected (device, lo, out.channel) || connected (device, hi, out.channel))
            fed.push_back (out.channel);

    for (auto o : fed)
    {
        connect (device, lo, o, false);
        connect (device, hi, o, false);
    }

    joinPair (inputs[(size_t) device].channels, lo, hi);

    for (auto o : fed)
        connect (device, lo, o, true);
}

void Layout::pairOutputs (int a, int b)
{
    const auto lo = std::min (a, b);
    const auto hi = std::max (a, b);

    if (lo < 0 || lo == hi || hi >= static_cast<int> (outputs.size()))
        return;

    const auto outs = outputStrips();

    if (isInStereoStrip (outs, lo) || isInStereoStrip (outs, hi))
        return;

    struct From
    {
        int device;
        int channel;
    };

    std::vector<From> feeding;

    for (int d = 0; d < static_cast<int> (inputs.size()); ++d)
        for (auto& in : inputStrips (d))
            if (connected (d, in.channel, lo) || connected (d, in.channel, hi))
                feeding.push_back ({ d, in.channel });

    for (auto& f : feeding)
    {
        connect (f.device, f.channel, lo, false);
        connect (f.device, f.channel, hi, false);
    }

    joinPair (outputs, lo, hi);

    for (auto& f : feeding)
        connect (f.device, f.channel, lo, true);
}
} // namespace tl::core
