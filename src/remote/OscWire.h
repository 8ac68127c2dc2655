#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tl::remote
{
/** One argument of an OSC message, kept as its type tag and the value that
    tag carries; tags that carry nothing we use (blobs, MIDI, time tags) keep
    only the tag. */
struct OscArgument
{
    char tag = 'N';
    double number = 0.0; ///< i, h, f, d; T = 1, F = 0
    std::string text;    ///< s, S

    bool isNumber() const noexcept { return tag == 'i' || tag == 'h' || tag == 'f' || tag == 'd'; }
    bool isBool() const noexcept { return tag == 'T' || tag == 'F'; }

    static OscArgument integer (std::int32_t value) { return { 'i', (double) value, {} }; }
    static OscArgument real (float value) { return { 'f', (double) value, {} }; }
    static OscArgument string (std::string value) { return { 's', 0.0, std::move (value) }; }
};

struct OscMessage
{
    std::string address;
    std::vector<OscArgument> arguments;
};

/** The messages of one UDP packet: a message, or a bundle of them (nested
    bundles are opened; their time tags are not waited for, a surface wants
    its change now). Nothing when the packet breaks the OSC encoding anywhere:
    a bundle with one bad element is refused whole. Pure; any thread. */
std::optional<std::vector<OscMessage>> decodeOsc (const void* data, std::size_t size);

/** The packet for one message; arguments with tags other than i, f, s, T, F
    are not written. Pure; any thread. */
std::vector<char> encodeOsc (const OscMessage& message);
} // namespace tl::remote
