// Property listeners and the notifications sent to them, on the notification thread or at once.

#include "device/SimulatedHardwareImpl.h"

namespace tl::device
{
using namespace simulation;

void SimulatedHardware::notify (AudioObjectID object, const AudioObjectPropertyAddress& address)
{
    send (object, address);
}

void SimulatedHardware::notifyDeviceList()
{
    send (kAudioObjectSystemObject, globalAddress (kAudioHardwarePropertyDevices));
}

// Compares two states of a device and sends one notification for each property that differs.
// Stream, latency and safety offset changes carry the input or output scope, the others the global
// one. Equal states send nothing.
void SimulatedHardware::notifyChanges (AudioObjectID id, const DeviceSetup& before, const DeviceSetup& after)
{
    auto scoped = [] (AudioObjectPropertySelector selector, AudioObjectPropertyScope scope)
    {
        return Address { selector, scope, kAudioObjectPropertyElementMain };
    };
    const auto in = kAudioObjectPropertyScopeInput;
    const auto out = kAudioObjectPropertyScopeOutput;

    if (before.uid != after.uid)
        send (id, globalAddress (kAudioDevicePropertyDeviceUID));
    if (before.name != after.name)
        send (id, globalAddress (kAudioObjectPropertyName));
    // A changed layout alters both the list of streams and their channel configuration, so
    // listeners of either property hear of it.
    if (before.inputStreams != after.inputStreams)
    {
        send (id, scoped (kAudioDevicePropertyStreams, in));
        send (id, scoped (kAudioDevicePropertyStreamConfiguration, in));
    }
    if (before.outputStreams != after.outputStreams)
    {
        send (id, scoped (kAudioDevicePropertyStreams, out));
        send (id, scoped (kAudioDevicePropertyStreamConfiguration, out));
    }
    if (before.nominalRate != after.nominalRate)
        send (id, globalAddress (kAudioDevicePropertyNominalSampleRate));
    if (before.bufferFrames != after.bufferFrames)
        send (id, globalAddress (kAudioDevicePropertyBufferFrameSize));
    if (before.inputLatency != after.inputLatency)
        send (id, scoped (kAudioDevicePropertyLatency, in));
    if (before.outputLatency != after.outputLatency)
        send (id, scoped (kAudioDevicePropertyLatency, out));
    if (before.inputSafetyOffset != after.inputSafetyOffset)
        send (id, scoped (kAudioDevicePropertySafetyOffset, in));
    if (before.outputSafetyOffset != after.outputSafetyOffset)
        send (id, scoped (kAudioDevicePropertySafetyOffset, out));
    if (before.alive != after.alive)
        send (id, globalAddress (kAudioDevicePropertyDeviceIsAlive));
}

//==============================================================================
void SimulatedHardware::setSynchronousNotifications (bool synchronous)
{
    // Lets the queue drain before direct delivery begins, so that older notifications do not
    // arrive after newer ones from the same caller.
    if (synchronous)
        waitForNotifications();
    notifier->synchronous = synchronous;
}

void SimulatedHardware::waitForNotifications()
{
    std::unique_lock<std::mutex> lock (notifier->mutex);
    // An empty queue is not enough, since the thread takes an item out before it delivers it. A
    // listener on the notification thread must not wait here: busy stays set until that listener
    // returns.
    notifier->idle.wait (lock, [this] { return notifier->queue.empty() && ! notifier->busy; });
}

int SimulatedHardware::listenerCount() const
{
    std::lock_guard<std::mutex> lock (model->mutex);
    return int (model->listeners.size());
}

// Picks the listeners of a change and either calls them at once or queues them for the
// notification thread. It takes the model's mutex, which is not recursive, so the caller must not
// hold it.
void SimulatedHardware::send (AudioObjectID object, const AudioObjectPropertyAddress& address)
{
    // Listeners are chosen when the change happens, so one added later never
    // hears of it, and again when it is delivered, so one removed meanwhile
    // is not called.
    Notification item { object, address, {} };
    {
        std::lock_guard<std::mutex> lock (model->mutex);
        for (auto& l : model->listeners)
            if (l.object == object && matches (l.address, address))
                item.listeners.push_back (l);
    }
    // With nobody to tell, nothing is queued and no thread is started.
    if (item.listeners.empty())
        return;

    if (notifier->synchronous)
    {
        // The listeners run on the caller's thread and have returned by the time send() does.
        deliver (item);
        return;
    }

    std::lock_guard<std::mutex> lock (notifier->mutex);
    if (notifier->quit)
        return;
    notifier->queue.push_back (std::move (item));
    // The thread starts with the first item that needs it. The queue's lock is held here, so two
    // senders cannot both start one.
    if (! notifier->thread.joinable())
    {
        notifier->thread = std::thread ([this]
        {
            std::unique_lock<std::mutex> l (notifier->mutex);
            for (;;)
            {
                notifier->wake.wait (l, [this] { return notifier->quit || ! notifier->queue.empty(); });
                // Quit is tested before the queue, so items still waiting then are dropped.
                if (notifier->quit)
                    break;
                auto next = std::move (notifier->queue.front());
                notifier->queue.pop_front();
                // Set under the same lock as the removal, so waitForNotifications() cannot see an
                // empty queue while this item is still to be delivered.
                notifier->busy = true;
                // Released during delivery so that a listener may cause further notifications,
                // which need this lock to join the queue.
                l.unlock();
                deliver (next);
                l.lock();
                notifier->busy = false;
                if (notifier->queue.empty())
                    notifier->idle.notify_all();
            }
            // Wakes waiters on the way out too, so that they test their condition again.
            notifier->busy = false;
            notifier->idle.notify_all();
        });
    }
    notifier->wake.notify_one();
}

void SimulatedHardware::deliver (Notification& item)
{
    {
        std::lock_guard<std::mutex> lock (model->mutex);
        auto& registered = model->listeners;
        // An entry is gone when no registration has the same object, address, procedure and client
        // data.
        auto gone = [&registered] (const ListenerEntry& l)
        {
            return std::none_of (registered.begin(), registered.end(), [&l] (const ListenerEntry& r)
            {
                // Addresses are compared field by field here, not with wildcards: the question is
                // whether this very registration still exists, not whether it matches the change.
                return r.object == l.object && sameAddress (r.address, l.address) && r.proc == l.proc && r.clientData == l.clientData;
            });
        };
        item.listeners.erase (std::remove_if (item.listeners.begin(), item.listeners.end(), gone), item.listeners.end());
    }
    // Called without any lock held, so a listener may query the hardware.
    for (auto& l : item.listeners)
        l.proc (item.object, 1, &item.address, l.clientData);
}

OSStatus SimulatedHardware::addPropertyListener (AudioObjectID object, const AudioObjectPropertyAddress& address,
                                                 AudioObjectPropertyListenerProc listener, void* clientData)
{
    std::lock_guard<std::mutex> lock (model->mutex);
    // Comes before the argument checks, so a failure rule decides the result even for a call that
    // would be refused anyway.
    if (auto failed = model->check (Operation::addPropertyListener, object, address.mSelector))
        return failed;
    if (listener == nullptr)
        return kAudioHardwareIllegalOperationError;
    // The object must be the system object, a known device or a known stream.
    if (object != kAudioObjectSystemObject && model->find (object) == nullptr && model->streams.count (object) == 0)
        return kAudioHardwareBadObjectError;
    // Duplicates are kept: a listener added twice is called twice for a change and has to be
    // removed twice.
    model->listeners.push_back ({ object, address, listener, clientData });
    return noErr;
}

OSStatus SimulatedHardware::removePropertyListener (AudioObjectID object, const AudioObjectPropertyAddress& address,
                                                    AudioObjectPropertyListenerProc listener, void* clientData)
{
    std::lock_guard<std::mutex> lock (model->mutex);
    if (auto failed = model->check (Operation::removePropertyListener, object, address.mSelector))
        return failed;
    // Found by its four values even when the object has gone, so an owner
    // can always take back what it registered.
    auto& all = model->listeners;
    auto it = std::find_if (all.begin(), all.end(), [&] (const ListenerEntry& l)
    {
        // The address must equal the registered one exactly; a wildcard removes only a listener
        // that was added with that same wildcard.
        return l.object == object && sameAddress (l.address, address) && l.proc == listener && l.clientData == clientData;
    });
    if (it == all.end())
        return kAudioHardwareIllegalOperationError;
    // Removes one entry only. A delivery that has already checked its listeners may still call
    // this one after the removal returns.
    all.erase (it);
    return noErr;
}
} // namespace tl::device
