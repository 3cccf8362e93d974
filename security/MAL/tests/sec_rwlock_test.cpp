// The reader/writer lock with real threads. A step waits until the lock's own counts show
// that a thread has reached its wait (so nothing depends on timing), and the order in
// which threads got the lock is recorded and compared.
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "sec_rwlock.h"

namespace {

// Runs the lock through waiting, promotion, demotion, cancellation and a mixed load, using real
// threads. This wrapper pairs the lock with a log: a thread appends its letter through got while
// it holds the lock, so the string gives the order of the grants. Tests call until to let another
// thread reach its wait before taking the next step. A holders count of -1 means a writer is in,
// and a positive one is the number of readers.
struct Lock {
    sec_rwlock_t lock;
    std::mutex order_mutex;
    std::string order;
    Lock() { sec__lock_init(&lock); }
    ~Lock() { sec__lock_destroy(&lock); }
    void got(char who)
    {
        std::lock_guard<std::mutex> hold(order_mutex);
        order += who;
    }
    std::string seen()
    {
        std::lock_guard<std::mutex> hold(order_mutex);
        return order;
    }
    // Waits until the counts are as given (holders, waiting writers).
    void until(int holders, int waiting)
    {
        // 10000 rounds of 500 microseconds give at least 5 seconds. After that the failure is
        // recorded but the test goes on.
        for (int i = 0; i < 10000; ++i) {
            // The counts change under the lock's own mutex, so both are read in one hold of it to
            // get a matching pair.
            pthread_mutex_lock(&lock.mutex);
            const bool there = lock.holders == holders && lock.waiting_writers == waiting;
            pthread_mutex_unlock(&lock.mutex);
            if (there)
                return;
            usleep(500);
        }
        ADD_FAILURE() << "counts never became " << holders << "/" << waiting;
    }
};

TEST(RwLock, AWaitingWriterHoldsBackNewReaders)
{
    Lock l;
    sec__lock_read(&l.lock);
    sec__lock_read(&l.lock);
    std::thread writer([&] {
        sec__lock_write(&l.lock);
        l.got('W');
        sec__unlock_write(&l.lock);
    });
    l.until(2, 1);
    std::atomic<bool> reader_in{false};
    std::thread reader([&] {
        sec__lock_read(&l.lock);
        reader_in = true;
        l.got('R');
        sec__unlock_read(&l.lock);
    });
    // A blocked reader shows in neither count, so there is nothing to wait for. The sleep gives it
    // time to slip in wrongly; a slow start cannot cause a false failure.
    usleep(50000);
    EXPECT_FALSE(reader_in) << "a third reader waits behind the writer";
    EXPECT_EQ(l.seen(), "");
    // Both reads must end before the joins: the writer needs the count at zero, and the reader
    // needs the writer gone.
    sec__unlock_read(&l.lock);
    sec__unlock_read(&l.lock);
    writer.join();
    reader.join();
    EXPECT_EQ(l.seen(), "WR");
    l.until(0, 0);
}

TEST(RwLock, APromotingReaderLetsTheWaitingWriterGoFirst)
{
    Lock l;
    sec__lock_read(&l.lock);
    std::thread writer([&] {
        sec__lock_write(&l.lock);
        l.got('W');
        usleep(20000);
        sec__unlock_write(&l.lock);
    });
    l.until(1, 1);
    // Promotion gives up the read hold while a writer waits; keeping it would leave both waiting
    // for each other. Data read before the call may therefore have changed by the time it returns,
    // now with a write hold.
    sec__lock_promote(&l.lock);
    l.got('P');
    sec__unlock_write(&l.lock);
    writer.join();
    EXPECT_EQ(l.seen(), "WP");
    l.until(0, 0);
}

TEST(RwLock, DemotingLetsWaitingWritersGoFirst)
{
    Lock l;
    sec__lock_write(&l.lock);
    std::thread writer([&] {
        sec__lock_write(&l.lock);
        l.got('W');
        sec__unlock_write(&l.lock);
    });
    l.until(-1, 1);
    // Demotion is not atomic either: the waiting writer gets a full turn before this thread holds
    // the lock as a reader.
    sec__lock_demote(&l.lock);
    l.got('D');
    l.until(1, 0);
    sec__unlock_read(&l.lock);
    writer.join();
    EXPECT_EQ(l.seen(), "WD");
}

TEST(RwLock, TryingToWriteNeverWaits)
{
    Lock l;
    sec__lock_read(&l.lock);
    EXPECT_EQ(sec__trylock_write(&l.lock), -1);
    sec__unlock_read(&l.lock);
    EXPECT_EQ(sec__trylock_write(&l.lock), 0);
    // The lock does not recurse: even the thread that holds it for writing gets -1.
    EXPECT_EQ(sec__trylock_write(&l.lock), -1);
    sec__unlock_write(&l.lock);
    l.until(0, 0);
}

TEST(RwLock, ACancelledWriterLeavesTheCountsAsTheyWere)
{
    Lock l;
    sec__lock_read(&l.lock);
    pthread_t writer;
    ASSERT_EQ(pthread_create(
                  &writer, nullptr,
                  [](void *p) -> void * {
                      sec__lock_write(static_cast<sec_rwlock_t *>(p));
                      return nullptr; // never: it is cancelled while it waits
                  },
                  &l.lock),
              0);
    l.until(1, 1);
    std::atomic<bool> reader_in{false};
    std::thread reader([&] {
        sec__lock_read(&l.lock);
        reader_in = true;
        sec__unlock_read(&l.lock);
    });
    usleep(20000);
    EXPECT_FALSE(reader_in);
    // The cancelled writer has to take back its waiting count and wake the readers it held up.
    // Otherwise reader.join() below would never return, since the first read hold is still in
    // place.
    ASSERT_EQ(pthread_cancel(writer), 0);
    void *result = nullptr;
    pthread_join(writer, &result);
    EXPECT_EQ(result, PTHREAD_CANCELED);
    reader.join();
    EXPECT_TRUE(reader_in) << "the blocked reader proceeds while the first still reads";
    l.until(1, 0);
    sec__unlock_read(&l.lock);
    // The lock still works for writers.
    EXPECT_EQ(sec__trylock_write(&l.lock), 0);
    sec__unlock_write(&l.lock);
}

TEST(RwLock, ACancelledWriterPassesItsTurnToTheNext)
{
    Lock l;
    sec__lock_read(&l.lock);
    pthread_t first;
    ASSERT_EQ(pthread_create(
                  &first, nullptr,
                  [](void *p) -> void * {
                      sec__lock_write(static_cast<sec_rwlock_t *>(p));
                      // Reached if this thread gets the lock before the cancellation takes effect;
                      // the lock must not stay held then.
                      sec__unlock_write(static_cast<sec_rwlock_t *>(p));
                      return nullptr;
                  },
                  &l.lock),
              0);
    l.until(1, 1);
    std::thread second([&] {
        sec__lock_write(&l.lock);
        l.got('2');
        sec__unlock_write(&l.lock);
    });
    l.until(1, 2);
    // The reader leaves, waking one writer; whichever it was, the other one must not be
    // left waiting when the first is cancelled.
    sec__unlock_read(&l.lock);
    pthread_cancel(first);
    pthread_join(first, nullptr);
    second.join();
    // The first thread logs nothing, so the result is the same whether it was cancelled while
    // waiting or had its turn.
    EXPECT_EQ(l.seen(), "2");
    l.until(0, 0);
}

TEST(RwLock, ManyReadersAndWritersKeepTheCountsRight)
{
    Lock l;
    // Readers add 1 and writers 100. With 8 threads the readers alone never reach 100, so a reader
    // that finds 100 or more has met a writer, and a writer must find exactly 0.
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Adding t shifts the pattern, so threads at the same i do different work. For i +
                // t = 35 both tests hold and the plain write wins.
                if ((i + t) % 5 == 0) {
                    sec__lock_write(&l.lock);
                    if (inside.fetch_add(100) != 0)
                        overlap = true;
                    inside.fetch_sub(100);
                    sec__unlock_write(&l.lock);
                } else if ((i + t) % 7 == 0) {
                    sec__lock_read(&l.lock);
                    // The thread is not yet counted in inside, because other writers may run
                    // during the promotion. Several readers may promote at once, and none may wait
                    // for another's read hold.
                    sec__lock_promote(&l.lock);
                    if (inside.fetch_add(100) != 0)
                        overlap = true;
                    // Must come before the demotion, which can let other threads in.
                    inside.fetch_sub(100);
                    sec__lock_demote(&l.lock);
                    sec__unlock_read(&l.lock);
                } else {
                    sec__lock_read(&l.lock);
                    if (inside.fetch_add(1) >= 100)
                        overlap = true;
                    inside.fetch_sub(1);
                    sec__unlock_read(&l.lock);
                }
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_FALSE(overlap);
    l.until(0, 0);
}

} // namespace
