#pragma once

#include "device/SimulatedHardware.h"

#include <string>

namespace tl::test
{
/** A simulated device set installed as the process's hardware for the
    fixture's life, with one-line builders:

        SimulatedDevices devices;
        devices.addInput ("Mic", 2);             // 2 channels, 48 kHz
        devices.addOutput ("Speakers", 2, 44100.0);
        devices->setNominalRate (devices.id ("Mic"), 96000.0);

    A device's UID is uidFor (name). Notifications are synchronous (called
    on the thread that made the change) unless a test turns that off.
    Header-only, so both test programs can use it. */
class SimulatedDevices final
{
public:
    using Setup = device::SimulatedHardware::DeviceSetup;

    SimulatedDevices()
    {
        hardware.setSynchronousNotifications (true);
    }

    static std::string uidFor (const std::string& name)
    {
        return "uid-" + name;
    }

    /** A device description with one stream per direction that has channels. */
    static Setup setup (const std::string& name, int inputs, int outputs, double rate = 48000.0)
    {
        Setup s;
        s.uid = uidFor (name);
        s.name = name;
        if (inputs > 0)
            s.inputStreams = { inputs };
        if (outputs > 0)
            s.outputStreams = { outputs };
        s.nominalRate = rate;
        return s;
    }

    AudioObjectID add (const Setup& s)                                               { return hardware.addDevice (s); }
    AudioObjectID addInput (const std::string& name, int channels, double rate = 48000.0)  { return add (setup (name, channels, 0, rate)); }
    AudioObjectID addOutput (const std::string& name, int channels, double rate = 48000.0) { return add (setup (name, 0, channels, rate)); }
    AudioObjectID addDuplex (const std::string& name, int inputs, int outputs, double rate = 48000.0)
    {
        return add (setup (name, inputs, outputs, rate));
    }

    /** The ID of the device added under `name`; 0 when it is not there. */
    AudioObjectID id (const std::string& name) const { return hardware.deviceWithUid (uidFor (name)); }

    bool remove (const std::string& name) { return hardware.removeDevice (id (name)); }

    device::SimulatedHardware* operator->() { return &hardware; }

    device::SimulatedHardware hardware;

private:
    device::ScopedHardware installed { hardware };
};
} // namespace tl::test
