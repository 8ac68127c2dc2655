/*
 * Implements the in-window message and the buttons it uses, which react to the mouse but not to
 * keys. The constructor decides which optional parts exist and derives the panel's height from
 * them; painting and layout both work from that fixed height. Pressing OK runs the caller's
 * callback, hides the dialog and defers the actual closing to a later message, because the click
 * is still being handled inside a button the dialog owns. Closing then goes through onClose if
 * there is one, otherwise the dialog deletes itself.
 */
#include "ui/MessageDialog.h"

#include <algorithm>

//==============================================================================
NoKeyTextButton::NoKeyTextButton()
{
    setWantsKeyboardFocus (false);
}

NoKeyTextButton::~NoKeyTextButton() = default;

void NoKeyTextButton::mouseDown (const juce::MouseEvent& event)
{
    if (onMouseDown)
        onMouseDown (event);

    juce::TextButton::mouseDown (event);
}

void NoKeyTextButton::mouseUp (const juce::MouseEvent& event)
{
    // The base class fires onClick in here, and onMouseUp is read afterwards, so a click handler
    // must not delete the button directly.
    juce::TextButton::mouseUp (event);

    if (onMouseUp)
        onMouseUp (event);
}

bool NoKeyTextButton::keyPressed (const juce::KeyPress&)
{
    // The base class is deliberately not called. Returning false passes the key on to the parent
    // instead of swallowing it.
    return false;
}

bool NoKeyTextButton::keyStateChanged (bool)
{
    // JUCE's Button follows held keys and shortcuts through this callback, so it has to be blocked
    // as well as keyPressed.
    return false;
}

//==============================================================================
namespace
{
int panelHeightFor (bool hasLink, bool canShowFile)
{
    // Gives 200 for a plain message, 225 with a link, 245 with a file and 270 with both. resized()
    // spends these pixels, so a change to a row's height there needs a matching change here.
    return 200 + (hasLink ? 25 : 0) + (canShowFile ? 45 : 0);
}
} // namespace

// Members are initialised in the order the header declares them: hasLink and canShowFile must stay
// declared before panelHeight, which is computed from them. Whether the file exists is checked
// only here, so one that appears later gets no button.
CustomMessageDialog::CustomMessageDialog (juce::String const& titleText,
                                          juce::String const& messageText_,
                                          juce::String const& linkUrl,
                                          juce::String const& linkText,
                                          juce::File const& fileToShow,
                                          std::function<void()> okCallback)
    : title (titleText),
      message (messageText_),
      onOk (std::move (okCallback)),
      hasLink (linkUrl.isNotEmpty()),
      canShowFile (fileToShow.getFullPathName().isNotEmpty() && fileToShow.exists()),
      file (fileToShow),
      panelHeight (panelHeightFor (hasLink, canShowFile)),
      // Given here rather than through setURL: JUCE 7.0.5's URL assignment
      // copies an empty block from a null pointer.
      link (linkText.isNotEmpty() ? linkText : linkUrl, juce::URL (linkUrl))
{
    addAndMakeVisible (titleLabel);
    titleLabel.setText (title, juce::dontSendNotification);
    titleLabel.setFont (juce::Font (20.0f, juce::Font::bold));
    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.setColour (juce::Label::textColourId, juce::Colours::white);

    // The caller breaks long lines itself; wrapping would reflow them.
    addAndMakeVisible (messageText);
    messageText.setMultiLine (true, false);
    messageText.setReadOnly (true);
    messageText.setCaretVisible (false);
    messageText.setScrollbarsShown (false);
    messageText.setFont (juce::Font (14.0f, juce::Font::plain));
    messageText.setJustification (juce::Justification::centred);
    messageText.setColour (juce::TextEditor::textColourId, juce::Colours::white.withAlpha ((juce::uint8) 0xE6));
    messageText.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    messageText.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    messageText.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    // Set last because a TextEditor gives inserted text the font and colour in force at that
    // moment. The `false` suppresses the change notification.
    messageText.setText (message, false);

    if (hasLink)
    {
        addAndMakeVisible (link);
        // The `false` keeps the font at 13 points instead of scaling it to the link's height.
        link.setFont (juce::Font (13.0f, juce::Font::underlined), false, juce::Justification::horizontallyCentred);
        link.setColour (juce::HyperlinkButton::textColourId, juce::Colour (0xFF6EB5FF));
    }

    if (canShowFile)
    {
        addAndMakeVisible (showFileButton);
        showFileButton.setButtonText ("Show File");
        // Revealing the file leaves the dialog open; only OK dismisses it.
        showFileButton.onClick = [this] { file.revealToUser(); };
    }

    addAndMakeVisible (okButton);
    okButton.setButtonText ("OK");
    okButton.onClick = [this]
    {
        // Runs while the dialog is still visible. It must not delete the dialog, since dismiss()
        // is called on it straight afterwards.
        if (onOk)
            onOk();

        dismiss();
    };
}

CustomMessageDialog::~CustomMessageDialog() = default;

void CustomMessageDialog::dismiss()
{
    // Hiding at once also keeps OK from being clicked a second time before the deferred closing
    // runs.
    setVisible (false);

    // Closing now would delete the OK button inside its own click handler.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<CustomMessageDialog> (this)]
    {
        // Null if the dialog's owner destroyed it before this message was delivered.
        auto* dialog = safe.getComponent();

        if (dialog == nullptr)
            return;

        if (dialog->onClose)
        {
            // A copy: closing usually deletes the dialog and with it onClose.
            const auto close = dialog->onClose;
            // `dialog` may dangle after this call, so nothing may touch it before the return.
            close (*dialog);
            return;
        }

        if (auto* parent = dialog->getParentComponent())
            parent->removeChildComponent (dialog);

        // Without onClose the dialog owns itself, so it must have been created with new and have
        // no other owner.
        delete dialog;
    });
}

void CustomMessageDialog::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0xB2));

    // resized() repeats this centring with a 20 pixel inset, so the two must change together. In
    // an 800 by 600 parent a 200 high panel starts at (200, 200) and its contents at (220, 220).
    const juce::Rectangle<float> panel ((float) (getWidth() / 2 - 200),
                                        (float) (getHeight() / 2 - panelHeight / 2),
                                        400.0f,
                                        (float) panelHeight);
    g.setColour (juce::Colour (0xFF2A2A2A));
    g.fillRoundedRectangle (panel, 10.0f);
    g.setColour (juce::Colour (0xFF4A4A4A));
    g.drawRoundedRectangle (panel, 10.0f, 2.0f);
}

void CustomMessageDialog::resized()
{
    const int w = getWidth();
    const int x = w / 2 - 180;
    int y = getHeight() / 2 - panelHeight / 2 + 20;
    // `y` is the next free row and `r` the height left inside the panel's top and bottom margins:
    // 160 for a 200 high panel.
    int r = std::max (0, panelHeight - 40);

    // Takes up to `wanted` pixels off the top of what remains; returns the height taken.
    const auto take = [&] (int wanted)
    {
        const int s = std::min (wanted, r);
        y += s;
        r -= s;
        return s;
    };

    titleLabel.setBounds (x, y, 360, std::min (40, r));
    take (40);
    take (10);

    // The optional rows take part of their space from the text, which is 80 high alone, 60 with a
    // link, 70 with a file and 50 with both.
    const int messageHeight = 80 - (hasLink ? 20 : 0) - (canShowFile ? 10 : 0);
    messageText.setBounds (x, y, 360, std::min (r, messageHeight));
    take (messageHeight);

    if (hasLink)
    {
        take (5);
        link.setBounds (x, y, 360, std::min (20, r));
        take (20);
    }

    if (canShowFile)
    {
        take (10);
        const int s = std::min (35, r);
        // The button keeps its full height of 35 and is centred on the `s` pixels it was granted,
        // overlapping its neighbours equally if that is less.
        showFileButton.setBounds (w / 2 - 60, y - (35 - s) / 2, 120, 35);
        take (s);
    }

    // OK sits at the bottom, 40 high, centred on whatever slot is left. In a plain message 30
    // pixels remain: the gap takes 10 and the slot 20, so the button reaches 10 pixels beyond the
    // slot on each side, into the gap and the bottom margin. With both link and file 60 remain and
    // it fits exactly.
    const int gap = std::min (10, r);
    const int s = std::min (40, r - gap);
    okButton.setBounds (w / 2 - 50, y + r - s - (40 - s) / 2, 100, 40);
}
