#pragma once

#include "controller/Patchbay.h"
#include "remote/RemoteControl.h"
#include "ui/MessageDialog.h"
#include "ui/PatchView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace tl
{
/** The maker's name, split into the two words of its wordmark. */
inline constexpr const char* makerFirstWord = "Ostry";
inline constexpr const char* makerSecondWord = "Fell";

/** The main window's content: the header with the title, the wordmark and
    the preset controls, the patch editor and the status line. It is the
    controller's change listener and owns the open message dialogs.
    Message thread only.

    The children are public so that tests can press them and read them
    without a window; menus are built and answered by separate functions so
    that tests can inspect them without showing anything. */
class MainView final : public juce::Component,
                       public juce::ChangeListener,
                       public juce::FocusChangeListener,
                       public juce::Timer
{
public:
    explicit MainView (Patchbay& patchbay);
    ~MainView() override;

    /** Brings the preset button, "save", "default" and the status line up to
        date with the controller and lets the patch view catch up. */
    void refresh();

    void showPresetMenu();
    void showOptionsMenu();
    void askForPresetName();
    void showAbout();

    /** Remote control, whose note ends the status line and whose settings
        "Remote control…" opens; none until the application hands it over. */
    void setRemote (remote::RemoteControl* control);
    /** The dialog of "Remote control…" (RemoteDialog.cpp). */
    void showRemoteDialog();
    /** Carries out the dialog's answer: the OSC choice (0 off, 1 this machine
        only, 2 other machines too), the port as typed and MIDI (0 off, 1 on,
        −1 as it is); false, with a message, for a port that is no port. */
    bool remoteDialogChosen (int choice, const juce::String& portText, int midiChoice = -1);
    /** The MIDI learn items of a single strip's menu, and their answer. */
    void addMidiItems (juce::PopupMenu& menu, const PatchView::StripKey& key) const;
    void midiItemChosen (const PatchView::StripKey& key, int id);

    /** Shows an in-window message with an OK button, and a "Show File"
        button when `file` exists; several may be open. */
    void showMessage (const juce::String& title, const juce::String& text, const juce::File& file = {});

    /** Tells the user once about each file the controller found unreadable
        at start-up and moved aside, then empties its list. */
    void showUnreadableFiles();

    /** The preset menu for the given preset names, `current` being the
        current preset when the menu opens. */
    juce::PopupMenu presetMenu (const juce::StringArray& names, const juce::String& current) const;
    /** Carries out the preset menu's answer (0 = dismissed). */
    void presetMenuChosen (int result, const juce::StringArray& names, const juce::String& current);

    juce::PopupMenu optionsMenu() const;
    void optionsMenuChosen (int result);

    /** What the "save", "default" and "edit layout" buttons do when clicked. */
    void saveClicked();
    void defaultClicked();
    void toggleEditMode();

    /** Command-Z undoes, Shift-Command-Z redoes, wherever the focus is in the window. */
    bool keyPressed (const juce::KeyPress& key) override;
    /** Listens to the window's own keys, which arrive there while nothing inside has the focus. */
    void parentHierarchyChanged() override;

    void mouseMove (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    /** Message thread, every 33 ms while meters can move: moves them. */
    void timerCallback() override;

    /** Runs the meter timer only while there is something to show: the view
        is on screen (not hidden, not minimised) and the session runs, or
        stopped so recently that its meters are still falling; and the
        tooltips only while the window is in front. The window calls it when
        it is shown, hidden, minimised, restored, activated or deactivated. */
    void updateMeterTimer();
    /** A change of keyboard focus anywhere may leave the editor to take it. */
    void globalFocusChanged (juce::Component* focused) override;

    Patchbay& patchbay;
    juce::Label statusLabel;
    juce::Label hintLabel;
    juce::TextButton presetButton { "Preset: none" };
    juce::TextButton saveButton { "save" };
    juce::TextButton defaultButton { "default" };
    juce::TextButton optionsButton { "options" };
    juce::TextButton editButton { "edit layout" };
    PatchView patchView;
    juce::Rectangle<int> titleArea;
    juce::Rectangle<int> wordmarkArea;
    std::vector<std::unique_ptr<CustomMessageDialog>> messageDialogs;
    remote::RemoteControl* remote = nullptr;
    /** The status line as screen readers were last told it. */
    juce::String announcedStatus;

private:
    bool overClickableArea (juce::Point<int> p) const;
    bool editorShouldTakeKeyboard() const;

    /** Whether the preset menu is showing, and the preset that was current
        when it opened: a menu whose items no longer describe the current
        preset is taken away. */
    bool presetMenuOpen = false;
    juce::String presetMenuOpenFor;

    /** Meter ticks since the session was last seen running. */
    int ticksSinceRunning = 0;

    /** Hands the top-level window's keys to the view. */
    struct WindowKeys final : public juce::KeyListener
    {
        explicit WindowKeys (MainView& owner) : view (owner) {}
        ~WindowKeys() override { attach (nullptr); }

        void attach (juce::Component* window)
        {
            if (auto* old = attached.getComponent())
                old->removeKeyListener (this);
            attached = window;
            if (window != nullptr)
                window->addKeyListener (this);
        }

        bool keyPressed (const juce::KeyPress& key, juce::Component*) override { return view.keyPressed (key); }

        MainView& view;
        juce::Component::SafePointer<juce::Component> attached;
    };
    WindowKeys windowKeys { *this };

    /** JUCE's tooltip window looks for the mouse eight times a second for as
        long as it exists. It exists only from a movement of the mouse over
        this view until some seconds of stillness, and only while the window
        is in front (JUCE shows tooltips only then). */
    struct TooltipKeeper final : public juce::MouseListener,
                                 private juce::Timer
    {
        explicit TooltipKeeper (PatchView& v) : view (v) {}
        ~TooltipKeeper() override { stopTimer(); }

        void allow (bool allowed);
        void mouseEnter (const juce::MouseEvent&) override { wake(); }
        void mouseMove (const juce::MouseEvent&) override { wake(); }

    private:
        void wake();
        void timerCallback() override;

        PatchView& view;
        bool allowed = false;
    };
    TooltipKeeper tooltipKeeper { patchView };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainView)
};
} // namespace tl
