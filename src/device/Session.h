#pragma once

#include "device/CoreAudioTypes.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tl::device
{
struct MixState;

/** The reverse-DNS identifier of the application; the prefix of every
    aggregate device the session creates is this + ".aggregate.", and the
    controller hides devices with that prefix from its device list. */
inline constexpr const char* applicationIdentifier = "org.tolvane.Tolvane";

/** applicationIdentifier + ".aggregate.". */
std::string aggregateUidPrefix();

/** Turns a Config into running audio: checks the devices, aligns rates,
    joins them into a private aggregate device, assigns mix slots, prepares
    the mixer and runs it. Message thread only (the I/O procedure and the
    rate listener run on the hardware's threads). */
class Session final
{
public:
    /** What the session was asked to run. */
    struct Config
    {
        std::vector<std::string> inputUids;
        std::string outputUid;
    };

    /** What the session is running; zeroed while stopped. */
    struct State
    {
        double sampleRate = 0.0;
        int bufferFrames = 0;
        bool clocksSynced = false;
        std::vector<int> slotFirst;
        std::vector<int> slotChannels;
        int outputChannels = 0;
        std::vector<int> inputLatency;
        int outputLatency = 0;
    };

    /** `onChange` is called on a notification thread when the output device's
        nominal sample rate, or the running device's buffer size, changes
        while running. */
    Session (MixState& mix, std::function<void()> onChange);
    ~Session();

    Session (const Session&) = delete;
    Session& operator= (const Session&) = delete;

    /** Writes the route table for a new slot map. start() calls it with the
        I/O stopped, once the slots are assigned and before the mixer takes
        its starting gains from the table, so the first cycle already mixes
        with the table that belongs to this session. */
    using TableWriter = std::function<void (const Config&, const State&)>;

    /** Stops, then starts with `config`; "" on success, else the sentence to
        show. Without a writer the session starts with every route closed. */
    std::string start (const Config& config, const TableWriter& writeTable = {});

    /** Stops the audio and releases the devices; harmless when stopped. */
    void stop();

    /** Tells the hardware which inputs the route table sends to which
        outputs, and which outputs' limiters delay them; called after every
        change of routes or limiters. Harmless when stopped. */
    void publishSignalPaths() const;

    bool running() const;
    const Config& config() const;
    /** The running state; a buffer size (and the latencies that go with it)
        changed since the last call is read again first, without a restart. */
    const State& state() const;
    const std::vector<AudioObjectID>& devices() const;
    AudioObjectID outputDevice() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};
} // namespace tl::device
