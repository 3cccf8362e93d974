// The file layout of mc.cdb, little-endian 32-bit words: an 80-byte header, a table of
// 16-byte section entries, then the sections. Offsets inside a section count from its
// start unless a field says otherwise; 0xFFFFFFFF is none. The records below are read by
// copying their bytes out of the image once the range has been checked, never in place;
// an offset of the file stands in the first word of an 8-byte slot. One definition for
// the file's readers, resmond and libresmgrapi (which reads its own manager's part).
#ifndef MC_CDB_FILE_H
#define MC_CDB_FILE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "mc.cdb is read as a little-endian host's words");

constexpr uint32_t DSECT_RSRC_MGR = 3;
constexpr uint32_t DSECT_VAR_CLASS = 4;
constexpr uint32_t DSECT_CLASS = 5;
constexpr uint32_t DSECT_CMMAP = 6;
constexpr uint32_t DSECT_CLASS_HASH = 7;
constexpr uint32_t CDB_NONE = 0xFFFFFFFF;

struct cdb_slot {
    uint32_t off;
    uint32_t unused;
};

//  0 bytes after word 0   4 checksum   8 word 2   12 word 3   16 seconds   20 microseconds
// 24 section count   28 u16 highest manager id   30 u16 highest class id   32-79 not read
struct cdb_header {
    uint32_t size;
    uint32_t checksum;
    uint32_t word2;
    uint32_t word3;
    uint32_t time_sec;
    uint32_t time_usec;
    uint32_t sections;
    uint16_t max_rm_id;
    uint16_t max_class_id;
    uint32_t unused[12];
};
static_assert(sizeof(cdb_header) == 80);
static_assert(offsetof(cdb_header, sections) == 24 && offsetof(cdb_header, max_class_id) == 30);

// 0 type   4 offset from the start of the file   8 length   12 not read
struct cdb_section_entry {
    uint32_t type;
    uint32_t offset;
    uint32_t length;
    uint32_t unused;
};
static_assert(sizeof(cdb_section_entry) == 16);
constexpr uint32_t CDB_SECTION_TABLE = 80;

// The header's two checks: word 0 counts the bytes after it, at least the rest of the
// header and at most the rest of the image; the checksum is the exclusive-or of words
// 0, 2 and 3 and of the (word 0 - 20) / 4 words from byte 24 (words 1, 4 and 5 stay out,
// so that the time of assembly may change). *h gets the header when the image holds one.
enum cdb_header_check { CDB_HEADER_SOUND, CDB_HEADER_SHORT, CDB_HEADER_SIZE, CDB_HEADER_CHECKSUM };
inline cdb_header_check cdb_check_header(const uint8_t *image, size_t size, cdb_header *h)
{
    if (size < sizeof(cdb_header))
        return CDB_HEADER_SHORT;
    memcpy(h, image, sizeof *h);
    const uint64_t end = uint64_t{h->size} + 4;
    if (end < sizeof(cdb_header) || end > size)
        return CDB_HEADER_SIZE;
    uint32_t sum = h->size ^ h->word2 ^ h->word3;
    const uint64_t words = (uint64_t{h->size} - 20) / 4;
    for (uint64_t i = 0; i < words; ++i) {
        uint32_t w;
        memcpy(&w, image + 24 + 4 * i, 4);
        sum ^= w;
    }
    return sum == h->checksum ? CDB_HEADER_SOUND : CDB_HEADER_CHECKSUM;
}

// The sections that are read (types 3 to 6) lie behind the header and the section table
// and apart from one another, so that no field a reader checked or the assembler patches
// is a byte of another part. The table (`count` entries at CDB_SECTION_TABLE) must lie in
// the image; every section's range is the caller's to check against the image.
inline bool cdb_sections_apart(const uint8_t *image, uint32_t count)
{
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (uint32_t i = 0; i < count; ++i) {
        cdb_section_entry e;
        memcpy(&e, image + CDB_SECTION_TABLE + uint64_t{i} * sizeof e, sizeof e);
        if (e.type >= DSECT_RSRC_MGR && e.type <= DSECT_CMMAP && e.length > 0)
            ranges.emplace_back(e.offset, uint64_t{e.offset} + e.length);
    }
    std::sort(ranges.begin(), ranges.end());
    uint64_t end = CDB_SECTION_TABLE + uint64_t{count} * sizeof(cdb_section_entry);
    for (const auto &r : ranges) {
        if (r.first < end)
            return false;
        end = r.second;
    }
    return true;
}

// DSECT_RSRC_MGR: 0 the control block's first word   4 u16 manager id   8 name offset
// (from byte 24)   24 the names
struct cdb_rm_section {
    uint32_t cbid;
    uint16_t id;
    uint16_t unused1;
    uint32_t name;
    uint32_t unused[3];
};
static_assert(sizeof(cdb_rm_section) == 24 && offsetof(cdb_rm_section, name) == 8);

// DSECT_CLASS fixed part (224 bytes), then arrays and areas. Names and expressions are
// offsets in the string area, which runs to the end of the section; the argument
// structured data offsets count in the structured data area.
struct cdb_class_fixed {
    uint32_t word0;
    uint32_t props;
    cdb_slot name;            // 8
    cdb_slot second_name;     // 16
    cdb_slot class_pattrs;    // 24
    cdb_slot class_dattrs;    // 32
    cdb_slot pattrs;          // 40
    cdb_slot dattrs;          // 48
    cdb_slot args[5];         // 56: define, undefine, online, offline, reset
    cdb_slot class_actions;   // 96
    cdb_slot actions;         // 104
    cdb_slot errors;          // 112
    cdb_slot entries8;        // 120
    cdb_slot varieties;       // 128
    cdb_slot further;         // 136
    cdb_slot sd_area;         // 144
    cdb_slot vv_area;         // 152
    cdb_slot strings;         // 160
    uint16_t n_class_pattrs;  // 168
    uint16_t n_class_dattrs;
    uint16_t n_pattrs;
    uint16_t n_dattrs;
    uint16_t n_class_actions; // 176
    uint16_t n_actions;
    uint16_t n_errors;
    uint16_t n_entries8;
    uint32_t variety_size;    // 184
    uint32_t further_size;
    uint32_t sd_size;
    uint32_t vv_size;
    uint32_t unused200[2];
    uint16_t class_id;        // 208
    uint16_t descr_msg;
    uint16_t display_msg;
    uint16_t locator_id;
    uint32_t unused216[2];
};
static_assert(sizeof(cdb_class_fixed) == 224);
static_assert(offsetof(cdb_class_fixed, args) == 56 && offsetof(cdb_class_fixed, class_actions) == 96);
static_assert(offsetof(cdb_class_fixed, strings) == 160 && offsetof(cdb_class_fixed, n_class_pattrs) == 168);
static_assert(offsetof(cdb_class_fixed, variety_size) == 184 && offsetof(cdb_class_fixed, class_id) == 208);
static_assert(offsetof(cdb_class_fixed, locator_id) == 214);

// Persistent attribute (72): 4 props   8 name   16 u16 description, display name, group
// name message numbers and group id   24 default value   32 id   36 data type
// 40 varieties   48 valid values   56 structured data
struct cdb_pattr {
    uint32_t word0;
    uint32_t props;
    cdb_slot name;
    uint16_t descr_msg, display_msg, group_msg, group_id;
    uint64_t dflt;
    uint32_t id;
    uint32_t data_type;
    cdb_slot varieties;
    cdb_slot valid_values;
    cdb_slot sd;
    uint32_t unused64[2];
};
static_assert(sizeof(cdb_pattr) == 72 && offsetof(cdb_pattr, dflt) == 24 && offsetof(cdb_pattr, sd) == 56);

// Dynamic attribute (136): 8 name   16 the daemon's word   32 value   56 varieties
// 64 valid values   72 structured data   80 expression   88 re-arm expression
// 104 data type   108 variable type   120 index among its level's dynamic attributes
struct cdb_dattr {
    uint32_t word0, word1;
    cdb_slot name;
    uint32_t daemon_word;
    uint32_t unused20[3];
    uint64_t value;
    uint32_t unused40[4];
    cdb_slot varieties;
    cdb_slot valid_values;
    cdb_slot sd;
    cdb_slot expression;
    cdb_slot rearm;
    uint32_t unused96[2];
    uint32_t data_type;
    uint32_t var_type;
    uint32_t unused112[2];
    uint32_t index;
    uint32_t unused124[3];
};
static_assert(sizeof(cdb_dattr) == 136 && offsetof(cdb_dattr, value) == 32 && offsetof(cdb_dattr, varieties) == 56);
static_assert(offsetof(cdb_dattr, rearm) == 88 && offsetof(cdb_dattr, data_type) == 104);
static_assert(offsetof(cdb_dattr, index) == 120);

// Action (56): 20 permissions   24 name   32 varieties   40 input   48 response
struct cdb_action {
    uint32_t unused0[5];
    uint32_t permissions;
    cdb_slot name;
    cdb_slot varieties;
    cdb_slot input;
    cdb_slot response;
};
static_assert(sizeof(cdb_action) == 56 && offsetof(cdb_action, permissions) == 20 && offsetof(cdb_action, name) == 24);

// Error (48): 16 name   24 varieties   32 input
struct cdb_error {
    uint32_t unused0[4];
    cdb_slot name;
    cdb_slot varieties;
    cdb_slot input;
    uint32_t unused40[2];
};
static_assert(sizeof(cdb_error) == 48 && offsetof(cdb_error, name) == 16 && offsetof(cdb_error, input) == 32);

// The lists in the areas start {u32 not read, u32 count}.
struct cdb_list_head {
    uint32_t unused;
    uint32_t count;
};
// Structured data element (32): 0 name   8 data type   16 valid values   28 flag 1: it has them
struct cdb_sd_element {
    cdb_slot name;
    uint32_t data_type;
    uint32_t unused12;
    cdb_slot valid_values;
    uint32_t unused24;
    uint32_t has_valid_values;
};
static_assert(sizeof(cdb_sd_element) == 32 && offsetof(cdb_sd_element, has_valid_values) == 28);
constexpr uint32_t CDB_VV_ENTRY = 24;
constexpr uint32_t CDB_VARIETY_RANGE = 8;

// Values of pointer types in the string area: arrays {u32 count, u32 pad, 8-byte
// elements}, structured data {u32 count, u32 pad, 16-byte elements {type, pad, value}},
// binaries {u32 length, bytes}, handles 20 bytes.
struct cdb_sd_value_element {
    uint32_t data_type;
    uint32_t pad;
    uint64_t value;
};
static_assert(sizeof(cdb_sd_value_element) == 16);

// DSECT_VAR_CLASS: 4 u16 observation interval   6 u16 reporting interval   8 name
// 16 compatibility name (offsets from byte 40)   24 reference count   28 string size
// 40 the strings, then the references {u16 index (bit 15: a class attribute), u16 class}
struct cdb_var_class {
    uint32_t word0;
    uint16_t observe;
    uint16_t report;
    cdb_slot name;
    cdb_slot compat;
    uint32_t refs;
    uint32_t string_size;
    uint32_t unused32[2];
};
static_assert(sizeof(cdb_var_class) == 40 && offsetof(cdb_var_class, refs) == 24);

// DSECT_CMMAP: 4 u16 class id   6 u16 manager id   8 string area offset   16 catalog name
// offset in it   24 u16 message set   26 u16 first and 28 u16 last class key
struct cdb_map {
    uint32_t word0;
    uint16_t class_id;
    uint16_t rm_id;
    uint32_t strings;
    uint32_t unused12;
    uint32_t catalog;
    uint32_t unused20;
    uint16_t msg_set;
    uint16_t first_key;
    uint16_t last_key;
};
static_assert(offsetof(cdb_map, last_key) == 28 && sizeof(cdb_map) == 32);
constexpr uint32_t CDB_MAP_MIN = 30;

#endif
