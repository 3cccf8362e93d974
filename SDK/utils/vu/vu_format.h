// The byte layouts of the version file, the update buffer and the versions buffer, in
// the writer's host byte order. Each fixed part is one packed struct copied in and out
// with memcpy (buffers give no alignment for the 64-bit fields); the assertions pin the
// sizes and offsets that peers and stored files rely on.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace zt::vu {

// ---- Version file ----------------------------------------------------------------
// 0 u64 committed set version | 8 u32 n | 12+16i entries | 12+16n paths, NUL-ended.
struct __attribute__((packed)) VersionFileHeader {
    uint64_t set_version;
    uint32_t count;
};
struct __attribute__((packed)) VersionFileEntry {
    uint32_t id;
    uint16_t type;
    uint16_t path_offset; // from the start of the file
    uint64_t version;
};
static_assert(sizeof(VersionFileHeader) == 12);
static_assert(sizeof(VersionFileEntry) == 16);
static_assert(offsetof(VersionFileEntry, path_offset) == 6);
static_assert(offsetof(VersionFileEntry, version) == 8);
// Shorter files count as absent.
constexpr size_t kVersionFileMin = 29;
// Paths sit at 16-bit offsets and are at most 4095 bytes: nothing past this is read.
constexpr size_t kVersionFileReadMax = 0xFFFF + 4096;
constexpr size_t kPathMax = 4095;

// ---- Update buffer ---------------------------------------------------------------
// 0 u32 total length | 4 u8 0 | 5 u8 1 | 6 u16 not set (zero); records from 8.
struct __attribute__((packed)) BufferHeader {
    uint32_t total_length;
    uint8_t zero;
    uint8_t one;
    uint16_t unset;
};
static_assert(sizeof(BufferHeader) == 8);

// Every record: 0 u32 length | 4 u32 kind | 8 u32 object id | 12 u32 L; saved values
// (structured data) in the L bytes from 16, the body of the kind at 16 + L.
struct __attribute__((packed)) RecordHeader {
    uint32_t length;
    uint32_t kind;
    uint32_t id;
    uint32_t saved_length;
};
static_assert(sizeof(RecordHeader) == 16);

enum Kind : uint32_t {
    kReplaceFile = 1,
    kReplaceTable = 2,
    kAddRow = 3,
    kSetByKey = 4,
    kSetByIndex = 5,
    kDeleteRows = 6,
    kVersionHeader = 7,
};

// Kind 7: the common header's first three fields, then the set version and the list.
struct __attribute__((packed)) VersionRecord {
    uint32_t length;
    uint32_t kind;
    uint32_t id; // 0
    uint32_t unset;
    uint64_t set_version;
    uint32_t count;
};
struct __attribute__((packed)) VersionItem {
    uint32_t id;
    uint64_t version;
};
static_assert(sizeof(VersionRecord) == 28);
static_assert(offsetof(VersionRecord, set_version) == 16);
static_assert(offsetof(VersionRecord, count) == 24);
static_assert(sizeof(VersionItem) == 12);

// Names block: 0 u16 columns C | 2 u16 rows | 4 u16 names area N | 6 u16 not set |
// 8+4j (u16 name offset from the block, u16 data type) | 8+4C the names.
struct __attribute__((packed)) NamesHeader {
    uint16_t columns;
    uint16_t rows;
    uint16_t names_size;
    uint16_t unset;
};
struct __attribute__((packed)) NamesColumn {
    uint16_t name_offset;
    uint16_t type;
};
static_assert(sizeof(NamesHeader) == 8);
static_assert(sizeof(NamesColumn) == 4);
constexpr uint32_t kMax16 = 0xFFFF;

// ---- Versions buffer -------------------------------------------------------------
// 0 u32 length 20+12n | 4 u8 0 | 5 u8 1 | 6 u16 0 | 8 u64 set version | 16 u32 n |
// 20+12k (u32 id, u64 committed version).
struct __attribute__((packed)) VersionsHeader {
    uint32_t length;
    uint8_t zero;
    uint8_t one;
    uint16_t unset;
    uint64_t set_version;
    uint32_t count;
};
static_assert(sizeof(VersionsHeader) == 20);
static_assert(offsetof(VersionsHeader, set_version) == 8);

// ---- Intent record of a commit (the version file's path + ".intent") -------------
// Written whole before a commit's first move, removed after its version file:
// 0 u32 magic "VUIR" | 4 u32 length 24+16n | 8 u64 new set version | 16 u32 n |
// 20+16i entries: the new version image's (u32 id, u16 type, u16 moved: 1 when the
// commit moves this object's copy into place, u64 version) | 20+16n u32 FNV-1a of
// the bytes before it.
struct __attribute__((packed)) IntentHeader {
    uint32_t magic;
    uint32_t length;
    uint64_t set_version;
    uint32_t count;
};
struct __attribute__((packed)) IntentEntry {
    uint32_t id;
    uint16_t type;
    uint16_t moved;
    uint64_t version;
};
static_assert(sizeof(IntentHeader) == 20);
static_assert(offsetof(IntentHeader, set_version) == 8);
static_assert(sizeof(IntentEntry) == 16);
static_assert(offsetof(IntentEntry, version) == 8);
constexpr uint32_t kIntentMagic = 0x52495556; // "VUIR" in little-endian bytes

constexpr uint32_t round_up4(uint32_t n) { return (n + 3u) & ~3u; }
constexpr uint64_t round_up4(uint64_t n) { return (n + 3u) & ~uint64_t{3}; }

} // namespace zt::vu
