/*
 * Builds a set of simulated audio devices and runs them on the simulated hardware's clock.
 * chosenDevices() takes the set from a text file through parse(), or falls back on
 * defaultDevices(); the constructor then adds each device and gives its inputs their tones. Both
 * parse() and the constructor go through uidFor(), so the UIDs checked for duplicates are the ones
 * the hardware gets.
 */
#include "app/SimulatedStudio.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iostream>
#include <set>
#include <sstream>

namespace tl
{
namespace
{
constexpr int maxChannels = 64;
constexpr double lowestRate = 8000.0;
constexpr double highestRate = 768000.0;
constexpr std::size_t maxNameLength = 64;
constexpr std::size_t maxFileBytes = 64 * 1024;

std::string trimmed (const std::string& s)
{
    const auto first = s.find_first_not_of (" \t\r");
    if (first == std::string::npos)
        return {};

    return s.substr (first, s.find_last_not_of (" \t\r") - first + 1);
}

// A tone that swells and fades over the loop, so that meters visibly move.
// The loop holds whole periods of both the tone and the swell, so it
// repeats without a click.
device::SimulatedHardware::Source swellingTone (float frequency, float phase)
{
    constexpr double loopSeconds = 3.0;
    constexpr double rate = 48000.0;
    const auto frames = (std::size_t) (loopSeconds * rate);
    const double pi2 = 2.0 * juce::MathConstants<double>::pi;

    std::vector<float> data (frames);

    for (std::size_t i = 0; i < frames; ++i)
    {
        const double t = (double) i / rate;
        // The phase is a fraction of one swell cycle. With phase 0 the swell is 1 at 0.75 s, a
        // gain of 0.52, and 0 at 2.25 s, where 0.02 keeps the tone from vanishing.
        const double swell = 0.5 + 0.5 * std::sin (pi2 * (t / loopSeconds + phase));
        data[i] = (float) (0.02 + 0.5 * swell * swell) * (float) std::sin (pi2 * frequency * t);
    }

    return device::SimulatedHardware::Source::samples (std::move (data), true);
}
} // namespace

std::vector<SimulatedStudio::Device> SimulatedStudio::defaultDevices()
{
    return {
        { "USB Microphone", 2, 0, 48000.0 },
        { "Studio Interface", 8, 8, 44100.0 },
        { "Built-in Output", 0, 2, 48000.0 },
    };
}

std::vector<SimulatedStudio::Device> SimulatedStudio::parse (const std::string& text)
{
    std::vector<Device> devices;
    std::set<std::string> uids;
    std::istringstream lines (text.substr (0, maxFileBytes));
    std::string line;

    while (std::getline (lines, line))
    {
        line = trimmed (line.substr (0, line.find ('#')));

        if (line.empty())
            continue;

        std::istringstream fields (line);
        long long inputs = -1, outputs = -1;
        double rate = 0.0;

        if (! (fields >> inputs >> outputs >> rate))
            continue;

        std::string name;
        // The rest of the line is the name, so it may hold spaces, as in "2 0 48000 USB
        // Microphone".
        std::getline (fields, name);
        name = trimmed (name).substr (0, maxNameLength);

        // The name makes the UID, so two devices must not share one.
        if (name.empty() || ! uids.insert (uidFor (name)).second)
            continue;

        if (inputs < 0 || outputs < 0 || inputs + outputs == 0 || ! std::isfinite (rate))
            continue;

        // Values out of range are pulled in, not refused: "100 0 4000 Desk" becomes 64 inputs at
        // 8000 Hz.
        devices.push_back ({ name,
                             (int) std::min<long long> (inputs, maxChannels),
                             (int) std::min<long long> (outputs, maxChannels),
                             std::clamp (rate, lowestRate, highestRate) });
    }

    return devices;
}

std::vector<SimulatedStudio::Device> SimulatedStudio::chosenDevices()
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("TOLVANE_DEVICES", {});

    if (path.isEmpty())
        return defaultDevices();

    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile (path);

    // A file over the limit is refused whole, since parse() would silently drop its tail.
    if (file.existsAsFile() && file.getSize() <= (juce::int64) maxFileBytes)
    {
        auto devices = parse (file.loadFileAsString().toStdString());

        if (! devices.empty())
            return devices;
    }

    std::cerr << "Tolvane: TOLVANE_DEVICES names no usable device set (" << path
              << "); using the default simulated devices.\n";
    return defaultDevices();
}

std::string SimulatedStudio::uidFor (const std::string& name)
{
    std::string uid = "sim.";

    // Unsigned, because isalnum() is undefined for negative values, which UTF-8 bytes can be as
    // plain char. "Mic 1" and "mic-1" both give "sim.mic-1", so parse() keeps only the first.
    for (const unsigned char c : name)
        uid += std::isalnum (c) ? (char) std::tolower (c) : '-';

    return uid;
}

SimulatedStudio::SimulatedStudio (const std::vector<Device>& devices)
{
    static constexpr float tones[] = { 220.0f, 277.0f, 330.0f, 392.0f, 440.0f, 523.0f, 587.0f, 659.0f };
    // Counts on across devices, so neighbouring inputs differ: with the default set the microphone
    // takes 220 and 277 Hz and the interface starts at 330 Hz, wrapping to 220 Hz at its seventh
    // input.
    int tone = 0;

    for (const auto& d : devices)
    {
        device::SimulatedHardware::DeviceSetup setup;
        setup.uid = uidFor (d.name);
        setup.name = d.name;

        if (d.inputs > 0)
            setup.inputStreams = { d.inputs };

        if (d.outputs > 0)
            setup.outputStreams = { d.outputs };

        setup.nominalRate = d.sampleRate;
        setup.bufferFrames = 256;
        setup.inputLatency = 24;
        setup.outputLatency = 32;
        hardware.addDevice (setup);

        for (int channel = 0; channel < d.inputs; ++channel, ++tone)
            hardware.setInputSource (setup.uid, channel,
                                     swellingTone (tones[tone % std::size (tones)], 0.13f * (float) tone));
    }

    hardware.startClock();
}

SimulatedStudio::~SimulatedStudio()
{
    // Stopped before the members go, as the clock drives the hardware they hold.
    hardware.stopClock();
}
} // namespace tl
