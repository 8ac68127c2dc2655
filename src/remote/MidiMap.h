#pragma once

#include "core/Layout.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tl::remote
{
/** A control of a strip that MIDI can be bound to, known by its device's UID
    and its channel, so a binding follows the strip when the layout changes. */
struct MidiTarget
{
    enum class Control
    {
        inputVolume,
        inputTrim,
        inputMute,
        outputVolume,
        outputMute,
        outputLimiter
    };

    Control control = Control::inputVolume;
    std::string uid; ///< the input device's UID, or the output device's
    int channel = 0;

    bool isSwitch() const noexcept
    {
        return control == Control::inputMute || control == Control::outputMute || control == Control::outputLimiter;
    }
    bool isInput() const noexcept
    {
        return control == Control::inputVolume || control == Control::inputTrim || control == Control::inputMute;
    }
    bool operator== (const MidiTarget& o) const noexcept
    {
        return control == o.control && uid == o.uid && channel == o.channel;
    }
};

/** Where a bound value comes from: a port (by name), a MIDI channel (0…15)
    and a controller (7-bit, or a 14-bit pair n and n + 32) or a note. */
struct MidiSource
{
    enum class Kind
    {
        cc7,
        cc14,
        note
    };

    std::string port;
    int midiChannel = 0;
    Kind kind = Kind::cc7;
    int number = 0;

    bool operator== (const MidiSource& o) const noexcept
    {
        return port == o.port && midiChannel == o.midiChannel && kind == o.kind && number == o.number;
    }
};

struct MidiBinding
{
    MidiTarget target;
    MidiSource source;
    int lastValue = -1; ///< the last value heard from or sent to the controller (7 or 14 bits)
};

/** What a MIDI message asks of the patchbay. */
struct MidiAction
{
    enum class Kind
    {
        learned,  ///< a binding was made for `target`
        setLevel, ///< `target` to `position` (0…1 of its range)
        setOn,    ///< `target` on or off
        toggle,   ///< `target` the other way (a note pressed)
        program   ///< load the preset at `program` in the preset menu's order
    };

    Kind kind = Kind::setLevel;
    MidiTarget target;
    float position = 0.0f;
    bool on = false;
    int program = 0;
};

/** A message for a controller's output: the port's name and its bytes. */
struct MidiFeedback
{
    std::string port;
    std::vector<std::uint8_t> bytes;
};

/** The MIDI bindings and MIDI learn. Message thread only; pure (times come in
    as arguments), so a table of messages shows what it does. */
class MidiMap
{
public:
    /** A 14-bit pair's second half must follow its first this soon during learning. */
    static constexpr double pairWindowMs = 150.0;

    /** The next controller or note heard is bound to `target`. */
    void learn (const MidiTarget& target);
    void cancelLearning() { learning.reset(); candidate.reset(); }
    const std::optional<MidiTarget>& learningTarget() const noexcept { return learning; }

    /** Removes the binding of `target`; false when it had none. */
    bool forget (const MidiTarget& target);
    const MidiBinding* bindingOf (const MidiTarget& target) const;

    /** One message from `port`: learning, or the actions of the bindings it
        touches; program changes always ask for their preset. */
    std::vector<MidiAction> receive (const std::string& port, const std::uint8_t* bytes, int size, double nowMs);

    /** A learning that waited for a 14-bit pair's second half, settled as 7-bit once the window has passed. */
    std::vector<MidiAction> tick (double nowMs);

    /** The messages that show `target`'s value (a level as 0…1 of its range,
        a switch as 0 or 1) on its controller, unless it shows it already. */
    std::vector<MidiFeedback> feedback (const MidiTarget& target, float position);

    std::vector<MidiBinding> bindings;

    /** The bindings as text, one a line, and back (bad lines are skipped). */
    std::string toText() const;
    void fromText (const std::string& text);

private:
    std::vector<MidiAction> bind (const MidiSource& source);

    std::optional<MidiTarget> learning;
    struct Candidate
    {
        MidiSource source;
        double heardAt = 0.0;
    };
    std::optional<Candidate> candidate;

    /** The first halves of 14-bit pairs, by port, channel and controller. */
    struct Msb
    {
        std::string port;
        int midiChannel, number, value;
    };
    std::vector<Msb> msbs;
};

/** A target's position in the layout: input device and channel, or output
    channel (device −1); nullopt when the layout lacks it now. */
std::optional<std::pair<int, int>> placeOf (const MidiTarget& target, const core::Layout& layout);

/** A level's range in dB: volume −60…+6, trim −24…+24. */
float levelDb (MidiTarget::Control control, float position) noexcept;
float levelPosition (MidiTarget::Control control, float dB) noexcept;
} // namespace tl::remote
