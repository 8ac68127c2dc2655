#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tl::remote
{
/** Holds each address to at most one message per interval. A value that
    changes again inside the interval is not lost: the address is remembered
    and becomes due when its interval has passed, so the last value always
    goes out. Times in milliseconds from any steady clock. Pure; one thread. */
class Throttle
{
public:
    explicit Throttle (double intervalMs) : interval (intervalMs) {}

    /** Whether `address` may be sent now; when not, it is due later. */
    bool admit (const std::string& address, double nowMs);

    /** The held-back addresses whose interval has passed, now counted as sent. */
    std::vector<std::string> due (double nowMs);

    bool anyHeld() const noexcept { return held > 0; }

    /** Forgets every address (after the senders went away). */
    void clear() { addresses.clear(); held = 0; }

private:
    struct Entry
    {
        double lastSent = 0.0;
        bool waiting = false;
    };

    double interval;
    std::map<std::string, Entry> addresses;
    int held = 0;
};

/** Counts ignored messages and says so on the terminal at most once per
    period: the first fault at once, later ones summed up when the period
    has passed. Pure; one thread. */
class FaultReport
{
public:
    explicit FaultReport (double periodMs, std::string what) : period (periodMs), subject (std::move (what)) {}

    /** Counts one fault; the line to print now, if any. */
    std::optional<std::string> record (const std::string& reason, const std::string& example, double nowMs);

    /** The summary line of faults held back, once their period has passed. */
    std::optional<std::string> flush (double nowMs);

    long long total() const noexcept { return count; }

private:
    std::string line (double nowMs);

    double period;
    std::string subject;
    double lastPrinted = -1.0e300;
    long long count = 0;
    int unreported = 0;
    std::string lastReason, lastExample;
};

/** `text` as printable ASCII, at most `limit` characters: what came from the
    network must not steer the terminal. */
std::string printable (const std::string& text, std::size_t limit = 80);
} // namespace tl::remote
