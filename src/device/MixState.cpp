/*
 * Turns dB levels into linear gains and puts the mixer's shared state at neutral; routeGain and
 * bus stay empty until prepareMixer() sizes them, and renderIO() gives silence until then.
 */
#include "device/MixState.h"

#include <cmath>

namespace tl::device
{
float gainForDb (float dB) noexcept
{
    // Written as "not above" so that a NaN level means off rather than a NaN
    // gain, which the smoothing would never leave again.
    if (! (dB > -60.0f))
        return 0.0f;

    // 0.05 is 1/20, so −20 dB gives 0.1 and +20 dB gives 10; nothing caps the top.
    return std::pow (10.0f, 0.05f * dB);
}

MixState::MixState()
{
    clearRouteTable();

    for (int i = 0; i < maxSlots; ++i)
    {
        inputPeak[(size_t) i].store (0.0f, std::memory_order_relaxed);
        outputPeak[(size_t) i].store (0.0f, std::memory_order_relaxed);
        remoteOutputPeak[(size_t) i].store (0.0f, std::memory_order_relaxed);
        // Starts at 1 because lowerMeter() only ever stores smaller values: from 0 no reduction
        // would register.
        limiterGain[(size_t) i].store (1.0f, std::memory_order_relaxed);
    }

    trimGain.fill (1.0f);
    inputGain.fill (1.0f);
    outputGain.fill (1.0f);
    limiterWasOn.fill (false);
}

void MixState::clearRouteTable() noexcept
{
    for (size_t i = 0; i < (size_t) maxSlots; ++i)
    {
        // Bit o opens the route to output o, so 0 closes the whole row.
        routeMask[i].store (0, std::memory_order_relaxed);
        inputTrimDb[i].store (0.0f, std::memory_order_relaxed);
        inputVolumeDb[i].store (0.0f, std::memory_order_relaxed);
        outputVolumeDb[i].store (0.0f, std::memory_order_relaxed);
        inputMuted[i].store (false, std::memory_order_relaxed);
        outputMuted[i].store (false, std::memory_order_relaxed);
        outputLimiter[i].store (false, std::memory_order_relaxed);
    }
}
} // namespace tl::device
