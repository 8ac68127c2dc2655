#pragma once

#include "core/Layout.h"
#include "device/Session.h"

namespace tl::device
{
struct MixState;

/** The session input that carries layout input device `device`, or −1 when
    the session is not running or does not carry it. Message thread. */
int slotOf (const core::Layout& layout, const Session& session, int device);

/** Rebuilds the whole route table of `mix` from `layout` and the running
    session; does nothing when the session is not running. Message thread;
    every store is one relaxed atomic store of one entry. */
void sendLayout (MixState& mix, const core::Layout& layout, const Session& session);

/** The input mix slot of channel `channel` of layout input device `device`,
    or −1 when no slot carries it (the single-value write rule). */
int inputSlotOf (const core::Layout& layout, const Session& session, int device, int channel);

/** The output slot of output channel `channel`, or −1 when none carries it. */
int outputSlotOf (const Session& session, int channel);
} // namespace tl::device
