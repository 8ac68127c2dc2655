#include "device/AudioHardware.h"

namespace tl::device
{
// Defined by the platform's implementation file: CoreAudioHardware.cpp on
// macOS, SimulatedHardware.cpp elsewhere.
AudioHardware& platformHardware();

namespace
{
AudioHardware* installed = nullptr;
}

AudioHardware& hardware()
{
    return installed != nullptr ? *installed : platformHardware();
}

ScopedHardware::ScopedHardware (AudioHardware& replacement)
    : previous (installed)
{
    installed = &replacement;
}

ScopedHardware::~ScopedHardware()
{
    installed = previous;
}
} // namespace tl::device
