/*
 * Checks a look-ahead peak limiter sample by sample. A signal goes through `limit`, which feeds it
 * to `process` in blocks, and the result is held against hand-worked values or against
 * `limitSlowly`, a brute-force model of the same algorithm. The limiter carries its delay line,
 * gain and running sum from block to block, so each test sets up its own. Several tests also read
 * or change that state directly.
 */
#include "core/Limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

using tl::core::Limiter;

namespace
{
Limiter limiterAt (double sampleRate)
{
    Limiter limiter;
    limiter.setup (sampleRate);
    return limiter;
}

/** Runs `input` through the limiter in blocks of `block` samples. */
std::vector<float> limit (Limiter& limiter, std::vector<float> input, int block = 512)
{
    // The last block may be short: 20000 samples in blocks of 333 end with one of 20.
    for (size_t at = 0; at < input.size(); at += (size_t) block)
        limiter.process (input.data() + at, (int) std::min<size_t> ((size_t) block, input.size() - at));

    // `input` was taken by value, so the caller's signal stays intact for comparison.
    return input;
}

/** The same limiter written the slow, obvious way (minimum and mean over the
    whole window every sample), to check the queue and running sum against. */
std::vector<float> limitSlowly (int n, float release, const std::vector<float>& input)
{
    // Gains start at 1 and the delay at 0, the state of a limiter just set up; other values would
    // make the first window differ.
    std::vector<float> needs ((size_t) n, 1.0f), gains ((size_t) n, 1.0f), delay ((size_t) n, 0.0f), out;
    float gain = 1.0f;

    for (size_t t = 0; t < input.size(); ++t)
    {
        const auto slot = t % (size_t) n;
        const float x = input[t];
        needs[slot] = std::abs (x) > Limiter::ceiling ? Limiter::ceiling / std::abs (x) : 1.0f;
        // The gain drops at once to the lowest need in the window but rises slowly, keeping
        // `release` of its distance to 1 at each sample.
        gain = std::min (*std::min_element (needs.begin(), needs.end()), 1.0f - (1.0f - gain) * release);
        gains[slot] = gain;
        // A need stays in the window for n samples, so when its peak leaves the delay all n
        // averaged gains are at or below it. The mean turns the sudden drop into a ramp that ends
        // in time.
        const double sum = std::accumulate (gains.begin(), gains.end(), 0.0, [] (double a, float g) { return a + (double) g; });
        const float g = std::clamp ((float) (sum / n), 0.0f, 1.0f);
        delay[slot] = x;
        // Slot t + 1 is the oldest, written n − 1 samples ago: with n = 72 the delay is 71. The
        // clamp catches what rounding leaves above the ceiling.
        out.push_back (std::clamp (delay[(t + 1) % (size_t) n] * g, -Limiter::ceiling, Limiter::ceiling));
    }

    return out;
}
} // namespace

TEST (Limiter, setupSizesTheLookAheadAndReleaseForTheRate)
{
    struct Case { double rate; int size; };

    // The sizes fit 1.5 ms: 72 at 48 kHz, 66.15 cut to 66 at 44.1 kHz. At 100 Hz that would be
    // 0.15 of a sample, but the size does not go below 2.
    for (const auto& c : { Case { 48000.0, 72 }, Case { 44100.0, 66 }, Case { 96000.0, 144 }, Case { 100.0, 2 } })
    {
        const auto limiter = limiterAt (c.rate);
        EXPECT_EQ (limiter.size, c.size) << c.rate;
        EXPECT_FLOAT_EQ (limiter.release, (float) std::exp (-1.0 / (0.08 * c.rate))) << c.rate;
        EXPECT_EQ (limiter.delay.size(), (size_t) c.size);
        EXPECT_EQ (limiter.sum, (double) c.size);
        EXPECT_EQ (limiter.minGain, 1.0f);
    }
}

TEST (Limiter, quietSignalPassesUnchangedButDelayed)
{
    auto limiter = limiterAt (48000.0);
    const int n = limiter.size;
    std::vector<float> input (2000);

    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 0.9f * (float) std::sin (0.05 * (double) i);

    // Blocks of 100 do not line up with the window of 72, so delayed samples must survive from one
    // call to the next.
    const auto output = limit (limiter, input, 100);

    for (int i = 0; i < n - 1; ++i)
        EXPECT_EQ (output[(size_t) i], 0.0f) << i;

    // Exact equality holds because adding and removing gains of 1 leaves the sum at exactly 72,
    // and so the mean at 1.
    for (size_t i = (size_t) n - 1; i < input.size(); ++i)
        ASSERT_EQ (output[i], input[i - (size_t) n + 1]) << i;

    EXPECT_EQ (limiter.minGain, 1.0f);
}

TEST (Limiter, peakComesOutLateAtTheCeilingAndGainRecovers)
{
    auto limiter = limiterAt (48000.0);
    const int n = limiter.size;
    std::vector<float> input (48000, 0.0f);
    input[100] = 2.0f;
    input[101 + (size_t) n] = 0.5f; // a quiet sample soon after shows the gain on its way back

    const auto output = limit (limiter, input);

    const auto loudest = std::max_element (output.begin(), output.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
    EXPECT_EQ (loudest - output.begin(), 100 + n - 1);
    EXPECT_LE (*loudest, Limiter::ceiling);
    EXPECT_NEAR (*loudest, Limiter::ceiling, 1e-5f);
    // 0.966 / 2, the need of the peak of 2.
    EXPECT_NEAR (limiter.minGain, 0.483f, 1e-4f);

    // The probe goes in at 173 and comes out 71 later, at 244. The peak's need left the window
    // after 171, so the gains averaged here are all on their way up.
    const float soon = output[101 + (size_t) (2 * n) - 1];
    EXPECT_GT (soon, 0.483f * 0.5f);
    EXPECT_LT (soon, 0.5f);

    // 80 ms time constant: well within a second the gain is back at unity,
    // as far as single precision lets 1 − (1 − gain) × release move (it rests
    // about 1e-4 below 1, a thousandth of a decibel).
    EXPECT_NEAR (limiter.gain, 1.0f, 2e-4f);
}

TEST (Limiter, gainRecoversWithAnEightyMillisecondTimeConstant)
{
    // After a peak that needs 0.483 has left the look-ahead, the gain comes
    // back as 1 − 0.517 × e^(−t / 80 ms). A quiet probe shows the gain at t:
    // after one time constant about 0.81, after two about 0.93.
    for (const double rate : { 44100.0, 96000.0 })
    {
        for (const double constants : { 0.5, 1.0, 2.0 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << constants << " time constants");
            auto limiter = limiterAt (rate);
            const int n = limiter.size;
            const auto t = (size_t) std::lround (constants * 0.08 * rate);
            // The probe comes out at t + n − 1, so the input has to run on past t.
            std::vector<float> input (t + (size_t) (2 * n), 0.0f);
            input[0] = 2.0f;
            input[t] = 0.1f;

            const auto output = limit (limiter, input);
            const float expected = 1.0f - (1.0f - Limiter::ceiling / 2.0f) * (float) std::exp (-constants);

            // The release starts only when the peak leaves the window, and the mean lags too,
            // together about half a window: 33 samples of 3528 at 44.1 kHz, an error near 0.003.
            EXPECT_NEAR (output[t + (size_t) n - 1] / 0.1f, expected, 0.01f);
        }
    }
}

TEST (Limiter, matchesTheSlowReferenceOnLoudNoise)
{
    auto limiter = limiterAt (44100.0);
    std::mt19937 random (7);
    // With this spread about two samples in five exceed the ceiling, so needs overlap constantly.
    std::normal_distribution<float> noise (0.0f, 1.2f);
    std::vector<float> input (20000);

    for (auto& x : input)
        x = noise (random);

    // Size and release come from the limiter itself, so this compares the algorithm, not the
    // tuning.
    const auto expected = limitSlowly (limiter.size, limiter.release, input);
    const auto output = limit (limiter, input, 333);

    for (size_t i = 0; i < input.size(); ++i)
    {
        ASSERT_NEAR (output[i], expected[i], 1e-5f) << i;
        ASSERT_LE (std::abs (output[i]), Limiter::ceiling) << i;
    }
}

TEST (Limiter, resetEmptiesTheDelayLine)
{
    auto limiter = limiterAt (48000.0);
    // 256 samples are more than the window of 72, so every slot holds loud material before the
    // reset.
    limit (limiter, std::vector<float> (256, 3.0f));
    limiter.reset();

    const auto output = limit (limiter, std::vector<float> (256, 0.0f));

    EXPECT_TRUE (std::all_of (output.begin(), output.end(), [] (float x) { return x == 0.0f; }));
    EXPECT_EQ (limiter.gain, 1.0f);
    EXPECT_EQ (limiter.minGain, 1.0f);
    EXPECT_EQ (limiter.processed, 256u);
}

TEST (Limiter, runningSumIsRecomputedWhenPassingEvery65536Samples)
{
    auto limiter = limiterAt (48000.0);
    std::vector<float> block (512, 0.1f);

    limiter.processed = 65536 - 1000;
    // 0.25 is exact in binary, and the quiet block only swaps gains of 1 for 1, so the offset
    // stays unchanged until the sum is rebuilt.
    limiter.sum += 0.25; // stands for drift

    limiter.process (block.data(), 512);
    EXPECT_EQ (limiter.sum, (double) limiter.size + 0.25) << "no re-summation before the boundary";

    // The count goes from 64536 to 65048 and then to 65560, so only this second block passes
    // 65536.
    limiter.process (block.data(), 512);
    EXPECT_EQ (limiter.sum, (double) limiter.size) << "exact again after passing 65536";
}
