/*
 * Translates between UDP packets and OSC messages. decodeOsc() starts decodeElement(), which calls
 * itself for the elements of a bundle and passes plain messages to decodeMessage(). All of them
 * append to one vector, which is thrown away if any element fails. Fields are read through a
 * Reader that stays failed after its first bad read, so callers may read several fields before
 * asking ok(). encodeOsc() goes the other way with the two put() helpers and writes a single
 * message, never a bundle.
 */
#include "remote/OscWire.h"

#include <cstring>

namespace tl::remote
{
namespace
{
// Bounds the recursion that a packet can cause. The outermost bundle has depth 0, so eight levels
// open and a ninth is refused.
constexpr int maxBundleDepth = 8;

/** Reads big-endian OSC fields from a byte range; every read checks the
    bounds and the 4-byte alignment, and a failed read poisons the reader. */
class Reader
{
public:
    Reader (const unsigned char* d, std::size_t n) : data (d), size (n) {}

    bool ok() const noexcept { return good; }
    bool atEnd() const noexcept { return position == size; }
    std::size_t left() const noexcept { return size - position; }

    // Gives 0 on failure, which is also a valid value; only ok() tells them apart.
    std::uint32_t word()
    {
        if (! need (4))
            return 0;

        const auto* p = data + position;
        position += 4;
        return (std::uint32_t) p[0] << 24 | (std::uint32_t) p[1] << 16 | (std::uint32_t) p[2] << 8 | (std::uint32_t) p[3];
    }

    std::uint64_t doubleWord()
    {
        // The high half is read in a statement of its own because the operands of | have no fixed
        // order of evaluation.
        const std::uint64_t high = word();
        return high << 32 | word();
    }

    /** A string ended by a zero byte and padded with zeros to a multiple of 4. */
    std::string text()
    {
        const auto* start = data + position;
        const auto* end = static_cast<const unsigned char*> (std::memchr (start, 0, left()));

        if (! good || end == nullptr)
            return fail(), std::string();

        const auto length = (std::size_t) (end - start);
        // At least one zero is always needed: a length of 3 takes 4 bytes, a length of 4 takes 8.
        const auto padded = (length / 4 + 1) * 4;

        if (! need (padded))
            return {};

        for (auto i = length; i < padded; ++i)
            if (start[i] != 0)
                return fail(), std::string();

        position += padded;
        return std::string (reinterpret_cast<const char*> (start), length);
    }

    void skip (std::size_t bytes)
    {
        if (need (bytes))
            position += bytes;
    }

    const unsigned char* here() const noexcept { return data + position; }

private:
    bool need (std::size_t bytes)
    {
        if (good && bytes <= left())
            return true;

        fail();
        return false;
    }

    void fail() noexcept { good = false; }

    const unsigned char* data;
    std::size_t size;
    std::size_t position = 0;
    bool good = true;
};

bool decodeMessage (Reader& in, std::vector<OscMessage>& into)
{
    OscMessage message;
    message.address = in.text();

    if (! in.ok() || message.address.empty() || message.address[0] != '/')
        return false;

    // An old-style message without a type tag string has no arguments we can read.
    if (in.atEnd())
        return into.push_back (std::move (message)), true;

    const auto tags = in.text();

    if (! in.ok() || tags.empty() || tags[0] != ',')
        return false;

    for (std::size_t i = 1; i < tags.size() && in.ok(); ++i)
    {
        // Arguments whose content is not kept still have their bytes consumed and are still added,
        // so later ones are read from the right place and keep their index.
        OscArgument argument;
        argument.tag = tags[i];

        switch (argument.tag)
        {
            // The signed cast comes first, so the word 0xffffffff becomes -1 and not 4294967295.
            case 'i': argument.number = (double) (std::int32_t) in.word(); break;
            // A double holds whole numbers exactly only up to 2 to the 53rd; larger ones are
            // rounded.
            case 'h': argument.number = (double) (std::int64_t) in.doubleWord(); break;
            case 'f':
            {
                const auto bits = in.word();
                float value;
                std::memcpy (&value, &bits, sizeof value);
                argument.number = value;
                break;
            }
            case 'd':
            {
                const auto bits = in.doubleWord();
                double value;
                std::memcpy (&value, &bits, sizeof value);
                argument.number = value;
                break;
            }
            case 's':
            case 'S': argument.text = in.text(); break;
            case 'T': argument.number = 1.0; break;
            // These tags have no bytes in the packet, and `number` keeps its default of 0.
            case 'F':
            case 'N':
            case 'I': break;
            case 'c':
            case 'r':
            case 'm': in.word(); break;
            case 't': in.doubleWord(); break;
            case 'b':
            {
                const auto length = in.word();
                // The length leaves out the padding: a blob of 5 bytes takes up 8.
                in.skip (((std::size_t) length + 3) / 4 * 4);
                break;
            }
            default: return false; // arrays and unknown tags: the rest cannot be found
        }

        message.arguments.push_back (std::move (argument));
    }

    // Bytes left over mean that tags and data disagree, so the values read cannot be relied on.
    if (! in.ok() || ! in.atEnd())
        return false;

    into.push_back (std::move (message));
    return true;
}

bool decodeElement (const unsigned char* data, std::size_t size, int depth, std::vector<OscMessage>& into)
{
    if (size == 0 || size % 4 != 0)
        return false;

    Reader in (data, size);

    // Eight bytes are compared, so the zero that ends the literal must match too.
    if (size >= 8 && std::memcmp (data, "#bundle", 8) == 0)
    {
        if (depth >= maxBundleDepth)
            return false;

        in.skip (8);
        in.doubleWord(); // the time tag

        while (in.ok() && ! in.atEnd())
        {
            const auto length = in.word();

            // The length is checked against what is left before descending, which keeps the inner
            // element inside this one. An empty element or one that is not a multiple of 4 is
            // refused by the call itself.
            if (! in.ok() || length > in.left() || ! decodeElement (in.here(), length, depth + 1, into))
                return false;

            in.skip (length);
        }

        // A bundle that ends after its time tag is valid and adds nothing; one too short to hold
        // the tag fails here.
        return in.ok();
    }

    return decodeMessage (in, into);
}

void put (std::vector<char>& out, std::uint32_t word)
{
    // Shifting writes the highest byte first whatever the byte order of the machine.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back ((char) (word >> shift & 0xff));
}

void put (std::vector<char>& out, const std::string& text)
{
    // Only up to a zero byte inside the text: what follows could not be read back.
    const auto length = std::strlen (text.c_str());
    out.insert (out.end(), text.c_str(), text.c_str() + length);
    // Adds one to four zeros, the same padding that Reader::text() expects.
    out.insert (out.end(), 4 - length % 4, '\0');
}
} // namespace

std::optional<std::vector<OscMessage>> decodeOsc (const void* data, std::size_t size)
{
    std::vector<OscMessage> messages;

    if (data == nullptr || ! decodeElement (static_cast<const unsigned char*> (data), size, 0, messages))
        return std::nullopt;

    return messages;
}

std::vector<char> encodeOsc (const OscMessage& message)
{
    std::string tags = ",";

    // This filter must accept the same tags as the loop below, or the tag string and the data
    // would no longer match. T and F appear only here, since the tag is their whole value.
    for (const auto& argument : message.arguments)
        if (argument.tag == 'i' || argument.tag == 'f' || argument.tag == 's' || argument.isBool())
            tags += argument.tag;

    std::vector<char> out;
    put (out, message.address);
    put (out, tags);

    for (const auto& argument : message.arguments)
    {
        if (argument.tag == 'i')
        {
            put (out, (std::uint32_t) (std::int32_t) argument.number);
        }
        else if (argument.tag == 'f')
        {
            const auto value = (float) argument.number;
            std::uint32_t bits;
            std::memcpy (&bits, &value, sizeof bits);
            put (out, bits);
        }
        else if (argument.tag == 's')
        {
            put (out, argument.text);
        }
    }

    return out;
}
} // namespace tl::remote
