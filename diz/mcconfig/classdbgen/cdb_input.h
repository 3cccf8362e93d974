// The class database as the assembler reads and writes it: an 80-byte header, a table of
// 16-byte section entries, then the sections back to back. All words are the writer's
// native (little-endian) order. The assembler copies sections whole and writes only the
// identifier fields named below, each at a fixed offset inside its section.
#pragma once

#include <cstddef>
#include <cstdint>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the class database is a little-endian host's words");

//  0 bytes after this word   4 checksum   8 format 'fmt1'   12 revision   16 seconds
// 20 microseconds   24 section count   28 u16 highest manager id   30 u16 highest class id
// 32-79 reserved (copied from the first input)
struct diz_cdb_header {
    uint32_t cdb_hdr_length;
    uint32_t cdb_hdr_checksum;
    uint32_t cdb_hdr_format;
    uint32_t cdb_hdr_revision;
    uint32_t cdb_hdr_time_sec;
    uint32_t cdb_hdr_time_usec;
    uint32_t cdb_hdr_dsect_count;
    uint16_t cdb_hdr_max_rm_id;
    uint16_t cdb_hdr_max_class_id;
    uint8_t cdb_hdr_reserved[48];
};
static_assert(sizeof(diz_cdb_header) == 80);
static_assert(offsetof(diz_cdb_header, cdb_hdr_format) == 8 && offsetof(diz_cdb_header, cdb_hdr_time_sec) == 16);
static_assert(offsetof(diz_cdb_header, cdb_hdr_dsect_count) == 24 && offsetof(diz_cdb_header, cdb_hdr_max_rm_id) == 28);
static_assert(offsetof(diz_cdb_header, cdb_hdr_max_class_id) == 30 && offsetof(diz_cdb_header, cdb_hdr_reserved) == 32);

// 0 type   4 offset from the file's start   8 length   12 reserved (0)
struct diz_cdb_dsect_entry {
    uint32_t type;
    uint32_t offset;
    uint32_t length;
    uint32_t reserved;
};
static_assert(sizeof(diz_cdb_dsect_entry) == 16);

constexpr uint32_t CDB_FORMAT_FMT1 = 0x666D7431;
constexpr uint32_t DSECT_RSRC_MGR = 3, DSECT_VAR_CLASS = 4, DSECT_CLASS = 5, DSECT_CMMAP = 6;

// The fields the assembler reads or writes inside the sections.
namespace cdbf {
// DSECT_RSRC_MGR: u16 manager id at 4; u32 at 8 the name's offset in the data area at 24.
constexpr uint32_t RM_ID = 4, RM_NAME = 8, RM_DATA = 24;
// DSECT_CLASS: u32 at 8 the name's offset in the string area, whose offset is the u32 at
// 160; u16 class id at 208.
constexpr uint32_t CLASS_NAME = 8, CLASS_STRINGS = 160, CLASS_ID = 208;
// DSECT_VAR_CLASS: u32 reference count at 24, u32 data size at 28, data from 40, then the
// references (u32: low half the attribute, high half the class id).
constexpr uint32_t VC_REFS = 24, VC_DATA_SIZE = 28, VC_DATA = 40;
// DSECT_CMMAP: u16 class id at 4, u16 manager id at 6.
constexpr uint32_t MAP_CLASS_ID = 4, MAP_RM_ID = 6;
} // namespace cdbf
