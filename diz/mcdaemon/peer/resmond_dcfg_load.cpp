// Loading one node table file into a cached table. The file is another process's
// output: every area, entry, list and string offset is checked against the file before
// anything is copied, and the daemon's copies are native structures whose offsets have
// become pointers. A damaged file leaves nothing behind.
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "resmond_dcfg.h"
#include "resmond_log.h"
#include "resmond_mem.h"
#include "resmond_nodes.h"
#include "resmond_trace.h"

// Turns the bytes of a table file into an rsm_cfgt that owns all its memory. dcfg_cache_table
// opens, locks and maps the file, then hands the bytes to parse, which dcfg_load_bytes calls
// directly on bytes in memory. parse checks size, checksum and type, lets a Reader check the areas
// and copy the shared data, then fills one native entry after another through read_node or
// read_group. The order matters: entries point into the Reader's copy, so that copy is made before
// the first entry is read.
RSM_SOURCE("diz/mcdaemon/peer/resmond_dcfg_load");

namespace {

constexpr uint32_t kNone = 0xFFFFFFFF;
constexpr uint32_t kHeader = 80;
constexpr int kSyscallMessage = 35; // 2610-202
constexpr int kDamagedMessage = 137; // 2610-218
// What a check found wrong, as message 2610-218 gives it.
enum Damage { DAMAGE_SIZE = 1, DAMAGE_SUM = 3, DAMAGE_TYPE = 4, DAMAGE_BOUNDS = 5 };

// Bytes per entry in the file, indexed by table type; slot 0 belongs to no type.
constexpr uint32_t kEntrySize[5] = {0, 48, 16, 44, 36};

uint32_t word(const uint8_t *p, uint64_t at)
{
    // memcpy because a file offset need not be aligned for the type; the value is taken in the
    // machine's own byte order.
    uint32_t v;
    memcpy(&v, p + at, 4);
    return v;
}
uint16_t half(const uint8_t *p, uint64_t at)
{
    uint16_t v;
    memcpy(&v, p + at, 2);
    return v;
}

// One area of the file: where it lies and how many 4-byte elements it holds.
struct Area {
    // For the entry area, count is the number of whole entries; the string area has no count and
    // keeps 0.
    uint64_t offset, size, count;
};

// The file's mapped bytes and the areas the header gives, checked as they are read.
class Reader {
public:
    // Call order: areas(), then copy(), then for each entry room() before names() or addresses().
    // The bytes are borrowed and must outlive the Reader, though not the table.
    Reader(const uint8_t *p, uint64_t size, uint32_t type) : p_(p), size_(size), type_(type) {}

    bool areas()
    {
        entries_ = {word(p_, 20), word(p_, 24), word(p_, 28)};
        pointers_ = {word(p_, 32), word(p_, 36), word(p_, 40)};
        ips_ = {word(p_, 44), word(p_, 48), word(p_, 52)};
        strings_ = {word(p_, 56), word(p_, 60), 0};
        // Size and count must agree exactly: three entries of type 1 need 3 * 48 = 144 bytes. The
        // entry count also stays below RSM_NO_NODE.
        return inside(entries_) && entries_.size == entries_.count * kEntrySize[type_] && inside(pointers_) &&
               pointers_.size == 4 * pointers_.count && inside(ips_) && ips_.size == 4 * ips_.count &&
               inside(strings_) && entries_.count < RSM_NO_NODE;
    }

    uint32_t count() const { return static_cast<uint32_t>(entries_.count); }
    // Each 4-byte name offset becomes an 8-byte pointer, hence 8 per element. This leaves out the
    // padding copy() adds: 100 string bytes, 10 names and 5 addresses give 100 + 80 + 20 = 200,
    // while 212 are allocated.
    uint64_t total() const { return strings_.size + 8 * pointers_.count + ips_.size; }
    const uint8_t *entry(uint32_t i) const { return p_ + entries_.offset + uint64_t{i} * kEntrySize[type_]; }

    // A string offset of the string area: the text must end inside the area. kNone
    // (no text) is null.
    bool string(uint32_t offset, const char **out) const
    {
        *out = nullptr;
        if (offset == kNone)
            return true;
        // The offset is compared first, so the length given to memchr cannot wrap below zero.
        if (offset >= strings_.size || memchr(p_ + strings_.offset + offset, 0, strings_.size - offset) == nullptr)
            return false;
        *out = strings_copy_ + offset;
        return true;
    }
    // A list of count names whose offsets lie at byte offset in the string-pointer area.
    bool names(uint32_t offset, uint32_t count, const char *const **out)
    {
        *out = nullptr;
        if (count == 0)
            return true;
        // Computed in 64 bits so a huge count cannot wrap. Offset 8 with 3 names needs an area of
        // at least 20 bytes.
        if (offset == kNone || offset % 4 != 0 || uint64_t{offset} + 4 * uint64_t{count} > pointers_.size)
            return false;
        const char **list = names_copy_ + names_used_;
        // Unlike a single string, a name in a list may not be kNone: a null element fails the
        // whole list.
        for (uint32_t k = 0; k < count; ++k)
            if (!string(word(p_, pointers_.offset + offset + 4 * k), &list[k]) || list[k] == nullptr)
                return false;
        names_used_ += count;
        *out = list;
        return true;
    }
    bool addresses(uint32_t offset, uint32_t count, const uint32_t **out)
    {
        *out = nullptr;
        if (count == 0)
            return true;
        if (offset == kNone || offset % 4 != 0 || uint64_t{offset} + 4 * uint64_t{count} > ips_.size)
            return false;
        memcpy(ips_copy_ + ips_used_, p_ + ips_.offset + offset, 4 * size_t{count});
        *out = ips_copy_ + ips_used_;
        ips_used_ += count;
        return true;
    }

    // The copy: the string area, then room for every name pointer and address the
    // entries may use (each list is copied where an entry refers to it).
    void *copy()
    {
        // Rounded up to a multiple of 8 so the pointer array behind the strings is aligned: 13
        // bytes take 16.
        const size_t strings = (strings_.size + 7) & ~size_t{7};
        // The extra 8 bytes keep the request above zero when all areas are empty.
        auto *data = static_cast<uint8_t *>(resmond_malloc_clear(strings + 8 * pointers_.count + ips_.size + 8));
        memcpy(data, p_ + strings_.offset, strings_.size);
        strings_copy_ = reinterpret_cast<const char *>(data);
        names_copy_ = reinterpret_cast<const char **>(data + strings);
        ips_copy_ = reinterpret_cast<uint32_t *>(data + strings + 8 * pointers_.count);
        names_left_ = pointers_.count;
        ips_left_ = ips_.count;
        return data;
    }
    // Lists may share elements in the file; copies are made per entry and must still fit.
    bool room(uint32_t names, uint32_t ips) const
    {
        // names() and addresses() write without a bound of their own and rely on this check. With
        // 10 name offsets in the file, two entries sharing one list of 6 fail at the second, as 6
        // + 6 > 10.
        return names_used_ + names <= names_left_ && ips_used_ + ips <= ips_left_;
    }

private:
    // An empty area passes whatever its offset. Others may not reach into the header; the sum
    // cannot wrap, since both terms come from 32-bit words.
    bool inside(const Area &a) const { return a.size == 0 || (a.offset >= kHeader && a.offset + a.size <= size_); }

    const uint8_t *p_;
    uint64_t size_;
    uint32_t type_;
    Area entries_{}, pointers_{}, ips_{}, strings_{};
    const char *strings_copy_ = nullptr;
    const char **names_copy_ = nullptr;
    uint32_t *ips_copy_ = nullptr;
    // The left values are the full capacities and do not shrink; only the used values grow.
    uint64_t names_used_ = 0, ips_used_ = 0, names_left_ = 0, ips_left_ = 0;
};

bool read_node(Reader &r, const uint8_t *e, uint32_t type, rsm_node_entry *n)
{
    // The low word comes first: words 2 and 1 give 0x0000000100000002.
    n->node_ID = uint64_t{word(e, 4)} << 32 | word(e, 0);
    n->table_type = type;
    n->node_number = half(e, 16);
    switch (type) {
    case RSM_TABLE_MANAGED:
        n->seq_no = word(e, 36);
        n->names_count = half(e, 40);
        n->ip_count = half(e, 42);
        // room() has to stand first in the chain. On failure the entry stays half filled, and
        // parse discards the whole table.
        return r.room(n->names_count, n->ip_count) && r.string(word(e, 24), &n->key_token) &&
               r.names(word(e, 28), n->names_count, &n->node_names) &&
               r.addresses(word(e, 32), n->ip_count, &n->IP_addrs);
    case RSM_TABLE_MCP:
        n->seq_no = word(e, 36);
        n->ip_count = half(e, 40);
        return r.room(0, n->ip_count) && r.string(word(e, 24), &n->key_token) && r.string(word(e, 28), &n->mn_name) &&
               r.addresses(word(e, 32), n->ip_count, &n->IP_addrs);
    default:
        n->seq_no = word(e, 28);
        n->names_count = half(e, 32);
        return r.room(n->names_count, 0) && r.names(word(e, 24), n->names_count, &n->node_names);
    }
}

bool read_group(Reader &r, const uint8_t *e, rsm_group_entry *g)
{
    g->seq_no = word(e, 8);
    g->count = half(e, 12);
    // A group must have a name, whereas a node's key_token may be null.
    return r.room(g->count, 0) && r.string(word(e, 0), &g->name) && g->name != nullptr &&
           r.names(word(e, 4), g->count, &g->members);
}

} // namespace

bool dcfg_numbers_unique(const rsm_cfgt *t)
{
    // For node tables only: a group table has no entries array. One flag per possible 16-bit
    // number, so numbers 1, 0, 0, 2 pass and 1, 2, 1 fail.
    std::vector<bool> used(RSM_NO_NODE + 1);
    for (uint32_t i = 0; i < t->count; ++i) {
        const uint16_t n = t->entries[i].node_number;
        if (n == 0)
            continue;
        if (n == RSM_NO_NODE || used[n])
            return false;
        used[n] = true;
    }
    return true;
}

namespace {

// The checks and the copy; 0 with the table, or the failed check's damage number.
int parse(const uint8_t *p, uint64_t size, uint32_t type, rsm_cfgt **out)
{
    // Comes before everything else, as the header words can be read only once 80 bytes are known
    // to exist.
    if (size < kHeader || word(p, 0) != size)
        return DAMAGE_SIZE;
    // XOR of all words but the checksum itself at offset 4. A bare 80-byte header whose only other
    // nonzero word is type 1 needs 80 ^ 1 = 81 there.
    uint32_t sum = word(p, 0);
    for (uint64_t at = 8; at + 4 <= size; at += 4)
        sum ^= word(p, at);
    if (sum != word(p, 4))
        return DAMAGE_SUM;
    if (word(p, 12) != type)
        return DAMAGE_TYPE;
    Reader r(p, size, type);
    if (!r.areas())
        return DAMAGE_BOUNDS;
    // Cleared memory lets dcfg_free_table take a partly built table, since arrays not yet
    // allocated are null.
    auto *t = static_cast<rsm_cfgt *>(resmond_malloc_clear(sizeof(rsm_cfgt)));
    t->tag = kTagCFGT;
    t->table_type = type;
    t->seq_no = word(p, 8);
    t->count = r.count();
    t->size = static_cast<uint32_t>(r.total());
    t->data = r.copy();
    bool ok = true;
    if (type == RSM_TABLE_GROUPS) {
        // One element more than needed, so an empty table still gets an array.
        t->groups = static_cast<rsm_group_entry *>(resmond_malloc_clear(sizeof(rsm_group_entry) * (t->count + 1)));
        for (uint32_t i = 0; ok && i < t->count; ++i)
            ok = read_group(r, r.entry(i), &t->groups[i]);
    } else {
        t->entries = static_cast<rsm_node_entry *>(resmond_malloc_clear(sizeof(rsm_node_entry) * (t->count + 1)));
        for (uint32_t i = 0; ok && i < t->count; ++i)
            ok = read_node(r, r.entry(i), type, &t->entries[i]);
        ok = ok && dcfg_numbers_unique(t);
    }
    // Duplicate node numbers end here too and are reported as bounds damage.
    if (!ok) {
        dcfg_free_table(t);
        return DAMAGE_BOUNDS;
    }
    *out = t;
    return 0;
}

int syscall_failed(const char *call, int fd)
{
    // Saved first, because logging and close may change errno.
    const int e = errno;
    LOG_ERR(kSyscallMessage, call, e, strerror(e));
    if (fd >= 0)
        close(fd);
    return DCFG_SYSCALL;
}

} // namespace

void dcfg_free_table(rsm_cfgt *t)
{
    if (t == nullptr)
        return;
    // Names, lists and addresses all lie inside data, so entries have nothing of their own to
    // free, and no pointer taken from them may be used afterwards.
    free(t->entries);
    free(t->groups);
    free(t->data);
    t->tag = 0;
    free(t);
}

int dcfg_cache_table(const char *path, uint32_t type, rsm_cfgt **out)
{
    *out = nullptr;
    if (type < RSM_TABLE_MANAGED || type > RSM_TABLE_PEER)
        LOG_ASSERT(type, 0, "dcfg_cache_table: table type");
    // Opened for writing although only read, because a write lock needs a writable descriptor. A
    // symbolic link as the last path component is refused and ends as DCFG_SYSCALL.
    const int fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? DCFG_MISSING : syscall_failed("open", -1);
    struct stat st;
    if (fstat(fd, &st) != 0)
        return syscall_failed("fstat", fd);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    // Only the first byte is locked, and F_SETLK does not wait: a lock held by another process
    // gives DCFG_BUSY. Closing any descriptor of the file in this process drops the lock, so fd
    // stays open until parsing is done.
    lock.l_len = 1;
    if (fcntl(fd, F_SETLK, &lock) != 0) {
        if (errno == EACCES || errno == EAGAIN) {
            close(fd);
            return DCFG_BUSY;
        }
        return syscall_failed("fcntl", fd);
    }
    if (S_ISREG(st.st_mode) && st.st_size == 0) {
        close(fd);
        return DCFG_EMPTY;
    }
    // Stays in force for anything not a regular file, shorter than the header or too long for a
    // 32-bit size.
    int damage = DAMAGE_SIZE;
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) >= kHeader && st.st_size <= UINT32_MAX) {
        const size_t size = static_cast<size_t>(st.st_size);
        void *map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED)
            return syscall_failed("mmap", fd);
        damage = parse(static_cast<const uint8_t *>(map), size, type, out);
        // The table holds copies only, so the mapping can go at once.
        munmap(map, size);
    }
    close(fd);
    if (damage != 0) {
        LOG_ERR(kDamagedMessage, damage, 0, path);
        return DCFG_DAMAGED;
    }
    if (rsm_trc(TRC_DCFG))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "dcfg: cached %s\n", path);
    if (rsm_trc(TRC_DCFG, 2))
        dcfg_dump_table(*out);
    return 0;
}

// Takes no lock and logs nothing. Its result is a damage number, not a DCFG answer: 3 means
// checksum here but DCFG_MISSING from dcfg_cache_table.
int dcfg_load_bytes(const uint8_t *data, size_t size, uint32_t type, rsm_cfgt **out)
{
    *out = nullptr;
    return parse(data, size, type, out);
}
