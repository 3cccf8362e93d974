// The segment state, the page and cell allocator and the monitoring operations of the
// dynamic attribute cells (rmi_shm.h).
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <rm_shm.h>

#include "rmi_cdb.h"
#include "rmi_notify.h"
#include "rmi_objects.h"
#include "rmi_shm.h"
#include "rmi_state.h"
#include "rmi_trace.h"

// Hands out 4- and 8-byte cells from a shared memory segment and ties them to monitored
// attributes. Attaching checks the segment and sets up a one-entry page table; pages after the
// first join the table only when a size class runs out of free cells. An allocation finds a page
// with room and takes the head of its free chain, and a free pushes the cell back on that chain.
// Starting to monitor takes one cell per attribute, shared by its sessions, and the last stop
// returns it. Allocation and freeing need an attached segment.
RMI_SOURCE("diz/rmgrapi/rmi_shm.cpp");

rmi_shmc_t rmi_shmc;

namespace {

constexpr uint8_t kDizState = 2, kDizQuantum = 3; // diz_variable_type_t
constexpr uint32_t kCellSize[2] = {4, 8};
constexpr uint32_t kEndOfChain = 0xFFFFFFFF;

// Holds the mutex for a scope, so that each early return releases it. The mutex is not recursive:
// a function holding it must not call another that constructs this, which is why rmi_extend_shmseg
// and rmi_locate_free_page take no lock themselves.
struct locked {
    locked() { pthread_mutex_lock(&rmi_shmc.mutex); }
    ~locked() { pthread_mutex_unlock(&rmi_shmc.mutex); }
};

uint32_t cell_word(const uint8_t *cell)
{
    uint32_t v;
    memcpy(&v, cell, sizeof v);
    return v;
}
void set_cell_word(uint8_t *cell, uint32_t v) { memcpy(cell, &v, sizeof v); }

// Resets what belongs to one segment and keeps the mutex, page size and cells per page, so that a
// later attach can start from here. It does not unmap: the address is lost, so shmdt must come
// first.
void forget_segment()
{
    free(rmi_shmc.table);
    rmi_shmc.table = nullptr;
    rmi_shmc.state = 0;
    rmi_shmc.id = -1;
    rmi_shmc.address = nullptr;
    rmi_shmc.pages_used = rmi_shmc.pages = 0;
    rmi_shmc.free_cells[0] = rmi_shmc.free_cells[1] = 0;
    rmi_shmc.current[0] = rmi_shmc.current[1] = -1;
}

// The size class of a numeric data type; -1 for any other (no cell can hold it).
int size_class_of(uint8_t type)
{
    switch (type) {
    case ZT_INT64: case ZT_UINT64: case ZT_FLOAT64: return RMI_CELL_8;
    case ZT_INT32: case ZT_UINT32: case ZT_FLOAT32: return RMI_CELL_4;
    default: return -1;
    }
}

// The daemon's red zone names this manager: a segment that does not is nobody's we
// may write into, whatever its identifier.
bool red_zone_names_us(const void *at)
{
    // The name must fit its field with the terminator. strncmp stops at the field's length, so a
    // longer name could otherwise match on its beginning alone. With no name known yet the answer
    // is false.
    const auto *p = static_cast<const char *>(at);
    const char *name = rmi_API.cdb != nullptr && rmi_API.cdb->rm != nullptr ? rmi_API.cdb->rm->name : nullptr;
    return name != nullptr && memcmp(p, RM_SHM_MAGIC, RM_SHM_MAGIC_LEN) == 0 &&
           strnlen(name, RM_SHM_FIELD_LEN) < RM_SHM_FIELD_LEN &&
           strncmp(p + RM_SHM_NAME_AT, name, RM_SHM_FIELD_LEN) == 0;
}

} // namespace

int rmi_init_shmseg_ctrl(rmi_err_ctx *ctx)
{
    const pthread_mutex_t fresh = PTHREAD_MUTEX_INITIALIZER;
    memset(&rmi_shmc, 0, sizeof rmi_shmc);
    if (const int e = pthread_mutex_init(&rmi_shmc.mutex, nullptr)) {
        // The other functions lock this mutex whatever happened here, so it is left in a lockable
        // state even on failure.
        rmi_shmc.mutex = fresh;
        return RMI_SYSCALL(ctx, "pthread_mutex_init", e);
    }
    const long page = sysconf(_SC_PAGESIZE);
    forget_segment();
    // The upper bound keeps cell indexes within 16 bits and clear of RMI_NO_FREE_CELL: a
    // 32768-byte page has 8192 cells of 4 bytes, so the last index is 8191.
    if (page <= 0 || page > 32768 || page % 8 != 0)
        return RMI_INTERNAL(ctx);
    rmi_shmc.page_size = static_cast<uint16_t>(page);
    rmi_shmc.cells_per_page[RMI_CELL_4] = static_cast<uint16_t>(page / 4);
    rmi_shmc.cells_per_page[RMI_CELL_8] = static_cast<uint16_t>(page / 8);
    return 0;
}

int rmi_attach_shmseg(uint32_t id, rmi_err_ctx *ctx)
{
    locked l;
    // Attaching the same segment again succeeds and changes nothing; a different one is refused
    // until the first is detached.
    if (rmi_shmc.state == 1)
        return static_cast<uint32_t>(rmi_shmc.id) == id ? 0 : RMI_INTERNAL(ctx);
    if (id > INT32_MAX)
        return RMI_INTERNAL(ctx);
    auto *table = static_cast<rmi_shm_page *>(calloc(1, sizeof(rmi_shm_page)));
    if (table == nullptr)
        return RMI_ERROR(ctx, 0, RM_CERR_NO_MEMORY);
    // Only the daemon's segment: made by root, written by nobody else.
    shmid_ds ds{};
    if (shmctl(static_cast<int>(id), IPC_STAT, &ds) != 0) {
        // errno is saved before free, which may change it.
        const int e = errno;
        free(table);
        return RMI_SYSCALL(ctx, "shmctl", e);
    }
    if (ds.shm_perm.cuid != 0 || ds.shm_perm.uid != 0 || (ds.shm_perm.mode & 0002) != 0) {
        free(table);
        rmi_trace_internal(RMI_HERE, ds.shm_perm.cuid);
        return RMI_INTERNAL(ctx);
    }
    void *at = shmat(static_cast<int>(id), nullptr, 0);
    if (at == reinterpret_cast<void *>(-1)) {
        const int e = errno;
        free(table);
        return RMI_SYSCALL(ctx, "shmat", e);
    }
    const uint64_t size = ds.shm_segsz, page = rmi_shmc.page_size;
    // The size is tested before the red zone is read. With 4096-byte pages a segment of 1 MiB has
    // 256 pages, 255 of them for cells; the page count must fit its 16-bit field.
    if (size % page != 0 || size <= page || size / page > UINT16_MAX || !red_zone_names_us(at)) {
        shmdt(at);
        free(table);
        rmi_trace_internal(RMI_HERE, size);
        return RMI_INTERNAL(ctx);
    }
    rmi_shmc.id = static_cast<int32_t>(id);
    rmi_shmc.pages_used = 1;
    rmi_shmc.pages = static_cast<uint16_t>(size / page);
    rmi_shmc.address = static_cast<uint8_t *>(at);
    rmi_shmc.table = table;
    rmi_shmc.table[0].address = rmi_shmc.address;
    // Page 0 never gives out a cell: its free count stays 0 from calloc, and both the search and
    // the free start at page 1.
    rmi_shmc.table[0].first_free = RMI_NO_FREE_CELL;
    rmi_shmc.state = 1;
    return 0;
}

uint32_t rmi_query_shmseg_id(void)
{
    locked l;
    return rmi_shmc.state == 1 ? static_cast<uint32_t>(rmi_shmc.id) : RM_SHM_NONE;
}

// Cell addresses handed out earlier point into the mapping and must not be used after this. With
// nothing attached it only resets the record.
void rmi_detach_shmseg(void)
{
    locked l;
    if (rmi_shmc.state == 1)
        shmdt(rmi_shmc.address);
    forget_segment();
}

int rmi_extend_shmseg(uint32_t size_class, rmi_err_ctx *ctx)
{
    if (rmi_shmc.free_cells[size_class] > 0)
        return 0;
    const uint16_t n = rmi_shmc.pages_used;
    if (n >= rmi_shmc.pages) {
        rmi_send_shmseg_exhausted_notification(ctx);
        return RMI_INTERNAL(ctx);
    }
    // The table may move, so no reference to a page entry may be kept across this call. If it
    // fails, the old table is still in place and nothing has changed.
    auto *table = static_cast<rmi_shm_page *>(realloc(rmi_shmc.table, sizeof(rmi_shm_page) * (n + 1u)));
    if (table == nullptr)
        return RMI_ERROR(ctx, 0, RM_CERR_NO_MEMORY);
    rmi_shmc.table = table;
    rmi_shm_page &p = table[n];
    p.address = rmi_shmc.address + size_t{n} * rmi_shmc.page_size;
    p.size_class = size_class;
    const uint16_t cells = rmi_shmc.cells_per_page[size_class];
    const uint32_t size = kCellSize[size_class];
    // Each free cell holds the index of the next: with 1024 cells, 0 leads to 1 and so on up to
    // 1023, which holds the end mark. An 8-byte cell uses only its first four bytes for this.
    for (uint32_t i = 0; i < cells; ++i)
        set_cell_word(p.address + i * size, i + 1 < cells ? i + 1 : kEndOfChain);
    p.first_free = 0;
    p.free_cells = cells;
    rmi_shmc.pages_used = static_cast<uint16_t>(n + 1);
    rmi_shmc.current[size_class] = n;
    rmi_shmc.free_cells[size_class] += cells;
    return 0;
}

int rmi_locate_free_page(uint32_t size_class, rmi_err_ctx *ctx)
{
    if (rmi_shmc.free_cells[size_class] == 0)
        if (const int rc = rmi_extend_shmseg(size_class, ctx))
            return rc;
    // The current page may have filled up since it was chosen, so it is tested again before the
    // scan from the lowest page.
    const int32_t cur = rmi_shmc.current[size_class];
    if (cur >= 1 && cur < rmi_shmc.pages_used && rmi_shmc.table[cur].size_class == size_class &&
        rmi_shmc.table[cur].free_cells > 0)
        return 0;
    for (uint16_t i = 1; i < rmi_shmc.pages_used; ++i)
        if (rmi_shmc.table[i].size_class == size_class && rmi_shmc.table[i].free_cells > 0) {
            rmi_shmc.current[size_class] = i;
            return 0;
        }
    // Reached only when the class total promises a free cell that no page has.
    return RMI_INTERNAL(ctx);
}

int rmi_alloc_shm_cell(void **cell, uint32_t size_class, uint32_t *offset, rmi_err_ctx *ctx)
{
    *cell = nullptr;
    if (size_class > RMI_CELL_8)
        return RMI_INTERNAL(ctx);
    locked l;
    if (rmi_shmc.state != 1)
        return RMI_INTERNAL(ctx);
    if (const int rc = rmi_locate_free_page(size_class, ctx))
        return rc;
    rmi_shm_page &p = rmi_shmc.table[rmi_shmc.current[size_class]];
    // With 4096-byte pages, index 5 on page 2 of the 8-byte class lies at offset 2 * 4096 + 5 * 8
    // = 8232.
    uint8_t *at = p.address + size_t{p.first_free} * kCellSize[size_class];
    // The link comes from shared memory, so it is checked before it becomes the page's head. A
    // link out of range, or a chain that ends while the count says otherwise, fails before any
    // count changes.
    const uint32_t next = cell_word(at);
    if (next != kEndOfChain) {
        if (next >= rmi_shmc.cells_per_page[size_class])
            return RMI_INTERNAL(ctx);
        p.first_free = static_cast<uint16_t>(next);
    } else {
        if (p.free_cells != 1)
            return RMI_INTERNAL(ctx);
        p.first_free = RMI_NO_FREE_CELL;
    }
    p.free_cells -= 1;
    rmi_shmc.free_cells[size_class] -= 1;
    if (offset != nullptr)
        *offset = static_cast<uint32_t>(at - rmi_shmc.address);
    *cell = at;
    return 0;
}

int rmi_free_shm_cell(void *cell, rmi_err_ctx *ctx)
{
    locked l;
    auto *at = static_cast<uint8_t *>(cell);
    if (rmi_shmc.state != 1 || at < rmi_shmc.address)
        return RMI_INTERNAL(ctx);
    // The page and index are worked out from the address alone: offset 8232 gives page 2 and 40
    // bytes within it, so index 5 for 8-byte cells.
    const size_t rel = static_cast<size_t>(at - rmi_shmc.address);
    const size_t page = rel / rmi_shmc.page_size;
    if (page < 1 || page >= rmi_shmc.pages_used)
        return RMI_INTERNAL(ctx);
    rmi_shm_page &p = rmi_shmc.table[page];
    const uint32_t size = kCellSize[p.size_class];
    const size_t within = rel % rmi_shmc.page_size;
    // Refuses an address that is not the start of a cell, and a page whose cells are all free
    // already.
    if (within % size != 0 || p.free_cells >= rmi_shmc.cells_per_page[p.size_class])
        return RMI_INTERNAL(ctx);
    // The freed cell becomes the head, so it is the next one taken from this page. A full page's
    // 16-bit mark turns into the chain's 32-bit end mark.
    set_cell_word(at, p.first_free == RMI_NO_FREE_CELL ? kEndOfChain : p.first_free);
    p.first_free = static_cast<uint16_t>(within / size);
    p.free_cells += 1;
    rmi_shmc.free_cells[p.size_class] += 1;
    // Allocation prefers low pages.
    if (static_cast<int32_t>(page) < rmi_shmc.current[p.size_class] || rmi_shmc.current[p.size_class] < 1)
        rmi_shmc.current[p.size_class] = static_cast<int32_t>(page);
    return 0;
}

// A single store of the full width keeps a concurrent reader from seeing half of an old and half
// of a new value. It orders no other memory. Types outside the 8-byte class are written as 4
// bytes.
void rmi_shm_write_cell(void *cell, zt_data_type_t type, const zt_value_t *value)
{
    if (size_class_of(static_cast<uint8_t>(type)) == RMI_CELL_8)
        __atomic_store_n(static_cast<uint64_t *>(cell), value->val_uint64, __ATOMIC_RELAXED);
    else
        __atomic_store_n(static_cast<uint32_t *>(cell), value->val_uint32, __ATOMIC_RELAXED);
}

int rmi_start_monitor_dyn_attr(rmi_dattr *attrs, uint8_t session_bit, const rm_attribute_value_t *value,
                               uint32_t mode, rmi_err_ctx *ctx)
{
    rmi_dattr &a = attrs[value->rm_attribute_id];
    // These two kinds are monitored without a cell, whatever the mode.
    if (a.var_type == kDizState || a.var_type == kDizQuantum) {
        a.monitoring |= session_bit;
        return 0;
    }
    if (mode == 2)
        return RMI_INTERNAL(ctx);
    if (mode != 1)
        return 0;
    // Only the first session takes a cell; later ones just add their bit. A failed allocation
    // returns before the bit is set, so the attribute stays unmonitored.
    if (a.monitoring == 0 && a.cell == nullptr) {
        // A Counter or Quantity of a type no cell holds cannot be observed.
        const int size_class = size_class_of(a.data_type);
        if (size_class < 0)
            return RMI_INTERNAL(ctx);
        void *cell = nullptr;
        uint32_t offset = RMI_NO_CELL;
        if (const int rc = rmi_alloc_shm_cell(&cell, static_cast<uint32_t>(size_class), &offset, ctx))
            return rc;
        a.cell = cell;
        a.cell_index = offset;
        rmi_shm_write_cell(cell, static_cast<zt_data_type_t>(a.data_type), &value->rm_value);
    }
    a.monitoring |= session_bit;
    return 0;
}

int rmi_stop_monitor_dyn_attr(rmi_dattr *attrs, int32_t id, uint8_t session_bit, uint32_t mode, rmi_err_ctx *ctx)
{
    if (mode != 1 && mode != RMI_STOP_ANY_MODE)
        return 0;
    rmi_dattr &a = attrs[id];
    // With sessions 0x01 and 0x02 monitoring, stopping 0x01 leaves 0x02 and the cell stays;
    // stopping 0x02 as well leaves 0 and the cell is freed.
    a.monitoring &= static_cast<uint8_t>(~session_bit);
    if (a.monitoring != 0 || a.cell == nullptr)
        return 0;
    void *cell = a.cell;
    // The attribute lets go of the cell before it is freed, since another thread may be given it
    // at once.
    a.cell = nullptr;
    a.cell_index = RMI_NO_CELL;
    return rmi_free_shm_cell(cell, ctx);
}
