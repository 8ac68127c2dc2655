#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace tl
{
/** The terminal's dropout line, at most one every `spacing` ms: what to do
    when dropouts were counted at `now` (a millisecond counter that may wrap),
    the last line having been told at `lastTold` (0: never). Either the line
    with the running `total`, to print now, or no line and how many ms until
    one is due. */
struct DropoutLine
{
    static constexpr juce::uint32 spacing = 10000;

    std::string line;
    juce::uint32 dueIn = 0;

    static DropoutLine at (juce::uint32 now, juce::uint32 lastTold, int total)
    {
        // Unsigned: the difference stays right when the counter wraps.
        const auto since = now - lastTold;
        if (lastTold == 0 || since >= spacing)
            return { "Tolvane: " + std::to_string (total) + (total == 1 ? " dropout" : " dropouts") + " so far", 0 };
        return { {}, spacing - since };
    }
};
} // namespace tl
