#include "controller/PatchbayFixture.h"
#include "remote/Actions.h"

namespace tl::remote
{
namespace
{
using test::pumpFor;
using test::pumpUntil;

class ActionsTest : public test::PatchbayFixture
{
public:
    // What refers to the controller goes before it.
    void TearDown() override
    {
        remote.reset();
        test::PatchbayFixture::TearDown();
    }

    /** The studio running, with the synth's two channels one stereo strip. */
    Actions& actions()
    {
        auto& patchbay = running();
        patchbay.edit ([] (core::Layout& l) { l.pairInputs (1, 0, 1); });
        patchbay.undoManager.clearUndoHistory();
        remote = std::make_unique<Actions> (patchbay);
        return *remote;
    }

    /** The undo steps there are, counted by taking them back and doing them again. */
    int countSteps()
    {
        int n = 0;
        while (controller->undo())
            ++n;
        while (controller->redo()) {}
        return n;
    }

    std::unique_ptr<Actions> remote;
};

TEST_F (ActionsTest, aFaderStreamIsOneStepPerPauseClampedAndSaved)
{
    auto& a = actions();
    auto& layout = controller->layout;

    for (float dB = -1.0f; dB > -20.0f; dB -= 1.0f)
        a.setInputVolumeDb (0, 0, dB);
    a.setInputVolumeDb (0, 1, 40.0f); // clamped as the fader is

    EXPECT_TRUE (a.streamOpen());
    EXPECT_FLOAT_EQ (layout.inputs[0].channels[0].volumeDb, -19.0f);
    EXPECT_FLOAT_EQ (layout.inputs[0].channels[1].volumeDb, 6.0f);
    ASSERT_TRUE (pumpUntil ([&] { return ! a.streamOpen(); }, 5000));

    // A second stream after the pause is a step of its own.
    a.setOutputVolumeDb (1, -80.0f);
    ASSERT_TRUE (pumpUntil ([&] { return ! a.streamOpen(); }, 5000));
    EXPECT_FLOAT_EQ (layout.outputs[1].volumeDb, -60.0f);

    EXPECT_EQ (countSteps(), 2);
    EXPECT_EQ (controller->undoName(), "fader change");

    // Saved as every change is, once the save timer has run.
    ASSERT_TRUE (pumpUntil ([&] { return lastLayoutFile().loadFileAsString().contains ("-60.00"); }, 5000));
    controller->undo();
    EXPECT_FLOAT_EQ (layout.outputs[1].volumeDb, 0.0f);
    controller->undo();
    EXPECT_FLOAT_EQ (layout.inputs[0].channels[0].volumeDb, 0.0f);
    EXPECT_FLOAT_EQ (layout.inputs[0].channels[1].volumeDb, 0.0f);
}

TEST_F (ActionsTest, aStereoStripMovesAsOneAndSwitchesAreStepsOfTheirOwn)
{
    auto& a = actions();
    // Read afresh each time: undo replaces the layout's vectors.
    const auto pair = [this] (int c) -> const core::InputChannel& { return controller->layout.inputs[1].channels[(size_t) c]; };

    // The second channel of the pair addresses the whole strip, as the strip's fader does.
    a.setInputTrimDb (1, 1, 30.0f);
    EXPECT_FLOAT_EQ (pair (0).trimDb, 24.0f);
    EXPECT_FLOAT_EQ (pair (1).trimDb, 24.0f);

    // A mute in the middle of a stream ends the stream: three steps, not one.
    a.setInputMuted (1, 0, true);
    EXPECT_FALSE (a.streamOpen());
    EXPECT_TRUE (pair (0).muted && pair (1).muted);
    a.setInputTrimDb (1, 0, -3.0f);
    a.endStream();
    EXPECT_EQ (countSteps(), 3);

    controller->undo();
    EXPECT_FLOAT_EQ (pair (1).trimDb, 24.0f);
    controller->undo();
    EXPECT_FALSE (pair (0).muted || pair (1).muted);
    EXPECT_EQ (controller->redoName(), "mute");

    // Switches given the value they already have make no step.
    controller->redo();
    countSteps(); // back at the end of the history, muted
    a.setInputMuted (1, 1, true);
    a.setOutputLimiter (0, false);
    EXPECT_EQ (countSteps(), 3);
}

TEST_F (ActionsTest, routesJoinTheStripsHoldingTheChannels)
{
    auto& a = actions();
    auto& layout = controller->layout;

    a.setRoute (1, 1, 1, true); // the synth pair's second channel onto the second output: both lanes
    EXPECT_EQ (layout.routes.size(), 2u);
    EXPECT_TRUE (layout.connected (1, 0, 1));
    a.setRoute (1, 0, 1, true); // already there: nothing
    a.setRoute (0, 1, 0, true);
    a.setRoute (1, 1, 1, false);
    EXPECT_EQ (layout.routes.size(), 1u);
    EXPECT_TRUE (layout.connected (0, 1, 0));
    EXPECT_EQ (countSteps(), 3);
}

TEST_F (ActionsTest, presetsAreChosenFromTheListNeverByPath)
{
    auto& a = actions();
    a.setOutputMuted (0, true);
    ASSERT_TRUE (controller->savePreset ("Show"));
    a.setOutputMuted (0, false);
    ASSERT_TRUE (controller->savePreset ("Band"));

    // A file beside the Presets folder that a path could reach.
    folders::support().getChildFile ("Outside.tlpreset").replaceWithText (controller->layout.toText());

    for (const auto* name : { "../Outside", "Show/../../Outside", "", "Sho", "Show.tlpreset" })
        EXPECT_FALSE (a.loadPreset (name)) << name;

    EXPECT_TRUE (a.loadPreset ("show"));
    EXPECT_EQ (controller->currentPreset, "Show");
    EXPECT_TRUE (controller->layout.outputs[0].muted);

    EXPECT_TRUE (a.loadPresetAt (0)); // "Band" comes first in the menu
    EXPECT_EQ (controller->currentPreset, "Band");
    EXPECT_FALSE (a.loadPresetAt (2));
    EXPECT_FALSE (a.loadPresetAt (-1));
}
} // namespace
} // namespace tl::remote
