// The thread-safe queue and the counting semaphore with real threads: the waits end on
// a count or a time-out, never lower the count, and several producers lose nothing.
#include <gtest/gtest.h>

#include <tpsv_safequeue.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "safequeue_stress.h"

namespace {

TEST(CountingSemaphoreTest, WaitReturnsAtOnceOnAPositiveCountAndNeverTakesIt)
{
    CountingSemaphore s;
    s.incrementCount();
    s.incrementCount();
    // A one-hour time-out: returning at all shows that it did not wait for it.
    EXPECT_EQ(s.waitForCount({3600, 0}), 2);
    EXPECT_EQ(s.count(), 2);
    s.decrementCount();
    s.decrementCount();
    s.decrementCount(); // not below zero
    EXPECT_EQ(s.count(), 0);
}

TEST(CountingSemaphoreTest, WaitEndsAfterTheTimeOutWithZero)
{
    CountingSemaphore s;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s.waitForCount({0, 200000}), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(190));
}

TEST(CountingSemaphoreTest, AnotherThreadsCountWakesTheWaiter)
{
    CountingSemaphore s;
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        s.incrementCount();
    });
    EXPECT_EQ(s.waitForCount({3600, 0}), 1);
    t.join();
}

TEST(SafeQueueTest, OneReaderWaitsForTheElementsInOrder)
{
    SafeQueue q;
    EXPECT_EQ(q.numElements(), 0);
    std::thread writer([&] {
        for (uintptr_t i = 1; i <= 1000; ++i)
            q.queueElement(reinterpret_cast<void *>(i));
    });
    for (uintptr_t i = 1; i <= 1000; ++i) {
        void *e = nullptr;
        ASSERT_EQ(q.dequeElement(&e), 0);
        ASSERT_EQ(e, reinterpret_cast<void *>(i));
    }
    writer.join();
    EXPECT_EQ(q.numElements(), 0);
}

TEST(SafeQueueTest, FourProducersOneConsumerLoseNothing)
{
    EXPECT_EQ(safequeue_stress(4, 250000), "");
}

TEST(SafeQueueDeathTest, ANullElementIsAnInternalError)
{
    SafeQueue q;
    EXPECT_DEATH(q.queueElement(nullptr), "Assertion \"0 == rc\" failed");
}

} // namespace
