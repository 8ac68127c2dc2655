#include "controller/PatchbayFixture.h"
#include "remote/MidiSurfaces.h"

namespace tl::remote
{
namespace
{
using Control = MidiTarget::Control;

class MidiSurfacesTest : public test::PatchbayFixture
{
public:
    // What refers to the controller goes before it.
    void TearDown() override
    {
        midi.reset();
        actions.reset();
        test::PatchbayFixture::TearDown();
    }

    /** The studio running and MIDI surfaces on it with no ports opened. */
    MidiSurfaces& surfaces()
    {
        if (actions == nullptr)
            actions = std::make_unique<Actions> (running());

        midi = std::make_unique<MidiSurfaces> (*actions, false);
        midi->sendOut = [this] (const std::string& port, const std::vector<std::uint8_t>& bytes) { sent.push_back ({ port, bytes }); };
        return *midi;
    }

    std::unique_ptr<Actions> actions;
    std::unique_ptr<MidiSurfaces> midi;
    std::vector<MidiFeedback> sent;
};

TEST_F (MidiSurfacesTest, learnedControlsDriveTheStripsSendBackAndAreKeptByDevice)
{
    auto& m = surfaces();
    auto& layout = controller->layout;

    // Learn CC 20 for the synth's second channel and a pad for the speakers' first mute.
    m.learn (m.targetOf (Control::inputVolume, 1, 1));
    m.receive ("Box", juce::MidiMessage::controllerEvent (1, 20, 5));
    ASSERT_TRUE (test::pumpUntil ([&] { return ! m.map.learningTarget(); }, 5000)) << "a lone CC 20 settles as 7-bit";
    m.learn (m.targetOf (Control::outputMute, 0, 0));
    m.receive ("Box", juce::MidiMessage::noteOn (10, 36, (juce::uint8) 100));
    ASSERT_EQ (m.map.bindings.size(), 2u);

    m.receive ("Box", juce::MidiMessage::controllerEvent (1, 20, 127));
    EXPECT_FLOAT_EQ (layout.inputs[1].channels[1].volumeDb, 6.0f);
    m.receive ("Box", juce::MidiMessage::noteOn (10, 36, (juce::uint8) 100));
    EXPECT_TRUE (layout.outputs[0].muted);
    m.receive ("Box", juce::MidiMessage::noteOff (10, 36));
    m.receive ("Box", juce::MidiMessage::noteOn (10, 36, (juce::uint8) 100));
    EXPECT_FALSE (layout.outputs[0].muted) << "each press turns it the other way";

    // A change from elsewhere goes back to the output of the same name; the fader's own move does not.
    test::pumpFor (50); // the lights of the presses above
    sent.clear();
    controller->setInputVolumeDb (1, 1, -60.0f);
    ASSERT_TRUE (test::pumpUntil ([&] { return ! sent.empty(); }, 5000));
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].port, "Box");
    EXPECT_EQ (sent[0].bytes, (std::vector<std::uint8_t> { 0xb0, 20, 0 }));

    // The bindings are kept in their own file, by device UID: a layout with
    // the synth moved first still finds its strip.
    midi.reset();
    EXPECT_TRUE (folders::support().getChildFile ("Tolvane MIDI.settings").existsAsFile());
    controller->edit ([] (core::Layout& l) { std::swap (l.inputs[0], l.inputs[1]); });
    auto& again = surfaces();
    ASSERT_EQ (again.map.bindings.size(), 2u);
    again.receive ("Box", juce::MidiMessage::controllerEvent (1, 20, 0));
    EXPECT_FLOAT_EQ (layout.inputs[0].channels[1].volumeDb, -60.0f);
    EXPECT_EQ (layout.inputs[0].uid, "synth");

    again.forget (again.targetOf (Control::inputVolume, 0, 1));
    EXPECT_EQ (again.map.bindings.size(), 1u);
}

TEST_F (MidiSurfacesTest, programChangeLoadsThePresetAtThatPlaceInTheMenu)
{
    auto& m = surfaces();
    controller->setOutputMuted (1, true);
    ASSERT_TRUE (controller->savePreset ("B muted"));
    controller->setOutputMuted (1, false);
    ASSERT_TRUE (controller->savePreset ("A open"));

    m.receive ("Box", juce::MidiMessage::programChange (1, 1));
    EXPECT_EQ (controller->currentPreset, "B muted");
    EXPECT_TRUE (controller->layout.outputs[1].muted);
    m.receive ("Box", juce::MidiMessage::programChange (1, 0));
    EXPECT_EQ (controller->currentPreset, "A open");
    m.receive ("Box", juce::MidiMessage::programChange (1, 7)); // no eighth preset: nothing
    EXPECT_EQ (controller->currentPreset, "A open");
}
} // namespace
} // namespace tl::remote
