#include "device/RouteTable.h"

#include "device/MixState.h"

#include <algorithm>
#include <array>
#include <cstdint>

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

    constexpr auto relaxed = std::memory_order_relaxed;
    const int deviceCount = (int) layout.inputs.size();

    std::vector<SlotRun> runs ((size_t) deviceCount);

    for (int i = 0; i < deviceCount; ++i)
        runs[(size_t) i] = slotRunOf (layout, running, config, state, i);

    for (int slot = 0; slot < maxSlots; ++slot)
    {
        mix.inputTrimDb[(size_t) slot].store (0.0f, relaxed);
        mix.inputVolumeDb[(size_t) slot].store (0.0f, relaxed);
        mix.inputMuted[(size_t) slot].store (false, relaxed);
        mix.outputVolumeDb[(size_t) slot].store (0.0f, relaxed);
        mix.outputMuted[(size_t) slot].store (false, relaxed);
        mix.outputLimiter[(size_t) slot].store (false, relaxed);
    }

    for (int i = 0; i < deviceCount; ++i)
    {
        const auto run = runs[(size_t) i];
        const auto& channels = layout.inputs[(size_t) i].channels;
        const int n = std::min (run.count, (int) channels.size());

        for (int k = 0; k < n && run.first + k <= lastSlot; ++k)
        {
            const auto slot = (size_t) (run.first + k);
            const auto& channel = channels[(size_t) k];
            mix.inputTrimDb[slot].store (clampTrimDb (channel.trimDb), relaxed);
            mix.inputVolumeDb[slot].store (clampVolumeDb (channel.volumeDb), relaxed);
            mix.inputMuted[slot].store (channel.muted, relaxed);
        }
    }

    const int outputs = std::min ({ state.outputChannels, (int) layout.outputs.size(), maxSlots });

    for (int j = 0; j < outputs; ++j)
    {
        const auto& channel = layout.outputs[(size_t) j];
        mix.outputVolumeDb[(size_t) j].store (clampVolumeDb (channel.volumeDb), relaxed);
        mix.outputMuted[(size_t) j].store (channel.muted, relaxed);
        mix.outputLimiter[(size_t) j].store (channel.limiter, relaxed);
    }

    std::array<std::uint64_t, maxSlots> masks {};

    for (const auto& route : layout.routes)
    {
        if (route.device < 0 || route.device >= deviceCount)
            continue;

        const auto run = runs[(size_t) route.device];

        if (run.first < 0 || route.channel < 0 || route.channel >= run.count
            || route.output < 0 || route.output > lastSlot || route.output >= state.outputChannels
            || run.first + route.channel > lastSlot)
            continue;

        masks[(size_t) (run.first + route.channel)] |= std::uint64_t (1) << route.output;
    }

    for (int slot = 0; slot < maxSlots; ++slot)
        mix.routeMask[(size_t) slot].store (masks[(size_t) slot], relaxed);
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
