// The trace file: an 84-byte header and a data area that is always an unbroken chain of
// records. Shared by the writer (libtracing) and the readers (traceview, the queries).
// A live reader and the writer meet only in three header words and in the record types,
// so every access to those goes through the atomic helpers below.
#ifndef TR_FILE_H
#define TR_FILE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace trf {

// File header, native byte order of the writer. Byte layout:
//   0 flags  1 platform  2 version(u16)  4 writer_flags(u16)  6 node_number(u16)
//   8 first_record  12 reader_claim  16 reader_hold  20 file_length  24 time_info[16]
//   40 machine_id  44 write_offset  48 pid  52 program_name[32]
struct FileHeader {
    uint8_t flags;
    uint8_t platform;
    uint16_t version;
    uint16_t writer_flags;
    uint16_t node_number;
    uint32_t first_record;
    uint32_t reader_claim;
    uint32_t reader_hold;
    uint32_t file_length;
    unsigned char time_info[16];
    uint32_t machine_id;
    uint32_t write_offset;
    uint32_t pid;
    char program_name[32];
};
static_assert(sizeof(FileHeader) == 84);
static_assert(offsetof(FileHeader, writer_flags) == 4);
static_assert(offsetof(FileHeader, reader_claim) == 12);
static_assert(offsetof(FileHeader, reader_hold) == 16);
static_assert(offsetof(FileHeader, file_length) == 20);
static_assert(offsetof(FileHeader, time_info) == 24);
static_assert(offsetof(FileHeader, write_offset) == 44);
static_assert(offsetof(FileHeader, program_name) == 52);

// Record head, 32 bytes at the start of every record (records start at multiples of 4).
//   0 length  4 type(i16)  6 unused  8 sequence  12 component[4]  16 thread
//   20 time stamp (high word, low word)  28 trace_id
struct RecordHead {
    uint32_t length;
    int16_t type;
    uint16_t unused;
    uint32_t sequence;
    char component[4];
    uint32_t thread;
    uint32_t stamp_high;
    uint32_t stamp_low;
    uint32_t trace_id;
};
static_assert(sizeof(RecordHead) == 32);
static_assert(offsetof(RecordHead, type) == 4);
static_assert(offsetof(RecordHead, sequence) == 8);
static_assert(offsetof(RecordHead, component) == 12);
static_assert(offsetof(RecordHead, stamp_high) == 20);
static_assert(offsetof(RecordHead, trace_id) == 28);

constexpr uint32_t kHeaderSize = 84;
constexpr uint32_t kFirstRecord = 84;
constexpr uint32_t kHeadSize = 32;
constexpr uint32_t kMinFree = 28;          // smallest remainder split off as a free record
constexpr uint32_t kSplitSequence = 0xFFF; // sequence of a split remainder
constexpr uint32_t kNoClaim = 0xFFFFFFFF;  // reader_claim of a detached reader
constexpr uint32_t kHoldValue = 0x3FFFFFFF;
constexpr uint16_t kWriterWaiting = 0x8000;
constexpr uint32_t kMinFileLength = 4096;

constexpr uint8_t kFlagLittleEndian = 0x80;
constexpr uint8_t kFlag64Bit = 0x40;
constexpr uint8_t kPlatformLinuxIntel = 2;
constexpr uint16_t kVersion = 1;

// Record types.
enum : int16_t {
    kFree = 0,
    kBeingWritten = -1,
    kMarker = -2, // traceview's own: records were dropped here (never in a file)
    kIdOnly = 1,
    kString = 2,
    kDataBlocks = 3,
    kValue32 = 4,
    kTwoValues32 = 5,
    kValue32b = 6,
    kTwoValues32b = 7,
    kValue64 = 8,
    kTwoValues64 = 9,
    kValue64b = 10,
    kTwoValues64b = 11,
    kValues32 = 12,
    kValues64 = 13,
    kError = 14,
    kStrings = 15,
    kProcessStart = 16,
};

// Process start record body: 32 pid, 36 time_info[16]; 52 bytes in all.
constexpr uint32_t kStartPid = 32;
constexpr uint32_t kStartTimeInfo = 36;
constexpr uint32_t kStartLength = 52;

// Error record body, offsets from the record start; the argument array starts at 72,
// 12 bytes per argument, the strings follow it.
constexpr uint32_t kErrId = 32, kErrLine = 36, kErrFunction = 40, kErrFile = 44,
                   kErrFfdcId = 48, kErrMsgSet = 52, kErrMsgNum = 56, kErrMsgCat = 60,
                   kErrMsgDefault = 64, kErrArgCount = 68, kErrArgs = 72, kErrArgSize = 12;

constexpr bool host_little_endian()
{
    return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
}
constexpr uint8_t host_flags()
{
    return (host_little_endian() ? kFlagLittleEndian : 0) | (sizeof(long) == 8 ? kFlag64Bit : 0);
}

constexpr uint32_t round4(uint32_t n)
{
    return (n + 3u) & ~3u;
}

// Largest record of a file of the given length: half its data area, a multiple of 4.
constexpr uint32_t max_record(uint32_t file_length)
{
    return file_length < kHeaderSize ? 0 : ((file_length - kHeaderSize) / 2) & ~3u;
}

// Atomic access to words in the shared mapping. Every such word is naturally aligned.
template <class T> inline T load(const void *p, std::memory_order o = std::memory_order_relaxed)
{
    return std::atomic_ref<T>(*const_cast<T *>(static_cast<const T *>(p))).load(o);
}
template <class T> inline void store(void *p, T v, std::memory_order o = std::memory_order_relaxed)
{
    std::atomic_ref<T>(*static_cast<T *>(p)).store(v, o);
}

inline FileHeader *header(unsigned char *map)
{
    return reinterpret_cast<FileHeader *>(map);
}
inline const FileHeader *header(const unsigned char *map)
{
    return reinterpret_cast<const FileHeader *>(map);
}
inline RecordHead *head_at(unsigned char *map, uint32_t off)
{
    return reinterpret_cast<RecordHead *>(map + off);
}
inline const RecordHead *head_at(const unsigned char *map, uint32_t off)
{
    return reinterpret_cast<const RecordHead *>(map + off);
}

// Reads of a u32/u16 at any offset of a copied record (no alignment assumed).
inline uint32_t get32(const unsigned char *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint64_t get64(const unsigned char *p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void put32(unsigned char *p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

} // namespace trf

#endif
