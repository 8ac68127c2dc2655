#pragma once

#include "device/SimulatedHardware.h"

#include <string>
#include <vector>

namespace tl
{
/** The device set the program runs on where there is no CoreAudio: a few
    named devices at different rates whose inputs carry slowly swelling test
    tones, driven in real time by the simulation's clock. It installs itself
    as the process's hardware for its lifetime, so it must be created before
    the Patchbay and destroyed after it. Message thread only. */
class SimulatedStudio final
{
public:
    /** One device of the studio. */
    struct Device
    {
        std::string name;
        int inputs = 0;
        int outputs = 0;
        double sampleRate = 48000.0;
    };

    /** A USB microphone, an 8-in/8-out interface at 44.1 kHz and the built-in output. */
    static std::vector<Device> defaultDevices();

    /** Reads a device-set description: one device a line, "inputs outputs
        rate name", '#' starts a comment. Lines that do not make sense are
        skipped; counts and rates are kept within what the program handles. */
    static std::vector<Device> parse (const std::string& text);

    /** The set named by the file in TOLVANE_DEVICES when it gives at least one
        device, else the default set. */
    static std::vector<Device> chosenDevices();

    explicit SimulatedStudio (const std::vector<Device>& devices);
    ~SimulatedStudio();

    /** The UID given to a device of this name (stable across runs). */
    static std::string uidFor (const std::string& name);

    device::SimulatedHardware hardware;

private:
    device::ScopedHardware installed { hardware };

    SimulatedStudio (const SimulatedStudio&) = delete;
    SimulatedStudio& operator= (const SimulatedStudio&) = delete;
};
} // namespace tl
