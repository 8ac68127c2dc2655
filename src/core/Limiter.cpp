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

/** A limiter's state copied into locals for a block: the ring stores could
    alias the members, which would make the compiler reload them every sample. */
struct Running
{
    int n = 0;
    double length = 0.0; ///< n, converted once
    float release = 0.0f;
    float* delay = nullptr;
    float* needs = nullptr;
    int* queue = nullptr;
    float* envelopes = nullptr;
    int front = 0;
    int queued = 0;
    int at = 0;
    float envelope = 1.0f;
    double total = 0.0;
    float lowest = 1.0f;

    void loadFrom (Limiter& l) noexcept
    {
        n = l.size;
        length = static_cast<double> (l.size);
        release = l.release;
        delay = l.delay.data();
        needs = l.window.data();
        queue = l.order.data();
        envelopes = l.history.data();
        front = l.head;
        queued = l.count;
        at = l.pos;
        envelope = l.gain;
        total = l.sum;
        lowest = l.minGain;
    }

    void storeInto (Limiter& l) const noexcept
    {
        l.head = front;
        l.count = queued;
        l.pos = at;
        l.gain = envelope;
        l.sum = total;
        l.minGain = lowest;
    }

    /** One sample in, the sample from size − 1 samples ago out, limited. */
    float step (float x) noexcept
    {
        constexpr float ceiling = Limiter::ceiling;
        const float magnitude = std::abs (x);
        // ceiling / max (ceiling, |x|) is exactly 1 up to the ceiling, with
        // no branch to mispredict on every crossing.
        const float need = ceiling / std::max (ceiling, magnitude);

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

        envelope = std::min (needs[queue[front]], 1.0f - (1.0f - envelope) * release);

        // The moving average over the look-ahead turns the envelope's steps
        // into ramps that are complete by the time the peak leaves the delay.
        total += static_cast<double> (envelope) - static_cast<double> (envelopes[at]);
        envelopes[at] = envelope;
        const float g = std::min (std::max (static_cast<float> (total / length), 0.0f), 1.0f);

        delay[at] = x;
        const float out = std::min (std::max (delay[wrap (at + 1, n)] * g, -ceiling), ceiling);

        lowest = std::min (lowest, g);
        at = wrap (at + 1, n);
        return out;
    }
};
/** Counts the block and, each time the count passes a multiple of 65536,
    re-adds the envelope ring: the running sum drifts by rounding, and this
    keeps it exact at the cost of one pass now and then. */
void finishBlock (Limiter& l, int m) noexcept
{
    l.processed += static_cast<std::uint64_t> (m);

    if ((l.processed & 0xffffu) < static_cast<std::uint64_t> (m))
        l.sum = std::accumulate (l.history.begin(), l.history.end(), 0.0,
                                 [] (double acc, float h) { return acc + static_cast<double> (h); });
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

    Running running;
    running.loadFrom (*this);

    for (int i = 0; i < m; ++i)
        samples[i] = running.step (samples[i]);

    running.storeInto (*this);
    finishBlock (*this, m);
}
} // namespace tl::core
