#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <vector>

/** Small drawing helpers shared by the patch editor's painting sources. */
namespace tl::drawing
{
/** Colour c with its alpha scaled by f, rounded and limited to 255. */
inline juce::Colour times (juce::Colour c, float f)
{
    return c.withAlpha ((juce::uint8) juce::jlimit (0, 255, juce::roundToInt ((float) c.getAlpha() * f)));
}

inline juce::Colour atAlpha (juce::Colour c, juce::uint8 alpha)
{
    return c.withAlpha (alpha);
}

/** Two thirds of the way from c towards white, per channel, truncated. */
inline juce::Colour lightened (juce::Colour c)
{
    const auto lift = [] (juce::uint8 v) { return (juce::uint8) (255.0 - (255.0 - v) * 2.0 / 3.0); };
    return juce::Colour (lift (c.getRed()), lift (c.getGreen()), lift (c.getBlue()), c.getAlpha());
}

/** How much of a header's width its title and subtitle take. */
struct HeaderFit
{
    int title = 0, subtitle = 0;
    bool shortened = false;
};

/** Fits a device header's title and subtitle into a header `width` wide. */
HeaderFit fitHeader (int width, const juce::String& title, const juce::String& subtitle);

template <typename Key>
bool listed (const std::vector<Key>& keys, const Key& key)
{
    return std::find (keys.begin(), keys.end(), key) != keys.end();
}
} // namespace tl::drawing
