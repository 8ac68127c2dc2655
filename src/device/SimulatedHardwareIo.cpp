// I/O: signal sources, procedures, runCycle, output captures and the clock thread.

#include "device/SimulatedHardwareIo.h"
#include <chrono>

namespace tl::device
{
using namespace simulation;

//==============================================================================
SimulatedHardware::Source SimulatedHardware::Source::silence()
{
    return {};
}

SimulatedHardware::Source SimulatedHardware::Source::sine (float frequency, float amplitude)
{
    // Each factory sets only the fields that its branch of SourceState::next() reads; the others
    // keep the defaults of Source.
    Source s;
    s.kind = Kind::sine;
    s.frequency = frequency;
    s.amplitude = amplitude;
    return s;
}

SimulatedHardware::Source SimulatedHardware::Source::impulse (float amplitude)
{
    Source s;
    s.kind = Kind::impulse;
    s.amplitude = amplitude;
    return s;
}

SimulatedHardware::Source SimulatedHardware::Source::samples (std::vector<float> data, bool loop)
{
    Source s;
    s.kind = Kind::samples;
    s.data = std::move (data);
    s.loop = loop;
    return s;
}

//==============================================================================
OSStatus SimulatedHardware::createIOProcID (AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                                            AudioDeviceIOProcID& procId)
{
    // The I/O lock is taken before the model's, the same order as in rebuildRunningLocked(). Code
    // that nested them the other way round could deadlock with a rebuild.
    std::lock_guard<std::mutex> ioLock (io->mutex);
    {
        std::lock_guard<std::mutex> lock (model->mutex);
        if (auto failed = model->check (Operation::createIOProcID, device, 0))
            return failed;
        if (model->find (device) == nullptr)
            return kAudioHardwareBadDeviceError;
        if (proc == nullptr)
            return kAudioHardwareIllegalOperationError;
        // This fires once: the call reports success with a null ID and registers no procedure. It
        // is tested after the device and procedure checks, so a call that fails those leaves the
        // flag set for the next one.
        if (model->nullProcIdNext)
        {
            model->nullProcIdNext = false;
            procId = nullptr;
            return noErr;
        }
    }
    auto p = std::make_unique<Io::Proc>();
    // Tokens run 0x1000, 0x1010, 0x1020 and are not reused after a destroy, so a stale ID cannot
    // find a newer procedure.
    p->token = io->nextToken;
    io->nextToken += 0x10;
    p->device = device;
    p->proc = proc;
    p->clientData = clientData;
    procId = procIdFor (p->token);
    io->procs.push_back (std::move (p));
    return noErr;
}

OSStatus SimulatedHardware::startDevice (AudioObjectID device, AudioDeviceIOProcID procId)
{
    // The flag has to be set first, because the rebuild skips procedures that are not running. The
    // rebuild then makes the buffers and decides whether the procedure is valid; the status stays
    // noErr even if it is not.
    const auto status = switchProc (Operation::startDevice, device, procId, true);
    if (status == noErr)
        rebuildRunning();
    return status;
}

OSStatus SimulatedHardware::stopDevice (AudioObjectID device, AudioDeviceIOProcID procId)
{
    // No rebuild is needed here: runCycle() tests the running flag, and the recorded output stays
    // readable after the stop.
    return switchProc (Operation::stopDevice, device, procId, false);
}

OSStatus SimulatedHardware::switchProc (Operation operation, AudioObjectID device, AudioDeviceIOProcID procId, bool running)
{
    if (auto failed = counted (operation, device))
        return failed;
    {
        // Taking the I/O lock waits for a cycle in progress: once a stop returns
        // the procedure cannot run.
        std::lock_guard<std::mutex> ioLock (io->mutex);
        auto* p = io->find (tokenOf (procId));
        // The ID must belong to the device named in the call; the right token with another device
        // is refused and changes nothing.
        if (p == nullptr || p->device != device)
            return kAudioHardwareBadObjectError;
        p->running = running;
    }

    // The clock sleeps while nothing runs; a start wakes it.
    {
        // The I/O lock has been released by now, so the two locks are not nested here.
        std::lock_guard<std::mutex> lock (io->clockMutex);
        io->clockKick = true;
    }
    io->clockWake.notify_all();
    return noErr;
}

OSStatus SimulatedHardware::destroyIOProcID (AudioObjectID device, AudioDeviceIOProcID procId)
{
    if (auto failed = counted (Operation::destroyIOProcID, device))
        return failed;
    // Waiting for the I/O lock lets a cycle in progress finish before the Proc and its buffers are
    // freed. The procedure need not have been stopped first.
    std::lock_guard<std::mutex> ioLock (io->mutex);
    auto& procs = io->procs;
    auto it = std::find_if (procs.begin(), procs.end(), [token = tokenOf (procId)] (const std::unique_ptr<Io::Proc>& p)
    {
        return p->token == token;
    });
    if (it == procs.end() || (*it)->device != device)
        return kAudioHardwareBadObjectError;
    procs.erase (it);
    return noErr;
}

//==============================================================================
void SimulatedHardware::setInputSource (const std::string& uid, int channel, Source source)
{
    {
        std::lock_guard<std::mutex> ioLock (io->mutex);
        // Entries of a std::map do not move when others are added, so pointers that running
        // procedures hold to them stay good. Assigning a fresh state restarts the signal: an
        // impulse set a second time fires a second time.
        auto& state = io->sources[{ uid, channel }];
        state = Io::SourceState {};
        state.source = std::move (source);
    }
    // A running procedure may still hold null for this channel, so the tables are built again.
    // This comes after the block because the rebuild takes the I/O lock itself.
    rebuildRunning();
}

void SimulatedHardware::clearInputSources()
{
    {
        std::lock_guard<std::mutex> ioLock (io->mutex);
        // Pointers into the map go before its entries do. Stopped procedures are included because
        // the rebuild below skips them, and the size is kept because runCycle() indexes this table
        // by channel.
        for (auto& p : io->procs)
            p->sources.assign (p->sources.size(), nullptr);
        io->sources.clear();
    }
    rebuildRunning();
}

void SimulatedHardware::rebuildRunning()
{
    rebuildRunningLocked();

    // A running procedure may have become valid (an aggregate's channels
    // appeared): the clock, asleep while nothing could run, looks again.
    {
        std::lock_guard<std::mutex> lock (io->clockMutex);
        io->clockKick = true;
    }
    io->clockWake.notify_all();
}

// Takes the I/O lock itself, so a caller must not hold it. For each running procedure it lists the
// device's channels by member UID, then builds the buffers and the source and capture tables in
// the order in which runCycle() walks them.
void SimulatedHardware::rebuildRunningLocked()
{
    std::lock_guard<std::mutex> ioLock (io->mutex);
    for (auto& p : io->procs)
    {
        // A stopped procedure keeps its old tables until the next start rebuilds them.
        if (! p->running)
            continue;

        // Each channel of the running device, as (member device UID, channel).
        using Channel = std::pair<std::string, int>;
        std::vector<Channel> ins, outs;
        std::optional<Model::View> view;
        {
            // The model is locked only while it is read. The UIDs are copied into the lists, so
            // the tables can be filled after the lock is released.
            std::lock_guard<std::mutex> lock (model->mutex);
            view = model->view (p->device);
            if (view)
            {
                auto expand = [] (std::vector<Channel>& to, const std::string& uid, const std::vector<int>& streams)
                {
                    // Streams are flattened into one channel count: streams of 2 and 1 channels
                    // give channels 0, 1 and 2 of the UID.
                    for (int c = 0; c < totalChannels (streams); ++c)
                        to.emplace_back (uid, c);
                };
                auto* d = model->find (p->device);
                if (d->isAggregate)
                {
                    // With channelsAtPoll at 3, a rebuild at poll 2 leaves both lists empty and
                    // one at poll 3 fills them.
                    if (model->polls >= d->channelsAtPoll)
                    {
                        // Members follow each other in description order and each one's channels
                        // count from 0: A with two inputs and B with one give (A, 0), (A, 1), (B,
                        // 0). A source set for a member therefore feeds the aggregate too. Members
                        // that are absent or are aggregates themselves add nothing.
                        for (auto& sub : d->description.subDevices)
                        {
                            auto* s = model->findUid (sub.uid);
                            if (s != nullptr && ! s->isAggregate)
                            {
                                expand (ins, s->setup.uid, s->setup.inputStreams);
                                expand (outs, s->setup.uid, s->setup.outputStreams);
                            }
                        }
                    }
                }
                else
                {
                    expand (ins, d->setup.uid, d->setup.inputStreams);
                    expand (outs, d->setup.uid, d->setup.outputStreams);
                }
            }
        }

        // Without a view the procedure stays marked as running but runCycle() passes over it, and
        // a later rebuild can make it valid again.
        p->valid = view.has_value();
        if (! view)
            continue;
        p->rate = view->setup.nominalRate;
        // The upper bound is the room that Buffers::build() allocates. The lower bound keeps the
        // value above 0, which the clock reads as nothing to run. Clamping before the conversion
        // to int keeps a huge value from turning negative.
        p->bufferFrames = int (std::clamp<UInt32> (view->setup.bufferFrames, 1, UInt32 (maxCycleFrames)));
        // The channels laid out here must agree in number with ins and outs, since runCycle() uses
        // one running index for both.
        p->input.build (view->setup.inputStreams);
        p->output.build (view->setup.outputStreams);
        p->sources.clear();
        for (auto& ch : ins)
        {
            auto it = io->sources.find (ch);
            // Only the pointer is renewed, so a sine or a sample list carries on from where it was
            // before the rebuild.
            p->sources.push_back (it != io->sources.end() ? &it->second : nullptr);
        }
        p->captures.clear();
        // The capture is created and sized now so that the cycle only has to copy into it.
        for (auto& ch : outs)
            p->captures.push_back (&io->captureFor (ch.first, ch.second));
    }
}

// Runs one cycle for each running, valid procedure: fills its inputs from the sources, clears its
// outputs, calls it and records what it wrote. Returns how many were called. The I/O lock is held
// throughout and is not recursive, so a procedure must not call back into methods that take it,
// such as stopDevice().
int SimulatedHardware::runCycle (int frames)
{
    std::lock_guard<std::mutex> ioLock (io->mutex);
    // Zero or a negative count becomes one frame, and the upper bound keeps the writes inside the
    // storage made by build().
    frames = std::clamp (frames, 1, int (maxCycleFrames));
    const auto n = std::size_t (frames);
    int ran = 0;

    for (auto& proc : io->procs)
    {
        auto& p = *proc;
        if (! p.running || ! p.valid)
            continue;

        auto* in = p.input.list();
        std::size_t channel = 0;
        for (UInt32 b = 0; b < in->mNumberBuffers; ++b)
        {
            auto& buffer = in->mBuffers[b];
            auto* samples = static_cast<float*> (buffer.mData);
            const auto width = std::size_t (buffer.mNumberChannels);
            // The size follows this cycle's length, not the allocation: 512 frames of 2 channels
            // are 512 * 2 * 4 = 4096 bytes.
            buffer.mDataByteSize = UInt32 (n * width * sizeof (float));
            // The channel index runs on across buffers while c restarts: with buffers of 2 and 1
            // channels, the second buffer's only channel is entry 2 of the table.
            for (std::size_t c = 0; c < width; ++c, ++channel)
            {
                auto* source = p.sources[channel];
                // Samples are interleaved: with a width of 2, frame 3 of channel 1 is at 3 * 2 + 1
                // = 7.
                for (std::size_t f = 0; f < n; ++f)
                    samples[f * width + c] = source != nullptr ? source->next (p.rate) : 0.0f;
            }
        }

        auto* out = p.output.list();
        for (UInt32 b = 0; b < out->mNumberBuffers; ++b)
        {
            auto& buffer = out->mBuffers[b];
            buffer.mDataByteSize = UInt32 (n * buffer.mNumberChannels * sizeof (float));
            // A procedure that writes nothing is thus recorded as silence, not as the output of
            // its previous cycle.
            std::fill_n (static_cast<float*> (buffer.mData), n * buffer.mNumberChannels, 0.0f);
        }

        AudioTimeStamp now {};
        // The sample time moves on only after the loop, so all procedures called in one cycle see
        // the same time, given here as now, input and output time alike.
        now.mSampleTime = io->sampleTime;
        now.mRateScalar = 1.0;
        now.mFlags = 1; // sample time valid
        p.proc (p.device, &now, in, &now, out, &now, p.clientData);
        ++ran;

        channel = 0;
        for (UInt32 b = 0; b < out->mNumberBuffers; ++b)
        {
            const auto& buffer = out->mBuffers[b];
            const auto* samples = static_cast<const float*> (buffer.mData);
            const auto width = std::size_t (buffer.mNumberChannels);
            for (std::size_t c = 0; c < width; ++c, ++channel)
            {
                auto& capture = *p.captures[channel];
                for (std::size_t f = 0; f < n; ++f)
                    capture.last[f] = samples[f * width + c];
                capture.lastLength = n;
                // The long recording stops when full, while the last cycle is still kept. With a
                // capacity of 65536 and 65500 already stored, 512 frames add 36 and later cycles
                // add none. The length never exceeds the size, so the subtraction cannot wrap.
                const auto room = std::min (n, capture.all.size() - capture.length);
                std::copy_n (capture.last.begin(), room, capture.all.begin() + std::ptrdiff_t (capture.length));
                capture.length += room;
            }
        }
    }

    // Time and the cycle count advance even when no procedure ran.
    io->sampleTime += double (frames);
    // Relaxed order is enough: the counter is read on its own, without the I/O lock, and no other
    // data depends on it.
    io->cycles.fetch_add (1, std::memory_order_relaxed);
    return ran;
}

std::vector<float> SimulatedHardware::capturedOutput (const std::string& uid, int channel) const
{
    std::lock_guard<std::mutex> ioLock (io->mutex);
    auto it = io->captures.find ({ uid, channel });
    if (it == io->captures.end())
        return {};
    // Only the filled part is copied; the rest of the vector is unused capacity.
    return { it->second.all.begin(), it->second.all.begin() + std::ptrdiff_t (it->second.length) };
}

std::vector<float> SimulatedHardware::lastOutput (const std::string& uid, int channel) const
{
    std::lock_guard<std::mutex> ioLock (io->mutex);
    auto it = io->captures.find ({ uid, channel });
    if (it == io->captures.end())
        return {};
    // These are the frames of the latest cycle that wrote this channel; they stay readable after a
    // stop until the captures are cleared.
    return { it->second.last.begin(), it->second.last.begin() + std::ptrdiff_t (it->second.lastLength) };
}

void SimulatedHardware::clearCaptures()
{
    std::lock_guard<std::mutex> ioLock (io->mutex);
    // Entries are emptied but not erased, because procedures hold pointers to them. Storage is
    // renewed only if the capacity has changed.
    for (auto& entry : io->captures)
    {
        entry.second.length = 0;
        entry.second.lastLength = 0;
        if (entry.second.all.size() != io->captureCapacity)
            entry.second.all.assign (io->captureCapacity, 0.0f);
    }
}

void SimulatedHardware::setCaptureCapacity (int frames)
{
    {
        std::lock_guard<std::mutex> ioLock (io->mutex);
        // A capacity of 0, which negative values also give, turns off the long recording;
        // lastOutput() still works.
        io->captureCapacity = std::size_t (std::max (frames, 0));
    }
    // Called after the block because clearCaptures() takes the same lock.
    clearCaptures();
}

bool SimulatedHardware::isRunning (AudioObjectID device) const
{
    std::lock_guard<std::mutex> ioLock (io->mutex);
    // This reads the running flag alone, so a started procedure counts even while its device has
    // no valid view.
    return std::any_of (io->procs.begin(), io->procs.end(),
                        [device] (const std::unique_ptr<Io::Proc>& p) { return p->running && p->device == device; });
}

int SimulatedHardware::runningProcCount() const
{
    std::lock_guard<std::mutex> ioLock (io->mutex);
    return int (std::count_if (io->procs.begin(), io->procs.end(),
                               [] (const std::unique_ptr<Io::Proc>& p) { return p->running; }));
}

std::int64_t SimulatedHardware::cycleCount() const
{
    return io->cycles.load (std::memory_order_relaxed);
}

void SimulatedHardware::startClock()
{
    std::lock_guard<std::mutex> lock (io->clockMutex);
    // A second start leaves the existing thread alone.
    if (io->clock.joinable())
        return;
    // An earlier stopClock() leaves this flag set, and a new thread would quit after its first
    // pass.
    io->clockStop = false;
    io->clock = std::thread ([this]
    {
        for (;;)
        {
            int frames = 0;
            double rate = 0.0;
            {
                // The first running, valid procedure in order of creation sets the pace, and
                // runCycle() calls the others with the same frame count. The values are copied out
                // and the lock released, since runCycle() takes it again.
                std::lock_guard<std::mutex> ioLock (io->mutex);
                for (auto& p : io->procs)
                    if (p->running && p->valid)
                    {
                        frames = p->bufferFrames;
                        rate = p->rate > 0.0 ? p->rate : 48000.0;
                        break;
                    }
            }
            if (frames > 0)
                runCycle (frames);

            // With nothing running the clock sleeps until a procedure starts
            // or becomes valid: both kick it, under the clock's lock, so no
            // wake-up is lost and an idle program stays asleep.
            std::unique_lock<std::mutex> wait (io->clockMutex);
            if (frames == 0)
                io->clockWake.wait (wait, [this] { return io->clockStop || io->clockKick; });
            else
                io->clockWake.wait_for (wait, std::chrono::microseconds (std::int64_t (1.0e6 * frames / rate)),
                                        [this] { return io->clockStop; });
            // The procedures are looked at again after this, so a kick received so far is used up.
            // One that comes during that look stays set and ends the next idle wait at once.
            io->clockKick = false;
            if (io->clockStop)
                return;
        }
    });
}

void SimulatedHardware::stopClock()
{
    std::thread clock;
    {
        std::lock_guard<std::mutex> lock (io->clockMutex);
        io->clockStop = true;
        // The thread is moved out under the lock and joined without it, since it needs this lock
        // to wake and see the flag. A second call finds nothing to join. The clock thread itself
        // must not call this, as it would wait for its own end.
        clock = std::move (io->clock);
    }
    io->clockWake.notify_all();
    if (clock.joinable())
        clock.join();
}
} // namespace tl::device
