#include "controller/PatchbayFixture.h"
#include "remote/RemoteControl.h"
#include "ui/MainView.h"
#include "ui/Style.h"

#include <gtest/gtest.h>

namespace tl
{
namespace
{
class RemoteDialogTest : public test::PatchbayFixture
{
public:
    void TearDown() override
    {
        view.reset();
        remote.reset();
        test::PatchbayFixture::TearDown();
    }

    MainView& makeView()
    {
        make();
        remote = std::make_unique<remote::RemoteControl> (*controller);
        view = std::make_unique<MainView> (*controller);
        view->setSize (1180, 749);
        view->setRemote (remote.get());
        return *view;
    }

    /** Lets the controller's broadcasts reach the view. */
    void settle() { test::pumpFor (50); }

    /** A port on 127.0.0.1 that nothing holds right now. */
    static int freePort()
    {
        juce::DatagramSocket probe (false);
        probe.bindToPort (0, "127.0.0.1");
        return probe.getBoundPort();
    }

    style::Look look;
    std::unique_ptr<remote::RemoteControl> remote;
    std::unique_ptr<MainView> view;
};

TEST_F (RemoteDialogTest, offByDefaultThenOnWithANoteInTheStatusAndSavedWithTheState)
{
    auto& v = makeView();
    EXPECT_FALSE (remote->settings().on);
    EXPECT_EQ (remote->settings().port, 9000);
    EXPECT_EQ (remote->osc, nullptr);
    EXPECT_FALSE (v.statusLabel.getText().contains ("OSC"));

    bool listed = false;
    const auto options = v.optionsMenu();
    for (juce::PopupMenu::MenuItemIterator it (options); it.next();)
        listed = listed || it.getItem().text == juce::String (juce::CharPointer_UTF8 ("Remote control\xe2\x80\xa6"));
    EXPECT_TRUE (listed);

    // A port that is no port changes nothing and says so.
    EXPECT_FALSE (v.remoteDialogChosen (1, "70000"));
    EXPECT_FALSE (v.remoteDialogChosen (1, "abc"));
    EXPECT_EQ (v.messageDialogs.size(), 2u);
    EXPECT_FALSE (remote->settings().on);

    const auto port = freePort();
    EXPECT_TRUE (v.remoteDialogChosen (1, juce::String (port)));
    ASSERT_NE (remote->osc, nullptr);
    EXPECT_TRUE (remote->osc->isOpen());
    settle();
    EXPECT_TRUE (v.statusLabel.getText().endsWith ("OSC " + juce::String (port))) << v.statusLabel.getText();

    // The next start (a new RemoteControl on the same state) takes it up again.
    view->setRemote (nullptr);
    remote.reset();
    remote = std::make_unique<remote::RemoteControl> (*controller);
    EXPECT_TRUE (remote->settings().on);
    EXPECT_FALSE (remote->settings().otherMachines);
    EXPECT_EQ (remote->settings().port, port);

    // Off again: no note.
    view->setRemote (remote.get());
    EXPECT_TRUE (v.remoteDialogChosen (0, juce::String (port)));
    settle();
    EXPECT_EQ (remote->osc, nullptr);
    EXPECT_FALSE (v.statusLabel.getText().contains ("OSC"));
}

TEST_F (RemoteDialogTest, aRunWithOscOnTheCommandLineSavesNothingAndABusyPortIsSaid)
{
    auto& v = makeView();
    const auto port = freePort();
    remote->useOscForThisRun (port);
    ASSERT_TRUE (remote->osc != nullptr && remote->osc->isOpen());
    EXPECT_FALSE (remote->savedSettings().on);

    // Another program holds a port: the user hears of it, in the dialog and the status line.
    juce::DatagramSocket holder (false);
    ASSERT_TRUE (holder.bindToPort (0, "127.0.0.1"));
    EXPECT_TRUE (v.remoteDialogChosen (1, juce::String (holder.getBoundPort())));
    EXPECT_TRUE (remote->oscFailed());
    ASSERT_EQ (v.messageDialogs.size(), 1u);
    settle();
    EXPECT_TRUE (v.statusLabel.getText().endsWith ("busy")) << v.statusLabel.getText();
}
TEST_F (RemoteDialogTest, stripMenusLearnAndForgetMidiControls)
{
    auto& v = makeView();
    controller->edit ([this] (core::Layout& l) { studio (l); });

    // Without MIDI the strip menus stay as they were.
    juce::PopupMenu plain;
    v.addMidiItems (plain, { true, 1, 0 });
    EXPECT_EQ (plain.getNumItems(), 0);

    ASSERT_TRUE (v.remoteDialogChosen (0, "9000", 1));
    ASSERT_NE (remote->midi, nullptr);
    EXPECT_TRUE (remote->savedSettings().on == false);

    // An input strip offers volume, trim and mute; an output strip volume, mute and limiter.
    const auto itemTexts = [&v] (const PatchView::StripKey& key)
    {
        juce::PopupMenu menu;
        v.addMidiItems (menu, key);
        juce::StringArray texts;
        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
            if (! it.getItem().isSeparator)
                texts.add (it.getItem().text + (it.getItem().isEnabled ? "" : " (off)"));
        return texts.joinIntoString (", ");
    };
    EXPECT_EQ (itemTexts ({ true, 1, 0 }), "Learn MIDI control, Volume, Trim, Mute, Forget MIDI control, Volume (off), Trim (off), Mute (off)");
    EXPECT_EQ (itemTexts ({ false, 0, 1 }), "Learn MIDI control, Volume, Mute, Limiter, Forget MIDI control, Volume (off), Mute (off), Limiter (off)");

    // Learning the synth's trim, as its strip menu's item would, and stopping it again.
    const auto trim = remote->midi->targetOf (remote::MidiTarget::Control::inputTrim, 1, 0);
    EXPECT_EQ (trim.uid, "synth");
    v.midiItemChosen ({ true, 1, 0 }, PatchView::stripExtraFirstId + 1);
    EXPECT_TRUE (remote->midi->isLearning (trim));
    settle();
    EXPECT_TRUE (v.statusLabel.getText().endsWith ("MIDI: move a control to learn")) << v.statusLabel.getText();
    v.midiItemChosen ({ true, 1, 0 }, PatchView::stripExtraFirstId + 1 + 20);
    EXPECT_FALSE (remote->midi->isLearning (trim));
}
} // namespace
} // namespace tl
