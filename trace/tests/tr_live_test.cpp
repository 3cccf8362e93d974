// The writer's side of the live-reader protocol, with the test playing the reader through
// its own mapping of the file: a hold and a claim are waited for and then taken back, a
// reader that moves on releases the writer, a writer cancelled while it waits leaves the
// library usable, and a ring damaged by someone else is started afresh.
#include "tr_test_util.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace trtest;

namespace {

class Live : public Fresh {
  protected:
    void SetUp() override
    {
        Fresh::SetUp();
        path_ = dir_ / "live.trc";
        setenv("ZT_TR_SIZE", "4096", 1);
        tr_term();
        ASSERT_EQ(tr_set_filename_1(path_.c_str()), 0);
        ASSERT_EQ(register_on(), 0);
        fd_ = open(path_.c_str(), O_RDWR);
        ASSERT_GE(fd_, 0);
        void *m = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        ASSERT_NE(m, MAP_FAILED);
        map_ = static_cast<unsigned char *>(m);
    }
    void TearDown() override
    {
        munmap(map_, 4096);
        close(fd_);
        Fresh::TearDown();
    }
    uint32_t *word(size_t off) { return reinterpret_cast<uint32_t *>(map_ + off); }
    uint32_t get(size_t off) { return __atomic_load_n(word(off), __ATOMIC_ACQUIRE); }
    void set(size_t off, uint32_t v) { __atomic_store_n(word(off), v, __ATOMIC_RELEASE); }
    uint16_t writer_flags()
    {
        return __atomic_load_n(reinterpret_cast<uint16_t *>(map_ + kWriterFlags), __ATOMIC_ACQUIRE);
    }
    // Fills the ring so that the next 1000-byte record must consume the start record at 84
    // (sequence 2): 2000 bytes at 136, 1000 at 2136, then only 960 are left before the end.
    void fill()
    {
        ASSERT_EQ(tr_record_string_1("TEST", std::string(1959, 'a').c_str()), 0);
        ASSERT_EQ(tr_record_string_1("TEST", std::string(959, 'b').c_str()), 0);
    }
    int records() { return static_cast<int>(ring(read_bytes(path_)).size()); }
    TempDir dir_;
    std::string path_;
    int fd_ = -1;
    unsigned char *map_ = nullptr;
};

const std::string kThousand(959, 'c');

TEST_F(Live, WriterTakesBackAHoldThatIsNotReleased)
{
    set(kHold, 0x3FFFFFFF);
    ASSERT_EQ(tr_record_id_1("TEST", 1), 0); // waits about half a second
    EXPECT_EQ(get(kHold), 0u);
    EXPECT_EQ(get(kClaim), 1u);
    EXPECT_EQ(writer_flags(), 0);
    EXPECT_EQ(ring(read_bytes(path_)).back().trace_id, 1u);
}

TEST_F(Live, WriterTakesBackAClaimThatDoesNotMove)
{
    fill();
    set(kClaim, 2);
    ASSERT_EQ(tr_record_string_1("TEST", kThousand.c_str()), 0); // waits about two seconds
    EXPECT_EQ(get(kClaim), 1u);
    EXPECT_EQ(records(), 2); // the start record and the first one were consumed
}

// A reader that let the writer wait in vain is not waited for again for a while: a
// reader (or anyone who can write the file) setting the claim or the hold again and
// again stalls the writers, which hold the lock meanwhile, once rather than per record.
TEST_F(Live, AStalledReaderIsWaitedForOnce)
{
    fill();
    set(kClaim, 2); // the start record, consumed by the next record
    auto timed = [](auto &&write) {
        const auto t0 = std::chrono::steady_clock::now();
        write();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    const double waited = timed([&] { ASSERT_EQ(tr_record_string_1("TEST", kThousand.c_str()), 0); });
    EXPECT_GE(waited, 1.5);
    EXPECT_EQ(get(kClaim), 1u);
    // The ring now: 1000 bytes at 84, 1052 free, "b" (sequence 6) at 2136, the filler.
    // The writes after it are not held up again: each takes a small part of that first
    // wait (which a loaded machine only lengthens), not the whole of another.
    set(kClaim, 6);
    const std::string two_thousand(1959, 'd');
    EXPECT_LT(timed([&] { ASSERT_EQ(tr_record_string_1("TEST", two_thousand.c_str()), 0); }), waited / 2);
    EXPECT_EQ(get(kClaim), 1u); // taken back at once
    set(kHold, 0x3FFFFFFF);
    EXPECT_LT(timed([&] { ASSERT_EQ(tr_record_id_1("TEST", 1), 0); }), waited / 2);
    EXPECT_EQ(get(kHold), 0u);
    EXPECT_EQ(writer_flags(), 0);
}

TEST_F(Live, ReaderMovingOnReleasesTheWriter)
{
    fill();
    set(kClaim, 2);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        tr_record_string_1("TEST", kThousand.c_str());
        done = true;
    });
    // The reader steps past the claimed record: the writer goes on with the new claim kept.
    while (get(kWriteOffset) != 84 && !done)
        std::this_thread::yield(); // the filler is made before the claimed record is met
    set(kClaim, 6);
    writer.join();
    EXPECT_EQ(get(kClaim), 6u);

    set(kHold, 0x3FFFFFFF);
    done = false;
    std::thread holder([&] {
        tr_record_id_1("TEST", 2);
        done = true;
    });
    while (writer_flags() != 0x8000 && !done)
        std::this_thread::yield();
    EXPECT_FALSE(done);
    set(kHold, 0); // the reader has attached
    holder.join();
    EXPECT_EQ(writer_flags(), 0);
    EXPECT_EQ(get(kClaim), 6u);
}

void *write_one(void *)
{
    tr_record_id_1("TEST", 3);
    return nullptr;
}

TEST_F(Live, CancelledWhileWaitingLeavesTheLibraryUsable)
{
    set(kHold, 0x3FFFFFFF);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, write_one, nullptr), 0);
    while (writer_flags() != 0x8000)
        std::this_thread::yield();
    ASSERT_EQ(pthread_cancel(t), 0);
    void *result = nullptr;
    ASSERT_EQ(pthread_join(t, &result), 0);
    EXPECT_EQ(result, PTHREAD_CANCELED);
    EXPECT_EQ(writer_flags(), 0);
    set(kHold, 0);
    int size = 0;
    EXPECT_EQ(tr_get_size_1(&size), 0); // the lock was released
    EXPECT_EQ(tr_record_id_1("TEST", 4), 0);
    EXPECT_EQ(ring(read_bytes(path_)).back().trace_id, 4u);
}

TEST_F(Live, RingDamagedBySomeoneElseStartsAfresh)
{
    fill();
    const uint32_t wo = get(kWriteOffset);
    set(wo, 6); // a length that can be no record's
    ASSERT_EQ(tr_record_id_1("TEST", 5), 0);
    std::vector<Rec> r = ring(read_bytes(path_)); // an unbroken chain again
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].trace_id, 5u);
    EXPECT_EQ(r[0].offset, 84u);
    EXPECT_EQ(get(kClaim), 1u); // a reader's place in the old ring means nothing now
}

} // namespace
