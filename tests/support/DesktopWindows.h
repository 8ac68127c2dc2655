#pragma once

#include <juce_core/juce_core.h>

#include <dlfcn.h>

namespace tl::test
{
/** Whether this test program may put windows on the desktop. The first call
    makes X protocol errors harmless, as JUCE does for a real application but
    not for a test program: there Xlib's default handler ends the process at
    the first error, and a fresh virtual display without a window manager
    lacks atoms that JUCE sets on every window. */
inline bool desktopAvailable()
{
    static const bool available = []
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            return false;

        // Xlib is the one JUCE loads at run time; the handler is process-wide.
        using Handler = int (*) (void*, void*);
        using SetHandler = Handler (*) (Handler);

        if (auto* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY))
            if (auto set = reinterpret_cast<SetHandler> (::dlsym (x11, "XSetErrorHandler")))
            {
                set ([] (void*, void*) { return 0; });
                return true;
            }

        return false;
    }();

    return available;
}

/** Whether a window manager runs on the display (it announces itself on the
    root window), so that full screen and frames behave as on a desktop. */
inline bool windowManagerRunning()
{
    juce::ChildProcess xprop;
    return xprop.start ("xprop -root _NET_SUPPORTING_WM_CHECK") && xprop.readAllProcessOutput().contains ("window id");
}
} // namespace tl::test
