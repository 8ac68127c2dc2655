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

    EXPECT_EQ (parseCommandLine ({ "--frobnicate" }).error, "Unknown option: --frobnicate");
}

} // namespace tl
