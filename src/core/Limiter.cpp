#include "core/Limiter.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tl::core
{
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

    const int n = size;

    for (int i = 0; i < m; ++i)
    {
        const float x = samples[i];
        const float magnitude = std::abs (x);
        const float need = magnitude > ceiling ? ceiling / magnitude : 1.0f;

        // Sliding minimum of the last n required gains: a monotonic queue of
        // ring positions, so each sample costs amortised O(1), not O(n).
        if (count > 0 && order[static_cast<std::size_t> (head)] == pos)
        {
            head = (head + 1) % n;
            --count;
        }

        window[static_cast<std::size_t> (pos)] = need;

        while (count > 0 && need <= window[static_cast<std::size_t> (order[static_cast<std::size_t> ((head + count - 1) % n)])])
            --count;

        order[static_cast<std::size_t> ((head + count) % n)] = pos;
        ++count;

        const float windowMin = window[static_cast<std::size_t> (order[static_cast<std::size_t> (head)])];
        gain = std::min (windowMin, 1.0f - (1.0f - gain) * release);

        // The moving average over the look-ahead turns the envelope's steps
        // into ramps that are complete by the time the peak leaves the delay.
        auto& oldest = history[static_cast<std::size_t> (pos)];
        sum += static_cast<double> (gain) - static_cast<double> (oldest);
        oldest = gain;
        const float g = std::clamp (static_cast<float> (sum / n), 0.0f, 1.0f);

        delay[static_cast<std::size_t> (pos)] = x;
        const float delayed = delay[static_cast<std::size_t> ((pos + 1) % n)];
        samples[i] = std::clamp (delayed * g, -ceiling, ceiling);

        minGain = std::min (minGain, g);
        pos = (pos + 1) % n;
    }

    processed += static_cast<std::uint64_t> (m);

    // The running sum drifts by rounding; re-adding the ring every 65536
    // samples keeps it exact at the cost of one pass now and then.
    if ((processed & 0xffffu) < static_cast<std::uint64_t> (m))
        sum = std::accumulate (history.begin(), history.end(), 0.0,
                               [] (double acc, float h) { return acc + static_cast<double> (h); });
}
} // namespace tl::core
