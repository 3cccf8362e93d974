// The file-backed byte map: one file per generation, mapped shared. A new mapping is
// made before the old one goes, so a failed remap leaves the map as it was; the old one
// is unmapped at once, or retired while readers of this process may still use it.
// Files only ever grow and shrink in whole pages, and grown bytes get the fill pattern.
#include "SRMap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "sr_files.h"

namespace {

constexpr unsigned long long kMaxArea = 0xFFFFFFFFull; // areas use 32-bit offsets

unsigned int pagesFor(unsigned long long bytes)
{
    return bytes == 0 ? 1 : static_cast<unsigned int>((bytes - 1) / SRMap::PageSize + 1);
}

uintptr_t address(const char *p) { return reinterpret_cast<uintptr_t>(p); }

} // namespace

SRPersistentMap::SRPersistentMap(const SRString &base, unsigned int total)
    : SRMap(0), mapped_(false), writable_(true), current_(0), deleted_(false), name0_(base + ".0"),
      name1_(base + ".1"), keepReplaced_(false)
{
    bool has0 = sr_files::exists(name0_), has1 = sr_files::exists(name1_);
    if (!has0 && !has1) {
        for (const SRString *name : {&name0_, &name1_}) {
            int fd = sr_files::open(*name, O_RDWR | O_CREAT, 0644);
            if (fd < 0)
                throw SRException(sr_files::openError(errno));
            int rc = InitializePages(fd, 0, SEEK_SET, pagesFor(total));
            close(fd);
            if (rc != 0)
                throw SRException(rc);
        }
        return;
    }
    if (!has0 || !has1)
        throw SRException(SR_FILE_STAT_ERROR);
    // Files without write permission make the map read-only; a pair of which only one
    // file is writable is inconsistent.
    for (const SRString *name : {&name0_, &name1_}) {
        int fd = sr_files::open(*name, O_RDWR);
        if (fd < 0 && errno == EACCES) {
            if (name == &name1_ && writable_)
                throw SRException(SR_NO_PERMISSION);
            fd = sr_files::open(*name, O_RDONLY);
            if (fd < 0)
                throw SRException(SR_NO_PERMISSION);
            writable_ = false;
        } else if (fd < 0) {
            throw SRException(SR_FILE_OPEN_ERROR);
        }
        close(fd);
    }
}

SRPersistentMap::~SRPersistentMap()
{
    if (mapped_)
        munmap(map_, total_);
    releaseRetired();
    if (deleted_) {
        unlink(name0_);
        unlink(name1_);
    }
}

int SRPersistentMap::InitializePages(int fd, unsigned int offset, unsigned int whence, unsigned int pages)
{
    off_t pos = lseek(fd, static_cast<off_t>(offset), static_cast<int>(whence));
    if (pos < 0)
        return SR_FILE_LSEEK_ERROR;
    // The byte at file offset k is k modulo 256; a chunk of a multiple of 256 bytes keeps
    // that from one chunk to the next.
    unsigned long long left = static_cast<unsigned long long>(pages) * PageSize;
    unsigned char chunk[65536];
    for (size_t i = 0; i < sizeof chunk; ++i)
        chunk[i] = static_cast<unsigned char>((static_cast<unsigned long long>(pos) + i) & 0xFF);
    while (left > 0) {
        size_t n = static_cast<size_t>(std::min<unsigned long long>(left, sizeof chunk));
        int error = sr_files::pwriteAll(fd, chunk, n, pos);
        if (error == ENOSPC || error == EDQUOT)
            throw SRException(sr_code::kDiskFull);
        if (error != 0)
            return SR_FILE_WRITE_ERROR;
        pos += static_cast<off_t>(n);
        left -= n;
    }
    return 0;
}

int SRPersistentMap::stat(unsigned char generation, unsigned int &size) const
{
    unsigned long long bytes = 0;
    if (!sr_files::exists(fileName(generation), &bytes))
        return SR_FILE_STAT_ERROR;
    if (bytes > kMaxArea)
        return SR_MMAP_ERROR;
    size = static_cast<unsigned int>(bytes);
    return 0;
}

int SRPersistentMap::needsRemap(unsigned char generation, bool &remap) const
{
    unsigned int size = 0;
    int rc = stat(generation ? 1 : 0, size);
    if (rc != 0)
        return rc;
    remap = !mapped_ || current_ != (generation ? 1 : 0) || size != total_;
    return 0;
}

void SRPersistentMap::dropMapping()
{
    if (!mapped_)
        return;
    if (keepReplaced_)
        retired_.emplace_back(map_, total_);
    else
        munmap(map_, total_);
    mapped_ = false;
}

void SRPersistentMap::releaseRetired()
{
    for (auto &[addr, length] : retired_)
        munmap(addr, length);
    retired_.clear();
}

int SRPersistentMap::mapFile(const SRString &file, unsigned int length, bool writable)
{
    int fd = sr_files::open(file, writable ? O_RDWR : O_RDONLY);
    if (fd < 0)
        return errno == EACCES ? SR_NO_PERMISSION : SR_FILE_OPEN_ERROR;
    void *p = length == 0 ? MAP_FAILED
                          : mmap(nullptr, length, PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED)
        return SR_MMAP_ERROR;
    dropMapping();
    map_ = static_cast<char *>(p);
    total_ = length;
    mapped_ = true;
    return 0;
}

int SRPersistentMap::doReadMap(const SRString &file, unsigned int length) { return mapFile(file, length, writable_); }

int SRPersistentMap::doWriteMap(const SRString &file, unsigned int length) { return mapFile(file, length, true); }

// The file is remapped whenever its size differs from the mapping: another process may
// have grown it, or cut it back at its commit, and a mapping beyond the end of a file
// faults when touched.
int SRPersistentMap::beginRead(unsigned char generation)
{
    unsigned char g = generation ? 1 : 0;
    unsigned int size = 0;
    int rc = stat(g, size);
    if (rc != 0)
        return rc;
    if (mapped_ && g == current_ && size == total_)
        return 0;
    rc = doReadMap(fileName(g), size);
    if (rc == 0)
        current_ = g;
    return rc;
}

int SRPersistentMap::beginWrite(unsigned char generation)
{
    if (!writable_)
        return SR_NO_PERMISSION;
    unsigned char g = generation ? 1 : 0;
    unsigned int size = 0;
    int rc = stat(g, size);
    if (rc != 0)
        return rc;
    if (!(mapped_ && g == current_ && size == total_)) {
        rc = doWriteMap(fileName(g), size);
        if (rc != 0)
            return rc;
        current_ = g;
    }
    int fd = sr_files::open(fileName(g ? 0 : 1), O_RDWR);
    if (fd < 0)
        return errno == EACCES ? SR_NO_PERMISSION : SR_FILE_OPEN_ERROR;
    int error = sr_files::pwriteAll(fd, map_, total_, 0);
    // The copy must be durable before the key may name it.
    if (error == 0)
        error = sr_files::dataSync(fd);
    close(fd);
    if (error == ENOSPC || error == EDQUOT)
        throw SRException(sr_code::kDiskFull);
    return error == 0 ? 0 : SR_FILE_WRITE_ERROR;
}

int SRPersistentMap::commitWrite(unsigned char)
{
    if (!mapped_)
        return sr_code::kInternal;
    return msync(map_, total_, MS_SYNC) == 0 ? 0 : sr_code::kInternal;
}

int SRPersistentMap::increase(std::ptrdiff_t &displacement, unsigned int bytes)
{
    displacement = 0;
    if (!mapped_)
        return sr_code::kInternal;
    unsigned int pages = pagesFor(bytes);
    unsigned long long grown = static_cast<unsigned long long>(total_) + static_cast<unsigned long long>(pages) * PageSize;
    if (grown > kMaxArea)
        return SR_CANNOT_MALLOC;
    int fd = sr_files::open(fileName(current_), O_RDWR);
    if (fd < 0)
        return sr_files::openError(errno);
    // The new pages follow the mapped bytes, whatever lies beyond them in the file.
    int rc = InitializePages(fd, total_, SEEK_SET, pages);
    if (rc != 0) {
        close(fd);
        return rc;
    }
    void *p = mmap(nullptr, static_cast<size_t>(grown), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED)
        return sr_code::kInternal;
    char *old = map_;
    dropMapping();
    map_ = static_cast<char *>(p);
    total_ = static_cast<unsigned int>(grown);
    mapped_ = true;
    displacement = static_cast<std::ptrdiff_t>(address(map_) - address(old));
    return 0;
}

int SRPersistentMap::truncateTo(unsigned int bytes, unsigned char generation)
{
    if (bytes == 0 || bytes > total_)
        return 0;
    unsigned long long length = (static_cast<unsigned long long>(bytes) / PageSize + 1) * PageSize;
    unsigned char g = generation ? 1 : 0;
    int fd = sr_files::open(fileName(g), O_WRONLY);
    if (fd < 0)
        return sr_code::kInternal;
    // Only ever cut: a file is never extended here, so every byte in it stays either
    // written by the table or the fill pattern.
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return sr_code::kInternal;
    }
    if (length < static_cast<unsigned long long>(st.st_size) && ftruncate(fd, static_cast<off_t>(length)) != 0) {
        int error = errno;
        close(fd);
        if (error == ENOSPC || error == EDQUOT)
            throw SRException(sr_code::kDiskFull);
        return sr_code::kInternal;
    }
    close(fd);
    if (mapped_ && g == current_ && length < total_) {
        munmap(map_ + length, total_ - length);
        total_ = static_cast<unsigned int>(length);
    }
    return 0;
}

void SRPersistentMap::markDeleted() { deleted_ = true; }
