#pragma once

#include "core/Layout.h"
#include "remote/OscWire.h"

#include <string>

namespace tl::remote
{
/** What an OSC message asks for, with positions already checked against the
    layout and turned into 0-based indices. */
struct OscCommand
{
    enum class Kind
    {
        none,
        inputVolume,     ///< /tolvane/input/D/C/volume f
        inputTrim,       ///< /tolvane/input/D/C/trim f
        inputMute,       ///< /tolvane/input/D/C/mute i
        outputVolume,    ///< /tolvane/output/C/volume f
        outputMute,      ///< /tolvane/output/C/mute i
        outputLimiter,   ///< /tolvane/output/C/limiter i
        route,           ///< /tolvane/route/D/C/O i
        preset,          ///< /tolvane/preset s
        undo,            ///< /tolvane/undo
        redo,            ///< /tolvane/redo
        dump,            ///< /tolvane/dump
        subscribe,       ///< /tolvane/subscribe i
        subscribeMeters, ///< /tolvane/subscribe/meters i
        pressRelease     ///< undo, redo or dump with a 0 argument: a button let go, nothing to do
    };

    /** Why a message was ignored. */
    enum class Fault
    {
        none,
        malformed,      ///< the packet breaks the OSC encoding
        unknownAddress, ///< not one of our addresses
        wrongType,      ///< the arguments do not fit the address
        outOfRange,     ///< a position past the layout, or a port beyond 0…65535
        notFinite,      ///< NaN or an infinity
        unknownPreset   ///< no preset of that name
    };

    Kind kind = Kind::none;
    Fault fault = Fault::none;
    int device = -1;  ///< input device, 0-based
    int channel = -1; ///< input or output channel, 0-based
    int output = -1;  ///< route target, 0-based
    float value = 0.0f; ///< dB for levels; 0 or 1 for switches; the port for subscriptions
    std::string name;   ///< preset name
};

/** Reads one message against the layout as it is now. Levels arrive as f or
    i; switches as i, f, T or F (any non-zero is on, so the 0.0/1.0 of touch
    surfaces' buttons work); undo, redo and dump act on no argument or a
    non-zero one, so a button's release does not act twice. Pure. */
OscCommand parseOscCommand (const OscMessage& message, const core::Layout& layout);

/** A short English name of a fault, for the terminal. */
const char* describe (OscCommand::Fault fault) noexcept;
} // namespace tl::remote
