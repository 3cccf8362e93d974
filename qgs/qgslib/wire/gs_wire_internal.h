// What the request and notification code shares: the check that a record's offsets
// follow from natural alignment, and its lists and counted parts (a count is refused when
// negative or when its entries cannot fit the bytes left, before anything is allocated).
#ifndef GS_WIRE_INTERNAL_H
#define GS_WIRE_INTERNAL_H

#include <limits.h>

#include <vector>

#include <gs_client_wire.h>

namespace qgs_wire {

// One field of a layout: its offset, width and alignment.
struct Field {
    size_t offset, width, align;
};

// Whether the fields start at 0, each at the first offset after the one before that its
// alignment allows, and the record ends at the first multiple of its alignment after the
// last: the rule every client record keeps.
template <size_t N>
constexpr bool laid_out(const Field (&f)[N], size_t size, size_t align)
{
    if (f[0].offset != 0)
        return false;
    for (size_t i = 1; i < N; ++i)
        if (f[i].offset != after(f[i - 1].offset, f[i - 1].width, f[i].align))
            return false;
    return size == after(f[N - 1].offset, f[N - 1].width, align);
}

// A count of entries of `entry` bytes that must follow in the body.
inline bool take_count(Reader &r, size_t &count, size_t entry)
{
    int32_t n = 0;
    if (!r.i32(n))
        return false;
    if (n < 0 || size_t(n) > r.left() / entry)
        return r.refuse();
    count = size_t(n);
    return true;
}

// The same for an unsigned count word.
inline bool take_ucount(Reader &r, size_t &count, size_t entry)
{
    uint32_t n = 0;
    if (!r.u32(n))
        return false;
    if (n > r.left() / entry)
        return r.refuse();
    count = size_t(n);
    return true;
}

// Counted bytes: a length word, then that many bytes.
inline bool take_counted(Reader &r, Bytes &out, bool is_signed)
{
    size_t n = 0;
    return (is_signed ? take_count(r, n, 1) : take_ucount(r, n, 1)) && r.bytes(out, n);
}

inline bool fits_i32(size_t n) { return n <= size_t(INT32_MAX); }

inline bool put_counted(Writer &w, Bytes b)
{
    return fits_i32(b.size()) && w.u32(uint32_t(b.size())) && w.bytes(b);
}

template <class Entry>
bool take_list(Reader &r, size_t count, std::vector<Entry> &out)
{
    out.clear();
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        Entry e;
        if (!take(r, e))
            return false;
        out.push_back(e);
    }
    return true;
}

template <class Entry>
bool put_list(Writer &w, const std::vector<Entry> &in)
{
    for (const Entry &e : in)
        if (!put(w, e))
            return false;
    return true;
}

// A counted list: u32 count, then the entries.
template <class Entry>
bool take_counted_list(Reader &r, std::vector<Entry> &out)
{
    size_t n = 0;
    return take_ucount(r, n, Entry::kSize) && take_list(r, n, out);
}

template <class Entry>
bool put_counted_list(Writer &w, const std::vector<Entry> &in)
{
    return fits_i32(in.size()) && w.u32(uint32_t(in.size())) && put_list(w, in);
}

} // namespace qgs_wire

#endif
