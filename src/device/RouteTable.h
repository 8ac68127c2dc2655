#pragma once

#include "core/Layout.h"
#include "device/Session.h"

namespace tl::device
{
struct MixState;

// The route table is built from the layout and what the session is running.
// Each function takes the session's records (running flag, Config, State) so
// that it can be used and tested without a live session; the overloads taking
// a Session read those records through its accessors. Message thread only.

/** The session input that carries layout input device `device`, or −1 when
    the session is not running or does not carry it. */
int slotOf (const core::Layout& layout, bool running, const Session::Config& config, int device);

/** Rebuilds the whole route table of `mix`; does nothing unless running.
    Every store is one relaxed atomic store of one entry. */
void sendLayout (MixState& mix, const core::Layout& layout, bool running,
                 const Session::Config& config, const Session::State& state);

/** The input mix slot of channel `channel` of layout input device `device`,
    or −1 when no slot carries it (the single-value write rule). */
int inputSlotOf (const core::Layout& layout, bool running, const Session::Config& config,
                 const Session::State& state, int device, int channel);

/** The output slot of output channel `channel`, or −1 when none carries it. */
int outputSlotOf (bool running, const Session::State& state, int channel);

inline int slotOf (const core::Layout& layout, const Session& session, int device)
{
    return slotOf (layout, session.running(), session.config(), device);
}

inline void sendLayout (MixState& mix, const core::Layout& layout, const Session& session)
{
    sendLayout (mix, layout, session.running(), session.config(), session.state());
}

inline int inputSlotOf (const core::Layout& layout, const Session& session, int device, int channel)
{
    return inputSlotOf (layout, session.running(), session.config(), session.state(), device, channel);
}

inline int outputSlotOf (const Session& session, int channel)
{
    return outputSlotOf (session.running(), session.state(), channel);
}
} // namespace tl::device
