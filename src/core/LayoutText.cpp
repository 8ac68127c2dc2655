#include "core/Layout.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <locale>
#include <sstream>

namespace tl::core
{
namespace
{
struct DecibelRange
{
    double lowest, highest;
};

constexpr DecibelRange trimRange { -24.0, 24.0 };
constexpr DecibelRange volumeRange { -60.0, 6.0 };

//==============================================================================
bool needsEscape (unsigned char byte)
{
    return byte <= 0x20 || byte == '%' || byte >= 0x7F;
}

/** Makes a UID or name one whitespace-free token; "%" alone stands for the empty string. */
std::string escape (const std::string& s)
{
    if (s.empty())
        return "%";

    std::string out;
    out.reserve (s.size());

    for (auto c : s)
    {
        const auto byte = static_cast<unsigned char> (c);

        if (needsEscape (byte))
        {
            char hex[4];
            std::snprintf (hex, sizeof (hex), "%%%02X", byte);
            out += hex;
        }
        else
        {
            out += c;
        }
    }

    return out;
}

int hexValue (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

/** The inverse of escape. A "%" that does not start two hex digits stays literal,
    so a hand-edited file with a stray "%" still reads. */
std::string unescape (const std::string& token)
{
    if (token == "%")
        return {};

    std::string out;
    out.reserve (token.size());

    for (size_t i = 0; i < token.size(); ++i)
    {
        const auto hi = token[i] == '%' && i + 2 < token.size() ? hexValue (token[i + 1]) : -1;
        const auto lo = hi >= 0 ? hexValue (token[i + 2]) : -1;

        if (lo >= 0)
        {
            out += static_cast<char> (hi * 16 + lo);
            i += 2;
        }
        else
        {
            out += token[i];
        }
    }

    return out;
}

//==============================================================================
/** "%.2f", but always with a point: the settings and presets must read the same
    whatever LC_NUMERIC the host process was started with. */
std::string decibelText (float db)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%.2f", static_cast<double> (db));
    std::string s (text);

    if (const auto* point = std::localeconv()->decimal_point; point != nullptr && std::string (point) != ".")
        if (const auto at = s.find (point); at != std::string::npos)
            s.replace (at, std::string (point).size(), ".");

    return s;
}

const char* flag (bool b)
{
    return b ? "1" : "0";
}

void appendLine (std::string& text, std::initializer_list<std::string> fields)
{
    auto first = true;

    for (auto& f : fields)
    {
        if (! first)
            text += ' ';

        text += f;
        first = false;
    }

    text += '\n';
}

/** pair + 1 widened, so that no stored pair value can overflow on the way out. */
std::string pairField (int pair)
{
    return std::to_string (static_cast<long long> (pair) + 1);
}

//==============================================================================
/** The whitespace-separated fields of one line, read front to back. */
class Fields
{
public:
    explicit Fields (const std::string& line)
    {
        static constexpr const char* blanks = " \t\r\v\f";
        size_t start = line.find_first_not_of (blanks);

        while (start != std::string::npos)
        {
            const auto end = line.find_first_of (blanks, start);
            tokens.push_back (line.substr (start, end == std::string::npos ? std::string::npos : end - start));
            start = end == std::string::npos ? end : line.find_first_not_of (blanks, end);
        }

        numbers.imbue (std::locale::classic());
    }

    bool empty() const { return tokens.empty(); }

    bool token (std::string& out)
    {
        if (next >= tokens.size())
            return false;

        out = tokens[next++];
        return true;
    }

    /** A whole token as a decimal integer in the C locale. */
    bool integer (int& out)
    {
        std::string t;

        if (! token (t))
            return false;

        load (t);
        int value = 0;
        numbers >> value;

        if (numbers.fail() || ! numbers.eof())
            return false;

        out = value;
        return true;
    }

    /** A whole token as a decimal number in the C locale, clamped to a range.
        Non-finite forms never get through: an infinity (also one reached by
        overflow) stands for the end of the range it points at, and NaN for the
        field's default of 0 dB. */
    bool decibels (float& out, DecibelRange range)
    {
        std::string t;

        if (! token (t))
            return false;

        double value = 0.0;

        if (! nonFinite (t, value))
        {
            load (t);
            numbers >> value;

            const auto overflowed = std::abs (value) == std::numeric_limits<double>::max() || std::isinf (value);

            if (! numbers.eof() || (numbers.fail() && ! overflowed))
                return false;
        }

        if (std::isnan (value))
            value = 0.0;

        out = static_cast<float> (std::clamp (value, range.lowest, range.highest));
        return true;
    }

private:
    void load (const std::string& t)
    {
        numbers.clear();
        numbers.str (t);
    }

    /** The strtod spellings that the C++ stream extraction refuses. */
    static bool nonFinite (const std::string& t, double& value)
    {
        std::string word;

        for (auto c : t)
            word += static_cast<char> (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);

        const auto negative = ! word.empty() && word[0] == '-';

        if (! word.empty() && (word[0] == '-' || word[0] == '+'))
            word.erase (0, 1);

        if (word == "nan")
        {
            value = std::numeric_limits<double>::quiet_NaN();
            return true;
        }

        if (word == "inf" || word == "infinity")
        {
            value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
            return true;
        }

        return false;
    }

    std::vector<std::string> tokens;
    size_t next = 0;
    std::istringstream numbers;
};

//==============================================================================
/** The optional tail of a channel line, read only as far as it goes. */
struct ChannelTail
{
    int nextPair = 0, hidden = 0, pairPlusOne = 0;

    explicit ChannelTail (Fields& f) { (void) (f.integer (nextPair) && f.integer (hidden) && f.integer (pairPlusOne)); }

    int pairFor (int index) const
    {
        if (pairPlusOne > 0)
            return pairPlusOne - 1;

        return nextPair != 0 ? index + 1 : -1;
    }
};

/** Reads the lines after the header into a working layout. */
class Reader
{
public:
    explicit Reader (Layout& target)
        : layout (target)
    {
    }

    bool line (const std::string& text)
    {
        Fields f (text);
        std::string kind;

        if (! f.token (kind))
            return true;

        if (kind == "input")
            return inputLine (f);
        if (kind == "output")
            return outputLine (f);
        if (kind == "in")
            return inLine (f);
        if (kind == "out")
            return outLine (f);
        if (kind == "route")
            return routeLine (f);

        return true;
    }

    bool finished() const { return pendingIn == 0 && pendingOut == 0; }

private:
    bool deviceFields (Fields& f, std::string& uid, std::string& name, int& count) const
    {
        std::string uidToken, nameToken;

        if (! (f.token (uidToken) && f.token (nameToken) && f.integer (count)))
            return false;

        if (count < 0 || count > maxTextChannels || ! finished())
            return false;

        uid = unescape (uidToken);
        name = unescape (nameToken);
        return true;
    }

    bool inputLine (Fields& f)
    {
        InputDevice device;
        int count = 0;

        if (! deviceFields (f, device.uid, device.name, count))
            return false;

        // A device named twice (a hand edit, a merged preset) keeps its first
        // entry; a second one would get channels of its own that the session
        // never feeds. The later entry is read and dropped with its routes.
        const auto first = std::find_if (layout.inputs.begin(), layout.inputs.end(),
                                         [&device] (const InputDevice& d) { return d.uid == device.uid; });
        const bool repeated = ! device.uid.empty() && first != layout.inputs.end();

        fileDevices.push_back (repeated ? -1 : static_cast<int> (layout.inputs.size()));
        pendingIn = count;

        if (repeated)
        {
            dropped = std::move (device);
            return true;
        }

        device.channels.reserve ((size_t) count);
        layout.inputs.push_back (std::move (device));
        return true;
    }

    /** The device that "in" lines add to now: the last one read, kept or dropped. */
    InputDevice& currentDevice() { return fileDevices.back() < 0 ? dropped : layout.inputs.back(); }

    bool outputLine (Fields& f)
    {
        int count = 0;

        if (outputSeen || ! deviceFields (f, layout.outputUid, layout.outputName, count))
            return false;

        layout.outputs.reserve ((size_t) count);
        pendingOut = count;
        outputSeen = true;
        return true;
    }

    bool inLine (Fields& f)
    {
        InputChannel c;
        int mute = 0;

        if (pendingIn == 0 || fileDevices.empty())
            return false;

        if (! (f.decibels (c.trimDb, trimRange) && f.decibels (c.volumeDb, volumeRange) && f.integer (mute)))
            return false;

        auto& channels = currentDevice().channels;
        const ChannelTail tail (f);
        c.muted = mute != 0;
        c.pair = tail.pairFor (static_cast<int> (channels.size()));
        c.hidden = tail.hidden != 0;
        channels.push_back (c);
        --pendingIn;
        return true;
    }

    bool outLine (Fields& f)
    {
        OutputChannel c;
        int mute = 0, limiter = 0;

        if (pendingOut == 0)
            return false;

        if (! (f.decibels (c.volumeDb, volumeRange) && f.integer (mute) && f.integer (limiter)))
            return false;

        const ChannelTail tail (f);
        c.muted = mute != 0;
        c.limiter = limiter != 0;
        c.pair = tail.pairFor (static_cast<int> (layout.outputs.size()));
        c.hidden = tail.hidden != 0;
        layout.outputs.push_back (c);
        --pendingOut;
        return true;
    }

    bool routeLine (Fields& f)
    {
        Route r;

        if (! (f.integer (r.device) && f.integer (r.channel) && f.integer (r.output)))
            return false;

        // Device numbers count the device lines of the text; dropped entries
        // take their routes with them and later devices move up.
        r.device = r.device >= 0 && r.device < static_cast<int> (fileDevices.size()) ? fileDevices[(size_t) r.device] : -1;

        const auto fits = r.device >= 0 && r.device < static_cast<int> (layout.inputs.size()) && r.channel >= 0
            && r.channel < static_cast<int> (layout.inputs[(size_t) r.device].channels.size()) && r.output >= 0
            && r.output < static_cast<int> (layout.outputs.size());

        // Routes that do not fit what has been read so far are dropped, not fatal:
        // they are what a file keeps after a device lost channels.
        if (fits && std::find (layout.routes.begin(), layout.routes.end(), r) == layout.routes.end())
            layout.routes.push_back (r);

        return true;
    }

    Layout& layout;
    std::vector<int> fileDevices; ///< per device line: its index in the layout, −1 when dropped
    InputDevice dropped;          ///< where the channel lines of a dropped device go
    int pendingIn = 0, pendingOut = 0;
    bool outputSeen = false;
};

std::string withoutTrailingBlanks (std::string line)
{
    while (! line.empty() && (line.back() == ' ' || line.back() == '\r'))
        line.pop_back();

    return line;
}
} // namespace

//==============================================================================
std::string Layout::toText() const
{
    std::string text;
    appendLine (text, { layoutHeader });

    for (auto& device : inputs)
    {
        appendLine (text,
                    { "input", escape (device.uid), escape (device.name), std::to_string (device.channels.size()) });

        for (auto& c : device.channels)
            appendLine (text,
                        { "  in", decibelText (c.trimDb), decibelText (c.volumeDb), flag (c.muted), "0",
                          flag (c.hidden), pairField (c.pair) });
    }

    appendLine (text, { "output", escape (outputUid), escape (outputName), std::to_string (outputs.size()) });

    for (auto& c : outputs)
        appendLine (text,
                    { "  out", decibelText (c.volumeDb), flag (c.muted), flag (c.limiter), "0", flag (c.hidden),
                      pairField (c.pair) });

    for (auto& r : routes)
        appendLine (text,
                    { "route", std::to_string (r.device), std::to_string (r.channel), std::to_string (r.output) });

    return text;
}

bool Layout::fromText (const std::string& text)
{
    *this = Layout {};

    const auto firstEnd = text.find ('\n');

    if (text.empty() || withoutTrailingBlanks (text.substr (0, firstEnd)) != layoutHeader)
        return false;

    Layout parsed;
    Reader reader (parsed);

    for (auto start = firstEnd; start != std::string::npos;)
    {
        const auto end = text.find ('\n', start + 1);
        const auto length = end == std::string::npos ? std::string::npos : end - start - 1;

        if (! reader.line (text.substr (start + 1, length)))
            return false;

        start = end;
    }

    if (! reader.finished())
        return false;

    *this = std::move (parsed);
    return true;
}
} // namespace tl::core
