// A seeded random soak: device events and edits against the real controller
// while the simulation's clock runs the audio on its own thread, with every
// cycle checked as it leaves the mixer.
//
//     TOLVANE_SOAK_SEED=7 TOLVANE_SOAK_EVENTS=2000 tolvane_tests --gtest_filter='Soak.*'
//
// replays a run; a failure prints the seed and the index of the event.

#include "PatchbayFixture.h"

#include "device/RouteTable.h"
#include "support/AllocationCounter.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <regex>
#include <thread>

namespace tl
{
namespace
{
using Sim = device::SimulatedHardware;

constexpr int outputCount = 4;
constexpr int inputCount = 4;
constexpr int maxInputChannels = 6;
constexpr float ceiling = 0.966f;

/** Frames after which an output that lost its last route (or was muted) must
    be exactly silent: the 5 ms route fade plus the limiter's look-ahead, at
    96 kHz, the highest rate the soak uses, and one frame for rounding. */
constexpr std::int64_t quietAfterFrames = 480 + 144 + 1;

/** What the audio side may expect of each output, published by the message
    thread around every event like a sequence lock: an odd sequence number
    while an event is under way, even once it is done. For every output the
    last state in which it could sound, and the last in which its limiter
    could be off. A cycle that began at sequence S may demand silence of an
    output whose last audible state is below S, and so on. */
struct Expectations
{
    Expectations()
    {
        for (int o = 0; o < outputCount; ++o)
        {
            lastAudible[(size_t) o] = 0;
            lastUnlimited[(size_t) o] = 0;
            lastSounded[(size_t) o] = 0;
        }
    }

    std::atomic<std::uint64_t> sequence { 0 };
    std::array<std::atomic<std::uint64_t>, outputCount> lastAudible;
    std::array<std::atomic<std::uint64_t>, outputCount> lastUnlimited;
    /** The sequence at which the last cycle began that carried a sample other
        than 0 on each output: the message thread checks with it that every
        output that must sound did. */
    std::array<std::atomic<std::uint64_t>, outputCount> lastSounded;
    std::atomic<int> event { -1 };

    // The first fault the audio side saw; it cannot format text itself.
    enum Fault { none, nonFinite, overCeiling, notSilent, allocated };
    std::atomic<int> fault { none };
    std::atomic<int> faultEvent { -1 }, faultOutput { -1 };
    std::atomic<float> faultValue { 0.0f };
    std::atomic<std::int64_t> faultFrame { 0 }, faultQuietFrom { 0 };
    std::atomic<std::uint64_t> faultStartedAt { 0 }, faultLastAudible { 0 };

    std::atomic<std::int64_t> cycles { 0 }, quietFrames { 0 }, limitedFrames { 0 };

    // Audio thread only.
    std::int64_t frame = 0;
    std::array<std::int64_t, outputCount> quietFrom {};

    void report (Fault kind, int output, float value) noexcept
    {
        int expected = none;

        if (fault.compare_exchange_strong (expected, kind))
        {
            faultEvent = event.load();
            faultOutput = output;
            faultValue = value;
        }
    }

    /** Checks one cycle's output. Audio thread; allocates nothing. */
    void check (const AudioBufferList* output, std::uint64_t startedAt, std::size_t allocations) noexcept
    {
        if (allocations > 0)
            report (allocated, -1, (float) allocations);

        std::atomic_thread_fence (std::memory_order_acquire);
        (void) sequence.load (std::memory_order_acquire);

        std::int64_t frames = 0;
        int channel = 0;

        for (UInt32 b = 0; output != nullptr && b < output->mNumberBuffers; ++b)
        {
            const auto& buffer = output->mBuffers[b];
            const auto width = (int) buffer.mNumberChannels;

            if (buffer.mData == nullptr || width == 0)
                continue;

            const auto* samples = static_cast<const float*> (buffer.mData);
            frames = (std::int64_t) buffer.mDataByteSize / (4 * width);

            for (int c = 0; c < width; ++c, ++channel)
            {
                const bool known = channel < outputCount;
                const auto o = (size_t) std::min (channel, outputCount - 1);
                const bool quiet = ! known || lastAudible[o].load (std::memory_order_relaxed) < startedAt;
                const bool limited = known && lastUnlimited[o].load (std::memory_order_relaxed) < startedAt;
                const auto from = known ? quietFrom[o] : 0;

                for (std::int64_t i = 0; i < frames; ++i)
                {
                    const float x = samples[i * width + c];

                    if (! std::isfinite (x))
                        report (nonFinite, channel, x);
                    else if (limited && std::abs (x) > ceiling)
                        report (overCeiling, channel, x);
                    else if (quiet && frame + i >= from && x != 0.0f)
                    {
                        report (notSilent, channel, x);
                        faultFrame = frame + i;
                        faultQuietFrom = from;
                        faultStartedAt = startedAt;
                        faultLastAudible = lastAudible[o].load();
                    }
                }

                if (limited)
                    limitedFrames += frames;

                if (quiet)
                    quietFrames += std::max<std::int64_t> (0, frame + frames - std::max (from, frame));
                else
                    quietFrom[o] = frame + frames + quietAfterFrames;

                if (known)
                    for (std::int64_t i = 0; i < frames; ++i)
                        if (samples[i * width + c] != 0.0f)
                        {
                            lastSounded[o].store (startedAt, std::memory_order_relaxed);
                            break;
                        }
            }
        }

        frame += frames;
        ++cycles;
    }
};

/** The simulation as the program's hardware, with every I/O procedure
    wrapped so that each cycle is checked on the audio thread as it ends. */
class CheckedHardware final : public device::AudioHardware
{
public:
    CheckedHardware (Sim& simulation, Expectations& expectations) : sim (simulation), expect (expectations) {}

    OSStatus getPropertyDataSize (AudioObjectID o, const AudioObjectPropertyAddress& a, UInt32& size) override
    {
        return sim.getPropertyDataSize (o, a, size);
    }
    OSStatus getPropertyData (AudioObjectID o, const AudioObjectPropertyAddress& a, UInt32& size, void* data) override
    {
        return sim.getPropertyData (o, a, size, data);
    }
    OSStatus getStringProperty (AudioObjectID o, const AudioObjectPropertyAddress& a, std::string& value) override
    {
        return sim.getStringProperty (o, a, value);
    }
    OSStatus setPropertyData (AudioObjectID o, const AudioObjectPropertyAddress& a, UInt32 size, const void* data) override
    {
        return sim.setPropertyData (o, a, size, data);
    }
    OSStatus addPropertyListener (AudioObjectID o, const AudioObjectPropertyAddress& a,
                                  AudioObjectPropertyListenerProc l, void* client) override
    {
        return sim.addPropertyListener (o, a, l, client);
    }
    OSStatus removePropertyListener (AudioObjectID o, const AudioObjectPropertyAddress& a,
                                     AudioObjectPropertyListenerProc l, void* client) override
    {
        return sim.removePropertyListener (o, a, l, client);
    }
    OSStatus createAggregateDevice (const device::AggregateDescription& d, AudioObjectID& id) override
    {
        return sim.createAggregateDevice (d, id);
    }
    OSStatus destroyAggregateDevice (AudioObjectID id) override { return sim.destroyAggregateDevice (id); }
    OSStatus createIOProcID (AudioObjectID id, AudioDeviceIOProc proc, void* client, AudioDeviceIOProcID& procId) override
    {
        wrapped.push_back (std::make_unique<Wrapped> (Wrapped { proc, client, &expect }));
        return sim.createIOProcID (id, &CheckedHardware::checkedProc, wrapped.back().get(), procId);
    }
    OSStatus startDevice (AudioObjectID id, AudioDeviceIOProcID procId) override { return sim.startDevice (id, procId); }
    OSStatus stopDevice (AudioObjectID id, AudioDeviceIOProcID procId) override { return sim.stopDevice (id, procId); }
    OSStatus destroyIOProcID (AudioObjectID id, AudioDeviceIOProcID procId) override { return sim.destroyIOProcID (id, procId); }
    int processId() override { return sim.processId(); }
    void sleepMilliseconds (int ms) override { sim.sleepMilliseconds (ms); }

private:
    struct Wrapped
    {
        AudioDeviceIOProc proc;
        void* client;
        Expectations* expect;
    };

    static OSStatus checkedProc (AudioObjectID device, const AudioTimeStamp* now, const AudioBufferList* input,
                                 const AudioTimeStamp* inputTime, AudioBufferList* output,
                                 const AudioTimeStamp* outputTime, void* client)
    {
        auto& w = *static_cast<Wrapped*> (client);
        const auto startedAt = w.expect->sequence.load (std::memory_order_acquire);
        const auto allocationsBefore = test::AllocationCounter::onThisThread();
        const auto result = w.proc (device, now, input, inputTime, output, outputTime, w.client);
        w.expect->check (output, startedAt, test::AllocationCounter::onThisThread() - allocationsBefore);
        return result;
    }

    Sim& sim;
    Expectations& expect;
    std::vector<std::unique_ptr<Wrapped>> wrapped; // kept until the hardware goes: a cycle may still hold one
};

/** Per output: whether it can sound, whether its limiter is on, and whether
    it must sound (every input channel plays a sine). */
struct OutputStates
{
    std::array<bool, outputCount> audible {}, limited {}, sounding {};
};

/** What a layout alone promises, whatever the devices do: an output sounds
    only through a route to it, and never while muted. */
OutputStates promisedBy (const core::Layout& layout)
{
    OutputStates s;

    for (int o = 0; o < outputCount && o < (int) layout.outputs.size(); ++o)
    {
        const auto routed = std::any_of (layout.routes.begin(), layout.routes.end(),
                                         [o] (const core::Route& r) { return r.output == o; });
        s.audible[(size_t) o] = routed && ! layout.outputs[(size_t) o].muted;
        s.limited[(size_t) o] = layout.outputs[(size_t) o].limiter;
    }

    return s;
}

/** What the running controller makes of its layout: only routes the session
    carries can sound, and those from an input channel neither muted nor off
    must, to an output neither muted nor off. */
OutputStates runningStates (const Patchbay& patchbay)
{
    OutputStates s;
    const auto& session = *patchbay.session;

    if (! session.running())
        return s;

    const auto& layout = patchbay.layout;
    const auto on = [] (float volumeDb, bool muted) { return ! muted && volumeDb > -60.0f; };

    for (int o = 0; o < outputCount && o < (int) layout.outputs.size() && o < session.state().outputChannels; ++o)
    {
        const auto& output = layout.outputs[(size_t) o];
        bool carried = false, open = false;

        for (const auto& r : layout.routes)
            if (r.output == o && device::inputSlotOf (layout, session, r.device, r.channel) >= 0)
            {
                carried = true;
                const auto& channels = layout.inputs[(size_t) r.device].channels;
                open = open || ((size_t) r.channel < channels.size() && on (channels[(size_t) r.channel].volumeDb,
                                                                           channels[(size_t) r.channel].muted));
            }

        s.audible[(size_t) o] = carried && ! output.muted;
        s.limited[(size_t) o] = output.limiter;
        s.sounding[(size_t) o] = open && on (output.volumeDb, output.muted);
    }

    return s;
}

/** Whether `status` is one of the texts the status line may show. */
bool isStatusText (const std::string& status)
{
    static const std::regex texts (
        "Add an input device\\."
        "|Add an input device and choose the output device\\."
        "|Choose the output device\\."
        "|Waiting for [^.]+\\."
        "|The (output|input) device is not connected\\."
        "|.+ has no (inputs|outputs)\\."
        "|.+ does not report a sample rate\\."
        "|.+ runs at [0-9.]+ kHz and .+ at [0-9.]+ kHz: set both to the same sample rate\\."
        "|Could not (join|open|start) the .+"
        "|Routing active   [0-9]+(\\.[0-9])? kHz(   [0-9]+ samples)?(   clocks synced)?"
        "(   latency about [0-9]+\\.[0-9]( to [0-9]+\\.[0-9])? ms)?(   waiting for .+)?");
    return std::regex_match (status, texts);
}

std::uint64_t environmentNumber (const char* name, std::uint64_t fallback)
{
    const char* text = std::getenv (name);
    return text != nullptr && *text != 0 ? std::strtoull (text, nullptr, 10) : fallback;
}

struct Soak : test::PatchbayFixture
{
    Expectations expect;
    CheckedHardware checked { hardware, expect };
    std::mt19937_64 random;
    std::map<std::string, Sim::DeviceSetup> setups; ///< every device as it would be plugged in again
    std::vector<juce::String> presets;
    std::vector<int> kinds; ///< of every event so far, for the failure report
    int eventIndex = 0;

    std::string kindsNear (int index) const
    {
        static const char* names[] = { "plug input", "plug output", "channels", "rate", "cable", "cable", "cable",
                                       "mute", "limiter", "levels", "pair", "hide", "reorder", "preset",
                                       "layout devices", "clear" };
        std::string text;

        for (int i = std::max (0, index - 4); i <= index && i < (int) kinds.size(); ++i)
            text += (text.empty() ? "" : ", ") + std::to_string (i) + " " + names[kinds[(size_t) i]];

        return text;
    }

    int pick (int count) { return (int) (random() % (std::uint64_t) std::max (1, count)); }
    bool chance (int percent) { return pick (100) < percent; }

    static std::string inputUid (int i) { return "in" + std::to_string (i); }

    Sim::DeviceSetup deviceSetup (const std::string& uid, const std::string& name, int inputs, int outputs)
    {
        Sim::DeviceSetup setup;
        setup.uid = uid;
        setup.name = name;
        setup.bufferFrames = 64; // many short cycles: more of them checked per second
        setup.inputLatency = 16;

        if (inputs > 0)
            setup.inputStreams = { inputs };

        if (outputs > 0)
            setup.outputStreams = { outputs };

        return setup;
    }

    void plugIn (const std::string& uid) { hardware.addDevice (setups[uid]); }

    AudioObjectID idOf (const std::string& uid) const { return hardware.deviceWithUid (uid); }

    void setUpStudio()
    {
        setups["spk"] = deviceSetup ("spk", "Speakers", 0, outputCount);
        plugIn ("spk");

        for (int i = 0; i < inputCount; ++i)
        {
            const auto uid = inputUid (i);
            setups[uid] = deviceSetup (uid, "Input " + std::to_string (i), 2 + i % 3, 0);
            plugIn (uid);

            // Every channel its own signal, some loud enough for the limiter.
            for (int c = 0; c < maxInputChannels; ++c)
                hardware.setInputSource (uid, c, Sim::Source::sine (110.0f * float (1 + i * maxInputChannels + c),
                                                                     0.15f + 0.3f * float ((i + c) % 5)));
        }
    }

    //==============================================================================
    // Publishing what the audio side may expect.

    void beginEvent (const OutputStates& before, const OutputStates& promised)
    {
        const auto s = expect.sequence.load() + 1;
        expect.event = eventIndex;

        for (size_t o = 0; o < (size_t) outputCount; ++o)
        {
            if (before.audible[o] || promised.audible[o])
                expect.lastAudible[o].store (s, std::memory_order_relaxed);

            if (! before.limited[o] || ! promised.limited[o])
                expect.lastUnlimited[o].store (s, std::memory_order_relaxed);
        }

        expect.sequence.store (s, std::memory_order_release);
        // Whatever the event stores into the mix state comes after this.
        std::atomic_thread_fence (std::memory_order_release);
    }

    void endEvent()
    {
        const auto s = expect.sequence.load() + 1;
        const auto now = runningStates (*controller);

        for (size_t o = 0; o < (size_t) outputCount; ++o)
        {
            if (now.audible[o])
                expect.lastAudible[o].store (s, std::memory_order_relaxed);

            if (! now.limited[o])
                expect.lastUnlimited[o].store (s, std::memory_order_relaxed);
        }

        expect.sequence.store (s, std::memory_order_release);
    }

    /** Runs one event: `promised` is the layout the event leads to, as far as
        routes, mutes and limiters go. */
    void run (const core::Layout& promised, const std::function<void()>& event)
    {
        beginEvent (runningStates (*controller), promisedBy (promised));
        event();
        endEvent();
    }

    /** An edit through the controller, promised before it is made. */
    void edit (const std::function<void (core::Layout&)>& change, bool devicesChanged = false)
    {
        auto promised = controller->layout;
        change (promised);
        run (promised, [&]
        {
            controller->edit (change);

            if (devicesChanged)
                controller->reconcile();
        });
    }

    /** A change of the hardware, then the reconcile a notification leads to. */
    void deviceEvent (const std::function<void()>& change)
    {
        run (controller->layout, [&]
        {
            change();
            controller->reconcile();
        });
    }

    /** Waits until `count` cycles have ended after now, when audio runs;
        whether they did. */
    bool letAudioRun (int count)
    {
        if (! controller->session->running())
            return false;

        const auto target = expect.cycles.load() + count + 1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (2);

        while (expect.cycles.load() < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::microseconds (200));

        return expect.cycles.load() >= target;
    }

    //==============================================================================
    // The events.

    void randomEvent()
    {
        auto& layout = controller->layout;
        const int devices = (int) layout.inputs.size();
        const int d = pick (devices);
        const int channels = devices > 0 ? (int) layout.inputs[(size_t) d].channels.size() : 0;
        const int c = pick (channels);
        const int o = pick ((int) layout.outputs.size());
        const auto uid = inputUid (pick (inputCount));

        const int kind = pick (16);
        kinds.push_back (kind);

        switch (kind)
        {
            case 0: // unplug or replug an input device
                deviceEvent ([&] { idOf (uid) != 0 ? (void) hardware.removeDevice (idOf (uid)) : plugIn (uid); });
                break;

            case 1: // the same for the output device, rarely
                if (chance (20))
                    deviceEvent ([&] { idOf ("spk") != 0 ? (void) hardware.removeDevice (idOf ("spk")) : plugIn ("spk"); });
                break;

            case 2: // a channel count changes
            {
                const int n = 1 + pick (maxInputChannels);
                setups[uid].inputStreams = { n };
                deviceEvent ([&] { hardware.setStreams (idOf (uid), { n }, {}); });
                break;
            }

            case 3: // a rate changes, of an input or of the output
            {
                const double rates[] = { 44100.0, 48000.0, 96000.0 };
                const double rate = rates[pick (3)];
                const auto which = chance (50) ? std::string ("spk") : uid;
                setups[which].nominalRate = rate;
                deviceEvent ([&] { hardware.setNominalRate (idOf (which), rate); });
                break;
            }

            case 4: case 5: case 6: // cables
                if (devices > 0)
                {
                    const auto ins = layout.inputStrips (d);
                    const auto outs = layout.outputStrips();

                    if (! ins.empty() && ! outs.empty())
                    {
                        const int in = ins[(size_t) pick ((int) ins.size())].channel;
                        const int out = outs[(size_t) pick ((int) outs.size())].channel;
                        const bool on = chance (65);
                        edit ([=] (core::Layout& l) { l.connect (d, in, out, on); });
                    }
                }
                break;

            case 7: // mutes
                if (chance (50) && channels > 0)
                {
                    const bool muted = chance (50);
                    auto promised = layout;
                    promised.inputs[(size_t) d].channels[(size_t) c].muted = muted;
                    run (promised, [&] { controller->setInputMuted (d, c, muted); });
                }
                else if (! layout.outputs.empty())
                {
                    const bool muted = chance (40);
                    auto promised = layout;
                    promised.outputs[(size_t) o].muted = muted;
                    run (promised, [&] { controller->setOutputMuted (o, muted); });
                }
                break;

            case 8: // limiters
                if (! layout.outputs.empty())
                {
                    const bool on = chance (60);
                    auto promised = layout;
                    promised.outputs[(size_t) o].limiter = on;
                    run (promised, [&] { controller->setOutputLimiter (o, on); });
                }
                break;

            case 9: // levels, loud ones included
                if (channels > 0)
                {
                    const float trim = (float) (pick (37) - 12);
                    const float volume = (float) (pick (67) - 60);
                    run (layout, [&]
                    {
                        controller->setInputTrimDb (d, c, trim);
                        controller->setInputVolumeDb (d, c, volume);
                        controller->setOutputVolumeDb (o, (float) (pick (13) - 6));
                    });
                }
                break;

            case 10: // pairs
                if (chance (50) && channels > 1)
                {
                    const int other = pick (channels);
                    edit ([=] (core::Layout& l) { l.pairInputs (d, c, other); });
                }
                else if (chance (50))
                {
                    const int other = pick ((int) layout.outputs.size());
                    edit ([=] (core::Layout& l) { l.pairOutputs (o, other); });
                }
                else if (channels > 0)
                {
                    edit ([=] (core::Layout& l) { l.inputs[(size_t) d].channels[(size_t) c].pair = -1; });
                }
                break;

            case 11: // hiding
                if (channels > 0)
                    edit ([=] (core::Layout& l) { l.inputs[(size_t) d].channels[(size_t) c].hidden ^= true; });
                else if (! layout.outputs.empty())
                    edit ([=] (core::Layout& l) { l.outputs[(size_t) o].hidden ^= true; });
                break;

            case 12: // the inputs reordered
                if (devices > 1)
                {
                    const int other = pick (devices);
                    edit ([=] (core::Layout& l)
                    {
                        std::swap (l.inputs[(size_t) d], l.inputs[(size_t) other]);

                        for (auto& r : l.routes)
                            r.device = r.device == d ? other : r.device == other ? d : r.device;
                    }, true);
                }
                break;

            case 13: // presets
            {
                const auto name = presets[(size_t) pick ((int) presets.size())];
                core::Layout promised;
                ASSERT_TRUE (promised.fromText (folders::presetFile (name).loadFileAsString().toStdString()));
                run (promised, [&] { ASSERT_TRUE (controller->loadPreset (name)); });
                break;
            }

            case 14: // an input device dropped from the layout, or one added back
                if (devices > 1 && chance (50))
                {
                    edit ([=] (core::Layout& l)
                    {
                        l.inputs.erase (l.inputs.begin() + d);
                        std::vector<core::Route> kept;

                        for (auto r : l.routes)
                            if (r.device != d)
                            {
                                r.device -= r.device > d ? 1 : 0;
                                kept.push_back (r);
                            }

                        l.routes = kept;
                    }, true);
                }
                else if (std::none_of (layout.inputs.begin(), layout.inputs.end(),
                                       [&] (const core::InputDevice& in) { return in.uid == uid; }))
                {
                    edit ([=] (core::Layout& l) { l.inputs.push_back ({ uid, "", {} }); }, true);
                }
                break;

            default: // every cable at once
                run ([&] { auto l = layout; l.routes.clear(); return l; }(), [&] { controller->clearRoutes(); });
                break;
        }
    }

    /** A few presets to load later, each different in devices, cables and switches. */
    void savePresets()
    {
        for (int p = 0; p < 3; ++p)
        {
            auto& layout = controller->layout;

            for (int k = 0; k < 6; ++k)
            {
                const int d = pick ((int) layout.inputs.size());
                layout.routes.push_back ({ d, pick ((int) layout.inputs[(size_t) d].channels.size()), pick (outputCount) });
            }

            layout.outputs[(size_t) p].limiter = true;
            layout.outputs[(size_t) (p + 1)].muted = p == 1;

            if (p == 2)
                std::swap (layout.inputs.front(), layout.inputs.back()); // the cables now start elsewhere

            presets.push_back ("Soak " + juce::String (p));
            ASSERT_TRUE (controller->savePreset (presets.back()));
        }

        // Made straight on the layout, so the devices and the table follow now.
        controller->layout.routes.clear();
        controller->reconcile();
        controller->sendLayout();
    }
};

TEST_F (Soak, nothingWrongReachesTheOutputsWhileDevicesAndEditsComeAndGo)
{
    const auto seed = environmentNumber ("TOLVANE_SOAK_SEED", 20261216);
    const auto events = (int) environmentNumber ("TOLVANE_SOAK_EVENTS", 10000);
    random.seed (seed);
    SCOPED_TRACE (testing::Message() << "seed " << seed);

    hardware.setSynchronousNotifications (true);
    const device::ScopedHardware checkedHardware (checked);
    setUpStudio();

    auto& patchbay = make (std::nullopt);

    for (int i = 0; i < inputCount; ++i)
        patchbay.layout.inputs.push_back (input (inputUid (i), "", 2 + i % 3));

    setOutput (patchbay.layout, "spk", "Speakers", outputCount);
    answer (true);
    ASSERT_TRUE (patchbay.session->running()) << patchbay.status;
    savePresets();

    hardware.startClock();
    const auto started = std::chrono::steady_clock::now();
    int soundChecks = 0;

    for (eventIndex = 0; eventIndex < events; ++eventIndex)
    {
        randomEvent();

        if (HasFatalFailure())
            break;

        // Now and then long enough for fades to end, so silence is checked
        // too, and that every output that must sound did, in a cycle that
        // began after the event.
        const bool settle = eventIndex % 32 == 0;
        const auto eventEnded = expect.sequence.load();
        const auto sounding = runningStates (patchbay).sounding;

        if (letAudioRun (settle ? 14 : 1) && settle)
        {
            int silent = -1;

            for (int o = 0; o < outputCount; ++o)
                if (sounding[(size_t) o])
                {
                    ++soundChecks;
                    silent = expect.lastSounded[(size_t) o].load() < eventEnded ? o : silent;
                }

            if (silent >= 0)
            {
                ADD_FAILURE() << "routed, unmuted output " << silent << " carried no signal after event " << eventIndex
                              << ", events " << kindsNear (eventIndex) << "; replay with TOLVANE_SOAK_SEED=" << seed
                              << " TOLVANE_SOAK_EVENTS=" << eventIndex + 1;
                break;
            }
        }

        const auto status = patchbay.status.toStdString();
        const auto fault = expect.fault.load();

        if (fault != Expectations::none || ! isStatusText (status))
        {
            const char* what[] = { "", "a non-finite sample", "a limited output above the ceiling",
                                   "sound on an output without route or muted", "an allocation on the audio thread" };
            ADD_FAILURE() << (fault != Expectations::none ? what[fault] : "an unknown status")
                          << " at event " << (fault != Expectations::none ? expect.faultEvent.load() : eventIndex)
                          << " (output " << expect.faultOutput.load() << ", value " << expect.faultValue.load()
                          << ", frame " << expect.faultFrame.load() << ", quiet from " << expect.faultQuietFrom.load()
                          << ", cycle began at " << expect.faultStartedAt.load() << ", last audible " << expect.faultLastAudible.load()
                          << "), events " << kindsNear (fault != Expectations::none ? expect.faultEvent.load() : eventIndex)
                          << ", status \"" << status << "\"; replay with TOLVANE_SOAK_SEED=" << seed
                          << " TOLVANE_SOAK_EVENTS=" << eventIndex + 1;
            break;
        }
    }

    hardware.stopClock();
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    std::printf ("soak: seed %llu, %d events, %lld cycles, %lld quiet and %lld limited output frames checked, "
                 "%d outputs that must sound, %.1f s\n",
                 (unsigned long long) seed, eventIndex, (long long) expect.cycles.load(),
                 (long long) expect.quietFrames.load(), (long long) expect.limitedFrames.load(), soundChecks, seconds);

    EXPECT_EQ (eventIndex, events);
    EXPECT_GT (expect.cycles.load(), events / 2) << "the audio hardly ran";
    EXPECT_GT (expect.quietFrames.load(), 0) << "silence was never checked";
    EXPECT_GT (expect.limitedFrames.load(), 0) << "the limiter was never checked";
    EXPECT_GT (soundChecks, 0) << "no output that must sound was checked";
    controller.reset();
}
} // namespace
} // namespace tl
