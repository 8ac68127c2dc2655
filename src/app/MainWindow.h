#pragma once

#include "controller/Patchbay.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tl
{
/** The one window: native title bar, the main view as its content, its
    placement kept under "window" in the "Tolvane UI" settings. Closing it
    quits the application. Message thread only. */
class MainWindow final : public juce::DocumentWindow
{
public:
    static constexpr int minimumWidth = 900;
    static constexpr int minimumHeight = 686;
    static constexpr int defaultWidth = 1180;
    static constexpr int defaultHeight = 780;

    explicit MainWindow (Patchbay& patchbay);
    /** Saves the window's placement. */
    ~MainWindow() override;

    void closeButtonPressed() override;
    /** Meters move only while the window shows. */
    void visibilityChanged() override;
    void minimisationStateChanged (bool isNowMinimised) override;
    /** An activated window hands its keyboard to the editor. */
    void activeWindowStatusChanged() override;

    /** Height of the strip along a window's top that must stay on a screen,
        so that its title bar can be reached and dragged. */
    static constexpr int titleBarHeight = 30;

    /** `bounds` made to fit the screens' work areas: no larger than the work
        area of the screen it is placed on (the one it overlaps most, else the
        nearest), moved as little as needed so that its top strip of
        titleBarHeight lies wholly on that screen. Unchanged without screens. */
    static juce::Rectangle<int> placedOnScreens (juce::Rectangle<int> bounds,
                                                 const juce::Array<juce::Rectangle<int>>& workAreas);

    juce::PropertiesFile uiSettings;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};
} // namespace tl
