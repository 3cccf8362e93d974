// The shared memory segment of a resource manager's dynamic attribute cells, as both
// sides see it: resmond creates it (IPC_PRIVATE, mode 0660, owner root), writes page 0,
// the red zone, and records it in the key file; the manager's library attaches it and
// hands out cells on pages 1 and up. A cell is addressed by its byte offset from the
// start of the segment (what the start monitoring answer carries). Page 0 is never
// written after its creation; its layout, in the host's byte order:
//   0 the magic string with its NUL (32 bytes)   32 the word RM_SHM_VERSION_WORD
//   36 the cluster identifier, NUL-padded (256)  292 the manager's name, NUL-padded (256)
//   548 0   552 to the page's end: 32-bit words counting down from (page - 552) / 4 to 1.
#pragma once

#include <stdint.h>

#define RM_SHM_MAGIC "DIZ Shared Memory Magic String!"
constexpr uint32_t RM_SHM_MAGIC_LEN = 32;          // with the NUL
constexpr uint32_t RM_SHM_VERSION_WORD = 0x30303032; // "2000" in memory order
constexpr uint32_t RM_SHM_CLUSTER_AT = 36, RM_SHM_NAME_AT = 292, RM_SHM_FIELD_LEN = 256;
constexpr uint32_t RM_SHM_ZERO_AT = 548, RM_SHM_COUNTDOWN_AT = 552;
static_assert(RM_SHM_CLUSTER_AT == RM_SHM_MAGIC_LEN + 4 && RM_SHM_NAME_AT == RM_SHM_CLUSTER_AT + RM_SHM_FIELD_LEN);
static_assert(RM_SHM_ZERO_AT == RM_SHM_NAME_AT + RM_SHM_FIELD_LEN && RM_SHM_COUNTDOWN_AT == RM_SHM_ZERO_AT + 4);
// Pages in a new segment unless the daemon was told otherwise; the red zone is page 0.
constexpr uint32_t RM_SHM_DEFAULT_PAGES = 32;
constexpr uint32_t RM_SHM_RED_ZONE_PAGES = 1;
// The key file, "/var/zt/<cluster>/lck/mc/RM<name>SHM" (mode 0600): one line
// "<identifier> <size in bytes>\n"; identifier -1: no segment, the size remembered.
#define RM_SHM_KEY_FILE_FORMAT "/var/zt/%s/lck/mc/RM%sSHM"
// The segment identifier a manager without a segment reports (0x2002) and the daemon's
// "none" (0x1002).
constexpr uint32_t RM_SHM_NONE = 0xFFFFFFFF;
