// "Remote control…" in the options menu (whether OSC is on, on which port,
// whether other machines may reach it, whether MIDI is listened to), and
// the MIDI learn items of the strip menus.
#include "ui/MainView.h"

namespace tl
{
namespace
{
// The order matters: choiceOf returns an index into this list, and remoteDialogChosen turns the
// chosen index back into settings, so an item moved or inserted here means changing both.
const juce::StringArray oscChoices { "Off", "On, this machine only", "On, other machines too" };

// Index 1 means on, both where showRemoteDialog preselects an item and where remoteDialogChosen
// reads it.
const juce::StringArray midiChoices { "Off", "On, every MIDI input" };

using Control = remote::MidiTarget::Control;

/** The controls of an input strip, then those of an output strip, with their
    item texts; an item's id is stripExtraFirstId plus its place here, and
    forgetting adds forgetOffset. */
const std::pair<Control, const char*> midiControls[] = {
    { Control::inputVolume, "Volume" }, { Control::inputTrim, "Trim" }, { Control::inputMute, "Mute" },
    { Control::outputVolume, "Volume" }, { Control::outputMute, "Mute" }, { Control::outputLimiter, "Limiter" },
};
// Must be no smaller than the number of entries in midiControls, or the ids of the two submenus
// would overlap. With six entries, learning uses offsets 0 to 5 and forgetting 20 to 25.
constexpr int forgetOffset = 20;

// Off wins over otherMachines: settings that are off but allow other machines show as "Off", and
// pressing OK then stores otherMachines as false.
int choiceOf (const remote::RemoteControl::OscSettings& settings)
{
    return ! settings.on ? 0 : settings.otherMachines ? 2 : 1;
}
} // namespace

void MainView::setRemote (remote::RemoteControl* control)
{
    remote = control;

    if (remote != nullptr)
    {
        // Both callbacks hold a bare this, so they may be called only while this view lives.
        // Passing null to setRemote takes them away again.
        patchView.addStripExtras = [this] (juce::PopupMenu& menu, const PatchView::StripKey& key) { addMidiItems (menu, key); };
        patchView.stripExtraChosen = [this] (const PatchView::StripKey& key, int id) { midiItemChosen (key, id); };
    }
    else
    {
        patchView.addStripExtras = nullptr;
        patchView.stripExtraChosen = nullptr;
    }

    refresh();
}

void MainView::addMidiItems (juce::PopupMenu& menu, const PatchView::StripKey& key) const
{
    if (remote == nullptr || remote->midi == nullptr)
        return;

    auto& midi = *remote->midi;
    juce::PopupMenu learn, forget;

    for (int i = 0; i < (int) std::size (midiControls); ++i)
    {
        const auto target = midi.targetOf (midiControls[i].first, key.device, key.channel);

        // The table holds both kinds of strip, with "Volume" and "Mute" in each, so only entries
        // for the strip's own side are kept.
        if (target.isInput() != key.input)
            continue;

        // The id comes from the place in the whole table, not in the filtered menu, so
        // midiItemChosen can index the table directly: output "Mute" is entry 4, with offset 4 to
        // learn and 24 to forget.
        const auto id = PatchView::stripExtraFirstId + i;
        learn.addItem (id, midiControls[i].second, true, midi.isBound (target) || midi.isLearning (target));
        // Here the condition enables the item, whereas above it ticks one that can always be
        // chosen.
        forget.addItem (id + forgetOffset, midiControls[i].second, midi.isBound (target) || midi.isLearning (target));
    }

    menu.addSeparator();
    menu.addSubMenu ("Learn MIDI control", learn);
    menu.addSubMenu ("Forget MIDI control", forget);
}

void MainView::midiItemChosen (const PatchView::StripKey& key, int id)
{
    if (remote == nullptr || remote->midi == nullptr)
        return;

    // Undoes the numbering of addMidiItems: offset 23 is at least 20, so it means forgetting entry
    // 3, the output volume.
    const bool forgetting = id >= PatchView::stripExtraFirstId + forgetOffset;
    const auto index = id - PatchView::stripExtraFirstId - (forgetting ? forgetOffset : 0);

    // Offsets between the two groups, such as 6 to 19, and those beyond them match no entry and
    // are ignored.
    if (! juce::isPositiveAndBelow (index, (int) std::size (midiControls)))
        return;

    auto& midi = *remote->midi;
    const auto target = midi.targetOf (midiControls[index].first, key.device, key.channel);

    if (target.uid.empty() || target.isInput() != key.input)
        return;

    if (forgetting)
        midi.forget (target);
    else
        midi.learn (target);
}

// Returns false only when nothing was applied. A port that fails to open still gives true, after a
// message, and the new settings are not rolled back here.
bool MainView::remoteDialogChosen (int choice, const juce::String& portText, int midiChoice)
{
    if (remote == nullptr)
        return false;

    const auto port = remote::portFromText (portText);

    // Checked before either setter runs, so a bad port leaves OSC and MIDI both as they were, even
    // when "Off" is chosen.
    if (port == 0)
    {
        showMessage ("Remote control", "The port must be a number from 1 to 65535.");
        return false;
    }

    remote::RemoteControl::OscSettings settings;
    // Any other index, including the -1 of a box with nothing selected, counts as off.
    settings.on = choice == 1 || choice == 2;
    settings.port = port;
    settings.otherMachines = choice == 2;
    remote->setOsc (settings, true);

    // With nothing selected the index is -1, and MIDI stays as it is.
    if (midiChoice >= 0)
        remote->setMidi (midiChoice == 1);

    if (remote->oscFailed())
        showMessage ("Remote control", "Could not open the port " + juce::String (port)
                                           + ".\nAnother program may be using it.");
    return true;
}

void MainView::showRemoteDialog()
{
    if (remote == nullptr)
        return;

    const auto& now = remote->settings();
    // Not deleted by hand: the last argument of enterModalState has the window deleted once it is
    // dismissed.
    auto* window = new juce::AlertWindow ("Remote control",
                                          "OSC over UDP. A surface subscribes with\n/tolvane/subscribe and its own port.",
                                          juce::MessageBoxIconType::NoIcon, this);
    window->addComboBox ("osc", oscChoices, "OSC");
    window->getComboBoxComponent ("osc")->setSelectedItemIndex (choiceOf (now), juce::dontSendNotification);
    window->addTextEditor ("port", juce::String (now.port), "Port");
    // This limits typing to five digits, but 0 or 99999 still fits, so remoteDialogChosen has to
    // check the range.
    window->getTextEditor ("port")->setInputRestrictions (5, "0123456789");
    window->addComboBox ("midi", midiChoices, "MIDI");
    window->getComboBoxComponent ("midi")->setSelectedItemIndex (remote->midiOn() ? 1 : 0, juce::dontSendNotification);
    window->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // The callback runs before the window is deleted, so its fields can still be read.
    window->enterModalState (true,
                             juce::ModalCallbackFunction::create (
                                 [safe = juce::Component::SafePointer<MainView> (this), window] (int result)
                                 {
                                     // The dialog does not block, so the view may be gone by the
                                     // time it closes; the safe pointer is then null and the
                                     // answer is dropped.
                                     auto* view = safe.getComponent();

                                     if (view != nullptr && result == 1)
                                         view->remoteDialogChosen (window->getComboBoxComponent ("osc")->getSelectedItemIndex(),
                                                                   window->getTextEditorContents ("port"),
                                                                   window->getComboBoxComponent ("midi")->getSelectedItemIndex());
                                 }),
                             true);
}
} // namespace tl
