// MCMmap: the assembler's byte stores. An input is mapped privately for exactly its size
// (copy-on-write, so identifiers are patched in the copy and never in the file); the output
// is a new file created exclusively, given all its blocks before it is mapped, so that a
// full device shows before anything is copied; a heap block serves tests and fuzzing.
#pragma once

#include <cstddef>
#include <cstdint>

class MCMmap {
public:
    // Codes: 1 heap allocation, 2 seek, 3 write (the output could not be given its
    // blocks), 4 mapping a created file, 5 permission refused or mapping an existing file,
    // 6 opening otherwise, 7 reading the file's status, 8 no space left on the device.
    struct Exception {
        int code;
    };
    enum : uint8_t { Private = 0, Shared = 1 };

    static long PageSize;

    // A zeroed heap block of `size` bytes (code 1).
    explicit MCMmap(size_t size);
    // Private: opens the existing file `path` read-only and maps its whole size privately
    // (size is not read). Shared: creates `path` (O_EXCL|O_NOFOLLOW, 0644), allocates
    // `size` bytes and maps them shared. Throws Exception.
    MCMmap(const char *path, uint8_t map_flags, size_t size);
    virtual ~MCMmap();
    MCMmap(const MCMmap &) = delete;
    MCMmap &operator=(const MCMmap &) = delete;

    uint8_t *locate(size_t offset) const { return base + offset; }
    // Copies `length` bytes to `offset`: 0, or -1 when the range is not inside the store
    // (it never grows: the output is sized before it is written).
    int set(size_t offset, const void *source, size_t length);
    bool contains(uint64_t offset, uint64_t length) const
    {
        return offset <= actual_bytes && length <= actual_bytes - offset;
    }
    size_t available(size_t offset) const { return offset < actual_bytes ? actual_bytes - offset : 0; }
    size_t totalBytes() const { return actual_bytes; }
    // Truncates the named file to exactly `length` bytes: 0 or -1.
    static int TruncateTo(const char *path, size_t length);

    uint8_t *base = nullptr;
    char *path = nullptr;
    size_t mapped_bytes = 0;
    size_t actual_bytes = 0;
    uint8_t map_flags = Private;
    MCMmap *next = nullptr;
};
