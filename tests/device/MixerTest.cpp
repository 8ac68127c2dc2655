/*
 * The tests render short blocks through the mixer and compare the result with expected samples,
 * gains and meters. Most of the work goes through a rig that owns a mix state and its buffers,
 * fills an interleaved input from a signal function, renders one callback and advances a frame
 * clock, so signals run on from call to call. A setting changed before preparing the mixer is in
 * force from the first sample, while one changed between renders fades in. That is why many tests
 * first render 512 frames, longer than the 240-sample route fade, before they measure. Tests with
 * unusual buffers fill their own lists and call the render function directly.
 */
#include "device/Mixer.h"
#include "device/MixState.h"
#include "device/RouteTable.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#if defined(__SSE__)
 #include <xmmintrin.h>
#endif

using namespace tl::device;

namespace
{
// The sample counts expected below hold at this rate: 240 for a 5 ms fade and 120 for a 2.5 ms
// one.
constexpr double rate = 48000.0;
constexpr int fadeSamples = 240; // 5 ms at 48 kHz

/** An interleaved AudioBufferList of any number of buffers that owns its samples. */
class BufferList final
{
public:
    // AudioBufferList declares a single AudioBuffer at its end, so room for the others has to be
    // added by hand. The division rounds down and the + 1 makes up for it: with an 8-byte header,
    // 16-byte buffers and 16-byte units, two buffers need 40 bytes and get 3 units, 48 bytes.
    // Units of max_align_t keep the start aligned for the struct.
    BufferList (const std::vector<int>& channelsPerBuffer, int frames)
        : storage ((offsetof (AudioBufferList, mBuffers) + channelsPerBuffer.size() * sizeof (AudioBuffer)) / sizeof (std::max_align_t) + 1)
    {
        // Built in place inside storage, which frees the memory; the list must not be deleted.
        list = new (storage.data()) AudioBufferList();
        list->mNumberBuffers = (UInt32) channelsPerBuffer.size();

        for (size_t k = 0; k < channelsPerBuffer.size(); ++k)
        {
            // Growing the outer vector moves the inner ones, and a moved vector keeps its heap
            // block, so the data pointers already stored in earlier buffers stay valid.
            samples.emplace_back ((size_t) (channelsPerBuffer[k] * frames), 0.0f);
            buffer (k) = { (UInt32) channelsPerBuffer[k], (UInt32) (samples[k].size() * sizeof (float)), samples[k].data() };
        }
    }

    AudioBufferList* get() noexcept { return list; }
    // An index above 0 runs past the declared one-element array into the extra room that the
    // constructor reserved in storage.
    AudioBuffer& buffer (size_t k) noexcept { return (list->mBuffers)[k]; }

    // Goes to the owned samples and not through mData, so it still works after a test has cleared
    // that pointer or shortened the byte size. In a 4-channel buffer, channel 1 of frame 2 is
    // sample 2 * 4 + 1 = 9.
    float& at (size_t k, int channel, int frame)
    {
        return samples[k][(size_t) frame * buffer (k).mNumberChannels + (size_t) channel];
    }

    // Takes every mNumberChannels-th sample starting at c, up to the end of the owned samples. It
    // ignores mDataByteSize, so a test can also look at what lies beyond a shortened size.
    std::vector<float> channel (size_t k, int c)
    {
        std::vector<float> result;

        for (size_t i = (size_t) c; i < samples[k].size(); i += buffer (k).mNumberChannels)
            result.push_back (samples[k][i]);

        return result;
    }

private:
    std::vector<std::max_align_t> storage;
    AudioBufferList* list = nullptr;
    std::vector<std::vector<float>> samples;
};

using Signal = std::function<float (int channel, int frame)>;

// Has a period of 48 frames and reaches exactly 1 in theory at frame 12 of each, so a block of 48
// frames or more contains the full peak.
float sine1k (int, int frame) { return (float) std::sin (2.0 * 3.141592653589793 * 1000.0 * frame / rate); }

/** A prepared mixer with `inputs` slots fed one-to-one by the channels of a
    single input buffer and `outputs` slots feeding one output buffer. */
struct MixerRig
{
    MixState mix;
    MixerBuffers buffers;
    int inputs, outputs;
    int clock = 0; ///< frames rendered so far; signals are functions of it

    MixerRig (int inputCount, int outputCount) : inputs (inputCount), outputs (outputCount)
    {
        // No route bit is set at this point, so a route switched on later starts at gain 0 and
        // fades in.
        prepareMixer (mix, rate, inputs, outputs);
        prepareBuffers (buffers, inputs, outputs);

        // Device channel c feeds slot c. Tests that need another layout overwrite the map
        // afterwards; an entry of -1 marks a channel without a slot.
        for (int c = 0; c < inputs; ++c)
            buffers.inputMap.push_back (c);

        for (int c = 0; c < outputs; ++c)
            buffers.outputMap.push_back (c);
    }

    // Switches one route by its bit: the input picks the mask and the output the bit within it.
    // The atomic or/and leaves the input's other routes alone, and the 1 is 64 bits wide because
    // outputs go up to 63. The change is heard from the next render on, as a fade.
    void route (int input, int output, bool on)
    {
        const auto bit = std::uint64_t (1) << output;
        on ? mix.routeMask[(size_t) input].fetch_or (bit) : mix.routeMask[(size_t) input].fetch_and (~bit);
    }

    /** One callback of `frames`; returns what each output channel received. */
    std::vector<std::vector<float>> run (int frames, const Signal& signal)
    {
        // Each side is one interleaved buffer with a channel per slot, made anew for each call, so
        // nothing carries over between calls except what the mixer itself keeps.
        BufferList in ({ inputs }, frames), out ({ outputs }, frames);

        // The signal is given the frame counted from the rig's first render, not from the start of
        // this block, so a tone continues without a jump between calls.
        for (int f = 0; f < frames; ++f)
            for (int c = 0; c < inputs; ++c)
                in.at (0, c, f) = signal (c, clock + f);

        renderIO (mix, buffers, in.get(), out.get());
        clock += frames;

        std::vector<std::vector<float>> result;

        for (int c = 0; c < outputs; ++c)
            result.push_back (out.channel (0, c));

        return result;
    }
};

Signal constant (float value) { return [value] (int, int) { return value; }; }
} // namespace

// At -60 dB and below the gain is exactly 0, and NaN is treated as off too. Just above the limit
// it is a real gain: -59.9 dB gives about 0.00101.
TEST (Mixer, gainForDbIsOffAtMinus60)
{
    EXPECT_EQ (gainForDb (-60.0f), 0.0f);
    EXPECT_EQ (gainForDb (-80.0f), 0.0f);
    EXPECT_EQ (gainForDb (std::nanf ("")), 0.0f);
    EXPECT_GT (gainForDb (-59.9f), 0.001f);
    EXPECT_EQ (gainForDb (0.0f), 1.0f);
    EXPECT_FLOAT_EQ (gainForDb (6.0f), std::pow (10.0f, 0.3f));
}

// Before it is prepared, a state has unity gains, no routes and no allocated tables. The resting
// values differ by meter: 0 for a peak, but 1 for the limiter gain, where 1 means no reduction.
TEST (Mixer, newStateHasItsInitialValues)
{
    const MixState mix;

    for (size_t i = 0; i < (size_t) maxSlots; ++i)
    {
        EXPECT_EQ (mix.routeMask[i].load(), 0u);
        EXPECT_EQ (mix.trimGain[i], 1.0f);
        EXPECT_EQ (mix.outputGain[i], 1.0f);
        EXPECT_EQ (mix.inputPeak[i].load(), 0.0f);
        EXPECT_EQ (mix.limiterGain[i].load(), 1.0f);
        EXPECT_FALSE (mix.outputLimiter[i].load());
    }

    EXPECT_EQ (mix.rampStep, 1.0f);
    EXPECT_TRUE (mix.routeGain.empty());
    EXPECT_TRUE (mix.bus.empty());
}

// The settings and some stale meter values are written first, so the checks show what preparing
// takes over and what it resets.
TEST (Mixer, prepareStartsGainsAtTheirTargetsAndRoutesAtZero)
{
    MixState mix;
    mix.inputVolumeDb[3] = -6.0f;
    mix.inputMuted[4] = true;
    mix.outputVolumeDb[5] = -60.0f;
    mix.outputPeak[1] = 0.7f;
    mix.limiterGain[1] = 0.2f;

    prepareMixer (mix, rate, 80, 2);

    // 80 inputs were asked for, but there are at most 64 slots.
    EXPECT_EQ (mix.inputSlots, 64);
    EXPECT_EQ (mix.outputSlots, 2);
    EXPECT_FLOAT_EQ (mix.rampStep, 1.0f / 240.0f);
    // Volume and mute gains start at their targets, so a session that begins muted or turned down
    // does not start with an audible fade.
    EXPECT_FLOAT_EQ (mix.inputGain[3], gainForDb (-6.0f));
    EXPECT_EQ (mix.inputGain[4], 0.0f);
    EXPECT_EQ (mix.outputGain[5], 0.0f);
    EXPECT_EQ (mix.outputPeak[1].load(), 0.0f);
    EXPECT_EQ (mix.limiterGain[1].load(), 1.0f);
    // Both tables have their full size although only two outputs were asked for. Route gains are
    // laid out by input, then output: input * 64 + output.
    EXPECT_EQ (mix.routeGain, std::vector<float> (64 * 64, 0.0f));
    EXPECT_EQ (mix.bus.size(), 64u * 512u);
    // 72 samples are 1.5 ms at 48 kHz.
    EXPECT_EQ (mix.limiters[0].size, 72);
}

TEST (Mixer, routeFadesInOverFiveMillisecondsAndOutAgain)
{
    MixerRig rig (1, 4);
    rig.route (0, 3, true);

    auto out = rig.run (480, sine1k);

    // Outputs without a route must be exactly zero, not merely quiet.
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ (out[(size_t) c], std::vector<float> (480, 0.0f)) << c;

    for (int i = 0; i < 480; ++i)
    {
        const float tone = sine1k (0, i);

        // The gain steps before it is applied, so sample 0 already has 1/240 and sample 119 has
        // one half. Samples 239 and 240 are left unchecked, because the rounding of 240 added
        // steps may land the fade slightly early or late. After that the gain is exactly 1 and the
        // output must equal the tone bit for bit.
        if (i < fadeSamples - 1)
        {
            ASSERT_NEAR (out[3][(size_t) i], tone * (float) (i + 1) / fadeSamples, 1e-4f) << i;
        }
        else if (i > fadeSamples)
        {
            ASSERT_EQ (out[3][(size_t) i], tone) << i;
        }
    }

    rig.route (0, 3, false);
    out = rig.run (480, sine1k);

    for (int i = 0; i < 480; ++i)
    {
        // The second block starts at frame 480 of the running tone.
        const float tone = sine1k (0, 480 + i);

        // The same ramp mirrored: 239/240 at sample 0, then down to an exact zero.
        if (i < fadeSamples - 1)
        {
            ASSERT_NEAR (out[3][(size_t) i], tone * (1.0f - (float) (i + 1) / fadeSamples), 1e-4f) << i;
        }
        else if (i > fadeSamples)
        {
            ASSERT_EQ (out[3][(size_t) i], 0.0f) << i;
        }
    }
}

TEST (Mixer, manyRoutesFadingAtOnceEachKeepTheirOwnRamp)
{
    // Twelve routes of one input, switched at different moments, so that
    // fades start, reverse and land at different samples within a block.
    constexpr int outputs = 12;
    MixerRig rig (1, outputs);
    std::vector<float> gain (outputs, 0.0f);
    // Taken from the mixer and not computed again, since the exact comparison below needs the very
    // same float.
    const float step = rig.mix.rampStep;

    for (int call = 0; call < 6; ++call)
    {
        // Output 0 gets the values 2, 3, 4, 0, 1, 2 over the six calls: on for three, off for two,
        // then on. With 100 samples a call it lands at 1 after 240 samples, falls for 200 to
        // 40/240 and turns back up. Output 4 gets 0 each time and stays off.
        for (int o = 0; o < outputs; ++o)
            rig.route (0, o, ((o + 1) * (call + 2)) % 5 > 1);

        const auto mask = rig.mix.routeMask[0].load();
        const auto out = rig.run (100, constant (1.0f));

        for (int o = 0; o < outputs; ++o)
        {
            const float target = ((mask >> o) & 1u) != 0 ? 1.0f : 0.0f;

            for (int i = 0; i < 100; ++i)
            {
                // A model of one gain: one step towards the target per sample, with the last step
                // shortened to land exactly. The input is a constant 1, so the output is the gain
                // itself, and equality requires the mixer to round the same way.
                gain[(size_t) o] += std::clamp (target - gain[(size_t) o], -step, step);
                ASSERT_EQ (out[(size_t) o][(size_t) i], gain[(size_t) o]) << "call " << call << ", output " << o << ", sample " << i;
            }
        }
    }
}

// A settled route passes a constant 1, then one setting changes, so the output traces that
// setting's gain alone. Mutes and volumes cross a difference of 1 in 120 samples, the trim in 15.
TEST (Mixer, eachGainMovesAtItsOwnRate)
{
    struct Case
    {
        const char* what;
        std::function<void (MixState&)> change;
        float level;     // settled output level for a DC input of 1
        float crossing;  // samples the gain takes to cross a difference of 1
    };

    const Case cases[] = {
        { "input muted", [] (MixState& m) { m.inputMuted[0] = true; }, 0.0f, 120.0f },
        { "output muted", [] (MixState& m) { m.outputMuted[0] = true; }, 0.0f, 120.0f },
        { "input volume off", [] (MixState& m) { m.inputVolumeDb[0] = -60.0f; }, 0.0f, 120.0f },
        { "output volume -6 dB", [] (MixState& m) { m.outputVolumeDb[0] = -6.0f; }, gainForDb (-6.0f), 120.0f },
        { "trim -24 dB", [] (MixState& m) { m.inputTrimDb[0] = -24.0f; }, gainForDb (-24.0f), 15.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MixerRig rig (1, 1);
        rig.route (0, 0, true);
        rig.run (512, constant (1.0f)); // the route settles

        c.change (rig.mix);
        const auto out = rig.run (512, constant (1.0f))[0];

        // k is the number of steps taken, so the gain after k steps is found in sample k - 1.
        for (int k = 1; k <= 512; ++k)
        {
            const float linear = 1.0f - (float) k / c.crossing;

            // Above the settled level the output must follow the straight line; once the line is
            // two steps below it, the output must equal the level exactly. The few samples around
            // the landing are not checked. At -6 dB the level is about 0.501, reached after some
            // 60 of the 120 samples.
            if (linear > c.level + 1e-3f)
            {
                ASSERT_NEAR (out[(size_t) k - 1], linear, 1e-4f) << k;
            }
            else if (linear < c.level - 2.0f / c.crossing)
            {
                ASSERT_EQ (out[(size_t) k - 1], c.level) << k;
            }
        }
    }
}

TEST (Mixer, unmutingFadesBackIn)
{
    MixerRig rig (1, 1);
    rig.mix.inputMuted[0] = true;
    // Prepared again after muting, so the input gain starts at 0 and not on a fade down from 1.
    prepareMixer (rig.mix, rate, 1, 1);
    rig.route (0, 0, true);
    EXPECT_EQ (rig.run (512, constant (1.0f))[0], std::vector<float> (512, 0.0f));

    rig.mix.inputMuted[0] = false;
    const auto out = rig.run (512, constant (1.0f))[0];

    // The route came in during the silent block, so only the mute's fade is left: 60 of 120 steps
    // give 0.5 at sample 59, and by sample 121 the gain has landed on 1.
    EXPECT_NEAR (out[59], 0.5f, 1e-4f);
    EXPECT_EQ (out[121], 1.0f);
}

TEST (Mixer, minus60DbIsExactSilenceAndMinus59Point9IsNot)
{
    for (const float dB : { -60.0f, -59.9f })
    {
        for (const bool onInput : { true, false })
        {
            SCOPED_TRACE (testing::Message() << dB << (onInput ? " on the input" : " on the output"));
            MixerRig rig (1, 1);
            (onInput ? rig.mix.inputVolumeDb[0] : rig.mix.outputVolumeDb[0]) = dB;
            // Puts the volume at its target at once; the discarded block after it is then only
            // needed for the route to open.
            prepareMixer (rig.mix, rate, 1, 1);
            rig.route (0, 0, true);
            rig.run (512, sine1k);

            const auto out = rig.run (512, sine1k)[0];
            // Finds the sample of largest magnitude, whatever its sign. The block covers more than
            // ten periods of the tone, so this is the gain itself.
            const float peak = std::abs (*std::max_element (out.begin(), out.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); }));

            if (dB <= -60.0f)
            {
                EXPECT_EQ (peak, 0.0f);
            }
            else
            {
                EXPECT_NEAR (peak, gainForDb (-59.9f), 1e-5f);
            }
        }
    }
}

// Both outputs carry the same input but only output 0 has the limiter, so output 1 shows the
// signal undelayed and at full level for comparison.
TEST (Mixer, limiterHoldsALoudSampleToTheCeilingAfterItsLookAhead)
{
    MixerRig rig (1, 2);
    rig.route (0, 0, true);
    rig.route (0, 1, true);
    rig.mix.outputLimiter[0] = true;
    rig.run (512, constant (0.0f));

    const int n = rig.mix.limiters[0].size;
    // An absolute frame, as signals expect; within the block it is sample 10.
    const int at = rig.clock + 10;
    const auto out = rig.run (512, [at] (int, int frame) { return frame == at ? 2.0f : 0.0f; });

    EXPECT_EQ (out[1][10], 2.0f) << "the output without the limiter is neither delayed nor clipped";

    // The limiter delays by one sample less than its size: with 72, the peak from sample 10 comes
    // out at sample 81. Everything around it is silence and has to stay so.
    for (int i = 0; i < 512; ++i)
        if (i != 10 + n - 1)
        {
            ASSERT_EQ (out[0][(size_t) i], 0.0f) << i;
        }

    EXPECT_LE (out[0][(size_t) (10 + n - 1)], 0.966f);
    EXPECT_GT (out[0][(size_t) (10 + n - 1)], 0.96f);

    // The meter holds the lowest gain the limiter used: 2.0 * 0.483 is about 0.966, the ceiling
    // checked above. Output 1 has no limiter and stays at the resting 1.
    EXPECT_NEAR (rig.mix.limiterGain[0].exchange (1.0f), 0.483f, 1e-3f);
    EXPECT_EQ (rig.mix.limiterGain[1].exchange (1.0f), 1.0f);
}

// The first block fills the delay line with 0.5. The input is silent from then on, so a sample of
// 0.5 left over from it would show up in one of the next two blocks.
TEST (Mixer, switchingTheLimiterOffAndOnForgetsItsDelayLine)
{
    MixerRig rig (1, 1);
    rig.route (0, 0, true);
    rig.mix.outputLimiter[0] = true;
    rig.run (512, constant (0.5f));

    rig.mix.outputLimiter[0] = false;
    EXPECT_EQ (rig.run (512, constant (0.0f))[0], std::vector<float> (512, 0.0f));

    rig.mix.outputLimiter[0] = true;
    EXPECT_EQ (rig.run (512, constant (0.0f))[0], std::vector<float> (512, 0.0f));
}

TEST (Mixer, routesBeyondTheOutputSlotsCarryNothing)
{
    MixerRig rig (1, 4);
    rig.buffers.outputMap.resize (8, -1); // the device has 8 outputs, the session uses 4
    // Sets bits 4 to 63, that is, routes only to outputs the session does not have.
    rig.mix.routeMask[0] = ~std::uint64_t (0xf);

    BufferList in ({ 1 }, 256), out ({ 8 }, 256);

    for (int f = 0; f < 256; ++f)
        in.at (0, 0, f) = 1.0f;

    for (int f = 0; f < 256; ++f)
        for (int c = 0; c < 8; ++c)
            out.at (0, c, f) = 9.0f; // whatever the device left there is cleared

    renderIO (rig.mix, rig.buffers, in.get(), out.get());

    for (int c = 0; c < 8; ++c)
        EXPECT_EQ (out.channel (0, c), std::vector<float> (256, 0.0f)) << c;
}

TEST (Mixer, twoFortyChannelDevicesShareTheSixtyFourSlots)
{
    tl::core::Layout layout;
    layout.inputs = { { "A", "A", std::vector<tl::core::InputChannel> (40) },
                      { "B", "B", std::vector<tl::core::InputChannel> (40) } };
    layout.outputs.resize (4);
    // Each route is device, channel, output. Channel 23 of the second device is the last with a
    // slot, 40 + 23 = 63; channels 24 and 39 have none, and both are sent to output 3.
    layout.routes = { { 0, 39, 0 }, { 1, 0, 1 }, { 1, 23, 2 }, { 1, 24, 3 }, { 1, 39, 3 } };

    Session::Config config { { "A", "B" }, "OUT" };
    Session::State state;
    // The first device takes slots 0 to 39, and the second gets the 24 that remain of its 40
    // channels.
    state.slotFirst = { 0, 40 };
    state.slotChannels = { 40, 24 };
    state.outputChannels = 4;

    MixerRig rig (64, 4);
    sendLayout (rig.mix, layout, true, config, state);

    // The aggregate delivers the two devices as two buffers of 40 channels.
    rig.buffers.inputMap.assign (80, -1);

    for (int c = 0; c < 64; ++c)
        rig.buffers.inputMap[(size_t) c] = c;

    // Gives each channel its own non-zero level that a float holds exactly, so a wrong channel
    // cannot pass for the right one: channel 39 is 0.3125 and channel 63 is 0.5.
    auto value = [] (int aggregateChannel) { return (float) (aggregateChannel + 1) / 128.0f; };
    std::vector<float> last (4);

    for (int block = 0; block < 2; ++block)
    {
        BufferList in ({ 40, 40 }, 512), out ({ 4 }, 512);

        for (int f = 0; f < 512; ++f)
            for (int c = 0; c < 40; ++c)
            {
                in.at (0, c, f) = value (c);
                in.at (1, c, f) = value (40 + c);
            }

        renderIO (rig.mix, rig.buffers, in.get(), out.get());

        // Overwritten by the second block, so the value kept is from long after the fades have
        // ended.
        for (int c = 0; c < 4; ++c)
            last[(size_t) c] = out.channel (0, c).back();
    }

    EXPECT_EQ (last[0], value (39));
    EXPECT_EQ (last[1], value (40));
    EXPECT_EQ (last[2], value (63));
    EXPECT_EQ (last[3], 0.0f) << "channels 24-39 of the second device have no slot";
}

TEST (Mixer, missingInputsGiveSilence)
{
    struct Case
    {
        const char* what;
        std::function<void (MixerRig&, BufferList&)> remove;
    };

    // The second case leaves 100 of 256 frames readable; the buffer is then ignored as a whole
    // rather than used for its first 100 frames.
    const Case cases[] = {
        { "buffer without data", [] (MixerRig&, BufferList& in) { in.buffer (0).mData = nullptr; } },
        { "buffer shorter than the callback", [] (MixerRig&, BufferList& in) { in.buffer (0).mDataByteSize = 100 * sizeof (float); } },
        { "channel without a slot", [] (MixerRig& rig, BufferList&) { rig.buffers.inputMap[0] = -1; } },
        { "slot without a buffer", [] (MixerRig& rig, BufferList&) { prepareBuffers (rig.buffers, 0, 1); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MixerRig rig (1, 1);
        rig.route (0, 0, true);
        BufferList in ({ 1 }, 256), out ({ 1 }, 256);

        for (int f = 0; f < 256; ++f)
            in.at (0, 0, f) = 1.0f;

        // Done after the input was filled with 1, so any sample that is still read would show in
        // the output or the meter.
        c.remove (rig, in);

        // Three blocks make 768 frames, enough for the route to be fully open by the end if there
        // were anything to carry.
        for (int i = 0; i < 3; ++i)
            renderIO (rig.mix, rig.buffers, in.get(), out.get());

        EXPECT_EQ (out.channel (0, 0), std::vector<float> (256, 0.0f));
        EXPECT_EQ (rig.mix.inputPeak[0].load(), 0.0f);
    }

    MixerRig rig (1, 1);
    rig.route (0, 0, true);
    BufferList out ({ 1 }, 256);
    // A callback may also come without an input list at all; the output is still written, as
    // silence.
    renderIO (rig.mix, rig.buffers, nullptr, out.get());
    EXPECT_EQ (out.channel (0, 0), std::vector<float> (256, 0.0f));
}

TEST (Mixer, slotWithoutABufferJumpsItsRoutesToTheirTargets)
{
    MixerRig rig (2, 1);
    prepareBuffers (rig.buffers, 1, 1); // slot 1 has no buffer
    rig.route (1, 0, true);
    rig.run (64, constant (0.0f));

    // 64 frames of a normal fade would only reach 64/240, about 0.27, so a gain of 1 shows a jump.
    // With no signal in the slot, the jump cannot be heard.
    EXPECT_EQ (rig.mix.routeGain[64 + 0], 1.0f);
}

TEST (Mixer, metersTakeThePeaksAndAReadLeavesTheRestingValue)
{
    MixerRig rig (1, 1);
    rig.mix.inputTrimDb[0] = 6.0f;
    rig.mix.outputVolumeDb[0] = -6.0f;
    prepareMixer (rig.mix, rate, 1, 1);
    rig.route (0, 0, true);
    // The peak is negative, to show that meters take magnitudes, and sits at frame 300, after the
    // route's 240-sample fade, so it passes at full gain.
    rig.run (512, [] (int, int frame) { return frame == 300 ? -0.5f : 0.25f; });

    // The input meter reads after the trim, about 0.998, and the output meter after the output
    // volume, about 0.5.
    const float trimmed = 0.5f * gainForDb (6.0f);
    EXPECT_FLOAT_EQ (rig.mix.inputPeak[0].exchange (0.0f), trimmed);
    EXPECT_FLOAT_EQ (rig.mix.outputPeak[0].exchange (0.0f), trimmed * gainForDb (-6.0f));
    // Remote surfaces read the same peak from their own meter, which the window's read left alone.
    EXPECT_FLOAT_EQ (rig.mix.remoteOutputPeak[0].exchange (0.0f), trimmed * gainForDb (-6.0f));

    EXPECT_EQ (rig.mix.inputPeak[0].load(), 0.0f);
    EXPECT_EQ (rig.mix.outputPeak[0].load(), 0.0f);
    EXPECT_EQ (rig.mix.limiterGain[0].load(), 1.0f);

    // A quieter block raises the meters only to its own peak.
    rig.run (512, constant (0.1f));
    // About 0.2, well below the first block's 0.998, which would still be here if the read had not
    // reset the meter.
    EXPECT_FLOAT_EQ (rig.mix.inputPeak[0].load(), 0.1f * gainForDb (6.0f));
}

// Each frame differs from the next, so a frame lost, repeated or shifted at a chunk border breaks
// the comparison. 10000 frames take three chunks: 4096, 4096 and 1808.
TEST (Mixer, longCallbacksAreMixedInChunksWithoutSeams)
{
    MixerRig rig (1, 1);
    rig.route (0, 0, true);
    rig.run (512, constant (0.0f));

    auto ramp = [] (int, int frame) { return (float) (frame % 1000) / 1000.0f; };
    const auto out = rig.run (10000, ramp)[0];

    ASSERT_EQ (out.size(), 10000u);

    // The first run used up frames 0 to 511, so this one starts at 512.
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ (out[(size_t) i], ramp (0, 512 + i)) << i;
}

TEST (Mixer, buffersTooSmallForTheCallbackAreSkippedPerChunk)
{
    MixerRig rig (1, 2);
    rig.route (0, 0, true);
    rig.route (0, 1, true);
    rig.run (512, constant (0.0f));

    // Input holds 5000 of 10000 frames: it feeds the first 4096-frame chunk
    // only. The second output buffer is too short for any chunk.
    BufferList in ({ 1 }, 5000), out ({ 1, 1 }, 10000);

    for (int f = 0; f < 5000; ++f)
        in.at (0, 0, f) = 1.0f;

    // 4000 frames fall short of the first chunk's 4096.
    out.buffer (1).mDataByteSize = 4000 * sizeof (float);
    rig.buffers.outputMap = { 0, 1 };
    renderIO (rig.mix, rig.buffers, in.get(), out.get());

    const auto first = out.channel (0, 0);
    // The route was settled beforehand, so the first chunk is at full level from its first sample.
    // The second chunk would need input up to frame 8192, so the remaining 904 frames of input are
    // not used either.
    EXPECT_EQ (std::vector<float> (first.begin(), first.begin() + 4096), std::vector<float> (4096, 1.0f));
    EXPECT_EQ (std::vector<float> (first.begin() + 4096, first.end()), std::vector<float> (10000 - 4096, 0.0f));
    EXPECT_EQ (out.channel (1, 0), std::vector<float> (10000, 0.0f));
}

TEST (Mixer, framesComeFromTheInputWhenNoOutputTellsThem)
{
    MixerRig rig (1, 1);
    BufferList in ({ 1 }, 300), out ({ 1 }, 1);
    // With no whole frame in the output, the length has to come from the input's 300 frames. The
    // only loud sample is the last, so the meter shows 0.75 only if all of them were read. No
    // route is set: input meters work without one.
    out.buffer (0).mDataByteSize = 2; // less than one frame

    for (int f = 0; f < 300; ++f)
        in.at (0, 0, f) = f == 299 ? 0.75f : 0.0f;

    renderIO (rig.mix, rig.buffers, in.get(), out.get());

    EXPECT_EQ (rig.mix.inputPeak[0].load(), 0.75f);
}

#if defined(__SSE__)
// 1e-40 is below the smallest normal float, about 1.2e-38, so it becomes exactly 0 when denormals
// are flushed. The processor's control register belongs to the calling thread and has to be put
// back as it was.
TEST (Mixer, flushesDenormalsOnlyWhileItRuns)
{
    MixerRig rig (1, 1);
    rig.route (0, 0, true);
    rig.run (512, constant (0.0f));

    const auto before = _mm_getcsr();
    const auto out = rig.run (512, constant (1e-40f))[0];

    EXPECT_EQ (out, std::vector<float> (512, 0.0f));
    EXPECT_EQ (_mm_getcsr(), before);
}
#endif

TEST (Mixer, routeTableChangesWhileAudioRunsNeedNoLock)
{
    // The message thread rewrites the table over and over while the audio
    // thread mixes: every entry is its own atomic, so under ThreadSanitizer
    // this must be race-free, and the mix must stay sane throughout.
    tl::core::Layout layout;
    layout.inputs = { { "in", "In", std::vector<tl::core::InputChannel> (4) } };
    layout.outputs.resize (4);
    const Session::Config config { { "in" }, "out" };
    Session::State state;
    state.slotFirst = { 0 };
    state.slotChannels = { 4 };
    state.outputChannels = 4;

    MixerRig rig (4, 4);
    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };

    // This thread touches only the mix state, the two atomics and the layout, which the main
    // thread does not use meanwhile. The rig's buffers and clock stay with the main thread, which
    // plays the audio thread.
    std::thread messageThread ([&]
    {
        for (int change = 0; change < 300; ++change)
        {
            auto next = layout;
            // Walks through all 16 pairs of input and output, one route at a time, then starts
            // over.
            next.routes = { { 0, change % 4, (change / 4) % 4 } };
            next.inputs[0].channels[(size_t) (change % 4)].volumeDb = change % 2 == 0 ? -60.0f : 0.0f;
            next.outputs[(size_t) (change % 4)].limiter = change % 3 == 0;
            // Read before the table is sent, so a block finished since then ends the wait below.
            // The main loop renders until done is set, after the last of these waits, so the wait
            // cannot hang.
            const int seen = blocks;
            sendLayout (rig.mix, next, true, config, state);

            while (blocks == seen) // let at least one block see this table
                std::this_thread::yield();
        }

        // A known last table, so that the end state can be checked exactly: only input 2 to output
        // 1.
        layout.routes = { { 0, 2, 1 } };
        sendLayout (rig.mix, layout, true, config, state);
        done = true;
    });

    // Four inputs at 0.5 through gains that never pass 1 can reach 2 at most,
    // even while a half-written table has two routes fading in at once.
    int insane = 0;

    while (! done)
    {
        for (const auto& channel : rig.run (64, constant (0.5f)))
            for (const float x : channel)
                insane += ! (std::abs (x) <= 2.0f);

        ++blocks;
    }

    messageThread.join();

    EXPECT_EQ (insane, 0);

    // Lets the fades of the last table finish; the block after it must be exact.
    rig.run (512, constant (0.5f));
    const auto out = rig.run (64, constant (0.5f));
    EXPECT_EQ (out[1], std::vector<float> (64, 0.5f));
    EXPECT_EQ (out[0], std::vector<float> (64, 0.0f));
}

TEST (Mixer, anOutputThatShouldCarryNothingStaysSilentWhileItsRoutesAndMuteChangeTogether)
{
    // A table written in one go may open a route and mute its input or output
    // at once (or remove the route and unmute): before and after, the output
    // carries nothing, and the crossing fades must not let anything through between.
    struct Case
    {
        const char* what;
        bool input; // whose mute changes: the input's or the output's
        bool routedBefore, mutedBefore, routedAfter, mutedAfter;
        float sixtiethSample; // once unmuted and routed: the 2.5 ms fade of the mute, or the route's 5 ms
    };

    for (const auto& c : { Case { "route added, output muted", false, false, false, true, true, 0.25f },
                           Case { "route removed, output unmuted", false, true, true, false, false, 0.125f },
                           Case { "route added, input muted", true, false, false, true, true, 0.25f },
                           Case { "route removed, input unmuted", true, true, true, false, false, 0.125f } })
    {
        SCOPED_TRACE (c.what);
        MixerRig rig (1, 1);
        auto& muted = c.input ? rig.mix.inputMuted[0] : rig.mix.outputMuted[0];
        rig.route (0, 0, c.routedBefore);
        muted = c.mutedBefore;
        prepareMixer (rig.mix, rate, 1, 1);
        rig.route (0, 0, c.routedBefore);
        rig.run (512, constant (0.5f));

        rig.route (0, 0, c.routedAfter);
        muted = c.mutedAfter;
        // Needs exact zeros: a leak of even one sample while the fades cross fails.
        EXPECT_EQ (rig.run (512, constant (0.5f))[0], std::vector<float> (512, 0.0f));

        // Then routed and unmuted: a muted input's or output's routes came in
        // while it was silent, so it fades in as one.
        rig.route (0, 0, true);
        muted = false;
        const auto out = rig.run (512, constant (0.5f))[0];
        // After 60 samples a mute's fade has done 60/120 and a route's 60/240, which for an input
        // of 0.5 makes 0.25 or 0.125. The value tells which of the two fades was heard.
        EXPECT_NEAR (out[59], c.sixtiethSample, 1e-3f);
        EXPECT_EQ (out[511], 0.5f);
    }
}

TEST (Mixer, aRouteAddedAsOneSideIsMutedAndTheOtherUnmutedLetsNothingThrough)
{
    // A preset can add a route, mute its output and unmute its input in one
    // table: the route must not open while the output is still fading out (or,
    // the other way round, while the input is), or half the input leaks out of
    // a muted output for a few milliseconds.
    for (const bool outputMutedAfter : { true, false })
    {
        SCOPED_TRACE (outputMutedAfter ? "output muted, input unmuted" : "input muted, output unmuted");
        MixerRig rig (1, 1);
        rig.mix.inputMuted[0] = outputMutedAfter;
        rig.mix.outputMuted[0] = ! outputMutedAfter;
        prepareMixer (rig.mix, rate, 1, 1);
        rig.run (512, constant (0.5f));

        // The open side closes and the closed one opens in the same block, so for 120 samples both
        // gains are above 0 and only the route can keep the output silent.
        rig.mix.inputMuted[0] = ! outputMutedAfter;
        rig.mix.outputMuted[0] = outputMutedAfter;
        rig.route (0, 0, true);
        EXPECT_EQ (rig.run (512, constant (0.5f))[0], std::vector<float> (512, 0.0f));

        // Once both sides are open, the route is there.
        rig.mix.inputMuted[0] = false;
        rig.mix.outputMuted[0] = false;
        rig.run (512, constant (0.5f));
        EXPECT_EQ (rig.run (64, constant (0.5f))[0], std::vector<float> (64, 0.5f));
    }
}

TEST (Mixer, nonFiniteInputCountsAsSilenceAndNothingNonFiniteLeaves)
{
    // One bad sample in the middle of a steady input, through an output with
    // and one without the limiter: what comes out is what silence at that
    // sample would give, and the meters never see the bad value.
    constexpr float inf = std::numeric_limits<float>::infinity();

    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), inf, -inf })
    {
        SCOPED_TRACE (bad);
        // The reference goes through the same steps but gets 0 in place of the bad sample.
        MixerRig rig (2, 2), reference (2, 2);

        for (auto* r : { &rig, &reference })
        {
            r->route (0, 0, true);
            r->route (0, 1, true);
            r->route (1, 1, true);
            r->mix.outputLimiter[1] = true;
            r->run (512, constant (0.25f));
        }

        const int at = rig.clock + 100;
        const auto out = rig.run (512, [=] (int c, int frame) { return c == 0 && frame == at ? bad : 0.25f; });
        const auto expected = reference.run (512, [=] (int c, int frame) { return c == 0 && frame == at ? 0.0f : 0.25f; });

        // Also fails if a NaN gets through, since NaN is not equal to anything.
        EXPECT_EQ (out, expected);
        EXPECT_EQ (rig.mix.inputPeak[0].load(), 0.25f);
        EXPECT_EQ (rig.mix.outputPeak[0].load(), 0.25f);
    }
}

TEST (Mixer, anOverflowingMixIsSilencedRatherThanSentOn)
{
    // Finite inputs can still overflow: near the largest float, +24 dB of
    // trim gives an infinity, and so does the sum of two such inputs on one
    // output; the limiter would turn an infinity into inf × 0.
    struct Case
    {
        const char* what;
        float trimDb;
        float loud; // on both inputs during the burst
    };

    // +24 dB is a factor of about 15.8, which takes 3.0e38 past the float limit of about 3.4e38.
    // In the other case each input is finite, but 2.5e38 twice is 5.0e38.
    for (const auto& c : { Case { "trim", 24.0f, 3.0e38f }, Case { "sum", 0.0f, 2.5e38f } })
    {
        for (const bool limiter : { false, true })
        {
            SCOPED_TRACE (testing::Message() << c.what << (limiter ? " with the limiter" : ""));
            MixerRig rig (2, 1);
            rig.mix.inputTrimDb[0] = c.trimDb;
            prepareMixer (rig.mix, rate, 2, 1);
            rig.route (0, 0, true);
            rig.route (1, 0, true);
            rig.mix.outputLimiter[0] = limiter;
            rig.run (512, constant (0.0f));

            // The burst lies inside the first of the four calls; the later ones show whether
            // anything non-finite lingers, for instance in the limiter.
            const int from = rig.clock + 200;
            int nonFinite = 0;

            for (int call = 0; call < 4; ++call)
            {
                const auto out = rig.run (512, [=] (int, int frame) { return frame >= from && frame < from + 50 ? c.loud : 0.25f; });

                for (const float x : out[0])
                    nonFinite += ! std::isfinite (x);
            }

            EXPECT_EQ (nonFinite, 0);
            EXPECT_TRUE (std::isfinite (rig.mix.outputPeak[0].load()));
            EXPECT_TRUE (std::isfinite (rig.mix.inputPeak[0].load()));

            // Once the burst has passed, the inputs come through again.
            EXPECT_GT (rig.run (4800, constant (0.25f))[0].back(), 0.0f);
        }
    }
}

TEST (Mixer, renderingAllocatesNothing)
{
    MixerRig rig (64, 64);

    for (int s = 0; s < 64; ++s)
    {
        rig.mix.routeMask[(size_t) s] = ~std::uint64_t (0);
        rig.mix.outputLimiter[(size_t) s] = s % 2 == 0;
    }

    BufferList in ({ 32, 32 }, 600), out ({ 64 }, 600);

    // Everything that allocates is done before the counter starts. The loop below calls the
    // renderer directly, because the rig's own run builds vectors on each call.
    for (int f = 0; f < 600; ++f)
        for (int c = 0; c < 32; ++c)
            in.at (0, c, f) = in.at (1, c, f) = (float) std::sin (0.01 * f * (c + 1));

    const tl::test::AllocationCounter counter;

    for (int call = 0; call < 30; ++call)
    {
        // Keep gains moving so the fading paths run too.
        rig.mix.routeMask[(size_t) (call % 64)].store (call % 2 == 0 ? 0 : ~std::uint64_t (0));
        rig.mix.inputMuted[(size_t) (call % 64)].store (call % 3 == 0);
        rig.mix.outputLimiter[(size_t) (call % 64)].store (call % 5 != 0);
        renderIO (rig.mix, rig.buffers, in.get(), out.get());
    }

    EXPECT_EQ (counter.count(), 0u);
    // Shows that audio was really mixed, so the count of zero does not come from a renderer that
    // did nothing.
    EXPECT_GT (rig.mix.outputPeak[0].load(), 0.0f);
}
