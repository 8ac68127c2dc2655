/*
 * Opens real windows and checks where they appear, what they store and what they show about
 * damaged files. Window state travels through the settings file "Tolvane UI" as text under the key
 * "window": x, y, width and height, preceded by "fs" for full screen. The restore tests write or
 * leave that text first, since a window takes its placement when it is made. Answers from the
 * window system arrive as messages, so results that depend on them are pumped for. The arithmetic
 * of placedOnScreens() is tested without a window.
 */
#include "support/DesktopWindows.h"
#include "controller/PatchbayFixture.h"
#include "app/MainWindow.h"
#include "ui/Style.h"
#include "ui/MainView.h"

#include <gtest/gtest.h>

namespace tl
{
namespace
{
class MainWindowTest : public test::PatchbayFixture
{
public:
    // A skip in SetUp() keeps the test body from running, but TearDown() still runs; it copes with
    // the controller never having been made, as resetting an empty pointer does nothing.
    void SetUp() override
    {
        if (! test::desktopAvailable())
            GTEST_SKIP() << "needs a display (scripts/test provides a virtual one)";

        // The base comes first: it installs the handler that captures the permission request, and
        // make() fails its assertion if there is no captured request to answer.
        test::PatchbayFixture::SetUp();
        make();
    }

    static void storeWindowState (const juce::String& state)
    {
        juce::PropertiesFile ui (folders::settingsOptions ("Tolvane UI"));
        ui.setValue ("window", state);
        ASSERT_TRUE (ui.saveIfNeeded());
    }

    // Opens the file afresh, so it sees what has reached the disk and not what a window still
    // holds in memory; a missing key gives an empty string.
    static juce::String storedWindowState()
    {
        return juce::PropertiesFile (folders::settingsOptions ("Tolvane UI")).getValue ("window");
    }

    std::unique_ptr<MainWindow> open()
    {
        auto window = std::make_unique<MainWindow> (*controller);
        // Let the X server's answers to the new window arrive.
        test::pumpUntil ([&] { return window->isShowing(); }, 5000);
        test::pumpFor (100);
        return window;
    }

    static juce::Rectangle<int> displayArea (const MainWindow& window)
    {
        return juce::Desktop::getInstance().getDisplays().getDisplayForRect (window.getScreenBounds())->userArea;
    }

    style::Look look;
};
} // namespace

TEST_F (MainWindowTest, firstStartIsTheDefaultSizeCentred)
{
    auto window = open();

    EXPECT_EQ (window->getName(), "Tolvane");
    EXPECT_TRUE (window->isUsingNativeTitleBar());
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (window->isResizable());
    EXPECT_NE (dynamic_cast<MainView*> (window->getContentComponent()), nullptr);

    const auto bounds = window->getBounds();
    EXPECT_EQ (bounds.getWidth(), 1180);
    EXPECT_EQ (bounds.getHeight(), 780);
    // Centring may have to halve an odd number of pixels, hence the tolerance of 1.
    EXPECT_NEAR (bounds.getCentreX(), displayArea (*window).getCentreX(), 1);
    EXPECT_NEAR (bounds.getCentreY(), displayArea (*window).getCentreY(), 1);

    auto* limits = window->getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 900);
    EXPECT_EQ (limits->getMinimumHeight(), 686);
    EXPECT_EQ (limits->getMaximumWidth(), 6000);
    EXPECT_EQ (limits->getMaximumHeight(), 4000);
}

TEST_F (MainWindowTest, unusableStoredStatesFallBackToTheDefault)
{
    // In order: an empty state, no numbers at all, a size of zero, and a height missing.
    for (const auto* state : { "", "window", "10 20 0 0", "10 20 300" })
    {
        SCOPED_TRACE (state);
        storeWindowState (state);
        auto window = open();
        EXPECT_EQ (window->getWidth(), 1180);
        EXPECT_EQ (window->getHeight(), 780);
        EXPECT_NEAR (window->getBounds().getCentreX(), displayArea (*window).getCentreX(), 1);
    }
}

TEST_F (MainWindowTest, smallStoredStateIsEnlargedInPlace)
{
    storeWindowState ("100 120 700 500");
    auto window = open();
    // Each dimension is raised to its minimum separately, 700 to 900 and 500 to 686, while the
    // stored corner stays where it was.
    EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (100, 120, 900, 686));
}

TEST_F (MainWindowTest, movedWindowIsRestoredAtTheNextStart)
{
    const juce::Rectangle<int> moved (150, 90, 1000, 720);

    {
        auto window = open();
        window->setBounds (moved);
        ASSERT_TRUE (test::pumpUntil ([&] { return window->getBounds() == moved; }, 5000));
    }

    // More text may follow the four numbers, so just the beginning is compared.
    EXPECT_TRUE (storedWindowState().startsWith ("150 90 1000 720"));

    auto window = open();
    EXPECT_EQ (window->getBounds(), moved);
}

// Horizontally the whole window must fit its screen, vertically just its title bar: a y of 900 on
// a screen 1080 high is kept though 700 more pixels follow, while 1070 becomes 1050. Needs no
// display, as the screens are passed in.
TEST (MainWindowPlacement, aPlacementIsMovedAndShrunkOntoTheScreens)
{
    using R = juce::Rectangle<int>;
    const juce::Array<R> one { R (0, 0, 1920, 1080) };
    const juce::Array<R> two { R (0, 0, 1920, 1080), R (1920, 0, 1280, 1024) };

    struct Case
    {
        const char* situation;
        juce::Array<R> screens;
        R stored, expected;
    };
    // Traced for the unplugged screen: the right edge may be at most 1920, so x becomes 1920 -
    // 1000 = 920 and y stays 200. With two screens, x 9000 is held to the second, which ends at
    // 1920 + 1280 = 3200, giving 2200. An oversized 1500 x 1100 shrinks to 1280 x 1024 and x lands
    // on 1920, but y stays 10 although the bottom is then at 1034.
    const Case cases[] = {
        { "on a screen: as it was", one, R (100, 100, 1000, 700), R (100, 100, 1000, 700) },
        { "partly below the screen: kept, its title bar shows", one, R (100, 900, 1000, 700), R (100, 900, 1000, 700) },
        { "on a screen unplugged since", one, R (2500, 200, 1000, 700), R (920, 200, 1000, 700) },
        { "only a corner on screen", one, R (1870, 1070, 1000, 700), R (920, 1050, 1000, 700) },
        { "title bar above the screen", one, R (100, -500, 1000, 700), R (100, 0, 1000, 700) },
        { "larger than the screen", one, R (-50, -50, 6000, 4000), R (0, 0, 1920, 1080) },
        { "mostly on the second screen", two, R (1900, 100, 1000, 700), R (1920, 100, 1000, 700) },
        { "larger than the second screen", two, R (2000, 10, 1500, 1100), R (1920, 10, 1280, 1024) },
        { "far away: the nearest screen", two, R (9000, 300, 1000, 700), R (2200, 300, 1000, 700) },
        { "no screens known", {}, R (9000, 300, 1000, 700), R (9000, 300, 1000, 700) },
    };

    for (const auto& c : cases)
        EXPECT_EQ (MainWindow::placedOnScreens (c.stored, c.screens), c.expected) << c.situation;
}

TEST_F (MainWindowTest, aStoredPlacementOffTheScreensComesBackOnOne)
{
    // Far right and below, far left, and a size that does not fit a 32-bit int.
    for (const auto* state : { "50000 50000 1000 720", "-40000 300 1000 720", "0 0 99999999999 99999999999" })
    {
        SCOPED_TRACE (state);
        storeWindowState (state);
        auto window = open();
        const auto area = displayArea (*window);
        const auto bounds = window->getBounds();
        // Just the title bar strip has to lie inside the area, since the body may hang below the
        // screen; the size is checked separately.
        EXPECT_TRUE (area.contains (bounds.withHeight (MainWindow::titleBarHeight))) << bounds.toString() << " on " << area.toString();
        EXPECT_LE (bounds.getWidth(), area.getWidth());
        EXPECT_LE (bounds.getHeight(), area.getHeight());
    }
}

struct PlacementCase
{
    const char* stored;
    bool fullScreen;
};

TEST_F (MainWindowTest, fullScreenAndNormalPlacementsComeBack)
{
    const juce::Rectangle<int> normal (150, 90, 1000, 720);
    const bool managed = test::windowManagerRunning();

    // On a bare display exactly; under a window manager JUCE learns the size
    // of the frame only after the window is shown, so it may place either the
    // window or its frame at the stored position: the size must hold, the
    // position within a frame's width.
    const auto placedAtNormal = [&] (const MainWindow& window)
    {
        // Bare display: no tolerance. Under a window manager x may lie between 120 and 180 and y
        // between 60 and 120, but width and height must match exactly.
        const int slack = managed ? 30 : 0;
        const auto bounds = window.getBounds();
        return bounds.getWidth() == normal.getWidth() && bounds.getHeight() == normal.getHeight()
            && std::abs (bounds.getX() - normal.getX()) <= slack && std::abs (bounds.getY() - normal.getY()) <= slack;
    };

    for (const auto& c : { PlacementCase { "fs 150 90 1000 720", true }, PlacementCase { "150 90 1000 720", false } })
    {
        SCOPED_TRACE (c.stored);
        storeWindowState (c.stored);

        {
            auto window = open();
            EXPECT_EQ (window->isFullScreen(), c.fullScreen);

            // A window manager makes a full-screen window fill the display;
            // without one it stays where it is, but still counts as full screen.
            if (c.fullScreen && managed)
            {
                EXPECT_TRUE (test::pumpUntil ([&] { return window->getWidth() >= displayArea (*window).getWidth() - 20
                                                           && window->getHeight() >= displayArea (*window).getHeight() - 60; }, 5000))
                    << window->getBounds().toString() << " in " << displayArea (*window).toString();
            }

            if (! c.fullScreen)
            {
                EXPECT_TRUE (test::pumpUntil ([&] { return placedAtNormal (*window); }, 5000)) << window->getBounds().toString();
            }
        }

        // Saved as it came back, not as a window stretched over the display.
        const auto saved = juce::StringArray::fromTokens (storedWindowState(), false);
        EXPECT_EQ (saved[0] == "fs", c.fullScreen) << storedWindowState();
        // The "fs" mark shifts the numbers by one token: in "fs 150 90 1000 720" the size starts
        // at token 3, without the mark at token 2.
        EXPECT_EQ (saved.joinIntoString (" ", c.fullScreen ? 3 : 2, 2), "1000 720") << storedWindowState();

        // Leaving full screen returns to the normal placement.
        auto window = open();
        // This window starts from what the previous one saved, not from the text written by the
        // test.
        EXPECT_EQ (window->isFullScreen(), c.fullScreen);
        window->setFullScreen (false);
        EXPECT_TRUE (test::pumpUntil ([&] { return placedAtNormal (*window); }, 5000)) << window->getBounds().toString();
        EXPECT_FALSE (window->isFullScreen());
    }
}

TEST_F (MainWindowTest, unreadableFilesAreKeptAsideAndShownOnce)
{
    const auto uiFile = folders::support().getChildFile ("Tolvane UI.settings");
    // Ends inside an attribute, so it does not parse as XML.
    const juce::String cutShort ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"window\" val=\"150 9");
    // The fixture's controller has to go before the files are damaged, because the next one reads
    // the layout file when it is made.
    controller.reset();
    ASSERT_TRUE (lastLayoutFile().replaceWithText ("Tolvane layout 2\n"));
    ASSERT_TRUE (uiFile.replaceWithText (cutShort, false, false, "\n"));
    make();

    auto window = open();
    EXPECT_EQ (window->getBounds().getWidth(), 1180);
    auto* view = dynamic_cast<MainView*> (window->getContentComponent());
    ASSERT_NE (view, nullptr);
    EXPECT_TRUE (controller->unreadableFiles.empty());
    ASSERT_EQ (view->messageDialogs.size(), 2u);

    for (const auto* name : { "Last layout.txt", "Tolvane UI.settings" })
    {
        SCOPED_TRACE (name);
        const auto& dialog = **std::find_if (view->messageDialogs.begin(), view->messageDialogs.end(),
                                             [name] (const auto& d) { return d->message.startsWith (name); });
        const auto kept = dialog.file;
        EXPECT_EQ (dialog.title, "Unreadable file");
        EXPECT_TRUE (dialog.canShowFile);
        EXPECT_TRUE (dialog.showFileButton.isVisible());
        EXPECT_EQ (kept.getParentDirectory(), folders::support());
        EXPECT_TRUE (kept.getFileName().startsWith (folders::support().getChildFile (name).getFileNameWithoutExtension() + " (unreadable ")) << kept.getFileName();
        EXPECT_TRUE (dialog.message.contains (kept.getFileName()));

        // The dialog does not wrap its text.
        for (const auto& line : juce::StringArray::fromLines (dialog.message))
            EXPECT_LE (dialog.messageText.getFont().getStringWidthFloat (line), 360.0f) << line;
    }

    // Closing the window leaves a new state under the original name; the copy kept aside must
    // still hold the damaged text.
    window.reset();
    EXPECT_TRUE (folders::support().findChildFiles (juce::File::findFiles, false, "Tolvane UI (unreadable *").getFirst().loadFileAsString() == cutShort);
    EXPECT_TRUE (storedWindowState().isNotEmpty());

    // Told once: the next window has nothing to say.
    window = open();
    view = dynamic_cast<MainView*> (window->getContentComponent());
    ASSERT_NE (view, nullptr);
    EXPECT_TRUE (view->messageDialogs.empty());
}

TEST_F (MainWindowTest, viewLeavesTheControllerWithTheWindow)
{
    auto window = open();
    auto* view = dynamic_cast<MainView*> (window->getContentComponent());
    ASSERT_NE (view, nullptr);

    // A view still listening after the window went would be called here
    // (and AddressSanitizer would report it).
    test::BroadcastCounter after;
    window.reset();
    controller->addChangeListener (&after);
    controller->sendChangeMessage();
    EXPECT_TRUE (test::pumpUntil ([&] { return after.count > 0; }, 5000));
    // The counter is a local and goes before the controller does, so it must not stay registered.
    controller->removeChangeListener (&after);
}
} // namespace tl
