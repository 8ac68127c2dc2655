/*
 * Checks the steps from an OSC packet to a command without a socket. decodeOsc() turns bytes into
 * a flat list of messages or refuses the packet as a whole, and parseOscCommand() turns one
 * message into a command, measured against a layout. The parser runs through a single table of
 * addresses, arguments and expected results over a small fixed layout, whose sizes decide which
 * positions are out of range. The wire tests read encoded messages back and then try damaged
 * packets, with bundles put together by bundleOf() and bad bytes written out by hand.
 */
#include "remote/OscCommand.h"
#include "remote/OscWire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tl::remote
{
namespace
{
using Kind = OscCommand::Kind;
using Fault = OscCommand::Fault;
using A = OscArgument;

/** Two input devices (2 and 1 channels) and two outputs. */
core::Layout shape()
{
    // The devices differ in their channel counts, so that channel 2 exists on input 1 but is out
    // of range on input 2. A check against the wrong device would show up in the table.
    core::Layout layout;
    layout.inputs = { { "a", "A", std::vector<core::InputChannel> (2) }, { "b", "B", std::vector<core::InputChannel> (1) } };
    layout.outputUid = "o";
    layout.outputs.resize (2);
    return layout;
}

// Builds an argument with a tag of the caller's choice, for the types T, F, N and d and for
// numbers that are not finite.
A number (char tag, double value) { return { tag, value, {} }; }

/** A bundle (time tag "now") of the given encoded elements. */
std::vector<char> bundleOf (const std::vector<std::vector<char>>& elements)
{
    // The header is 16 bytes: "#bundle" with its ending zero takes 8 and the time tag another 8.
    // The first element's length therefore starts at byte 16, which a test below relies on.
    std::vector<char> out { '#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1 };

    for (const auto& element : elements)
    {
        // The length goes before the element as four bytes, highest first. An element of 300
        // bytes, 0x12c, gives 0, 0, 1 and 0x2c; the shift binds tighter than the &, so the low
        // byte is cut out after shifting.
        const auto n = (std::uint32_t) element.size();
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back ((char) (n >> shift & 0xff));
        out.insert (out.end(), element.begin(), element.end());
    }

    return out;
}

// One row of the parser's table: what is sent and what must come out. Addresses count positions
// from 1 and the expected fields from 0, so /tolvane/route/2/1/2 is device 1, channel 0, output 1.
struct Case
{
    std::string address;
    std::vector<A> arguments;
    Kind kind;
    Fault fault;
    // -1 stands for a position the command does not have, such as the device of an output's
    // volume.
    int device = -1, channel = -1, output = -1;
    // Decibels for a level, 0 or 1 for a switch, the port for a subscription. A switch sent as 7
    // is expected as 1.
    float value = 0.0f;
};

TEST (OscCommand, everyAddressAndEveryBadForm)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    // The kind called none, kept short for the table; the fault of the same name is written out in
    // full there.
    const auto none = Kind::none;

    // The rows also settle which fault applies. A position that is not made of digits, such as x,
    // * or -1, makes the address unknown, while 0 or a number past the layout is out of range, and
    // one too long for an int must be so too instead of wrapping round to a valid position. Undo
    // with the argument 0 is a pressRelease, so a button that sends 1 and then 0 undoes once. A
    // level of 1.0e9 comes out as 1.0e6, a bound still far beyond any fader's range.
    const std::vector<Case> cases = {
        // Every address, with the argument types a surface sends.
        { "/tolvane/input/1/2/volume", { A::real (-6.5f) }, Kind::inputVolume, Fault::none, 0, 1, -1, -6.5f },
        { "/tolvane/input/2/1/trim", { A::integer (3) }, Kind::inputTrim, Fault::none, 1, 0, -1, 3.0f },
        { "/tolvane/input/1/1/mute", { A::integer (1) }, Kind::inputMute, Fault::none, 0, 0, -1, 1.0f },
        { "/tolvane/input/1/1/mute", { A::real (0.0f) }, Kind::inputMute, Fault::none, 0, 0, -1, 0.0f },
        { "/tolvane/input/1/1/mute", { number ('T', 1) }, Kind::inputMute, Fault::none, 0, 0, -1, 1.0f },
        { "/tolvane/output/2/volume", { number ('d', 2.0) }, Kind::outputVolume, Fault::none, -1, 1, -1, 2.0f },
        { "/tolvane/output/1/mute", { A::integer (7) }, Kind::outputMute, Fault::none, -1, 0, -1, 1.0f },
        { "/tolvane/output/2/limiter", { number ('F', 0) }, Kind::outputLimiter, Fault::none, -1, 1, -1, 0.0f },
        { "/tolvane/route/2/1/2", { A::integer (1) }, Kind::route, Fault::none, 1, 0, 1, 1.0f },
        { "/tolvane/route/1/2/1", { A::integer (0) }, Kind::route, Fault::none, 0, 1, 0, 0.0f },
        { "/tolvane/undo", {}, Kind::undo, Fault::none },
        { "/tolvane/redo", { A::real (1.0f) }, Kind::redo, Fault::none },
        { "/tolvane/undo", { A::real (0.0f) }, Kind::pressRelease, Fault::none },
        { "/tolvane/dump", {}, Kind::dump, Fault::none },
        { "/tolvane/subscribe", { A::integer (9001) }, Kind::subscribe, Fault::none, -1, -1, -1, 9001.0f },
        { "/tolvane/subscribe", { A::integer (0) }, Kind::subscribe, Fault::none, -1, -1, -1, 0.0f },
        { "/tolvane/subscribe/meters", { A::integer (9002) }, Kind::subscribeMeters, Fault::none, -1, -1, -1, 9002.0f },
        // Levels far outside their ranges are passed on for the controller to clamp.
        { "/tolvane/input/1/1/volume", { A::real (1.0e9f) }, Kind::inputVolume, Fault::none, 0, 0, -1, 1.0e6f },
        // Unknown addresses.
        { "/other/input/1/1/volume", { A::real (0) }, none, Fault::unknownAddress },
        { "/tolvane", {}, none, Fault::unknownAddress },
        { "/tolvane/", {}, none, Fault::unknownAddress },
        { "/tolvane/input/1/1/pan", { A::real (0) }, none, Fault::unknownAddress },
        { "/tolvane/input/1/1", { A::real (0) }, none, Fault::unknownAddress },
        { "/tolvane/input/1/1/volume/x", { A::real (0) }, none, Fault::unknownAddress },
        { "/tolvane/input/x/1/volume", { A::real (0) }, none, Fault::unknownAddress },
        { "/tolvane/input/-1/1/volume", { A::real (0) }, none, Fault::unknownAddress },
        { "/tolvane/input/*/1/volume", { A::real (0) }, none, Fault::unknownAddress },
        { "/tolvane/input//1/volume", { A::real (0) }, none, Fault::unknownAddress },
        { "/tolvane/output/1/trim", { A::real (0) }, none, Fault::unknownAddress },
        { "/tolvane/route/1/1", { A::integer (1) }, none, Fault::unknownAddress },
        { "/tolvane/preset/x", { A::string ("a") }, none, Fault::unknownAddress },
        { "/Tolvane/undo", {}, none, Fault::unknownAddress },
        { "/tolvane/subscribe/levels", { A::integer (1) }, none, Fault::unknownAddress },
        // Positions past the layout, 1-based.
        { "/tolvane/input/0/1/volume", { A::real (0) }, none, Fault::outOfRange },
        { "/tolvane/input/3/1/volume", { A::real (0) }, none, Fault::outOfRange },
        { "/tolvane/input/2/2/mute", { A::integer (1) }, none, Fault::outOfRange },
        { "/tolvane/input/1/99999999999999/trim", { A::real (0) }, none, Fault::outOfRange },
        { "/tolvane/output/3/volume", { A::real (0) }, none, Fault::outOfRange },
        { "/tolvane/output/0/mute", { A::integer (1) }, none, Fault::outOfRange },
        { "/tolvane/route/1/3/1", { A::integer (1) }, none, Fault::outOfRange },
        { "/tolvane/route/1/1/3", { A::integer (1) }, none, Fault::outOfRange },
        { "/tolvane/subscribe", { A::integer (65536) }, none, Fault::outOfRange },
        { "/tolvane/subscribe", { A::integer (-1) }, none, Fault::outOfRange },
        // Wrong types and counts.
        { "/tolvane/input/1/1/volume", {}, none, Fault::wrongType },
        { "/tolvane/input/1/1/volume", { A::string ("-6") }, none, Fault::wrongType },
        { "/tolvane/input/1/1/volume", { A::real (1), A::real (2) }, none, Fault::wrongType },
        { "/tolvane/input/1/1/volume", { number ('T', 1) }, none, Fault::wrongType },
        { "/tolvane/output/1/mute", { A::string ("on") }, none, Fault::wrongType },
        { "/tolvane/output/1/limiter", { number ('N', 0) }, none, Fault::wrongType },
        { "/tolvane/route/1/1/1", {}, none, Fault::wrongType },
        { "/tolvane/preset", { A::integer (1) }, none, Fault::wrongType },
        { "/tolvane/preset", {}, none, Fault::wrongType },
        { "/tolvane/undo", { A::string ("now") }, none, Fault::wrongType },
        { "/tolvane/dump", { A::real (1), A::real (1) }, none, Fault::wrongType },
        { "/tolvane/subscribe", { A::real (9000) }, none, Fault::wrongType },
        { "/tolvane/subscribe/meters", {}, none, Fault::wrongType },
        // Non-finite numbers.
        { "/tolvane/input/1/1/volume", { number ('f', nan) }, none, Fault::notFinite },
        { "/tolvane/input/1/1/trim", { number ('d', -inf) }, none, Fault::notFinite },
        { "/tolvane/output/1/volume", { number ('f', inf) }, none, Fault::notFinite },
        { "/tolvane/output/1/mute", { number ('f', nan) }, none, Fault::notFinite },
        // Not an address at all.
        { "tolvane/undo", {}, none, Fault::malformed },
        { "/", {}, none, Fault::malformed },
    };

    // Shared by all rows and const, so no row can change what a later one is measured against.
    const auto layout = shape();

    for (const auto& c : cases)
    {
        // Several rows share an address, such as the three mutes of input 1, channel 1; the values
        // printed with a failure tell those apart.
        SCOPED_TRACE (c.address);
        const auto command = parseOscCommand ({ c.address, c.arguments }, layout);
        EXPECT_EQ (command.fault, c.fault);
        EXPECT_EQ (command.kind, c.kind);

        // A command with a fault has no meaningful positions or value, so rows with a fault leave
        // these at their defaults and they are not compared.
        if (c.fault == Fault::none)
        {
            EXPECT_EQ (command.device, c.device);
            EXPECT_EQ (command.channel, c.channel);
            EXPECT_EQ (command.output, c.output);
            EXPECT_FLOAT_EQ (command.value, c.value);
        }
    }
}

TEST (OscWire, encodedMessagesAndBundlesReadBack)
{
    // The arguments cover a float, a negative integer, a string and a type without data. "abcd"
    // fills four bytes exactly, so its ending zero needs four more, and T must come back as 1 from
    // its tag alone.
    const OscMessage message { "/tolvane/input/1/2/volume", { A::real (-6.5f), A::integer (-3), A::string ("abcd"), number ('T', 1) } };
    const auto bytes = encodeOsc (message);
    // Each part is padded to a multiple of 4. The address has 25 characters and takes 28 bytes,
    // the tags ",fisT" take 8 and the arguments 4 + 4 + 8, which makes 52.
    ASSERT_EQ (bytes.size() % 4, 0u);

    const auto back = decodeOsc (bytes.data(), bytes.size());
    ASSERT_TRUE (back.has_value());
    ASSERT_EQ (back->size(), 1u);
    EXPECT_EQ ((*back)[0].address, message.address);
    ASSERT_EQ ((*back)[0].arguments.size(), 4u);
    EXPECT_EQ ((*back)[0].arguments[0].tag, 'f');
    EXPECT_FLOAT_EQ ((float) (*back)[0].arguments[0].number, -6.5f);
    EXPECT_EQ ((*back)[0].arguments[1].number, -3.0);
    EXPECT_EQ ((*back)[0].arguments[2].text, "abcd");
    EXPECT_EQ ((*back)[0].arguments[3].number, 1.0);

    // A bundle of two messages, one of them inside a nested bundle.
    auto outer = bundleOf ({ bytes, bundleOf ({ encodeOsc ({ "/tolvane/undo", {} }) }) });

    const auto both = decodeOsc (outer.data(), outer.size());
    ASSERT_TRUE (both.has_value());
    // Nesting leaves no trace in the result: the inner bundle's message follows the first one in
    // the same list.
    ASSERT_EQ (both->size(), 2u);
    EXPECT_EQ ((*both)[1].address, "/tolvane/undo");

    // A bundle element that claims more than there is spoils the whole bundle.
    outer[16 + 3] = (char) 0x7f;
    // Byte 19 is the lowest byte of the first element's length. It held 52 and now claims 127,
    // while fewer than 100 bytes follow. The undo in the second element is intact, yet it must not
    // be returned on its own.
    EXPECT_FALSE (decodeOsc (outer.data(), outer.size()).has_value());
}

TEST (OscWire, brokenPacketsAreRefused)
{
    // Takes ints so that a row can mix characters and numbers in one list; each is cut down to one
    // byte.
    const auto bytes = [] (std::initializer_list<int> values)
    {
        std::vector<char> out;
        for (const int v : values)
            out.push_back ((char) v);
        return out;
    };

    // Only the second row has a length that is not a multiple of 4. The others are padded, so what
    // must be caught is the flaw they are named for. "int cut short" has tags for two integers but
    // data for one. The blob's length is four 0xff bytes, -1 if read as signed and over four
    // billion if not, and it has to be refused under either reading.
    const std::vector<std::pair<const char*, std::vector<char>>> cases = {
        { "empty", {} },
        { "length not a multiple of 4", bytes ({ '/', 'a', 0, 0, ',' }) },
        { "address without a slash", bytes ({ 'a', 'b', 0, 0, ',', 0, 0, 0 }) },
        { "address without its zero", bytes ({ '/', 'a', 'b', 'c' }) },
        { "padding that is not zero", bytes ({ '/', 'a', 0, 'x', ',', 0, 0, 0 }) },
        { "type tags without a comma", bytes ({ '/', 'a', 0, 0, 'i', 0, 0, 0, 0, 0, 0, 1 }) },
        { "unknown type tag", bytes ({ '/', 'a', 0, 0, ',', 'q', 0, 0, 0, 0, 0, 1 }) },
        { "array tag", bytes ({ '/', 'a', 0, 0, ',', '[', 'i', ']', 0, 0, 0, 0, 0, 0, 0, 1 }) },
        { "int cut short", bytes ({ '/', 'a', 0, 0, ',', 'i', 'i', 0, 0, 0, 0, 1 }) },
        { "bytes after the arguments", bytes ({ '/', 'a', 0, 0, ',', 'i', 0, 0, 0, 0, 0, 1, 0, 0, 0, 0 }) },
        { "string running off the end", bytes ({ '/', 'a', 0, 0, ',', 's', 0, 0, 'a', 'b', 'c', 'd' }) },
        { "blob longer than the packet", bytes ({ '/', 'a', 0, 0, ',', 'b', 0, 0, (char) 0xff, (char) 0xff, (char) 0xff, (char) 0xff }) },
        { "bundle without its time tag", bytes ({ '#', 'b', 'u', 'n', 'd', 'l', 'e', 0 }) },
        { "bundle element of length 0", bytes ({ '#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0 }) },
    };

    for (const auto& [name, packet] : cases)
        EXPECT_FALSE (decodeOsc (packet.data(), packet.size()).has_value()) << name;

    // Bundles nested past any sensible depth are refused rather than followed.
    auto nested = encodeOsc ({ "/tolvane/undo", {} });
    // Each turn adds a header of 16 bytes and a length of 4, so the packet stays well formed and
    // its depth alone can be the reason to refuse it. A bundle inside a bundle is accepted above,
    // so the limit lies between 2 and 19 levels.
    for (int depth = 0; depth < 20; ++depth)
        nested = bundleOf ({ nested });
    EXPECT_FALSE (decodeOsc (nested.data(), nested.size()).has_value());
}
} // namespace
} // namespace tl::remote
