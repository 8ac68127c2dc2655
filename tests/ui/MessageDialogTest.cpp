/*
 * Builds CustomMessageDialog objects directly, without a window, and reads their members to check
 * layout, texts and closing. Giving a dialog its size makes it place its parts; the tests then
 * compare those bounds with a panel worked out by panelOf(). The last two tests press OK or
 * dismiss the dialog and pump the message loop, because closing finishes in a later message.
 */
#include "support/MessagePump.h"
#include "ui/MessageDialog.h"

#include <gtest/gtest.h>

namespace
{
// A file that exists for the length of a test, for the "Show File" button.
struct ExistingFile
{
    // TemporaryFile only picks a name, so the constructor has to write something before the file
    // exists; its destructor deletes the file again.
    juce::TemporaryFile temporary;
    ExistingFile() { temporary.getFile().replaceWithText ("x"); }
    const juce::File& file() const { return temporary.getFile(); }
};

juce::Rectangle<int> panelOf (const CustomMessageDialog& dialog)
{
    // The panel is 400 wide and centred with integer division: a dialog of 800 × 600 with a
    // panelHeight of 200 gives x 200, y 200.
    return { dialog.getWidth() / 2 - 200, dialog.getHeight() / 2 - dialog.panelHeight / 2, 400, dialog.panelHeight };
}
} // namespace

TEST (MessageDialog, panelGrowsForTheLinkAndTheFile)
{
    ExistingFile existing;

    struct Case
    {
        bool link;
        bool file;
        int panelHeight;
    };

    // The link adds 25 to the base height of 200 and the file adds 45, independently of each
    // other, so both together give 270.
    for (const auto& c : { Case { false, false, 200 }, Case { true, false, 225 },
                           Case { false, true, 245 }, Case { true, true, 270 } })
    {
        SCOPED_TRACE (juce::String ("link ") + (c.link ? "yes" : "no") + ", file " + (c.file ? "yes" : "no"));

        CustomMessageDialog dialog ("Title", "Text", c.link ? "https://tolvane.example" : "", "",
                                    c.file ? existing.file() : juce::File(), nullptr);
        dialog.setSize (800, 600);

        EXPECT_EQ (dialog.panelHeight, c.panelHeight);
        EXPECT_EQ (dialog.link.isVisible(), c.link);
        EXPECT_EQ (dialog.showFileButton.isVisible(), c.file);
        EXPECT_TRUE (dialog.okButton.isVisible());

        // Everything stands inside the panel, in reading order, and OK is centred on it.
        const auto panel = panelOf (dialog);
        const auto ok = dialog.okButton.getBounds();
        EXPECT_TRUE (panel.contains (dialog.titleLabel.getBounds()));
        EXPECT_TRUE (panel.contains (ok));
        EXPECT_EQ (ok.getCentreX(), panel.getCentreX());
        // getBottom() is the first row below a component, so equal values mean that two parts
        // touch without overlapping.
        EXPECT_LE (dialog.titleLabel.getBottom(), dialog.messageText.getY());
        EXPECT_LE (dialog.messageText.getBottom(), ok.getY());

        if (c.link)
        {
            EXPECT_LE (dialog.messageText.getBottom(), dialog.link.getY());
            EXPECT_LE (dialog.link.getBottom(), ok.getY());
        }

        if (c.file)
        {
            const auto show = dialog.showFileButton.getBounds();
            EXPECT_EQ (show.getWidth(), 120);
            EXPECT_LE (dialog.messageText.getBottom(), show.getY());
            EXPECT_LE (show.getBottom(), ok.getY());
            EXPECT_TRUE (panel.contains (show));
        }
    }
}

TEST (MessageDialog, plainMessageHasTitleTextAndOkAt150)
{
    CustomMessageDialog dialog ("Preset", "Could not read the preset A.", "", "", juce::File(), nullptr);
    dialog.setSize (1180, 749);

    // At 1180 × 749 the panel starts at x 390 and y 274, as 749 / 2 rounds down to 374. OK
    // therefore stands at x 540, y 424.
    const auto panel = panelOf (dialog);
    EXPECT_EQ (dialog.titleLabel.getBounds(), juce::Rectangle<int> (panel.getX() + 20, panel.getY() + 20, 360, 40));
    EXPECT_EQ (dialog.messageText.getBounds(), juce::Rectangle<int> (panel.getX() + 20, panel.getY() + 70, 360, 80));
    EXPECT_EQ (dialog.okButton.getBounds(), juce::Rectangle<int> (panel.getCentreX() - 50, panel.getY() + 150, 100, 40));

    EXPECT_EQ (dialog.titleLabel.getText(), "Preset");
    EXPECT_EQ (dialog.messageText.getText(), "Could not read the preset A.");
    EXPECT_TRUE (dialog.messageText.isReadOnly());
    EXPECT_FALSE (dialog.hasLink);
    EXPECT_FALSE (dialog.canShowFile);
}

TEST (MessageDialog, missingFileGivesNoShowFileButton)
{
    // This path is not empty but names nothing on disk, unlike the juce::File() of the other
    // tests.
    const auto gone = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("gone", ".txt");
    CustomMessageDialog dialog ("T", "M", "", "", gone, nullptr);
    EXPECT_FALSE (dialog.canShowFile);
    EXPECT_EQ (dialog.panelHeight, 200);
}

TEST (MessageDialog, linkShowsItsTextOrElseTheUrl)
{
    CustomMessageDialog named ("T", "M", "https://tolvane.example/help", "Help", juce::File(), nullptr);
    // With an empty link text the button shows the URL itself.
    CustomMessageDialog bare ("T", "M", "https://tolvane.example/help", "", juce::File(), nullptr);

    EXPECT_EQ (named.link.getButtonText(), "Help");
    EXPECT_EQ (bare.link.getButtonText(), "https://tolvane.example/help");
    EXPECT_EQ (named.link.getURL().toString (false), "https://tolvane.example/help");
}

TEST (MessageDialog, okCallsBackHidesAtOnceAndDeletesItselfLater)
{
    juce::Component parent;
    parent.setSize (600, 400);

    int oks = 0;
    // No owner holds this dialog, since a JUCE parent does not delete its children. The
    // SafePointer turns null once the dialog has deleted itself.
    auto* dialog = new CustomMessageDialog ("T", "M", "", "", juce::File(), [&oks] { ++oks; });
    parent.addAndMakeVisible (dialog);
    dialog->setBounds (parent.getLocalBounds());
    juce::Component::SafePointer<CustomMessageDialog> watch (dialog);

    dialog->okButton.onClick();

    EXPECT_EQ (oks, 1);
    // The dialog may still be read here because no message has run since onClick().
    EXPECT_FALSE (dialog->isVisible());
    ASSERT_TRUE (tl::test::pumpUntil ([&] { return watch == nullptr; }, 5000));
    EXPECT_EQ (parent.getNumChildComponents(), 0);
}

TEST (MessageDialog, closeHandlerDecidesAndAGoneDialogIsSkipped)
{
    int closes = 0;
    auto dialog = std::make_unique<CustomMessageDialog> ("T", "M", "", "", juce::File(), nullptr);
    // With onClose set, the handler takes the place of the self-deletion, so the unique_ptr stays
    // the owner and the dialog can be dismissed a second time.
    dialog->onClose = [&closes] (CustomMessageDialog&) { ++closes; };

    dialog->dismiss();
    ASSERT_TRUE (tl::test::pumpUntil ([&] { return closes == 1; }, 5000));

    // Dismissed, then deleted by its owner before the close step runs: nothing happens.
    dialog->dismiss();
    dialog.reset();
    // Gives the pending close step time to run; a count of 2 would mean it had still called the
    // handler.
    tl::test::pumpFor (50);
    EXPECT_EQ (closes, 1);
}
