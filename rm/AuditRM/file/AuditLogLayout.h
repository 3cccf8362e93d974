// The audit log's bytes: the log header in the map's user header, the record header and
// its value slots, and the variable data of pointer-typed fields, as one set of
// encoders and decoders over explicit little-endian offsets. Everything that reads a
// record from a file checks its offsets against the record's own extent first
// (fieldsSound), so a damaged or hostile file never leads a reader outside the record.
//
// File layout (offsets from the file's start, 32/64-bit numbers little-endian):
//   0    the memory map's header (56 bytes, magic 0x0AB00FE0)
//   56   log header (20): 0 magic "AUD2" (or "AUDT", the older form), 4 last sequence
//        number (u64), 12 first (oldest) record, 16 last (newest) record; 0 = none
//   76   the first block: 8-byte block header, then one record per block
// Record ("AUD2"), at a block's payload:
//   0 magic  4 next  8 prev  12 body length (size - 20)  16 checksum of the body
//   20 Time (i64)  28 subsystem index (u32)  36 SequenceNumber (i64)
//   44 Category (u32)  52 TemplateId (u32)  60 + 8 i: field i  60 + 8 n: variable data
// Record ("AUDT"): 0 next  4 prev  8 body (slots from its byte 0); no magic, length or
// checksum; the body runs to the end of the block.
// A slot of a 32-bit value holds it in its first 4 bytes; a pointer-typed field's slot
// holds the file offset of its data (first 4 bytes). Unwritten bytes are written as 0.
#ifndef AUDITRM_AUDITLOGLAYOUT_H
#define AUDITRM_AUDITLOGLAYOUT_H

#include <endian.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <zt.h>

namespace auditrm {

constexpr uint32_t kMagicAud2 = 0x32445541u; // "AUD2"
constexpr uint32_t kMagicAudt = 0x54445541u; // "AUDT"
constexpr int kUserHeaderSize = 20;
constexpr uint32_t kLogHeaderAt = 56;
constexpr uint32_t kFirstBlockAt = 76;
constexpr uint32_t kBlockHeaderSize = 8;
// The map's offsets are signed 32-bit: the file never grows past this.
constexpr uint32_t kMaxFileSize = 0x7fffffffu;

// Log header fields, relative to kLogHeaderAt.
constexpr uint32_t kHdrMagic = 0, kHdrLastSeq = 4, kHdrFirst = 12, kHdrLast = 16, kHdrSize = 20;
static_assert(kHdrSize == static_cast<uint32_t>(kUserHeaderSize), "the log header is the user header");
static_assert(kLogHeaderAt + kHdrSize == kFirstBlockAt, "the first block follows the log header");

// Record fields, relative to the record.
constexpr uint32_t kRecMagic = 0, kRecNext = 4, kRecPrev = 8, kRecLength = 12, kRecChecksum = 16,
                   kRecHeaderSize = 20;
constexpr uint32_t kSlotSize = 8;
constexpr uint32_t kCommonSlots = 5;
// Common slots, relative to a body (the record + 20, or an "AUDT" record + 8).
constexpr uint32_t kBodyTime = 0, kBodySubsystem = 8, kBodySeq = 16, kBodyCategory = 24, kBodyTemplate = 32;
constexpr uint32_t kMinBody = kCommonSlots * kSlotSize; // 40
constexpr uint32_t kRecFields = kRecHeaderSize + kMinBody; // 60: the first field's slot
static_assert(kRecHeaderSize + kBodyTemplate == 52, "TemplateId at record offset 52");
static_assert(kRecFields == 60, "field slots from record offset 60");
constexpr uint32_t kOldLinks = 8; // "AUDT": next and prev before the body

// The slot positions of the common fields (the variable map's record slots).
constexpr int kSlotTime = 0, kSlotSubsystem = 1, kSlotSeq = 2, kSlotCategory = 3, kSlotTemplate = 4;

inline uint32_t ld32(const unsigned char *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return le32toh(v);
}
inline uint64_t ld64(const unsigned char *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return le64toh(v);
}
inline void st32(unsigned char *p, uint32_t v)
{
    v = htole32(v);
    memcpy(p, &v, 4);
}
inline void st64(unsigned char *p, uint64_t v)
{
    v = htole64(v);
    memcpy(p, &v, 8);
}

struct LogHeader {
    uint32_t magic = 0;
    uint64_t lastSeq = 0;
    uint32_t first = 0;
    uint32_t last = 0;
};
LogHeader readLogHeader(const unsigned char *fileBase);
void writeLogHeader(unsigned char *fileBase, const LogHeader &h);

struct RecordHeader {
    uint32_t magic = 0;
    uint32_t next = 0;
    uint32_t prev = 0;
    uint32_t bodyLength = 0;
    uint32_t checksum = 0;
};
RecordHeader readRecordHeader(const unsigned char *record);
void writeRecordHeader(unsigned char *record, const RecordHeader &h);

struct CommonValues {
    int64_t time = 0;
    uint32_t subsystem = 0;
    int64_t seq = 0;
    uint32_t category = 0;
    uint32_t templateId = 0;
};
CommonValues readCommon(const unsigned char *body);
// Writes the five common slots, their unwritten halves as zero.
void writeCommon(unsigned char *body, const CommonValues &c);

// The sum of the bytes, each unsigned, in 32 bits.
uint32_t chkSum(const unsigned char *bytes, size_t length);

// The data types of a template's fields, in field order: what the file needs of a
// template to size, check, relocate and read its records.
struct RecordShape {
    std::vector<zt_data_type_t> types;
    uint32_t fieldCount() const { return static_cast<uint32_t>(types.size()); }
    // The least body length that holds every slot: 40 + 8 per field.
    uint64_t minBody() const { return kMinBody + uint64_t{kSlotSize} * types.size(); }
};

// Whether a template field may have this type (2 to 21 but structured data): the only
// types a record holds.
bool storableType(zt_data_type_t type);
// Whether the type's slot holds a file offset.
bool pointerType(zt_data_type_t type);

// ---- writing a record ----

// The bytes of a field's variable data for this value (the sizes of the record
// actions): 0 for scalars. 64-bit so that no value can wrap it.
uint64_t variableSize(zt_data_type_t type, const zt_value_t &value);
// 60 + 8 per field + the variable data of every value (values[i] of shape.types[i]).
uint64_t recordSize(const RecordShape &shape, const zt_value_t *values);

// Fills a record of `size` bytes (recordSize) at file offset `at` of the file whose
// first byte is fileBase: the common slots, each field's slot and variable data, then
// the magic, the body length and the checksum. The links are left 0 for the chain.
// Every byte of the record is written.
void writeRecord(unsigned char *fileBase, uint32_t at, uint32_t size, const CommonValues &common,
                 const RecordShape &shape, const zt_value_t *values);

// Adds delta to the file offset in the slot of every pointer-typed field of a body
// moved by delta bytes (the offsets inside arrays are relative and stay).
void relocate(unsigned char *body, const RecordShape &shape, int64_t delta);

// ---- reading a record ----

// Whether every pointer-typed field of the record at file offset `at`, extent
// [at, end), leads only inside the extent: each slot's offset, each length, each
// array's count and element offsets, and each string's terminating zero. end - at must
// hold the slots (shape.minBody() + 20). Reads nothing outside the extent.
bool fieldsSound(const unsigned char *fileBase, uint32_t at, uint32_t end, const RecordShape &shape);

// A field's value as a reader hands it on: scalars copied, a string, binary or handle
// pointing into the file, an array pointing into the file when it is 8-byte aligned or
// copied into scratch when not, a string, binary or handle array rebuilt in scratch as
// an array of element addresses (as the DIZ values hold them). The record must have
// passed fieldsSound. scratch keeps what it built until it is cleared or destroyed.
struct Scratch {
    std::vector<std::vector<uint64_t>> blocks;
    void *take(size_t bytes);
    void clear() { blocks.clear(); }
};
zt_value_t readField(const unsigned char *fileBase, uint32_t at, uint32_t field, zt_data_type_t type,
                     Scratch &scratch);

} // namespace auditrm

#endif
