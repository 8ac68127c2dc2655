#include "controller/Patchbay.h"

#include "controller/AppFolders.h"
#include "controller/DropoutLine.h"
#include "device/AudioHardware.h"
#include "device/RouteTable.h"

#include <cstdio>

namespace tl
{
namespace
{
Patchbay::InputAccessRequest& inputAccessRequest()
{
    static Patchbay::InputAccessRequest request;
    return request;
}

/** Listener records handed to the hardware are never freed, because a
    notification may still be on its way when the owner goes. Keeping them
    here leaves them reachable, so leak checkers do not report them. */
void keepForever (device::Listener* record)
{
    static auto* records = new std::vector<device::Listener*>();
    records->push_back (record);
}

constexpr AudioObjectPropertyAddress deviceListAddress { kAudioHardwarePropertyDevices,
                                                         kAudioObjectPropertyScopeGlobal,
                                                         kAudioObjectPropertyElementMain };

// Where the hardware reports overloads of the whole system (a JACK server's
// xruns); hardware that reports none there simply never calls.
constexpr AudioObjectPropertyAddress overloadAddress { kAudioDeviceProcessorOverload,
                                                       kAudioObjectPropertyScopeGlobal,
                                                       kAudioObjectPropertyElementMain };

core::InputChannel* inputChannelAt (core::Layout& layout, int device, int channel)
{
    if (device < 0 || channel < 0 || device >= (int) layout.inputs.size())
        return nullptr;

    auto& channels = layout.inputs[(size_t) device].channels;
    return channel < (int) channels.size() ? &channels[(size_t) channel] : nullptr;
}

core::OutputChannel* outputChannelAt (core::Layout& layout, int channel)
{
    if (channel < 0 || channel >= (int) layout.outputs.size())
        return nullptr;

    return &layout.outputs[(size_t) channel];
}

/** One live entry of the route table, written without rebuilding the rest:
    faders call this many times a second. No entry when no slot carries it. */
template <typename Value>
void storeLive (std::array<std::atomic<Value>, device::maxSlots>& entries, int slot, Value value)
{
    if (slot >= 0 && slot < device::maxSlots)
        entries[(size_t) slot].store (value, std::memory_order_relaxed);
}
} // namespace

/** A listener on the system object: the record it points to outlives it. */
struct Patchbay::DeviceListRegistration
{
    explicit DeviceListRegistration (std::function<void()> onChange,
                                     const AudioObjectPropertyAddress& property = deviceListAddress)
        : address (property),
          record (new device::Listener())
    {
        keepForever (record);
        record->onChange = std::move (onChange);
        registered = device::hardware().addPropertyListener (kAudioObjectSystemObject, address,
                                                             device::propertyChanged, record) == 0;
    }

    ~DeviceListRegistration()
    {
        record->retire();

        if (registered)
            device::hardware().removePropertyListener (kAudioObjectSystemObject, address,
                                                       device::propertyChanged, record);
    }

    AudioObjectPropertyAddress address;
    device::Listener* record;
    bool registered = false;
};

void Patchbay::setInputAccessRequest (InputAccessRequest request)
{
    inputAccessRequest() = std::move (request);
}

Patchbay::Patchbay()
    : state (folders::settingsOptions ("Tolvane State"))
{
    if (auto kept = folders::keepAsideIfUnreadable (state))
        unreadableFiles.push_back (*kept);

    loadAtStartup();
    status = "Starting...";

    // Both callbacks arrive on notification threads; they only post.
    session = std::make_unique<device::Session> (mix, [this] { triggerAsyncUpdate(); });
    deviceListListener = std::make_unique<DeviceListRegistration> ([this] { triggerAsyncUpdate(); });

    // Each dropout is counted; the views hear of them once per burst, the
    // terminal at most once every 10 s (an overloaded network link may drop
    // out many times a minute).
    juce::WeakReference<Patchbay> alive (this);
    overloadListener = std::make_unique<DeviceListRegistration> ([this, alive]
    {
        dropouts.fetch_add (1);

        if (! dropoutBroadcastPending.exchange (true))
            juce::MessageManager::callAsync ([alive]
            {
                if (auto* patchbay = alive.get())
                {
                    patchbay->dropoutBroadcastPending = false;
                    patchbay->tellDropouts();
                    patchbay->sendChangeMessage();
                }
            });
    }, overloadAddress);

    // The answer may come at once, but always reaches us through the message
    // loop, so the first reconcile runs after construction.
    juce::WeakReference<Patchbay> weak (this);
    auto answer = [weak] (bool granted)
    {
        juce::MessageManager::callAsync ([weak, granted]
        {
            if (auto* self = weak.get())
            {
                self->inputAccessKnown = true;
                self->inputAccessGranted = granted;
                self->reconcile();
            }
        });
    };

    if (auto& request = inputAccessRequest())
        request (std::move (answer));
    else
        device::requestInputAccess (std::move (answer));
}

void Patchbay::tellDropouts()
{
    const auto now = juce::Time::getMillisecondCounter();
    const auto due = DropoutLine::at (now, lastDropoutLine, dropouts.load());

    if (! due.line.empty())
    {
        lastDropoutLine = now == 0 ? 1 : now;
        std::fprintf (stderr, "%s\n", due.line.c_str());
        return;
    }

    // A timer of our own rather than a delayed call, which would be left
    // behind, never freed, by a quit within the 10 s.
    if (! isTimerRunning (dropoutTimer))
        startTimer (dropoutTimer, (int) due.dueIn);
}

Patchbay::~Patchbay()
{
    stopTimer (reconcileTimer);
    stopTimer (saveTimer);
    stopTimer (dropoutTimer);
    cancelPendingUpdate();

    overloadListener.reset();
    deviceListListener.reset();
    session.reset();
    cancelPendingUpdate(); // a rate notification may have slipped in before the session went

    save();
    masterReference.clear();
}

void Patchbay::edit (const std::function<void (core::Layout&)>& change, const char* stepName)
{
    const Step step (*this, stepName);
    const auto before = layout.toText();
    change (layout);

    if (layout.toText() == before)
        return;

    sendLayout();
    changed();
}

void Patchbay::clearRoutes()
{
    if (layout.routes.empty())
        return;

    const Step step (*this, "removal of all cables");
    layout.routes.clear();
    sendLayout();
    changed();
}

void Patchbay::setInputTrimDb (int device, int channel, float dB)
{
    const Step step (*this, "trim change");

    if (auto* target = inputChannelAt (layout, device, channel))
    {
        target->trimDb = juce::jlimit (-24.0f, 24.0f, dB);
        storeLive (mix.inputTrimDb, device::inputSlotOf (layout, *session, device, channel), target->trimDb);
        changed();
    }
}

void Patchbay::setInputVolumeDb (int device, int channel, float dB)
{
    const Step step (*this, "fader change");

    if (auto* target = inputChannelAt (layout, device, channel))
    {
        target->volumeDb = juce::jlimit (-60.0f, 6.0f, dB);
        storeLive (mix.inputVolumeDb, device::inputSlotOf (layout, *session, device, channel), target->volumeDb);
        changed();
    }
}

void Patchbay::setInputMuted (int device, int channel, bool muted)
{
    const Step step (*this, muted ? "mute" : "unmute");

    if (auto* target = inputChannelAt (layout, device, channel))
    {
        target->muted = muted;
        storeLive (mix.inputMuted, device::inputSlotOf (layout, *session, device, channel), muted);
        changed();
    }
}

void Patchbay::setOutputVolumeDb (int channel, float dB)
{
    const Step step (*this, "fader change");

    if (auto* target = outputChannelAt (layout, channel))
    {
        target->volumeDb = juce::jlimit (-60.0f, 6.0f, dB);
        storeLive (mix.outputVolumeDb, device::outputSlotOf (*session, channel), target->volumeDb);
        changed();
    }
}

void Patchbay::setOutputMuted (int channel, bool muted)
{
    const Step step (*this, muted ? "mute" : "unmute");

    if (auto* target = outputChannelAt (layout, channel))
    {
        target->muted = muted;
        storeLive (mix.outputMuted, device::outputSlotOf (*session, channel), muted);
        changed();
    }
}

void Patchbay::setOutputLimiter (int channel, bool on)
{
    const Step step (*this, on ? "limiter on" : "limiter off");

    if (auto* target = outputChannelAt (layout, channel))
    {
        target->limiter = on;
        storeLive (mix.outputLimiter, device::outputSlotOf (*session, channel), on);
        session->publishSignalPaths(); // the look-ahead counts in the latency others see
        changed();
    }
}

void Patchbay::sendLayout()
{
    if (session != nullptr)
        device::sendLayout (mix, layout, *session);
}

int Patchbay::slotOf (int device) const
{
    return session != nullptr ? device::slotOf (layout, *session, device) : -1;
}

void Patchbay::timerCallback (int id)
{
    if (id == reconcileTimer)
    {
        reconcile();
    }
    else if (id == saveTimer)
    {
        stopTimer (saveTimer);
        save();
    }
    else if (id == dropoutTimer)
    {
        stopTimer (dropoutTimer);
        tellDropouts();
    }
}

void Patchbay::handleAsyncUpdate()
{
    startTimer (reconcileTimer, 250);
}

void Patchbay::changed()
{
    modified = true;
    startTimer (saveTimer, 500);
    sendChangeMessage();
}
} // namespace tl
