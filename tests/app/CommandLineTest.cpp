#include "app/CommandLine.h"
#include "app/InstanceChannel.h"
#include "support/MessagePump.h"
#include "support/TemporarySupportFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>

namespace tl
{
namespace
{
using Action = CommandLine::Action;

/** A hand-over run on a thread of its own while the message loop answers it. */
HandOver handOver (const juce::String& name)
{
    auto result = std::async (std::launch::async, [name] { return handPresetToRunningInstance (name); });
    EXPECT_TRUE (test::pumpUntil (
        [&] { return result.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 20000));
    return result.get();
}

juce::MemoryBlock bytes (const std::string& text)
{
    return { text.data(), text.size() };
}

mode_t modeOf (const juce::File& file)
{
    struct stat info
    {
    };
    ::lstat (file.getFullPathName().toRawUTF8(), &info);
    return info.st_mode & 0777;
}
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
    };

    for (const auto& c : cases)
    {
        const auto parsed = parseCommandLine (c.arguments);
        EXPECT_EQ (parsed.action, c.action) << c.arguments.joinIntoString (" ");
        EXPECT_EQ (parsed.preset, c.action == Action::preset ? c.preset : parsed.preset);
        EXPECT_EQ (parsed.error.isNotEmpty(), c.action == Action::error) << c.arguments.joinIntoString (" ");
    }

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
        EXPECT_EQ (parsed.oscPort, c.action != Action::error ? c.port : parsed.oscPort) << c.arguments.joinIntoString (" ");
    }
}

TEST (InstanceChannel, onlyOneWellFormedLineIsARequest)
{
    struct Case
    {
        std::string request;
        bool accepted;
        juce::String name;
    };
    const Case cases[] = {
        { "preset Live\n", true, "Live" },
        { "preset Caf\xc3\xa9 2\n", true, juce::String::fromUTF8 ("Caf\xc3\xa9 2") },
        { "preset ../../etc/passwd\n", true, "../../etc/passwd" }, // a name; the preset lookup strips the path
        { "preset Live", false, "" },
        { "preset \n", false, "" },
        { "preset   \n", false, "" },
        { "preset A\nB\n", false, "" },
        { "preset A\rB\n", false, "" },
        { std::string ("preset A\0B\n", 11), false, "" },
        { "preset \xff\xfe\n", false, "" },
        { "load Live\n", false, "" },
        { "Preset Live\n", false, "" },
        { "preset " + std::string (1100, 'x') + "\n", false, "" },
        { "", false, "" },
    };

    for (const auto& c : cases)
    {
        juce::String name;
        EXPECT_EQ (parseInstanceRequest (bytes (c.request), name), c.accepted) << c.request;
        if (c.accepted)
        {
            EXPECT_EQ (name, c.name);
        }
    }
}

TEST (InstanceChannel, aLaterStartLearnsWhetherTheRunningInstanceLoadedThePreset)
{
    test::TemporarySupportFolder home;
    EXPECT_EQ (handOver ("Live"), HandOver::noInstance);

    juce::StringArray asked;
    {
        InstanceServer server (
            [&asked] (const juce::String& name)
            {
                asked.add (name);
                return name == "Live";
            });
        ASSERT_TRUE (server.listening());
        EXPECT_EQ (modeOf (instanceSocketFile().getParentDirectory()), 0700u) << "a folder only this user enters";

        EXPECT_EQ (handOver ("Live"), HandOver::loaded);
        EXPECT_EQ (handOver ("Gone"), HandOver::missing);
        EXPECT_EQ (handOver ("A\nB"), HandOver::failed) << "refused without asking";
    }

    EXPECT_EQ (asked, juce::StringArray ("Live", "Gone"));
    EXPECT_FALSE (instanceSocketFile().exists());
    EXPECT_EQ (handOver ("Live"), HandOver::noInstance);
}

TEST (InstanceChannel, aFolderOthersCanEnterIsClosedBeforeUse)
{
    test::TemporarySupportFolder home;
    const auto folder = instanceSocketFile().getParentDirectory();
    ASSERT_TRUE (folder.createDirectory());
    ::chmod (folder.getFullPathName().toRawUTF8(), 0777);

    InstanceServer server ([] (const juce::String&) { return true; });
    EXPECT_TRUE (server.listening());
    EXPECT_EQ (modeOf (folder), 0700u);
}
} // namespace tl
