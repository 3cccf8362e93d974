// The class file: its layout, and the reader and writer of one class's records.
//
//   offset  size  field
//   0       4     magic "VMQC"
//   4       4     version, 1
//   8       4     record size
//   12      4     number of fields n
//   16      4     number of records m
//   20      4     next object id
//   24      8     zero
//   32      44*n  fields: name (32 bytes, NUL-padded), kind, offset, size
//   ...     m*record size: the records, numeric fields little-endian
//
// All header and field-table integers are unsigned little-endian. The field table is
// the descriptor as it was when the file was written: a file of another layout is
// refused rather than misread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vmq {

constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderSize = 32;
constexpr size_t kFieldSize = 44;
constexpr size_t kFieldNameSize = 32;
// Bounds of what the reader accepts, far above what the controller's classes need.
constexpr size_t kMaxRecordSize = 1 << 20;
constexpr size_t kMaxFields = 256;
constexpr size_t kMaxFileSize = 64u << 20;
constexpr size_t kStoreFields = 12; // _id, _reserved, _scratch

struct Field {
    std::string name;
    uint32_t kind = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
};

// A class as the store knows it: checked once from its descriptor.
struct Shape {
    std::string name;
    uint32_t recsize = 0;
    std::vector<Field> fields;
};

// The records of one class, in store order, in the caller's (host) layout.
struct Records {
    uint32_t next_id = 1;
    size_t count = 0;
    std::vector<uint8_t> bytes; // count * recsize

    uint8_t *at(size_t i, const Shape &s) { return bytes.data() + i * s.recsize; }
    const uint8_t *at(size_t i, const Shape &s) const { return bytes.data() + i * s.recsize; }
};

// Checks a field list: kinds and sizes known, inside the record after the store's own
// fields, no two overlapping, names of 1 to 31 characters and unique. Empty on success,
// else what is wrong.
std::string check_shape(const Shape &s);

// Reads a class file's bytes; 0, or VMQ_ECORRUPT when anything disagrees with the shape
// or the layout above (every length and count is checked before it is used).
int parse(const Shape &s, const uint8_t *data, size_t len, Records &out);

// The file image of the records.
std::string encode(const Shape &s, const Records &r);

// Host-order 32-bit and 16-bit values at p (unaligned).
int32_t get32(const uint8_t *p);
int16_t get16(const uint8_t *p);
void put32(uint8_t *p, int32_t v);

} // namespace vmq
