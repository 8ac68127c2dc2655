#pragma once

#include "controller/Patchbay.h"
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
    /** Message thread, every 33 ms: moves the meters. */
    void timerCallback() override;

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
    /** The status line as screen readers were last told it. */
    juce::String announcedStatus;

private:
    bool overClickableArea (juce::Point<int> p) const;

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

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainView)
};
} // namespace tl
