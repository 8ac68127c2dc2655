/*
 * Builds the preset and options menus, carries out the user's choice from each, and runs the
 * dialog that names a preset. Building a menu only reads state; a separate handler acts on the
 * chosen id, and both must agree on the id constants. Menus and dialog are shown asynchronously,
 * so their callbacks hold a SafePointer and do nothing once the view is gone. The preset menu also
 * carries its list of names from opening to answer, because its ids are positions in that list.
 * Undo and redo can be reached by menu or by key, and both routes end in the patchbay.
 */
#include "ui/MainView.h"

#include "controller/AppFolders.h"

namespace tl
{
namespace
{
// Preset i gets the id 100 + i, so the third name is 102. Fixed ids of the same menu must stay
// below 100 and must not be 0, which JUCE returns for a dismissed menu.
constexpr int firstPresetId = 100;
constexpr int noPresetsId = 99;
constexpr int saveId = 1;
constexpr int saveAsId = 2;
constexpr int deleteId = 3;
constexpr int newLayoutId = 4;
constexpr int removeCablesId = 5;
// The options menu numbers its items independently: 1 is "Undo" here but "Save" in the preset
// menu, so a result must go to the handler of its own menu.
constexpr int undoId = 1;
constexpr int redoId = 2;
constexpr int aboutId = 3;
constexpr int remoteId = 4;
} // namespace

juce::PopupMenu MainView::presetMenu (const juce::StringArray& names, const juce::String& current) const
{
    const juce::String defaultPreset = patchbay.state.getValue ("defaultPreset");
    juce::PopupMenu menu;

    // The "(default)" suffix is only display text. The answer is found by id, so the suffix never
    // becomes part of the name that is loaded.
    for (int i = 0; i < names.size(); ++i)
        menu.addItem (firstPresetId + i,
                      names[i] + (names[i] == defaultPreset ? "   (default)" : ""),
                      true,
                      names[i] == current);

    if (names.isEmpty())
        menu.addItem (noPresetsId, "no presets yet", false);

    menu.addSeparator();
    // Offered only for a named preset with changes. An unnamed layout has to go through "Save
    // as...".
    menu.addItem (saveId, "Save", current.isNotEmpty() && patchbay.modified);
    menu.addItem (saveAsId, "Save as...");
    menu.addItem (deleteId, current.isEmpty() ? juce::String ("Delete") : "Delete " + current, current.isNotEmpty());
    menu.addSeparator();
    menu.addItem (newLayoutId, "New empty layout");
    menu.addItem (removeCablesId, "Remove all cables", ! patchbay.layout.routes.empty());
    return menu;
}

void MainView::presetMenuChosen (int result, const juce::StringArray& names, const juce::String& current)
{
    // `names` must be the list the menu was built from. With three names, 100 to 102 load a
    // preset, while 103 falls through to the switch and does nothing.
    if (result >= firstPresetId && result - firstPresetId < names.size())
    {
        const auto& name = names[result - firstPresetId];

        if (! patchbay.loadPreset (name))
            showMessage ("Preset", "Could not read the preset " + name + ".");

        return;
    }

    // "Save" and "Delete" name the preset that was current when the menu
    // opened; another may have become current since (a preset handed over
    // from the command line while the menu was open), and writing its layout
    // into the old one's file would lose that preset for good.
    const bool stillCurrent = current.isNotEmpty() && current == patchbay.currentPreset;

    switch (result)
    {
        case saveId:         if (stillCurrent) patchbay.savePreset (current); break;
        case saveAsId:       askForPresetName(); break;
        case deleteId:       if (stillCurrent) patchbay.deletePreset (current); break;
        case newLayoutId:    patchbay.newLayout(); break;
        case removeCablesId: patchbay.clearRoutes(); break;
        default:             break;
    }
}

void MainView::showPresetMenu()
{
    // The answer refers to the names and the preset as they were when the
    // menu opened, whatever happened while it was open.
    const auto names = folders::presetNames();
    const auto current = patchbay.currentPreset;
    presetMenuOpenFor = current;
    presetMenuOpen = true;

    // The lambda keeps its own copies of the names and the current preset, since this function has
    // returned long before the answer arrives.
    presetMenu (names, current)
        .showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&presetButton),
                        [safe = juce::Component::SafePointer<MainView> (this), names, current] (int result)
                        {
                            auto* view = safe.getComponent();

                            if (view == nullptr)
                                return;

                            // Cleared before the result is looked at, so that dismissing the menu
                            // resets it too, and so that loading a preset below no longer counts
                            // as happening under an open menu.
                            view->presetMenuOpen = false;

                            if (result != 0)
                                view->presetMenuChosen (result, names, current);
                        });
}

juce::PopupMenu MainView::optionsMenu() const
{
    // An empty name stands for nothing to undo or redo: the item then shows the bare word and is
    // disabled.
    const auto undoName = patchbay.undoName();
    const auto redoName = patchbay.redoName();

    juce::PopupMenu menu;
    menu.addItem (undoId, undoName.isEmpty() ? juce::String ("Undo") : "Undo " + undoName, undoName.isNotEmpty());
    menu.addItem (redoId, redoName.isEmpty() ? juce::String ("Redo") : "Redo " + redoName, redoName.isNotEmpty());
    menu.addSeparator();

    if (remote != nullptr)
    {
        // The bytes are the UTF-8 form of the ellipsis; the wrapper is needed because a plain char
        // literal given to juce::String is taken as ASCII.
        menu.addItem (remoteId, juce::CharPointer_UTF8 ("Remote control\xe2\x80\xa6"));
        menu.addSeparator();
    }

    menu.addItem (aboutId, "About Tolvane");
    return menu;
}

void MainView::optionsMenuChosen (int result)
{
    switch (result)
    {
        case undoId:  patchbay.undo(); break;
        case redoId:  patchbay.redo(); break;
        case aboutId: showAbout(); break;
        case remoteId: showRemoteDialog(); break;
        default:      break;
    }
}

bool MainView::keyPressed (const juce::KeyPress& key)
{
    // The result tells JUCE whether the key was used up; false lets it travel on to other
    // handlers.
    return PatchView::undoShortcut (patchbay, key);
}

void MainView::parentHierarchyChanged()
{
    // A component without a parent is its own top level. Passing null then only detaches from the
    // former window, and the view never becomes a listener to itself, which would offer it the
    // same key twice.
    auto* window = getTopLevelComponent();
    windowKeys.attach (window != this ? window : nullptr);
    updateMeterTimer();
}

void MainView::showOptionsMenu()
{
    // Dismissal gives 0, which matches no options id, so the handler needs no separate check for
    // it.
    optionsMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&optionsButton),
                                 [safe = juce::Component::SafePointer<MainView> (this)] (int result)
                                 {
                                     if (auto* view = safe.getComponent())
                                         view->optionsMenuChosen (result);
                                 });
}

void MainView::askForPresetName()
{
    // Not leaked: the final `true` passed to enterModalState makes JUCE delete the window when it
    // is dismissed.
    auto* window = new juce::AlertWindow ("Save preset", "A name for this layout:",
                                          juce::MessageBoxIconType::NoIcon, this);
    window->addTextEditor ("name", patchbay.currentPreset);
    window->addButton ("Save", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // The callback runs before the window is deleted, so the editor can still be read.
    window->enterModalState (true,
                             juce::ModalCallbackFunction::create (
                                 [safe = juce::Component::SafePointer<MainView> (this), window] (int result)
                                 {
                                     const auto name = window->getTextEditorContents ("name").trim();
                                     auto* view = safe.getComponent();

                                     // The name is trimmed first, so one made only of spaces
                                     // counts as empty. Cancel and Escape give 0 and end here as
                                     // well, without a message.
                                     if (view == nullptr || result != 1 || name.isEmpty())
                                         return;

                                     if (! view->patchbay.savePreset (name))
                                         view->showMessage ("Preset", "Could not save the preset " + name + ".");
                                 }),
                             true);
}
} // namespace tl
