#include "core/Limiter.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tl::core
{
namespace
{
/** i mod n for 0 ≤ i < 2n, without a division in the per-sample loop. */
inline int wrap (int i, int n) noexcept
{
    return i >= n ? i - n : i;
}
} // namespace

void Limiter::setup (double sampleRate)
{
    size = std::max (2, static_cast<int> (std::lround (0.0015 * sampleRate)));
    release = static_cast<float> (std::exp (-1.0 / (0.08 * sampleRate)));

    delay.assign (static_cast<std::size_t> (size), 0.0f);
    window.assign (static_cast<std::size_t> (size), 1.0f);
    order.assign (static_cast<std::size_t> (size), 0);
    history.assign (static_cast<std::size_t> (size), 1.0f);
    reset();
}

void Limiter::reset() noexcept
{
    std::fill (delay.begin(), delay.end(), 0.0f);
    std::fill (window.begin(), window.end(), 1.0f);
    std::fill (history.begin(), history.end(), 1.0f);
    head = 0;
    count = 0;
    pos = 0;
    processed = 0;
    gain = 1.0f;
    sum = static_cast<double> (size);
    minGain = 1.0f;
}

void Limiter::process (float* samples, int m) noexcept
{
    if (size <= 0 || m <= 0)
        return;

    // Work on locals: the ring stores could alias the members, which would
    // make the compiler reload them every sample.
    const int n = size;
    const float rel = release;
    float* const delayRing = delay.data();
    float* const needs = window.data();
    int* const queue = order.data();
    float* const envelopes = history.data();
    int front = head;
    int queued = count;
    int at = pos;
    float envelope = gain;
    double total = sum;
    float lowest = minGain;

    for (int i = 0; i < m; ++i)
    {
        const float x = samples[i];
        const float magnitude = std::abs (x);
        const float need = magnitude > ceiling ? ceiling / magnitude : 1.0f;

        // Sliding minimum of the last n required gains: a monotonic queue of
        // ring positions, so each sample costs amortised O(1), not O(n).
        if (queued > 0 && queue[front] == at)
        {
            front = wrap (front + 1, n);
            --queued;
        }

        needs[at] = need;

        while (queued > 0 && need <= needs[queue[wrap (front + queued - 1, n)]])
            --queued;

        queue[wrap (front + queued, n)] = at;
        ++queued;

        envelope = std::min (needs[queue[front]], 1.0f - (1.0f - envelope) * rel);

        // The moving average over the look-ahead turns the envelope's steps
        // into ramps that are complete by the time the peak leaves the delay.
        total += static_cast<double> (envelope) - static_cast<double> (envelopes[at]);
        envelopes[at] = envelope;
        const float g = std::clamp (static_cast<float> (total / n), 0.0f, 1.0f);

        delayRing[at] = x;
        samples[i] = std::clamp (delayRing[wrap (at + 1, n)] * g, -ceiling, ceiling);

        lowest = std::min (lowest, g);
        at = wrap (at + 1, n);
    }

    head = front;
    count = queued;
    pos = at;
    gain = envelope;
    sum = total;
    minGain = lowest;

    processed += static_cast<std::uint64_t> (m);

    // The running sum drifts by rounding; re-adding the ring every 65536
    // samples keeps it exact at the cost of one pass now and then.
    if ((processed & 0xffffu) < static_cast<std::uint64_t> (m))
        sum = std::accumulate (history.begin(), history.end(), 0.0,
                               [] (double acc, float h) { return acc + static_cast<double> (h); });
}
} // namespace tl::core
