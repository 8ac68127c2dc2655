#include "controller/PatchbayFixture.h"

namespace tl
{
namespace
{
using test::pumpUntil;

struct PatchbayUndo : test::PatchbayFixture
{
    static void connect (Patchbay& patchbay, int device, int channel, int output)
    {
        patchbay.edit ([=] (core::Layout& l) { l.connect (device, channel, output, true); }, "new cable");
    }

    juce::String text() const { return controller->layout.toText(); }
};
} // namespace

TEST_F (PatchbayUndo, undoAndRedoGoThroughTheNormalPath)
{
    auto& patchbay = running();
    connect (patchbay, 1, 0, 1);
    ASSERT_EQ (patchbay.mix.routeMask[2].load(), 1u << 1);
    ASSERT_TRUE (pumpUntil ([&] { return lastLayoutFile().loadFileAsString().contains ("route"); }, 3000));

    test::BroadcastCounter broadcasts;
    patchbay.addChangeListener (&broadcasts);
    EXPECT_TRUE (patchbay.undo());

    EXPECT_EQ (patchbay.mix.routeMask[2].load(), 0u) << "the route table follows";
    EXPECT_TRUE (patchbay.isTimerRunning (Patchbay::saveTimer));
    EXPECT_TRUE (pumpUntil ([&] { return broadcasts.count > 0; }, 2000));
    EXPECT_TRUE (pumpUntil ([&] { return ! lastLayoutFile().loadFileAsString().contains ("route"); }, 3000))
        << "and the last layout is saved";
    EXPECT_TRUE (patchbay.session->running());

    EXPECT_TRUE (patchbay.redo());
    EXPECT_EQ (patchbay.mix.routeMask[2].load(), 1u << 1);
    patchbay.removeChangeListener (&broadcasts);
}

TEST_F (PatchbayUndo, aGestureIsOneStepAndAnEditAfterAnUndoClearsTheRedoSide)
{
    auto& patchbay = running();
    const auto start = text();

    patchbay.beginGesture();
    for (int i = 0; i < 40; ++i)
        patchbay.setOutputVolumeDb (0, -0.5f * (float) i);
    patchbay.endGesture();
    const auto dragged = text();
    EXPECT_EQ (patchbay.undoManager.getUndoDescriptions(), juce::StringArray ("fader change"));

    connect (patchbay, 0, 0, 0);
    EXPECT_TRUE (patchbay.undo());
    EXPECT_EQ (text(), dragged);
    EXPECT_EQ (patchbay.redoName(), "new cable");

    patchbay.setInputMuted (0, 1, true);
    EXPECT_TRUE (patchbay.redoName().isEmpty());
    EXPECT_FALSE (patchbay.redo());
    EXPECT_EQ (patchbay.undoManager.getUndoDescriptions(), juce::StringArray ("mute", "fader change"));

    EXPECT_TRUE (patchbay.undo());
    EXPECT_TRUE (patchbay.undo());
    EXPECT_EQ (text(), start);
    EXPECT_FALSE (patchbay.undo()) << "nothing left";
    EXPECT_EQ (text(), start);
}

TEST_F (PatchbayUndo, aHundredStepsAreKept)
{
    auto& patchbay = running();
    std::vector<juce::String> texts { text() };

    for (int i = 0; i < 120; ++i)
    {
        patchbay.setInputTrimDb (0, 0, (float) (i % 48) - 23.5f);
        texts.push_back (text());
    }

    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE (patchbay.undo()) << i;
    EXPECT_EQ (text(), texts[20]);
}

TEST_F (PatchbayUndo, aPresetLoadOrUndoInTheMiddleOfADragIsAStepOfItsOwn)
{
    auto& patchbay = running();
    connect (patchbay, 0, 0, 0);
    ASSERT_TRUE (patchbay.savePreset ("Cable"));
    patchbay.clearRoutes();
    patchbay.undoManager.clearUndoHistory();

    patchbay.beginGesture();
    patchbay.setOutputVolumeDb (1, -10.0f);
    ASSERT_TRUE (patchbay.loadPreset ("Cable"));
    patchbay.setOutputVolumeDb (1, -20.0f);
    EXPECT_TRUE (patchbay.undo()) << "takes back what the drag did since the load";
    EXPECT_EQ (patchbay.layout.outputs[1].volumeDb, 0.0f);
    patchbay.setOutputVolumeDb (1, -30.0f);
    patchbay.endGesture();

    EXPECT_EQ (patchbay.undoManager.getUndoDescriptions(),
               juce::StringArray ("fader change", "loading preset Cable", "fader change"));
}

TEST_F (PatchbayUndo, theRestoredPresetIsCleanOnlyWhileItsFileStillHoldsTheLayout)
{
    auto& patchbay = running();
    ASSERT_TRUE (patchbay.savePreset ("Live"));
    connect (patchbay, 0, 0, 0);

    EXPECT_TRUE (patchbay.undo());
    EXPECT_EQ (patchbay.currentPreset, "Live");
    EXPECT_FALSE (patchbay.modified) << "the preset holds this layout";

    // Saved over since: the preset no longer holds what the undo brings back.
    EXPECT_TRUE (patchbay.redo());
    ASSERT_TRUE (patchbay.savePreset ("Live"));
    EXPECT_TRUE (patchbay.undo());
    EXPECT_EQ (patchbay.currentPreset, "Live");
    EXPECT_TRUE (patchbay.modified);

    // Deleted since: the name is not brought back.
    patchbay.deletePreset ("Live");
    EXPECT_TRUE (patchbay.redo());
    EXPECT_TRUE (patchbay.currentPreset.isEmpty());
    EXPECT_TRUE (patchbay.modified);
}
} // namespace tl
