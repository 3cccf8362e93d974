// The daemon-information table files, in the writer's native (little-endian) order: an
// 80-byte header, then without gaps the entries, the vector (u32 string offsets, one per
// node name), the addresses (u32 IPv4 in network byte order) and the strings (back to
// back, NUL-terminated, zero-padded to 4). An entry refers to its names by the byte
// offset of the first in the vector, to its addresses by the byte offset of the first in
// the address area, and to single texts by their string offset.
#pragma once

#include <cstddef>
#include <cstdint>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the table files are a little-endian host's words");

//  0 size   4 checksum (XOR of every word but this one)   8 sequence   12 kind   16 format tag
// 20 entries offset (80)   24 entries size   28 entry count   32 vector offset   36 size
// 40 count   44 address offset   48 size   52 count   56 strings offset   60 size
// 64-79 reserved (0)
struct di_table_file_header {
    uint32_t size;
    uint32_t checksum;
    uint32_t sequence;
    uint32_t kind;
    uint32_t format_tag;
    uint32_t entries_offset;
    uint32_t entries_size;
    uint32_t entry_count;
    uint32_t vector_offset;
    uint32_t vector_size;
    uint32_t vector_count;
    uint32_t address_offset;
    uint32_t address_size;
    uint32_t address_count;
    uint32_t strings_offset;
    uint32_t strings_size;
    uint32_t reserved[4];
};
static_assert(sizeof(di_table_file_header) == 80);
static_assert(offsetof(di_table_file_header, entries_offset) == 20 && offsetof(di_table_file_header, vector_offset) == 32);
static_assert(offsetof(di_table_file_header, address_offset) == 44 && offsetof(di_table_file_header, strings_size) == 60);

#pragma pack(push, 4)
// Managed node (48): 0 node ID   12 kind (1)   24 key token   28 names (vector)   32
// addresses   36 entry sequence   40 u16 name count   42 u16 address count   44 flags
struct di_mn_entry {
    uint64_t node_id;
    uint32_t reserved8;
    uint32_t kind;
    uint32_t reserved16[2];
    uint32_t key_token;
    uint32_t names;
    uint32_t addresses;
    uint32_t sequence;
    uint16_t name_count;
    uint16_t address_count;
    uint8_t flags;
    uint8_t reserved45[3];
};
static_assert(sizeof(di_mn_entry) == 48 && offsetof(di_mn_entry, kind) == 12 && offsetof(di_mn_entry, key_token) == 24);
static_assert(offsetof(di_mn_entry, sequence) == 36 && offsetof(di_mn_entry, name_count) == 40 &&
              offsetof(di_mn_entry, flags) == 44);

// Node group (16): 0 group name   4 members (vector)   8 entry sequence   12 u16 count   14 flags
struct di_ngn_entry {
    uint32_t group_name;
    uint32_t members;
    uint32_t sequence;
    uint16_t member_count;
    uint8_t flags;
    uint8_t reserved15;
};
static_assert(sizeof(di_ngn_entry) == 16 && offsetof(di_ngn_entry, member_count) == 12 && offsetof(di_ngn_entry, flags) == 14);

// Management control point (44): 0 node ID   12 kind (3)   24 key token   28 managed node
// name   32 addresses   36 entry sequence   40 u16 address count   42 flags
struct di_mcp_entry {
    uint64_t node_id;
    uint32_t reserved8;
    uint32_t kind;
    uint32_t reserved16[2];
    uint32_t key_token;
    uint32_t mn_name;
    uint32_t addresses;
    uint32_t sequence;
    uint16_t address_count;
    uint8_t flags;
    uint8_t reserved43;
};
static_assert(sizeof(di_mcp_entry) == 44 && offsetof(di_mcp_entry, mn_name) == 28 && offsetof(di_mcp_entry, flags) == 42);

// Peer domain node (36): 0 node ID   12 kind (4)   16 u16 node number   24 names (vector)
// 28 entry sequence   32 u16 name count   34 flags
struct di_srcn_entry {
    uint64_t node_id;
    uint32_t reserved8;
    uint32_t kind;
    uint16_t node_number;
    uint16_t reserved18;
    uint32_t reserved20;
    uint32_t names;
    uint32_t sequence;
    uint16_t name_count;
    uint8_t flags;
    uint8_t reserved35;
};
static_assert(sizeof(di_srcn_entry) == 36 && offsetof(di_srcn_entry, node_number) == 16 &&
              offsetof(di_srcn_entry, names) == 24 && offsetof(di_srcn_entry, flags) == 34);
#pragma pack(pop)

constexpr uint32_t DI_KIND_MN = 1, DI_KIND_NGN = 2, DI_KIND_MCP = 3, DI_KIND_SRCN = 4;

struct di_kind_info {
    uint32_t kind;
    const char *file;      // null: the peer domain's, under the cluster's directory
    uint16_t request;      // the daemon's request code
    uint32_t format_tag;
    uint32_t entry_size;
};
inline constexpr di_kind_info di_kinds[5] = {
    {0, nullptr, 0, 0, 0},
    {DI_KIND_MN, "/var/zt/cfg/ztdiz.mntbl", 0, 0x4D4E3031, sizeof(di_mn_entry)},
    {DI_KIND_NGN, "/var/zt/cfg/ztdiz.ngntbl", 1, 0x4E474E31, sizeof(di_ngn_entry)},
    {DI_KIND_MCP, "/var/zt/cfg/ztdiz.mcptbl", 2, 0x4D435031, sizeof(di_mcp_entry)},
    {DI_KIND_SRCN, nullptr, 3, 0x53524E31, sizeof(di_srcn_entry)},
};

// The checksum: the XOR of every 32-bit word of the file but word 1.
inline uint32_t di_file_checksum(const uint8_t *b, size_t size)
{
    uint32_t sum = 0;
    for (size_t at = 0; at + 4 <= size; at += 4) {
        if (at == 4)
            continue;
        uint32_t w;
        __builtin_memcpy(&w, b + at, 4);
        sum ^= w;
    }
    return sum;
}
