// Failure injection, call counts and the process services (process ID, simulated time).

#include "device/SimulatedHardwareImpl.h"

namespace tl::device
{
using namespace simulation;

// Decides which calls fail, counts them, and moves simulated time forward. check() counts a call
// before looking at the rules, so injected failures are counted too, and the first matching rule
// in order of addition wins. It expects the model's mutex to be held; counted() is the form that
// takes the lock itself. sleepMilliseconds() is what makes delayed rates and aggregate channels
// fall due: it gathers them under the lock and announces them afterwards.
OSStatus SimulatedHardware::Model::check (Operation operation, AudioObjectID object, AudioObjectPropertySelector selector)
{
    ++calls[int (operation)];
    for (auto it = failures.begin(); it != failures.end(); ++it)
    {
        if (it->operation != operation || it->remaining == 0
            || (it->object != 0 && it->object != object)
            || (it->selector != 0 && it->selector != selector))
            continue;

        const auto status = it->status;
        // A rule with 2 left fails two calls and is erased on the second; -1 is never counted
        // down. The status was copied first because erase() destroys the rule.
        if (it->remaining > 0 && --it->remaining == 0)
            failures.erase (it);
        return status;
    }
    return noErr;
}

//==============================================================================
void SimulatedHardware::addFailure (const Failure& failure)
{
    std::lock_guard<std::mutex> lock (model->mutex);
    model->failures.push_back (failure);
}

void SimulatedHardware::failNext (Operation operation, OSStatus status)
{
    Failure f;
    f.operation = operation;
    f.status = status;
    // Joins the end of the list, so an earlier rule that matches the same call is used first and
    // this one stays waiting.
    f.remaining = 1;
    addFailure (f);
}

void SimulatedHardware::setFailure (Operation operation, OSStatus status)
{
    {
        std::lock_guard<std::mutex> lock (model->mutex);
        auto& rules = model->failures;
        // Drops only the unlimited rules for every object and selector; narrower or counted ones
        // stay.
        rules.erase (std::remove_if (rules.begin(), rules.end(),
                                     [operation] (const Failure& f)
                                     { return f.operation == operation && f.object == 0 && f.selector == 0 && f.remaining < 0; }),
                     rules.end());
    }
    // The lock is released by now, as addFailure() takes it again.
    if (status != noErr)
    {
        Failure f;
        f.operation = operation;
        f.status = status;
        addFailure (f);
    }
}

void SimulatedHardware::failProperty (AudioObjectPropertySelector selector, OSStatus status, AudioObjectID object)
{
    // A rule names a single operation, so covering each kind of read takes three; writes of the
    // selector are unaffected.
    for (auto op : { Operation::getPropertyDataSize, Operation::getPropertyData, Operation::getStringProperty })
    {
        Failure f;
        f.operation = op;
        f.status = status;
        f.object = object;
        f.selector = selector;
        addFailure (f);
    }
}

void SimulatedHardware::clearFailures()
{
    std::lock_guard<std::mutex> lock (model->mutex);
    model->failures.clear();
    model->nullProcIdNext = false;
}

void SimulatedHardware::returnNullProcIdNext()
{
    std::lock_guard<std::mutex> lock (model->mutex);
    model->nullProcIdNext = true;
}

int SimulatedHardware::callCount (Operation operation) const
{
    std::lock_guard<std::mutex> lock (model->mutex);
    return model->calls[int (operation)];
}

int SimulatedHardware::queryCount() const
{
    std::lock_guard<std::mutex> lock (model->mutex);
    return model->calls[int (Operation::getPropertyDataSize)]
         + model->calls[int (Operation::getPropertyData)]
         + model->calls[int (Operation::getStringProperty)];
}

void SimulatedHardware::resetCallCounts()
{
    std::lock_guard<std::mutex> lock (model->mutex);
    std::fill (std::begin (model->calls), std::end (model->calls), 0);
}

void SimulatedHardware::setProcessId (int pid)
{
    std::lock_guard<std::mutex> lock (model->mutex);
    model->pid = pid;
}

std::int64_t SimulatedHardware::elapsedMilliseconds() const
{
    std::lock_guard<std::mutex> lock (model->mutex);
    return model->elapsed;
}

int SimulatedHardware::pollCount() const
{
    std::lock_guard<std::mutex> lock (model->mutex);
    return model->polls;
}

OSStatus SimulatedHardware::counted (Operation operation, AudioObjectID object)
{
    std::lock_guard<std::mutex> lock (model->mutex);
    // With selector 0 passed, a rule that names a selector never matches a call counted here.
    return model->check (operation, object, 0);
}

int SimulatedHardware::processId()
{
    std::lock_guard<std::mutex> lock (model->mutex);
    return model->pid;
}

void SimulatedHardware::sleepMilliseconds (int milliseconds)
{
    struct Due
    {
        AudioObjectID id;
        Setup before, after;
    };
    std::vector<Due> rates;
    std::vector<AudioObjectID> appeared;
    {
        std::lock_guard<std::mutex> lock (model->mutex);
        model->elapsed += std::max (milliseconds, 0);
        // A negative time adds nothing above, yet the call still counts as a poll. With polls at
        // 5, a rate due at poll 6 is applied in this very call.
        ++model->polls;
        for (auto& d : model->devices)
        {
            if (d.pendingRate && model->polls >= d.pendingRateAtPoll)
            {
                d.pendingRate = false;
                // Both copies start from the old description and only the rate differs, so
                // notifyChanges() sees just that change.
                Due due { d.id, d.setup, d.setup };
                due.after.nominalRate = d.pendingRateValue;
                d.setup.nominalRate = d.pendingRateValue;
                rates.push_back (due);
            }
            // Equality rather than >= announces each aggregate once. With no delay the due poll is
            // the one of creation, already past here, so nothing is sent.
            if (d.isAggregate && model->polls == d.channelsAtPoll)
                appeared.push_back (d.id);
        }
    }
    for (auto& due : rates)
        notifyChanges (due.id, due.before, due.after);
    for (auto id : appeared)
        for (auto scope : { kAudioObjectPropertyScopeInput, kAudioObjectPropertyScopeOutput })
            send (id, { kAudioDevicePropertyStreamConfiguration, scope, kAudioObjectPropertyElementMain });
    // Polls on which nothing fell due leave the running procedures alone.
    if (! rates.empty() || ! appeared.empty())
        rebuildRunning();
}
} // namespace tl::device
