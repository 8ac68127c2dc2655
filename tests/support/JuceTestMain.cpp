// Entry point of the JUCE test program: one message manager for the whole
// run, so that timers, async updates and change broadcasts work in tests.
#include "support/DesktopWindows.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    tl::test::desktopAvailable(); // before any window: X errors must not end the run
    const int result = RUN_ALL_TESTS();
    juce::DeletedAtShutdown::deleteAll();
    return result;
}
