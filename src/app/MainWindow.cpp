#include "app/MainWindow.h"

#include "controller/AppFolders.h"
#include "ui/Style.h"
#include "ui/MainView.h"

namespace tl
{
MainWindow::MainWindow (Patchbay& patchbay)
    : juce::DocumentWindow ("Tolvane", style::ground, juce::DocumentWindow::allButtons, false),
      uiSettings (folders::settingsOptions ("Tolvane UI"))
{
    // Before the main view is made, which tells the user.
    if (auto kept = folders::keepAsideIfUnreadable (uiSettings))
        patchbay.unreadableFiles.push_back (*kept);

    setUsingNativeTitleBar (true);
    setContentOwned (new MainView (patchbay), false);
    setResizable (true, false);
    setResizeLimits (minimumWidth, minimumHeight, 6000, 4000);

    // The normal placement is set before the native window exists; full
    // screen only after it is on screen, since only a native window can be
    // full screen (set earlier, the window would merely be stretched over the
    // display and that would be saved as its placement).
    auto stored = uiSettings.getValue ("window").trim();
    const bool fullScreen = stored.startsWithIgnoreCase ("fs");

    if (fullScreen)
        stored = stored.fromFirstOccurrenceOf (" ", false, false);

    if (stored.isEmpty() || ! restoreWindowStateFromString (stored))
        centreWithSize (defaultWidth, defaultHeight);

    // A state saved by an older or smaller window must not undercut the minimum.
    if (getWidth() < minimumWidth || getHeight() < minimumHeight)
        setBounds (getX(), getY(), juce::jmax (getWidth(), minimumWidth), juce::jmax (getHeight(), minimumHeight));

    // The native window is made once, with its final style and bounds: made
    // earlier, the window manager could see it at an interim size and keep it.
    addToDesktop();
    setVisible (true);

    if (fullScreen)
        setFullScreen (true);
}

MainWindow::~MainWindow()
{
    uiSettings.setValue ("window", getWindowStateAsString());
    uiSettings.saveIfNeeded();
    clearContentComponent();
}

void MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}
} // namespace tl
