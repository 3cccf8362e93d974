// Eight reader threads of this process read a table while another process grows it a
// thousand times (a row appended, and row 0 rewritten shorter or longer, per change).
// Every read runs as a table's reader does: the read lock, the committed maps, the
// fields, then both released. A reader must never crash, never see a row count go back,
// and never see a value that does not match its checksum or its row.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <atomic>
#include <random>
#include <thread>

#include <SRLock.h>
#include <SRTableDat.h>

#include "sr_test_util.h"

namespace {

constexpr int kChanges = 1000;
constexpr int kReaders = 8;

std::string textFor(int row, int version)
{
    size_t length = static_cast<size_t>((row * 7 + version * 13) % 61 + 1);
    return std::string(length, static_cast<char>('a' + (row + version) % 26)) + std::to_string(row);
}

zt_uint64_t checksum(const std::string &text)
{
    zt_uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

zt_value_t value(zt_data_type_t type, zt_uint64_t n, const char *text = nullptr)
{
    zt_value_t v;
    std::memset(&v, 0, sizeof v);
    if (type == ZT_CHAR_PTR)
        v.ptr_char = const_cast<char *>(text);
    else if (type == ZT_INT32)
        v.val_int32 = static_cast<zt_int32_t>(n);
    else
        v.val_uint64 = n;
    return v;
}

// One change of the writer: row `row` appended, row 0 rewritten to its version `row`.
void change(SRTableDat &t, int row)
{
    std::string text = textFor(row, 0), first = textFor(0, row);
    std::unique_ptr<SRTableDat::RowRecord> added(t.insertRow(t.getNumberOfRows()));
    added->value(0, ZT_UINT64, value(ZT_UINT64, 1), nullptr, 1);
    added->value(1, ZT_INT32, value(ZT_INT32, static_cast<zt_uint64_t>(row)), nullptr, 1);
    added->value(2, ZT_CHAR_PTR, value(ZT_CHAR_PTR, 0, text.c_str()), nullptr, 1);
    added->value(3, ZT_UINT64, value(ZT_UINT64, checksum(text)), nullptr, 1);
    SRTableDat::RowRecord zero(&t, 0);
    zero.value(2, ZT_CHAR_PTR, value(ZT_CHAR_PTR, 0, first.c_str()), nullptr, 0);
    zero.value(3, ZT_UINT64, value(ZT_UINT64, checksum(first)), nullptr, 0);
}

// Checks row r of a table with `columns` columns; an empty text when it holds.
std::string checkRow(SRTableDat &t, unsigned r)
{
    SRTableDat::RowRecord row(&t, r * t.getNumberOfColumns() * 8);
    zt_value_t k, text, sum;
    row.value(1).field(k, nullptr);
    row.value(2).field(text, nullptr);
    row.value(3).field(sum, nullptr);
    std::string s = text.ptr_char, problem;
    SRTableDat::FreeField(ZT_CHAR_PTR, text);
    if (k.val_int32 != static_cast<int>(r))
        problem = "row " + std::to_string(r) + " holds key " + std::to_string(k.val_int32);
    else if (sum.val_uint64 != checksum(s))
        problem = "row " + std::to_string(r) + ": torn value " + s;
    else if (r > 0 && s != textFor(static_cast<int>(r), 0))
        problem = "row " + std::to_string(r) + ": wrong text " + s;
    return problem;
}

TEST(SRTableConcurrency, EightReadersWhileAnotherProcessGrowsTheTable)
{
    srtest::TempDir dir(true);
    std::string path = dir / "T", lockPath = path + ".lock";
    {
        SRTableDat t("grown", SR_PERSISTENT, path.c_str(), nullptr, nullptr, 0);
        ASSERT_EQ(t.checkpoint(1, 0), 0);
        sr_column_struct_t defs[3];
        std::memset(defs, 0, sizeof defs);
        defs[0] = {const_cast<char *>("k"), ZT_INT32, SR_PRIMARY_KEY, {}, nullptr, 0};
        defs[1] = {const_cast<char *>("text"), ZT_CHAR_PTR, SR_STANDARD, {}, nullptr, 0};
        defs[2] = {const_cast<char *>("sum"), ZT_UINT64, SR_STANDARD, {}, nullptr, 0};
        ASSERT_EQ(t.addColumns(defs, 3, 1), 0);
        change(t, 0);
        ASSERT_EQ(t.synchronize(), 0);
    }

    // The readers' count of reads, shared with the writer: every 20 changes the writer
    // waits (for a while at most) until a reader has read, so that reads fall between
    // its changes however fast it runs.
    void *sharedPage = mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(sharedPage, MAP_FAILED);
    auto *reads = new (sharedPage) std::atomic<long>(0);
    static_assert(std::atomic<long>::is_always_lock_free);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t writer = fork(); // before any thread of this process exists
    if (writer == 0) {
        close(go[1]);
        char c;
        if (read(go[0], &c, 1) != 1)
            _exit(2);
        try {
            SRRWLock lock(strdup(lockPath.c_str()));
            SRTableDat t(path.c_str(), nullptr, nullptr);
            for (int i = 1; i < kChanges; ++i) {
                if (lock.lockWrite() != 0 || t.checkpoint(1, 0) != 0)
                    _exit(3);
                change(t, i);
                if (t.synchronize() != 0 || lock.unlockWrite() != 0)
                    _exit(4);
                if (i % 20 == 0) {
                    long seen = reads->load();
                    for (int wait = 0; wait < 20000 && reads->load() == seen; ++wait)
                        usleep(100);
                }
            }
        } catch (...) {
            _exit(5);
        }
        _exit(0);
    }
    close(go[0]);

    SRRWLock lock(strdup(lockPath.c_str()));
    SRTableDat table(path.c_str(), nullptr, nullptr);
    std::atomic<bool> writing{true};
    std::atomic<long> midway{0}; // reads that saw the table half grown
    std::vector<std::string> problems(kReaders);
    std::vector<std::thread> readers;
    for (int n = 0; n < kReaders; ++n) {
        readers.emplace_back([&, n] {
            std::mt19937 random(static_cast<unsigned>(n));
            unsigned last = 0;
            while (writing && problems[n].empty()) {
                if (lock.lockRead() != 0) {
                    problems[n] = "lockRead failed";
                    break;
                }
                int rc = table.obtainCurrentMaps();
                if (rc != 0) {
                    problems[n] = "obtainCurrentMaps gave " + std::to_string(rc);
                } else {
                    try {
                        unsigned rows = table.getNumberOfRows();
                        if (rows < last)
                            problems[n] = "the row count went back";
                        last = rows;
                        if (rows > 1 && rows < static_cast<unsigned>(kChanges))
                            ++midway;
                        for (unsigned r : {0u, rows - 1, static_cast<unsigned>(random() % rows)})
                            if (problems[n].empty())
                                problems[n] = checkRow(table, r);
                    } catch (const SRException &e) {
                        problems[n] = "SRException " + std::to_string(e.code());
                    }
                    table.releaseCurrentMaps();
                }
                lock.unlockRead();
                ++*reads;
                // Readers of one process share one file lock; gaps between their reads
                // are what let the other process's writer in.
                std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 1000));
            }
        });
    }
    ASSERT_EQ(write(go[1], "g", 1), 1);
    int status = 0;
    waitpid(writer, &status, 0);
    writing = false;
    for (auto &r : readers)
        r.join();
    close(go[1]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (int n = 0; n < kReaders; ++n)
        EXPECT_EQ(problems[n], "") << "reader " << n;
    EXPECT_GE(midway.load(), 40) << "the readers hardly overlapped the writer (" << reads->load() << " reads)";
    munmap(sharedPage, sizeof(std::atomic<long>));

    ASSERT_EQ(lock.lockRead(), 0);
    ASSERT_EQ(table.obtainCurrentMaps(), 0);
    EXPECT_EQ(table.getNumberOfRows(), static_cast<unsigned>(kChanges));
    for (unsigned r = 0; r < static_cast<unsigned>(kChanges); r += 97)
        EXPECT_EQ(checkRow(table, r), "");
    table.releaseCurrentMaps();
    lock.unlockRead();
}

} // namespace
