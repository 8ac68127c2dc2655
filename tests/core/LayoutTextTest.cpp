/*
 * Checks the text form of a Layout: toText writes it, and fromText reads it into an existing
 * object and leaves that object empty on failure. The text is a header, then device lines each
 * followed by as many channel lines as they announce, then routes. Reading is strict about counts,
 * required fields and block structure, but skips unknown lines, falls back on defaults for
 * optional fields and drops routes that do not fit. Several tests write, read and write again,
 * because text that has been through one read must not change any more.
 */
#include "core/Layout.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tl::core;

namespace
{
/** The header line followed by the given lines, each ended by "\n". */
std::string layoutText (std::initializer_list<std::string> lines)
{
    // Uses the shared constant, while the header tests below spell the line out, so a changed
    // header fails there and not in the many tests built on this helper.
    std::string text = std::string (layoutHeader) + "\n";

    for (auto& l : lines)
        text += l + "\n";

    return text;
}

/** One input device with two channels, a stereo output and a cable, so that a
    failed read has something to lose. */
Layout smallLayout()
{
    Layout l;
    l.inputs.push_back ({ "UID-IN-1", "USB Interface", { {}, {} } });
    l.outputUid = "UID-OUT-1";
    l.outputName = "Speakers";
    l.outputs.resize (2);
    l.routes = { { 0, 0, 0 } };
    return l;
}

// Covers the channels indirectly, since they live inside the devices. The caller's label goes into
// every message because the checks run in loops.
void expectEmpty (const Layout& l, const std::string& what)
{
    EXPECT_TRUE (l.inputs.empty()) << what;
    EXPECT_TRUE (l.outputUid.empty()) << what;
    EXPECT_TRUE (l.outputName.empty()) << what;
    EXPECT_TRUE (l.outputs.empty()) << what;
    EXPECT_TRUE (l.routes.empty()) << what;
}

/** Reads a text with one input device of one channel given by its fields. */
InputChannel readInputChannel (const std::string& fields, bool& ok)
{
    Layout l;
    // The text has no output line, which the reader accepts. Callers must look at ok first: a
    // failed read returns a default channel, which could pass for a correct result.
    ok = l.fromText (layoutText ({ "input A A 1", "  in " + fields }));
    return ok ? l.inputs[0].channels[0] : InputChannel {};
}

OutputChannel readOutputChannel (const std::string& fields, bool& ok)
{
    Layout l;
    // Needs no input device, since an output block can stand alone.
    ok = l.fromText (layoutText ({ "output B B 1", "  out " + fields }));
    return ok ? l.outputs[0] : OutputChannel {};
}
} // namespace

TEST (LayoutText, writesAndReadsTheSmallExample)
{
    Layout l;
    l.inputs.push_back ({ "UID-IN-1", "USB Interface", { {}, {}, {} } });
    l.inputs[0].channels[0].pair = 1;
    l.inputs[0].channels[2] = { 6.0f, -12.5f, true, -1, true };
    l.outputUid = "UID-OUT-1";
    l.outputName = "Speakers";
    l.outputs = { { 0.0f, false, true, 1, false }, { 0.0f, false, true, -1, false } };
    l.routes = { { 0, 0, 0 }, { 0, 1, 1 } };

    // An input line holds trim, volume, mute, a fourth field written as 0 here even for the paired
    // channel, hidden and the partner. An output line has no trim and carries the limiter after
    // mute. The partner is written one higher than it is stored, so pair 1 becomes 2 and -1
    // becomes 0. Decibels get two decimals.
    const std::string expected = "Tolvane layout 1\n"
                                 "input UID-IN-1 USB%20Interface 3\n"
                                 "  in 0.00 0.00 0 0 0 2\n"
                                 "  in 0.00 0.00 0 0 0 0\n"
                                 "  in 6.00 -12.50 1 0 1 0\n"
                                 "output UID-OUT-1 Speakers 2\n"
                                 "  out 0.00 0 1 0 0 2\n"
                                 "  out 0.00 0 1 0 0 0\n"
                                 "route 0 0 0\n"
                                 "route 0 1 1\n";
    EXPECT_EQ (l.toText(), expected);

    Layout back;
    ASSERT_TRUE (back.fromText (expected));
    // Comparing the text again covers the fields that are not checked one by one below.
    EXPECT_EQ (back.toText(), expected);
    EXPECT_EQ (back.inputs[0].name, "USB Interface");
    EXPECT_EQ (back.inputs[0].channels[0].pair, 1);
    EXPECT_EQ (back.inputs[0].channels[2].volumeDb, -12.5f);
    EXPECT_TRUE (back.inputs[0].channels[2].hidden);
    EXPECT_EQ (back.outputs[0].pair, 1);
    EXPECT_EQ (back.routes, l.routes);
}

TEST (LayoutText, emptyLayoutIsHeaderAndOutputLine)
{
    const Layout empty;
    // An empty UID or name is written as a lone "%", so the line keeps its number of fields. The
    // output line is written even without outputs.
    EXPECT_EQ (empty.toText(), "Tolvane layout 1\noutput % % 0\n");

    // Starts from a filled layout to show that a successful read replaces the old content instead
    // of adding to it.
    auto l = smallLayout();
    ASSERT_TRUE (l.fromText (empty.toText()));
    expectEmpty (l, "read back");
}

TEST (LayoutText, headerMustBeExact)
{
    struct Case
    {
        std::string text;
        bool accepted;
    };

    // Trailing spaces and carriage returns are ignored, which lets files with "\r\n" line ends
    // through, and the final newline may be absent. A trailing tab, a leading space or a blank
    // first line is refused.
    const Case cases[] = {
        { "Tolvane layout 1\n", true },
        { "Tolvane layout 1", true },
        { "Tolvane layout 1 \r\noutput % % 0\n", true },
        { "Tolvane layout 1\r\r  \n", true },
        { " Tolvane layout 1\n", false },
        { "Tolvane layout 2\n", false },
        { "tolvane layout 1\n", false },
        { "Tolvane  layout 1\n", false },
        { "Tolvane layout 1\t\n", false },
        { "\nTolvane layout 1\n", false },
        { "", false },
    };

    for (auto& c : cases)
    {
        Layout l;
        EXPECT_EQ (l.fromText (c.text), c.accepted) << '"' << c.text << '"';
    }
}

TEST (LayoutText, escapesNamesAndUidsByteForByte)
{
    struct Case
    {
        std::string value, token;
    };

    // Spaces, control bytes, 0x7F, bytes above it and the percent sign become "%" and two
    // upper-case hex digits, which keeps a name in one token on one line. "~" and "!" sit at the
    // edges of the range left as is. Escaping the percent sign matters for a name such as "%41",
    // which would otherwise read back as "A". The explicit length 5 keeps the bytes from the zero
    // byte on.
    const Case cases[] = {
        { "Studio Monitors 2", "Studio%20Monitors%202" },
        { "50%", "50%25" },
        { "M\xC3\xBCller", "M%C3%BCller" },
        { "", "%" },
        { "%", "%25" },
        { "tab\there\r\n", "tab%09here%0D%0A" },
        { std::string ("nul\0x", 5), "nul%00x" },
        { "\x7F~!", "%7F~!" },
        { "%41", "%2541" },
    };

    for (auto& c : cases)
    {
        Layout l;
        l.outputUid = c.value;
        l.inputs.push_back ({ c.value, c.value, {} });

        const auto text = l.toText();
        EXPECT_NE (text.find ("input " + c.token + " " + c.token + " 0\n"), std::string::npos) << text;
        // The output name is left empty, hence the lone "%" before the count.
        EXPECT_NE (text.find ("output " + c.token + " % 0\n"), std::string::npos) << text;

        Layout back;
        ASSERT_TRUE (back.fromText (text)) << text;
        EXPECT_EQ (back.inputs[0].uid, c.value);
        EXPECT_EQ (back.inputs[0].name, c.value);
        EXPECT_EQ (back.outputUid, c.value);
    }

    // Goes through all 256 byte values, including those the table above leaves out.
    std::string everyByte;

    for (int b = 0; b < 256; ++b)
        everyByte += static_cast<char> (b);

    Layout l;
    l.outputName = everyByte;
    Layout back;
    ASSERT_TRUE (back.fromText (l.toText()));
    EXPECT_EQ (back.outputName, everyByte);
}

TEST (LayoutText, unescapeKeepsStrayPercentSigns)
{
    struct Case
    {
        std::string token, value;
    };

    // Only "%" followed by two hex digits of either case is decoded; anything else stays as it
    // stands. In "%%41" the first sign is followed by "%4", so it is kept, and decoding resumes at
    // the second sign, giving "%A".
    const Case cases[] = {
        { "%41", "A" },   { "%4a", "J" },   { "%4A%4a", "JJ" },   { "ab%4", "ab%4" },
        { "ab%", "ab%" }, { "%G1", "%G1" }, { "%4G", "%4G" },     { "%%41", "%A" },
        { "%%", "%%" },   { "%2", "%2" },   { "100%25", "100%" },
    };

    for (auto& c : cases)
    {
        Layout l;
        // A count of 0 makes the text complete without channel lines.
        ASSERT_TRUE (l.fromText (layoutText ({ "input " + c.token + " x 0" }))) << c.token;
        EXPECT_EQ (l.inputs[0].uid, c.value) << c.token;
    }
}

TEST (LayoutText, readsInputChannelFields)
{
    struct Case
    {
        // Fields may be separated by tabs and carriage returns as well as spaces.
        std::string fields;
        float trim, volume;
        bool muted, hidden;
        // Zero-based as stored. A 4 in the text gives 3 here although the device has one channel:
        // reading does not check the partner against the count, folding into strips does.
        int pair;
    };

    // Three fields are required and three may follow. The optional ones are read up to the first
    // unreadable one, so in "0 0 0 x 1 4" neither hidden nor the partner is taken. A fourth field
    // of 1 pairs the channel with the next one, unless the sixth names a partner: "0 0 0 1 0 4"
    // gives 3, while "0 0 0 1 0 -3" falls back to 1.
    const Case cases[] = {
        { "3 -2 0", 3.0f, -2.0f, false, false, -1 },
        { "0 0 0 1", 0.0f, 0.0f, false, false, 1 },
        { "0 0 0 1 0 4", 0.0f, 0.0f, false, false, 3 },
        { "0 0 0 0 1 0", 0.0f, 0.0f, false, true, -1 },
        { "0 0 0 1 0 -3", 0.0f, 0.0f, false, false, 1 },
        { "0 0 0 0 0 -3", 0.0f, 0.0f, false, false, -1 },
        { "0 0 2 0 7 0", 0.0f, 0.0f, true, true, -1 },
        { "0 0 0 x 1 4", 0.0f, 0.0f, false, false, -1 },
        { "0 0 0 0 1 4 extra tokens", 0.0f, 0.0f, false, true, 3 },
        { "30 10 0", 24.0f, 6.0f, false, false, -1 },
        { "-30 -90 0", -24.0f, -60.0f, false, false, -1 },
        { "1e1 -1.5e1 0", 10.0f, -15.0f, false, false, -1 },
        { "+2.5 .5 +1", 2.5f, 0.5f, true, false, -1 },
        { "1.234 -3.999 0", 1.234f, -3.999f, false, false, -1 },
        { "0\t-6\r0", 0.0f, -6.0f, false, false, -1 },
    };

    for (auto& c : cases)
    {
        bool ok = false;
        const auto ch = readInputChannel (c.fields, ok);
        ASSERT_TRUE (ok) << c.fields;
        // Trim is limited to -24 to 24 and volume to -60 to 6, so "30 10 0" reads as 24 and 6
        // instead of failing.
        EXPECT_FLOAT_EQ (ch.trimDb, c.trim) << c.fields;
        EXPECT_FLOAT_EQ (ch.volumeDb, c.volume) << c.fields;
        // Flags count as set for values other than 1 too; the table has a mute of 2 and a hidden
        // of 7.
        EXPECT_EQ (ch.muted, c.muted) << c.fields;
        EXPECT_EQ (ch.hidden, c.hidden) << c.fields;
        EXPECT_EQ (ch.pair, c.pair) << c.fields;
    }
}

TEST (LayoutText, readsOutputChannelFields)
{
    struct Case
    {
        std::string fields;
        float volume;
        bool muted, limiter, hidden;
        int pair;
    };

    // Volume, mute and limiter are required here. The optional fields after them follow the same
    // rules as for inputs: "-3.5 0 1 1" pairs output 0 with 1, and a sixth field of 3 is stored as
    // 2.
    const Case cases[] = {
        { "-90 0 0", -60.0f, false, false, false, -1 },
        { "12 1 0", 6.0f, true, false, false, -1 },
        { "-3.5 0 1 1", -3.5f, false, true, false, 1 },
        { "0 0 0 0 1 3", 0.0f, false, false, true, 2 },
    };

    for (auto& c : cases)
    {
        bool ok = false;
        const auto ch = readOutputChannel (c.fields, ok);
        ASSERT_TRUE (ok) << c.fields;
        EXPECT_FLOAT_EQ (ch.volumeDb, c.volume) << c.fields;
        EXPECT_EQ (ch.muted, c.muted) << c.fields;
        EXPECT_EQ (ch.limiter, c.limiter) << c.fields;
        EXPECT_EQ (ch.hidden, c.hidden) << c.fields;
        EXPECT_EQ (ch.pair, c.pair) << c.fields;
    }
}

TEST (LayoutText, nonFiniteDecibelsBecomeRangeEndsOrTheDefault)
{
    struct Case
    {
        // Trim and volume have different ranges, so the same word gives different results: "inf"
        // is 24 as a trim and 6 as a volume.
        std::string trimAndVolume;
        float trim, volume;
    };

    // Infinities point at an end of the range; NaN says nothing, so the field keeps its default.
    const Case cases[] = {
        { "inf -inf", 24.0f, -60.0f },    { "-INF +Infinity", -24.0f, 6.0f }, { "nan -nan", 0.0f, 0.0f },
        { "NaN +NAN", 0.0f, 0.0f },       { "1e999 -1e999", 24.0f, -60.0f },  { "-1e400 1e400", -24.0f, 6.0f },
        { "1e-999 -1e-400", 0.0f, 0.0f },
    };

    // A number too large to represent, such as 1e999, acts like an infinity, and one too small,
    // such as 1e-999, becomes 0. Neither makes the read fail.
    for (auto& c : cases)
    {
        bool ok = false;
        const auto ch = readInputChannel (c.trimAndVolume + " 0", ok);
        ASSERT_TRUE (ok) << c.trimAndVolume;
        EXPECT_FLOAT_EQ (ch.trimDb, c.trim) << c.trimAndVolume;
        EXPECT_FLOAT_EQ (ch.volumeDb, c.volume) << c.trimAndVolume;
    }

    bool ok = false;
    // The expected 0 is also what the helper returns after a failed read, so ok has to be checked
    // as well. Each call sets it anew.
    EXPECT_FLOAT_EQ (readOutputChannel ("nan 0 0", ok).volumeDb, 0.0f);
    EXPECT_TRUE (ok);
    EXPECT_FLOAT_EQ (readOutputChannel ("-inf 0 0", ok).volumeDb, -60.0f);
    EXPECT_TRUE (ok);
}

TEST (LayoutText, failedReadLeavesTheLayoutEmpty)
{
    struct Case
    {
        const char* what;
        std::string text;
    };

    // A line that starts with a known word must be well formed, unlike an unknown line, which is
    // skipped. Counts must be whole numbers from 0 to 4096, and a block must receive exactly the
    // channels it announced before another block begins or the text ends. An output line may
    // appear only once.
    const Case cases[] = {
        { "no header", "input A A 0\n" },
        { "device count 4097", layoutText ({ "input A A 4097" }) },
        { "negative device count", layoutText ({ "input A A -1" }) },
        { "device count not a number", layoutText ({ "input A A two" }) },
        { "device count with a fraction", layoutText ({ "input A A 1.0" }) },
        { "device count beyond int", layoutText ({ "input A A 99999999999" }) },
        { "device line without count", layoutText ({ "input A A" }) },
        { "output line without name", layoutText ({ "output A" }) },
        { "output count 4097", layoutText ({ "output A A 4097" }) },
        { "new device while channels are outstanding",
          layoutText ({ "input A A 3", "  in 0 0 0", "  in 0 0 0", "input B B 0" }) },
        { "output while input channels are outstanding", layoutText ({ "input A A 1", "output B B 0" }) },
        { "input while output channels are outstanding", layoutText ({ "output B B 1", "input A A 0" }) },
        { "second output line", layoutText ({ "output B B 0", "output C C 0" }) },
        { "in line without a device", layoutText ({ "  in 0 0 0" }) },
        { "in line beyond the count", layoutText ({ "input A A 1", "  in 0 0 0", "  in 0 0 0" }) },
        { "out line without an output", layoutText ({ "  out 0 0 0" }) },
        { "in line without mute", layoutText ({ "input A A 1", "  in 0 0" }) },
        { "in line with a word for trim", layoutText ({ "input A A 1", "  in loud 0 0" }) },
        { "in line with a fractional mute", layoutText ({ "input A A 1", "  in 0 0 0.5" }) },
        { "in line with a trailing letter", layoutText ({ "input A A 1", "  in 0dB 0 0" }) },
        { "out line without limiter", layoutText ({ "output B B 1", "  out 0 0" }) },
        { "route with a word", layoutText ({ "route 0 x 0" }) },
        { "route with two fields", layoutText ({ "route 0 0" }) },
        { "text ends with input channels outstanding", layoutText ({ "input A A 2", "  in 0 0 0" }) },
        { "text ends with output channels outstanding", layoutText ({ "output B B 1" }) },
    };

    for (auto& c : cases)
    {
        // A filled layout is needed here: with an empty one, a reader that failed without clearing
        // would pass.
        auto l = smallLayout();
        EXPECT_FALSE (l.fromText (c.text)) << c.what;
        expectEmpty (l, c.what);
    }
}

TEST (LayoutText, toleratesLinesItDoesNotNeed)
{
    // Unknown and blank lines may even stand between the channel lines of a block. Keywords are
    // case-sensitive, so "Input B B 9" is skipped and neither opens a device nor interrupts the
    // one still waiting for its second channel.
    const auto text = layoutText ({
        "",
        "comment about this file",
        "input A A 2 trailing tokens",
        "route 0 0 0",
        "   \t\r",
        "  in 1 2 0",
        "Input B B 9",
        "  in 3 4 1",
        "output\tB\tB\t1",
        "  out -1 0 1",
        "route 0 1 0 and more",
    });

    Layout l;
    ASSERT_TRUE (l.fromText (text));
    ASSERT_EQ (l.inputs.size(), 1u);
    ASSERT_EQ (l.inputs[0].channels.size(), 2u);
    // The value 3 comes from the second "in" line, so the skipped lines between did not count as
    // channels.
    EXPECT_FLOAT_EQ (l.inputs[0].channels[1].trimDb, 3.0f);
    ASSERT_EQ (l.outputs.size(), 1u);
    EXPECT_TRUE (l.outputs[0].limiter);
    EXPECT_EQ (l.routes, (std::vector<Route> { { 0, 1, 0 } })) << "a route read before its channels is dropped";
}

TEST (LayoutText, dropsRoutesThatDoNotFitAndDuplicates)
{
    // The routes are well formed but name a channel, output or device that is not there, or repeat
    // an earlier route. They are dropped one by one while the read succeeds, unlike a route with a
    // missing or unreadable number.
    const auto text = layoutText ({
        "input A A 2",
        "  in 0 0 0",
        "  in 0 0 0",
        "output B B 2",
        "  out 0 0 0",
        "  out 0 0 0",
        "route 0 0 1",
        "route 0 5 1",
        "route 0 0 1",
        "route 1 0 0",
        "route -1 0 0",
        "route 0 -1 0",
        "route 0 1 2",
        "route 0 1 0",
    });

    Layout l;
    ASSERT_TRUE (l.fromText (text));
    EXPECT_EQ (l.routes, (std::vector<Route> { { 0, 0, 1 }, { 0, 1, 0 } }));
}

TEST (LayoutText, aDeviceNamedTwiceKeepsItsFirstEntryAndDropsTheLaterWithItsRoutes)
{
    // The repeated device's channel lines are still consumed, and the device
    // after it moves up one place, taking its routes along.
    const auto text = layoutText ({
        "input A First 2",
        "  in 3 0 0",
        "  in 0 0 0",
        "input A Again 3",
        "  in 9 0 1",
        "  in 0 0 0",
        "  in 0 0 0",
        "input C C 1",
        "  in 0 0 0",
        "input % Unnamed 1",
        "  in 0 0 0",
        "input % Unnamed 1",
        "  in 0 0 0",
        "output B B 2",
        "  out 0 0 0",
        "  out 0 0 0",
        "route 0 1 0",
        "route 1 2 1",
        "route 1 0 0",
        "route 2 0 1",
    });

    Layout l;
    ASSERT_TRUE (l.fromText (text));
    ASSERT_EQ (l.inputs.size(), 4u) << "devices without a UID are not one device";
    EXPECT_EQ (l.inputs[0].name, "First");
    ASSERT_EQ (l.inputs[0].channels.size(), 2u);
    // The repeated entry has trim 9 and is muted, so these two checks show that it did not
    // overwrite the first.
    EXPECT_FLOAT_EQ (l.inputs[0].channels[0].trimDb, 3.0f);
    EXPECT_FALSE (l.inputs[0].channels[0].muted);
    EXPECT_EQ (l.inputs[1].uid, "C");
    // Routes use the device numbers of the text. Device 1 there is the repeated one, so both of
    // its routes go, and device 2 becomes 1. "route 1 0 0" would also fit C at its new place, so
    // routes must be matched to devices before the numbers shift.
    EXPECT_EQ (l.routes, (std::vector<Route> { { 0, 1, 0 }, { 1, 0, 1 } }));

    Layout again;
    ASSERT_TRUE (again.fromText (l.toText()));
    EXPECT_EQ (again.toText(), l.toText());
}

TEST (LayoutText, acceptsUpTo4096ChannelsPerDevice)
{
    // The count is spelled out while the loop uses the constant, so the test fails if the two
    // differ. This is the largest count accepted; 4097 is among the failing cases above.
    std::string text = layoutText ({ "input A A 4096" });

    for (int i = 0; i < maxTextChannels; ++i)
        text += "  in 0 0 0\n";

    Layout l;
    ASSERT_TRUE (l.fromText (text));
    EXPECT_EQ (l.inputs[0].channels.size(), 4096u);
}

TEST (LayoutText, roundTripRoundsAndNormalises)
{
    Layout l;
    l.inputs.push_back ({ "A", "A", { {}, {} } });
    // Beyond two decimals the values are rounded, to 3.14 and -6.01. The pair of -5 names no
    // channel and comes back as -1.
    l.inputs[0].channels[0] = { 3.14159f, -6.006f, false, -5, false };
    l.inputs[0].channels[1].pair = 7; // invalid, but kept as written
    l.outputs.resize (1);
    l.outputs[0].volumeDb = -0.004f;
    // Input channel 2 and device 3 do not exist and one route is repeated, so a single route is
    // left after the round trip.
    l.routes = { { 0, 1, 0 }, { 0, 2, 0 }, { 0, 1, 0 }, { 3, 0, 0 } };

    Layout back;
    ASSERT_TRUE (back.fromText (l.toText()));
    EXPECT_FLOAT_EQ (back.inputs[0].channels[0].trimDb, 3.14f);
    EXPECT_FLOAT_EQ (back.inputs[0].channels[0].volumeDb, -6.01f);
    EXPECT_EQ (back.inputs[0].channels[0].pair, -1);
    EXPECT_EQ (back.inputs[0].channels[1].pair, 7);
    EXPECT_EQ (back.routes, (std::vector<Route> { { 0, 1, 0 } }));

    // The first trip may change values, the second must not: what was read back is already rounded
    // and normalised.
    Layout again;
    ASSERT_TRUE (again.fromText (back.toText()));
    EXPECT_EQ (again.toText(), back.toText());
}

TEST (LayoutText, writesTheLargestPairWithoutOverflow)
{
    Layout l;
    l.inputs.push_back ({ "A", "A", { {} } });
    // The partner is written one higher, and 2147483647 + 1 does not fit in an int, so the sum
    // needs a wider type.
    l.inputs[0].channels[0].pair = std::numeric_limits<int>::max();

    EXPECT_NE (l.toText().find ("  in 0.00 0.00 0 0 0 2147483648\n"), std::string::npos);

    Layout back;
    ASSERT_TRUE (back.fromText (l.toText())) << "an unreadable optional field counts as missing";
    // The written number is too large to read back as an int. A device count of that kind makes
    // the read fail because it is required; here the channel just ends up without a partner.
    EXPECT_EQ (back.inputs[0].channels[0].pair, -1);
}
