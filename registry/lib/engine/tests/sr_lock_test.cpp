// The registry locks against util-linux flock(1) as the other process: what a shared and
// an exclusive lock held outside let in; the single file lock that all readers of a
// process share; reader preference between threads; the time limit of trylock.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include <SRLock.h>

#include "sr_test_util.h"

using namespace std::chrono_literals;

namespace {

char *heapPath(const std::string &path) { return strdup(path.c_str()); }

// True when the call did not finish within a short wait, i.e. it is blocked.
template <typename T> bool stillWaiting(std::future<T> &f) { return f.wait_for(300ms) == std::future_status::timeout; }

// Descriptors of this process open on `path`.
int openCount(const std::string &path)
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (dirent *e = readdir(d)) {
        char link[4096];
        std::string fd = std::string("/proc/self/fd/") + e->d_name;
        ssize_t len = readlink(fd.c_str(), link, sizeof link - 1);
        if (len > 0 && std::string(link, static_cast<size_t>(len)) == path)
            ++n;
    }
    closedir(d);
    return n;
}

TEST(SRRWLock, SharedLockOutsideLetsReadersInAndKeepsWritersWaiting)
{
    srtest::TempDir dir;
    std::string file = dir / "t.lock";
    SRRWLock lock(heapPath(file));
    auto outside = srtest::holdWithFlock(file, true);
    ASSERT_EQ(outside.readLine(), "held");

    auto reader = std::async(std::launch::async, [&] { return lock.lockRead(); });
    ASSERT_EQ(reader.wait_for(60s), std::future_status::ready) << "a reader waited for a shared lock";
    EXPECT_EQ(reader.get(), 0);
    EXPECT_EQ(lock.unlockRead(), 0);

    auto writer = std::async(std::launch::async, [&] { return lock.lockWrite(); });
    EXPECT_TRUE(stillWaiting(writer));
    outside.finish();
    ASSERT_EQ(writer.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(writer.get(), 0);
    EXPECT_FALSE(srtest::flockFree(file)); // now we hold it exclusively
    EXPECT_EQ(lock.unlockWrite(), 0);
    EXPECT_TRUE(srtest::flockFree(file));
}

TEST(SRRWLock, ExclusiveLockOutsideKeepsReadersAndWritersWaiting)
{
    srtest::TempDir dir;
    std::string file = dir / "t.lock";
    SRRWLock readSide(heapPath(file)), writeSide(heapPath(file)); // two descriptors
    auto outside = srtest::holdWithFlock(file, false);
    ASSERT_EQ(outside.readLine(), "held");

    auto reader = std::async(std::launch::async, [&] { return readSide.lockRead(); });
    auto writer = std::async(std::launch::async, [&] { return writeSide.lockWrite(); });
    EXPECT_TRUE(stillWaiting(reader));
    EXPECT_TRUE(stillWaiting(writer));
    outside.finish();
    // Whichever of the two gets the file first, the other follows when it lets go.
    auto ready = [](auto &f) { return f.valid() && f.wait_for(0s) == std::future_status::ready; };
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while ((reader.valid() || writer.valid()) && std::chrono::steady_clock::now() < deadline) {
        if (ready(reader)) {
            EXPECT_EQ(reader.get(), 0);
            EXPECT_TRUE(!writer.valid() || stillWaiting(writer)) << "a writer beside a reader";
            EXPECT_EQ(readSide.unlockRead(), 0);
        } else if (ready(writer)) {
            EXPECT_EQ(writer.get(), 0);
            EXPECT_TRUE(!reader.valid() || stillWaiting(reader)) << "a reader beside a writer";
            EXPECT_EQ(writeSide.unlockWrite(), 0);
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
    EXPECT_FALSE(reader.valid());
    EXPECT_FALSE(writer.valid());
}

TEST(SRRWLock, ReadersOfOneProcessShareOneFileLock)
{
    srtest::TempDir dir;
    std::string file = dir / "t.lock";
    srtest::writeFile(file, "keep me");
    SRRWLock lock(heapPath(file));
    EXPECT_EQ(srtest::readFile(file), "keep me"); // an existing file stays as it was

    ASSERT_EQ(lock.lockRead(), 0);
    std::thread second([&] { ASSERT_EQ(lock.lockRead(), 0); });
    second.join();
    EXPECT_EQ(openCount(file), 1);
    EXPECT_FALSE(srtest::flockFree(file));
    EXPECT_EQ(lock.unlockRead(), 0);
    EXPECT_FALSE(srtest::flockFree(file)) << "dropped while a reader was left";
    EXPECT_EQ(lock.unlockRead(), 0);
    EXPECT_TRUE(srtest::flockFree(file));
    EXPECT_LE(openCount(file), 1); // the descriptor may stay open for the next lock
}

TEST(SRRWLock, ReleasingWriterWakesWaitingReaderBeforeWaitingWriter)
{
    SRRWLock lock(nullptr); // no lock file: nothing on disk is touched
    ASSERT_EQ(lock.lockWrite(), 0);
    auto reader = std::async(std::launch::async, [&] { return lock.lockRead(); });
    std::this_thread::sleep_for(100ms);
    auto writer = std::async(std::launch::async, [&] { return lock.lockWrite(); });
    EXPECT_TRUE(stillWaiting(reader));
    EXPECT_TRUE(stillWaiting(writer));
    ASSERT_EQ(lock.unlockWrite(), 0);
    ASSERT_EQ(reader.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(reader.get(), 0);
    EXPECT_TRUE(stillWaiting(writer)) << "the writer got in beside a reader";
    ASSERT_EQ(lock.unlockRead(), 0);
    ASSERT_EQ(writer.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(writer.get(), 0);
    EXPECT_EQ(lock.unlockWrite(), 0);
}

// The lock held by a thread of its own from the constructor on, until the destructor or
// until `backstop` has passed: a try that fails while it holds gave up by itself.
class Holder {
public:
    Holder(SRLock &lock, std::chrono::milliseconds backstop) : lock_(lock)
    {
        std::promise<void> held;
        thread_ = std::thread([this, backstop, &held, go = let_go_.get_future()] {
            lock_.lock();
            held.set_value();
            go.wait_for(backstop);
            lock_.unlock();
        });
        held.get_future().wait();
    }
    ~Holder()
    {
        let_go_.set_value();
        thread_.join();
    }

private:
    SRLock &lock_;
    std::promise<void> let_go_;
    std::thread thread_;
};

TEST(SRLock, TrylockGivesUpAfterItsTimeCappedAtFiveSeconds)
{
    SRLock lock;
    {
        // Time-out 0 tries once: it fails though the lock is let go a second after the
        // try began.
        Holder holder(lock, 1s);
        EXPECT_EQ(lock.trylock(0), SR_COULD_NOT_LOCK) << "time-out 0 tries once";
    }
    {
        // A time-out above 5 s counts as 5: a try of 60 s fails though the lock is let go
        // 20 s after it began.
        Holder holder(lock, 20s);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(lock.trylock(60), SR_COULD_NOT_LOCK) << "a time-out above 5 s counts as 5";
        EXPECT_GE(srtest::secondsSince(start), 4.9);
    }

    std::promise<void> held, release;
    std::thread owner([&] {
        lock.lock();
        held.set_value();
        release.get_future().wait();
        lock.unlock();
    });
    held.get_future().wait();
    auto later = std::async(std::launch::async, [&] { return lock.trylock(2); });
    std::this_thread::sleep_for(200ms);
    release.set_value();
    EXPECT_EQ(later.get(), 0);
    EXPECT_EQ(lock.unlock(), 0);
    owner.join();
}

TEST(SRRWLock, TimedModeReportsALockThatCannotBeTaken)
{
    SRRWLock lock(nullptr);
    std::promise<void> held, release;
    std::thread owner([&] {
        lock.lock(); // the lock's own mutex, as a thread waiting for a file lock holds it
        held.set_value();
        release.get_future().wait();
        lock.unlock();
    });
    held.get_future().wait();
    EXPECT_EQ(lock.lockRead(0, 0), 1064);
    EXPECT_EQ(lock.lockWrite(0, 0), 1070);
    release.set_value();
    owner.join();
    EXPECT_EQ(lock.lockRead(0, 1), 0);
    EXPECT_EQ(lock.unlockRead(), 0);
}

} // namespace
