#pragma once

#include "core/Layout.h"
#include "device/MixState.h"
#include "device/Session.h"

#include <array>
#include <cstdint>
#include <functional>

namespace tl::device
{
/** A whole route table as plain values: every entry neutral (0 dB, not
    muted, limiter off, no route) until a layout fills it. */
struct RouteTableValues
{
    std::array<std::uint64_t, maxSlots> routeMask {};
    std::array<float, maxSlots> inputTrimDb {};
    std::array<float, maxSlots> inputVolumeDb {};
    std::array<float, maxSlots> outputVolumeDb {};
    std::array<bool, maxSlots> inputMuted {};
    std::array<bool, maxSlots> outputMuted {};
    std::array<bool, maxSlots> outputLimiter {};
};

// The route table is built from the layout and what the session is running.
// Each function takes the session's records (running flag, Config, State) so
// that it can be used and tested without a live session; the overloads taking
// a Session read those records through its accessors. Message thread only.

/** The session input that carries layout input device `device`, or −1 when
    the session is not running or does not carry it. */
int slotOf (const core::Layout& layout, bool running, const Session::Config& config, int device);

/** Rebuilds the whole route table of `mix`; does nothing unless running.
    Works the table out first, then stores every entry once with its final
    value (one relaxed atomic store each), so the audio thread never sees an
    entry pass through a value in between. */
void sendLayout (MixState& mix, const core::Layout& layout, bool running,
                 const Session::Config& config, const Session::State& state);

/** Stores every entry of `table` into `mix`, one relaxed store each. */
void storeRouteTable (MixState& mix, const RouteTableValues& table);

/** Calls `observer` after every store the route table writer makes (empty:
    none), so tests can look at the table between any two stores. */
void setRouteTableStoreObserver (std::function<void()> observer);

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
    session.publishSignalPaths();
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
