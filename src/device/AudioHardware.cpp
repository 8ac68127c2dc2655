#include "device/AudioHardware.h"

#include <atomic>

namespace tl::device
{
// Defined by the platform's implementation file: CoreAudioHardware.cpp on
// macOS, OtherPlatform.cpp elsewhere.
AudioHardware& platformHardware();

namespace
{
// Atomic, so a listener on a notification thread may ask while the message
// thread installs or removes a replacement.
std::atomic<AudioHardware*> installed { nullptr };
}

AudioHardware& hardware()
{
    auto* current = installed.load();
    return current != nullptr ? *current : platformHardware();
}

ScopedHardware::ScopedHardware (AudioHardware& replacement)
    : previous (installed.exchange (&replacement))
{
}

ScopedHardware::~ScopedHardware()
{
    installed = previous;
}
} // namespace tl::device
