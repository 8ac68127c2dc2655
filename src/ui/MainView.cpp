#include "ui/MainView.h"

#include "ui/Style.h"

#include <algorithm>

namespace tl
{
namespace
{
constexpr int headerHeight = 52;
constexpr int footerHeight = 30;
constexpr int meterIntervalMs = 33;
/** Long enough for a full-scale meter to fall to nothing after a stop. */
constexpr int meterFallTicks = 60;
// Long enough to read a tooltip, short enough that a still mouse soon costs nothing.
constexpr int tooltipStillMs = 10000;
} // namespace

MainView::MainView (Patchbay& controller)
    : patchbay (controller),
      patchView (controller)
{
    setOpaque (true);

    statusLabel.setFont (style::font (false, 12.0f));
    addAndMakeVisible (statusLabel);

    presetButton.onClick = [this] { showPresetMenu(); };
    addAndMakeVisible (presetButton);

    saveButton.onClick = [this] { saveClicked(); };
    addAndMakeVisible (saveButton);

    // Only refresh() sets the toggle state, from the controller's answer.
    defaultButton.setClickingTogglesState (false);
    defaultButton.setColour (juce::TextButton::buttonOnColourId, style::accent);
    defaultButton.setColour (juce::TextButton::textColourOnId, style::ground);
    defaultButton.onClick = [this] { defaultClicked(); };
    addAndMakeVisible (defaultButton);

    optionsButton.onClick = [this] { showOptionsMenu(); };
    addAndMakeVisible (optionsButton);

    editButton.setColour (juce::TextButton::buttonOnColourId, style::accent);
    editButton.setColour (juce::TextButton::textColourOnId, style::ground);
    editButton.onClick = [this] { toggleEditMode(); };
    addAndMakeVisible (editButton);

    hintLabel.setText ("shown or hidden, single or stereo pair", juce::dontSendNotification);
    hintLabel.setFont (style::font (false, 12.0f));
    hintLabel.setColour (juce::Label::textColourId, style::dim);
    addChildComponent (hintLabel);

    addAndMakeVisible (patchView);
    // The editor comes first: it has the keyboard when the window opens, and
    // Tab goes on from it to the header's buttons.
    patchView.setExplicitFocusOrder (1);

    editButton.setDescription ("Shows hidden channels and the stereo and visibility switches");
    presetButton.setDescription ("Loads, saves and deletes presets");
    saveButton.setDescription ("Saves the layout as the current preset");
    defaultButton.setDescription ("Makes the current preset the one loaded at start");
    optionsButton.setDescription ("About Tolvane");

    // A click on a header button leaves the keyboard with the editor, so the
    // editor's keys go on working after "edit layout" or "save"; Tab still
    // reaches the buttons.
    for (auto* button : { &editButton, &presetButton, &saveButton, &defaultButton, &optionsButton })
        button->setMouseClickGrabsKeyboardFocus (false);
    // A label's reader title is its text, so the line says what it is in its description.
    statusLabel.setDescription ("Status");

    // Nothing has moved yet: the timer starts once the session runs on screen.
    ticksSinceRunning = meterFallTicks;
    patchbay.addChangeListener (this);
    juce::Desktop::getInstance().addFocusChangeListener (this);
    addMouseListener (&tooltipKeeper, true);
    refresh();
    showUnreadableFiles();
}

MainView::~MainView()
{
    stopTimer();
    removeMouseListener (&tooltipKeeper);
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    patchbay.removeChangeListener (this);
    messageDialogs.clear();
}

void MainView::refresh()
{
    const juce::String name = patchbay.currentPreset;

    // Its "Save" and "Delete" were about another preset: the menu goes, and
    // a click that got in first is refused by presetMenuChosen.
    if (presetMenuOpen && name != presetMenuOpenFor)
        juce::PopupMenu::dismissAllActiveMenus();

    const juce::String presetText = name.isEmpty() ? juce::String ("Preset: none")
                                                   : "Preset: " + name + (patchbay.modified ? " *" : "");
    if (presetButton.getButtonText() != presetText)
        presetButton.setButtonText (presetText);

    saveButton.setEnabled (name.isEmpty() || patchbay.modified);

    defaultButton.setEnabled (name.isNotEmpty());
    defaultButton.setToggleState (name.isNotEmpty() && name == patchbay.state.getValue ("defaultPreset"),
                                  juce::dontSendNotification);

    // Dropouts, when there were any, follow the status quietly.
    const auto dropouts = patchbay.dropouts.load();
    // A reader hears the status when it changes, wherever its focus is.
    if (patchbay.status != announcedStatus)
    {
        announcedStatus = patchbay.status;
        juce::AccessibilityHandler::postAnnouncement (announcedStatus, juce::AccessibilityHandler::AnnouncementPriority::medium);
    }

    auto status = dropouts > 0 ? patchbay.status + "   " + juce::String (dropouts) + (dropouts == 1 ? " dropout" : " dropouts")
                               : patchbay.status;

    // Remote control, while on, ends the line with a short note.
    if (const auto note = remote != nullptr ? remote->statusNote() : juce::String(); note.isNotEmpty())
        status += "   " + note;

    statusLabel.setText (status, juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId,
                           patchbay.session != nullptr && patchbay.session->running() ? style::signal : style::hot);

    patchView.layoutChanged();
    updateMeterTimer();
}

void MainView::updateMeterTimer()
{
    if (patchbay.session != nullptr && patchbay.session->running())
        ticksSinceRunning = 0;

    const bool wanted = isShowing() && (ticksSinceRunning < meterFallTicks || editorShouldTakeKeyboard());

    const auto* window = dynamic_cast<juce::TopLevelWindow*> (getTopLevelComponent());
    tooltipKeeper.allow (isShowing() && window != nullptr && window->isActiveWindow());

    if (wanted && ! isTimerRunning())
        startTimer (meterIntervalMs);
    else if (! wanted && isTimerRunning())
        stopTimer();
}

void MainView::saveClicked()
{
    if (patchbay.currentPreset.isNotEmpty())
        patchbay.savePreset (patchbay.currentPreset); // a failure keeps the " *", which says enough
    else
        askForPresetName();
}

void MainView::defaultClicked()
{
    const juce::String current = patchbay.currentPreset;

    if (current.isEmpty())
        return;

    patchbay.setDefaultPreset (patchbay.state.getValue ("defaultPreset") == current ? juce::String() : current);
}

void MainView::toggleEditMode()
{
    patchView.setEditMode (! patchView.isInEditMode());

    const bool editing = patchView.isInEditMode();
    editButton.setToggleState (editing, juce::dontSendNotification);

    const juce::String text = editing ? "done" : "edit layout";
    if (editButton.getButtonText() != text)
        editButton.setButtonText (text);

    hintLabel.setVisible (editing);
}

void MainView::showMessage (const juce::String& title, const juce::String& text, const juce::File& file)
{
    auto dialog = std::make_unique<CustomMessageDialog> (title, text, juce::String(), juce::String(), file, nullptr);

    dialog->onClose = [safe = juce::Component::SafePointer<MainView> (this)] (CustomMessageDialog& closing)
    {
        auto* view = safe.getComponent();

        if (view == nullptr)
            return;

        auto& dialogs = view->messageDialogs;
        const auto found = std::find_if (dialogs.begin(), dialogs.end(),
                                         [&closing] (const auto& d) { return d.get() == &closing; });

        if (found == dialogs.end())
            return;

        view->removeChildComponent (&closing);
        dialogs.erase (found);
    };

    dialog->setVisible (true);
    addChildComponent (*dialog);
    dialog->setBounds (getLocalBounds());
    dialog->toFront (true);
    messageDialogs.push_back (std::move (dialog));
}

void MainView::showUnreadableFiles()
{
    for (const auto& kept : patchbay.unreadableFiles)
    {
        // The dialog does not wrap, so the lines are broken to fit its 360 pixels.
        const auto text = kept.original.getFileName() + " could not be read,\n"
                        + "so Tolvane started without it."
                        + (kept.keptAs != juce::File() ? " It is kept as\n" + kept.keptAs.getFileName()
                                                       : juce::String ("\nIt could not be moved aside."));

        showMessage ("Unreadable file", text, kept.keptAs != juce::File() ? kept.keptAs : kept.original);
    }

    patchbay.unreadableFiles.clear();
}

void MainView::showAbout()
{
    const juce::String text = juce::String ("Any input to any output.\n")
                            + "\n"
                            + makerFirstWord + " " + makerSecondWord + "   ostryfell.example\n"
                            + "Copyright 2024 " + makerFirstWord + " " + makerSecondWord + ". Free software, GPL 3 or later.";

    showMessage (juce::String ("Tolvane ") + "1.0.0", text);
}

bool MainView::overClickableArea (juce::Point<int> p) const
{
    return titleArea.contains (p) || wordmarkArea.contains (p);
}

void MainView::mouseMove (const juce::MouseEvent& event)
{
    setMouseCursor (overClickableArea (event.getPosition()) ? juce::MouseCursor::PointingHandCursor
                                                            : juce::MouseCursor::NormalCursor);
}

void MainView::mouseDown (const juce::MouseEvent& event)
{
    if (overClickableArea (event.getPosition()))
        showAbout();
}

void MainView::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();

    g.fillAll (style::ground);

    g.setColour (style::panel);
    g.fillRect (0, 0, w, headerHeight);
    g.fillRect (0, h - footerHeight, w, footerHeight);

    g.setColour (style::text);
    g.setFont (style::font (true, 19.0f));
    g.drawText ("Tolvane", titleArea.getX(), titleArea.getY(), titleArea.getWidth(), 24,
                juce::Justification::centredLeft, false);

    g.setColour (style::dim);
    g.setFont (style::font (false, 11.0f));
    g.drawText ("any input to any output", titleArea.getX(), titleArea.getY() + 22, titleArea.getWidth(),
                std::max (0, titleArea.getHeight() - 22), juce::Justification::centredLeft, false);

    const auto& area = wordmarkArea;
    const int firstHeight = std::min (area.getHeight(), 17);
    g.setColour (style::brandLight);
    g.setFont (style::font (true, 15.0f).withExtraKerningFactor (0.42f));
    g.drawText (juce::String (makerFirstWord).toUpperCase(), area.getX(), area.getY(), area.getWidth(), firstHeight,
                juce::Justification::centredLeft, false);

    g.setColour (style::brandDark);
    g.setFont (style::font (false, 12.5f).withExtraKerningFactor (0.42f));
    g.drawText (juce::String (makerSecondWord).toUpperCase(), area.getX(), area.getY() + firstHeight, area.getWidth(),
                std::min (area.getHeight() - firstHeight, 15), juce::Justification::centredLeft, false);

    g.setColour (style::raised);
    g.fillRect (0, headerHeight, w, 1);
    g.fillRect (0, h - footerHeight - 1, w, 1);
}

void MainView::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    titleArea = { 18, 8, 152, 36 };
    wordmarkArea = { 182, 10, 78, 32 };

    // Rectangle's removeFrom... never take more than what remains, so on a
    // narrow window the preset button gives way first and then the hint.
    juce::Rectangle<int> row (16, 11, std::max (0, w - 32), std::max (0, std::min (h, headerHeight) - 22));
    row.removeFromLeft (256);
    editButton.setBounds (row.removeFromLeft (104));
    row.removeFromLeft (12);
    optionsButton.setBounds (row.removeFromRight (84));
    row.removeFromRight (20);
    defaultButton.setBounds (row.removeFromRight (76));
    row.removeFromRight (8);
    saveButton.setBounds (row.removeFromRight (64));
    row.removeFromRight (8);
    presetButton.setBounds (row.removeFromRight (300));
    row.removeFromRight (12);
    hintLabel.setBounds (row);

    statusLabel.setBounds (20, h - std::min (h, footerHeight), std::max (0, w - 40), std::max (0, std::min (h, footerHeight)));
    patchView.setBounds (0, headerHeight + 1, w, std::max (h - 53, 31) - 31);

    for (auto& dialog : messageDialogs)
        dialog->setBounds (0, 0, w, h);
}

void MainView::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refresh();
}

// When the window is active and nothing in it holds the keyboard (it has just
// opened and kept the focus itself, or a menu took the focus away and closed),
// the editor takes it. The tick does that, so it runs while this holds even
// when no meter moves; a change of focus anywhere wakes it.
bool MainView::editorShouldTakeKeyboard() const
{
    const auto* window = dynamic_cast<juce::TopLevelWindow*> (getTopLevelComponent());
    const auto* focused = juce::Component::getCurrentlyFocusedComponent();
    return window != nullptr && window->isActiveWindow() && (focused == nullptr || focused == window)
        && messageDialogs.empty() && patchView.isShowing() && juce::Component::getCurrentlyModalComponent() == nullptr;
}

void MainView::globalFocusChanged (juce::Component*)
{
    updateMeterTimer();
}

void MainView::timerCallback()
{
    patchView.updateMeters();
    ++ticksSinceRunning;

    if (editorShouldTakeKeyboard())
        patchView.grabKeyboardFocus();

    updateMeterTimer();
}

void MainView::TooltipKeeper::allow (bool shown)
{
    allowed = shown;
    if (! allowed)
    {
        stopTimer();
        view.showTooltips (false);
    }
}

void MainView::TooltipKeeper::wake()
{
    if (! allowed)
        return;
    view.showTooltips (true);
    startTimer (tooltipStillMs);
}

void MainView::TooltipKeeper::timerCallback()
{
    stopTimer();
    view.showTooltips (false);
}
} // namespace tl
