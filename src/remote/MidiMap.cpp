/*
 * Binds MIDI controllers and notes to strip controls, and translates both ways between their
 * messages and positions from 0 to 1. While a target is being learned, controllers and notes go to
 * learning instead of driving bindings. Otherwise each message is matched against the bindings and
 * yields actions for the caller to carry out. Each binding's `lastValue` is shared by both
 * directions: what was just heard is not sent back as feedback. Bindings are also written to and
 * read from text, one line each.
 */
#include "remote/MidiMap.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

namespace tl::remote
{
namespace
{
using Control = MidiTarget::Control;
using Kind = MidiSource::Kind;

// Both tables are indexed by the enum values, in writing and in reading, so their order must match
// the enums in the header. A changed word makes lines saved with the old one unreadable.
constexpr const char* controlNames[] = { "inputVolume", "inputTrim", "inputMute", "outputVolume", "outputMute", "outputLimiter" };
constexpr const char* kindNames[] = { "cc7", "cc14", "note" };

/** Spaces, percent signs and anything unprintable as %XX, so that a name is one word. */
std::string escaped (const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;

    for (const unsigned char c : text)
    {
        // Works on single bytes, so a two-byte UTF-8 letter such as C3 A9 becomes %C3%A9. The
        // percent sign is escaped too, or a name holding "%20" would come back with a space.
        if (c <= 0x20 || c == '%' || c >= 0x7f)
            out += { '%', hex[c >> 4], hex[c & 15] };
        else
            out += (char) c;
    }

    return out;
}

std::string unescaped (const std::string& text)
{
    std::string out;

    for (std::size_t i = 0; i < text.size(); ++i)
    {
        // Both digits are checked before the conversion, so `stoi` cannot throw. A percent sign
        // without two hex digits after it is kept as it stands: "%41" gives "A", "%4" stays "%4".
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit ((unsigned char) text[i + 1]) && std::isxdigit ((unsigned char) text[i + 2]))
        {
            out += (char) std::stoi (text.substr (i + 1, 2), nullptr, 16);
            i += 2;
        }
        else
        {
            out += text[i];
        }
    }

    return out;
}

template <typename Names>
int indexOf (const Names& names, const std::string& word)
{
    for (int i = 0; i < (int) std::size (names); ++i)
        if (word == names[i])
            return i;
    return -1;
}
} // namespace

void MidiMap::learn (const MidiTarget& target)
{
    // Replaces a target still waiting, and drops a controller heard for it so that it cannot be
    // bound to the new one.
    learning = target;
    candidate.reset();
}

bool MidiMap::forget (const MidiTarget& target)
{
    const auto before = bindings.size();
    bindings.erase (std::remove_if (bindings.begin(), bindings.end(), [&] (const MidiBinding& b) { return b.target == target; }),
                    bindings.end());
    return bindings.size() != before;
}

// The pointer leads into `bindings` and holds only until that vector is next changed.
const MidiBinding* MidiMap::bindingOf (const MidiTarget& target) const
{
    for (const auto& b : bindings)
        if (b.target == target)
            return &b;
    return nullptr;
}

// May be called only while `learning` is set, since it is read without a test.
std::vector<MidiAction> MidiMap::bind (const MidiSource& source)
{
    const auto target = *learning;
    learning.reset();
    candidate.reset();

    // One control per source and one source per control: a knob learned
    // anew leaves the control it drove before.
    bindings.erase (std::remove_if (bindings.begin(), bindings.end(),
                                    [&] (const MidiBinding& b) { return b.target == target || b.source == source; }),
                    bindings.end());
    // The -1 matches no real value, so the first feedback for this binding is sent whatever it is.
    bindings.push_back ({ target, source, -1 });

    MidiAction learned;
    learned.kind = MidiAction::Kind::learned;
    learned.target = target;
    return { learned };
}

std::vector<MidiAction> MidiMap::tick (double nowMs)
{
    if (learning && candidate && nowMs - candidate->heardAt > pairWindowMs)
        return bind (candidate->source);

    return {};
}

std::vector<MidiAction> MidiMap::receive (const std::string& port, const std::uint8_t* bytes, int size, double nowMs)
{
    // Needs a status byte and at least one data byte. Data without a status byte and system
    // messages (0xf0 and up) are dropped.
    if (bytes == nullptr || size < 2 || bytes[0] < 0x80 || bytes[0] >= 0xf0)
        return {};

    // The bytes B3 07 40 split into type 0xb0, channel 3, number 7 and value 64.
    const int type = bytes[0] & 0xf0;
    const int midiChannel = bytes[0] & 0x0f;
    const int number = bytes[1] & 0x7f;
    const int value = size >= 3 ? bytes[2] & 0x7f : 0;

    // Handled before learning, so a program change still loads its preset while a target waits,
    // and the learning goes on. It has a single data byte, so two bytes are enough.
    if (type == 0xc0)
    {
        MidiAction action;
        action.kind = MidiAction::Kind::program;
        action.program = number;
        return { action };
    }

    const bool cc = type == 0xb0 && size >= 3;
    // In MIDI a note-on with velocity 0 is a release, so it does not count as a press.
    const bool notePressed = type == 0x90 && size >= 3 && value > 0;

    if (! cc && ! notePressed)
        return {}; // note releases, pitch bend, pressure: nothing is bound to them

    if (learning)
    {
        std::vector<MidiAction> actions;

        if (candidate)
        {
            // Controller 7 heard at 1000 ms pairs with controller 39 from the same port and
            // channel up to and including 1150 ms; the two are then bound as one cc14 source with
            // number 7.
            const auto& first = candidate->source;

            // The second half of a 14-bit pair right after its first.
            if (cc && first.port == port && first.midiChannel == midiChannel && number == first.number + 32
                && nowMs - candidate->heardAt <= pairWindowMs)
                return bind ({ port, midiChannel, Kind::cc14, first.number });

            actions = bind (first);
            return actions;
        }

        // A note has no range of values, so it can be bound only to a switch. For a level the
        // press is ignored and the learning stays open.
        if (notePressed)
            return learning->isSwitch() ? bind ({ port, midiChannel, Kind::note, number }) : actions;

        // Controllers 0 to 31 may be the first half of a 14-bit pair, so binding waits for what
        // follows. From 32 up nothing can follow, and the controller is bound at once.
        if (number < 32)
        {
            candidate = Candidate { { port, midiChannel, Kind::cc7, number }, nowMs };
            return {};
        }

        return bind ({ port, midiChannel, Kind::cc7, number });
    }

    std::vector<MidiAction> actions;

    // Kept whether or not a binding uses it, one entry for each port, channel and number, so that
    // a second half can be joined to it later.
    if (cc && number < 32)
    {
        auto found = std::find_if (msbs.begin(), msbs.end(), [&] (const Msb& m)
                                   { return m.port == port && m.midiChannel == midiChannel && m.number == number; });
        if (found == msbs.end())
            msbs.push_back ({ port, midiChannel, number, value });
        else
            found->value = value;
    }

    // Goes through all bindings without stopping at a match: text read by `fromText` may give
    // several targets the same source, and one message then yields an action for each.
    for (auto& b : bindings)
    {
        const auto& s = b.source;

        if (s.port != port || s.midiChannel != midiChannel)
            continue;

        MidiAction action;
        action.target = b.target;

        if (notePressed && s.kind == Kind::note && s.number == number)
        {
            // `lastValue` is left alone here: it still holds what the controller was last sent, so
            // feedback of the toggled state is not held back.
            action.kind = MidiAction::Kind::toggle;
        }
        else if (cc && s.kind == Kind::cc7 && s.number == number)
        {
            b.lastValue = value;
            action.kind = b.target.isSwitch() ? MidiAction::Kind::setOn : MidiAction::Kind::setLevel;
            // The upper half of the range is on: 63 is off, 64 is on.
            action.on = value >= 64;
            action.position = (float) value / 127.0f;
        }
        else if (cc && s.kind == Kind::cc14 && (s.number == number || s.number + 32 == number))
        {
            // The first half starts a new value (its second half reset to 0);
            // the second half completes the last first half heard.
            int msb = value;
            int lsb = 0;

            if (s.number + 32 == number)
            {
                auto found = std::find_if (msbs.begin(), msbs.end(), [&] (const Msb& m)
                                           { return m.port == port && m.midiChannel == midiChannel && m.number == s.number; });
                // When no first half has been heard, the upper seven bits of the last value stand
                // in for it: 8229 >> 7 is 64. The `max` turns the -1 of an unused binding into 0.
                msb = found != msbs.end() ? found->value : std::max (0, b.lastValue) >> 7;
                lsb = value;
            }

            // Halves 64 and 37 give 64 * 128 + 37 = 8229, a position of about 0.502. The switch
            // test below needs only the first half, since 64 there already means 8192 or more.
            b.lastValue = msb << 7 | lsb;
            action.kind = b.target.isSwitch() ? MidiAction::Kind::setOn : MidiAction::Kind::setLevel;
            action.on = msb >= 64;
            action.position = (float) b.lastValue / 16383.0f;
        }
        else
        {
            continue;
        }

        actions.push_back (action);
    }

    return actions;
}

std::vector<MidiFeedback> MidiMap::feedback (const MidiTarget& target, float position)
{
    for (auto& b : bindings)
    {
        if (! (b.target == target))
            continue;

        const auto& s = b.source;
        const auto p = std::clamp (position, 0.0f, 1.0f);
        const int full = s.kind == Kind::cc14 ? 16383 : 127;
        // A switch is shown at one end of the range or the other, a level is rounded to the
        // nearest step: 0.5 becomes 64 in 7 bits and 8192 in 14.
        const int value = target.isSwitch() ? (p >= 0.5f ? full : 0) : (int) std::lround (p * (float) full);

        // Stops echoes: a position that rounds to the value just heard from the knob sends nothing
        // back to it.
        if (value == b.lastValue)
            return {};

        b.lastValue = value;
        // A note is shown by note-on messages alone: 127 for on and 0 for off.
        const auto status = (std::uint8_t) ((s.kind == Kind::note ? 0x90 : 0xb0) | s.midiChannel);

        // The first half goes out before the second, the order `receive` relies on too: 8192 is
        // sent as 64 on n, then 0 on n + 32.
        if (s.kind == Kind::cc14)
            return { { s.port, { status, (std::uint8_t) s.number, (std::uint8_t) (value >> 7) } },
                     { s.port, { status, (std::uint8_t) (s.number + 32), (std::uint8_t) (value & 0x7f) } } };

        return { { s.port, { status, (std::uint8_t) s.number, (std::uint8_t) value } } };
    }

    return {};
}

std::string MidiMap::toText() const
{
    std::ostringstream out;

    // Seven words a line, split by spaces, which is why names are escaped. `lastValue` is not
    // written, so bindings read back start at -1.
    for (const auto& b : bindings)
        out << controlNames[(int) b.target.control] << ' ' << escaped (b.target.uid) << ' ' << b.target.channel << ' '
            << escaped (b.source.port) << ' ' << b.source.midiChannel << ' ' << kindNames[(int) b.source.kind] << ' '
            << b.source.number << '\n';

    return out.str();
}

void MidiMap::fromText (const std::string& text)
{
    bindings.clear();
    std::istringstream in (text);
    std::string line;

    while (std::getline (in, line))
    {
        std::istringstream words (line);
        std::string control, uid, port, kind;
        int channel = -1, midiChannel = -1, number = -1;

        // A missing word or a number that does not parse fails the whole read and skips the line;
        // words after the seventh are ignored.
        if (! (words >> control >> uid >> channel >> port >> midiChannel >> kind >> number))
            continue;

        const int c = indexOf (controlNames, control);
        const int k = indexOf (kindNames, kind);

        // Must come before the casts below, which take any index. A 14-bit number ends at 31
        // because its partner is 32 higher.
        if (c < 0 || k < 0 || channel < 0 || channel > 4095 || midiChannel < 0 || midiChannel > 15 || number < 0
            || number > (k == (int) Kind::cc14 ? 31 : 127))
            continue;

        MidiBinding b;
        b.target = { (Control) c, unescaped (uid), channel };
        b.source = { unescaped (port), midiChannel, (Kind) k, number };

        // The first line for a target wins; later ones for it are dropped.
        if (bindingOf (b.target) == nullptr)
            bindings.push_back (b);
    }
}

std::optional<std::pair<int, int>> placeOf (const MidiTarget& target, const core::Layout& layout)
{
    if (target.isInput())
    {
        // A device with the right UID but too few channels does not end the search.
        for (int d = 0; d < (int) layout.inputs.size(); ++d)
            if (layout.inputs[(size_t) d].uid == target.uid && target.channel < (int) layout.inputs[(size_t) d].channels.size())
                return std::pair { d, target.channel };

        return std::nullopt;
    }

    if (layout.outputUid == target.uid && target.channel < (int) layout.outputs.size())
        return std::pair { -1, target.channel };

    return std::nullopt;
}

float levelDb (MidiTarget::Control control, float position) noexcept
{
    const auto p = std::clamp (position, 0.0f, 1.0f);
    // Trim is 0 dB at the middle, 0.5; volume is 0 dB at 60 / 66, about 0.909.
    return control == Control::inputTrim ? -24.0f + 48.0f * p : -60.0f + 66.0f * p;
}

float levelPosition (MidiTarget::Control control, float dB) noexcept
{
    // Undoes `levelDb` but does not clamp: a volume of -90 dB gives about -0.45. `feedback` clamps
    // the position it is given.
    return control == Control::inputTrim ? (dB + 24.0f) / 48.0f : (dB + 60.0f) / 66.0f;
}
} // namespace tl::remote
