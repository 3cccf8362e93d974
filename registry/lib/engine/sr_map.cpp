// The byte map base (offset addressing, growth on demand, the pages a write changes, the
// dump) and the in-memory map of transient tables, which keeps the old bytes of every
// page a change touches so that a failed change can be rolled back like a persistent one.
#include "SRMap.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "sr_internal.h"

// Constant-initialised, so that code run before this library's initialisers still sees a
// usable size; set from the system as the library is loaded.
unsigned int SRMap::PageSize = 4096;

namespace {
__attribute__((constructor(101))) void setPageSize()
{
    long size = sysconf(_SC_PAGESIZE);
    if (size >= 256 && size % 256 == 0)
        SRMap::PageSize = static_cast<unsigned int>(size);
}
} // namespace

SRMap::SRMap(unsigned int total) : map_(nullptr), total_(total) {}

SRMap::~SRMap() = default;

int SRMap::set(unsigned int offset, const void *source, unsigned int length, std::ptrdiff_t &displacement,
               unsigned char sourceInMap, unsigned char overlapping)
{
    displacement = 0;
    unsigned long long end = static_cast<unsigned long long>(offset) + length;
    if (end > 0xFFFFFFFFull)
        return SR_CANNOT_MALLOC; // an area is addressed by 32-bit offsets
    const char *from = static_cast<const char *>(source);
    if (end > total_) {
        // A source in this area is kept as an offset: the area may move as it grows.
        size_t sourceOffset = sourceInMap ? static_cast<size_t>(from - map_) : 0;
        int rc = increase(displacement, static_cast<unsigned int>(end - total_));
        if (rc != 0)
            return rc;
        if (sourceInMap)
            from = map_ + sourceOffset;
    }
    if (length == 0)
        return 0;
    changing(offset, length);
    if (overlapping)
        std::memmove(locate(offset), from, length);
    else
        std::memcpy(locate(offset), from, length);
    return 0;
}

// A copy within the area: the source must lie in it, the target may grow it.
void SRMap::copyWithin(unsigned int to, unsigned int from, unsigned int length, unsigned char overlapping)
{
    if (!contains(from, length))
        throw SRException(sr_code::kInternal);
    std::ptrdiff_t displacement;
    int rc = set(to, locate(from), length, displacement, 1, overlapping);
    if (rc != 0)
        throw SRException(rc);
}

void SRMap::startNoting()
{
    for (unsigned int page : changed_)
        changedBits_[page / 64] &= ~(std::uint64_t{1} << (page % 64));
    changed_.clear();
    tracking_ = true;
}

void SRMap::stopNoting()
{
    startNoting();
    tracking_ = false;
}

void SRMap::notePages(unsigned int offset, unsigned int length)
{
    const unsigned int first = offset / PageSize;
    const unsigned int last = static_cast<unsigned int>((static_cast<unsigned long long>(offset) + length - 1) / PageSize);
    if (changedBits_.size() <= last / 64)
        changedBits_.resize(last / 64 + 1, 0);
    for (unsigned int page = first; page <= last; ++page) {
        std::uint64_t &word = changedBits_[page / 64];
        const std::uint64_t bit = std::uint64_t{1} << (page % 64);
        if (word & bit)
            continue;
        firstChange(page);
        word |= bit;
        changed_.push_back(page);
    }
}

void SRMap::copy(unsigned int to, unsigned int from, unsigned int length) { copyWithin(to, from, length, 0); }

void SRMap::move(unsigned int to, unsigned int from, unsigned int length) { copyWithin(to, from, length, 1); }

void SRMap::dump() const
{
    std::printf("length(%u) map : \n", total_);
    if (map_)
        DumpStorage(map_, total_, 16);
}

std::string sr_internal::FormatStorage(const void *data, unsigned int length, unsigned int wordsPerLine)
{
    const unsigned char *p = static_cast<const unsigned char *>(data);
    unsigned int perLine = wordsPerLine ? wordsPerLine * 4 : 4;
    std::string text;
    char piece[32];
    for (unsigned int line = 0; line < length; line += perLine) {
        std::snprintf(piece, sizeof piece, "%p ", static_cast<const void *>(p + line));
        text += piece;
        for (unsigned int i = 0; i < perLine && line + i < length; ++i) {
            std::snprintf(piece, sizeof piece, i % 4 == 3 ? "%.2x " : "%.2x", p[line + i]);
            text += piece;
        }
        text += '\n';
    }
    return text;
}

void SRMap::DumpStorage(const void *data, unsigned int length, unsigned int wordsPerLine)
{
    std::fputs(sr_internal::FormatStorage(data, length, wordsPerLine).c_str(), stdout);
}

SRTransientMap::SRTransientMap(unsigned int total) : SRMap(total), writing_(false), savedTotal_(0), capacity_(0)
{
    // Zeroed, like every byte it grows by: flat copies of the area never carry garbage.
    map_ = static_cast<char *>(std::calloc(total ? total : 1, 1));
    if (!map_)
        throw SRException(SR_CANNOT_MALLOC);
    capacity_ = total ? total : 1;
}

SRTransientMap::~SRTransientMap() { std::free(map_); }

// Room for `bytes`, reserved in steps that grow with the area, so that appending a value
// at a time costs no copy of the whole area each time.
int SRTransientMap::reserve(unsigned long long bytes)
{
    if (bytes <= capacity_)
        return 0;
    unsigned long long room = std::max<unsigned long long>(bytes, capacity_ + capacity_ / 2);
    room = std::min<unsigned long long>(std::max(room, bytes), 0xFFFFFFFFull);
    char *grown = static_cast<char *>(std::realloc(map_, static_cast<size_t>(room)));
    if (!grown)
        return SR_CANNOT_MALLOC;
    map_ = grown;
    capacity_ = static_cast<size_t>(room);
    return 0;
}

int SRTransientMap::increase(std::ptrdiff_t &displacement, unsigned int bytes)
{
    unsigned long long size = static_cast<unsigned long long>(total_) + bytes;
    if (size > 0xFFFFFFFFull)
        throw SRException(SR_CANNOT_MALLOC);
    char *old = map_;
    if (reserve(size ? size : 1) != 0)
        throw SRException(SR_CANNOT_MALLOC);
    displacement = static_cast<std::ptrdiff_t>(reinterpret_cast<uintptr_t>(map_) - reinterpret_cast<uintptr_t>(old));
    std::memset(map_ + total_, 0, static_cast<size_t>(size - total_));
    total_ = static_cast<unsigned int>(size);
    return 0;
}

int SRTransientMap::truncateTo(unsigned int bytes, unsigned char)
{
    if (bytes == 0 || bytes > total_)
        return 0;
    char *shrunk = static_cast<char *>(std::realloc(map_, bytes));
    if (!shrunk)
        throw SRException(SR_CANNOT_MALLOC);
    map_ = shrunk;
    total_ = bytes;
    capacity_ = bytes;
    return 0;
}

int SRTransientMap::beginRead(unsigned char) { return 0; }

int SRTransientMap::beginWrite(unsigned char)
{
    saved_.clear();
    savedBytes_.clear(); // its room stays for the next write
    savedTotal_ = total_;
    writing_ = true;
    startNoting();
    return 0;
}

// The bytes a page held when the write began; bytes beyond the old end need no copy,
// the area is cut back to it.
void SRTransientMap::firstChange(unsigned int page)
{
    const unsigned long long start = static_cast<unsigned long long>(page) * PageSize;
    if (!writing_ || start >= savedTotal_)
        return;
    const unsigned int end = static_cast<unsigned int>(std::min<unsigned long long>(start + PageSize, savedTotal_));
    const size_t at = savedBytes_.size();
    savedBytes_.insert(savedBytes_.end(), map_ + start, map_ + end);
    saved_.push_back({page, at, end - static_cast<size_t>(start)});
}

int SRTransientMap::commitWrite(unsigned char)
{
    saved_.clear();
    savedBytes_.clear();
    writing_ = false;
    stopNoting();
    return 0;
}

void SRTransientMap::restoreSaved()
{
    if (!writing_)
        return;
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
        std::memcpy(map_ + static_cast<size_t>(it->page) * PageSize, savedBytes_.data() + it->at, it->length);
    if (total_ > savedTotal_)
        total_ = savedTotal_; // the room stays reserved
    saved_.clear();
    savedBytes_.clear();
    writing_ = false;
    stopNoting();
}

void SRTransientMap::markDeleted() {}
