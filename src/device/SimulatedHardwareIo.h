/*
 * Holds what a simulated audio cycle works on and the small steps that make its signals and
 * storage. Starting a procedure or changing a source leads to a rebuild, which sizes the Buffers
 * and points each Proc at the SourceState and Capture entries of its channels. A cycle then draws
 * input from SourceState::next(), calls the procedure and copies its output into the captures. The
 * maps own those entries and the procedures only borrow them, so an entry may be erased only once
 * no Proc points to it. One mutex guards this data; a second one guards the clock's flags and
 * thread.
 */
#pragma once

// The simulation's I/O state: procedures, the buffers they are called with,
// input sources, output captures and the clock thread.

#include "device/SimulatedHardwareImpl.h"

#include <cmath>

namespace tl::device
{
struct SimulatedHardware::Io
{
    struct SourceState
    {
        Source source;
        // In radians, wrapped after each step to stay below a full turn, so precision does not
        // fade over a long run.
        double phase = 0.0;
        std::size_t position = 0;
        bool fired = false;

        // Gives one sample and moves the signal on by one frame, so it must be called once per
        // frame, in order.
        float next (double rate) noexcept
        {
            switch (source.kind)
            {
                case Source::Kind::sine:
                {
                    const auto value = float (source.amplitude * std::sin (phase));
                    // At 48000 Hz a 1000 Hz sine steps by about 0.131 radians and repeats every 48
                    // samples. A rate that is not positive falls back to 48000, which avoids a
                    // division by zero.
                    phase += simulation::twoPi * source.frequency / (rate > 0.0 ? rate : 48000.0);
                    if (phase >= simulation::twoPi)
                        phase -= simulation::twoPi;
                    return value;
                }
                case Source::Kind::impulse:
                    if (fired)
                        return 0.0f;
                    fired = true;
                    return source.amplitude;
                case Source::Kind::samples:
                    if (source.data.empty())
                        return 0.0f;
                    // Three samples with loop set give 0, 1, 2, 0 as positions; without it the
                    // position stays at 3 and silence follows.
                    if (position >= source.data.size())
                    {
                        if (! source.loop)
                            return 0.0f;
                        position = 0;
                    }
                    return source.data[position++];
                case Source::Kind::silence:
                    break;
            }
            return 0.0f;
        }
    };

    // Two records of one output channel: a long one that fills up to the capacity, and the latest
    // cycle, overwritten each time. The lengths say how much of each vector is real.
    struct Capture
    {
        std::vector<float> all;
        std::size_t length = 0;
        std::vector<float> last;
        std::size_t lastLength = 0;
    };

    /** One direction's buffer list with its interleaved storage. */
    struct Buffers
    {
        // 64-bit words rather than bytes give the list the alignment that its pointers need.
        std::vector<std::uint64_t> listStorage;
        std::vector<std::vector<float>> data;
        std::vector<UInt32> channels;

        AudioBufferList* list() noexcept { return reinterpret_cast<AudioBufferList*> (listStorage.data()); }

        void build (const std::vector<int>& streams)
        {
            channels.clear();
            for (auto c : streams)
                channels.push_back (UInt32 (std::max (c, 0)));
            // AudioBufferList already declares one buffer, so the size never drops below the whole
            // struct, even with no streams.
            const auto bytes = std::max (simulation::bufferListBytes (streams.size()), sizeof (AudioBufferList));
            // Rounds up to whole words, so 40 bytes take 5 and 41 take 6.
            listStorage.assign ((bytes + 7) / 8, 0);
            data.assign (streams.size(), {});
            auto* l = list();
            l->mNumberBuffers = UInt32 (streams.size());
            for (std::size_t i = 0; i < streams.size(); ++i)
            {
                // Room for the longest cycle is made at once, so mData stays put and a cycle only
                // changes the byte size.
                data[i].assign (std::size_t (channels[i]) * maxCycleFrames, 0.0f);
                l->mBuffers[i].mNumberChannels = channels[i];
                l->mBuffers[i].mDataByteSize = 0;
                l->mBuffers[i].mData = data[i].data();
            }
        }
    };

    struct Proc
    {
        std::uintptr_t token = 0;
        AudioObjectID device = 0;
        AudioDeviceIOProc proc = nullptr;
        void* clientData = nullptr;
        bool running = false;

        // Built while not in a cycle, so that a cycle allocates nothing.
        bool valid = false;
        double rate = 48000.0;
        int bufferFrames = 512;
        Buffers input, output;
        std::vector<SourceState*> sources; ///< per input channel; null = silence
        std::vector<Capture*> captures;    ///< per output channel
    };

    std::mutex mutex; ///< the I/O lock: held for every cycle, so stop waits for one in progress
    std::vector<std::unique_ptr<Proc>> procs;
    std::uintptr_t nextToken = 0x1000;
    // Keyed by device UID and channel rather than by object ID, so a source can be set before its
    // device exists.
    std::map<std::pair<std::string, int>, SourceState> sources;
    std::map<std::pair<std::string, int>, Capture> captures;
    std::size_t captureCapacity = 65536;
    std::atomic<std::int64_t> cycles { 0 };
    double sampleTime = 0.0;

    std::mutex clockMutex;
    std::condition_variable clockWake;
    bool clockStop = false;
    bool clockKick = false; ///< a procedure started or stopped: the clock looks again
    std::thread clock;

    // The caller holds the I/O mutex; the pointer is good until the procedure is destroyed.
    Proc* find (std::uintptr_t token)
    {
        for (auto& p : procs)
            if (p->token == token)
                return p.get();
        return nullptr;
    }

    Capture& captureFor (const std::string& uid, int channel)
    {
        auto& c = captures[{ uid, channel }];
        if (c.all.size() != captureCapacity)
        {
            c.all.assign (captureCapacity, 0.0f);
            c.length = std::min (c.length, captureCapacity);
        }
        // Sized for the longest cycle, so runCycle() can write by index without a check.
        if (c.last.size() != std::size_t (maxCycleFrames))
            c.last.assign (maxCycleFrames, 0.0f);
        return c;
    }
};
} // namespace tl::device
