// The stand-in memory-debug library: no figures and no allocations, and a memory map
// whose regions, sizes and types come from maps lines written by hand (the types worked
// out from the kernel's meaning of each line), lines that are no region passed over; the
// test's own map holds its heap, stack and text.
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include <zt_db.h>

namespace {

TEST(ZtDb, HasNoAllocatorFiguresAndNoAllocations)
{
    db_malloc_stats_t s;
    memset(&s, 0xff, sizeof s);
    EXPECT_EQ(db_malloc_stats_1(&s), -1);
    EXPECT_EQ(s.db_total_bytes, 0u);
    EXPECT_EQ(s.db_overhead_bytes, 0u);
    int lines = 0;
    EXPECT_EQ(db_print_allocs_1(0, [](const char *, void *a) { return ++*static_cast<int *>(a); }, &lines), 0);
    EXPECT_EQ(lines, 0);
}

struct Line {
    const char *text;
    int type;        // -1: not a region
    size_t size;
    const char *path;
};

// Each line alone: its type, size and path.
TEST(ZtDb, EachMapsLineIsSortedIntoItsType)
{
    const Line lines[] = {
        {"55d4a2a00000-55d4a2a21000 r-xp 00002000 08:01 131 /usr/bin/prog", DB_REGION_TEXT, 0x21000, "/usr/bin/prog"},
        {"55d4a2c21000-55d4a2c22000 rw-p 00023000 08:01 131 /usr/bin/prog", DB_REGION_DATA, 0x1000, "/usr/bin/prog"},
        {"55d4a2c21000-55d4a2c22000 r--p 00023000 08:01 131 /usr/bin/prog", DB_REGION_MAPPED, 0x1000, "/usr/bin/prog"},
        {"55d4a3f9e000-55d4a3fbf000 rw-p 00000000 00:00 0                          [heap]", DB_REGION_HEAP, 0x21000,
         "[heap]"},
        {"7ffc1b5e0000-7ffc1b601000 rw-p 00000000 00:00 0 [stack]", DB_REGION_STACK, 0x21000, "[stack]"},
        {"7f0000000000-7f0000100000 rw-s 00000000 00:01 32770 /SYSV0000162e (deleted)", DB_REGION_SHMEM, 0x100000,
         "/SYSV0000162e (deleted)"},
        {"7f0000000000-7f0000001000 rw-s 00000000 00:19 9 /dev/shm/seg", DB_REGION_SHMEM, 0x1000, "/dev/shm/seg"},
        {"7f0000000000-7f0000002000 rw-s 00000000 00:01 2", DB_REGION_SHMEM, 0x2000, ""},
        {"7f0000000000-7f0000003000 rw-s 00000000 08:01 77 /var/data file", DB_REGION_MAPPED, 0x3000,
         "/var/data file"},
        {"7f0000000000-7f0000004000 rw-p 00000000 00:00 0", DB_REGION_ANON, 0x4000, ""},
        {"7ffc1b7f3000-7ffc1b7f5000 r-xp 00000000 00:00 0 [vdso]", DB_REGION_ANON, 0x2000, "[vdso]"},
        {"ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0 [vsyscall]", DB_REGION_ANON, 0x1000, "[vsyscall]"},
        {"", -1, 0, nullptr},
        {"garbage", -1, 0, nullptr},
        {"2000-1000 rw-p 00000000 00:00 0", -1, 0, nullptr},          // end before start
        {"1000-2000 rw-q 00000000 00:00 0", -1, 0, nullptr},          // no such sharing
        {"1000-2000 rw-p 00000000 00:00", -1, 0, nullptr},            // no inode
        {"1000-2000 rw-p zz 00:00 0", -1, 0, nullptr},                // offset not hex
        {"10000000000000000-10000000000000001 rw-p 0 00:00 0", -1, 0, nullptr}, // 17 digits
    };
    for (const Line &l : lines) {
        db_memmap_t *m = nullptr;
        ASSERT_EQ(db_parse_memmap_1(l.text, strlen(l.text), &m), 0) << l.text;
        ASSERT_NE(m, nullptr);
        unsigned all = 0;
        for (int t = 0; t < DB_REGION_TYPES; ++t)
            all += m->db_count[t];
        if (l.type < 0) {
            EXPECT_EQ(all, 0u) << l.text;
            EXPECT_EQ(m->db_total, 0u) << l.text;
        } else {
            ASSERT_EQ(all, 1u) << l.text;
            ASSERT_EQ(m->db_count[l.type], 1u) << l.text;
            EXPECT_EQ(m->db_total, l.size) << l.text;
            EXPECT_EQ(m->db_type_total[l.type], l.size) << l.text;
            const db_region_t &r = m->db_regions[l.type][0];
            EXPECT_EQ(r.db_end - r.db_start, l.size) << l.text;
            EXPECT_EQ(std::string(r.db_perms, 4), std::string(l.text).substr(std::string(l.text).find(' ') + 1, 4));
            EXPECT_STREQ(r.db_path, l.path) << l.text;
        }
        db_free_memmap_1(m);
    }
}

// Several lines: totals add up per type and overall, regions keep their order, a last
// line without a newline counts.
TEST(ZtDb, TotalsAddUpOverAWholeMap)
{
    const std::string text = "1000-3000 r-xp 00000000 08:01 1 /lib/a.so\n"
                             "3000-4000 rw-p 00002000 08:01 1 /lib/a.so\n"
                             "not a line\n"
                             "5000-8000 r-xp 00000000 08:01 2 /lib/b.so\n"
                             "9000-a000 rw-p 00000000 00:00 0";
    db_memmap_t *m = nullptr;
    ASSERT_EQ(db_parse_memmap_1(text.data(), text.size(), &m), 0);
    EXPECT_EQ(m->db_total, 0x2000u + 0x1000 + 0x3000 + 0x1000);
    ASSERT_EQ(m->db_count[DB_REGION_TEXT], 2u);
    EXPECT_EQ(m->db_type_total[DB_REGION_TEXT], 0x5000u);
    EXPECT_STREQ(m->db_regions[DB_REGION_TEXT][1].db_path, "/lib/b.so");
    EXPECT_EQ(m->db_type_total[DB_REGION_DATA], 0x1000u);
    EXPECT_EQ(m->db_type_total[DB_REGION_ANON], 0x1000u);
    db_free_memmap_1(m);
}

TEST(ZtDb, TheProcessOwnMapHasItsHeapStackAndText)
{
    void *big = malloc(64); // a heap exists
    db_memmap_t *m = nullptr;
    ASSERT_EQ(db_get_memmap_1(0, &m), 0);
    EXPECT_GT(m->db_count[DB_REGION_TEXT], 0u);
    EXPECT_EQ(m->db_count[DB_REGION_STACK], 1u);
    size_t sum = 0;
    for (int t = 0; t < DB_REGION_TYPES; ++t)
        sum += m->db_type_total[t];
    EXPECT_EQ(sum, m->db_total);
    db_free_memmap_1(m);
    db_memmap_t *again = nullptr;
    ASSERT_EQ(db_get_memmap_1(getpid(), &again), 0);
    db_free_memmap_1(again);
    db_memmap_t *none = reinterpret_cast<db_memmap_t *>(1);
    EXPECT_EQ(db_get_memmap_1(0x7ffffff0, &none), -1);
    EXPECT_EQ(none, nullptr);
    free(big);
    const char *names[] = {"Text", "Data", "Heap", "Stack", "Shared Memory", "Mapped Files", "Anonymous"};
    for (int t = 0; t < DB_REGION_TYPES; ++t)
        EXPECT_STREQ(db_region_type_name_1(t), names[t]);
    EXPECT_EQ(db_region_type_name_1(DB_REGION_TYPES), nullptr);
}

} // namespace
