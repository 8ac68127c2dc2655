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
    void SetUp() override
    {
        if (! test::desktopAvailable())
            GTEST_SKIP() << "needs a display (scripts/test provides a virtual one)";

        test::PatchbayFixture::SetUp();
        make();
    }

    static void storeWindowState (const juce::String& state)
    {
        juce::PropertiesFile ui (folders::settingsOptions ("Tolvane UI"));
        ui.setValue ("window", state);
        ASSERT_TRUE (ui.saveIfNeeded());
    }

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

    EXPECT_TRUE (storedWindowState().startsWith ("150 90 1000 720"));

    auto window = open();
    EXPECT_EQ (window->getBounds(), moved);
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
    controller->removeChangeListener (&after);
}
} // namespace tl
