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

    juce::PropertiesFile uiSettings;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};
} // namespace tl
