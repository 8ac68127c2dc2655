#pragma once

#include "device/CoreAudioTypes.h"

#include <vector>

namespace tl::device
{
struct MixState;

/** The per-session buffers and maps the I/O callback works through. Owned by
    the session and sized by its start, so the callback never allocates. */
struct MixerBuffers
{
    std::vector<int> inputMap;  ///< per aggregate input channel: the input slot it feeds, or −1
    std::vector<int> outputMap; ///< per aggregate output channel: the output slot that feeds it, or −1
    std::vector<std::vector<float>> inputBuffers;  ///< slotBufferFrames per input slot in use
    std::vector<std::vector<float>> outputBuffers; ///< slotBufferFrames per output slot in use
    std::vector<const float*> inputPointers;
    std::vector<float*> outputPointers;
};

/** Prepares the mixer for a start at `sampleRate` (the I/O must not run):
    slot counts, ramp step, cleared route gains and bus, current gains set
    straight to their targets, limiters set up and reset, meters cleared.
    Message thread; allocates. */
void prepareMixer (MixState& mix, double sampleRate, int inputSlots, int outputSlots);

/** One I/O callback: clears the outputs, de-interleaves the inputs through
    inputMap, mixes, interleaves through outputMap.
    Called on the audio thread; never allocates, locks or makes a system call,
    and flushes denormals for its duration. */
void renderIO (MixState& mix, MixerBuffers& buffers,
               const AudioBufferList* input, AudioBufferList* output) noexcept;
} // namespace tl::device
