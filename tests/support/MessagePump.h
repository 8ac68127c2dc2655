#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace tl::test
{
/** Runs the JUCE message loop (timers, async updates, change broadcasts,
    callAsync) until `done` holds or `timeoutMs` have passed; returns `done()`.
    Tests wait this way instead of sleeping, and choose generous timeouts:
    the result says whether the condition came true, not how fast.

        ASSERT_TRUE (tl::test::pumpUntil ([&] { return saves > 0; }, 5000));
*/
inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! done())
    {
        const auto left = end - juce::Time::getMillisecondCounterHiRes();

        if (left <= 0)
            return done();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (juce::jmin (10, (int) left + 1));
    }

    return true;
}

/** Runs the message loop for `milliseconds`, delivering whatever falls due. */
inline void pumpFor (int milliseconds)
{
    pumpUntil ([] { return false; }, milliseconds);
}
} // namespace tl::test
