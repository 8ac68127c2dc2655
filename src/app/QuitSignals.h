#pragma once

#include <functional>

namespace tl::quitSignals
{
/** SIGTERM (a logout, `kill`) and SIGHUP (the terminal closed) quit the
    program as its close button does, so the layout, the window placement
    and the socket are dealt with; by default they would end it on the spot.
    The handler only writes a byte into a pipe, which the message loop reads.
    A no-op where the message loop cannot watch a file descriptor (macOS,
    which quits through its own application events). */

/** Installs the handlers; call before anything else starts. */
void install();

/** From now on a signal runs `onQuit` on the message thread. Message thread. */
void listen (std::function<void()> onQuit);

/** Stops running `onQuit`; a later signal is ignored. Message thread. */
void stopListening();
} // namespace tl::quitSignals
