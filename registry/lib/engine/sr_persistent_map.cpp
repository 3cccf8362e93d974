// The file-backed byte map: one file per generation, mapped privately and changed only
// with pwrite, so that a commit writes exactly the pages it changed and the generation
// the key names is never touched. A change is made in the other generation's mapping
// (its pages become private copies as they change); the commit writes those pages to the
// file, syncs it once and drops the private copies. The pages the other file lacks after
// a commit are remembered, so the next change copies only those.
// Files only ever grow and shrink in whole pages, and grown bytes get the fill pattern.
#include "SRMap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "sr_files.h"
#include "sr_internal.h"

namespace {

constexpr unsigned long long kMaxArea = 0xFFFFFFFFull; // areas use 32-bit offsets

// The fill pattern: a byte grown into a file at offset k is k modulo 256.
constexpr unsigned char FillByte(unsigned long long offset) { return static_cast<unsigned char>(offset & 0xFF); }

unsigned int pagesFor(unsigned long long bytes)
{
    return bytes == 0 ? 1 : static_cast<unsigned int>((bytes - 1) / SRMap::PageSize + 1);
}

uintptr_t address(const char *p) { return reinterpret_cast<uintptr_t>(p); }

SRPersistentMap::FileState stateOf(const struct stat &st)
{
    SRPersistentMap::FileState f;
    f.device = st.st_dev;
    f.inode = st.st_ino;
    f.size = static_cast<unsigned long long>(st.st_size);
    f.changedSeconds = st.st_ctim.tv_sec;
    f.changedNanoseconds = st.st_ctim.tv_nsec;
    return f;
}

// The code of a failed write: SRException 666 for a full file system.
int writeFailure(int error)
{
    if (error == ENOSPC || error == EDQUOT)
        throw SRException(sr_code::kDiskFull);
    return SR_FILE_WRITE_ERROR;
}

// Calls f(first, count) for each run of adjacent pages below `limit`, in order.
template <typename F> void forEachRun(std::vector<unsigned int> pages, unsigned int limit, F f)
{
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    for (size_t i = 0; i < pages.size() && pages[i] < limit;) {
        size_t j = i + 1;
        while (j < pages.size() && pages[j] == pages[j - 1] + 1 && pages[j] < limit)
            ++j;
        f(pages[i], pages[j - 1] - pages[i] + 1);
        i = j;
    }
}

} // namespace

SRPersistentMap::SRPersistentMap(const SRString &base, unsigned int total)
    : SRMap(0), mapped_(false), writable_(true), current_(0), deleted_(false), name0_(base + ".0"),
      name1_(base + ".1"), keepReplaced_(false), keepsBoth_(false), writing_(false), from_(0), fd_(-1),
      fileChanged_(false)
{
    bool has0 = sr_files::exists(name0_), has1 = sr_files::exists(name1_);
    if (!has0 && !has1) {
        for (const SRString *name : {&name0_, &name1_}) {
            int fd = sr_files::open(*name, O_RDWR | O_CREAT, 0644);
            if (fd < 0)
                throw SRException(sr_files::openError(errno));
            int rc;
            try {
                rc = InitializePages(fd, 0, SEEK_SET, pagesFor(total));
            } catch (...) {
                close(fd);
                throw;
            }
            close(fd);
            if (rc != 0)
                throw SRException(rc);
        }
        // Written, not synced: the first commit that turns a key to either file syncs it,
        // whether or not the commit changes it.
        unsynced_[0] = unsynced_[1] = true;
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
    closeTarget();
    for (unsigned char g : {0, 1})
        dropKept(g);
    for (Slot &slot : slots_)
        if (slot.address)
            munmap(slot.address, slot.size);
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
    // A chunk of a multiple of 256 bytes keeps the fill pattern from one chunk to the next.
    unsigned long long left = static_cast<unsigned long long>(pages) * PageSize;
    unsigned char chunk[65536];
    for (size_t i = 0; i < sizeof chunk; ++i)
        chunk[i] = FillByte(static_cast<unsigned long long>(pos) + i);
    while (left > 0) {
        size_t n = static_cast<size_t>(std::min<unsigned long long>(left, sizeof chunk));
        int error = sr_files::pwriteAll(fd, chunk, n, pos);
        if (error != 0)
            return writeFailure(error);
        pos += static_cast<off_t>(n);
        left -= n;
    }
    return 0;
}

// The descriptor kept from an earlier open of generation g's file, while that file still
// has its name (a file set is replaced, under the table's write lock, by unlinking or
// renaming over its files): a commit then costs no look-up by name. -1 when none is kept.
int SRPersistentMap::keptFile(unsigned char g, FileState &file) const
{
    if (kept_[g] < 0)
        return -1;
    unsigned links = 0;
    if (lookAt(kept_[g], nullptr, file, &links) && links > 0)
        return kept_[g];
    dropKept(g);
    return -1;
}

// The state of the file open on fd (with -1: at path, a link not followed).
bool SRPersistentMap::lookAt(int fd, const char *path, FileState &file, unsigned *links) const
{
    if (timeless_) {
        sr_files::Identity id;
        if (!sr_files::identify(fd, path, id))
            return false;
        file = FileState{};
        file.device = id.device;
        file.inode = id.inode;
        file.size = id.size;
        if (links)
            *links = id.links;
        return true;
    }
    struct stat st;
    if ((fd >= 0 ? fstat(fd, &st) : lstat(path, &st)) != 0)
        return false;
    file = stateOf(st);
    if (links)
        *links = static_cast<unsigned>(st.st_nlink);
    return true;
}

bool SRPersistentMap::keep(unsigned char g, int fd) const
{
    if (kept_[g] >= 0 || !sr_files::KeptDataFiles().take())
        return false;
    kept_[g] = fd;
    return true;
}

void SRPersistentMap::dropKept(unsigned char g) const
{
    if (kept_[g] < 0)
        return;
    close(kept_[g]);
    kept_[g] = -1;
    sr_files::KeptDataFiles().give();
}

void SRPersistentMap::closeTarget()
{
    if (fd_ >= 0 && fd_ != kept_[0] && fd_ != kept_[1])
        close(fd_);
    fd_ = -1;
}

int SRPersistentMap::stat(unsigned char generation, FileState &file) const
{
    FileState now;
    if (keptFile(generation ? 1 : 0, now) < 0 && !lookAt(-1, fileName(generation), now))
        return SR_FILE_STAT_ERROR;
    if (now.size > kMaxArea)
        return SR_MMAP_ERROR;
    file = now;
    return 0;
}

int SRPersistentMap::needsRemap(unsigned char generation, bool &remap) const
{
    unsigned char g = generation ? 1 : 0;
    FileState file;
    int rc = stat(g, file);
    if (rc != 0)
        return rc;
    const Slot &slot = slots_[g];
    remap = !mapped_ || current_ != g || !slot.address || !slot.file.sameFile(file) || file.size != slot.size;
    return 0;
}

void SRPersistentMap::dropSlot(unsigned char g)
{
    Slot &slot = slots_[g];
    if (!slot.address)
        return;
    if (keepReplaced_)
        retired_.emplace_back(slot.address, slot.size);
    else
        munmap(slot.address, slot.size);
    slot = Slot{};
    if (current_ == g)
        mapped_ = false;
}

void SRPersistentMap::releaseRetired()
{
    for (auto &[addr, length] : retired_)
        munmap(addr, length);
    retired_.clear();
}

void SRPersistentMap::showSlot(unsigned char g)
{
    current_ = g;
    map_ = slots_[g].address;
    total_ = slots_[g].size;
    mapped_ = map_ != nullptr;
}

// Maps the file open on fd as generation g's slot (its state as given); the slot's old
// mapping goes only once the new one exists.
int SRPersistentMap::mapSlot(unsigned char g, int fd, const FileState &file, bool forChanges)
{
    if (file.size == 0 || file.size > kMaxArea)
        return SR_MMAP_ERROR;
    // Only the generation a change is made in is mapped writable: a reader's mapping
    // costs no commit charge, and a stray write to it faults.
    void *p = mmap(nullptr, static_cast<size_t>(file.size), PROT_READ | (forChanges ? PROT_WRITE : 0), MAP_PRIVATE,
                   fd, 0);
    if (p == MAP_FAILED)
        return SR_MMAP_ERROR;
    dropSlot(g);
    slots_[g].address = static_cast<char *>(p);
    slots_[g].size = static_cast<unsigned int>(file.size);
    slots_[g].file = file;
    slots_[g].writable = forChanges;
    return 0;
}

// The file is remapped whenever it is another file or its size differs from the mapping:
// another process may have grown it, or cut it back at its commit, and a mapping beyond
// the end of a file faults when touched.
int SRPersistentMap::beginRead(unsigned char generation)
{
    unsigned char g = generation ? 1 : 0;
    FileState file;
    int rc = stat(g, file);
    if (rc != 0)
        return rc;
    Slot &slot = slots_[g];
    if (!slot.address || !slot.file.sameFile(file) || slot.size != file.size) {
        FileState opened;
        int fd = keptFile(g, opened);
        bool own = false;
        if (fd < 0) {
            fd = sr_files::open(fileName(g), writable_ ? O_RDWR : O_RDONLY);
            if (fd < 0)
                return errno == EACCES ? SR_NO_PERMISSION : SR_FILE_OPEN_ERROR;
            if (!lookAt(fd, nullptr, opened)) {
                close(fd);
                return SR_FILE_STAT_ERROR;
            }
            own = !keep(g, fd);
        }
        rc = mapSlot(g, fd, opened, false);
        if (own)
            close(fd);
        if (rc != 0)
            return rc;
    } else {
        slot.file = file;
    }
    // A reader keeps one generation mapped; a writer keeps both, the other being the one
    // its next change goes to.
    if (!keepsBoth_)
        dropSlot(g ? 0 : 1);
    showSlot(g);
    return 0;
}

int SRPersistentMap::failWrite(int rc)
{
    closeTarget();
    if (fileChanged_)
        lag_.known = false;
    fileChanged_ = mustSync_ = false;
    resized_ = false;
    levelled_.clear();
    through_.clear();
    showSlot(from_);
    return rc;
}

// The written generation's file, opened when first needed: it must still be the file
// whose state the write began with. A descriptor kept is that file: the write began
// with its state.
int SRPersistentMap::openTarget()
{
    if (fd_ >= 0)
        return 0;
    const unsigned char to = to_;
    if (kept_[to] >= 0) {
        fd_ = kept_[to];
        return 0;
    }
    fd_ = sr_files::open(fileName(to), O_RDWR);
    if (fd_ < 0)
        return errno == EACCES ? SR_NO_PERMISSION : SR_FILE_OPEN_ERROR;
    FileState opened;
    if (!lookAt(fd_, nullptr, opened) || !opened.sameFile(target_)) {
        closeTarget();
        return SR_FILE_OPEN_ERROR; // replaced meanwhile
    }
    keep(to, fd_);
    return 0;
}

int SRPersistentMap::beginWrite(unsigned char generation)
{
    if (!writable_)
        return SR_NO_PERMISSION;
    if (writing_)
        return sr_code::kInternal;
    if (inPlace_ && deferSyncs_)
        return beginWriteInPlace(generation ? 1 : 0);
    const unsigned char from = generation ? 1 : 0, to = from ? 0 : 1;
    keepsBoth_ = true;
    FileState target;
    int rc = stat(to, target);
    if (rc != 0)
        return rc;
    rc = beginRead(from);
    if (rc != 0)
        return rc;
    from_ = from;
    to_ = to;
    writesInPlace_ = false;
    fileChanged_ = false;
    resized_ = false;
    target_ = target;
    const Slot &source = slots_[from];
    // The pages the other file lacks are known only when nothing has touched either file
    // since this map's last write: the same files, sizes and change times. Both files
    // count: a commit of another writer writes only the areas it changes, so one file of
    // an area may change while the other stays as it was.
    bool known = lag_.known && lag_.mapped == from && lag_.mappedFile == source.file && lag_.otherFile == target;
    // Where the files are looked at without their times, another writer's pages of the
    // same size show only in the first pages.
    if (traced_) {
        othersWrote_ = !known || !firstPagesAsLeft(from, to, target);
        known = !othersWrote_;
        if (othersWrote_)
            settled_[0].known = settled_[1].known = false;
    }
    // A writer killed before its sync (or a write of this map's whose sync failed) may
    // have left pages in the target that are not durable yet, and a page that already
    // holds what it should is not written again: unless this map knows the file holds
    // nothing of the kind, the file is synced whatever the write does.
    // So is a file this map made and has not synced yet (fill pattern only, which no
    // commit need change).
    mustSync_ = !known || unsynced_[to];
    const unsigned long long size = source.size;
    const unsigned long long common = std::min(size, target.size);
    try {
        if ((target.size != size || mustSync_) && (rc = openTarget()) != 0)
            return failWrite(rc);
        if (target.size > size) {
            if (int error = sr_files::truncate(fd_, static_cast<off_t>(size)))
                return failWrite(writeFailure(error));
            fileChanged_ = resized_ = true;
        } else if (target.size < size) {
            fileChanged_ = resized_ = true;
            if (int error = sr_files::pwriteAll(fd_, source.address + common, static_cast<size_t>(size - common),
                                                static_cast<off_t>(common)))
                return failWrite(writeFailure(error));
        }
    } catch (...) {
        failWrite(0);
        throw;
    }
    Slot &slot = slots_[to];
    FileState resized = target;
    resized.size = size;
    if (!slot.address || !slot.writable || !slot.file.sameFile(target) || slot.size != size) {
        if ((rc = openTarget()) != 0 || (rc = mapSlot(to, fd_, resized, true)) != 0)
            return failWrite(rc);
    }
    // Level with the generation the change begins from, in memory: the pages that differ
    // become private copies, written to the file with the change.
    levelled_.clear();
    through_.clear();
    const unsigned int commonPages = static_cast<unsigned int>(common / PageSize);
    auto level = [&](unsigned int page) {
        const size_t at = static_cast<size_t>(page) * PageSize;
        if (!known && std::memcmp(slot.address + at, source.address + at, PageSize) == 0)
            return;
        std::memcpy(slot.address + at, source.address + at, PageSize);
        levelled_.push_back(page);
    };
    if (known) {
        for (unsigned int page : lag_.pages)
            if (page < commonPages)
                level(page);
    } else {
        for (unsigned int page = 0; page < commonPages; ++page)
            level(page);
    }
    showSlot(to);
    startNoting();
    writing_ = true;
    return 0;
}

// The change goes to generation g's own mapping, made writable (its pages become private
// copies as they change), and its changed pages over g's file at the commit.
int SRPersistentMap::beginWriteInPlace(unsigned char g)
{
    FileState file;
    int rc = stat(g, file);
    if (rc != 0)
        return rc;
    from_ = to_ = g;
    writesInPlace_ = true;
    fileChanged_ = resized_ = mustSync_ = false;
    target_ = file;
    levelled_.clear();
    through_.clear();
    // Nothing tells what the other generation lacks from here on, nor what another
    // writer did (the set's other maps forget their files too).
    lag_.known = false;
    othersWrote_ = true;
    settled_[g].known = false;
    Slot &slot = slots_[g];
    if (!slot.address || !slot.writable || !slot.file.sameFile(file) || slot.size != file.size) {
        if ((rc = openTarget()) != 0 || (rc = mapSlot(g, fd_, file, true)) != 0) {
            closeTarget();
            return rc;
        }
    }
    showSlot(g);
    startNoting();
    writing_ = true;
    return 0;
}

// Every writer of a traced set changes this map's first page in each commit and writes
// it before anything else: while both first pages are as this map's last write left
// them, nobody else has written either generation since (sizes and files aside, which
// are compared too). Two equal first pages could not tell another writer's levelled
// copy from this map's, so they count as unknown.
void SRPersistentMap::keepFirstPages()
{
    for (unsigned char g : {0, 1})
        if (!slots_[g].address || slots_[g].size < PageSize) {
            firstPages_[0].clear();
            firstPages_[1].clear();
            return;
        }
    for (unsigned char g : {0, 1})
        firstPages_[g].assign(slots_[g].address, slots_[g].address + PageSize);
    if (std::memcmp(firstPages_[0].data(), firstPages_[1].data(), PageSize) == 0)
        firstPages_[0].clear();
}

bool SRPersistentMap::firstPagesAsLeft(unsigned char from, unsigned char to, const FileState &target) const
{
    const Slot &other = slots_[to];
    if (!other.address || !other.file.sameFile(target) || other.size != target.size)
        return false;
    for (unsigned char g : {from, to})
        if (firstPages_[g].size() != PageSize || !slots_[g].address || slots_[g].size < PageSize ||
            std::memcmp(slots_[g].address, firstPages_[g].data(), PageSize) != 0)
            return false;
    return true;
}

// The pages a write puts in its file: those levelled and those the change touched.
std::vector<unsigned int> SRPersistentMap::writtenPages() const
{
    std::vector<unsigned int> pages = changedPages();
    pages.insert(pages.end(), levelled_.begin(), levelled_.end());
    return pages;
}

int SRPersistentMap::writeChanges()
{
    if (!writing_)
        return sr_code::kInternal;
    std::vector<unsigned int> pages = writtenPages();
    if (pages.empty() && !fileChanged_)
        return 0;
    int rc = openTarget();
    if (rc != 0)
        return rc;
    // Runs of adjacent pages go in one write each.
    forEachRun(pages, total_ / PageSize, [&](unsigned int first, unsigned int count) {
        if (rc != 0)
            return;
        const size_t at = static_cast<size_t>(first) * PageSize;
        fileChanged_ = true;
        if (int error = sr_files::pwriteAll(fd_, map_ + at, static_cast<size_t>(count) * PageSize, static_cast<off_t>(at)))
            rc = writeFailure(error);
    });
    if (rc == 0 && fileChanged_)
        sr_internal::reach(sr_internal::kDataWritten);
    return rc;
}

int SRPersistentMap::descriptorToSync(bool *settled)
{
    if (!writing_ || !(fileChanged_ || mustSync_) || fd_ < 0)
        return -1;
    if (deferSyncs_) {
        unsynced_[current_] = true;
        return -1;
    }
    // Growing or cutting the file changes its metadata, and so does another writer's
    // commit since this map's last, or writing into a block not yet allocated and
    // written: only then is a sync of the file itself needed.
    settledBefore_ = !resized_ && settled_[current_].known && settled_[current_].file == target_;
    if (settled)
        *settled = settledBefore_;
    return fd_;
}

void SRPersistentMap::noteSynced()
{
    unsynced_[current_] = false;
    Settled &s = settled_[current_];
    // Overwriting written blocks in place keeps them so: where that lasts, only the
    // file's new change time is taken, when the write ends.
    if (settledBefore_ && s.lasting) {
        s.refresh = true;
        return;
    }
    FileState now;
    s.known = fd_ >= 0 && lookAt(fd_, nullptr, now) && sr_files::overwritesInPlace(fd_, now.size, &s.lasting);
    s.refresh = false;
    if (s.known)
        s.file = now;
}

int SRPersistentMap::commitWrite(unsigned char)
{
    int rc = writeChanges();
    if (rc != 0)
        return rc;
    int fd = descriptorToSync();
    if (fd < 0)
        return 0;
    if (int error = sr_files::dataSync(fd))
        return writeFailure(error);
    unsynced_[current_] = false;
    noteSynced();
    return 0;
}

int SRPersistentMap::syncMapped()
{
    if (!mapped_ || !unsynced_[current_])
        return 0;
    int fd = sr_files::open(fileName(current_), O_RDWR);
    if (fd < 0)
        return SR_FILE_OPEN_ERROR;
    FileState now;
    int error = !lookAt(fd, nullptr, now) || !now.sameFile(slots_[current_].file) ? EIO : sr_files::dataSync(fd);
    close(fd);
    if (error != 0)
        return writeFailure(error);
    unsynced_[current_] = false;
    return 0;
}

void SRPersistentMap::startWritingMapped()
{
    if (!mapped_ || !unsynced_[current_])
        return;
    int fd = sr_files::open(fileName(current_), O_RDONLY);
    if (fd < 0)
        return; // syncMapped reports it
    sr_files::startWriting(fd);
    close(fd);
}

void SRPersistentMap::endWrite(bool committed)
{
    if (!writing_)
        return;
    const unsigned char to = current_;
    // The private copies go, a run of pages at a time: the mapping shows the file again
    // (written, when committed).
    forEachRun(writtenPages(), total_ / PageSize, [&](unsigned int first, unsigned int count) {
        madvise(map_ + static_cast<size_t>(first) * PageSize, static_cast<size_t>(count) * PageSize, MADV_DONTNEED);
    });
    // A cancelled write in place only ever grew the valid generation's file (it cuts at
    // the commit alone): it is cut back, with the mapping, to the size it had.
    if (writesInPlace_ && !committed && resized_ && fd_ >= 0 && target_.size < total_) {
        sr_files::truncate(fd_, static_cast<off_t>(target_.size));
        Slot &slot = slots_[to];
        munmap(slot.address + target_.size, static_cast<size_t>(slot.size - target_.size));
        slot.size = static_cast<unsigned int>(target_.size);
        slot.file.size = target_.size;
        showSlot(to);
    }
    const std::vector<unsigned int> &changed = changedPages();
    bool stated = true;
    FileState now = target_;
    // Looked at without its times, the file is the one the write began with (the
    // descriptor was checked to be it), at the size this map made it: no look is needed.
    // A write that changed the file and was then not committed leaves it looked at.
    if (timeless_ && (committed || !fileChanged_))
        now.size = slots_[to].size;
    else if (fd_ >= 0)
        stated = lookAt(fd_, nullptr, now);
    Settled &settled = settled_[to];
    if (settled.refresh)
        settled.known = stated && now.sameFile(settled.file) && now.size == settled.file.size;
    if (settled.refresh && settled.known)
        settled.file = now;
    settled.refresh = false;
    if (writesInPlace_) {
        if (stated)
            slots_[to].file = now;
        lag_.known = false;
        firstPages_[0].clear();
        firstPages_[1].clear();
    } else if (committed && stated) {
        slots_[to].file = now;
        lag_.known = true;
        lag_.mapped = to;
        lag_.mappedFile = slots_[to].file;
        lag_.otherFile = slots_[from_].file;
        lag_.pages = changed;
        lag_.pages.insert(lag_.pages.end(), through_.begin(), through_.end());
        if (traced_)
            keepFirstPages();
    } else if (!committed && stated && !fileChanged_) {
        // The file was not written: it still lacks what it lacked, levelled or not.
        lag_.known = true;
        lag_.mapped = from_;
        lag_.mappedFile = slots_[from_].file;
        lag_.otherFile = now;
        lag_.pages = levelled_;
        if (traced_)
            keepFirstPages();
    } else {
        lag_.known = false;
    }
    closeTarget();
    settledBefore_ = false;
    writing_ = false;
    writesInPlace_ = false;
    mustSync_ = false;
    fileChanged_ = false;
    resized_ = false;
    levelled_.clear();
    through_.clear();
    stopNoting();
    if (!committed)
        showSlot(from_);
}

int SRPersistentMap::setThrough(unsigned int offset, const void *source, unsigned int length)
{
    std::ptrdiff_t displacement;
    // In place, the file is the valid generation's: only the commit writes it.
    if (!writing_ || !mapped_ || length == 0 || writesInPlace_)
        return set(offset, source, length, displacement, 0, 0);
    const unsigned long long end = static_cast<unsigned long long>(offset) + length;
    if (end > kMaxArea)
        return SR_CANNOT_MALLOC;
    // The size set() would grow the area to: whole pages up to the end.
    const unsigned long long grown = end > total_ ? total_ + static_cast<unsigned long long>(pagesFor(
                                                                  static_cast<unsigned int>(end - total_))) *
                                                                  PageSize
                                                  : total_;
    if (int rc = openTarget())
        return rc;
    const unsigned int oldPages = total_ / PageSize;
    const unsigned int first = std::min(offset, total_) / PageSize;
    const unsigned int last = static_cast<unsigned int>((end - 1) / PageSize);
    const char *from = static_cast<const char *>(source);
    std::vector<bool> levelled(oldPages, false); // looked up for every page copied
    for (unsigned int page : levelled_)
        if (page < oldPages)
            levelled[page] = true;
    auto privatePage = [&](unsigned int page) { return page < oldPages && (noted(page) || levelled[page]); };
    // The bytes of [at, to) that the source does not give, as the area will hold them:
    // what it holds, or the fill pattern where it grows.
    std::vector<char> around;
    auto writeAround = [&](unsigned long long at, unsigned long long to) {
        if (at >= to)
            return 0;
        around.resize(static_cast<size_t>(to - at));
        for (unsigned long long k = at; k < to; ++k)
            around[k - at] = k < total_ ? map_[k] : static_cast<char>(FillByte(k));
        return sr_files::pwriteAll(fd_, around.data(), around.size(), static_cast<off_t>(at));
    };
    for (unsigned int page = first; page <= last;) {
        if (privatePage(page)) {
            ++page;
            continue;
        }
        unsigned int next = page + 1;
        while (next <= last && !privatePage(next))
            ++next;
        const unsigned long long at = static_cast<unsigned long long>(page) * PageSize;
        const unsigned long long to = static_cast<unsigned long long>(next) * PageSize;
        const unsigned long long lo = std::max<unsigned long long>(at, offset), hi = std::min(to, end);
        fileChanged_ = true;
        int error = writeAround(at, lo);
        if (error == 0 && lo < hi)
            error = sr_files::pwriteAll(fd_, from + (lo - offset), static_cast<size_t>(hi - lo), static_cast<off_t>(lo));
        if (error == 0)
            error = writeAround(hi, to);
        if (error != 0)
            return writeFailure(error);
        for (unsigned int p = page; p < next; ++p)
            through_.push_back(p);
        page = next;
    }
    if (grown > total_) {
        resized_ = true;
        void *p = mremap(map_, total_, static_cast<size_t>(grown), MREMAP_MAYMOVE);
        if (p == MAP_FAILED)
            return sr_code::kInternal;
        Slot &slot = slots_[current_];
        slot.address = static_cast<char *>(p);
        slot.size = static_cast<unsigned int>(grown);
        slot.file.size = grown;
        showSlot(current_);
    }
    // Pages with a private copy take their bytes in memory, as set() gives them.
    for (unsigned int page = first; page <= last && page < oldPages; ++page) {
        if (!privatePage(page))
            continue;
        const unsigned long long at = std::max<unsigned long long>(offset, static_cast<unsigned long long>(page) * PageSize);
        const unsigned long long to = std::min<unsigned long long>(end, static_cast<unsigned long long>(page + 1) * PageSize);
        changing(static_cast<unsigned int>(at), static_cast<unsigned int>(to - at));
        std::memcpy(map_ + at, from + (at - offset), static_cast<size_t>(to - at));
    }
    return 0;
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
    // Only the generation being written grows; outside a write, the mapped one.
    if (writing_)
        if (int rc = openTarget())
            return rc;
    int fd = writing_ ? fd_ : sr_files::open(fileName(current_), O_RDWR);
    if (fd < 0)
        return sr_files::openError(errno);
    auto done = [&] {
        if (!writing_)
            close(fd);
    };
    int rc;
    try {
        // The new pages follow the mapped bytes, whatever lies beyond them in the file.
        rc = InitializePages(fd, total_, SEEK_SET, pages);
    } catch (...) {
        done();
        throw;
    }
    if (writing_)
        fileChanged_ = resized_ = true;
    if (rc != 0) {
        done();
        return rc;
    }
    // The private copies of changed pages move with the mapping.
    void *p = mremap(map_, total_, static_cast<size_t>(grown), MREMAP_MAYMOVE);
    done();
    if (p == MAP_FAILED)
        return sr_code::kInternal;
    char *old = map_;
    Slot &slot = slots_[current_];
    slot.address = static_cast<char *>(p);
    slot.size = static_cast<unsigned int>(grown);
    slot.file.size = grown;
    showSlot(current_);
    displacement = static_cast<std::ptrdiff_t>(address(map_) - address(old));
    return 0;
}

int SRPersistentMap::truncateTo(unsigned int bytes, unsigned char generation)
{
    if (bytes == 0 || bytes > total_)
        return 0;
    unsigned long long length = (static_cast<unsigned long long>(bytes) / PageSize + 1) * PageSize;
    unsigned char g = generation ? 1 : 0;
    const bool written = writing_ && g == current_;
    if (written)
        if (int rc = openTarget())
            return rc;
    int fd = written ? fd_ : sr_files::open(fileName(g), O_WRONLY);
    if (fd < 0)
        return sr_code::kInternal;
    // Only ever cut: a file is never extended here, so every byte in it stays either
    // written by the table or the fill pattern.
    FileState now;
    int rc = 0;
    if (!lookAt(fd, nullptr, now)) {
        rc = sr_code::kInternal;
    } else if (length < now.size) {
        if (int error = sr_files::truncate(fd, static_cast<off_t>(length))) {
            if (!written)
                close(fd);
            if (error == ENOSPC || error == EDQUOT)
                throw SRException(sr_code::kDiskFull);
            return sr_code::kInternal;
        }
        if (written)
            fileChanged_ = resized_ = true;
    }
    if (!written)
        close(fd);
    if (rc != 0)
        return rc;
    Slot &slot = slots_[g];
    if (slot.address && length < slot.size) {
        munmap(slot.address + length, slot.size - length);
        slot.size = static_cast<unsigned int>(length);
        slot.file.size = length;
        if (g == current_)
            showSlot(g);
    }
    return 0;
}

void SRPersistentMap::markDeleted() { deleted_ = true; }
