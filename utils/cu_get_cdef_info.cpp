// Class definition file check: read the whole file, verify the XOR checksum of its
// words, then find its one class section through the section table. Every offset taken
// from the file is checked against the bytes read before it is used.
#include <cu_cdef.h>
#include <cu_error.h>

#include "cu_internal.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Layout of the file (32-bit words in host byte order):
//   0  length word: file length - 4
//   4  checksum: XOR of the length word and of every word from byte 8 on
//  24  number of section table entries
//  80  section table, 16 bytes per entry: type, offset, length, 0
// and of a class section: flags at 4, the returned value at 216.
constexpr uint64_t kLengthAt = 0, kChecksumAt = 4, kEntriesAt = 24, kTableAt = 80;
constexpr uint64_t kEntrySize = 16, kEntryOffsetAt = 4;
constexpr uint32_t kClassSection = 5;
constexpr uint64_t kClassFlagsAt = 4, kClassValueAt = 216, kClassMinSize = 220;
constexpr uint32_t kFlagKind0 = 0x2000, kFlagKind1 = 0x4000;

constexpr int kMsgNoMemory = 1, kMsgCall = 41, kMsgMissing = 42, kMsgInvalid = 43, kMsgSeveral = 44;

struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
};

uint32_t word_at(const unsigned char *data, uint64_t offset)
{
    uint32_t w;
    memcpy(&w, data + offset, sizeof w);
    return w;
}

// Finds the class section; 0, or the error number with the error raised.
int check(const char *path, const unsigned char *data, uint64_t size, zt_int32_t &value,
          zt_int32_t &kind)
{
    auto invalid = [&] { return cu_raise_msg(CU_CDEF_INVALID, kMsgInvalid, path); };
    if (size < kTableAt)
        return invalid();
    uint32_t length = word_at(data, kLengthAt);
    if (length < 4 || uint64_t(length) + 4 > size)
        return invalid();
    uint32_t sum = length;
    for (uint64_t i = 0, words = (length - 4) / 4; i < words; ++i)
        sum ^= word_at(data, 8 + 4 * i);
    if (sum != word_at(data, kChecksumAt))
        return invalid();

    uint64_t entries = word_at(data, kEntriesAt);
    if (kTableAt + entries * kEntrySize > size)
        return invalid();
    int classes = 0;
    uint64_t section = 0;
    for (uint64_t i = 0; i < entries; ++i) {
        uint64_t entry = kTableAt + i * kEntrySize;
        if (word_at(data, entry) == kClassSection) {
            ++classes;
            section = word_at(data, entry + kEntryOffsetAt);
        }
    }
    if (classes > 1)
        return cu_raise_msg(CU_CDEF_SEVERAL, kMsgSeveral, path);
    if (classes == 0 || section + kClassMinSize > size)
        return invalid();
    uint32_t flags = word_at(data, section + kClassFlagsAt);
    value = static_cast<zt_int32_t>(word_at(data, section + kClassValueAt));
    kind = (flags & kFlagKind0) ? 0 : (flags & kFlagKind1) ? 1 : 2;
    return 0;
}

} // namespace

extern "C" ZT_EXPORT int cu_get_cdef_info_1(const char *path, zt_int32_t *value, zt_int32_t *kind)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return cu_raise_msg(CU_CDEF_NOT_FOUND, kMsgMissing, path);
        return cu_raise_msg(CU_CDEF_CALL, kMsgCall, "open()", path, errno);
    }
    FdCloser closer{fd};
    struct stat st;
    if (fstat(fd, &st) != 0)
        return cu_raise_msg(CU_CDEF_CALL, kMsgCall, "fstat()", path, errno);
    uint64_t size = static_cast<uint64_t>(st.st_size);
    std::unique_ptr<unsigned char, decltype(&free)> data(
        static_cast<unsigned char *>(size < SIZE_MAX ? malloc(size + 1) : nullptr), free);
    if (!data)
        return cu_raise_msg(CU_CDEF_NO_MEMORY, kMsgNoMemory, static_cast<int>(size + 1));
    // Reads until the end of the file, at least once, so that a file that cannot be read
    // (a directory) says so even when its size is 0.
    uint64_t got = 0;
    while (got <= size) {
        ssize_t n = read(fd, data.get() + got, size + 1 - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return cu_raise_msg(CU_CDEF_CALL, kMsgCall, "read()", path, errno);
        if (n == 0)
            break; // a file that shrank meanwhile is judged by what is there
        got += static_cast<uint64_t>(n);
    }
    zt_int32_t v = 0, k = 0;
    if (int rc = check(path, data.get(), got < size ? got : size, v, k))
        return rc;
    *value = v;
    *kind = k;
    return cu_set_no_error_1();
}
