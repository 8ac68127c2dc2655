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

float peakOf (const float* samples, int m) noexcept
{
    float peak = 0.0f;

    for (int i = 0; i < m; ++i)
        peak = std::max (peak, std::abs (samples[i]));

    return peak;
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

/** bus[i] += in[i] × gain, the gain ramping towards target. */
void rampAdd (const float* in, float* bus, int m, float& gain, float target, float step) noexcept
{
    ramp (gain, target, step, m,
          [=] (int i, float g) { bus[i] += in[i] * g; },
          [=] (int from, float g)
          {
              if (g == 0.0f)
                  return;

              if (g == 1.0f)
              {
                  for (int i = from; i < m; ++i)
                      bus[i] += in[i];
                  return;
              }

              for (int i = from; i < m; ++i)
                  bus[i] += in[i] * g;
          });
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

void deinterleave (MixerBuffers& mixer, const AudioBufferList* input, int offset, int n) noexcept
{
    for (auto& slot : mixer.inputBuffers)
        std::fill_n (slot.data(), std::min ((size_t) n, slot.size()), 0.0f);

    if (input == nullptr)
        return;

    const AudioBuffer* buffers = input->mBuffers;
    std::uint64_t first = 0; // aggregate index of the buffer's first channel

    for (UInt32 k = 0; k < input->mNumberBuffers; ++k)
    {
        const auto& buffer = buffers[k];
        const UInt32 stride = buffer.mNumberChannels;

        if (usable (buffer, std::uint64_t (offset) + (std::uint64_t) n))
        {
            const auto* data = static_cast<const float*> (buffer.mData) + (size_t) offset * stride;

            for (UInt32 c = 0; c < stride; ++c)
            {
                const auto index = first + c;

                if (index >= mixer.inputMap.size())
                    break;

                const int slot = mixer.inputMap[(size_t) index];

                if (! hasSlotBuffer (mixer.inputBuffers, slot))
                    continue;

                float* to = mixer.inputBuffers[(size_t) slot].data();

                for (int i = 0; i < n; ++i)
                    to[i] = data[(size_t) i * stride + c];
            }
        }

        first += stride;
    }
}

void interleave (const MixerBuffers& mixer, AudioBufferList* output, int offset, int n) noexcept
{
    if (output == nullptr)
        return;

    AudioBuffer* buffers = output->mBuffers;
    std::uint64_t first = 0;

    for (UInt32 k = 0; k < output->mNumberBuffers; ++k)
    {
        const auto& buffer = buffers[k];
        const UInt32 stride = buffer.mNumberChannels;

        if (usable (buffer, std::uint64_t (offset) + (std::uint64_t) n))
        {
            auto* data = static_cast<float*> (buffer.mData) + (size_t) offset * stride;

            for (UInt32 c = 0; c < stride; ++c)
            {
                const auto index = first + c;

                if (index >= mixer.outputMap.size())
                    break;

                const int slot = mixer.outputMap[(size_t) index];

                if (! hasSlotBuffer (mixer.outputBuffers, slot))
                    continue;

                const float* from = mixer.outputBuffers[(size_t) slot].data();

                for (int i = 0; i < n; ++i)
                    data[(size_t) i * stride + c] = from[i];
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

    for (int o = 0; o < outputs; ++o)
        std::fill_n (mix.bus.data() + (size_t) o * mixBlockFrames, m, 0.0f);

    for (int s = 0; s < inputs; ++s)
    {
        const auto slot = (size_t) s;
        float* routeGains = mix.routeGain.data() + slot * maxSlots;
        const auto mask = mix.routeMask[slot].load (relaxed);

        if (! hasSlotBuffer (mixer.inputBuffers, s))
        {
            // Nothing to fade: the route is simply where it is headed.
            for (int o = 0; o < outputs; ++o)
                routeGains[o] = ((mask >> o) & 1u) != 0 ? 1.0f : 0.0f;

            continue;
        }

        const float* in = mixer.inputBuffers[slot].data() + b;

        rampCopy (in, scratch, m, mix.trimGain[slot], gainForDb (mix.inputTrimDb[slot].load (relaxed)), 16.0f * step);
        raiseMeter (mix.inputPeak[slot], peakOf (scratch, m));

        const float volume = mix.inputMuted[slot].load (relaxed) ? 0.0f
                                                                  : gainForDb (mix.inputVolumeDb[slot].load (relaxed));
        rampScale (scratch, m, mix.inputGain[slot], volume, 2.0f * step);

        for (int o = 0; o < outputs; ++o)
        {
            const float target = ((mask >> o) & 1u) != 0 ? 1.0f : 0.0f;

            if (target == 0.0f && routeGains[o] == 0.0f)
                continue;

            rampAdd (scratch, mix.bus.data() + (size_t) o * mixBlockFrames, m, routeGains[o], target, step);
        }
    }

    for (int o = 0; o < outputs; ++o)
    {
        const auto slot = (size_t) o;
        float* row = mix.bus.data() + slot * mixBlockFrames;

        const float volume = mix.outputMuted[slot].load (relaxed) ? 0.0f
                                                                   : gainForDb (mix.outputVolumeDb[slot].load (relaxed));
        rampScale (row, m, mix.outputGain[slot], volume, 2.0f * step);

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
        raiseMeter (mix.outputPeak[slot], peakOf (row, m));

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
