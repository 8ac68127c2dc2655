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
    setUsingNativeTitleBar (true);
    setContentOwned (new MainView (patchbay), false);
    setResizable (true, false);
    setResizeLimits (minimumWidth, minimumHeight, 6000, 4000);

    const auto stored = uiSettings.getValue ("window");

    if (stored.isEmpty() || ! restoreWindowStateFromString (stored))
        centreWithSize (defaultWidth, defaultHeight);

    // A state saved by an older or smaller window must not undercut the minimum.
    if (getWidth() < minimumWidth || getHeight() < minimumHeight)
        setBounds (getX(), getY(), juce::jmax (getWidth(), minimumWidth), juce::jmax (getHeight(), minimumHeight));

    // The native window is made once, with its final style and bounds: made
    // earlier, the window manager could see it at an interim size and keep it.
    addToDesktop();
    setVisible (true);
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
