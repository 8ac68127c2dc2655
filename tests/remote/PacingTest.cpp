/*
 * Drives the throttle and the fault report with times passed in as plain milliseconds, so no test
 * sleeps or reads a clock. Changes go through admit() and due(), which together must keep to the
 * rate without losing the last value; repeated faults must fold into one line per period.
 */
#include "remote/Pacing.h"

#include <gtest/gtest.h>

namespace tl::remote
{
namespace
{
TEST (Throttle, aFastStreamIsHeldToTheRateAndItsLastValueGoesOut)
{
    Throttle throttle (1000.0 / 30.0);
    int sent = 0;
    double lastSentAt = -1.0;

    // A fader moved for one second, a change every 5 ms, on one address;
    // another address changes once in the middle.
    for (int t = 0; t <= 1000; t += 5)
    {
        if (throttle.admit ("/a", t))
            ++sent, lastSentAt = t;

        // A change that admit() refused comes back here once its interval is over, so both paths
        // count as sends.
        for (const auto& address : throttle.due (t))
            if (address == "/a")
                ++sent, lastSentAt = t;

        if (t == 500)
        {
            EXPECT_TRUE (throttle.admit ("/b", t)) << "another address is not held back by the first";
        }
    }

    // At 33.3 ms apart, one send at 0 and 30 more fit into 1000 ms. Steps of 5 ms can stretch each
    // gap to 35 ms, which still gives 29.
    EXPECT_LE (sent, 31);
    EXPECT_GE (sent, 25);

    // The stream stopped at 1000 ms; its last change still goes out once its interval is over.
    EXPECT_TRUE (throttle.anyHeld() || lastSentAt == 1000.0);
    auto late = throttle.due (1100.0);
    EXPECT_TRUE (lastSentAt == 1000.0 || late == std::vector<std::string> { "/a" });
    EXPECT_FALSE (throttle.anyHeld());
    EXPECT_TRUE (throttle.due (2000.0).empty());
    EXPECT_TRUE (throttle.admit ("/a", 2000.0));
}

TEST (FaultReport, oneLinePerPeriodCountingWhatWasHeldBack)
{
    FaultReport report (10000.0, "OSC message");

    const auto first = report.record ("unknown address", "/x", 0.0);
    ASSERT_TRUE (first.has_value());
    EXPECT_NE (first->find ("ignored 1 OSC message "), std::string::npos) << *first;

    // These faults fall between 100 and 5000 ms, inside the period that the first line opened at
    // 0, so they are only counted.
    for (int i = 1; i <= 50; ++i)
        EXPECT_FALSE (report.record ("wrong argument type", "/tolvane/undo", i * 100.0).has_value());

    EXPECT_FALSE (report.flush (9999.0).has_value());
    const auto summary = report.flush (10000.0);
    ASSERT_TRUE (summary.has_value());
    EXPECT_NE (summary->find ("ignored 50 OSC messages (51 in all; last: wrong argument type /tolvane/undo)"), std::string::npos)
        << *summary;
    EXPECT_FALSE (report.flush (30000.0).has_value()) << "nothing new, nothing printed";
    EXPECT_EQ (report.total(), 51);
}

TEST (FaultReport, whatCameFromTheNetworkCannotSteerTheTerminal)
{
    EXPECT_EQ (printable ("/a\x1b[2J\nb"), "/a?[2J?b");
    EXPECT_EQ (printable (std::string (200, 'x'), 10), "xxxxxxxxxx...");
}
} // namespace
} // namespace tl::remote
