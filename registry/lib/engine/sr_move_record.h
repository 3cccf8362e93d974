// The record of the moves onto existing tables that a persistent tree's change makes,
// "R/Metadata/PendingMoves". Such a move is two commits: the target table's contents,
// then the topology without the source's entry. The record is written whole (aside,
// fsync, rename) before either, and removed when the change ends; a process killed in
// between leaves it, and the tree's next opening finishes each move it lists whose
// source entry is still there (the target is given the source's contents again, then
// the source entry goes).
//
// Layout (host byte order): 0 u32 magic "SRMV" | 4 u32 total length | 8 u32 count |
// from 12, count items of four texts, each u16 length and its bytes: source path,
// source file set, target path, target file set | last u32: FNV-1a of the bytes
// before it.
#ifndef SR_MOVE_RECORD_H
#define SR_MOVE_RECORD_H

#include <cstdint>
#include <string>
#include <vector>

namespace sr_moves {

struct Move {
    std::string from, fromSet, to, toSet;
    bool operator==(const Move &) const = default;
};

constexpr uint32_t kMagic = 0x564D5253; // "SRMV" in little-endian bytes
constexpr const char *kRecordName = "PendingMoves";

// The record's bytes; empty when a text is longer than 65535 bytes.
std::vector<uint8_t> Encode(const std::vector<Move> &moves);
// False for bytes that are not one whole record.
bool Decode(const uint8_t *bytes, size_t size, std::vector<Move> &out);

} // namespace sr_moves

#endif // SR_MOVE_RECORD_H
