#pragma once

#include <cstdint>
#include <vector>

namespace tl::core
{
/** Look-ahead peak limiter for one output: 1.5 ms look-ahead, 80 ms
    release, ceiling 0.966 (−0.3 dBFS). Set up on the message thread while
    no audio runs; process() and reset() run on the audio thread and never
    allocate. */
struct Limiter
{
    static constexpr float ceiling = 0.966f;

    int size = 0;
    float release = 0.0f;
    std::vector<float> delay;
    std::vector<float> window;
    std::vector<int> order;
    std::vector<float> history;
    int head = 0;
    int count = 0;
    int pos = 0;
    std::uint64_t processed = 0;
    float gain = 1.0f;
    double sum = 0.0;
    float minGain = 1.0f;

    /** Sizes the rings for `sampleRate` and resets. Allocates: message thread, audio stopped. */
    void setup (double sampleRate);

    /** Back to unity gain with an empty delay line.
        Called on the audio thread; never allocates or locks. */
    void reset() noexcept;

    /** Limits `m` samples in place; they come out size − 1 samples late.
        Called on the audio thread; never allocates or locks. */
    void process (float* samples, int m) noexcept;
};
} // namespace tl::core
