/*
 * Checks parseCommandLine through two tables of argument lists, each row giving the result
 * expected for it. The first table covers which action is chosen and which preset name comes with
 * it, the second the OSC port and how it mixes with a preset. Both loops use expectations that do
 * not stop the test, so a bad row does not hide the ones after it, and a mismatch prints the row's
 * arguments. The rows share no state, so a new case is one more line.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

namespace tl
{
namespace
{
using Action = CommandLine::Action;
} // namespace

TEST (CommandLine, optionsAreReadStrictly)
{
    struct Case
    {
        juce::StringArray arguments;
        Action action;
        juce::String preset;
    };
    // "--presetX" and "--presets=A" are here because a plain test for the leading "--preset" would
    // let both through.
    const Case cases[] = {
        { {}, Action::start, "" },
        { { "--preset", "Live set" }, Action::preset, "Live set" },
        { { "--preset=Live" }, Action::preset, "Live" },
        { { "--preset", "--help" }, Action::preset, "--help" }, // the name is taken as it is
        { { "--list-presets" }, Action::listPresets, "" },
        { { "--help" }, Action::help, "" },
        { { "-h" }, Action::help, "" },
        { { "--version" }, Action::version, "" },
        { { "--preset" }, Action::error, "" },
        { { "--preset", "  " }, Action::error, "" },
        { { "--preset=" }, Action::error, "" },
        { { "--bogus" }, Action::error, "" },
        { { "Live" }, Action::error, "" },
        { { "--help", "--version" }, Action::error, "" },
        { { "--preset", "A", "--preset", "B" }, Action::error, "" },
        { { "--presetX" }, Action::error, "" },
        { { "--presets=A" }, Action::error, "" },
    };

    for (const auto& c : cases)
    {
        const auto parsed = parseCommandLine (c.arguments);
        EXPECT_EQ (parsed.action, c.action) << c.arguments.joinIntoString (" ");
        // Only --preset names a preset; every other row leaves the name empty.
        EXPECT_EQ (parsed.preset, c.preset) << c.arguments.joinIntoString (" ");
        EXPECT_EQ (parsed.error.isNotEmpty(), c.action == Action::error) << c.arguments.joinIntoString (" ");
    }

    // The table only asks that some error text exists; this pins the wording, with the offending
    // argument in it.
    EXPECT_EQ (parseCommandLine ({ "--frobnicate" }).error, "Unknown option: --frobnicate");
}

TEST (CommandLine, oscTakesOnePortAndGoesWithAPreset)
{
    struct Case
    {
        juce::StringArray arguments;
        Action action;
        int port;
    };
    // Both ends of the range are covered: 1 and 65535 pass, 0 and 65536 do not. "0000009000" has
    // the value 9000 and is still refused, so converting the digits and checking the range is not
    // enough.
    const Case cases[] = {
        { { "--osc", "9000" }, Action::start, 9000 },
        { { "--osc=1" }, Action::start, 1 },
        { { "--preset", "Show", "--osc", "65535" }, Action::preset, 65535 },
        { { "--osc", "9000", "--preset", "Show" }, Action::preset, 9000 },
        { { "--osc" }, Action::error, 0 },
        { { "--osc", "0" }, Action::error, 0 },
        { { "--osc", "65536" }, Action::error, 0 },
        { { "--osc", "-1" }, Action::error, 0 },
        { { "--osc", "90a" }, Action::error, 0 },
        { { "--osc", "" }, Action::error, 0 },
        { { "--osc", "0000009000" }, Action::error, 0 },
        { { "--osc", "9000", "--osc", "9001" }, Action::error, 0 },
    };

    for (const auto& c : cases)
    {
        const auto parsed = parseCommandLine (c.arguments);
        EXPECT_EQ (parsed.action, c.action) << c.arguments.joinIntoString (" ");
        // The 0 in the error rows is a filler: what the port holds after an error is left open.
        if (c.action != Action::error)
        {
            EXPECT_EQ (parsed.oscPort, c.port) << c.arguments.joinIntoString (" ");
        }
    }
}

} // namespace tl
