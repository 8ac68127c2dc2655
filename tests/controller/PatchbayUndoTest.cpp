/*
 * Drives a Patchbay from the fixture through edits, undo and redo, and checks what each leaves in
 * the layout, the history and the current preset. Edits go in through the public setters or
 * edit(), each with a description that the undo and redo lists report back. A gesture bracketed by
 * beginGesture and endGesture folds its changes into one step, unless a preset load or an undo
 * splits it. Several tests clear the history after their setup, so that later counts and name
 * lists cover just the steps under test.
 */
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

    // Comparing two of these snapshots covers everything the layout writes out, not just the field
    // a test touched.
    juce::String text() const { return controller->layout.toText(); }
};
} // namespace

TEST_F (PatchbayUndo, undoAndRedoGoThroughTheNormalPath)
{
    auto& patchbay = running();
    connect (patchbay, 1, 0, 1);
    // The table is indexed by input slot and holds one bit per output. Device 1, channel 0 follows
    // the two channels of device 0, which gives slot 2; output 1 is bit 1.
    ASSERT_EQ (patchbay.mix.routeMask[2].load(), 1u << 1);
    // The file must hold the cable before the undo. Otherwise the later wait for "route" to vanish
    // could succeed on a file that never had it.
    ASSERT_TRUE (pumpUntil ([&] { return lastLayoutFile().loadFileAsString().contains ("route"); }, 3000));

    test::BroadcastCounter broadcasts;
    patchbay.addChangeListener (&broadcasts);
    EXPECT_TRUE (patchbay.undo());

    EXPECT_EQ (patchbay.mix.routeMask[2].load(), 0u) << "the route table follows";
    // Undo itself only schedules the save, so the file is polled further down instead of read at
    // once.
    EXPECT_TRUE (patchbay.isTimerRunning (Patchbay::saveTimer));
    EXPECT_TRUE (pumpUntil ([&] { return broadcasts.count > 0; }, 2000));
    EXPECT_TRUE (pumpUntil ([&] { return ! lastLayoutFile().loadFileAsString().contains ("route"); }, 3000))
        << "and the last layout is saved";
    EXPECT_TRUE (patchbay.session->running());

    EXPECT_TRUE (patchbay.redo());
    EXPECT_EQ (patchbay.mix.routeMask[2].load(), 1u << 1);
    // The counter is a local and the patchbay outlives it, so it has to be unregistered before the
    // test returns.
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
    // Forty volume changes, from 0 down to -19.5 dB, leave a single entry.
    EXPECT_EQ (patchbay.undoManager.getUndoDescriptions(), juce::StringArray ("fader change"));

    connect (patchbay, 0, 0, 0);
    EXPECT_TRUE (patchbay.undo());
    EXPECT_EQ (text(), dragged);
    EXPECT_EQ (patchbay.redoName(), "new cable");

    patchbay.setInputMuted (0, 1, true);
    EXPECT_TRUE (patchbay.redoName().isEmpty());
    EXPECT_FALSE (patchbay.redo());
    // Descriptions are listed newest first; the undone cable is in neither list any more.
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
    // Starting with the untouched layout makes texts[n] the state after n edits.
    std::vector<juce::String> texts { text() };

    for (int i = 0; i < 120; ++i)
    {
        // The trim runs from -23.5 to 23.5 dB and then wraps, so neighbouring edits always differ
        // and each one is a real step.
        patchbay.setInputTrimDb (0, 0, (float) (i % 48) - 23.5f);
        texts.push_back (text());
    }

    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE (patchbay.undo()) << i;
    // 120 edits less 100 undone leaves the state after 20.
    EXPECT_EQ (text(), texts[20]);
}

TEST_F (PatchbayUndo, aPresetLoadOrUndoInTheMiddleOfADragIsAStepOfItsOwn)
{
    auto& patchbay = running();
    connect (patchbay, 0, 0, 0);
    ASSERT_TRUE (patchbay.savePreset ("Cable"));
    // Without this the preset would match the layout, and loading it would not bring a cable back.
    patchbay.clearRoutes();
    patchbay.undoManager.clearUndoHistory();

    patchbay.beginGesture();
    patchbay.setOutputVolumeDb (1, -10.0f);
    ASSERT_TRUE (patchbay.loadPreset ("Cable"));
    patchbay.setOutputVolumeDb (1, -20.0f);
    EXPECT_TRUE (patchbay.undo()) << "takes back what the drag did since the load";
    // The preset was saved before the fader moved, so the state after the load is 0 dB, not the
    // -10 dB from before it.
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
    // "Live" now holds the cable, so undoing to the layout without it keeps the name but must set
    // the flag.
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

namespace tl
{
TEST_F (PatchbayUndo, theFlagComparesWithThePresetAsItWouldLoadNow)
{
    // Saved over, then redone to what the file now holds: clean.
    auto& patchbay = running();
    ASSERT_TRUE (patchbay.savePreset ("Live"));
    connect (patchbay, 0, 0, 0);
    ASSERT_TRUE (patchbay.savePreset ("Live"));
    EXPECT_TRUE (patchbay.undo());
    EXPECT_TRUE (patchbay.modified) << "the file holds the cable";
    EXPECT_TRUE (patchbay.redo());
    EXPECT_FALSE (patchbay.modified) << "the layout is the file's again";

    // Written when the microphone had one channel: loading adds the second,
    // and a step taken back there is the preset as it loads.
    auto text = patchbay.layout.toText();
    core::Layout narrow;
    ASSERT_TRUE (narrow.fromText (text));
    narrow.inputs[0].channels.resize (1);
    narrow.routes.clear();
    // Written straight to the file, since savePreset would store the current layout with its two
    // channels.
    ASSERT_TRUE (folders::presetFile ("Narrow").replaceWithText (narrow.toText()));
    ASSERT_TRUE (patchbay.loadPreset ("Narrow"));
    ASSERT_EQ (patchbay.layout.inputs[0].channels.size(), 2u);
    EXPECT_FALSE (patchbay.modified);

    // Mutes the channel that the file lacks. After the undo the layout still has two channels, so
    // a comparison with the raw file text would wrongly report a change.
    patchbay.setInputMuted (0, 1, true);
    EXPECT_TRUE (patchbay.modified);
    EXPECT_TRUE (patchbay.undo());
    EXPECT_FALSE (patchbay.modified);
}

TEST_F (PatchbayUndo, aChangeOfTheCurrentPresetAloneIsAStep)
{
    auto& patchbay = running();
    ASSERT_TRUE (patchbay.savePreset ("A"));
    ASSERT_TRUE (patchbay.savePreset ("B")); // the same layout under two names
    patchbay.undoManager.clearUndoHistory();

    // The layout stays the same here and only the preset name goes from B to A, so a history that
    // compared layouts alone would record nothing.
    ASSERT_TRUE (patchbay.loadPreset ("A"));
    EXPECT_EQ (patchbay.undoName(), "loading preset A");
    EXPECT_TRUE (patchbay.undo());
    EXPECT_EQ (patchbay.currentPreset, "B");
}

TEST_F (PatchbayUndo, anUndoInTheMiddleOfADragIsWhereTheRestOfTheDragStarts)
{
    auto& patchbay = running();
    patchbay.undoManager.clearUndoHistory();

    patchbay.beginGesture();
    patchbay.setOutputVolumeDb (0, -10.0f);
    // The gesture stays open across this undo, and the next volume change has to begin a new step.
    EXPECT_TRUE (patchbay.undo());
    EXPECT_EQ (patchbay.layout.outputs[0].volumeDb, 0.0f);
    patchbay.setOutputVolumeDb (0, -20.0f);
    patchbay.endGesture();

    // Taking back the rest of the drag returns to where it went on from,
    // not to the -10 dB that was already taken back.
    EXPECT_TRUE (patchbay.undo());
    EXPECT_EQ (patchbay.layout.outputs[0].volumeDb, 0.0f);
}

TEST_F (PatchbayUndo, largeLayoutsKeepMoreThanAHundredStepsWithinTheBudget)
{
    // Some 6 kB of layout text a step: 150 steps are far below 8 MB, but
    // would never fit a budget a thousand times smaller.
    auto& patchbay = make();
    patchbay.edit ([] (core::Layout& l)
    {
        for (int d = 0; d < 4; ++d)
            l.inputs.push_back (input ("dev" + std::to_string (d), "Device " + std::to_string (d), 64));
    });
    ASSERT_GT (patchbay.layout.toText().length(), 5000);
    // Drops the edit that added the devices, which the count below would otherwise include.
    patchbay.undoManager.clearUndoHistory();

    // The same device comes round every fourth step with a different trim, and the 0.25 keeps the
    // value off 0 dB, so no call repeats the value already set.
    for (int i = 0; i < 150; ++i)
        patchbay.setInputTrimDb (i % 4, 0, (float) (i % 40) - 20.0f + 0.25f);

    int steps = 0;
    // undo() returns false once the history is empty, so the count is the number of steps that
    // were kept.
    while (patchbay.undo())
        ++steps;
    EXPECT_EQ (steps, 150);
}
} // namespace tl
