#pragma once

#include "device/CoreAudioTypes.h"

#include <vector>

namespace tl::device
{
struct MixState;

/** The per-session buffers and maps the I/O callback works through. Owned by
    the session and sized by its start (prepareBuffers), so the callback never
    allocates. An input or output slot has a buffer when its index is below
    the number of buffers. */
struct MixerBuffers
{
    std::vector<int> inputMap;  ///< per aggregate input channel: the input slot it feeds, or −1
    std::vector<int> outputMap; ///< per aggregate output channel: the output slot that feeds it, or −1
    std::vector<std::vector<float>> inputBuffers;  ///< slotBufferFrames per input slot in use
    std::vector<std::vector<float>> outputBuffers; ///< slotBufferFrames per output slot in use
    std::vector<const float*> inputPointers; ///< data of inputBuffers, for readers outside the mixer
    std::vector<float*> outputPointers;      ///< data of outputBuffers, likewise
};

/** Gives `buffers` one zeroed slot buffer of slotBufferFrames per input and
    output slot and points the pointer lists at them; the maps are left to
    the caller. Message thread; allocates,
    so the I/O must not run. */
void prepareBuffers (MixerBuffers& buffers, int inputSlots, int outputSlots);

/** Prepares the mixer for a start at `sampleRate` (the I/O must not run):
    slot counts, ramp step, cleared route gains and bus, current gains set
    straight to their targets, limiters set up and reset, meters cleared.
    Message thread; allocates. */
void prepareMixer (MixState& mix, double sampleRate, int inputSlots, int outputSlots);

/** One I/O callback: clears the outputs, de-interleaves the inputs through
    inputMap, mixes, interleaves through outputMap.
    Called on the audio thread; never allocates or locks, makes no system
    call, and flushes denormals for its duration. */
void renderIO (MixState& mix, MixerBuffers& buffers,
               const AudioBufferList* input, AudioBufferList* output) noexcept;
} // namespace tl::device
