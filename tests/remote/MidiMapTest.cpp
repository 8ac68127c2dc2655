/*
 * Drives a MidiMap by hand with raw MIDI bytes and explicit times, so that learning, driving,
 * feedback and storage are checked without ports or a message loop. Three shared targets are used
 * throughout; feed() passes one message to receive(), and learnedMap() returns a map with all
 * three already bound. Learning runs in the order learn(), messages, then tick() with a time late
 * enough to settle a control that may still get a second half. The last tests cover the text form
 * of the bindings and the free functions that find a target in a layout and turn positions into
 * decibels.
 */
#include "remote/MidiMap.h"

#include <gtest/gtest.h>

namespace tl::remote
{
namespace
{
using Control = MidiTarget::Control;
using Kind = MidiSource::Kind;
using Act = MidiAction::Kind;

// The number is a channel counted from 0, so this is the second channel of the device whose UID is
// "mic".
const MidiTarget fader { Control::inputVolume, "mic", 1 };
const MidiTarget trim { Control::inputTrim, "mic", 0 };
const MidiTarget mute { Control::outputMute, "spk", 0 };

/** Feeds one message; `at` is the time in ms. */
std::vector<MidiAction> feed (MidiMap& map, std::vector<std::uint8_t> bytes, double at = 0.0, const std::string& port = "Box")
{
    return map.receive (port, bytes.data(), (int) bytes.size(), at);
}

/** The fader learned as the 14-bit pair CC 7/39, the mute as note 36 on
    channel 2, the trim as CC 74. */
MidiMap learnedMap()
{
    // The order matters: learn() takes the next fitting control, so each target gets its message
    // before the next one is learned. CC 39 comes 1 ms after CC 7 and completes the pair, and
    // neither the note nor CC 74 has to wait, so no tick() is needed.
    MidiMap map;
    map.learn (fader);
    feed (map, { 0xb0, 7, 0 }, 0);
    feed (map, { 0xb0, 39, 0 }, 1);
    map.learn (mute);
    feed (map, { 0x91, 36, 127 });
    map.learn (trim);
    feed (map, { 0xb0, 74, 0 });
    return map;
}

TEST (MidiMap, learningTakesTheNextControlAndPairsOf14Bits)
{
    struct Case
    {
        const char* what;
        MidiTarget target;
        std::vector<std::vector<std::uint8_t>> messages; ///< 1 ms apart
        double settleAt;                                 ///< when tick() is called
        // Empty when nothing may be bound once tick() has run.
        std::optional<MidiSource> bound;
    };

    // The low four bits of the status byte are the channel, counted from 0, so 0xb2 is expected as
    // channel 2. A controller below 32 can have a second half 32 higher, here 7 + 32 = 39. That is
    // why CC 7 alone is still open at 100 ms and 7-bit by 1000 ms, while CC 70 is bound after 1
    // ms.
    const std::vector<Case> cases = {
        { "CC 7 alone", fader, { { 0xb2, 7, 100 } }, 1000, MidiSource { "Box", 2, Kind::cc7, 7 } },
        { "CC 7 then its pair CC 39", fader, { { 0xb0, 7, 100 }, { 0xb0, 39, 3 } }, 1000, MidiSource { "Box", 0, Kind::cc14, 7 } },
        { "CC 7 then CC 39 on another channel", fader, { { 0xb0, 7, 100 }, { 0xb1, 39, 3 } }, 1000, MidiSource { "Box", 0, Kind::cc7, 7 } },
        { "CC 7 waits for a pair until the window passes", fader, { { 0xb0, 7, 100 } }, 100, std::nullopt },
        { "CC 70 needs no pair", trim, { { 0xb0, 70, 1 } }, 1, MidiSource { "Box", 0, Kind::cc7, 70 } },
        { "a note for a switch", mute, { { 0x93, 36, 127 } }, 1, MidiSource { "Box", 3, Kind::note, 36 } },
        { "a note is no fader", fader, { { 0x90, 36, 127 } }, 1000, std::nullopt },
        { "releases, pitch bend and clock teach nothing", mute, { { 0x80, 36, 0 }, { 0x90, 36, 0 }, { 0xe0, 0, 64 }, { 0xf8 } }, 1000, std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MidiMap map;
        map.learn (c.target);
        double at = 0.0;

        for (const auto& m : c.messages)
            feed (map, m, at++);

        map.tick (c.settleAt);
        const auto* binding = map.bindingOf (c.target);
        // This has to stop the test on a mismatch, because the binding is dereferenced below when
        // one is expected.
        ASSERT_EQ (binding != nullptr, c.bound.has_value());

        if (c.bound)
        {
            EXPECT_EQ (binding->source, *c.bound);
            EXPECT_FALSE (map.learningTarget().has_value());
        }
    }
}

TEST (MidiMap, boundControlsDriveTheirTargetsAndASourceDrivesOnlyOne)
{
    auto map = learnedMap();

    // A 14-bit value: the first half starts it, the second completes it.
    auto a = feed (map, { 0xb0, 7, 0x40 });
    ASSERT_EQ (a.size(), 1u);
    EXPECT_EQ (a[0].kind, Act::setLevel);
    // 16383 is the largest 14-bit value. The first half alone counts with its low bits as 0, 0x40
    // << 7 = 8192 or about 0.50003; the second half then makes it 8192 + 127 = 8319, about
    // 0.50778.
    EXPECT_NEAR (a[0].position, (0x40 << 7) / 16383.0f, 1e-6);
    a = feed (map, { 0xb0, 39, 0x7f });
    ASSERT_EQ (a.size(), 1u);
    EXPECT_NEAR (a[0].position, ((0x40 << 7) | 0x7f) / 16383.0f, 1e-6);

    a = feed (map, { 0xb0, 74, 127 });
    ASSERT_EQ (a.size(), 1u);
    EXPECT_TRUE (a[0].target == trim);
    EXPECT_FLOAT_EQ (a[0].position, 1.0f);

    a = feed (map, { 0x91, 36, 90 });
    ASSERT_EQ (a.size(), 1u);
    EXPECT_EQ (a[0].kind, Act::toggle);
    EXPECT_TRUE (feed (map, { 0x81, 36, 0 }).empty()) << "the release does not toggle back";
    // A source is port, channel, kind and number together, so the same CC 74 from another port or
    // on the next channel drives nothing.
    EXPECT_TRUE (feed (map, { 0xb0, 74, 127 }, 0, "Other port").empty());
    EXPECT_TRUE (feed (map, { 0xb1, 74, 127 }).empty());

    // Program change N asks for the Nth preset, learning or not.
    a = feed (map, { 0xc0, 5 });
    ASSERT_EQ (a.size(), 1u);
    EXPECT_EQ (a[0].kind, Act::program);
    EXPECT_EQ (a[0].program, 5);

    // CC 74 learned for the mute leaves the trim unbound.
    map.learn (mute);
    feed (map, { 0xb0, 74, 0 });
    EXPECT_EQ (map.bindingOf (trim), nullptr);
    EXPECT_EQ (map.bindingOf (mute)->source.number, 74);
    // The mute gave up note 36 for CC 74 and the trim lost its only source, which leaves the fader
    // and the mute of the three bindings.
    EXPECT_EQ (map.bindings.size(), 2u);
    // The result tells whether there was a binding to remove, so the second call returns false.
    EXPECT_TRUE (map.forget (mute));
    EXPECT_FALSE (map.forget (mute));
}

TEST (MidiMap, feedbackShowsChangesFromElsewhereButNeverEchoesTheController)
{
    auto map = learnedMap();

    // The fader moved on the controller: the patchbay takes the value, and
    // sending it back would fight the hand on a motor fader.
    feed (map, { 0xb0, 7, 100 });
    feed (map, { 0xb0, 39, 5 });
    // The two halves add up to 100 * 128 + 5 = 12805, and the same 12805 / 16383 is reported back,
    // so the controller already shows it.
    EXPECT_TRUE (map.feedback (fader, ((100 << 7) | 5) / 16383.0f).empty());

    // Moved from elsewhere: both halves of the pair go out.
    const auto moved = map.feedback (fader, 1.0f);
    // Position 1.0 is 16383, which splits into 127 and 127; the high half goes out before the low
    // one.
    ASSERT_EQ (moved.size(), 2u);
    EXPECT_EQ (moved[0].port, "Box");
    EXPECT_EQ (moved[0].bytes, (std::vector<std::uint8_t> { 0xb0, 7, 127 }));
    EXPECT_EQ (moved[1].bytes, (std::vector<std::uint8_t> { 0xb0, 39, 127 }));
    EXPECT_TRUE (map.feedback (fader, 1.0f).empty()) << "the same value is sent once";

    // Half of 127 is 63.5, which goes out rounded up to 64.
    EXPECT_EQ (map.feedback (trim, 0.5f)[0].bytes, (std::vector<std::uint8_t> { 0xb0, 74, 64 }));
    // A note's light: on as note-on 127, off as velocity 0.
    EXPECT_EQ (map.feedback (mute, 1.0f)[0].bytes, (std::vector<std::uint8_t> { 0x91, 36, 127 }));
    EXPECT_EQ (map.feedback (mute, 0.0f)[0].bytes, (std::vector<std::uint8_t> { 0x91, 36, 0 }));
    // Nothing is bound to this limiter, so there is no source to send its value to.
    EXPECT_TRUE (map.feedback ({ Control::outputLimiter, "spk", 0 }, 1.0f).empty());
}

TEST (MidiMap, bindingsSurviveTheirTextAndBadLinesAreSkipped)
{
    MidiMap map;
    // Spaces also part the fields of a line, so a UID with a space and a percent sign and a port
    // name with spaces show that names come back whole.
    map.bindings = { { { Control::inputVolume, "USB Mic %1", 3 }, { "Fader Box MIDI 1", 2, Kind::cc14, 7 }, -1 },
                     { { Control::outputLimiter, "spk", 0 }, { "Pads", 9, Kind::note, 36 }, -1 } };

    MidiMap back;
    // The added lines fail for different reasons: MIDI channel 16 is past 15, a 14-bit pair cannot
    // start at 40 because first halves lie in 0 to 31, "bogus" has no fields, one line is empty,
    // and a target channel of -1 is below 0. The two good lines before them must still be read.
    back.fromText (map.toText() + "inputVolume x 0 Box 16 cc7 7\noutputMute x 0 Box 0 cc14 40\nbogus\n\ninputTrim x -1 Box 0 cc7 1\n");
    ASSERT_EQ (back.bindings.size(), 2u);
    EXPECT_TRUE (back.bindings[0].target == map.bindings[0].target);
    EXPECT_EQ (back.bindings[0].source, map.bindings[0].source);
    EXPECT_EQ (back.bindings[1].source, map.bindings[1].source);
}

TEST (MidiMap, targetsFollowTheirDevicesAcrossLayouts)
{
    core::Layout layout;
    layout.inputs = { { "synth", "Synth", std::vector<core::InputChannel> (2) }, { "mic", "Mic", std::vector<core::InputChannel> (2) } };
    layout.outputUid = "spk";
    layout.outputs.resize (2);

    // The pair is the device's index in the layout and the channel; an output has -1 as its
    // device. The microphone is listed second here, so it is found by UID at index 1.
    EXPECT_EQ (placeOf (fader, layout), (std::pair { 1, 1 }));
    EXPECT_EQ (placeOf (mute, layout), (std::pair { -1, 0 }));
    // Channel 2 would be a third channel, and the microphone has two. The next target names a
    // device that is not the layout's output.
    EXPECT_FALSE (placeOf ({ Control::inputMute, "mic", 2 }, layout).has_value());
    EXPECT_FALSE (placeOf ({ Control::outputMute, "other", 0 }, layout).has_value());

    // A volume's travel runs from -60 dB at the bottom to 6 dB at the top, and a trim has 0 dB at
    // its middle.
    EXPECT_FLOAT_EQ (levelDb (Control::inputVolume, 0.0f), -60.0f);
    EXPECT_FLOAT_EQ (levelDb (Control::inputVolume, 1.0f), 6.0f);
    EXPECT_FLOAT_EQ (levelDb (Control::inputTrim, 0.5f), 0.0f);
    // Checked as a round trip, so it holds whatever decibel value lies in between.
    EXPECT_FLOAT_EQ (levelPosition (Control::outputVolume, levelDb (Control::outputVolume, 0.25f)), 0.25f);
}
} // namespace
} // namespace tl::remote
