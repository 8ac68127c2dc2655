// Aggregate devices: their stacked view of the sub-devices, creation and destruction.

#include "device/SimulatedHardwareImpl.h"

namespace tl::device
{
using namespace simulation;

// Presents an aggregate device as the sum of its sub-devices. The aggregate's record holds little
// more than its description and the poll at which its channels appear; view() looks the
// sub-devices up by UID and stacks their streams anew on each call, so a change to a sub-device
// shows without touching the aggregate. view() takes no lock itself, so its caller must hold the
// model's mutex. Creation and destruction first pass through check(), then edit the device list,
// and notify once the mutex is free.
std::optional<SimulatedHardware::Model::View> SimulatedHardware::Model::view (AudioObjectID id) const
{
    auto* d = find (id);
    if (d == nullptr)
        return std::nullopt;

    View v;
    v.setup = d->setup;
    v.isAggregate = d->isAggregate;
    if (! d->isAggregate)
    {
        v.inputStreamIds = d->inputStreamIds;
        v.outputStreamIds = d->outputStreamIds;
        return v;
    }

    // Stacked: the sub-devices' streams one after another, in list order.
    v.setup.inputStreams.clear();
    v.setup.outputStreams.clear();
    const Device* master = findUid (d->description.masterSubDevice);
    // Aggregates do not nest: one named as master is ignored here, and one listed as a sub-device
    // is skipped below.
    if (master != nullptr && master->isAggregate)
        master = nullptr;
    for (auto& sub : d->description.subDevices)
    {
        auto* s = findUid (sub.uid);
        if (s == nullptr || s->isAggregate)
            continue;
        // Without a usable named master, the first sub-device that exists sets the timing.
        if (master == nullptr)
            master = s;
        // Tested after the master is chosen, so rate and buffer size are already right while the
        // channels are still hidden.
        if (polls < d->channelsAtPoll)
            continue;
        // Sub-devices with input streams {2} and {1, 1} give {2, 1, 1}; the stream IDs below are
        // appended in the same order, so both lists stay in step.
        v.setup.inputStreams.insert (v.setup.inputStreams.end(), s->setup.inputStreams.begin(), s->setup.inputStreams.end());
        v.setup.outputStreams.insert (v.setup.outputStreams.end(), s->setup.outputStreams.begin(), s->setup.outputStreams.end());
        v.inputStreamIds.insert (v.inputStreamIds.end(), s->inputStreamIds.begin(), s->inputStreamIds.end());
        v.outputStreamIds.insert (v.outputStreamIds.end(), s->outputStreamIds.begin(), s->outputStreamIds.end());
    }
    if (master != nullptr)
    {
        v.setup.nominalRate = master->setup.nominalRate;
        v.setup.bufferFrames = master->setup.bufferFrames;
    }
    return v;
}

//==============================================================================
void SimulatedHardware::setAggregateChannelDelay (int polls)
{
    std::lock_guard<std::mutex> lock (model->mutex);
    // Aggregates that already exist keep the poll fixed at their creation.
    model->aggregateDelay = std::max (polls, 0);
}

std::optional<AggregateDescription> SimulatedHardware::aggregateDescription (AudioObjectID id) const
{
    std::lock_guard<std::mutex> lock (model->mutex);
    auto* d = model->find (id);
    if (d == nullptr || ! d->isAggregate)
        return std::nullopt;
    return d->description;
}

std::vector<AudioObjectID> SimulatedHardware::aggregates() const
{
    std::lock_guard<std::mutex> lock (model->mutex);
    std::vector<AudioObjectID> ids;
    for (auto& d : model->devices)
        if (d.isAggregate)
            ids.push_back (d.id);
    return ids;
}

std::vector<AggregateDescription> SimulatedHardware::createdAggregates() const
{
    std::lock_guard<std::mutex> lock (model->mutex);
    return model->created;
}

OSStatus SimulatedHardware::createAggregateDevice (const AggregateDescription& description, AudioObjectID& device)
{
    {
        std::lock_guard<std::mutex> lock (model->mutex);
        if (auto failed = model->check (Operation::createAggregateDevice, 0, 0))
            return failed;
        // Sub-devices and masters are found by UID, so an aggregate needs one that is not empty
        // and not taken.
        if (description.uid.empty() || model->findUid (description.uid) != nullptr)
            return kAudioHardwareIllegalOperationError;

        Model::Device d;
        d.id = model->nextId++;
        d.isAggregate = true;
        d.description = description;
        d.setup.uid = description.uid;
        d.setup.name = description.name;
        // Created at poll 3 with a delay of 2, the channels show from poll 5; a delay of 0 shows
        // them at once.
        d.channelsAtPoll = model->polls + model->aggregateDelay;
        device = d.id;
        model->devices.push_back (std::move (d));
        model->created.push_back (description);
    }
    notifyDeviceList();
    return noErr;
}

OSStatus SimulatedHardware::destroyAggregateDevice (AudioObjectID device)
{
    {
        std::lock_guard<std::mutex> lock (model->mutex);
        if (auto failed = model->check (Operation::destroyAggregateDevice, device, 0))
            return failed;
        auto it = std::find_if (model->devices.begin(), model->devices.end(),
                                [device] (const Model::Device& d) { return d.id == device; });
        // A plain device is refused as well; removeDevice() takes either kind.
        if (it == model->devices.end() || ! it->isAggregate)
            return kAudioHardwareBadDeviceError;
        model->devices.erase (it);
    }
    notifyDeviceList();
    rebuildRunning();
    return noErr;
}
} // namespace tl::device
