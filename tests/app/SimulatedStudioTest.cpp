/*
 * Checks how a text of devices becomes a studio and how that studio stands in for the hardware.
 * parse() turns text into devices, chosenDevices() takes the file named by TOLVANE_DEVICES or
 * falls back to defaultDevices(), and a SimulatedStudio built from such a list provides what
 * device::hardware() returns during its lifetime. The two functions at the top let googletest
 * compare and print devices.
 */
#include "app/SimulatedStudio.h"
#include "device/DeviceQueries.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace tl
{
// Found by argument-dependent lookup, which an unnamed namespace would hide.
static bool operator== (const SimulatedStudio::Device& a, const SimulatedStudio::Device& b)
{
    return a.name == b.name && a.inputs == b.inputs && a.outputs == b.outputs && a.sampleRate == b.sampleRate;
}

// googletest finds this by its name and uses it to print a device in a failure message instead of
// its raw bytes.
static void PrintTo (const SimulatedStudio::Device& d, std::ostream* os)
{
    *os << "{\"" << d.name << "\" " << d.inputs << " in, " << d.outputs << " out, " << d.sampleRate << " Hz}";
}

TEST (SimulatedStudio, readsADeviceSetAndSkipsWhatMakesNoSense)
{
    const std::string text = "# inputs outputs rate name\n"
                             "2 0 48000 USB Microphone\n"
                             "\n"
                             "   8 8 44100   Studio Interface   # the rack\n"
                             "0 2 48000 Built-in Output\r\n"
                             "0 0 48000 Nothing At All\n"        // no channels
                             "2 2 48000\n"                       // no name
                             "two 2 48000 Words\n"               // not a number
                             "-1 2 48000 Negative\n"
                             "2 2 nan Not A Rate\n"
                             "1 0 48000 usb microphone\n"        // same UID as the first
                             "500 1 1e9 Huge\n"                  // kept within limits
                             "1 0 1 Slow\n";

    // Order follows the text. The limits are applied per field: 500 inputs become 64 and a rate of
    // 1e9 becomes 768000, while the single output is kept; a rate of 1 becomes 8000.
    const std::vector<SimulatedStudio::Device> expected {
        { "USB Microphone", 2, 0, 48000.0 },
        { "Studio Interface", 8, 8, 44100.0 },
        { "Built-in Output", 0, 2, 48000.0 },
        { "Huge", 64, 1, 768000.0 },
        { "Slow", 1, 0, 8000.0 },
    };
    EXPECT_EQ (SimulatedStudio::parse (text), expected);
    EXPECT_TRUE (SimulatedStudio::parse ("").empty());
    // The length is given because the text starts with a null byte, at which a plain C string
    // would end.
    EXPECT_TRUE (SimulatedStudio::parse (std::string ("\0\xff\n 1", 5)).empty());
}

TEST (SimulatedStudio, environmentNamesTheDeviceFile)
{
    juce::TemporaryFile file;
    ASSERT_TRUE (file.getFile().replaceWithText ("1 1 96000 Only One\n"));

    struct Case
    {
        juce::String value;
        std::vector<SimulatedStudio::Device> expected;
    };

    const auto defaults = SimulatedStudio::defaultDevices();
    // A file that can be read, then an empty value, a path that does not exist and a folder, which
    // give the default devices.
    const std::vector<Case> cases {
        { file.getFile().getFullPathName(), { { "Only One", 1, 1, 96000.0 } } },
        { "", defaults },
        { "/no/such/device/file", defaults },
        { file.getFile().getParentDirectory().getFullPathName(), defaults },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        ::setenv ("TOLVANE_DEVICES", c.value.toRawUTF8(), 1);
        EXPECT_EQ (SimulatedStudio::chosenDevices(), c.expected);
    }

    ::unsetenv ("TOLVANE_DEVICES");
}

TEST (SimulatedStudio, defaultStudioIsTheHardwareWhileItLives)
{
    // Kept as an address, to see that the end of the scope brings back the same object and not an
    // equal one.
    const auto& before = device::hardware();

    {
        SimulatedStudio studio (SimulatedStudio::defaultDevices());
        EXPECT_EQ (&device::hardware(), &studio.hardware);

        std::vector<std::string> names;
        for (const auto id : device::allDevices())
            names.push_back (device::nameOf (id));

        EXPECT_EQ (names, (std::vector<std::string> { "USB Microphone", "Studio Interface", "Built-in Output" }));

        const auto interface = device::findDevice (SimulatedStudio::uidFor ("Studio Interface"));
        ASSERT_NE (interface, 0u);
        EXPECT_EQ (device::channelCount (interface, kAudioObjectPropertyScopeInput), 8);
        EXPECT_EQ (device::channelCount (interface, kAudioObjectPropertyScopeOutput), 8);
        EXPECT_EQ (device::nominalRateOf (interface), 44100.0);
    }

    EXPECT_EQ (&device::hardware(), &before);
}
} // namespace tl
