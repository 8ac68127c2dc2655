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

    // A state saved by an older or smaller window must not undercut the
    // minimum; one saved on a screen that has gone since (or edited by hand)
    // must not leave the window out of reach or larger than the screen.
    if (getWidth() < minimumWidth || getHeight() < minimumHeight)
        setBounds (getX(), getY(), juce::jmax (getWidth(), minimumWidth), juce::jmax (getHeight(), minimumHeight));

    juce::Array<juce::Rectangle<int>> workAreas;
    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        workAreas.add (display.userArea);

    if (const auto placed = placedOnScreens (getBounds(), workAreas); placed != getBounds())
        setBounds (placed);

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

juce::Rectangle<int> MainWindow::placedOnScreens (juce::Rectangle<int> bounds,
                                                  const juce::Array<juce::Rectangle<int>>& workAreas)
{
    if (workAreas.isEmpty())
        return bounds;

    // The screen it overlaps most; else the one nearest to its top edge.
    auto area = workAreas.getFirst();
    juce::int64 bestOverlap = -1;
    double bestDistance = 0.0;
    const auto top = bounds.getTopLeft().toDouble() + juce::Point<double> (bounds.getWidth() / 2.0, 0.0);

    for (const auto& candidate : workAreas)
    {
        const auto overlap = candidate.getIntersection (bounds);
        const auto overlapArea = (juce::int64) overlap.getWidth() * overlap.getHeight();
        const auto distance = candidate.toDouble().getConstrainedPoint (top).getDistanceFrom (top);

        if (overlapArea > bestOverlap || (overlapArea == 0 && bestOverlap == 0 && distance < bestDistance))
        {
            area = candidate;
            bestOverlap = overlapArea;
            bestDistance = distance;
        }
    }

    const int width = juce::jmin (bounds.getWidth(), area.getWidth());
    const int height = juce::jmin (bounds.getHeight(), area.getHeight());
    const int x = juce::jlimit (area.getX(), area.getRight() - width, bounds.getX());
    const int y = juce::jlimit (area.getY(), juce::jmax (area.getY(), area.getBottom() - titleBarHeight), bounds.getY());
    return { x, y, width, height };
}

void MainWindow::visibilityChanged()
{
    juce::DocumentWindow::visibilityChanged();

    if (auto* view = dynamic_cast<MainView*> (getContentComponent()))
        view->updateMeterTimer();
}

void MainWindow::minimisationStateChanged (bool)
{
    if (auto* view = dynamic_cast<MainView*> (getContentComponent()))
        view->updateMeterTimer();
}

void MainWindow::activeWindowStatusChanged()
{
    juce::DocumentWindow::activeWindowStatusChanged();

    if (auto* view = dynamic_cast<MainView*> (getContentComponent()))
        view->updateMeterTimer();
}

void MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}
} // namespace tl
