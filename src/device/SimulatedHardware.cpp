// The simulation's life cycle and its device set.

#include "device/SimulatedHardwareIo.h"

namespace tl::device
{
using namespace simulation;

// Keeps the set of simulated devices: they are added, removed and changed here under the model's
// mutex, and listeners are told only after it is released. In synchronous mode a listener runs at
// once on the calling thread and may query the hardware again, which would lock the same
// non-recursive mutex twice. The single-property setters go through changeDevice(), which hands
// notifyChanges() the description before and after. Removals and changes call rebuildRunning()
// last, when the new set is in place.
SimulatedHardware::SimulatedHardware()
    : model (std::make_unique<Model>()),
      io (std::make_unique<Io>()),
      notifier (std::make_unique<Notifier>())
{
}

SimulatedHardware::~SimulatedHardware()
{
    stopClock();
    {
        // Setting the flag under the mutex keeps a waiting thread from missing it between testing
        // its condition and going to sleep.
        std::lock_guard<std::mutex> lock (notifier->mutex);
        notifier->quit = true;
    }
    notifier->wake.notify_all();
    // Joined before the members go, since destroying a joinable std::thread ends the program.
    if (notifier->thread.joinable())
        notifier->thread.join();
}

//==============================================================================
AudioObjectID SimulatedHardware::addDevice (const DeviceSetup& setup)
{
    AudioObjectID id = 0;
    {
        std::lock_guard<std::mutex> lock (model->mutex);
        Model::Device d;
        d.id = id = model->nextId++;
        d.setup = setup;
        model->assignStreams (d);
        model->devices.push_back (std::move (d));
    }
    notifyDeviceList();
    return id;
}

bool SimulatedHardware::removeDevice (AudioObjectID device)
{
    {
        std::lock_guard<std::mutex> lock (model->mutex);
        auto it = std::find_if (model->devices.begin(), model->devices.end(),
                                [device] (const Model::Device& d) { return d.id == device; });
        if (it == model->devices.end())
            return false;
        // Needs the record, so it comes before erase() invalidates the iterator.
        model->dropStreams (*it);
        model->devices.erase (it);
    }
    // As CoreAudio does: the device says it died, then the list changes.
    send (device, globalAddress (kAudioDevicePropertyDeviceIsAlive));
    notifyDeviceList();
    rebuildRunning();
    return true;
}

bool SimulatedHardware::changeDevice (AudioObjectID device, const std::function<void (DeviceSetup&)>& change)
{
    Setup before, after;
    {
        std::lock_guard<std::mutex> lock (model->mutex);
        auto* d = model->find (device);
        // An aggregate's streams and timing are worked out from its sub-devices in view(), so it
        // cannot be edited here.
        if (d == nullptr || d->isAggregate)
            return false;
        before = d->setup;
        // Runs with the model locked, so `change` must not call back into this object.
        change (d->setup);
        model->assignStreams (*d);
        after = d->setup;
    }
    notifyChanges (device, before, after);
    rebuildRunning();
    return true;
}

bool SimulatedHardware::setNominalRate (AudioObjectID device, double hz)
{
    // Written straight into the description: acceptedRates and rateChangePolls play no part here.
    return changeDevice (device, [hz] (Setup& s) { s.nominalRate = hz; });
}

bool SimulatedHardware::setAlive (AudioObjectID device, bool alive)
{
    return changeDevice (device, [alive] (Setup& s) { s.alive = alive; });
}

bool SimulatedHardware::setStreams (AudioObjectID device, std::vector<int> inputStreams, std::vector<int> outputStreams)
{
    return changeDevice (device, [&] (Setup& s)
    {
        s.inputStreams = std::move (inputStreams);
        s.outputStreams = std::move (outputStreams);
    });
}

bool SimulatedHardware::setName (AudioObjectID device, const std::string& name)
{
    return changeDevice (device, [&name] (Setup& s) { s.name = name; });
}

std::optional<SimulatedHardware::DeviceSetup> SimulatedHardware::device (AudioObjectID id) const
{
    std::lock_guard<std::mutex> lock (model->mutex);
    if (auto v = model->view (id))
        return v->setup;
    return std::nullopt;
}

AudioObjectID SimulatedHardware::deviceWithUid (const std::string& uid) const
{
    std::lock_guard<std::mutex> lock (model->mutex);
    auto* d = model->findUid (uid);
    return d != nullptr ? d->id : 0;
}

std::vector<AudioObjectID> SimulatedHardware::deviceIds() const
{
    std::lock_guard<std::mutex> lock (model->mutex);
    std::vector<AudioObjectID> ids;
    for (auto& d : model->devices)
        ids.push_back (d.id);
    return ids;
}
} // namespace tl::device
