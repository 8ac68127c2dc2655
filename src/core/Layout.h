#pragma once

#include <string>
#include <vector>

namespace tl::core
{
/** One input channel's settings. */
struct InputChannel
{
    float trimDb = 0.0f;   ///< −24 … +24
    float volumeDb = 0.0f; ///< −60 … +6; −60 means off
    bool muted = false;
    int pair = -1;         ///< partner index when this is the first channel of a stereo pair
    bool hidden = false;
};

/** One output channel's settings. */
struct OutputChannel
{
    float volumeDb = 0.0f; ///< −60 … +6; −60 means off
    bool muted = false;
    bool limiter = false;
    int pair = -1;
    bool hidden = false;
};

/** An input device taking part in the layout, known by its CoreAudio UID. */
struct InputDevice
{
    std::string uid;
    std::string name;
    std::vector<InputChannel> channels;
};

/** One connection from an input channel to an output channel. */
struct Route
{
    int device = 0;
    int channel = 0;
    int output = 0;

    bool operator== (const Route& other) const noexcept
    {
        return device == other.device && channel == other.channel && output == other.output;
    }
    bool operator!= (const Route& other) const noexcept { return ! (*this == other); }
};

/** A single channel or a stereo pair, derived from the channels on demand. */
struct Strip
{
    int channel = -1;  ///< first channel
    int channel2 = -1; ///< second channel of a stereo strip, −1 for a single strip
    bool hidden = false;

    bool isStereo() const noexcept { return channel2 >= 0; }
};

/** The whole routing state that a user edits and that presets store.
    A plain copyable value; message thread only. */
struct Layout
{
    std::vector<InputDevice> inputs;
    std::string outputUid;
    std::string outputName;
    std::vector<OutputChannel> outputs;
    std::vector<Route> routes;

    std::vector<Strip> inputStrips (int device) const;
    std::vector<Strip> outputStrips() const;

    /** Whether any route joins the input strip starting at inChannel to the
        output strip starting at outChannel. */
    bool connected (int device, int inChannel, int outChannel) const;

    /** Replaces the cable between two strips: removes it, and with `on` adds it anew. */
    void connect (int device, int inChannel, int outChannel, bool on);

    /** Makes two channels of an input device one stereo strip, keeping their cables. */
    void pairInputs (int device, int a, int b);

    /** Makes two output channels one stereo strip, keeping their cables. */
    void pairOutputs (int a, int b);

    /** The text form ("Tolvane layout 1" …). */
    std::string toText() const;

    /** Replaces this layout with the one in `text`. On failure the layout is
        left empty and the result is false. Levels are clamped to their ranges;
        no non-finite level gets through: an infinity reads as the end of the
        range it points at and NaN as 0 dB. */
    bool fromText (const std::string& text);
};

/** The first line of every layout text. */
inline constexpr const char* layoutHeader = "Tolvane layout 1";

/** The most channels one device line of a layout text may announce. */
inline constexpr int maxTextChannels = 4096;
} // namespace tl::core
