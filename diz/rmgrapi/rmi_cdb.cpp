// Loading a manager's part of mc.cdb. The file is read whole into memory (a file that
// shrinks meanwhile cannot fault the process), its header checked as resmond checks it,
// and the sections walked in table order: managers (this one's name), map entries (this
// manager's identifier and class key), classes (those the maps name). Every range the
// loader follows, section, name with its NUL, string area and attribute array, is
// checked inside the file or its section before it is read; what fails is a damaged
// database (0x100000a) and nothing of it stays.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mc_cdb_file.h"
#include "rmi_cdb.h"
#include "rmi_trace.h"

// Turns a cluster's mc.cdb into one heap block that describes a single manager for a single class
// key. rmi_load_cdb reads the file and rmi_load_cdb_image takes bytes already in memory; both end
// in load, which filters the sections in passes and copies the chosen ones, turning their offsets
// into pointers. The block carries a version text that rmi_validate_cdb_version compares with the
// first line of mc.cdb_vers. The attribute readers work on the classes in the block, and
// rmi_free_cdb releases it whole.
RMI_SOURCE("diz/rmgrapi/rmi_cdb.cpp");

namespace {

// Indexed by attribute level: class pattrs, class dattrs, pattrs, dattrs. The slots table in
// view_class and the values of rmi_attr_level must keep this same order.
constexpr uint32_t kRecordSize[4] = {sizeof(cdb_pattr), sizeof(cdb_dattr), sizeof(cdb_pattr), sizeof(cdb_dattr)};

// Copies bytes instead of casting, because offsets taken from the file need not be aligned. The
// caller must already have shown that at + 4 lies inside the data.
uint32_t u32_at(const uint8_t *p, size_t at)
{
    uint32_t v;
    memcpy(&v, p + at, 4);
    return v;
}
uint16_t u16_at(const uint8_t *p, size_t at)
{
    uint16_t v;
    memcpy(&v, p + at, 2);
    return v;
}

// The text at offset `at` of [base, base + size): null unless it ends there.
const char *text_in(const uint8_t *base, uint64_t size, uint64_t at)
{
    // The range test has to come first: with at beyond size, size - at would wrap and memchr would
    // run far past the area.
    if (at >= size || memchr(base + at, 0, size - at) == nullptr)
        return nullptr;
    return reinterpret_cast<const char *>(base + at);
}

// A section table entry whose range has been checked. data points into the file image, so it is
// good only while the image lives.
struct section {
    uint32_t type;
    const uint8_t *data;
    uint32_t length;
};

// What a taken class section holds, checked; offsets from the section's start.
struct class_view {
    const section *s;
    uint16_t id;
    uint32_t strings;
    uint32_t name;
    uint32_t attrs[4];
    uint16_t counts[4];
};

// Fills v from a class section and returns false when an offset leads outside it. The caller must
// have checked that the section holds a whole cdb_class_fixed, since the fixed fields are read
// here without a test.
bool view_class(const section &s, class_view &v)
{
    v.s = &s;
    v.id = u16_at(s.data, offsetof(cdb_class_fixed, class_id));
    v.strings = u32_at(s.data, offsetof(cdb_class_fixed, strings));
    if (v.strings > s.length)
        return false;
    v.name = u32_at(s.data, offsetof(cdb_class_fixed, name));
    // The name offset counts from the string area, not from the section. A string area that starts
    // exactly at the section's end passes the test above but has size 0, so it fails here.
    if (text_in(s.data + v.strings, s.length - v.strings, v.name) == nullptr)
        return false;
    static constexpr size_t slots[4] = {offsetof(cdb_class_fixed, class_pattrs), offsetof(cdb_class_fixed, class_dattrs),
                                        offsetof(cdb_class_fixed, pattrs), offsetof(cdb_class_fixed, dattrs)};
    for (int l = 0; l < 4; ++l) {
        v.attrs[l] = u32_at(s.data, slots[l]);
        // The four counts are adjacent 16-bit fields, so level 3 is read 6 bytes after
        // n_class_pattrs.
        v.counts[l] = u16_at(s.data, offsetof(cdb_class_fixed, n_class_pattrs) + 2 * l);
        // An absent array is valid only with a count of 0; load later turns it into a null
        // pointer.
        if (v.attrs[l] == CDB_NONE) {
            if (v.counts[l] != 0)
                return false;
            continue;
        }
        // Computed in 64 bits, so a large offset plus count times record size cannot wrap round to
        // a small, passing value.
        if (uint64_t{v.attrs[l]} + uint64_t{v.counts[l]} * kRecordSize[l] > s.length)
            return false;
    }
    return true;
}

// Rounds up to a multiple of 8: 13 gives 20 & ~7 = 16, while 8 and 0 stay as they are.
size_t round8(size_t n) { return (n + 7) & ~size_t{7}; }

// The loader's one allocation, handed out in 8-byte steps.
struct bump {
    uint8_t *at;
    // Does no bounds check of its own: the sum in need must count each take with the same
    // rounding. A new take in load therefore needs its own term there.
    void *take(size_t n)
    {
        void *p = at;
        at += round8(n);
        return p;
    }
};

// Sets *out only on success. The image may be released afterwards, because the result holds copies
// and no pointer into it.
int load(rmi_cdb **out, const uint8_t *image, size_t size, const char *name, uint16_t key, rmi_err_ctx *ctx)
{
    cdb_header h;
    if (cdb_check_header(image, size, &h) != CDB_HEADER_SOUND)
        return RMI_ERROR(ctx, 0, RM_ERR_CDB);
    // Three signed decimals of at most 11 characters, two commas and the NUL make 36 bytes, so 40
    // is enough. A word of 0xFFFFFFFF prints as -1.
    char version[40];
    snprintf(version, sizeof version, "%d,%d,%d", static_cast<int>(h.size), static_cast<int>(h.checksum),
             static_cast<int>(h.word3));
    // Sections lie inside what word 0 counts, as the daemon reads them.
    const uint64_t end = uint64_t{h.size} + 4;
    // Checks the whole table at once, which lets the loop below copy entries without a test for
    // each.
    if (CDB_SECTION_TABLE + uint64_t{h.sections} * sizeof(cdb_section_entry) > end)
        return RMI_ERROR(ctx, 0, RM_ERR_CDB);

    std::vector<section> work;
    try {
        // Room for all entries is taken here, so the push_back calls below do not allocate. Later
        // passes keep pointers to elements of work, so it must not grow after the loop.
        work.reserve(h.sections);
    } catch (const std::bad_alloc &) {
        return RMI_ERROR(ctx, 0, RM_CERR_NO_MEMORY);
    }
    for (uint32_t i = 0; i < h.sections; ++i) {
        cdb_section_entry e;
        memcpy(&e, image + CDB_SECTION_TABLE + uint64_t{i} * sizeof e, sizeof e);
        if (e.type > DSECT_CLASS_HASH) {
            rmi_trace_internal(RMI_HERE, e.type);
            return RMI_INTERNAL(ctx);
        }
        // Other known types are dropped before their range is looked at, so a bad offset in one of
        // them does not fail the load.
        if (e.type != DSECT_RSRC_MGR && e.type != DSECT_CLASS && e.type != DSECT_CMMAP)
            continue;
        if (uint64_t{e.offset} + e.length > end)
            return RMI_ERROR(ctx, 0, RM_ERR_CDB);
        work.push_back({e.type, image + e.offset, e.length});
    }

    // Pass 1: this manager's section.
    const section *rm = nullptr;
    uint16_t rm_id = 0;
    for (const section &s : work) {
        if (s.type != DSECT_RSRC_MGR)
            continue;
        if (s.length < sizeof(cdb_rm_section))
            return RMI_ERROR(ctx, 0, RM_ERR_CDB);
        // Name offsets count from byte 24 of the section: an offset of 5 means the text at byte
        // 29.
        const char *n = text_in(s.data + 24, s.length - 24, u32_at(s.data, offsetof(cdb_rm_section, name)));
        if (n == nullptr)
            return RMI_ERROR(ctx, 0, RM_ERR_CDB);
        if (strcmp(n, name) != 0)
            continue;
        // The loop goes on after a match in order to find a second section of the same name, which
        // makes the choice ambiguous and fails the load.
        if (rm != nullptr)
            return RMI_ERROR(ctx, 0, RM_ERR_CDB);
        rm = &s;
        rm_id = u16_at(s.data, offsetof(cdb_rm_section, id));
    }
    if (rm == nullptr)
        return RMI_ERROR(ctx, 0, RM_ERR_RM_NAME, name);

    // Pass 2: the map entries that give this manager a class for its key.
    std::vector<const section *> maps;
    for (const section &s : work) {
        if (s.type != DSECT_CMMAP)
            continue;
        if (s.length < CDB_MAP_MIN)
            return RMI_ERROR(ctx, 0, RM_ERR_CDB);
        cdb_map m{};
        memcpy(&m, s.data, CDB_MAP_MIN);
        // Both ends of the key range belong to it: with 10 to 20, key 20 matches and 21 does not.
        if (m.rm_id == rm_id && m.first_key <= key && key <= m.last_key)
            maps.push_back(&s);
    }
    // Pass 3: the classes those entries name.
    std::vector<class_view> classes;
    uint32_t highest = 0;
    for (const section &s : work) {
        if (s.type != DSECT_CLASS)
            continue;
        if (s.length < sizeof(cdb_class_fixed))
            return RMI_ERROR(ctx, 0, RM_ERR_CDB);
        const uint16_t id = u16_at(s.data, offsetof(cdb_class_fixed, class_id));
        bool taken = false;
        for (const section *m : maps)
            taken = taken || u16_at(m->data, offsetof(cdb_map, class_id)) == id;
        if (!taken)
            continue;
        class_view v;
        // Full checking is left to the classes that are taken; the others need just the minimum
        // length that makes their id readable.
        if (!view_class(s, v))
            return RMI_ERROR(ctx, 0, RM_ERR_CDB);
        classes.push_back(v);
        highest = id > highest ? id : highest;
    }
    // Each chosen map entry must pair with one class section. Two entries naming class 7 with a
    // single section for it give 2 against 1 and stop here.
    if (maps.size() != classes.size()) {
        rmi_trace_internal(RMI_HERE, maps.size());
        return RMI_INTERNAL(ctx);
    }
    if (classes.empty())
        return RMI_ERROR(ctx, 0, RM_ERR_CDB);

    // The allocation: head, version, two tables, the records and the copies.
    const size_t table = size_t{highest} + 1;
    size_t need = round8(sizeof(rmi_cdb)) + round8(strlen(version) + 1) + 2 * round8(table * sizeof(void *)) +
                  round8(sizeof(rmi_cdb_rm)) + round8(rm->length);
    for (const class_view &v : classes)
        need += round8(sizeof(rmi_cdb_class)) + round8(v.s->length);
    for (const section *m : maps)
        need += round8(sizeof(rmi_cdb_map)) + round8(m->length);
    // Zeroed memory is required: the null slots are what the duplicate tests and users of the
    // tables rely on.
    auto *block = static_cast<uint8_t *>(calloc(1, need));
    if (block == nullptr) {
        rmi_trace_no_memory(RMI_HERE, need);
        return RMI_ERROR(ctx, 0, RM_CERR_NO_MEMORY);
    }
    bump b{block};
    auto *cdb = static_cast<rmi_cdb *>(b.take(sizeof(rmi_cdb)));
    cdb->magic = RMI_CDB_MAGIC;
    char *v = static_cast<char *>(b.take(strlen(version) + 1));
    memcpy(v, version, strlen(version) + 1);
    cdb->version = v;
    cdb->table_size = static_cast<uint32_t>(table);
    cdb->classes = static_cast<rmi_cdb_class **>(b.take(table * sizeof(void *)));
    cdb->maps = static_cast<rmi_cdb_map **>(b.take(table * sizeof(void *)));

    auto copy = [&b](const section &s) {
        auto *c = static_cast<uint8_t *>(b.take(s.length));
        if (s.length > 0)
            memcpy(c, s.data, s.length);
        return c;
    };
    // Pass 4: the copies, each relocated.
    cdb->rm = static_cast<rmi_cdb_rm *>(b.take(sizeof(rmi_cdb_rm)));
    cdb->rm->section = copy(*rm);
    cdb->rm->length = rm->length;
    cdb->rm->id = rm_id;
    // The offset is read from the source section, already checked in pass 1, and applied to the
    // copy, which has the same layout.
    cdb->rm->name = reinterpret_cast<const char *>(cdb->rm->section + 24 + u32_at(rm->data, offsetof(cdb_rm_section, name)));
    for (const class_view &cv : classes) {
        // Catches two sections with the same class id. The block is freed as a whole, and *out has
        // not been touched yet.
        if (cdb->classes[cv.id] != nullptr) {
            free(block);
            rmi_trace_internal(RMI_HERE, cv.id);
            return RMI_INTERNAL(ctx);
        }
        auto *c = static_cast<rmi_cdb_class *>(b.take(sizeof(rmi_cdb_class)));
        c->section = copy(*cv.s);
        c->length = cv.s->length;
        c->id = cv.id;
        c->strings = c->section + cv.strings;
        c->name = reinterpret_cast<const char *>(c->strings + cv.name);
        for (int l = 0; l < 4; ++l) {
            c->attrs[l] = cv.attrs[l] == CDB_NONE ? nullptr : c->section + cv.attrs[l];
            c->counts[l] = cv.counts[l];
        }
        cdb->classes[cv.id] = c;
    }
    // Indexing by class_id stays inside the table: the classes just stored have distinct ids, each
    // named by a map entry, and there are as many classes as entries. So the entries name exactly
    // those ids, none above highest.
    for (const section *m : maps) {
        cdb_map f{};
        memcpy(&f, m->data, CDB_MAP_MIN);
        if (cdb->maps[f.class_id] != nullptr) {
            free(block);
            rmi_trace_internal(RMI_HERE, f.class_id);
            return RMI_INTERNAL(ctx);
        }
        auto *e = static_cast<rmi_cdb_map *>(b.take(sizeof(rmi_cdb_map)));
        e->section = copy(*m);
        e->length = m->length;
        e->class_id = f.class_id;
        e->rm_id = f.rm_id;
        e->first_key = f.first_key;
        e->last_key = f.last_key;
        cdb->maps[f.class_id] = e;
    }
    *out = cdb;
    return 0;
}

// Returns 0 or an errno value. The vector ends up as long as what was really read, so a file that
// shrank is judged by its true size; bytes added after fstat are ignored. resize may throw, which
// the caller catches.
int read_all(int fd, std::vector<uint8_t> &into, size_t size)
{
    into.resize(size);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, into.data() + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    into.resize(got);
    return 0;
}

} // namespace

int rmi_load_cdb_image(rmi_cdb **out, const uint8_t *image, size_t size, const char *name, uint16_t class_key,
                       rmi_err_ctx *ctx)
{
    return load(out, image, size, name, class_key, ctx);
}

int rmi_load_cdb(rmi_cdb **out, const char *name, uint16_t class_key, const char *cluster, rmi_err_ctx *ctx)
{
    const std::string path = std::string("/var/zt/") + cluster + "/cfg/mc.cdb";
    int fd;
    // O_NONBLOCK keeps the open from hanging on a FIFO until fstat can reject it, and O_NOFOLLOW
    // refuses a symbolic link as the last part of the path.
    do
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return RMI_SYSCALL(ctx, "open", errno);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        // Saved before close, which may overwrite errno.
        const int e = errno;
        close(fd);
        return RMI_SYSCALL(ctx, "fstat", e);
    }
    if (!S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(sizeof(cdb_header))) {
        close(fd);
        return RMI_ERROR(ctx, 0, RM_ERR_CDB);
    }
    std::vector<uint8_t> image;
    int e;
    try {
        e = read_all(fd, image, static_cast<size_t>(st.st_size));
    } catch (const std::bad_alloc &) {
        close(fd);
        rmi_trace_no_memory(RMI_HERE, static_cast<uint64_t>(st.st_size));
        return RMI_ERROR(ctx, 0, RM_CERR_NO_MEMORY);
    }
    close(fd);
    if (e != 0)
        return RMI_SYSCALL(ctx, "read", e);
    return load(out, image.data(), image.size(), name, class_key, ctx);
}

// Does nothing for a null argument or an already freed handle, since the handle is set to null.
// The tables, names and sections lie in the same block, so pointers taken from it end here too.
void rmi_free_cdb(rmi_cdb **cdb)
{
    if (cdb == nullptr || *cdb == nullptr)
        return;
    (*cdb)->magic = 0;
    free(*cdb);
    *cdb = nullptr;
}

int rmi_validate_cdb_version(const rmi_cdb *cdb, const char *cluster, rmi_err_ctx *ctx)
{
    const std::string path = std::string("/var/zt/") + cluster + "/cfg/mc.cdb_vers";
    int fd;
    do
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return RMI_SYSCALL(ctx, "open", errno);
    // One read of up to 64 bytes must contain the newline. An empty file gives n of 0, no newline
    // is found, and the result is a version mismatch.
    char text[64];
    ssize_t n;
    do
        n = read(fd, text, sizeof text);
    while (n < 0 && errno == EINTR);
    const int e = errno;
    while (close(fd) != 0 && errno == EINTR) {
    }
    if (n < 0)
        return RMI_SYSCALL(ctx, "read", e);
    const char *nl = static_cast<const char *>(memchr(text, '\n', static_cast<size_t>(n)));
    // The whole first line has to match: for a version of 1000,77,3 a trailing space or carriage
    // return is already a mismatch. Text after the newline is not looked at.
    if (nl == nullptr || std::string(text, static_cast<size_t>(nl - text)) != cdb->version)
        return RMI_ERROR(ctx, 0, RM_ERR_CDB_VERSION);
    return 0;
}

// Needs i below counts[level], which also rules out a null array; neither is tested here. The two
// record kinds may hold data_type at different places, so the level picks both the offset and the
// record size.
uint32_t rmi_cdb_attr_type(const rmi_cdb_class *c, rmi_attr_level level, uint32_t i)
{
    const size_t at = (level == RMI_CLASS_DATTRS || level == RMI_RSRC_DATTRS) ? offsetof(cdb_dattr, data_type)
                                                                              : offsetof(cdb_pattr, data_type);
    return u32_at(c->attrs[level], uint64_t{i} * kRecordSize[level] + at);
}

// Meant for the two dattr levels, because the field offset is that of cdb_dattr whatever level is
// passed. The same bound on i applies.
uint32_t rmi_cdb_attr_var_type(const rmi_cdb_class *c, rmi_attr_level level, uint32_t i)
{
    return u32_at(c->attrs[level], uint64_t{i} * kRecordSize[level] + offsetof(cdb_dattr, var_type));
}
