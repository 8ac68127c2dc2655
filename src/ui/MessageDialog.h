#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** A text button that never takes the keyboard focus and ignores every key,
    so that Return or the space bar cannot dismiss a message the user has not
    read. Message thread only. */
class NoKeyTextButton final : public juce::TextButton
{
public:
    NoKeyTextButton();
    ~NoKeyTextButton() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    bool keyPressed (const juce::KeyPress& key) override;
    bool keyStateChanged (bool isKeyDown) override;

    /** Called before the button's own mouse-down handling. */
    std::function<void (const juce::MouseEvent&)> onMouseDown;
    /** Called after the button's own mouse-up handling (which clicks it). */
    std::function<void (const juce::MouseEvent&)> onMouseUp;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoKeyTextButton)
};

/** A message drawn inside the window: it covers its parent, dims it and shows
    a centred panel with a title, the text, an optional web link, an optional
    "Show File" button and "OK". Only OK closes it; it handles no keys.
    Message thread only. */
class CustomMessageDialog final : public juce::Component
{
public:
    CustomMessageDialog (juce::String const& title,
                         juce::String const& message,
                         juce::String const& linkUrl,
                         juce::String const& linkText,
                         juce::File const& file,
                         std::function<void()> onOk);
    ~CustomMessageDialog() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Hides the dialog at once and closes it on the next message-loop turn:
        through onClose when set, else by leaving its parent and deleting itself. */
    void dismiss();

    /** Closes a dismissed dialog; empty means the dialog deletes itself. */
    std::function<void (CustomMessageDialog&)> onClose;

    const juce::String title;
    const juce::String message;
    std::function<void()> onOk;
    const bool hasLink;
    const bool canShowFile;
    const juce::File file;
    const int panelHeight;

    juce::Label titleLabel;
    juce::TextEditor messageText;
    juce::HyperlinkButton link;
    NoKeyTextButton showFileButton;
    NoKeyTextButton okButton;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomMessageDialog)
};
