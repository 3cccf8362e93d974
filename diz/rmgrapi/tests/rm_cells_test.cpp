// The manager's side of the shared segment, in process on a real System V segment of 32
// pages made by the test (as resmond makes it: private, owner root): the geometry of the
// pages, the order in which pages are taken and given back, the checks of a release,
// the exhausted segment's notification and the cell two sessions share.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include "rm_lib_fixture.h"
#include "rm_shm.h"
#include "rmi_shm.h"

namespace {

// Page 0 is the red zone, so 31 pages can hold cells: with 4096-byte pages, 31 * 1024 = 31744
// cells of 4 bytes or 31 * 512 = 15872 of 8.
constexpr uint32_t kPages = 32;

// Gives a test its own segment, already attached, and wraps the allocator so that tests speak in
// offsets from the segment's start. base_ is a copy of the attached address: a test that detaches
// and attaches again must refresh it before it calls alloc() or release().
class Cells : public rmtest::Library {
protected:
    void SetUp() override
    {
        Library::SetUp();
        page_ = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
        id_ = rmtest::make_segment(kPages, "TestRM");
        // A fatal failure here skips the test's body, but TearDown still runs, which is why id_
        // starts at -1 and is checked there.
        ASSERT_GE(id_, 0);
        rmi_err_ctx ctx = rmi_ctx(RMI_MODE_NONE, 0);
        ASSERT_EQ(rmi_attach_shmseg(static_cast<uint32_t>(id_), &ctx), 0);
        base_ = rmi_shmc.address;
    }
    void TearDown() override
    {
        rmi_detach_shmseg();
        // A System V segment outlives its process, so it must be removed by hand or failed runs
        // would pile them up. Removal takes effect once the last attachment is gone.
        if (id_ >= 0)
            shmctl(id_, IPC_RMID, nullptr);
        Library::TearDown();
    }
    // A cell's offset, or -1 with the error id in *rc.
    int64_t alloc(uint32_t size_class, int *rc = nullptr)
    {
        // Offsets are unsigned 32-bit; returning them as 64-bit signed leaves -1 free to mean
        // failure without hiding a valid offset.
        rmi_err_ctx ctx = rmi_ctx(RMI_MODE_NONE, 0);
        void *cell = nullptr;
        uint32_t offset = RMI_NO_CELL;
        const int r = rmi_alloc_shm_cell(&cell, size_class, &offset, &ctx);
        if (rc != nullptr)
            *rc = r;
        if (r != 0)
            return -1;
        EXPECT_EQ(static_cast<uint8_t *>(cell), base_ + offset) << "the address and the offset agree";
        return offset;
    }
    int release(int64_t offset)
    {
        rmi_err_ctx ctx = rmi_ctx(RMI_MODE_NONE, 0);
        // The library takes the cell's address, not its offset, so a negative offset reaches it as
        // an address below the segment.
        return rmi_free_shm_cell(base_ + offset, &ctx);
    }
    // The segment exhausted notifications queued so far.
    int exhausted_notifications()
    {
        int n = 0;
        // The notification's identifier sits in bytes 4 and 5, low byte first. The size is tested
        // first so that a shorter packet is not read past its end.
        for (const std::string &p : sent())
            n += p.size() >= 6 && static_cast<uint8_t>(p[4]) == (RM_NTF_SHM_FULL & 0xFF) &&
                 static_cast<uint8_t>(p[5]) == (RM_NTF_SHM_FULL >> 8);
        return n;
    }

    int id_ = -1;
    uint32_t page_ = 0;
    uint8_t *base_ = nullptr;
};

TEST_F(Cells, EveryUsablePageOfOneSizeThenExhausted)
{
    struct Row {
        uint32_t size_class, size;
    };
    for (const Row r : {Row{RMI_CELL_4, 4}, Row{RMI_CELL_8, 8}}) {
        SCOPED_TRACE(r.size);
        // Both rows use the same segment. Attaching again must start with no page taken, or the
        // 8-byte row would find the 31 pages still given to 4-byte cells.
        rmi_detach_shmseg();
        rmi_err_ctx ctx = rmi_ctx(RMI_MODE_NONE, 0);
        ASSERT_EQ(rmi_attach_shmseg(static_cast<uint32_t>(id_), &ctx), 0);
        base_ = rmi_shmc.address;
        const uint32_t per_page = page_ / r.size;
        std::set<int64_t> seen;
        for (uint32_t i = 0; i < (kPages - 1) * per_page; ++i) {
            const int64_t off = alloc(r.size_class);
            ASSERT_GE(off, int64_t{page_}) << "never the red zone, cell " << i;
            ASSERT_EQ(off % r.size, 0);
            ASSERT_LT(off, int64_t{kPages} * page_);
            // insert reports false for an offset already in the set, which catches a cell given to
            // two owners at once.
            ASSERT_TRUE(seen.insert(off).second) << "handed out twice: " << off;
        }
        EXPECT_EQ(seen.size(), (kPages - 1) * per_page) << "31 pages of 4 KB: 1024 or 512 cells each";
        // pages_used counts the red zone too, so it reaches 32 when the 31 usable pages are taken.
        EXPECT_EQ(rmi_shmc.pages_used, kPages);
        sent();
        // Full: each attempt tells the daemon once and fails; nothing grows.
        for (int attempt = 0; attempt < 2; ++attempt) {
            int rc = 0;
            EXPECT_EQ(alloc(r.size_class, &rc), -1);
            EXPECT_EQ(rc, RM_ERR_INTERNAL);
        }
        // Two failed attempts, two notifications: the library does not hold back the second
        // because it has already told the daemon.
        EXPECT_EQ(exhausted_notifications(), 2);
        EXPECT_EQ(rmi_shmc.pages_used, kPages);
    }
}

TEST_F(Cells, PagesByClassAndLowPagesFirst)
{
    // A page holds cells of one size. The 8-byte cell cannot use the rest of page 1 and opens page
    // 2, while the next 4-byte cell goes back to page 1, behind the first.
    EXPECT_EQ(alloc(RMI_CELL_4), int64_t{page_}) << "page 1, offset 0";
    EXPECT_EQ(alloc(RMI_CELL_8), int64_t{2 * page_}) << "the other size starts page 2";
    EXPECT_EQ(alloc(RMI_CELL_4), int64_t{page_ + 4});
    // Fill the 4-byte pages up to page 5 (pages 1, 3, 4 full, one cell on 5).
    std::vector<int64_t> page3;
    const uint32_t per_page = page_ / 4;
    // Starts at 2 because two 4-byte cells are already taken. The total becomes 3 * 1024 + 1 =
    // 3073 with 4096-byte pages: pages 1, 3 and 4 hold 3072 and the last one opens page 5. Page 2
    // is skipped, as it belongs to the 8-byte cells.
    for (uint32_t i = 2; i < 3 * per_page + 1; ++i) {
        const int64_t off = alloc(RMI_CELL_4);
        ASSERT_GE(off, 0);
        if (off / page_ == 3)
            page3.push_back(off);
    }
    ASSERT_EQ(rmi_shmc.current[RMI_CELL_4], 5);
    ASSERT_FALSE(page3.empty());
    // Page 3 was full, so this makes exactly one hole in it. A lower page with room is preferred
    // to the current one, which moves current back from 5 to 3 until the hole is filled.
    ASSERT_EQ(release(page3[100]), 0);
    EXPECT_EQ(rmi_shmc.current[RMI_CELL_4], 3) << "a freed cell of page 3 makes it current";
    EXPECT_EQ(alloc(RMI_CELL_4), page3[100]) << "and is the next one given";
    EXPECT_EQ(alloc(RMI_CELL_4) / page_, 5) << "page 3 full again: back to page 5";
}

TEST_F(Cells, ReleasesTheAllocatorRefuses)
{
    const int64_t first = alloc(RMI_CELL_8);
    ASSERT_EQ(first, int64_t{page_});
    struct Row {
        const char *what;
        int64_t offset;
    };
    // One cell is in use, so the pages in use are 0 and 1 and page 3 is beyond them. Offset first
    // + 4 is on the right page but in the middle of an 8-byte cell.
    for (const Row r : {Row{"inside the red zone", 64}, Row{"beyond the pages in use", int64_t{3} * page_},
                        Row{"not on a cell boundary", first + 4}, Row{"before the segment", -8}}) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(release(r.offset), RM_ERR_INTERNAL);
    }
    // One of the page's 512 cells is out, so 511 are free; a refused release that still changed
    // the count would show here. After the good release the count is 512, so an emptied page stays
    // with its cell size.
    EXPECT_EQ(rmi_shmc.free_cells[RMI_CELL_8], page_ / 8 - 1) << "nothing was given back";
    EXPECT_EQ(release(first), 0);
    EXPECT_EQ(rmi_shmc.free_cells[RMI_CELL_8], page_ / 8);
}

TEST_F(Cells, TwoSessionsShareOneCounterCell)
{
    rmi_dattr attrs[4] = {};
    // Status (state), Count (counter, 64-bit), Level (quantity, 32-bit), Tick (quantum).
    const uint8_t types[4][2] = {{ZT_INT32, 2}, {ZT_UINT64, 0}, {ZT_INT32, 1}, {ZT_INT32, 3}};
    // The array is zeroed, but 0 is an offset and not the mark for no cell, so RMI_NO_CELL has to
    // be set explicitly.
    for (int i = 0; i < 4; ++i) {
        attrs[i].data_type = types[i][0];
        attrs[i].var_type = types[i][1];
        attrs[i].cell_index = RMI_NO_CELL;
    }
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_NONE, 0);
    rm_attribute_value_t count{1, ZT_UINT64, {}};
    count.rm_value.val_uint64 = 0x1122334455667788ull;
    ASSERT_EQ(rmi_start_monitor_dyn_attr(attrs, 1, &count, 1, &ctx), 0);
    const uint32_t cell = attrs[1].cell_index;
    ASSERT_EQ(cell, page_) << "the first 8-byte cell";
    uint64_t in_cell;
    memcpy(&in_cell, base_ + cell, 8);
    EXPECT_EQ(in_cell, 0x1122334455667788ull) << "the initial value is in the cell";
    count.rm_value.val_uint64 = 9;
    // The second argument is the session, kept as a bit: sessions 1 and 2 make monitoring 1 | 2 =
    // 3. The attribute is found by the identifier in the value, here 1.
    ASSERT_EQ(rmi_start_monitor_dyn_attr(attrs, 2, &count, 1, &ctx), 0);
    EXPECT_EQ(attrs[1].cell_index, cell) << "the second session shares it";
    EXPECT_EQ(attrs[1].monitoring, 3);
    // A state and a quantum have no cell; mode 2 is refused.
    rm_attribute_value_t status{0, ZT_INT32, {}};
    // Monitoring of a state is recorded for the session although no cell is taken, so a null cell
    // does not mean that nobody monitors the attribute.
    ASSERT_EQ(rmi_start_monitor_dyn_attr(attrs, 1, &status, 1, &ctx), 0);
    EXPECT_EQ(attrs[0].cell, nullptr);
    EXPECT_EQ(attrs[0].monitoring, 1);
    rm_attribute_value_t level{2, ZT_INT32, {}};
    EXPECT_EQ(rmi_start_monitor_dyn_attr(attrs, 1, &level, 2, &ctx), RM_ERR_INTERNAL);
    EXPECT_EQ(attrs[2].cell, nullptr);

    const uint32_t free_before = rmi_shmc.free_cells[RMI_CELL_8];
    // Here the attribute comes before the session. Session 1 leaves, bit 2 remains, and the cell
    // must stay in place because the other session still reads it; giving it back now would let
    // another attribute take it.
    ASSERT_EQ(rmi_stop_monitor_dyn_attr(attrs, 1, 1, 1, &ctx), 0);
    EXPECT_EQ(attrs[1].cell_index, cell) << "still monitored by the other session";
    EXPECT_EQ(rmi_shmc.free_cells[RMI_CELL_8], free_before);
    ASSERT_EQ(rmi_stop_monitor_dyn_attr(attrs, 1, 2, RMI_STOP_ANY_MODE, &ctx), 0);
    EXPECT_EQ(attrs[1].cell, nullptr);
    EXPECT_EQ(attrs[1].cell_index, RMI_NO_CELL);
    EXPECT_EQ(rmi_shmc.free_cells[RMI_CELL_8], free_before + 1) << "the last stop gives it back";
}

TEST_F(Cells, AttachesOnlyTheDaemonsSegmentForThisManager)
{
    rmi_detach_shmseg();
    const uint32_t page = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
    struct Row {
        const char *what;
        uint32_t pages;
        const char *name;
        int mode;
        int expect;
    };
    // Each of the first three rows breaks one condition that the last one meets: a page besides
    // the red zone, no write permission for others, and this manager's name.
    for (const Row r : {Row{"one page only", 1, "TestRM", 0660, RM_ERR_INTERNAL},
                        Row{"writable by anyone", 4, "TestRM", 0666, RM_ERR_INTERNAL},
                        Row{"another manager's", 4, "OtherRM", 0660, RM_ERR_INTERNAL},
                        Row{"a good one", 4, "TestRM", 0660, 0}}) {
        SCOPED_TRACE(r.what);
        const int id = rmtest::make_segment(r.pages, r.name, r.mode);
        ASSERT_GE(id, 0);
        rmi_err_ctx ctx = rmi_ctx(RMI_MODE_NONE, 0);
        EXPECT_EQ(rmi_attach_shmseg(static_cast<uint32_t>(id), &ctx), r.expect);
        // After a refusal the library must report no segment, so that a rejected identifier is not
        // passed on as the one in use.
        EXPECT_EQ(rmi_query_shmseg_id(), r.expect == 0 ? static_cast<uint32_t>(id) : RM_SHM_NONE);
        if (r.expect == 0) {
            EXPECT_EQ(rmi_attach_shmseg(static_cast<uint32_t>(id), &ctx), 0) << "the same one again";
            // While one segment is attached, another identifier is refused with an internal error.
            // With nothing attached, an unknown identifier fails in the system call instead, as
            // the last check of this test shows.
            EXPECT_EQ(rmi_attach_shmseg(static_cast<uint32_t>(id) + 1, &ctx), RM_ERR_INTERNAL) << "another one";
        }
        rmi_detach_shmseg();
        shmctl(id, IPC_RMID, nullptr);
    }
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_NONE, 0);
    // The kernel gives new segments zeroed, so size and mode are right here and only the red
    // zone's content is lacking.
    const int bare = shmget(IPC_PRIVATE, 4 * size_t{page}, IPC_CREAT | IPC_EXCL | 0660);
    ASSERT_GE(bare, 0);
    EXPECT_EQ(rmi_attach_shmseg(static_cast<uint32_t>(bare), &ctx), RM_ERR_INTERNAL) << "no red zone";
    shmctl(bare, IPC_RMID, nullptr);
    EXPECT_EQ(rmi_attach_shmseg(0x7FFFFFF0, &ctx), RM_ERR_SYSCALL) << "no such segment";
}

} // namespace
