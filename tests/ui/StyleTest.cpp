/*
 * Checks the app's look: that its two typefaces are shared objects of the expected family, and
 * that standard JUCE controls take their colours and font from it. The typefaces sit in slots
 * outside any Look, yet destroying a Look must empty them, so both tests finish with the slots
 * cleared.
 */
#include "ui/Style.h"

#include <gtest/gtest.h>

#include <memory>

namespace tl
{
TEST (Style, typefacesAreEmbeddedInterMadeOnce)
{
    const auto regular = style::typeface (false);
    const auto bold = style::typeface (true);

    ASSERT_NE (regular, nullptr);
    ASSERT_NE (bold, nullptr);
    // Compares pointers, not names: a second request must return the very same object.
    EXPECT_EQ (style::typeface (false), regular);
    EXPECT_EQ (style::typeface (true), bold);
    EXPECT_NE (regular, bold);
    EXPECT_EQ (regular->getName(), "Inter");
    EXPECT_EQ (bold->getName(), "Inter");
    EXPECT_TRUE (bold->getStyle().containsIgnoreCase ("Bold"));

    // A real face, not a fallback: text has width.
    EXPECT_GT (style::font (false, 12.0f).getStringWidthFloat ("Routing active"), 20.0f);

    // What the Look's destructor does when the app ends.
    style::typefaceSlot (false) = nullptr;
    style::typefaceSlot (true) = nullptr;
}

TEST (Style, lookPointsStandardControlsAtThePalette)
{
    // Held by pointer so that the test can destroy it midway and look at the slots afterwards.
    auto look = std::make_unique<style::Look>();

    struct Case
    {
        int id;
        juce::Colour colour;
    };

    // Each pair is a JUCE colour id and the palette entry it must resolve to. A failure prints the
    // id in hex.
    for (const auto& c : { Case { juce::ResizableWindow::backgroundColourId, style::ground },
                           Case { juce::ComboBox::backgroundColourId, style::raised },
                           Case { juce::ComboBox::outlineColourId, style::line },
                           Case { juce::ComboBox::textColourId, style::text },
                           Case { juce::ComboBox::arrowColourId, style::dim },
                           Case { juce::PopupMenu::backgroundColourId, style::raised },
                           Case { juce::PopupMenu::textColourId, style::text },
                           Case { juce::PopupMenu::highlightedBackgroundColourId, style::accent },
                           Case { juce::PopupMenu::highlightedTextColourId, style::ground },
                           Case { juce::TextButton::buttonColourId, style::raised },
                           Case { juce::TextButton::textColourOffId, style::text },
                           Case { juce::Label::textColourId, style::text },
                           Case { juce::ScrollBar::thumbColourId, style::line } })
        EXPECT_EQ (look->findColour (c.id), c.colour) << std::hex << c.id;

    // The rest of the midnight scheme stays, e.g. the toggle buttons' tick.
    EXPECT_EQ (look->getCurrentColourScheme().getUIColour (juce::LookAndFeel_V4::ColourScheme::widgetBackground),
               juce::Colour (0xFF191926));

    // Controls that use JUCE's default font get Inter Regular.
    juce::LookAndFeel::setDefaultLookAndFeel (look.get());
    // Created without a font or colours of their own, so what they report comes from the defaults.
    juce::Label label;
    EXPECT_EQ (look->getTypefaceForFont (label.getFont()), style::typeface (false));
    juce::TextButton button ("Save");
    EXPECT_EQ (button.findColour (juce::TextButton::buttonColourId), style::raised);
    // The label and button outlive the look, so it must stop being the default before it is
    // destroyed below.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);

    look.reset();
    EXPECT_EQ (style::typefaceSlot (false), nullptr);
    EXPECT_EQ (style::typefaceSlot (true), nullptr);
}
} // namespace tl
