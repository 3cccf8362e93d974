// The daemon-information tables: one handle per process builds a new version of one
// table from entry calls, against the current file, which stays locked (a write lock on
// its first byte) while the handle lives. Keys and unique items of both the current and
// the new table sit in randomized search trees whose elements name the area pointer and
// offset of their item, so they stay valid when an area grows; an element of the current
// table is taken over by the new entry that repeats it. The new entries come first in
// the written file, then (except for a set) the current entries left untouched.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <cu_cluster.h>
#include <cu_error.h>
#include <idm_rst.h>

#include "di_file.h"
#include "di_internal.h"

namespace {

// Set when di_init_table_1 makes the handle and zeroed by di_free_table_1. Entry, dump and refresh
// calls go through on_handle, which checks it in take; the first entry or dump call fixes the
// table kind and reads the file, entry calls then build areas in memory, and refresh alone writes
// them out.
constexpr uint32_t kMagic = 0x44495441; // 'DITA'
// Stored as the offset of an empty name or address list. Readers must look at the count first,
// since this value is no usable offset.
constexpr uint32_t kNone = 0xFFFFFFFF;
// Bits of di_table_record::state. BUSY lasts for one call, UNUSABLE and REFRESHED stay until the
// handle is freed, and DELETED, ADDED and CHANGED tell refresh whether the file has to be written.
constexpr uint32_t ST_BUSY = 0x01, ST_UNUSABLE = 0x02, ST_REFRESHED = 0x04, ST_DELETED = 0x08, ST_ADDED = 0x10,
                   ST_CHANGED = 0x20;
// The flags byte of a current entry (0 in the file): what this update did to it.
constexpr uint8_t CUR_DELETED = 1, CUR_SUPERSEDED = 2;
// Index of each tree in di_table_record::trees. The comparison arrays in di_init_table_1 and
// read_table_image list their functions in this same order, so a new tree needs its place in both.
enum { T_IDS, T_GROUPS, T_ADDRS, T_NAMES, T_TOKENS, T_COUNT };

// A tree element: the item at *buf + offset (for group names the entry, whose name is in
// *strings); marker -1; owner the entry's index in its table.
struct di_elem {
    // Address of the area pointer in the record, not of the area itself: realloc may move the
    // area, and the element then follows through the updated pointer.
    uint8_t **buf;
    uint32_t offset;
    // Set for group elements only; the other trees pass null, because their comparisons need
    // nothing beyond the item.
    uint8_t **strings;
    int32_t marker;
    // Counts in the current or the new table depending on buf, so is_new has to be asked before
    // the index is used with cur_flags.
    int32_t owner;
};

} // namespace

// All state of one update or dump. It is allocated zeroed, which free_record relies on: a pointer
// that was never set is null and can be passed to free. Elements hold addresses of the area
// pointers below, so the record must not be moved or copied while trees are filled.
struct di_table_record {
    uint32_t magic;
    di_table_op_t op;
    uint32_t state;
    // 0 until the first entry or dump call fixes it; afterwards a call for another kind gets
    // DI_WRONG_TABLE_TYPE.
    uint32_t kind;
    uint32_t format_tag;
    uint16_t request;
    // One more than the file's number, or 1 when the file is empty.
    uint32_t sequence; // of the version being built
    char *path;
    size_t path_len;
    // -1 until the file is open and locked. The lock lives as long as this descriptor, so it is
    // closed only in di_free_table_1.
    int fd;
    // Size found at open. 0 means there was no table yet, and di_free_table_1 uses it to decide
    // whether the file may be removed.
    off_t file_size;
    // Device and inode of the locked file, kept so that di_free_table_1 can tell it from another
    // file now under the same path.
    dev_t dev;
    ino_t ino;
    // The current table, copied from the file.
    uint8_t *cur_entries, *cur_vector, *cur_addrs, *cur_strings;
    // The count is in entries, the three sizes in bytes; text_ok, names_ok and addrs_ok check
    // offsets against the sizes.
    uint32_t cur_count, cur_vector_size, cur_addr_size, cur_strings_size;
    char *temp_path;
    // The new table.
    uint8_t *new_entries, *new_vector, *new_addrs, *new_strings;
    // Mixed units: new_count and new_cap are entries, vec_count and addr_count are 4-byte slots,
    // and vec_cap, addr_cap, str_used and str_cap are bytes.
    uint32_t new_count, new_cap, vec_count, vec_cap, addr_count, addr_cap, str_used, str_cap, entry_size;
    rst_tree_t trees[T_COUNT];
    di_elem *spare;
    // Suffix of the temporary file and also the text sent with the refresh request, so both name
    // the same file.
    char pid_text[16];
    char cluster_id[64];
};

namespace {

// Guards g_handle and the taking and releasing of the busy bit. It is not held while a call's body
// runs, so a second call meets DI_TABLE_BUSY at once instead of waiting.
std::mutex g_mutex;
// The one handle of the process. POSIX record locks do not exclude threads of the same process, so
// this pointer is what keeps a second update out here.
di_table_record *g_handle = nullptr;

// A failure inside a call: its code (its error object made current by whoever throws)
// and whether it spoils the update.
struct Fail {
    int code;
    // True makes on_handle set ST_UNUSABLE, after which only di_free_table_1 still works on the
    // handle. Missing or malformed arguments leave it false, so the caller may repeat the call
    // with better ones.
    bool spoils;
};
[[noreturn]] void fail(int code, bool spoils, const char *insert = nullptr)
{
    // The error object is set before the throw because on_handle only passes the code on and sets
    // no error for a Fail.
    dil::set_error(code, insert);
    throw Fail{code, spoils};
}
[[noreturn]] void fail_syscall(const char *call, int err)
{
    DIL_LOG(6, call, err, strerror(err));
    fail(DI_INTERNAL_ERROR, true);
}
[[noreturn]] void fail_memory(size_t bytes, const char *how)
{
    DIL_LOG(7, static_cast<int>(bytes), how);
    fail(DI_INTERNAL_ERROR, true);
}

// memcpy instead of a cast, so that the bytes may lie at any alignment. The value comes out in
// host byte order.
uint32_t rd32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
uint64_t rd64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

// ---- tree comparisons -------------------------------------------------------------------

const uint8_t *item(const di_elem *e) { return *e->buf + e->offset; }
// Reads the first eight bytes of the entry as the node ID, so the ID must stay the first field of
// each entry type keyed by it. The comparison avoids subtracting, which could overflow the int
// result.
int cmp_id(const void *a, const void *b)
{
    const uint64_t x = rd64(item(static_cast<const di_elem *>(a))), y = rd64(item(static_cast<const di_elem *>(b)));
    return x < y ? -1 : x > y;
}
int cmp_addr(const void *a, const void *b)
{
    const uint32_t x = rd32(item(static_cast<const di_elem *>(a))), y = rd32(item(static_cast<const di_elem *>(b)));
    return x < y ? -1 : x > y;
}
// Elements and probes here all carry marker -1, so in practice the strcmp decides.
int cmp_text(const void *a, const void *b)
{
    const auto *x = static_cast<const di_elem *>(a), *y = static_cast<const di_elem *>(b);
    if (x->marker != y->marker)
        return x->marker < y->marker ? -1 : 1;
    return strcmp(reinterpret_cast<const char *>(item(x)), reinterpret_cast<const char *>(item(y)));
}
// The first four bytes of a group entry are the offset of its name in the strings area; moving
// that field would break the group tree.
const char *group_name(const di_elem *e) { return reinterpret_cast<const char *>(*e->strings + rd32(item(e))); }
int cmp_group(const void *a, const void *b)
{
    return strcmp(group_name(static_cast<const di_elem *>(a)), group_name(static_cast<const di_elem *>(b)));
}
void free_elem(void *e) { free(e); }

// ---- the new table's areas ----------------------------------------------------------------

void grow(uint8_t *&area, uint32_t &cap, uint64_t need_bytes, uint64_t step_bytes)
{
    if (need_bytes <= cap)
        return;
    uint64_t want = cap + (need_bytes - cap > step_bytes ? need_bytes - cap : step_bytes);
    want = (want + 3) & ~uint64_t{3};
    // Offsets in the file are 32 bits wide, so an area larger than that is refused as a memory
    // failure.
    if (want > UINT32_MAX)
        fail_memory(want, "realloc");
    // Held in a separate variable: when realloc fails the old area is still owned by the record
    // and free_record releases it.
    auto *p = static_cast<uint8_t *>(realloc(area, want));
    if (!p)
        fail_memory(want, "realloc");
    // The new part is zeroed so that padding written to the file, such as the bytes after the last
    // string, has a fixed value.
    memset(p + cap, 0, want - cap);
    area = p;
    cap = static_cast<uint32_t>(want);
}

// Appends s with its terminating zero and returns its offset. Equal texts are stored again each
// time. s must not point into new_strings, which grow may move before the copy.
uint32_t add_string(di_table_record *h, const char *s)
{
    const size_t n = strlen(s) + 1;
    grow(h->new_strings, h->str_cap, uint64_t{h->str_used} + n, 4096);
    const uint32_t at = h->str_used;
    memcpy(h->new_strings + at, s, n);
    h->str_used += static_cast<uint32_t>(n);
    return at;
}
// n slots of the vector (string offsets) or the address area: the byte offset of the first.
uint32_t add_slots(uint8_t *&area, uint32_t &count, uint32_t &cap_bytes, uint32_t n)
{
    // Adds room for at least 16 slots at a time. Three names in an empty vector allocate 64 bytes
    // and return offset 0; the next call returns offset 12.
    grow(area, cap_bytes, 4 * (uint64_t{count} + n), 4 * uint64_t{n > 16 ? n : 16});
    const uint32_t at = 4 * count;
    count += n;
    return at;
}
uint32_t add_entry_slot(di_table_record *h)
{
    // grow works in bytes while the record counts entries, so the capacity is converted before the
    // call and back after it.
    uint32_t cap_bytes = h->new_cap * h->entry_size;
    grow(h->new_entries, cap_bytes, uint64_t{h->new_count + 1} * h->entry_size, 16ull * h->entry_size);
    h->new_cap = cap_bytes / h->entry_size;
    return h->entry_size * h->new_count++;
}

// Tells by the address in buf which table an element belongs to. The vector needs no test, since
// no element points into it.
bool is_new(const di_table_record *h, const di_elem *e)
{
    return e->buf == &h->new_entries || e->buf == &h->new_strings || e->buf == &h->new_addrs;
}

di_elem *make_elem(uint8_t **buf, uint32_t offset, uint8_t **strings, int32_t owner)
{
    auto *e = static_cast<di_elem *>(malloc(sizeof(di_elem)));
    if (!e)
        fail_memory(sizeof(di_elem), "malloc");
    *e = {buf, offset, strings, -1, owner};
    return e;
}
// Inserts e: false when an equal element is there (e is then freed).
bool insert(di_table_record *h, int tree, di_elem *e)
{
    void *p = e;
    // Only 1 means the tree now owns e. For the other results it is freed here, so callers must
    // not touch e after the call either way.
    const int rc = rst_insert(&h->trees[tree], &p);
    if (rc == 1)
        return true;
    free(e);
    if (rc == -2)
        fail_memory(sizeof(rst_node_t), "malloc");
    return false;
}
// The probe and the bytes it refers to live only for this call; the element returned is the tree's
// own and stays valid until the tree is cleaned.
di_elem *find(di_table_record *h, int tree, di_elem probe)
{
    void *p = &probe;
    return rst_find(&h->trees[tree], &p) == 1 ? static_cast<di_elem *>(p) : nullptr;
}
di_elem *find_text(di_table_record *h, int tree, const char *s)
{
    // The const is cast away only to fit the element's type; the comparisons only read the text.
    uint8_t *p = reinterpret_cast<uint8_t *>(const_cast<char *>(s));
    return find(h, tree, {&p, 0, nullptr, -1, -1});
}
di_elem *find_id(di_table_record *h, uint64_t id)
{
    uint8_t *p = reinterpret_cast<uint8_t *>(&id);
    return find(h, T_IDS, {&p, 0, nullptr, -1, -1});
}
di_elem *find_addr(di_table_record *h, uint32_t a)
{
    uint8_t *p = reinterpret_cast<uint8_t *>(&a);
    return find(h, T_ADDRS, {&p, 0, nullptr, -1, -1});
}
di_elem *find_group(di_table_record *h, const char *name)
{
    // Builds a stand-alone entry whose name offset is 0 and uses the name itself as its strings
    // area, so that group_name resolves the probe exactly as it does a stored entry.
    uint32_t zero = 0;
    uint8_t *entry = reinterpret_cast<uint8_t *>(&zero);
    uint8_t *strings = reinterpret_cast<uint8_t *>(const_cast<char *>(name));
    return find(h, T_GROUPS, {&entry, 0, &strings, -1, -1});
}

// ---- entries as values --------------------------------------------------------------------

struct EntryData {
    // An entry detached from both tables: the strings are copies, so encode can grow the new areas
    // without disturbing it. Which fields are filled depends on the kind.
    uint64_t id = 0;
    uint16_t number = 0;
    std::string token, mn_name, group;
    std::vector<std::string> names; // node names or group members
    std::vector<uint32_t> addrs;    // network byte order, as stored
    uint32_t seq = 0;
};

// Where an encoded entry's items went.
struct Placed {
    uint32_t entry = 0, token = 0;
    std::vector<uint32_t> names, addrs;
};

// The index is widened to 64 bits before the multiplication so that a large table cannot wrap the
// offset.
const uint8_t *cur_entry(const di_table_record *h, uint32_t i) { return h->cur_entries + uint64_t{i} * h->entry_size; }
uint8_t &cur_flags(di_table_record *h, uint32_t i)
{
    // Byte offset of the flags field in the entry, indexed by kind. Index 0 is a filler, since
    // kind 0 means that no table has been chosen yet.
    static constexpr uint32_t at[5] = {0, 44, 14, 42, 34};
    return h->cur_entries[uint64_t{i} * h->entry_size + at[h->kind]];
}

// Follows offsets without checking them, so it may run only on entries that parse_current has
// accepted. The entry's sequence number comes along, which lets refresh write an untouched entry
// back with its old number.
EntryData decode_current(const di_table_record *h, uint32_t i)
{
    EntryData d;
    const uint8_t *e = cur_entry(h, i);
    auto str = [&](uint32_t off) { return std::string(reinterpret_cast<const char *>(h->cur_strings + off)); };
    auto names = [&](uint32_t vec, uint32_t n) {
        for (uint32_t k = 0; k < n; ++k)
            d.names.push_back(str(rd32(h->cur_vector + vec + 4 * k)));
    };
    auto addrs = [&](uint32_t at, uint32_t n) {
        for (uint32_t k = 0; k < n; ++k)
            d.addrs.push_back(rd32(h->cur_addrs + at + 4 * k));
    };
    switch (h->kind) {
    case DI_KIND_MN: {
        di_mn_entry m;
        memcpy(&m, e, sizeof m);
        d.id = m.node_id, d.token = str(m.key_token), d.seq = m.sequence;
        names(m.names, m.name_count);
        addrs(m.addresses, m.address_count);
        break;
    }
    case DI_KIND_NGN: {
        di_ngn_entry g;
        memcpy(&g, e, sizeof g);
        d.group = str(g.group_name), d.seq = g.sequence;
        names(g.members, g.member_count);
        break;
    }
    case DI_KIND_MCP: {
        di_mcp_entry c;
        memcpy(&c, e, sizeof c);
        d.id = c.node_id, d.token = str(c.key_token), d.mn_name = str(c.mn_name), d.seq = c.sequence;
        addrs(c.addresses, c.address_count);
        break;
    }
    default: {
        di_srcn_entry s;
        memcpy(&s, e, sizeof s);
        d.id = s.node_id, d.number = s.node_number, d.seq = s.sequence;
        names(s.names, s.name_count);
        break;
    }
    }
    return d;
}

Placed encode(di_table_record *h, const EntryData &d)
{
    // Texts in the order of the entry's fields; an empty list is no offset (0xFFFFFFFF).
    Placed p;
    // Tokens exist in two kinds only; for the others the offset stays 0 and is not stored in the
    // entry.
    const bool has_token = h->kind == DI_KIND_MN || h->kind == DI_KIND_MCP;
    const uint32_t group = h->kind == DI_KIND_NGN ? add_string(h, d.group.c_str()) : 0;
    const uint32_t token = has_token ? add_string(h, d.token.c_str()) : 0;
    p.token = token;
    const uint32_t mn_name = h->kind == DI_KIND_MCP ? add_string(h, d.mn_name.c_str()) : 0;
    for (const std::string &n : d.names)
        p.names.push_back(add_string(h, n.c_str()));
    // The slots are reserved in one piece, because an entry stores only the first offset and a
    // count.
    const uint32_t vec = d.names.empty() ? kNone : add_slots(h->new_vector, h->vec_count, h->vec_cap,
                                                             static_cast<uint32_t>(d.names.size()));
    for (size_t k = 0; k < p.names.size(); ++k)
        memcpy(h->new_vector + vec + 4 * k, &p.names[k], 4);
    const uint32_t at = d.addrs.empty() ? kNone : add_slots(h->new_addrs, h->addr_count, h->addr_cap,
                                                            static_cast<uint32_t>(d.addrs.size()));
    for (size_t k = 0; k < d.addrs.size(); ++k) {
        memcpy(h->new_addrs + at + 4 * k, &d.addrs[k], 4);
        // Offset of each single address, which add_entry needs because every address has its own
        // tree element.
        p.addrs.push_back(static_cast<uint32_t>(at + 4 * k));
    }
    // The entry slot comes last, after its texts and lists have offsets. The pointer e is taken
    // only after add_entry_slot, which may move the area.
    p.entry = add_entry_slot(h);
    uint8_t *e = h->new_entries + p.entry;
    switch (h->kind) {
    case DI_KIND_MN: {
        di_mn_entry m{};
        m.node_id = d.id, m.kind = DI_KIND_MN, m.key_token = token, m.names = vec, m.addresses = at;
        m.sequence = d.seq, m.name_count = static_cast<uint16_t>(d.names.size());
        m.address_count = static_cast<uint16_t>(d.addrs.size());
        memcpy(e, &m, sizeof m);
        break;
    }
    case DI_KIND_NGN: {
        di_ngn_entry g{};
        g.group_name = group, g.members = vec, g.sequence = d.seq, g.member_count = static_cast<uint16_t>(d.names.size());
        memcpy(e, &g, sizeof g);
        break;
    }
    case DI_KIND_MCP: {
        di_mcp_entry c{};
        c.node_id = d.id, c.kind = DI_KIND_MCP, c.key_token = token, c.mn_name = mn_name, c.addresses = at;
        c.sequence = d.seq, c.address_count = static_cast<uint16_t>(d.addrs.size());
        memcpy(e, &c, sizeof c);
        break;
    }
    default: {
        di_srcn_entry s{};
        s.node_id = d.id, s.kind = DI_KIND_SRCN, s.node_number = d.number, s.names = vec, s.sequence = d.seq;
        s.name_count = static_cast<uint16_t>(d.names.size());
        memcpy(e, &s, sizeof s);
        break;
    }
    }
    return p;
}

// Sets compare equal when the counts are equal and every old item is among the new.
template <class T> bool same_set(const std::vector<T> &old_items, const std::vector<T> &new_items)
{
    // The one-way search suffices because neither list holds duplicates: old ones are refused by
    // parse_current and new ones by add_entry. Thus {n1, n2} equals {n2, n1}, and a mere
    // reordering does not count as a change.
    if (old_items.size() != new_items.size())
        return false;
    for (const T &o : old_items) {
        bool found = false;
        for (const T &n : new_items)
            found = found || n == o;
        if (!found)
            return false;
    }
    return true;
}
// Compares everything but the key, which already matched, and the sequence number, which the
// result decides.
bool same_values(const EntryData &a, const EntryData &b)
{
    return a.token == b.token && a.mn_name == b.mn_name && a.number == b.number && same_set(a.names, b.names) &&
           same_set(a.addrs, b.addrs);
}

// ---- the current table --------------------------------------------------------------------

[[noreturn]] void damaged(di_table_record *h, int reason)
{
    // The reason number goes to the log only; the caller sees DI_INTERNAL_ERROR whatever the
    // reason.
    DIL_LOG(21, h->path, reason);
    fail(DI_INTERNAL_ERROR, true);
}

// A text at `off` of the current string area that ends inside it.
bool text_ok(const di_table_record *h, uint32_t off)
{
    // The range test must come first, as it keeps the length given to memchr from wrapping below
    // zero.
    return off < h->cur_strings_size && memchr(h->cur_strings + off, 0, h->cur_strings_size - off);
}
bool names_ok(const di_table_record *h, uint32_t vec, uint32_t n)
{
    // An empty list carries 0xFFFFFFFF as its offset, so the offset is not looked at.
    if (n == 0)
        return true;
    // 64-bit sum, so that an offset near the top of the range cannot wrap to a small one. In a
    // vector of 16 bytes, offset 8 with two names ends at 16 and passes, while three names would
    // end at 20 and fail.
    if (vec % 4 || uint64_t{vec} + 4ull * n > h->cur_vector_size)
        return false;
    for (uint32_t k = 0; k < n; ++k)
        if (!text_ok(h, rd32(h->cur_vector + vec + 4 * k)))
            return false;
    return true;
}
bool addrs_ok(const di_table_record *h, uint32_t at, uint32_t n)
{
    return n == 0 || (at % 4 == 0 && uint64_t{at} + 4ull * n <= h->cur_addr_size);
}

uint8_t *heap_copy(const uint8_t *src, size_t n)
{
    // At least one byte is requested, because malloc(0) may return null and an empty area would
    // then look like a memory failure.
    auto *p = static_cast<uint8_t *>(malloc(n ? n : 1));
    if (!p)
        fail_memory(n, "malloc");
    memcpy(p, src, n);
    return p;
}

// Checks an image of the table file, copies its areas, puts its keys and items into the
// trees.
void parse_current(di_table_record *h, const std::vector<uint8_t> &b)
{
    if (b.size() < sizeof(di_table_file_header))
        damaged(h, 1);
    di_table_file_header f;
    memcpy(&f, b.data(), sizeof f);
    // Size is tested before the checksum and the layout, so a truncated file is reported as reason
    // 1.
    if (f.size != b.size())
        damaged(h, 1);
    if (di_file_checksum(b.data(), b.size()) != f.checksum)
        damaged(h, 2);
    if (f.kind != h->kind)
        damaged(h, 3);
    // The areas must follow each other as the header says, inside the file (reason 4).
    const uint64_t es = h->entry_size;
    // Sums are taken in 64 bits so that header values cannot wrap into agreement. Together the
    // equations leave no gap or overlap between areas, and the last one ties their end to the size
    // already matched against the image.
    if (f.format_tag != h->format_tag || f.entries_offset != sizeof f || f.entries_size != es * f.entry_count ||
        f.vector_offset != uint64_t{f.entries_offset} + f.entries_size || f.vector_size != 4ull * f.vector_count ||
        f.address_offset != uint64_t{f.vector_offset} + f.vector_size || f.address_size != 4ull * f.address_count ||
        f.strings_offset != uint64_t{f.address_offset} + f.address_size || f.strings_size % 4 ||
        f.size != uint64_t{f.strings_offset} + f.strings_size)
        damaged(h, 4);
    h->cur_entries = heap_copy(b.data() + f.entries_offset, f.entries_size);
    h->cur_vector = heap_copy(b.data() + f.vector_offset, f.vector_size);
    h->cur_addrs = heap_copy(b.data() + f.address_offset, f.address_size);
    h->cur_strings = heap_copy(b.data() + f.strings_offset, f.strings_size);
    h->cur_vector_size = f.vector_size, h->cur_addr_size = f.address_size, h->cur_strings_size = f.strings_size;
    h->cur_count = f.entry_count;
    // The update is numbered now, but the number reaches the file only if refresh finds something
    // to write.
    h->sequence = f.sequence + 1;

    // Every reference of every entry inside its area (reason 5); then the keys and the
    // unique items, a duplicate with its reason.
    for (uint32_t i = 0; i < h->cur_count; ++i) {
        // Checking all entries before the second loop matters: the tree comparisons there follow
        // string offsets and would read outside the areas if one were bad.
        const uint8_t *e = cur_entry(h, i);
        bool ok;
        switch (h->kind) {
        case DI_KIND_MN: {
            di_mn_entry m;
            memcpy(&m, e, sizeof m);
            ok = text_ok(h, m.key_token) && names_ok(h, m.names, m.name_count) && addrs_ok(h, m.addresses, m.address_count);
            break;
        }
        case DI_KIND_NGN: {
            di_ngn_entry g;
            memcpy(&g, e, sizeof g);
            ok = text_ok(h, g.group_name) && names_ok(h, g.members, g.member_count);
            break;
        }
        case DI_KIND_MCP: {
            di_mcp_entry c;
            memcpy(&c, e, sizeof c);
            ok = text_ok(h, c.key_token) && text_ok(h, c.mn_name) && addrs_ok(h, c.addresses, c.address_count);
            break;
        }
        default: {
            di_srcn_entry s;
            memcpy(&s, e, sizeof s);
            ok = names_ok(h, s.names, s.name_count);
            break;
        }
        }
        if (!ok)
            damaged(h, 5);
        // Clears the working byte in the copy, whatever the file held, since refresh takes any
        // nonzero value as deleted or superseded.
        cur_flags(h, i) = 0;
    }
    // Reasons by kind: key, token, name, address (node groups: group name, member).
    const int base = h->kind == DI_KIND_MN ? 10 : h->kind == DI_KIND_NGN ? 20 : h->kind == DI_KIND_MCP ? 30 : 40;
    for (uint32_t i = 0; i < h->cur_count; ++i) {
        const uint8_t *e = cur_entry(h, i);
        const uint32_t off = i * h->entry_size;
        const auto owner = static_cast<int32_t>(i);
        if (h->kind == DI_KIND_NGN) {
            if (!insert(h, T_GROUPS, make_elem(&h->cur_entries, off, &h->cur_strings, owner)))
                damaged(h, 20);
            di_ngn_entry g;
            memcpy(&g, e, sizeof g);
            // Members are compared within their own group only and do not enter T_NAMES, because
            // one node may belong to several groups.
            for (uint32_t k = 0; k < g.member_count; ++k)
                for (uint32_t j = 0; j < k; ++j)
                    if (strcmp(reinterpret_cast<const char *>(h->cur_strings + rd32(h->cur_vector + g.members + 4 * k)),
                               reinterpret_cast<const char *>(h->cur_strings + rd32(h->cur_vector + g.members + 4 * j))) == 0)
                        damaged(h, 21);
            continue;
        }
        if (!insert(h, T_IDS, make_elem(&h->cur_entries, off, nullptr, owner)))
            damaged(h, base);
        uint32_t token = 0, vec = 0, nnames = 0, at = 0, naddrs = 0;
        if (h->kind == DI_KIND_MN) {
            di_mn_entry m;
            memcpy(&m, e, sizeof m);
            token = m.key_token, vec = m.names, nnames = m.name_count, at = m.addresses, naddrs = m.address_count;
        } else if (h->kind == DI_KIND_MCP) {
            di_mcp_entry c;
            memcpy(&c, e, sizeof c);
            token = c.key_token, at = c.addresses, naddrs = c.address_count;
        } else {
            di_srcn_entry s;
            memcpy(&s, e, sizeof s);
            vec = s.names, nnames = s.name_count;
        }
        // A table keyed by node ID but without tokens skips this tree. Where tokens exist, each
        // must be unique in the whole table.
        if (h->kind != DI_KIND_SRCN && !insert(h, T_TOKENS, make_elem(&h->cur_strings, token, nullptr, owner)))
            damaged(h, base + 1);
        for (uint32_t k = 0; k < nnames; ++k)
            if (!insert(h, T_NAMES, make_elem(&h->cur_strings, rd32(h->cur_vector + vec + 4 * k), nullptr, owner)))
                damaged(h, h->kind == DI_KIND_MN ? 12 : 41);
        for (uint32_t k = 0; k < naddrs; ++k)
            if (!insert(h, T_ADDRS, make_elem(&h->cur_addrs, at + 4 * k, nullptr, owner)))
                damaged(h, h->kind == DI_KIND_MN ? 13 : 32);
    }
}

// Reads the locked file whole and parses it.
void load_current(di_table_record *h)
{
    // Opening creates a missing file, so a first update arrives here with an empty one. The
    // current table then stays empty and the version being built is number 1.
    if (h->file_size == 0) {
        h->sequence = 1;
        return;
    }
    // The upper limit of 1 GiB bounds the buffer allocated from the file's size.
    if (h->file_size < static_cast<off_t>(sizeof(di_table_file_header)) || h->file_size > (1 << 30))
        damaged(h, 1);
    std::vector<uint8_t> b(static_cast<size_t>(h->file_size));
    for (size_t got = 0; got < b.size();) {
        // Reads through the locked descriptor. Opening and closing the file a second time in this
        // process would drop the POSIX lock.
        const ssize_t n = pread(h->fd, b.data() + got, b.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail_syscall("read", errno);
        // End of file before the expected size means that the file shrank after it was measured.
        if (n == 0)
            damaged(h, 1);
        got += static_cast<size_t>(n);
    }
    parse_current(h, b);
}

void set_kind(di_table_record *h, uint32_t kind)
{
    // kind indexes di_kinds directly, so callers must pass a valid table kind and not 0.
    const di_kind_info &k = di_kinds[kind];
    h->kind = kind, h->format_tag = k.format_tag, h->request = k.request, h->entry_size = k.entry_size;
}

// Fixes the kind and opens, locks and reads the table file.
void open_current(di_table_record *h, uint32_t kind)
{
    const di_kind_info &k = di_kinds[kind];
    // The kind is fixed before anything can fail; a failure from here on spoils the handle, so a
    // half-opened table is not used again.
    set_kind(h, kind);
    std::string path;
    // Kinds without a fixed file name have their table in a directory named after the cluster, so
    // the cluster identifier has to be fetched first.
    if (k.file) {
        path = k.file;
    } else {
        cu_cluster_info_t info{};
        const int rc = cu_get_cluster_info_1(&info);
        // strnlen, because the identifier may fill its field without a terminating zero.
        std::string id(info.cu_cluster_ID, strnlen(info.cu_cluster_ID, sizeof info.cu_cluster_ID));
        // The identifier names a directory: never one that leads elsewhere.
        if (rc != 0 || id.empty() || id == "." || id == ".." || id.find('/') != std::string::npos) {
            DIL_LOG(8, static_cast<unsigned>(rc), 0u, "cu_get_cluster_info_1", "no cluster identifier");
            fail(DI_INTERNAL_ERROR, true);
        }
        snprintf(h->cluster_id, sizeof h->cluster_id, "%s", id.c_str());
        path = "/var/zt/" + id + "/cfg/ztdiz.srcntbl";
    }
    h->path = strdup(path.c_str());
    if (!h->path)
        fail_memory(path.size() + 1, "malloc");
    h->path_len = path.size();
    // O_CREAT lets a first update start without a file, O_NOFOLLOW refuses a symbolic link as the
    // last path component, and O_CLOEXEC keeps the descriptor out of programs the process starts.
    const int fd = open(h->path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        fail_syscall("open", errno);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno;
        close(fd);
        fail_syscall("open", S_ISREG(st.st_mode) ? err : EINVAL);
    }
    struct flock lk{};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    lk.l_start = 0;
    lk.l_len = 1;
    // F_SETLK does not wait: a lock held by another process returns at once as DI_TABLE_BUSY. The
    // lock is advisory and binds only programs that ask for it too.
    if (fcntl(fd, F_SETLK, &lk) != 0) {
        const int err = errno;
        close(fd);
        if (err == EACCES || err == EAGAIN)
            fail(DI_TABLE_BUSY, true);
        fail_syscall("fcntl", err);
    }
    // Stored only once the lock is held. The failure paths above close the descriptor themselves,
    // and from here on di_free_table_1 does.
    h->fd = fd;
    h->file_size = st.st_size;
    h->dev = st.st_dev;
    h->ino = st.st_ino;
    load_current(h);
}

// ---- handle entry and exit ----------------------------------------------------------------

// Takes the handle for one call (busy): 4 when it is not the process's, 3 when busy.
int take(di_table_record *h)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // h is compared with g_handle before magic is read, so a pointer to a freed handle is rejected
    // without being dereferenced.
    if (!h || h != g_handle || h->magic != kMagic)
        return dil::set_error(DI_INVALID_HANDLE);
    if (h->state & ST_BUSY)
        return dil::set_error(DI_TABLE_BUSY);
    h->state |= ST_BUSY;
    return 0;
}
void release(di_table_record *h)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    h->state &= ~ST_BUSY;
}

// Runs `body` on the handle, busy for its duration; failures become the return code.
template <class F> int on_handle(di_table_handle_t h, F body)
{
    // A call that could not take the handle must not release it either, since the busy bit belongs
    // to another call.
    if (const int rc = take(h))
        return rc;
    int rc = 0;
    try {
        // Exceptions must not leave through the extern "C" functions, so Fail and bad_alloc become
        // return codes here and release runs in each of these cases.
        body();
        cu_set_no_error_1();
    } catch (const Fail &f) {
        if (f.spoils)
            h->state |= ST_UNUSABLE;
        rc = f.code;
    } catch (const std::bad_alloc &) {
        DIL_LOG(7, 0, "new");
        // An allocation can fail in the middle of add_entry or refresh, with areas and trees half
        // updated, so the handle is spoiled.
        h->state |= ST_UNUSABLE;
        rc = dil::set_error(DI_INTERNAL_ERROR);
    }
    release(h);
    return rc;
}

// The checks every entry call starts with, then the table opened on the first.
void enter_entry(di_table_record *h, uint32_t kind)
{
    if (h->state & ST_UNUSABLE)
        fail(DI_TABLE_UNUSABLE, false);
    if (h->op != DI_TABLE_SET && h->op != DI_TABLE_ADD && h->op != DI_TABLE_DELETE && h->op != DI_TABLE_MODIFY)
        fail(DI_INVALID_OPERATION, false);
    // After a refresh the trees no longer describe the areas, because refresh appends entries
    // without indexing them. No more entries may be added.
    if (h->state & ST_REFRESHED)
        fail(DI_REFRESH_DONE, false);
    if (h->kind && h->kind != kind)
        fail(DI_WRONG_TABLE_TYPE, false);
    // This runs before the caller's arguments are checked, so even a first call with a bad
    // argument leaves the file locked and the kind fixed.
    if (!h->kind)
        open_current(h, kind);
}

// Null and empty text both count as missing.
bool given(const char *s) { return s && *s; }

std::vector<std::string> name_list(const char **names, uint32_t n)
{
    // Null or empty names are refused before anything is stored, and the handle stays usable.
    // Duplicates are left to add_entry, where they spoil it.
    if (!names || n == 0)
        fail(DI_NO_NAME, false);
    std::vector<std::string> out;
    for (uint32_t i = 0; i < n; ++i) {
        if (!given(names[i]))
            fail(DI_NO_NAME, false);
        out.emplace_back(names[i]);
    }
    return out;
}
std::vector<uint32_t> address_list(const char **addrs, uint32_t n)
{
    if (!addrs || n == 0)
        fail(DI_NO_IP_ADDRESS, false);
    for (uint32_t i = 0; i < n; ++i)
        if (!given(addrs[i]))
            fail(DI_NO_IP_ADDRESS, false);
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < n; ++i) {
        in_addr a;
        if (inet_aton(addrs[i], &a) == 0)
            fail(DI_BAD_IP_ADDRESS, false, addrs[i]);
        uint32_t v;
        memcpy(&v, &a.s_addr, 4);
        out.push_back(v);
    }
    return out;
}

void delete_key(di_table_record *h, di_elem *found)
{
    // Failing here does not spoil the update; the caller may go on with other keys.
    if (!found || is_new(h, found))
        fail(DI_KEY_NOT_FOUND, false);
    // Only a mark: the element stays in its tree, so deleting the same key twice succeeds, and
    // refresh leaves out the marked entries.
    cur_flags(h, static_cast<uint32_t>(found->owner)) |= CUR_DELETED;
    h->state |= ST_DELETED;
}

// The start of an entry call keyed by node ID: true when it was a delete, done then.
bool node_entry_starts_delete(di_table_record *h, uint32_t kind, uint64_t id)
{
    // Comes first because a delete uses the ID alone and the other arguments, which may then be
    // missing, are not looked at.
    enter_entry(h, kind);
    if (h->op != DI_TABLE_DELETE)
        return false;
    delete_key(h, find_id(h, id));
    return true;
}

std::string key_token_arg(const char *token)
{
    if (!given(token))
        fail(DI_NO_KEY_TOKEN, false);
    return token;
}

// An item already held: a duplicate unless it belongs to a current entry that this
// update replaces (set: every current entry; modify: the superseded ones) or will.
bool is_duplicate(di_table_record *h, const di_elem *e, int32_t replacing)
{
    if (!e)
        return false;
    // The is_new test must precede the use of owner as a current index. An add keeps every current
    // entry, so each item already held is a conflict.
    if (is_new(h, e) || h->op == DI_TABLE_ADD)
        return true;
    if (h->op == DI_TABLE_SET)
        return false;
    // Modifying entry 5 may reuse a name of entry 5 itself, or one of entry 3 if an earlier call
    // replaced 3. If 3 is still untouched the name is a duplicate, so the order of modify calls
    // matters.
    return e->owner != replacing && !(cur_flags(h, static_cast<uint32_t>(e->owner)) & CUR_SUPERSEDED);
}

// Repoints an element in place without touching the tree. That keeps the order intact only because
// the new item compares equal to the old one.
void take_over(di_elem *e, uint8_t **buf, uint32_t offset, uint8_t **strings, int32_t owner)
{
    e->buf = buf, e->offset = offset, e->strings = strings, e->owner = owner;
}

// One new entry (set, add, modify) after its arguments were checked.
void add_entry(di_table_record *h, EntryData d)
{
    const bool ngn = h->kind == DI_KIND_NGN;
    di_elem *key = ngn ? find_group(h, d.group.c_str()) : find_id(h, d.id);
    const int dup_key = ngn ? DI_DUP_GROUP_NAME : DI_DUP_NODE_ID;
    // Unlike a delete, a modify of an unknown key spoils the update, as do the duplicate failures
    // below.
    if (h->op == DI_TABLE_MODIFY && !key)
        fail(DI_KEY_NOT_FOUND, true);
    // A key may be given once per update. A set or modify may meet it in the current table, and
    // the new entry then replaces that one; for an add it is a duplicate.
    if (key && (is_new(h, key) || h->op == DI_TABLE_ADD))
        fail(dup_key, true);
    // Saved now, because take_over below overwrites key->owner with the index in the new table.
    const int32_t match = key ? key->owner : -1;

    // Unique items, in the order token, names, addresses: none twice in this entry,
    // none held elsewhere in the table that will be written.
    std::vector<di_elem *> names_found, addrs_found;
    di_elem *token_found = nullptr;
    if (h->kind == DI_KIND_MN || h->kind == DI_KIND_MCP) {
        // What the lookups find is kept and reused below to choose between taking an element over
        // and inserting one, which avoids a second search.
        token_found = find_text(h, T_TOKENS, d.token.c_str());
        if (is_duplicate(h, token_found, match))
            fail(DI_DUP_KEY_TOKEN, true);
    }
    for (size_t i = 0; i < d.names.size(); ++i) {
        for (size_t j = 0; j < i; ++j)
            if (d.names[i] == d.names[j])
                fail(DI_DUP_NODE_NAME, true);
        // Group members are not unique across groups, so no tree is searched; the null result
        // passes is_duplicate.
        di_elem *f = ngn ? nullptr : find_text(h, T_NAMES, d.names[i].c_str());
        if (is_duplicate(h, f, match))
            fail(DI_DUP_NODE_NAME, true);
        names_found.push_back(f);
    }
    for (size_t i = 0; i < d.addrs.size(); ++i) {
        for (size_t j = 0; j < i; ++j)
            if (d.addrs[i] == d.addrs[j])
                fail(DI_DUP_IP_ADDRESS, true);
        di_elem *f = find_addr(h, d.addrs[i]);
        if (is_duplicate(h, f, match))
            fail(DI_DUP_IP_ADDRESS, true);
        addrs_found.push_back(f);
    }

    // The sequence: kept when the values equal the current entry's.
    d.seq = h->sequence;
    if (match >= 0) {
        const EntryData old = decode_current(h, static_cast<uint32_t>(match));
        // If the file has sequence 7, this update is 8. An entry last changed in version 5 keeps 5
        // when repeated with the same values and gets 8 when one of them differs.
        if (same_values(old, d))
            d.seq = old.seq;
        else
            h->state |= ST_CHANGED;
        // Marked even when the values are equal, since the new copy stands for the entry and
        // refresh must not write it twice.
        cur_flags(h, static_cast<uint32_t>(match)) |= CUR_SUPERSEDED;
    } else {
        h->state |= ST_ADDED;
    }
    // Taken before encode, which raises new_count: this is the index the entry is about to get.
    const auto owner = static_cast<int32_t>(h->new_count);
    const Placed p = encode(h, d);
    uint8_t **strings = ngn ? &h->new_strings : nullptr;
    if (key)
        take_over(key, &h->new_entries, p.entry, strings, owner);
    else
        insert(h, ngn ? T_GROUPS : T_IDS, make_elem(&h->new_entries, p.entry, strings, owner));
    if (h->kind == DI_KIND_MN || h->kind == DI_KIND_MCP) {
        if (token_found)
            take_over(token_found, &h->new_strings, p.token, nullptr, owner);
        else
            insert(h, T_TOKENS, make_elem(&h->new_strings, p.token, nullptr, owner));
    }
    // Names go through the tree only where they are unique in the whole table. p.names and
    // names_found run in parallel, one element for each name of d.
    if (!ngn)
        for (size_t i = 0; i < p.names.size(); ++i) {
            if (names_found[i])
                take_over(names_found[i], &h->new_strings, p.names[i], nullptr, owner);
            else
                insert(h, T_NAMES, make_elem(&h->new_strings, p.names[i], nullptr, owner));
        }
    for (size_t i = 0; i < p.addrs.size(); ++i) {
        if (addrs_found[i])
            take_over(addrs_found[i], &h->new_addrs, p.addrs[i], nullptr, owner);
        else
            insert(h, T_ADDRS, make_elem(&h->new_addrs, p.addrs[i], nullptr, owner));
    }
}

// ---- writing ------------------------------------------------------------------------------

void write_all(int fd, const void *data, size_t n, const char *step, const char *temp)
{
    const auto *p = static_cast<const uint8_t *>(data);
    while (n) {
        const ssize_t w = write(fd, p, n);
        // An interrupted write is repeated, and a short one continues from where it stopped.
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            // errno is saved before close and unlink can change it; a write of zero bytes sets
            // none, so it is reported as a full disk. The partial temporary file is removed.
            const int err = w < 0 ? errno : ENOSPC;
            close(fd);
            unlink(temp);
            fail_syscall(step, err);
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void write_temp(di_table_record *h)
{
    // Lies next to the table, which keeps the later rename within one file system; with process
    // 1234 the suffix is ".1234".
    const std::string temp = std::string(h->path) + "." + h->pid_text;
    free(h->temp_path);
    h->temp_path = strdup(temp.c_str());
    if (!h->temp_path)
        fail_memory(temp.size() + 1, "malloc");
    // A regular file left under the name by an earlier run goes; anything else (a planted
    // link) stays and makes the exclusive creation fail.
    struct stat st;
    if (lstat(h->temp_path, &st) == 0 && S_ISREG(st.st_mode))
        unlink(h->temp_path);
    const int fd = open(h->temp_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        fail_syscall("open", errno);
    // Rounded up to whole words, as the layout check on reading requires: 10 bytes of text become
    // 12. The added bytes are zeros, since grow clears what it allocates.
    const uint32_t strings_size = (h->str_used + 3) & ~3u;
    grow(h->new_strings, h->str_cap, strings_size, 0);
    di_table_file_header f{};
    f.sequence = h->sequence;
    f.kind = h->kind;
    f.format_tag = h->format_tag;
    f.entries_offset = sizeof f;
    f.entries_size = h->new_count * h->entry_size;
    f.entry_count = h->new_count;
    f.vector_offset = f.entries_offset + f.entries_size;
    f.vector_count = h->vec_count;
    f.vector_size = 4 * f.vector_count;
    f.address_offset = f.vector_offset + f.vector_size;
    f.address_count = h->addr_count;
    f.address_size = 4 * f.address_count;
    f.strings_offset = f.address_offset + f.address_size;
    f.strings_size = strings_size;
    f.size = f.strings_offset + f.strings_size;
    // The checksum over the header words and the four areas, in file order.
    uint32_t sum = di_file_checksum(reinterpret_cast<const uint8_t *>(&f), sizeof f);
    // XORs each area in as 32-bit words, which matches the file only while the list keeps the
    // areas' contents identical to what is written below. Empty areas, whose pointers may be null,
    // are passed over.
    for (auto [p, n] : {std::pair<const uint8_t *, uint32_t>{h->new_entries, f.entries_size},
                        {h->new_vector, f.vector_size}, {h->new_addrs, f.address_size},
                        {h->new_strings, f.strings_size}})
        for (uint32_t at = 0; at < n; at += 4)
            sum ^= rd32(p + at);
    // Stored last: the sum was taken while the checksum field itself was still zero.
    f.checksum = sum;
    write_all(fd, &f, sizeof f, "write(hdr)", h->temp_path);
    write_all(fd, h->new_entries, f.entries_size, "write(tbl)", h->temp_path);
    write_all(fd, h->new_vector, f.vector_size, "write(vec)", h->temp_path);
    write_all(fd, h->new_addrs, f.address_size, "write(IP)", h->temp_path);
    write_all(fd, h->new_strings, f.strings_size, "write(str)", h->temp_path);
    // Flushed before anything is told about the file or renames it, so the table is not replaced
    // by data that has not reached the disk.
    if (fsync(fd) != 0) {
        const int err = errno;
        close(fd);
        unlink(h->temp_path);
        fail_syscall("fsync", err);
    }
    close(fd);
}

void refresh(di_table_record *h)
{
    if (h->state & ST_UNUSABLE)
        fail(DI_TABLE_UNUSABLE, false);
    if (h->op != DI_TABLE_SET && h->op != DI_TABLE_ADD && h->op != DI_TABLE_DELETE && h->op != DI_TABLE_MODIFY)
        fail(DI_INVALID_OPERATION, false);
    if (h->state & ST_REFRESHED)
        fail(DI_REFRESH_DONE, false);
    // A delete adds no new entries, so it is judged by its mark, and deleting the last entry
    // writes a valid table with none. A set without entries is refused and cannot empty the table.
    if (h->new_count == 0 && !(h->op == DI_TABLE_DELETE && (h->state & ST_DELETED)))
        fail(DI_NO_ENTRIES, false);
    const bool changed = h->state & (ST_DELETED | ST_ADDED | ST_CHANGED);
    // A set leaves no mark on entries it drops, so the counts are compared too: repeating two of
    // three entries unchanged sets no flag, but 2 differs from 3 and the file is written. If
    // nothing changed, the file and its sequence stay as they are.
    if (changed || (h->op == DI_TABLE_SET && h->new_count != h->cur_count)) {
        // Entries neither deleted nor superseded are carried over with their own sequence numbers.
        // In a set, what was not repeated is dropped.
        if (h->op != DI_TABLE_SET)
            for (uint32_t i = 0; i < h->cur_count; ++i)
                if (!cur_flags(h, i))
                    encode(h, decode_current(h, i));
        write_temp(h);
        // The daemon gets the process ID text, which is the suffix of the temporary file. When the
        // request succeeds, the file is left in place under that name.
        const int rc = dil::send_request_to_daemon(h->request, h->pid_text);
        if (rc == -1) {
            // The daemon does not run: the file is put in place here.
            if (rename(h->temp_path, h->path) != 0) {
                const int err = errno;
                unlink(h->temp_path);
                fail_syscall("rename", err);
            }
        } else if (rc != 0) {
            unlink(h->temp_path);
            // Thrown directly and not through fail, so the error object left by the request is not
            // replaced.
            throw Fail{rc, true};
        }
    }
    // Set also when nothing had to be written, so a second refresh is refused in either case.
    h->state |= ST_REFRESHED;
}

// ---- dumps --------------------------------------------------------------------------------

std::string dotted(uint32_t stored)
{
    // Converts the stored network-order word as it is; no byte swapping is needed for inet_ntop.
    char text[INET_ADDRSTRLEN];
    in_addr a;
    memcpy(&a.s_addr, &stored, 4);
    return inet_ntop(AF_INET, &a, text, sizeof text) ? text : "?";
}

void dump(di_table_record *h, uint32_t kind, FILE *out)
{
    if (h->state & ST_UNUSABLE)
        fail(DI_TABLE_UNUSABLE, false);
    if (h->op != DI_TABLE_DUMP)
        fail(DI_INVALID_OPERATION, false);
    if (h->kind && h->kind != kind)
        fail(DI_WRONG_TABLE_TYPE, false);
    // Opens the file like an update, lock included, so a dump can get DI_TABLE_BUSY. A missing
    // file is created empty and shown as an empty table.
    if (!h->kind)
        open_current(h, kind);
    // The handle holds the number of the version to be built, one above the file's, so 1 is taken
    // off; an empty file shows 0.
    fprintf(out, "Current table sequence number = %d\n", static_cast<int>(h->cur_count || h->file_size ? h->sequence - 1 : 0));
    for (uint32_t i = 0; i < h->cur_count; ++i) {
        const EntryData d = decode_current(h, i);
        if (kind == DI_KIND_NGN) {
            fprintf(out, "Node Group Name = %s  Sequence Number = %d\n", d.group.c_str(), static_cast<int>(d.seq));
        } else {
            fprintf(out, "Node ID = 0x%016llx  Sequence Number = %d  Table Type = %d\n",
                    static_cast<unsigned long long>(d.id), static_cast<int>(d.seq), static_cast<int>(kind));
        }
        if (kind == DI_KIND_MN || kind == DI_KIND_MCP)
            fprintf(out, "\tKey Token = %s\n", d.token.c_str());
        if (kind == DI_KIND_MCP)
            fprintf(out, "\tManaged Node Name = %s\n", d.mn_name.c_str());
        if (kind == DI_KIND_SRCN)
            fprintf(out, "\tNode Number = %d\n", d.number);
        for (const std::string &n : d.names)
            fprintf(out, "\tNode Name = %s\n", n.c_str());
        for (uint32_t a : d.addrs)
            fprintf(out, "\tIP Address = %s\n", dotted(a).c_str());
    }
    fflush(out);
}

void free_record(di_table_record *h)
{
    // Cleaning a tree frees its elements through free_elem. The magic test skips trees that were
    // not initialized.
    for (rst_tree_t &t : h->trees)
        if (t.magic == RST_MAGIC)
            rst_clean(&t);
    for (uint8_t *p : {h->cur_entries, h->cur_vector, h->cur_addrs, h->cur_strings, h->new_entries, h->new_vector,
                       h->new_addrs, h->new_strings})
        free(p);
    free(h->spare);
    free(h->path);
    free(h->temp_path);
    free(h);
}

} // namespace

// ---- the reader on its own ----------------------------------------------------------------

int dil::read_table_image(uint32_t kind, const uint8_t *data, size_t size, FILE *out)
{
    if (kind < DI_KIND_MN || kind > DI_KIND_SRCN)
        return DI_INVALID_OPERATION;
    auto *h = static_cast<di_table_record *>(calloc(1, sizeof(di_table_record)));
    if (!h)
        return DI_INTERNAL_ERROR;
    // Parses and prints an image from memory on a private record. The kind is set beforehand, so
    // dump does not open a file, and the process's handle and its mutex are not involved.
    h->fd = -1;
    const rst_compare_t cmp[T_COUNT] = {cmp_id, cmp_group, cmp_addr, cmp_text, cmp_text};
    for (int t = 0; t < T_COUNT; ++t)
        rst_init(&h->trees[t], cmp[t], free_elem);
    h->path = strdup("(image)");
    set_kind(h, kind);
    h->file_size = static_cast<off_t>(size);
    int rc = 0;
    try {
        parse_current(h, std::vector<uint8_t>(data, data + size));
        // parse_current does not look at the operation, but dump refuses any other than this one.
        h->op = DI_TABLE_DUMP;
        dump(h, kind, out);
    } catch (const Fail &f) {
        rc = f.code;
    }
    // The record is freed on success and on a Fail alike; free_record copes with areas that were
    // not yet allocated.
    free_record(h);
    return rc;
}

// ---- the exported functions ---------------------------------------------------------------

extern "C" {

ZT_EXPORT int di_init_table_1(di_table_op_t operation, di_table_handle_t *handle)
{
    if (operation != DI_TABLE_SET && operation != DI_TABLE_ADD && operation != DI_TABLE_DELETE &&
        operation != DI_TABLE_MODIFY && operation != DI_TABLE_DUMP)
        return dil::set_error(DI_INVALID_OPERATION);
    if (!handle)
        return dil::set_error(DI_INVALID_HANDLE);
    std::lock_guard<std::mutex> lock(g_mutex);
    // One handle for the whole process, whatever its kind or operation: it must be freed before
    // another can be made.
    if (g_handle)
        return dil::set_error(DI_TABLE_BUSY);
    // No file is touched yet. The kind is unknown until the first entry or dump call, which opens
    // and locks the table.
    auto *h = static_cast<di_table_record *>(calloc(1, sizeof(di_table_record)));
    if (!h) {
        DIL_LOG(7, static_cast<int>(sizeof(di_table_record)), "malloc");
        return dil::set_error(DI_INTERNAL_ERROR);
    }
    h->magic = kMagic;
    h->op = operation;
    h->fd = -1;
    const rst_compare_t cmp[T_COUNT] = {cmp_id, cmp_group, cmp_addr, cmp_text, cmp_text};
    for (int t = 0; t < T_COUNT; ++t)
        rst_init(&h->trees[t], cmp[t], free_elem);
    snprintf(h->pid_text, sizeof h->pid_text, "%d", static_cast<int>(getpid()));
    g_handle = h;
    *handle = h;
    cu_set_no_error_1();
    return 0;
}

ZT_EXPORT int di_mn_table_entry_1(di_table_handle_t h, zt_uint64_t node_id, const char *key_token,
                                  const char **node_names, zt_uint32_t name_count, const char **ip_addresses,
                                  zt_uint32_t address_count)
{
    // The lambda's return only ends the body; on_handle still clears the error state and reports
    // success for the delete.
    return on_handle(h, [&] {
        if (node_entry_starts_delete(h, DI_KIND_MN, node_id))
            return;
        EntryData d;
        d.id = node_id;
        d.token = key_token_arg(key_token);
        d.names = name_list(node_names, name_count);
        d.addrs = address_list(ip_addresses, address_count);
        add_entry(h, std::move(d));
    });
}

ZT_EXPORT int di_ngn_table_entry_1(di_table_handle_t h, const char *group_name, const char **member_names,
                                   zt_uint32_t member_count)
{
    return on_handle(h, [&] {
        enter_entry(h, DI_KIND_NGN);
        if (!given(group_name))
            fail(DI_NO_GROUP_NAME, false);
        // For a delete only the name counts; the member list is ignored.
        if (h->op == DI_TABLE_DELETE)
            return delete_key(h, find_group(h, group_name));
        EntryData d;
        d.group = group_name;
        // A group may be empty, unlike the name lists of the other kinds, so a count of 0 skips
        // name_list and its DI_NO_NAME.
        if (member_count)
            d.names = name_list(member_names, member_count);
        add_entry(h, std::move(d));
    });
}

ZT_EXPORT int di_mcp_table_entry_1(di_table_handle_t h, zt_uint64_t node_id, const char *key_token,
                                   const char *managed_node_name, const char **ip_addresses,
                                   zt_uint32_t address_count)
{
    return on_handle(h, [&] {
        if (node_entry_starts_delete(h, DI_KIND_MCP, node_id))
            return;
        EntryData d;
        d.id = node_id;
        d.token = key_token_arg(key_token);
        if (!given(managed_node_name))
            fail(DI_NO_NAME, false);
        // Not checked for uniqueness: several entries may name the same managed node.
        d.mn_name = managed_node_name;
        d.addrs = address_list(ip_addresses, address_count);
        add_entry(h, std::move(d));
    });
}

ZT_EXPORT int di_srcn_table_entry_1(di_table_handle_t h, zt_uint64_t node_id, zt_uint32_t node_number,
                                    const char **node_names, zt_uint32_t name_count)
{
    return on_handle(h, [&] {
        if (node_entry_starts_delete(h, DI_KIND_SRCN, node_id))
            return;
        EntryData d;
        d.id = node_id;
        d.number = static_cast<uint16_t>(node_number);
        d.names = name_list(node_names, name_count);
        add_entry(h, std::move(d));
    });
}

ZT_EXPORT int di_mn_dump_table_1(di_table_handle_t h, FILE *out)
{
    return on_handle(h, [&] { dump(h, DI_KIND_MN, out); });
}
ZT_EXPORT int di_ngn_dump_table_1(di_table_handle_t h, FILE *out)
{
    return on_handle(h, [&] { dump(h, DI_KIND_NGN, out); });
}
ZT_EXPORT int di_mcp_dump_table_1(di_table_handle_t h, FILE *out)
{
    return on_handle(h, [&] { dump(h, DI_KIND_MCP, out); });
}
ZT_EXPORT int di_srcn_dump_table_1(di_table_handle_t h, FILE *out)
{
    return on_handle(h, [&] { dump(h, DI_KIND_SRCN, out); });
}

ZT_EXPORT int di_refresh_table_1(di_table_handle_t h)
{
    return on_handle(h, [&] { refresh(h); });
}

ZT_EXPORT int di_free_table_1(di_table_handle_t h)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Takes the mutex itself instead of using on_handle, as it destroys the record that release
    // would still write to. A spoiled handle is accepted, and freeing it is the way to start
    // again.
    if (!h || h != g_handle || h->magic != kMagic)
        return dil::set_error(DI_INVALID_HANDLE);
    // A call still running in another thread uses the record, so it must end first.
    if (h->state & ST_BUSY)
        return dil::set_error(DI_TABLE_BUSY);
    h->magic = 0;
    if (h->fd >= 0) {
        // A table file this handle created empty goes again, if it is still that file.
        struct stat st;
        if (h->file_size == 0 && stat(h->path, &st) == 0 && st.st_dev == h->dev && st.st_ino == h->ino &&
            st.st_size == 0)
            unlink(h->path);
        // Closing gives up the lock, so the removal above happens while the file is still locked.
        // A table put in place by refresh has another inode and is kept.
        close(h->fd);
    }
    free_record(h);
    g_handle = nullptr;
    cu_set_no_error_1();
    return 0;
}

ZT_EXPORT int di_set_dd_1(void)
{
    // The file's existence is the setting; it has no contents. It is made before the daemon is
    // told, so the state on disk is already there when the request arrives.
    const int fd = open("/var/zt/cfg/ztdiz.isdd", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fchmod(fd, 0600) != 0) {
        const int err = fd < 0 ? errno : S_ISREG(st.st_mode) ? errno : EINVAL;
        if (fd >= 0)
            close(fd);
        DIL_LOG(6, "open", err, strerror(err));
        return dil::set_error(DI_INTERNAL_ERROR);
    }
    close(fd);
    const int rc = dil::send_request_to_daemon(4, nullptr);
    // -1 means that the daemon does not run. The file is in place all the same, so this counts as
    // success.
    if (rc != 0 && rc != -1)
        return rc;
    cu_set_no_error_1();
    return 0;
}

ZT_EXPORT int di_unset_dd_1(void)
{
    // A file that is already gone is fine, so the call may be repeated; the request is sent in
    // that case too.
    if (unlink("/var/zt/cfg/ztdiz.isdd") != 0 && errno != ENOENT) {
        const int err = errno;
        DIL_LOG(6, "unlink", err, strerror(err));
        return dil::set_error(DI_INTERNAL_ERROR);
    }
    const int rc = dil::send_request_to_daemon(5, nullptr);
    // As in di_set_dd_1, a daemon that does not run is no failure. For other codes the file stays
    // removed although the call fails.
    if (rc != 0 && rc != -1)
        return rc;
    cu_set_no_error_1();
    return 0;
}

ZT_EXPORT int di_tune_heartbeat_1(void *, ...)
{
    // None of the arguments is read; clearing the error state and returning success is the whole
    // effect.
    cu_set_no_error_1();
    return 0;
}

} // extern "C"
