#pragma once

#include "ui/PatchView.h"

#include <functional>
#include <memory>
#include <vector>

namespace tl
{
/** One thing of the patch editor as a screen reader sees it: a device group,
    a header, a strip and its controls, a cable, a tile. It is a child
    component that paints nothing and lets the mouse through; the view still
    draws everything. Its actions call the same view and controller
    operations as the mouse and the keys. Message thread only. */
class AccessibleElement final : public juce::Component
{
public:
    struct Traits
    {
        juce::AccessibilityRole role = juce::AccessibilityRole::group;
        juce::String title;
        juce::String description;
        /** The value as read out; none when empty. */
        std::function<juce::String()> valueText;
        /** A ranged value in dB that a reader may set; none when `set` is empty. */
        double minimum = 0.0, maximum = 1.0, interval = 0.0;
        std::function<double()> get;
        std::function<void (double)> set;
        /** Checkable elements (mute, limiter) and selectable ones (cables). */
        std::function<bool()> checked;
        std::function<bool()> selected;
        std::function<void()> press, toggle, showMenu;
        /** The keyboard stop it stands for; focusing it moves the keyboard there. */
        PatchView::Stop stop;
        /** Where it is, in the view's pixels. */
        juce::Rectangle<int> area;
        /** What a reader lists inside it; a group when there are any. */
        std::vector<Traits> children;
    };

    AccessibleElement (Traits, PatchView&);

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    Traits traits;
    PatchView& view;
    std::vector<std::unique_ptr<AccessibleElement>> children;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AccessibleElement)
};

/** Keeps the view's accessible elements in step with its strips and cables:
    built anew when what they are changes, moved when the rows scroll. */
class PatchAccessibility final
{
public:
    explicit PatchAccessibility (PatchView&);

    /** After a rebuild, a scroll or a resize. */
    void update();
    /** The element of a keyboard stop, or nullptr. */
    AccessibleElement* elementFor (const PatchView::Stop&) const;
    /** Tells readers about meter levels and values that changed since the last call. */
    void announceValues();

    std::vector<std::unique_ptr<AccessibleElement>> elements;
    /** The rows' scroll offsets when the elements were last placed. */
    std::pair<int, int> placedScroll;
    /** The view's geometry key and header texts the elements were last made from. */
    std::pair<PatchView::GeometryKey, juce::StringArray> builtFor;

private:
    std::vector<AccessibleElement::Traits> allTraits() const;
    static void place (AccessibleElement&, juce::Point<int> parentOrigin);
    /** The parts every strip shows: its jack and volume, mute and meter. */
    static void addStripParts (AccessibleElement::Traits& strip, PatchView& view, bool input, int i);

    PatchView& view;
    juce::StringArray shape;
    std::vector<std::pair<AccessibleElement*, juce::String>> announced;
};
} // namespace tl
