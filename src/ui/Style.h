#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tl::style
{
// The palette. Internal linkage: every source file has its own copy.
const juce::Colour ground { 0xFF17181B };
const juce::Colour panel { 0xFF1F2125 };
const juce::Colour raised { 0xFF2A2D33 };
const juce::Colour well { 0xFF0F1012 };
const juce::Colour line { 0xFF3A3E46 };
const juce::Colour text { 0xFFE8E9EC };
const juce::Colour dim { 0xFFA9ADB6 };
const juce::Colour accent { 0xFFF2A33A };
const juce::Colour signal { 0xFF4ED38A };
const juce::Colour hot { 0xFFFFB224 };
const juce::Colour stop { 0xFFE5484D };
const juce::Colour missing { 0xFF5B5F68 };
const juce::Colour brandLight { 0xFF90A0B8 };
const juce::Colour brandDark { 0xFF607088 };

/** The cache slot of Inter Regular (false) or Inter Bold (true); empty until first used.
    Message thread only. */
juce::Typeface::Ptr& typefaceSlot (bool bold);

/** Inter Regular or Inter Bold from the compiled-in font data; the same
    object on every call until the Look is destroyed. Message thread only. */
juce::Typeface::Ptr typeface (bool bold);

/** A font of the embedded typeface at pixel height h. */
juce::Font font (bool bold, float height);

/** The keyboard focus ring: a rounded outline in the accent just inside
    `area`, as the editor and the buttons draw it around what has the keys. */
void drawFocusRing (juce::Graphics& g, juce::Rectangle<float> area);

/** The application's look-and-feel: the midnight scheme pointed at the
    palette, with Inter Regular as the default sans-serif face. */
class Look final : public juce::LookAndFeel_V4
{
public:
    Look();
    /** Releases both typefaces while JUCE is still running. */
    ~Look() override;

    /** JUCE's button, with the focus ring while it has the keyboard. */
    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                               bool highlighted, bool down) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Look)
};
} // namespace tl::style
