#pragma once

#include <juce_events/juce_events.h>

#include <functional>

#if ! JUCE_MODAL_LOOPS_PERMITTED && ! JUCE_MAC
namespace juce
{
// JUCE's own one-message step of the dispatch loop, used when the modal
// runDispatchLoopUntil is compiled out.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce
#endif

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

       #if JUCE_MODAL_LOOPS_PERMITTED
        juce::MessageManager::getInstance()->runDispatchLoopUntil (juce::jmin (10, (int) left + 1));
       #else
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
       #endif
    }

    return true;
}

/** Runs the message loop for `milliseconds`, delivering whatever falls due. */
inline void pumpFor (int milliseconds)
{
    pumpUntil ([] { return false; }, milliseconds);
}
} // namespace tl::test
