/*
 * Checks a decoded OSC message against the layout and turns it into a command. parseOscCommand()
 * splits the address at its slashes and picks a parser by the second part; that parser checks the
 * positions first and then passes a half-filled command to a reader for its arguments. A failure
 * on the way returns a fresh command that carries only the fault, so nothing half-filled gets out.
 * No state is kept between calls.
 */
#include "remote/OscCommand.h"

#include <cmath>
#include <vector>

namespace tl::remote
{
namespace
{
using Kind = OscCommand::Kind;
using Fault = OscCommand::Fault;

// Expects a leading slash, which the caller has checked. "/tolvane/undo" gives "tolvane" and
// "undo"; a slash at the end adds an empty part, so "/tolvane/undo/" has three parts and matches
// no command.
std::vector<std::string> segmentsOf (const std::string& address)
{
    std::vector<std::string> parts;
    std::size_t start = 1;

    while (start <= address.size())
    {
        const auto slash = address.find ('/', start);
        const auto end = slash == std::string::npos ? address.size() : slash;
        parts.push_back (address.substr (start, end - start));
        start = end + 1;
    }

    return parts;
}

/** A 1-based position: digits only. -1 when it is no number at all (not our
    address), 0 when it is a number past any layout. */
int positionOf (const std::string& text)
{
    // Nine digits reach at most 999999999, which fits an int; longer runs of digits give 0 without
    // being added up. Empty text gives -1, as does "12x" in the loop below.
    if (text.empty() || text.size() > 9)
        return text.find_first_not_of ("0123456789") == std::string::npos && ! text.empty() ? 0 : -1;

    int value = 0;

    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return -1;

        value = value * 10 + (c - '0');
    }

    return value;
}

OscCommand failed (Fault fault)
{
    OscCommand command;
    command.fault = fault;
    return command;
}

/** The one numeric argument of a level: dB. */
OscCommand level (OscCommand command, const OscMessage& message)
{
    if (message.arguments.size() != 1 || ! message.arguments[0].isNumber())
        return failed (Fault::wrongType);

    const auto value = message.arguments[0].number;

    // Must come before the limits: fmin() passes over a NaN, so fmin (1.0e6, NaN) is 1.0e6 and NaN
    // would become the highest level.
    if (! std::isfinite (value))
        return failed (Fault::notFinite);

    // Far outside any range: clamped by the controller, but kept finite as a float.
    command.value = (float) std::fmax (-1.0e6, std::fmin (1.0e6, value));
    return command;
}

/** The one argument of a switch: on when non-zero. */
OscCommand onOff (OscCommand command, const OscMessage& message)
{
    if (message.arguments.size() != 1 || ! (message.arguments[0].isNumber() || message.arguments[0].isBool()))
        return failed (Fault::wrongType);

    const auto value = message.arguments[0].number;

    // NaN differs from 0.0, so without this test it would switch on.
    if (! std::isfinite (value))
        return failed (Fault::notFinite);

    command.value = value != 0.0 ? 1.0f : 0.0f;
    return command;
}

/** Undo, redo, dump: no argument, or one number or bool where 0 is a release. */
OscCommand press (OscCommand command, const OscMessage& message)
{
    if (message.arguments.empty())
        return command;

    if (message.arguments.size() == 1 && (message.arguments[0].isNumber() || message.arguments[0].isBool()))
    {
        // A release is a valid command with no fault, so letting go of a button does not count as
        // an error.
        if (message.arguments[0].number == 0.0)
            command.kind = Kind::pressRelease;
        return command;
    }

    return failed (Fault::wrongType);
}

OscCommand port (OscCommand command, const OscMessage& message)
{
    // Only a 32-bit integer will do here; 9000 sent as a float is refused.
    if (message.arguments.size() != 1 || message.arguments[0].tag != 'i')
        return failed (Fault::wrongType);

    const auto value = message.arguments[0].number;

    if (value < 0 || value > 65535)
        return failed (Fault::outOfRange);

    // A float holds whole numbers exactly up to 16777216, so each port survives the conversion.
    command.value = (float) value;
    return command;
}

OscCommand ofKind (Kind kind)
{
    OscCommand command;
    command.kind = kind;
    return command;
}

OscCommand inputCommand (const std::vector<std::string>& parts, const OscMessage& message, const core::Layout& layout)
{
    if (parts.size() != 5)
        return failed (Fault::unknownAddress);

    const auto& what = parts[4];
    const auto kind = what == "volume" ? Kind::inputVolume
                    : what == "trim"   ? Kind::inputTrim
                    : what == "mute"   ? Kind::inputMute
                                       : Kind::none;
    const int device = positionOf (parts[2]);
    const int channel = positionOf (parts[3]);

    // An unknown address is reported before a position that is too large, so input 99 with a wrong
    // last part is unknownAddress.
    if (kind == Kind::none || device < 0 || channel < 0)
        return failed (Fault::unknownAddress);

    // The device is tested before it is used as an index for the channel count, and || stops at
    // the first failure, so this order must stay.
    if (device < 1 || device > (int) layout.inputs.size()
        || channel < 1 || channel > (int) layout.inputs[(size_t) device - 1].channels.size())
        return failed (Fault::outOfRange);

    // "/tolvane/input/2/1/volume" with -6.0 becomes device 1, channel 0, value -6.0.
    auto command = ofKind (kind);
    command.device = device - 1;
    command.channel = channel - 1;
    return kind == Kind::inputMute ? onOff (command, message) : level (command, message);
}

OscCommand outputCommand (const std::vector<std::string>& parts, const OscMessage& message, const core::Layout& layout)
{
    if (parts.size() != 4)
        return failed (Fault::unknownAddress);

    const auto& what = parts[3];
    const auto kind = what == "volume"  ? Kind::outputVolume
                    : what == "mute"    ? Kind::outputMute
                    : what == "limiter" ? Kind::outputLimiter
                                        : Kind::none;
    const int channel = positionOf (parts[2]);

    if (kind == Kind::none || channel < 0)
        return failed (Fault::unknownAddress);

    if (channel < 1 || channel > (int) layout.outputs.size())
        return failed (Fault::outOfRange);

    auto command = ofKind (kind);
    command.channel = channel - 1;
    // Volume is the only level among the output controls; mute and limiter are switches.
    return kind == Kind::outputVolume ? level (command, message) : onOff (command, message);
}

OscCommand routeCommand (const std::vector<std::string>& parts, const OscMessage& message, const core::Layout& layout)
{
    if (parts.size() != 5)
        return failed (Fault::unknownAddress);

    const int device = positionOf (parts[2]);
    const int channel = positionOf (parts[3]);
    const int output = positionOf (parts[4]);

    if (device < 0 || channel < 0 || output < 0)
        return failed (Fault::unknownAddress);

    if (device < 1 || device > (int) layout.inputs.size()
        || channel < 1 || channel > (int) layout.inputs[(size_t) device - 1].channels.size()
        || output < 1 || output > (int) layout.outputs.size())
        return failed (Fault::outOfRange);

    // "/tolvane/route/1/2/3" with 1 becomes device 0, channel 1, output 2, value 1.
    auto command = ofKind (Kind::route);
    command.device = device - 1;
    command.channel = channel - 1;
    command.output = output - 1;
    return onOff (command, message);
}
} // namespace

OscCommand parseOscCommand (const OscMessage& message, const core::Layout& layout)
{
    const auto& address = message.address;

    // Also guarantees the leading slash that segmentsOf() skips; "/" alone is too short.
    if (address.size() < 2 || address[0] != '/')
        return failed (Fault::malformed);

    const auto parts = segmentsOf (address);

    if (parts.size() < 2 || parts[0] != "tolvane")
        return failed (Fault::unknownAddress);

    const auto& area = parts[1];

    if (area == "input")
        return inputCommand (parts, message, layout);

    if (area == "output")
        return outputCommand (parts, message, layout);

    if (area == "route")
        return routeCommand (parts, message, layout);

    // The areas above check their own number of parts. Those in this block must have exactly two,
    // so "/tolvane/undo/1" falls through to unknownAddress.
    if (parts.size() == 2)
    {
        if (area == "preset")
        {
            if (message.arguments.size() != 1 || (message.arguments[0].tag != 's' && message.arguments[0].tag != 'S'))
                return failed (Fault::wrongType);

            auto command = ofKind (Kind::preset);
            // The name is taken as it comes; whether such a preset exists is not checked here.
            command.name = message.arguments[0].text;
            return command;
        }

        if (area == "undo")
            return press (ofKind (Kind::undo), message);

        if (area == "redo")
            return press (ofKind (Kind::redo), message);

        if (area == "dump")
            return press (ofKind (Kind::dump), message);

        if (area == "subscribe")
            return port (ofKind (Kind::subscribe), message);
    }

    if (parts.size() == 3 && area == "subscribe" && parts[2] == "meters")
        return port (ofKind (Kind::subscribeMeters), message);

    return failed (Fault::unknownAddress);
}

const char* describe (OscCommand::Fault fault) noexcept
{
    // There is no default, so a compiler can warn when a new fault has no text; the empty string
    // after the switch covers values outside the enum.
    switch (fault)
    {
        case Fault::none:           return "none";
        case Fault::malformed:      return "malformed packet";
        case Fault::unknownAddress: return "unknown address";
        case Fault::wrongType:      return "wrong argument type";
        case Fault::outOfRange:     return "position out of range";
        case Fault::notFinite:      return "not a finite number";
        case Fault::unknownPreset:  return "no such preset";
    }

    return "";
}
} // namespace tl::remote
