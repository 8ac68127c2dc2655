#pragma once

#include "core/Limiter.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace tl::device
{
inline constexpr int maxSlots = 64;       ///< input mix slots, and output slots
inline constexpr int mixBlockFrames = 512;  ///< the mixer's largest block
inline constexpr int slotBufferFrames = 4096; ///< a slot buffer; longer callbacks are chunked

static_assert (std::atomic<float>::is_always_lock_free);
static_assert (std::atomic<bool>::is_always_lock_free);
static_assert (std::atomic<std::uint64_t>::is_always_lock_free);

/** Gain for a level in dB: 0 at or below −60 dB, else 10^(dB/20) in single precision. */
float gainForDb (float dB) noexcept;

/** The live block shared between the controller and the audio thread. Lives
    inside the controller and never moves; the session keeps a pointer.

    The route table (routeMask and the six target arrays) is written by the
    message thread; every entry is its own atomic, accessed relaxed: no lock,
    no double buffer, because the mixer smooths every change. The meters are
    raised by the audio thread and taken by the reader with an exchange.
    Everything else belongs to the audio thread while the session runs and to
    the session's start while it does not. */
struct MixState
{
    MixState();

    int inputSlots = 0;
    int outputSlots = 0;
    float rampStep = 1.0f;

    // Arrays of atomics rather than vectors, as atomics aren't copyable.
    std::array<std::atomic<std::uint64_t>, maxSlots> routeMask;
    std::array<std::atomic<float>, maxSlots> inputTrimDb;
    std::array<std::atomic<float>, maxSlots> inputVolumeDb;
    std::array<std::atomic<float>, maxSlots> outputVolumeDb;
    std::array<std::atomic<bool>, maxSlots> inputMuted;
    std::array<std::atomic<bool>, maxSlots> outputMuted;
    std::array<std::atomic<bool>, maxSlots> outputLimiter;

    std::array<float, maxSlots> trimGain {};
    std::array<float, maxSlots> inputGain {};
    std::array<float, maxSlots> outputGain {};
    std::vector<float> routeGain; ///< maxSlots × maxSlots, row = input slot
    std::vector<float> bus;       ///< maxSlots × mixBlockFrames, row = output slot
    std::array<float, mixBlockFrames> scratch {};
    std::array<core::Limiter, maxSlots> limiters;
    std::array<bool, maxSlots> limiterWasOn {};

    std::array<std::atomic<float>, maxSlots> inputPeak;
    std::array<std::atomic<float>, maxSlots> outputPeak;
    /** The same peaks for remote surfaces, a reader of their own: each reader
        takes its peaks by exchange, so one must not empty the other's. */
    std::array<std::atomic<float>, maxSlots> remoteOutputPeak;
    std::array<std::atomic<float>, maxSlots> limiterGain;

    /** Closes every route and sets every target to its neutral value (0 dB,
        not muted, limiter off), for a start whose slot map is new: nothing
        written for the last session's slots may be heard through this one's.
        Message thread, while no I/O runs. */
    void clearRouteTable() noexcept;

    MixState (const MixState&) = delete;
    MixState& operator= (const MixState&) = delete;
};
} // namespace tl::device
