/*
 * Checks how a Layout folds channels into single and stereo strips, and how connecting and pairing
 * rewrite its route list. Small helpers build channels that differ from their defaults only in the
 * pair value and reduce strips to their two channel ends, so tables of cases can be compared
 * directly. Routes are compared as ordered lists, which fixes where rebuilt cables land as well as
 * what they contain. Table cases each build a fresh layout, so nothing carries over between them.
 */
#include "core/Layout.h"

#include <gtest/gtest.h>

using namespace tl::core;

namespace
{
using Pairs = std::vector<int>;
using StripEnds = std::vector<std::pair<int, int>>;

// A single strip shows -1 as its second end. The hidden flag is not carried over, so it needs a
// check of its own.
StripEnds endsOf (const std::vector<Strip>& strips)
{
    StripEnds ends;

    for (auto& s : strips)
        ends.emplace_back (s.channel, s.channel2);

    return ends;
}

InputDevice inputWithPairs (const Pairs& pairs)
{
    InputDevice d { "UID-IN", "Interface", {} };

    for (auto p : pairs)
    {
        InputChannel c;
        // Stored without any check, so a test can plant pairs that point at the channel itself,
        // below it or past the end.
        c.pair = p;
        d.channels.push_back (c);
    }

    return d;
}

std::vector<OutputChannel> outputsWithPairs (const Pairs& pairs)
{
    std::vector<OutputChannel> outs;

    for (auto p : pairs)
    {
        OutputChannel c;
        c.pair = p;
        outs.push_back (c);
    }

    return outs;
}

/** Input strips {0, 1}, {2}, {3}; output strips {0}, {1}, {2}, {3}, {4, 5}. */
Layout studio()
{
    Layout l;
    // Only the lower channel of a stereo strip names its partner; the upper one keeps -1.
    l.inputs.push_back (inputWithPairs ({ 1, -1, -1, -1 }));
    l.outputUid = "UID-OUT";
    l.outputs = outputsWithPairs ({ -1, -1, -1, -1, 5, -1 });
    return l;
}
} // namespace

TEST (Layout, foldsChannelsIntoStrips)
{
    struct Case
    {
        const char* what;
        Pairs pairs;
        StripEnds strips;
    };

    // A pair holds only if it points above the channel's own index and below the channel count.
    // With { 1, 2, -1 } channel 1 heads a pair of its own, so channel 0 stays single; with { 2, 2,
    // -1 } the lower channel claims 2 first and channel 1 is left single.
    const Case cases[] = {
        { "neighbours", { 1, -1, -1, -1 }, { { 0, 1 }, { 2, -1 }, { 3, -1 } } },
        { "partner is itself a first channel", { 1, 2, -1 }, { { 0, -1 }, { 1, 2 } } },
        { "two channels name one partner", { 2, 2, -1 }, { { 0, 2 }, { 1, -1 } } },
        { "apart, with singles between", { 3, -1, -1, -1 }, { { 0, 3 }, { 1, -1 }, { 2, -1 } } },
        { "pair equal to own index", { 0, -1 }, { { 0, -1 }, { 1, -1 } } },
        { "pair below own index", { -1, 0 }, { { 0, -1 }, { 1, -1 } } },
        { "pair at the channel count", { 2, -1 }, { { 0, -1 }, { 1, -1 } } },
        { "pair beyond the channel count", { 9, -1 }, { { 0, -1 }, { 1, -1 } } },
        { "pair below -1", { -7, -1 }, { { 0, -1 }, { 1, -1 } } },
        { "no channels", {}, {} },
    };

    for (auto& c : cases)
    {
        Layout l;
        l.inputs.push_back (inputWithPairs (c.pairs));
        l.outputs = outputsWithPairs (c.pairs);

        // The same pairs go through inputs and outputs, so the two sides cannot drift apart in how
        // they fold.
        EXPECT_EQ (endsOf (l.inputStrips (0)), c.strips) << c.what;
        EXPECT_EQ (endsOf (l.outputStrips()), c.strips) << c.what << " (outputs)";
    }
}

TEST (Layout, stripTakesHiddenFromItsFirstChannel)
{
    Layout l;
    l.inputs.push_back (inputWithPairs ({ 1, -1, -1 }));
    // Channel 1 is the second end of {0, 1}, so this flag must not show in the strip; channel 2
    // stands alone, so its flag must.
    l.inputs[0].channels[1].hidden = true;
    l.inputs[0].channels[2].hidden = true;

    const auto strips = l.inputStrips (0);
    ASSERT_EQ (strips.size(), 2u);
    EXPECT_FALSE (strips[0].hidden);
    EXPECT_TRUE (strips[1].hidden);
}

TEST (Layout, inputStripsOfAMissingDeviceAreEmpty)
{
    const auto l = studio();
    EXPECT_TRUE (l.inputStrips (-1).empty());
    EXPECT_TRUE (l.inputStrips (1).empty());
}

TEST (Layout, connectedNamesStripsByTheirFirstChannel)
{
    auto l = studio();
    // A route holds device, input channel and output channel. This one joins only the second input
    // channel to output 4, yet one such route is enough for the strips 0 and 4 to count as
    // connected.
    l.routes = { { 0, 1, 4 } };

    EXPECT_TRUE (l.connected (0, 0, 4));
    EXPECT_FALSE (l.connected (0, 1, 4)) << "channel 1 is the second channel of {0, 1}";
    EXPECT_FALSE (l.connected (0, 0, 5)) << "output 5 is the second channel of {4, 5}";
    EXPECT_FALSE (l.connected (0, 2, 4));
    EXPECT_FALSE (l.connected (1, 0, 4));
    EXPECT_FALSE (l.connected (-1, 0, 4));
    EXPECT_FALSE (l.connected (0, 0, 6));
}

TEST (Layout, connectFollowsTheWidthRule)
{
    struct Case
    {
        const char* what;
        int in, out;
        std::vector<Route> routes;
    };

    // Equal widths are joined channel by channel. A single input feeds both sides of a stereo
    // output, and both sides of a stereo input feed a single output.
    const Case cases[] = {
        { "single to single", 2, 0, { { 0, 2, 0 } } },
        { "stereo to stereo", 0, 4, { { 0, 0, 4 }, { 0, 1, 5 } } },
        { "single to stereo", 2, 4, { { 0, 2, 4 }, { 0, 2, 5 } } },
        { "stereo to single", 0, 3, { { 0, 0, 3 }, { 0, 1, 3 } } },
    };

    for (auto& c : cases)
    {
        auto l = studio();
        l.connect (0, c.in, c.out, true);
        EXPECT_EQ (l.routes, c.routes) << c.what;
        EXPECT_TRUE (l.connected (0, c.in, c.out)) << c.what;

        l.connect (0, c.in, c.out, true);
        EXPECT_EQ (l.routes, c.routes) << c.what << ": connecting again keeps one set";

        l.connect (0, c.in, c.out, false);
        EXPECT_TRUE (l.routes.empty()) << c.what;
    }
}

TEST (Layout, connectReplacesOnlyItsOwnCable)
{
    auto l = studio();
    // The route { 0, 1, 5 } is half of the cable from strip {0, 1} to strip {4, 5}, so it has to
    // go before the full cable is appended; otherwise it would be listed twice.
    l.routes = { { 0, 3, 0 }, { 0, 1, 5 }, { 0, 2, 1 } };

    l.connect (0, 0, 4, true);
    EXPECT_EQ (l.routes, (std::vector<Route> { { 0, 3, 0 }, { 0, 2, 1 }, { 0, 0, 4 }, { 0, 1, 5 } }))
        << "a partial stereo cable is rebuilt whole at the end; the other routes keep their order";

    const auto before = l.routes;
    l.connect (0, 3, 1, false);
    EXPECT_EQ (l.routes, before) << "removing a cable that is not there changes nothing";
}

TEST (Layout, connectIgnoresWhatNamesNoStrip)
{
    struct Case
    {
        int device, in, out;
    };

    // Channel 1 and output 5 exist but are second channels, so they name no strip; the other cases
    // use an index outside the devices, the four inputs or the six outputs.
    const Case cases[] = {
        { 0, 1, 0 }, { 0, 0, 5 }, { 1, 0, 0 }, { -1, 0, 0 }, { 0, 4, 0 }, { 0, 0, 6 }, { 0, -1, 0 }
    };

    for (auto& c : cases)
    {
        auto l = studio();
        l.connect (c.device, c.in, c.out, true);
        EXPECT_TRUE (l.routes.empty()) << c.device << " " << c.in << " " << c.out;
    }
}

TEST (Layout, pairInputsKeepsCables)
{
    Layout l;
    l.inputs.push_back (inputWithPairs ({ -1, -1, -1 }));
    l.outputs = outputsWithPairs ({ -1, -1, -1 });
    l.routes = { { 0, 2, 2 }, { 0, 0, 0 }, { 0, 1, 1 } };

    // Outputs 0 and 1 are single, so each needs both channels of the new strip: two routes become
    // four. They move behind the untouched { 0, 2, 2 }.
    l.pairInputs (0, 0, 1);

    EXPECT_EQ (endsOf (l.inputStrips (0)), (StripEnds { { 0, 1 }, { 2, -1 } }));
    EXPECT_EQ (l.routes, (std::vector<Route> { { 0, 2, 2 }, { 0, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, { 0, 1, 1 } }))
        << "each output either channel fed is now fed by both";
}

TEST (Layout, pairInputsCopiesTheLowerChannelsSettings)
{
    // Both argument orders must give the same result, because the lower index decides whose
    // settings win, not the first argument.
    for (auto [a, b] : { std::pair { 1, 3 }, std::pair { 3, 1 } })
    {
        Layout l;
        l.inputs.push_back (inputWithPairs ({ -1, -1, -1, -1 }));
        auto& ch = l.inputs[0].channels;
        // Channels 1 and 3 differ in every field but pair, so a setting that was not copied shows
        // up below.
        ch[1] = { 6.0f, -12.5f, true, -1, true };
        ch[3] = { -3.0f, 2.0f, false, -1, false };

        l.pairInputs (0, a, b);

        EXPECT_EQ (endsOf (l.inputStrips (0)), (StripEnds { { 0, -1 }, { 1, 3 }, { 2, -1 } })) << a << "," << b;
        EXPECT_EQ (ch[1].pair, 3);
        // The pair value is left out of the copy; copied along, it would make channel 3 name
        // itself.
        EXPECT_EQ (ch[3].pair, -1);
        EXPECT_EQ (ch[3].trimDb, 6.0f);
        EXPECT_EQ (ch[3].volumeDb, -12.5f);
        EXPECT_TRUE (ch[3].muted);
        EXPECT_TRUE (ch[3].hidden);
    }
}

TEST (Layout, pairingDoesNothingForInvalidChannels)
{
    struct Case
    {
        const char* what;
        int device, a, b;
    };

    // Studio channels: inputs {0, 1}, {2}, {3}; outputs {0} … {3}, {4, 5}.
    const Case inputCases[] = {
        { "same channel", 0, 2, 2 },
        { "already stereo as first", 0, 0, 2 },
        { "already stereo as second", 0, 1, 3 },
        { "channel beyond the device", 0, 2, 4 },
        { "negative channel", 0, -1, 2 },
        { "missing device", 1, 2, 3 },
        { "negative device", -1, 2, 3 },
    };

    for (auto& c : inputCases)
    {
        auto l = studio();
        l.routes = { { 0, 2, 0 } };
        // The text covers settings, pairs and routes, so one comparison shows a change to any of
        // them.
        const auto before = l.toText();
        l.pairInputs (c.device, c.a, c.b);
        EXPECT_EQ (l.toText(), before) << c.what;
    }

    const Case outputCases[] = {
        { "same channel", 0, 2, 2 },
        { "already stereo as first", 0, 4, 3 },
        { "already stereo as second", 0, 5, 3 },
        { "channel beyond the device", 0, 3, 6 },
        { "negative channel", 0, -1, 2 },
    };

    for (auto& c : outputCases)
    {
        auto l = studio();
        l.routes = { { 0, 2, 3 } };
        const auto before = l.toText();
        l.pairOutputs (c.a, c.b);
        EXPECT_EQ (l.toText(), before) << c.what << " (outputs)";
    }
}

TEST (Layout, pairOutputsWithoutCablesOnlyCopiesSettings)
{
    auto l = studio();
    l.routes = { { 0, 2, 3 } };
    l.outputs[1] = { -6.0f, true, true, -1, true };

    // The lower channel is 1 although it comes second, so output 2 takes its settings. The only
    // cable ends at output 3 and must stay as it is.
    l.pairOutputs (2, 1);

    EXPECT_EQ (endsOf (l.outputStrips()), (StripEnds { { 0, -1 }, { 1, 2 }, { 3, -1 }, { 4, 5 } }));
    EXPECT_EQ (l.outputs[2].volumeDb, -6.0f);
    EXPECT_TRUE (l.outputs[2].muted);
    EXPECT_TRUE (l.outputs[2].limiter);
    EXPECT_TRUE (l.outputs[2].hidden);
    EXPECT_EQ (l.outputs[2].pair, -1);
    EXPECT_EQ (l.routes, (std::vector<Route> { { 0, 2, 3 } }));
}

TEST (Layout, pairOutputsKeepsCablesFromEveryDevice)
{
    auto l = studio();
    l.inputs.push_back (inputWithPairs ({ -1, -1 }));
    // Output 1 is fed by a single input of device 1, output 0 by the stereo strip of device 0.
    // Pairing must gather the cables of both outputs across both devices.
    l.routes = { { 1, 1, 1 }, { 0, 0, 0 }, { 0, 1, 0 }, { 0, 2, 3 } };

    l.pairOutputs (0, 1);

    EXPECT_EQ (l.routes, (std::vector<Route> { { 0, 2, 3 }, { 0, 0, 0 }, { 0, 1, 1 }, { 1, 1, 0 }, { 1, 1, 1 } }))
        << "a stereo input now feeds the pair channel by channel; a single one feeds both";
    EXPECT_TRUE (l.connected (0, 0, 0));
    EXPECT_TRUE (l.connected (1, 1, 0));
    // Channel 0 of device 1 had no cable before, so pairing the outputs must not give it one.
    EXPECT_FALSE (l.connected (1, 0, 0));
}

TEST (Layout, pairingIsNotTakenOverByAStalePartnerBelow)
{
    // Channel 0 names 2, which never held because channel 2 names a channel below itself.
    const Pairs pairs { 2, -1, 0 };

    Layout l;
    l.inputs.push_back (inputWithPairs (pairs));
    l.outputs = outputsWithPairs (pairs);
    l.routes = { { 0, 2, 0 } };

    // Pairing leaves channel 2 with no partner of its own, which would let channel 0's old claim
    // on it come first and win. The new strip {1, 2} holds only if that claim is put out of
    // effect.
    l.pairInputs (0, 1, 2);
    EXPECT_EQ (endsOf (l.inputStrips (0)), (StripEnds { { 0, -1 }, { 1, 2 } }));
    EXPECT_EQ (l.routes, (std::vector<Route> { { 0, 1, 0 }, { 0, 2, 0 } })) << "channel 2's cable is kept";

    l.pairOutputs (1, 2);
    EXPECT_EQ (endsOf (l.outputStrips()), (StripEnds { { 0, -1 }, { 1, 2 } }));
}
