// The class assembler: every input (*.cdef, one class each, itself a small class database)
// is validated, given its class identifier from the class id map and its manager's
// number, and its sections are copied behind one new header and section table. Inputs stay
// mapped privately until the output is written, so the lists point into them.
#include "classdbgen.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "cdb_input.h"

namespace {

// Merges many one-class databases into a single output file. classdbgen_main reads the class id
// map, gathers input names from the directories, maps each file and takes it through a fixed
// order: cdbIsValid proves the ranges, cdbClassIsTaken and
// cdbWithClassDsectHasClassNameInClassIdMap settle the class identifier, and processCdbMap patches
// the sections and appends nodes to the manager and class lists. Those nodes point into the
// mappings, so the mappings must live until writeAssembly has copied from them. An input refused
// by the first three steps is skipped, while an error from processCdbMap ends the run with its
// code.
uint32_t rd32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
// Sections start wherever the table says, so fields are copied out with memcpy; a cast pointer
// could be misaligned. Values are taken in the host's byte order.
uint16_t rd16(const uint8_t *p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}
void wr32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }
void wr16(uint8_t *p, uint16_t v) { memcpy(p, &v, 2); }

void skip_invalid(const char *path, const char *why)
{
    fprintf(stderr, "Skipping invalid input file (%s):  %s\n", path, why);
}

// Returns a copy of the entry. Entries take 16 bytes each straight after the header, so behind an
// 80-byte header entry 2 lies at byte 112. There is no bounds check here: cdbIsValid must have
// accepted the table first.
diz_cdb_dsect_entry entry_at(const MCMmap &cdb, uint32_t i)
{
    diz_cdb_dsect_entry e;
    memcpy(&e, cdb.locate(sizeof(diz_cdb_header) + 16ull * i), sizeof e);
    return e;
}

uint32_t dsect_count(const MCMmap &cdb) { return rd32(cdb.locate(offsetof(diz_cdb_header, sections))); }

// A NUL-terminated text at [at, end) of the store: true when its NUL lies before end.
bool text_inside(const MCMmap &cdb, uint64_t at, uint64_t end)
{
    // This test also keeps end - at from wrapping to a huge length in the memchr below.
    if (at >= end)
        return false;
    return memchr(cdb.locate(at), 0, end - at) != nullptr;
}

// The name of a class section: the text at string area + name offset, inside the section.
const char *class_name(const MCMmap &cdb, const diz_cdb_dsect_entry &e)
{
    const uint8_t *s = cdb.locate(e.offset);
    // Both offsets come from the file, so they are added in 64 bits. section_fields_inside checks
    // exactly this sum; the two expressions must change together.
    return reinterpret_cast<const char *>(s + uint64_t{rd32(s + cdbf::CLASS_STRINGS)} + rd32(s + cdbf::CLASS_NAME));
}

// Unlike a class name, the manager's name offset counts from RM_DATA and not from the start of the
// section. The result points into the mapping and is valid only as long as it is.
const char *rm_name(const MCMmap &cdb, const diz_cdb_dsect_entry &e)
{
    const uint8_t *s = cdb.locate(e.offset);
    return reinterpret_cast<const char *>(s + cdbf::RM_DATA + uint64_t{rd32(s + cdbf::RM_NAME)});
}

// Every field the assembler touches in a section of type 3-6 lies inside it.
bool section_fields_inside(const MCMmap &cdb, const diz_cdb_dsect_entry &e)
{
    // The caller must have shown that offset and length lie inside the store. Each case then tests
    // the length before it reads a field, since a shorter section would put that read outside.
    const uint64_t start = e.offset, end = start + e.length;
    const uint8_t *s = cdb.locate(e.offset);
    switch (e.type) {
    case DSECT_RSRC_MGR:
        return e.length >= cdbf::RM_DATA && text_inside(cdb, start + cdbf::RM_DATA + uint64_t{rd32(s + cdbf::RM_NAME)}, end);
    case DSECT_CLASS:
        return e.length >= cdbf::CLASS_ID + 2 &&
               text_inside(cdb, start + uint64_t{rd32(s + cdbf::CLASS_STRINGS)} + rd32(s + cdbf::CLASS_NAME), end);
    case DSECT_VAR_CLASS:
        if (e.length < cdbf::VC_DATA)
            return false;
        // The references follow the data, 4 bytes each. With a 40-byte head, 8 bytes of data and 2
        // references the section needs 56 bytes; a count of 3 would need 60 and is refused when
        // the length is 56. The 64-bit sum cannot wrap for any 32-bit counts.
        return uint64_t{cdbf::VC_DATA} + rd32(s + cdbf::VC_DATA_SIZE) + 4ull * rd32(s + cdbf::VC_REFS) <= e.length;
    case DSECT_CMMAP:
        return e.length >= cdbf::MAP_RM_ID + 2;
    default:
        return true; // copied by nobody
    }
}

// Returns &out, or null when no entry is a class. Since out is overwritten by each entry looked
// at, it means something only when the result is not null.
const diz_cdb_dsect_entry *first_class(const MCMmap &cdb, diz_cdb_dsect_entry &out)
{
    for (uint32_t i = 0, n = dsect_count(cdb); i < n; ++i) {
        out = entry_at(cdb, i);
        if (out.type == DSECT_CLASS)
            return &out;
    }
    return nullptr;
}

// Names are compared byte for byte, and the first of two lines with the same name wins. The walk
// is linear.
const ClassId *map_lookup(const ClassId *map, const char *name)
{
    for (const ClassId *c = map; c; c = c->next)
        if (c->name == name)
            return c;
    return nullptr;
}

} // namespace

// ---- class id map -----------------------------------------------------------------------

ClassId::ClassId(const char *line)
{
    // Only space and tab separate fields. A carriage return is kept as part of the field it stands
    // in.
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const char *p = line;
    while (blank(*p))
        ++p;
    const char *n0 = p;
    while (*p && !blank(*p))
        ++p;
    const char *n1 = p;
    while (blank(*p))
        ++p;
    const char *i0 = p;
    while (*p && !blank(*p))
        ++p;
    // Both fields must be there, so an empty or blank line throws as well. Anything after the
    // second field is ignored: "Beta\t7 trailing" gives the name "Beta" and the id "7".
    if (n0 == n1 || i0 == p)
        throw SyntaxError{};
    name = MCString(n0, static_cast<size_t>(n1 - n0));
    id = MCString(i0, static_cast<size_t>(p - i0));
}

ClassId::~ClassId()
{
    // Iteratively: a long map must not recurse once per line.
    ClassId *n = next;
    while (n) {
        ClassId *after = n->next;
        // Cutting the link first means the destructor run by the delete finds no list of its own
        // to free. Deleting the head therefore frees the whole map.
        n->next = nullptr;
        delete n;
        n = after;
    }
}

uint16_t ClassId::value() const
{
    // A signed decimal number kept modulo 65536; digits beyond what an int holds still
    // wrap the same way, since only the low 16 bits are kept.
    const char *p = id;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // Unsigned arithmetic wraps at 2^32, a multiple of 65536, so the low 16 bits stay exact.
    // "70000" gives 4464, "-1" gives 65535, and "abc" stops at once and gives 0.
    uint32_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        v = v * 10 + static_cast<uint32_t>(*p - '0');
    return static_cast<uint16_t>(negative ? 0u - v : v);
}

// Returns a list in line order that the caller deletes through its head. Null stands both for a
// map with a bad line and for one without entries; classdbgen_main ends with 2 for either.
ClassId *parseClassIdMap(std::istream &in)
{
    ClassId *head = nullptr, *tail = nullptr;
    std::string line;
    // A last line without its newline is taken like the others.
    while (std::getline(in, line)) {
        // The test comes before the comment check, so an overlong comment line also rejects the
        // map. A NUL has to be caught here because the constructor, given only a C string, would
        // silently stop at it.
        if (line.size() > 1022 || line.find('\0') != std::string::npos) {
            delete head;
            return nullptr;
        }
        // Only a '#' in the first column makes a comment; after a leading blank it would be read
        // as a name.
        if (!line.empty() && line[0] == '#')
            continue;
        ClassId *c;
        try {
            c = new ClassId(line.c_str());
        } catch (const ClassId::SyntaxError &) {
            delete head;
            return nullptr;
        }
        (tail ? tail->next : head) = c;
        tail = c;
    }
    return head;
}

// ---- checksums and validation -------------------------------------------------------------

uint32_t cdbInputChecksum(const uint8_t *b, size_t size, bool *inside)
{
    // The length word does not count its own 4 bytes. A file of 100 bytes holds 96, which gives 23
    // words from byte 8 up to byte 100; bytes 4 to 7, the checksum itself, are left out. A length
    // below 4 counts as no words so that the subtraction cannot wrap.
    const uint32_t length = rd32(b);
    const uint64_t words = length >= 4 ? (uint64_t{length} - 4) / 4 : 0;
    *inside = 8 + 4 * words <= size;
    uint32_t sum = length;
    // The sum returned here is incomplete, so a caller must look at *inside as well as at the sum.
    if (!*inside)
        return sum;
    for (uint64_t i = 0; i < words; ++i)
        sum ^= rd32(b + 8 + 4 * i);
    return sum;
}

// Differs from the input rule in leaving out bytes 16 to 23 too. For a length of 96 the loop takes
// 19 words, from byte 24 to byte 100. The length must be at least 20, which holds for an output
// because it starts with a whole header.
uint32_t cdbOutputChecksum(const uint8_t *b)
{
    const uint32_t length = rd32(b);
    uint32_t sum = rd32(b) ^ rd32(b + 8) ^ rd32(b + 12);
    for (uint64_t i = 0, m = (uint64_t{length} - 20) / 4; i < m; ++i)
        sum ^= rd32(b + 24 + 4 * i);
    return sum;
}

// The steps build on each other: the header is read only once the size allows it, the table only
// once its range is proved, and a section's fields only once the section is inside. Every refusal
// prints its reason and returns false, and the caller goes on with the next file.
bool cdbIsValid(MCMmap &cdb, long size, const char *path)
{
    if (size < static_cast<long>(sizeof(diz_cdb_header)) || cdb.totalBytes() < sizeof(diz_cdb_header)) {
        skip_invalid(path, "filesize is less than sizeof(diz_cdb_header).");
        return false;
    }
    diz_cdb_header h;
    memcpy(&h, cdb.locate(0), sizeof h);
    if (h.word2 != CDB_FORMAT_FMT1) { // cdb_hdr_format
        skip_invalid(path, "invalid cdb_hdr_format.");
        return false;
    }
    if (h.size > static_cast<unsigned long>(size)) {
        skip_invalid(path, "cdb_hdr_length is greater than the actual file size.");
        return false;
    }
    bool inside;
    if (cdbInputChecksum(cdb.locate(0), cdb.totalBytes(), &inside) != h.checksum || !inside) {
        skip_invalid(path, "invalid checksum.");
        return false;
    }
    // The section table and every section the assembler copies lie inside the file, and
    // so does every field it reads or writes in them.
    if (!cdb.contains(sizeof h, 16ull * h.sections)) {
        skip_invalid(path, "section outside the file.");
        return false;
    }
    for (uint32_t i = 0; i < h.sections; ++i) {
        const diz_cdb_dsect_entry e = entry_at(cdb, i);
        // Other section types are not copied to the output, so their ranges are not tested in this
        // loop.
        if (e.type < DSECT_RSRC_MGR || e.type > DSECT_CMMAP)
            continue;
        if (!cdb.contains(e.offset, e.length) || !section_fields_inside(cdb, e)) {
            skip_invalid(path, "section outside the file.");
            return false;
        }
    }
    // The identifiers are patched into the sections and the sections read on after that:
    // a section over the header, the table or another section would change what was
    // checked here.
    if (!cdb_sections_apart(cdb.locate(0), h.sections)) {
        skip_invalid(path, "sections overlap the section table or one another.");
        return false;
    }
    return true;
}

// Needs an input that cdbIsValid accepted, because class_name trusts the offsets it follows. An
// input without a class is not taken; processCdbMap reports it later.
bool cdbClassIsTaken(MCMmap &cdb, ClassId *map, const ClassDsect *classes, const char *path)
{
    diz_cdb_dsect_entry e;
    if (!first_class(cdb, e))
        return false;
    const char *name = class_name(cdb, e);
    const ClassId *c = map_lookup(map, name);
    for (const ClassDsect *k = classes; k; k = k->next) {
        // The sections in the list already carry their patched identifiers, so this compares final
        // values. With "Good 1" and "Twin 1" in the map, whichever input comes second is refused
        // although the names differ.
        if (k->name == name || (c && rd16(k->content + cdbf::CLASS_ID) == c->value())) {
            fprintf(stderr, "Skipping cdb(%s):  class already taken.\n", path);
            return true;
        }
    }
    return false;
}

// Writes the identifier into the class section of the private mapping. This must happen before
// processCdbMap, which reads it back from there for the variable classes and the map section.
bool cdbWithClassDsectHasClassNameInClassIdMap(MCMmap &cdb, ClassId *map, uint16_t &max_class_id, const char *path)
{
    diz_cdb_dsect_entry e;
    if (!first_class(cdb, e))
        return true; // refused by processCdbMap (no class, so no map section before it)
    const ClassId *c = map_lookup(map, class_name(cdb, e));
    if (!c) {
        fprintf(stderr, "Skipping cdb(%s):  not defined in class id map.\n", path);
        return false;
    }
    const uint16_t id = c->value();
    wr16(cdb.locate(e.offset + cdbf::CLASS_ID), id);
    // The maximum is taken after reduction to 16 bits: the ids 70000, 7 and -1 become 4464, 7 and
    // 65535, and the header then gets 65535.
    max_class_id = std::max(max_class_id, id);
    return true;
}

// ---- one input's sections -----------------------------------------------------------------

namespace {

int fail(int code, const char *what)
{
    fprintf(stderr, "%s\n", what);
    return code;
}

} // namespace

// Collects one input's sections into a class node and possibly a new manager node, and returns 0
// or the exit code of the run. The lists are extended only at the end, so until then the new nodes
// belong to this function. The content pointers stay in the caller's mapping.
int processCdbMap(MCMmap &cdb, RsrcMgrDsect *&managers, ClassDsect *&classes, uint16_t &rm_count)
{
    ClassDsect *cls = nullptr;
    RsrcMgrDsect *mgr = nullptr;
    bool new_mgr = false;
    // Frees what the lists do not own yet. A manager found in the list is left alone, since
    // new_mgr is false for it.
    auto abandon = [&](int code, const char *what) {
        if (cls) {
            cls->next = nullptr;
            freeAssembly(nullptr, cls);
        }
        if (new_mgr)
            delete mgr;
        return fail(code, what);
    };
    for (uint32_t i = 0, n = dsect_count(cdb); i < n; ++i) {
        const diz_cdb_dsect_entry e = entry_at(cdb, i);
        uint8_t *s = cdb.locate(e.offset);
        switch (e.type) {
        case DSECT_CLASS:
            if (cls)
                return abandon(9, "Invalid input CDB (found multiple class dsects).  Exiting....");
            cls = new ClassDsect;
            cls->content = s;
            cls->length = cls->total_length = e.length;
            // piece_count and total_length start with the class section and grow with each
            // variable class and the map. assembledSize relies on them, so they must match what
            // writeAssembly puts out.
            cls->piece_count = 1;
            cls->name = class_name(cdb, e);
            break;
        case DSECT_RSRC_MGR: {
            if (mgr)
                return abandon(10, "Invalid input CDB (found multiple resource manager dsects).  Exiting....");
            const char *name = rm_name(cdb, e);
            RsrcMgrDsect *known = managers;
            while (known && known->name != name)
                known = known->next;
            if (known) {
                // The first section met for a name is kept: the identifiers stay dense.
                mgr = known;
            } else {
                mgr = new RsrcMgrDsect;
                mgr->content = s;
                mgr->length = e.length;
                mgr->name = name;
                // Managers are numbered from 0 in the order first met. Inputs naming RM-A, RM-B,
                // RM-A and RM-C get 0, 1, 0 and 2.
                wr16(s + cdbf::RM_ID, rm_count++);
                new_mgr = true;
            }
            break;
        }
        case DSECT_VAR_CLASS: {
            if (!cls)
                return abandon(6, "Invalid input CDB (found VAR_CLASS dsect before CLASS dsect).  Exiting....");
            const uint16_t id = rd16(cls->content + cdbf::CLASS_ID);
            // The upper half of each reference is replaced by the class identifier and the lower
            // half is kept: 0x12340003 in class 7 becomes 0x00070003. section_fields_inside has
            // shown that all the references fit.
            uint8_t *refs = s + cdbf::VC_DATA + rd32(s + cdbf::VC_DATA_SIZE);
            for (uint32_t r = 0, nr = rd32(s + cdbf::VC_REFS); r < nr; ++r)
                wr32(refs + 4 * r, (rd32(refs + 4 * r) & 0xFFFF) | uint32_t{id} << 16);
            auto *p = new DsectPiece{nullptr, s, e.length};
            (cls->var_classes_tail ? cls->var_classes_tail->next : cls->var_classes) = p;
            cls->var_classes_tail = p;
            cls->piece_count += 1;
            cls->total_length += e.length;
            break;
        }
        case DSECT_CMMAP:
            // A second map can be met only after a first one was accepted, so this test needs a
            // class node to look at.
            if (cls && cls->cmmap)
                return abandon(14, "Invalid input CDB (found duplicate CMMAP dsects).  Exiting....");
            if (!cls)
                return abandon(7, "Invalid input CDB (found CMMAP dsect before CLASS dsect).  Exiting....");
            if (!mgr)
                return abandon(8, "Invalid input CDB (found CMMAP dsect before RSRC_MGR dsect).  Exiting....");
            // The map ties the two together by number, so both identifiers must be final by now.
            // That is why the class and the manager have to stand before the map in the table.
            wr16(s + cdbf::MAP_CLASS_ID, rd16(cls->content + cdbf::CLASS_ID));
            wr16(s + cdbf::MAP_RM_ID, rd16(mgr->content + cdbf::RM_ID));
            cls->cmmap = new DsectPiece{nullptr, s, e.length};
            // Marks the manager for output: assembledSize and writeAssembly pass over managers
            // without this flag.
            mgr->used = true;
            cls->piece_count += 1;
            cls->total_length += e.length;
            break;
        default:
            break;
        }
    }
    if (!cls || !cls->cmmap) {
        // A manager section alone, or a class without its map: the class lacks its map.
        if (new_mgr)
            --rm_count;
        return abandon(13, "Invalid input CDB (missing CMMAP dsect).  Exiting....");
    }
    // A map is accepted only after a manager, so mgr is not null here.
    cls->rsrc_mgr = mgr;
    // Appending at the end keeps the classes in input order and the managers in the order of their
    // numbers.
    ClassDsect **ct = &classes;
    while (*ct)
        ct = &(*ct)->next;
    *ct = cls;
    if (new_mgr) {
        RsrcMgrDsect **mt = &managers;
        while (*mt)
            mt = &(*mt)->next;
        *mt = mgr;
    }
    return 0;
}

// Frees the nodes only; the section bytes belong to the mappings. Either list may be null, and a
// class without a map is accepted, which abandon in processCdbMap relies on.
void freeAssembly(RsrcMgrDsect *managers, ClassDsect *classes)
{
    while (managers) {
        RsrcMgrDsect *n = managers->next;
        delete managers;
        managers = n;
    }
    while (classes) {
        ClassDsect *n = classes->next;
        for (DsectPiece *p = classes->var_classes; p;) {
            DsectPiece *q = p->next;
            delete p;
            p = q;
        }
        delete classes->cmmap;
        delete classes;
        classes = n;
    }
}

// ---- the output ---------------------------------------------------------------------------

uint64_t assembledSize(const RsrcMgrDsect *managers, const ClassDsect *classes, uint32_t *entries)
{
    uint64_t size = sizeof(diz_cdb_header), n = 0;
    for (const RsrcMgrDsect *m = managers; m; m = m->next)
        if (m->used) {
            ++n;
            size += m->length;
        }
    for (const ClassDsect *c = classes; c; c = c->next) {
        n += static_cast<uint64_t>(c->piece_count);
        size += c->total_length;
    }
    *entries = static_cast<uint32_t>(n);
    return size + 16 * n;
}

// The output must have room for assembledSize bytes, and each class must have its map, which is
// read without a test. Managers come first, then per class the class, its variable classes and its
// map, whatever the order in the input.
void writeAssembly(uint8_t *out, const uint8_t *first_header, const RsrcMgrDsect *managers,
                   const ClassDsect *classes, uint16_t rm_count, uint16_t max_class_id)
{
    uint32_t entries;
    const uint64_t size = assembledSize(managers, classes, &entries);
    // Two positions move forward together, one in the table and one in the contents behind it.
    // With 12 sections the table takes 192 bytes, so the first section starts at 80 + 192 = 272.
    uint64_t table = sizeof(diz_cdb_header), at = table + 16ull * entries;
    auto put = [&](uint32_t type, const uint8_t *content, uint32_t length) {
        const diz_cdb_dsect_entry e{type, static_cast<uint32_t>(at), length, 0};
        memcpy(out + table, &e, sizeof e);
        memcpy(out + at, content, length);
        table += sizeof e;
        at += length;
    };
    for (const RsrcMgrDsect *m = managers; m; m = m->next)
        if (m->used)
            put(DSECT_RSRC_MGR, m->content, m->length);
    for (const ClassDsect *c = classes; c; c = c->next) {
        put(DSECT_CLASS, c->content, c->length);
        for (const DsectPiece *p = c->var_classes; p; p = p->next)
            put(DSECT_VAR_CLASS, p->content, p->length);
        put(DSECT_CMMAP, c->cmmap->content, c->cmmap->length);
    }
    diz_cdb_header h;
    // Fields not set below, such as the reserved bytes, carry over from the first accepted input.
    memcpy(&h, first_header, sizeof h);
    // As in the inputs, the length leaves out its own 4 bytes.
    h.size = static_cast<uint32_t>(size - 4);
    h.sections = entries;
    timeval tv;
    gettimeofday(&tv, nullptr);
    h.time_sec = static_cast<uint32_t>(tv.tv_sec);
    h.time_usec = static_cast<uint32_t>(tv.tv_usec);
    h.word3 = 0; // the revision
    // The highest number given out, not the count: three managers give 2. At least one manager
    // exists, because each listed class has one.
    h.max_rm_id = static_cast<uint16_t>(rm_count - 1);
    h.max_class_id = max_class_id;
    // The header is stored twice because the checksum is computed over the output bytes. The first
    // copy still holds the old checksum, which does no harm as the sum leaves that field out.
    memcpy(out, &h, sizeof h);
    h.checksum = cdbOutputChecksum(out);
    memcpy(out, &h, sizeof h);
}

// ---- the command --------------------------------------------------------------------------

namespace {

struct FileEntry {
    std::string name;
    // Index into the directory list, used to rebuild the path once the names are sorted.
    size_t dir;
};

// Owns the accepted mappings and unmaps them on every way out of classdbgen_main.
struct Inputs {
    MCMmap *head = nullptr;
    ~Inputs()
    {
        while (head) {
            MCMmap *n = head->next;
            delete head;
            head = n;
        }
    }
};

std::vector<std::string> input_directories()
{
    const char *env = getenv("DIZ_CLASSDBGEN_INPUT_DIRECTORY");
    std::string list = env ? env : "/usr/sbin/kestiv/cfg/rmdefs";
    std::vector<std::string> dirs;
    size_t at = 0;
    // The limit is inclusive so that the part after the last colon is handled like the others; at
    // then becomes size + 1 and the loop ends.
    while (at <= list.size()) {
        size_t colon = list.find(':', at);
        if (colon == std::string::npos)
            colon = list.size();
        std::string d = list.substr(at, colon - at);
        // One trailing slash is dropped, but a lone "/" stays the root directory.
        if (d.size() > 1 && d.back() == '/')
            d.pop_back();
        if (!d.empty())
            dirs.push_back(d);
        at = colon + 1;
    }
    return dirs;
}

// Takes a name when its first ".cdef" ends it: "a.cdef" and ".cdef", not "a.cdef.cdef".
bool is_input_name(const char *name)
{
    const char *at = strstr(name, ".cdef");
    return at && at[5] == '\0';
}

} // namespace

int classdbgen_main(int argc, char **argv)
{
    try {
        const std::vector<std::string> dirs = input_directories();

        ClassId *map;
        if (argc > 1) {
            std::ifstream f(argv[1]);
            if (!f) {
                fprintf(stderr, "Could not open class id map file (%s).  Exiting....\n", argv[1]);
                return 1;
            }
            map = parseClassIdMap(f);
        } else {
            map = parseClassIdMap(std::cin);
        }
        if (!map) {
            fprintf(stderr, "No class id map.  Exiting....\n");
            return 2;
        }
        struct MapOwner {
            ClassId *m;
            ~MapOwner() { delete m; }
        } map_owner{map};

        // The first directory that holds a name wins; the names then go in byte order.
        std::vector<FileEntry> files;
        for (size_t d = 0; d < dirs.size(); ++d) {
            DIR *dir = opendir(dirs[d].c_str());
            // A directory that cannot be opened ends the run without a message, even if others in
            // the list could be read.
            if (!dir)
                return 3;
            while (dirent *de = readdir(dir)) {
                if (!is_input_name(de->d_name))
                    continue;
                const bool known = std::any_of(files.begin(), files.end(),
                                               [&](const FileEntry &f) { return f.name == de->d_name; });
                if (!known)
                    files.push_back({de->d_name, d});
            }
            closedir(dir);
        }
        // Sorting makes the manager numbers, the choice between rival classes and the output order
        // independent of the order in which readdir returns names.
        std::sort(files.begin(), files.end(),
                  [](const FileEntry &a, const FileEntry &b) { return strcmp(a.name.c_str(), b.name.c_str()) < 0; });

        Inputs inputs;
        MCMmap **tail = &inputs.head;
        RsrcMgrDsect *managers = nullptr;
        ClassDsect *classes = nullptr;
        // Holds references, not copies, so it frees whatever the lists contain on exit, including
        // nodes added after this point.
        struct ListsOwner {
            RsrcMgrDsect *&m;
            ClassDsect *&c;
            ~ListsOwner() { freeAssembly(m, c); }
        } lists_owner{managers, classes};
        uint16_t rm_count = 0, max_class_id = 0;

        for (const FileEntry &f : files) {
            const std::string path = dirs[f.dir] + "/" + f.name;
            struct stat st;
            // stat follows links, so a link to a regular file is accepted. Anything else, such as
            // a directory named x.cdef, is passed over silently.
            if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            // Tested before mapping because the MCMmap constructor throws for an empty file, which
            // would end the whole run instead of skipping one input.
            if (st.st_size < static_cast<off_t>(sizeof(diz_cdb_header))) {
                skip_invalid(path.c_str(), "filesize is less than sizeof(diz_cdb_header).");
                continue;
            }
            MCMmap *cdb;
            try {
                cdb = new MCMmap(path.c_str(), MCMmap::Private, 0);
            } catch (const MCMmap::Exception &) {
                fprintf(stderr, "Could not mmap file(%s).  Exiting....\n", path.c_str());
                return 4;
            }
            const long size = static_cast<long>(cdb->totalBytes());
            // The order matters: the later checks follow offsets the first has proved, and the
            // last one writes the identifier and raises the maximum, so it must not run for a
            // class already taken. No node points into the mapping yet, so it can be deleted here.
            if (!cdbIsValid(*cdb, size, path.c_str()) || cdbClassIsTaken(*cdb, map, classes, path.c_str()) ||
                !cdbWithClassDsectHasClassNameInClassIdMap(*cdb, map, max_class_id, path.c_str())) {
                delete cdb;
                continue;
            }
            *tail = cdb;
            // The mapping joins the list before its sections are processed, so it is freed with
            // the others if processCdbMap fails.
            tail = &cdb->next;
            if (int rc = processCdbMap(*cdb, managers, classes, rm_count))
                return rc;
        }
        if (!classes) {
            fprintf(stderr, "No input class dsects found.  Exiting....\n");
            return 11;
        }

        const char *out_dir = getenv("DIZ_CLASSDBGEN_OUTPUT_DIRECTORY");
        const char *out_name = getenv("DIZ_CLASSDBGEN_OUTPUT_FILENAME");
        const std::string output = std::string(out_dir ? out_dir : ".") + "/" + (out_name ? out_name : "assembled.cdb");
        // Written under a name of its own and renamed into place when complete: a reader
        // of the output never sees half a database, and a failure leaves the old one.
        const std::string temp = output + "." + std::to_string(getpid());
        uint32_t entries;
        const uint64_t size = assembledSize(managers, classes, &entries);
        if (size > UINT32_MAX) {
            fprintf(stderr, "Could not mmap file(%s).  Exiting....\n", output.c_str());
            return 4;
        }
        // The mapping ends with this block, before the file is synced and renamed. Code 8, a full
        // device, becomes exit code 16; the other codes become 4.
        try {
            MCMmap out(temp.c_str(), MCMmap::Shared, size);
            writeAssembly(out.base, inputs.head->locate(0), managers, classes, rm_count, max_class_id);
        } catch (const MCMmap::Exception &e) {
            fprintf(stderr, "Could not mmap file(%s).  Exiting....\n", output.c_str());
            return e.code == 8 ? 16 : 4;
        }
        // On disk before it takes the output's name: a crash leaves the old database or
        // the new one, never a torn one.
        const int fd = open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        // The length is set before fsync so that the final size is flushed together with the data.
        // A failure at any of these steps removes the temporary file below.
        const bool synced = fd >= 0 && MCMmap::TruncateTo(temp.c_str(), size) == 0 && fsync(fd) == 0;
        if (fd >= 0)
            close(fd);
        if (!synced || rename(temp.c_str(), output.c_str()) != 0) {
            unlink(temp.c_str());
            fprintf(stderr, "Could not mmap file(%s).  Exiting....\n", output.c_str());
            return 4;
        }
        return 0;
    } catch (const std::bad_alloc &) {
        return 15;
    }
}
