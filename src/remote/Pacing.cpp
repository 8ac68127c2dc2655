/*
 * Limits how often things are said. Throttle decides per address whether a message may go now and
 * later names the ones whose wait is over; the caller keeps the messages themselves. FaultReport
 * counts faults and builds a summary line whenever its period allows one, and printable() cleans
 * the example quoted in it.
 */
#include "remote/Pacing.h"

namespace tl::remote
{
bool Throttle::admit (const std::string& address, double nowMs)
{
    auto [entry, isNew] = addresses.try_emplace (address);

    // A waiting address is refused even after its interval has passed: sent at 0 ms and refused at
    // 10 ms, it is refused at 40 ms too unless due() has released it.
    if (isNew || (! entry->second.waiting && nowMs - entry->second.lastSent >= interval))
    {
        entry->second.lastSent = nowMs;
        return true;
    }

    if (! entry->second.waiting)
    {
        entry->second.waiting = true;
        ++held;
    }

    return false;
}

std::vector<std::string> Throttle::due (double nowMs)
{
    std::vector<std::string> ready;

    if (held == 0)
        return ready;

    for (auto& [address, entry] : addresses)
    {
        if (entry.waiting && nowMs - entry.lastSent >= interval)
        {
            entry.waiting = false;
            entry.lastSent = nowMs;
            --held;
            ready.push_back (address);
        }
    }

    return ready;
}

std::optional<std::string> FaultReport::record (const std::string& reason, const std::string& example, double nowMs)
{
    ++count;
    ++unreported;
    lastReason = reason;
    lastExample = printable (example);
    return flush (nowMs);
}

std::optional<std::string> FaultReport::flush (double nowMs)
{
    // `lastPrinted` starts far in the past, so the first fault passes this test.
    if (unreported == 0 || nowMs - lastPrinted < period)
        return std::nullopt;

    return line (nowMs);
}

std::string FaultReport::line (double nowMs)
{
    auto text = "Tolvane: ignored " + std::to_string (unreported) + " " + subject + (unreported == 1 ? "" : "s")
              + " (" + std::to_string (count) + " in all; last: " + lastReason
              + (lastExample.empty() ? std::string() : " " + lastExample) + ")";
    unreported = 0;
    lastPrinted = nowMs;
    return text;
}

std::string printable (const std::string& text, std::size_t limit)
{
    std::string out;

    for (const char c : text)
    {
        if (out.size() >= limit)
            return out + "...";

        // Bytes above 0x7f fail one of the two tests whether char is signed or not, so a two-byte
        // UTF-8 letter becomes two question marks.
        out += (c >= 0x20 && c < 0x7f) ? c : '?';
    }

    return out;
}
} // namespace tl::remote
