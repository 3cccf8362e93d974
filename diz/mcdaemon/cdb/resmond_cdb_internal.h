// What the class database's loader files share: a bounded view of bytes whose every
// read is checked against its end first (a failed check throws rsm_cdb_damaged), and the
// arena that owns every block the loader makes, so that a damaged image leaves nothing.
#ifndef RESMOND_CDB_INTERNAL_H
#define RESMOND_CDB_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "resmond_cdb.h"

struct rsm_cdb_damaged {
    std::string why;
};

[[noreturn]] void rsm_cdb_fail(const std::string &why);

// Bytes [base, base + size), read only through checked ranges.
class rsm_bytes {
public:
    rsm_bytes() = default;
    rsm_bytes(const uint8_t *base, size_t size) : base_(base), size_(size) {}

    size_t size() const { return size_; }
    const uint8_t *data() const { return base_; }
    bool holds(uint64_t offset, uint64_t length) const { return offset <= size_ && length <= size_ - offset; }
    void need(uint64_t offset, uint64_t length, const char *what) const
    {
        if (!holds(offset, length))
            rsm_cdb_fail(std::string(what) + " at " + std::to_string(offset) + " (" + std::to_string(length) +
                         " bytes) outside " + std::to_string(size_));
    }
    // A record of the file copied out (its first `length` bytes, the rest zero).
    template <class T> T record(uint64_t offset, const char *what, size_t length = sizeof(T)) const
    {
        need(offset, length, what);
        T v{};
        memcpy(&v, base_ + offset, length);
        return v;
    }
    rsm_bytes sub(uint64_t offset, uint64_t length, const char *what) const
    {
        need(offset, length, what);
        return rsm_bytes(base_ + offset, static_cast<size_t>(length));
    }
    // The NUL-terminated text at the offset, which must end inside.
    const char *text(uint64_t offset, const char *what) const
    {
        need(offset, 1, what);
        if (memchr(base_ + offset, 0, size_ - static_cast<size_t>(offset)) == nullptr)
            rsm_cdb_fail(std::string(what) + " at " + std::to_string(offset) + " runs past its area");
        return reinterpret_cast<const char *>(base_ + offset);
    }

private:
    const uint8_t *base_ = nullptr;
    size_t size_ = 0;
};

// A zeroed block owned by the loaded database, freed only by rsm_cdb_unload.
void *rsm_cdb_alloc(size_t size);
template <class T> T *rsm_cdb_new(size_t count = 1) { return static_cast<T *>(rsm_cdb_alloc(sizeof(T) * count)); }

// One class section into its control block (the class's own checks included).
rsrc_class_ctrl_t *rsm_cdb_load_class(rsm_bytes section);

#endif
