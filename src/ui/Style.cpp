#include "ui/Style.h"

#include "TolvaneFonts.h"

namespace tl::style
{
juce::Typeface::Ptr& typefaceSlot (bool bold)
{
    static juce::Typeface::Ptr regular;
    static juce::Typeface::Ptr strong;
    return bold ? strong : regular;
}

juce::Typeface::Ptr typeface (bool bold)
{
    auto& slot = typefaceSlot (bold);

    if (slot == nullptr)
        slot = bold ? juce::Typeface::createSystemTypefaceFor (TolvaneFonts::InterBold_otf, TolvaneFonts::InterBold_otfSize)
                    : juce::Typeface::createSystemTypefaceFor (TolvaneFonts::InterRegular_otf, TolvaneFonts::InterRegular_otfSize);

    return slot;
}

juce::Font font (bool bold, float height)
{
    juce::Font f (typeface (bold));
    f.setHeight (height);
    return f;
}

void drawFocusRing (juce::Graphics& g, juce::Rectangle<float> area)
{
    g.setColour (accent);
    g.drawRoundedRectangle (area.reduced (1.0f), 5.0f, 2.0f);
}

Look::Look()
    : juce::LookAndFeel_V4 (juce::LookAndFeel_V4::getMidnightColourScheme())
{
    setDefaultSansSerifTypeface (typeface (false));

    setColour (juce::ResizableWindow::backgroundColourId, ground);
    setColour (juce::ComboBox::backgroundColourId, raised);
    setColour (juce::ComboBox::outlineColourId, line);
    setColour (juce::ComboBox::textColourId, text);
    setColour (juce::ComboBox::arrowColourId, dim);
    setColour (juce::PopupMenu::backgroundColourId, raised);
    setColour (juce::PopupMenu::textColourId, text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, accent);
    setColour (juce::PopupMenu::highlightedTextColourId, ground);
    setColour (juce::TextButton::buttonColourId, raised);
    setColour (juce::TextButton::textColourOffId, text);
    setColour (juce::Label::textColourId, text);
    setColour (juce::ScrollBar::thumbColourId, line);
}

Look::~Look()
{
    // The base class still holds the regular face as its default; dropping
    // our references here lets JUCE free both while it is still running.
    typefaceSlot (false) = nullptr;
    typefaceSlot (true) = nullptr;
}

void Look::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                                 bool highlighted, bool down)
{
    juce::LookAndFeel_V4::drawButtonBackground (g, button, background, highlighted, down);

    // JUCE marks the button that has the keyboard only by a little more
    // saturation, which cannot be seen after Tab. A dark line inside the
    // ring keeps it apart from a button lit in the accent ("default", "done").
    if (button.hasKeyboardFocus (false))
    {
        const auto area = button.getLocalBounds().toFloat();
        g.setColour (ground);
        g.drawRoundedRectangle (area.reduced (2.5f), 4.0f, 1.0f);
        drawFocusRing (g, area);
    }
}
} // namespace tl::style
