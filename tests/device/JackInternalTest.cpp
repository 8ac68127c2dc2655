// The guards around libjack's callbacks and the helpers for its names, without a server.

#include "device/JackInternal.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tl::device
{
namespace
{
struct CancelProbe
{
    std::atomic<bool> inside { false }, release { false }, bodyFinished { false }, pastTheCall { false };
};

// A thread as libjack runs its own: cancelled asynchronously, anywhere.
[[gnu::no_sanitize_address]] void* runCallbackAsLibjackWould (void* arg)
{
    auto& probe = *static_cast<CancelProbe*> (arg);
    pthread_setcanceltype (PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
    uncancellable ([&probe]
    {
        probe.inside = true;
        while (! probe.release.load()) // no cancellation point: only an asynchronous cancel lands here
        {
        }
        probe.bodyFinished = true;
    });
    probe.pastTheCall = true;
    return nullptr;
}

TEST (JackCallbacks, libjacksAsynchronousCancelWaitsUntilACallbackHasReturned)
{
    // libjack cancels its threads as clients close: a cancel landing in the
    // middle of a callback of ours would unwind it half done, or abort the
    // program in a noexcept frame.
    CancelProbe probe;
    pthread_t thread {};
    ASSERT_EQ (pthread_create (&thread, nullptr, runCallbackAsLibjackWould, &probe), 0);

    while (! probe.inside.load())
        std::this_thread::yield();
    pthread_cancel (thread);
    std::this_thread::sleep_for (std::chrono::milliseconds (50)); // the cancel reaches the thread mid-callback
    probe.release = true;

    ASSERT_EQ (pthread_join (thread, nullptr), 0);
    EXPECT_TRUE (probe.bodyFinished) << "the callback was cut short";
    EXPECT_FALSE (probe.pastTheCall) << "the cancel must still take effect once the callback returns";
}

TEST (JackNames, naturalOrderComparesDigitRunsAsNumbers)
{
    const struct { const char* a; const char* b; bool less; } cases[] = {
        { "system:capture_2", "system:capture_10", true },
        { "system:capture_10", "system:capture_2", false },
        { "system:capture_2", "system:capture_2", false },
        { "out_02", "out_3", true },
        { "a9", "b1", true },
        { "left", "right", true },
        { "in", "in1", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (naturalLess (c.a, c.b), c.less) << c.a << " < " << c.b;
}
} // namespace
} // namespace tl::device
