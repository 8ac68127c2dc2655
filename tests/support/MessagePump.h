#pragma once

#include <juce_events/juce_events.h>

#include <functional>

// The app is built without JUCE's modal loops, which takes runDispatchLoopUntil
// away; then the loop is driven by hand: on macOS through the run loop that
// JUCE's message queue posts to, elsewhere by JUCE's own one-message step.
#if ! JUCE_MODAL_LOOPS_PERMITTED
 #if JUCE_MAC
  #include <CoreFoundation/CoreFoundation.h>
 #else
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce
 #endif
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
       #elif JUCE_MAC
        CFRunLoopRunInMode (kCFRunLoopDefaultMode, 0.005, true);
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
