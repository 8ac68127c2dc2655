#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tl::device
{
/** One short MIDI message (a status byte and up to two data bytes), as it
    travels between the audio server's thread and the message thread. */
struct MidiBytes
{
    std::uint8_t size = 0;
    std::array<std::uint8_t, 3> data {};
};

/** A MIDI in and out port of the audio server's own, for remote control:
    JACK's, where MIDI surfaces and bridges such as a2jmidid connect.

    The server's thread only copies messages between its port buffers and
    two wait-free rings; taking and sending happen on one other thread at a
    time (the message thread), which looks for new messages itself, as the
    server's thread may not wake anyone. */
class MidiPorts
{
public:
    virtual ~MidiPorts() = default;

    /** A stable name for the pair, for keeping bindings across runs. */
    virtual std::string midiPortName() const = 0;

    /** Messages are kept for receiveMidi() only while listening; turning it
        on drops whatever came before. */
    virtual void listenToMidi (bool listen) = 0;

    /** Moves up to `max` received messages, oldest first, into `into`; how many. */
    virtual std::size_t receiveMidi (MidiBytes* into, std::size_t max) = 0;

    /** Queues one message for the out port; false when it cannot go (no
        server, a queue full of messages not yet sent, not a short message). */
    virtual bool sendMidi (const MidiBytes& message) = 0;

    /** Counts the connections made to the out port: when it changes, a
        controller may have arrived that wants to be shown every value. Any thread. */
    virtual std::uint64_t midiOutConnections() const = 0;

    /** Whether anything is connected to the in port: while nothing is, no
        message can arrive and the ports need looking at only now and then. */
    virtual bool midiInConnected() const = 0;
};

/** A single-producer, single-consumer queue of `capacity` values in storage
    of its own: push and pop never allocate, lock or wait, so one side may be
    the audio server's thread. */
template <typename Value, std::size_t capacity>
class WaitFreeRing
{
public:
    static_assert (capacity > 0 && (capacity & (capacity - 1)) == 0, "capacity must be a power of two");
    static_assert (std::atomic<std::size_t>::is_always_lock_free);

    /** Producer only. False when full: the value is not kept. */
    bool push (const Value& value) noexcept
    {
        const auto t = tail.load (std::memory_order_relaxed);
        if (t - head.load (std::memory_order_acquire) == capacity)
            return false;
        slots[t & (capacity - 1)] = value;
        tail.store (t + 1, std::memory_order_release);
        return true;
    }

    /** Consumer only: the oldest value without taking it; false when empty. */
    bool peek (Value& value) const noexcept
    {
        const auto h = head.load (std::memory_order_relaxed);
        if (h == tail.load (std::memory_order_acquire))
            return false;
        value = slots[h & (capacity - 1)];
        return true;
    }

    /** Consumer only: drops the oldest value, which peek() returned. */
    void drop() noexcept { head.store (head.load (std::memory_order_relaxed) + 1, std::memory_order_release); }

    /** Consumer only. */
    bool pop (Value& value) noexcept
    {
        if (! peek (value))
            return false;
        drop();
        return true;
    }

private:
    std::array<Value, capacity> slots {};
    // Apart, so the two sides do not share a cache line.
    alignas (64) std::atomic<std::size_t> head { 0 }; ///< the next to take
    alignas (64) std::atomic<std::size_t> tail { 0 }; ///< the next to fill
};
} // namespace tl::device
