#include "device/RouteTable.h"

#include "device/MixState.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace tl::device
{
namespace
{
constexpr int lastSlot = maxSlots - 1;

float clampTrimDb (float dB) noexcept { return std::clamp (dB, -24.0f, 24.0f); }
float clampVolumeDb (float dB) noexcept { return std::clamp (dB, -60.0f, 6.0f); }

/** The run of input slots a session input was given: first slot (−1 for none) and length. */
struct SlotRun
{
    int first = -1;
    int count = 0;
};

SlotRun slotRunOf (const core::Layout& layout, bool running, const Session::Config& config,
                   const Session::State& state, int device)
{
    const int s = slotOf (layout, running, config, device);

    if (s < 0 || s >= (int) state.slotFirst.size() || s >= (int) state.slotChannels.size()
        || state.slotFirst[(size_t) s] < 0)
        return {};

    return { state.slotFirst[(size_t) s], state.slotChannels[(size_t) s] };
}

std::function<void()>& storeObserver()
{
    static std::function<void()> observer;
    return observer;
}
} // namespace

int slotOf (const core::Layout& layout, bool running, const Session::Config& config, int device)
{
    if (! running || device < 0 || device >= (int) layout.inputs.size())
        return -1;

    const auto& uid = layout.inputs[(size_t) device].uid;
    const auto found = std::find (config.inputUids.begin(), config.inputUids.end(), uid);
    return found == config.inputUids.end() ? -1 : (int) (found - config.inputUids.begin());
}

void sendLayout (MixState& mix, const core::Layout& layout, bool running,
                 const Session::Config& config, const Session::State& state)
{
    if (! running)
        return;

    // The whole table is worked out first and each entry stored once, with
    // its final value: a block that reads meanwhile sees every entry either
    // as it was or as it will be, never a reset value in between (a muted
    // channel open, a limited output unlimited, its delay line cleared).
    RouteTableValues table;
    const int deviceCount = (int) layout.inputs.size();

    std::vector<SlotRun> runs ((size_t) deviceCount);

    for (int i = 0; i < deviceCount; ++i)
        runs[(size_t) i] = slotRunOf (layout, running, config, state, i);

    for (int i = 0; i < deviceCount; ++i)
    {
        const auto run = runs[(size_t) i];
        const auto& channels = layout.inputs[(size_t) i].channels;
        const int n = std::min (run.count, (int) channels.size());

        for (int k = 0; k < n && run.first + k <= lastSlot; ++k)
        {
            const auto slot = (size_t) (run.first + k);
            const auto& channel = channels[(size_t) k];
            table.inputTrimDb[slot] = clampTrimDb (channel.trimDb);
            table.inputVolumeDb[slot] = clampVolumeDb (channel.volumeDb);
            table.inputMuted[slot] = channel.muted;
        }
    }

    const int outputs = std::min ({ state.outputChannels, (int) layout.outputs.size(), maxSlots });

    for (int j = 0; j < outputs; ++j)
    {
        const auto& channel = layout.outputs[(size_t) j];
        table.outputVolumeDb[(size_t) j] = clampVolumeDb (channel.volumeDb);
        table.outputMuted[(size_t) j] = channel.muted;
        table.outputLimiter[(size_t) j] = channel.limiter;
    }

    for (const auto& route : layout.routes)
    {
        if (route.device < 0 || route.device >= deviceCount)
            continue;

        const auto run = runs[(size_t) route.device];

        if (run.first < 0 || route.channel < 0 || route.channel >= run.count
            || route.output < 0 || route.output > lastSlot || route.output >= state.outputChannels
            || run.first + route.channel > lastSlot)
            continue;

        table.routeMask[(size_t) (run.first + route.channel)] |= std::uint64_t (1) << route.output;
    }

    storeRouteTable (mix, table);
}

void storeRouteTable (MixState& mix, const RouteTableValues& table)
{
    auto& observe = storeObserver();

    auto store = [&observe] (auto& entry, auto value, std::memory_order order = std::memory_order_relaxed)
    {
        entry.store (value, order);

        if (observe)
            observe();
    };

    for (size_t slot = 0; slot < (size_t) maxSlots; ++slot)
    {
        store (mix.inputTrimDb[slot], table.inputTrimDb[slot]);
        store (mix.inputVolumeDb[slot], table.inputVolumeDb[slot]);
        store (mix.outputVolumeDb[slot], table.outputVolumeDb[slot]);
        store (mix.outputLimiter[slot], table.outputLimiter[slot]);

        if (table.inputMuted[slot])
            store (mix.inputMuted[slot], true);
        if (table.outputMuted[slot])
            store (mix.outputMuted[slot], true);
    }

    // The masks after the mutes that silence and before those that open: a
    // block that sees a new route also sees its input or output muted, and
    // one that sees an input or output opened also sees its old routes gone
    // (the mixer reads the mutes on both sides of the masks, acquiring what
    // these release).
    for (size_t slot = 0; slot < (size_t) maxSlots; ++slot)
        store (mix.routeMask[slot], table.routeMask[slot], std::memory_order_release);

    for (size_t slot = 0; slot < (size_t) maxSlots; ++slot)
    {
        if (! table.inputMuted[slot])
            store (mix.inputMuted[slot], false, std::memory_order_release);
        if (! table.outputMuted[slot])
            store (mix.outputMuted[slot], false, std::memory_order_release);
    }
}

void setRouteTableStoreObserver (std::function<void()> observer)
{
    storeObserver() = std::move (observer);
}

int inputSlotOf (const core::Layout& layout, bool running, const Session::Config& config,
                 const Session::State& state, int device, int channel)
{
    const auto run = slotRunOf (layout, running, config, state, device);

    if (run.first < 0 || channel < 0 || channel >= run.count || run.first + channel > lastSlot)
        return -1;

    return run.first + channel;
}

int outputSlotOf (bool running, const Session::State& state, int channel)
{
    if (! running || channel < 0 || channel >= state.outputChannels || channel > lastSlot)
        return -1;

    return channel;
}
} // namespace tl::device
