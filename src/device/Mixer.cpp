#include "device/Mixer.h"

#include "device/MixState.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
 #include <xmmintrin.h>
 #define TOLVANE_MXCSR 1
#endif

namespace tl::device
{
namespace
{
constexpr auto relaxed = std::memory_order_relaxed;

/** Sets flush-to-zero and denormals-are-zero for its lifetime and restores the
    previous mode after: denormals in a decaying mix cost a hundred times a
    normal multiply. Audio thread; no system call, only a register. */
class ScopedNoDenormals final
{
public:
    ScopedNoDenormals() noexcept
    {
       #if defined(TOLVANE_MXCSR)
        saved = _mm_getcsr();
        _mm_setcsr (saved | 0x8040u); // FTZ (bit 15) | DAZ (bit 6)
       #elif defined(__aarch64__)
        asm volatile ("mrs %0, fpcr" : "=r"(saved));
        asm volatile ("msr fpcr, %0" : : "r"(saved | (std::uint64_t (1) << 24))); // FZ
       #endif
    }

    ~ScopedNoDenormals()
    {
       #if defined(TOLVANE_MXCSR)
        _mm_setcsr (saved);
       #elif defined(__aarch64__)
        asm volatile ("msr fpcr, %0" : : "r"(saved));
       #endif
    }

    ScopedNoDenormals (const ScopedNoDenormals&) = delete;
    ScopedNoDenormals& operator= (const ScopedNoDenormals&) = delete;

private:
   #if defined(TOLVANE_MXCSR)
    unsigned int saved = 0;
   #else
    std::uint64_t saved = 0;
   #endif
};

/** Raises a peak meter; the reader takes it with an exchange, so a value
    arriving between this load and store is at worst lost for one frame. */
void raiseMeter (std::atomic<float>& meter, float value) noexcept
{
    if (value > meter.load (relaxed))
        meter.store (value, relaxed);
}

void lowerMeter (std::atomic<float>& meter, float value) noexcept
{
    if (value < meter.load (relaxed))
        meter.store (value, relaxed);
}

/** The sample itself when finite, else silence: a NaN or an infinity must
    not reach the routes, the limiter or the speakers. */
float finiteOrSilence (float x) noexcept
{
    // x − x is 0 exactly for finite x and NaN for NaN and the infinities.
    return x - x == 0.0f ? x : 0.0f;
}

/** The largest magnitude of a block; `finite` is cleared when the block
    holds a NaN or an infinity. */
float peakOf (const float* samples, int m, bool& finite) noexcept
{
    // Eight running maxima rather than one: a single chain of max operations
    // waits on itself every sample, eight lanes run in parallel (and vectorise).
    // The x − x lanes stay 0 unless a non-finite sample passes.
    constexpr int lanes = 8;
    float peaks[lanes] = {};
    float poison[lanes] = {};
    int i = 0;

    for (; i + lanes <= m; i += lanes)
        for (int j = 0; j < lanes; ++j)
        {
            const float x = samples[i + j];
            peaks[j] = std::max (peaks[j], std::abs (x));
            poison[j] += x - x;
        }

    for (; i < m; ++i)
    {
        peaks[0] = std::max (peaks[0], std::abs (samples[i]));
        poison[0] += samples[i] - samples[i];
    }

    float poisoned = 0.0f;

    for (const float p : poison)
        poisoned += p;

    finite = poisoned == 0.0f;
    return *std::max_element (peaks, peaks + lanes);
}

/** The peak of a block after silencing its non-finite samples: an input's
    right after its trim (a device may deliver NaN or infinity, and a huge
    finite sample overflows at +24 dB), an output's right before it leaves (a
    sum of many can still overflow, and the limiter turns an infinity into
    inf × 0). Rare, so the check rides along with the meter and only a bad
    block pays more; checking every sample as it is de-interleaved cost a
    tenth of the settled mix. */
float finitePeak (float* samples, int m) noexcept
{
    bool finite = true;
    const float peak = peakOf (samples, m, finite);

    if (finite)
        return peak;

    for (int i = 0; i < m; ++i)
        samples[i] = finiteOrSilence (samples[i]);

    return peakOf (samples, m, finite);
}

/** Moves `gain` towards `target` by at most `step` a sample, handing each
    sample's gain to `apply (i, gain)`. Once the gain has landed it stays, so
    the rest of the block is handed to `settled (from, gain)` as one plain,
    vectorisable run: exact, because the step is then 0. */
template <typename Apply, typename Settled>
void ramp (float& gain, float target, float step, int m, Apply&& apply, Settled&& settled) noexcept
{
    int i = 0;

    for (; i < m && gain != target; ++i)
    {
        gain += std::clamp (target - gain, -step, step);
        apply (i, gain);
    }

    if (i < m)
        settled (i, gain);
}

/** out[i] = in[i] × gain, the gain ramping towards target. */
void rampCopy (const float* in, float* out, int m, float& gain, float target, float step) noexcept
{
    ramp (gain, target, step, m,
          [=] (int i, float g) { out[i] = in[i] * g; },
          [=] (int from, float g)
          {
              for (int i = from; i < m; ++i)
                  out[i] = in[i] * g;
          });
}

/** samples[i] ×= gain, the gain ramping towards target. */
void rampScale (float* samples, int m, float& gain, float target, float step) noexcept
{
    ramp (gain, target, step, m,
          [=] (int i, float g) { samples[i] *= g; },
          [=] (int from, float g)
          {
              if (g == 1.0f)
                  return;

              for (int i = from; i < m; ++i)
                  samples[i] *= g;
          });
}

/** bus[i] += in[i] × gain for i in [from, m), for a gain that does not move. */
void addSettled (const float* in, float* bus, int from, int m, float gain) noexcept
{
    if (gain == 0.0f)
        return;

    if (gain == 1.0f)
    {
        for (int i = from; i < m; ++i)
            bus[i] += in[i];

        return;
    }

    for (int i = from; i < m; ++i)
        bus[i] += in[i] * gain;
}

constexpr int fadeLanes = 8; ///< route fades computed side by side

/** Fades up to fadeLanes routes of one input slot at once: bus row += in × gain,
    each gain moving towards its target by at most `step` a sample.
    Each gain depends on the one before, so one route at a time waits on that
    chain every sample; side by side the chains overlap. Each lane's gains go
    to a ramp row first and are applied up to the sample where it lands, the
    rest of the block is a settled sum: the same arithmetic, sample for
    sample, as fading the routes one by one. */
void fadeRoutes (const float* in, float* const* rows, float* const* gains, const float* targets,
                 int lanes, int m, float step) noexcept
{
    float g[fadeLanes], t[fadeLanes];
    int landed[fadeLanes];
    float ramps[fadeLanes][mixBlockFrames];

    for (int j = 0; j < fadeLanes; ++j)
    {
        g[j] = j < lanes ? *gains[j] : 0.0f;
        t[j] = j < lanes ? targets[j] : 0.0f;
        landed[j] = m;
    }

    for (int i = 0; i < m; ++i)
    {
        for (int j = 0; j < fadeLanes; ++j)
        {
            g[j] += std::clamp (t[j] - g[j], -step, step);
            ramps[j][i] = g[j];
        }

        bool all = true;

        for (int j = 0; j < fadeLanes; ++j)
        {
            if (g[j] != t[j])
                all = false;
            else if (landed[j] == m)
                landed[j] = i;
        }

        if (all)
            break;
    }

    for (int j = 0; j < lanes; ++j)
    {
        const int end = std::min (landed[j] + 1, m);
        const float* ramp = ramps[j];
        float* row = rows[j];

        for (int i = 0; i < end; ++i)
            row[i] += in[i] * ramp[i];

        addSettled (in, row, end, m, g[j]);
        *gains[j] = g[j];
    }
}

bool hasSlotBuffer (const std::vector<std::vector<float>>& slots, int slot) noexcept
{
    return slot >= 0 && slot < (int) slots.size() && (int) slots[(size_t) slot].size() >= slotBufferFrames;
}

/** Whether a buffer of the list can be read or written for `frames` frames. */
bool usable (const AudioBuffer& buffer, std::uint64_t frames) noexcept
{
    if (buffer.mData == nullptr)
        return false;

    return buffer.mNumberChannels == 0
        || buffer.mDataByteSize / (sizeof (float) * buffer.mNumberChannels) >= frames;
}

/** The channels a buffer list carries, all buffers together. */
std::uint64_t channelsOf (const AudioBufferList* list) noexcept
{
    std::uint64_t channels = 0;

    if (list != nullptr)
        for (UInt32 k = 0; k < list->mNumberBuffers; ++k)
            channels += list->mBuffers[k].mNumberChannels;

    return channels;
}

/** Whether a callback's buffers are laid out as the maps were made for. A
    device that gains or loses channels while it runs restacks the aggregate
    before the session can restart, and its channels would otherwise land in
    other devices' slots. */
bool laidOutAsMapped (const AudioBufferList* list, const std::vector<int>& map) noexcept
{
    return list == nullptr || map.empty() || channelsOf (list) == map.size();
}

/** The frame count of a callback: from the first output buffer with channels
    and data, else from the first such input buffer; 0 when neither tells. */
int framesOf (const AudioBufferList* output, const AudioBufferList* input) noexcept
{
    auto firstWithData = [] (const AudioBufferList* list) -> const AudioBuffer*
    {
        if (list == nullptr)
            return nullptr;

        const AudioBuffer* buffers = list->mBuffers;

        for (UInt32 k = 0; k < list->mNumberBuffers; ++k)
            if (buffers[k].mNumberChannels > 0 && buffers[k].mData != nullptr)
                return buffers + k;

        return nullptr;
    };

    auto framesIn = [] (const AudioBuffer* buffer) -> std::uint64_t
    {
        const auto bytesPerFrame = std::uint64_t (4) * buffer->mNumberChannels;
        return buffer->mDataByteSize >= bytesPerFrame ? buffer->mDataByteSize / bytesPerFrame : 0;
    };

    if (const auto* out = firstWithData (output); out != nullptr && framesIn (out) > 0)
        return (int) framesIn (out);

    if (const auto* in = firstWithData (input))
        return (int) framesIn (in);

    return 0;
}

void clearOutputs (AudioBufferList* output) noexcept
{
    if (output == nullptr)
        return;

    AudioBuffer* buffers = output->mBuffers;

    for (UInt32 k = 0; k < output->mNumberBuffers; ++k)
        if (buffers[k].mData != nullptr)
            std::memset (buffers[k].mData, 0, buffers[k].mDataByteSize);
}

/** The channels of one buffer that have a slot buffer, with that buffer's samples. */
struct ChannelSlots
{
    static constexpr int capacity = 64;
    int channel[capacity];
    float* samples[capacity];
    int count = 0;
};

/** Finds the mapped channels among channels [from, from + capacity) of a
    buffer whose first channel has aggregate index `first`. */
void mappedChannels (ChannelSlots& found, const std::vector<int>& map, std::vector<std::vector<float>>& slots,
                     std::uint64_t first, UInt32 from, UInt32 channels) noexcept
{
    found.count = 0;

    for (UInt32 c = from; c < channels && c - from < (UInt32) ChannelSlots::capacity; ++c)
    {
        const auto index = first + c;

        if (index >= map.size())
            break;

        const int slot = map[(size_t) index];

        if (hasSlotBuffer (slots, slot))
        {
            found.channel[found.count] = (int) c;
            found.samples[found.count] = slots[(size_t) slot].data();
            ++found.count;
        }
    }
}

void deinterleave (MixerBuffers& mixer, const AudioBufferList* input, int offset, int n) noexcept
{
    for (auto& slot : mixer.inputBuffers)
        std::fill_n (slot.data(), std::min ((size_t) n, slot.size()), 0.0f);

    if (input == nullptr)
        return;

    const AudioBuffer* buffers = input->mBuffers;
    std::uint64_t first = 0; // aggregate index of the buffer's first channel
    ChannelSlots found;

    for (UInt32 k = 0; k < input->mNumberBuffers; ++k)
    {
        const auto& buffer = buffers[k];
        const UInt32 stride = buffer.mNumberChannels;

        if (usable (buffer, std::uint64_t (offset) + (std::uint64_t) n))
        {
            const auto* data = static_cast<const float*> (buffer.mData) + (size_t) offset * stride;

            // Frame by frame, so the interleaved data is read once, in order.
            for (UInt32 from = 0; from < stride; from += (UInt32) ChannelSlots::capacity)
            {
                mappedChannels (found, mixer.inputMap, mixer.inputBuffers, first, from, stride);

                for (int i = 0; i < n; ++i)
                {
                    const float* frame = data + (size_t) i * stride;

                    for (int j = 0; j < found.count; ++j)
                        found.samples[j][i] = frame[found.channel[j]];
                }
            }
        }

        first += stride;
    }
}

void interleave (MixerBuffers& mixer, AudioBufferList* output, int offset, int n) noexcept
{
    if (output == nullptr)
        return;

    AudioBuffer* buffers = output->mBuffers;
    std::uint64_t first = 0;
    ChannelSlots found;

    for (UInt32 k = 0; k < output->mNumberBuffers; ++k)
    {
        const auto& buffer = buffers[k];
        const UInt32 stride = buffer.mNumberChannels;

        if (usable (buffer, std::uint64_t (offset) + (std::uint64_t) n))
        {
            auto* data = static_cast<float*> (buffer.mData) + (size_t) offset * stride;

            for (UInt32 from = 0; from < stride; from += (UInt32) ChannelSlots::capacity)
            {
                mappedChannels (found, mixer.outputMap, mixer.outputBuffers, first, from, stride);

                for (int i = 0; i < n; ++i)
                {
                    float* frame = data + (size_t) i * stride;

                    for (int j = 0; j < found.count; ++j)
                        frame[found.channel[j]] = found.samples[j][i];
                }
            }
        }

        first += stride;
    }
}

/** Mixes m ≤ mixBlockFrames samples at position b of the slot buffers. */
void mixBlock (MixState& mix, MixerBuffers& mixer, int b, int m) noexcept
{
    const int inputs = std::clamp (mix.inputSlots, 0, maxSlots);
    const int outputs = std::clamp (mix.outputSlots, 0, maxSlots);
    const float step = mix.rampStep;
    float* scratch = mix.scratch.data();

    // Read once per block: the routes below need them as much as the outputs.
    float outputTargets[maxSlots];

    for (int o = 0; o < outputs; ++o)
    {
        std::fill_n (mix.bus.data() + (size_t) o * mixBlockFrames, m, 0.0f);
        outputTargets[o] = mix.outputMuted[(size_t) o].load (std::memory_order_acquire)
                               ? 0.0f
                               : gainForDb (mix.outputVolumeDb[(size_t) o].load (relaxed));
    }

    // The masks between two reads of the mutes, which the route table stores
    // on either side of them: an input or output counts as muted for the
    // block when either read says so, so a route opened together with its
    // input's or output's mute, or closed together with its unmute, never
    // sounds for a block. (Acquire and release cost nothing on x86 and little
    // elsewhere.)
    bool inputMuted[maxSlots];

    for (int s = 0; s < inputs; ++s)
        inputMuted[s] = mix.inputMuted[(size_t) s].load (std::memory_order_acquire);

    std::uint64_t masks[maxSlots];

    for (int s = 0; s < inputs; ++s)
        masks[s] = mix.routeMask[(size_t) s].load (std::memory_order_acquire);

    for (int s = 0; s < inputs; ++s)
        inputMuted[s] = inputMuted[s] || mix.inputMuted[(size_t) s].load (relaxed);

    for (int o = 0; o < outputs; ++o)
        if (mix.outputMuted[(size_t) o].load (relaxed))
            outputTargets[o] = 0.0f;

    for (int s = 0; s < inputs; ++s)
    {
        const auto slot = (size_t) s;
        float* routeGains = mix.routeGain.data() + slot * maxSlots;
        const auto mask = masks[s];

        if (! hasSlotBuffer (mixer.inputBuffers, s))
        {
            // Nothing to fade: the route is simply where it is headed.
            for (int o = 0; o < outputs; ++o)
                routeGains[o] = ((mask >> o) & 1u) != 0 ? 1.0f : 0.0f;

            continue;
        }

        const float* in = mixer.inputBuffers[slot].data() + b;

        rampCopy (in, scratch, m, mix.trimGain[slot], gainForDb (mix.inputTrimDb[slot].load (relaxed)), 16.0f * step);
        raiseMeter (mix.inputPeak[slot], finitePeak (scratch, m));

        const float volume = inputMuted[s] ? 0.0f : gainForDb (mix.inputVolumeDb[slot].load (relaxed));
        const bool inputSilent = mix.inputGain[slot] == 0.0f;
        rampScale (scratch, m, mix.inputGain[slot], volume, 2.0f * step);

        float* fadeRows[fadeLanes];
        float* fadeGains[fadeLanes];
        float fadeTargets[fadeLanes];
        int fading = 0;

        for (int o = 0; o < outputs; ++o)
        {
            const float target = ((mask >> o) & 1u) != 0 ? 1.0f : 0.0f;
            float* row = mix.bus.data() + (size_t) o * mixBlockFrames;

            if (routeGains[o] == target)
            {
                addSettled (scratch, row, 0, m, target);
                continue;
            }

            // An input or output on its way to silence (or at it) lets no route
            // rise; one that is silent now hears no route change, so its routes
            // go straight to where they are headed. Otherwise a route added
            // while its input or output is muted, or removed while it is
            // unmuted, would sound where nothing should, until the two fades
            // cross. The first test comes first: a route added as its output
            // is muted and its input unmuted would otherwise jump open on the
            // silent input and sound through the output's fade.
            if ((outputTargets[o] == 0.0f || volume == 0.0f) && target > routeGains[o])
            {
                addSettled (scratch, row, 0, m, routeGains[o]);
                continue;
            }

            if (mix.outputGain[(size_t) o] == 0.0f || inputSilent)
            {
                routeGains[o] = target;
                addSettled (scratch, row, 0, m, target);
                continue;
            }

            fadeRows[fading] = row;
            fadeGains[fading] = routeGains + o;
            fadeTargets[fading] = target;

            if (++fading == fadeLanes)
            {
                fadeRoutes (scratch, fadeRows, fadeGains, fadeTargets, fading, m, step);
                fading = 0;
            }
        }

        if (fading > 0)
            fadeRoutes (scratch, fadeRows, fadeGains, fadeTargets, fading, m, step);
    }

    for (int o = 0; o < outputs; ++o)
    {
        const auto slot = (size_t) o;
        float* row = mix.bus.data() + slot * mixBlockFrames;

        rampScale (row, m, mix.outputGain[slot], outputTargets[o], 2.0f * step);

        const bool limiterOn = mix.outputLimiter[slot].load (relaxed);

        if (limiterOn)
        {
            auto& limiter = mix.limiters[slot];

            // A limiter switched back on must not replay what its delay line
            // held when it was switched off.
            if (! mix.limiterWasOn[slot])
                limiter.reset();

            limiter.process (row, m);
            lowerMeter (mix.limiterGain[slot], limiter.minGain);
            limiter.minGain = 1.0f;
        }

        mix.limiterWasOn[slot] = limiterOn;
        const float peak = finitePeak (row, m);
        raiseMeter (mix.outputPeak[slot], peak);
        raiseMeter (mix.remoteOutputPeak[slot], peak);

        if (hasSlotBuffer (mixer.outputBuffers, o))
            std::copy_n (row, m, mixer.outputBuffers[slot].data() + b);
    }
}
} // namespace

void prepareBuffers (MixerBuffers& buffers, int inputSlots, int outputSlots)
{
    buffers.inputBuffers.assign ((size_t) std::max (0, inputSlots), std::vector<float> ((size_t) slotBufferFrames, 0.0f));
    buffers.outputBuffers.assign ((size_t) std::max (0, outputSlots), std::vector<float> ((size_t) slotBufferFrames, 0.0f));
    buffers.inputPointers.clear();
    buffers.outputPointers.clear();

    for (const auto& slot : buffers.inputBuffers)
        buffers.inputPointers.push_back (slot.data());

    for (auto& slot : buffers.outputBuffers)
        buffers.outputPointers.push_back (slot.data());
}

void prepareMixer (MixState& mix, double sampleRate, int inputSlots, int outputSlots)
{
    mix.inputSlots = std::clamp (inputSlots, 0, maxSlots);
    mix.outputSlots = std::clamp (outputSlots, 0, maxSlots);
    mix.rampStep = static_cast<float> (1.0 / std::max (1.0, 0.005 * sampleRate));
    mix.routeGain.assign ((size_t) maxSlots * maxSlots, 0.0f);
    mix.bus.assign ((size_t) maxSlots * mixBlockFrames, 0.0f);

    // No ramp at start: the gains begin where their targets are. Only the
    // routes fade in, because routeGain starts at 0.
    for (size_t s = 0; s < (size_t) maxSlots; ++s)
    {
        mix.trimGain[s] = gainForDb (mix.inputTrimDb[s].load (relaxed));
        mix.inputGain[s] = mix.inputMuted[s].load (relaxed) ? 0.0f : gainForDb (mix.inputVolumeDb[s].load (relaxed));
        mix.inputPeak[s].store (0.0f, relaxed);
    }

    for (size_t o = 0; o < (size_t) maxSlots; ++o)
    {
        mix.outputGain[o] = mix.outputMuted[o].load (relaxed) ? 0.0f : gainForDb (mix.outputVolumeDb[o].load (relaxed));
        mix.limiters[o].setup (sampleRate);
        mix.limiters[o].reset();
        mix.limiterWasOn[o] = false;
        mix.outputPeak[o].store (0.0f, relaxed);
        mix.remoteOutputPeak[o].store (0.0f, relaxed);
        mix.limiterGain[o].store (1.0f, relaxed);
    }
}

void renderIO (MixState& mix, MixerBuffers& buffers,
               const AudioBufferList* input, AudioBufferList* output) noexcept
{
    const ScopedNoDenormals noDenormals;

    clearOutputs (output);

    // Not prepared yet: there is nothing to mix into.
    if (mix.bus.size() < (size_t) maxSlots * mixBlockFrames || mix.routeGain.size() < (size_t) maxSlots * maxSlots)
        return;

    // A restacked aggregate carries no audio until the session restarts on it.
    if (! laidOutAsMapped (output, buffers.outputMap))
        return;

    if (! laidOutAsMapped (input, buffers.inputMap))
        input = nullptr;

    const int frames = framesOf (output, input);

    for (int offset = 0; offset < frames; offset += slotBufferFrames)
    {
        const int n = std::min (slotBufferFrames, frames - offset);

        deinterleave (buffers, input, offset, n);

        for (int b = 0; b < n; b += mixBlockFrames)
            mixBlock (mix, buffers, b, std::min (mixBlockFrames, n - b));

        interleave (buffers, output, offset, n);
    }
}
} // namespace tl::device
