// The file-backed heap. Every offset read from the file is checked against the mapping
// before it is followed (the file may be damaged, or changed by another process), and
// alloc and free check everything they will touch before they change anything, so a
// damaged map is refused whole instead of being damaged further.
#include <CException.h>
#include <CMemMap.h>
#include <CTraceComponent.h>

#include <zt_safefile.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace kestiv_base {

namespace {

// Must stand at offset 0 for the constructor to accept an existing file as a map. initialise
// writes it once the fill pattern is on disk, so a creation cut short before that point is
// recognised by its pattern instead.
constexpr int32_t kMagic = 0x0AB00FE0;
constexpr int32_t kFree = INT32_MIN; // bit 31 of prev: the block is free
// Equals sizeof(Block), so any block, however small the request behind it, can hold the list
// fields once it is freed.
constexpr int32_t kMinBlock = 20;
constexpr unsigned int kGrowStep = 0x4000;

// Lies at offset 0 of the file. The user header follows at 56, then a chain of blocks that covers
// the rest without gaps. All links are offsets from the start of the mapping, so they stay valid
// wherever it is mapped, and 0 can mean "none" because no block can start there.
struct MapHeader {
    int32_t magic;
    int32_t freeHead;
    int32_t firstBlock;
    int32_t lastBlock;
    // Sum of the sizes of all free blocks, their 8-byte headers included. alloc, free and extend
    // must keep it in step with the list, since verify and check compare the two.
    int32_t freeSize;
    int32_t reserved20[3];
    int32_t reserved32;
    int32_t reserved36[2];
    int32_t reserved44; // 0 again whenever an allocation takes a whole free block
    int32_t reserved48;
    // Offset of the block being freed while free relinks its neighbours, 0 otherwise.
    int32_t releasing;
};
static_assert(sizeof(MapHeader) == 56);
static_assert(offsetof(MapHeader, freeSize) == 16 && offsetof(MapHeader, reserved32) == 32 &&
              offsetof(MapHeader, reserved44) == 44 && offsetof(MapHeader, releasing) == 52);

// An allocated block keeps only prev and next; the user area starts at byte 8 and overlays the
// three fields after them. The length of an allocated block must therefore be taken as next minus
// its own offset, never from size.
struct Block {
    int32_t prev; // with kFree when free
    int32_t next;
    // Free blocks only:
    int32_t prevFree;
    int32_t nextFree;
    int32_t size;
};
constexpr int32_t kBlockHeader = 8;
static_assert(sizeof(Block) == kMinBlock && offsetof(Block, prevFree) == kBlockHeader &&
              offsetof(Block, size) == 16);

// Trace points of "_SDK" (category 0 "Errors", 1 "Info").
enum : unsigned int {
    kCatErrors = 0,
    kCatInfo = 1,
    kTpAlloc = 70,
    kTpFree = 71,
    kTpExtend = 72,
    kTpCreated = 73,
    kTpBadOffset = 74,
    kTpBadPrev = 75,
    kTpBadLast = 76,
    kTpBadFreeLink = 77,
    kTpBadPrevFree = 78,
    kTpBadFreeSize = 79,
    kTpFreeCount = 80,
    kTpFreeTotal = 81,
    kTpRefusedFree = 82,
    kTpInvariant = 83,
    kTpNotFree = 84,
    kTpSyncBegins = 87,
    kTpSyncEnds = 88,
    kTpClosed = 89,
};

// Offsets keep bit 31 for the free flag: a map never reaches 2 GiB.
constexpr int64_t kMaxTotal = INT32_MAX;

// For n >= 0: roundUp(13, 4) is 16, roundUp(12, 4) stays 12 and 0 stays 0.
int64_t roundUp(int64_t n, int64_t unit)
{
    return (n + unit - 1) / unit * unit;
}

// The directory part of a path ("." for a bare name).
std::string directoryOf(const char *path)
{
    std::string p(path);
    size_t slash = p.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    // A slash at position 0 is the root itself: "/map" gives "/", where the substring would be
    // empty.
    return slash == 0 ? "/" : p.substr(0, slash);
}

// In a directory that others may write to, only a regular file of our own is used.
int openMapFile(const char *path)
{
    // O_NONBLOCK keeps the open from waiting on a special file such as a terminal line; the
    // constructor refuses anything but a regular file afterwards. The flag is cleared again below.
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    struct stat dir;
    const bool shared = stat(directoryOf(path).c_str(), &dir) == 0 && (dir.st_mode & S_IWOTH);
    int fd;
    do {
        fd = shared ? zt::open_owned_file(path, flags, 0600, nullptr)
                    : zt::open_no_symlinks(path, flags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Whether the file's first n bytes are the fill pattern: a creation cut short.
bool onlyFillPattern(int fd, size_t n)
{
    unsigned char buf[4096];
    for (size_t done = 0; done < n;) {
        ssize_t got = pread(fd, buf, std::min(sizeof buf, n - done), static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        // The byte at offset k must be k modulo 256, so offset 300 must hold 44. The offset counts
        // from the start of the file, which keeps the test right when pread returns short pieces.
        for (ssize_t i = 0; i < got; ++i)
            if (buf[i] != static_cast<unsigned char>((done + static_cast<size_t>(i)) & 0xFF))
                return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// Writes count bytes of the pattern 0..255 at the descriptor's position, 256 at most at
// a time; -1 with *count the bytes left when a write fails.
int fillFile(int fd, unsigned int *count)
{
    unsigned char pattern[256];
    for (int i = 0; i < 256; ++i)
        pattern[i] = static_cast<unsigned char>(i);
    // Writing real bytes makes the file system provide the space now. A file merely lengthened
    // would have holes, and touching one through the mapping on a full disk raises SIGBUS.
    while (*count > 0) {
        ssize_t n = write(fd, pattern, std::min(*count, 256u));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, yet the constructor builds its exception from
            // errno.
            if (n == 0)
                errno = ENOSPC;
            return -1;
        }
        *count -= static_cast<unsigned int>(n);
    }
    return 0;
}

} // namespace

struct CMemMap::Data {
    int fd = -1;
    char *base = nullptr; // the mapping
    char *userHeader = nullptr;
    // Also the length of the mapping, which munmap, mremap and msync are given, so it may change
    // only together with base.
    int32_t itsTotalSize = 0;
    int32_t sizeLimit = 0;
    int64_t pageSize = 4096;
    pthread_mutex_t mutex;
    bool mutexMade = false;
    // Once set, nothing here clears it: alloc then returns null, free does nothing and the
    // destructor skips its sync.
    int corrupted = 0;
    // Allocated blocks only. It is not stored in the file; verify counts them again when an
    // existing map is opened.
    int blockCount = 0;
    CTraceComponent *trace = nullptr;
    int32_t blockStart = 0; // 56 + the rounded user header size

    MapHeader *header() { return reinterpret_cast<MapHeader *>(base); }
    Block *at(int32_t off) { return reinterpret_cast<Block *>(base + off); }

    // A block header can be read at off (and, for a free block, its list fields).
    bool isBlock(int64_t off, int32_t room = kMinBlock) const
    {
        // With 4096 bytes in total the highest valid offset is 4076, which leaves room for all 20
        // bytes. The 64-bit parameter lets callers pass an unchecked difference, such as the -1
        // that free uses for a foreign address.
        return off >= blockStart && off % 4 == 0 && off <= itsTotalSize - room;
    }
    // A block's following offset: another block after it, or the end of the map.
    bool isNext(int32_t off, int64_t next) const
    {
        // Demanding a strictly larger offset is what makes a walk along the chain end even when
        // the links are damaged.
        return next > off && next - off >= kMinBlock &&
               (next == itsTotalSize || isBlock(next));
    }
    bool isFreeBlock(int32_t off) { return isBlock(off) && (at(off)->prev & kFree); }
    // 0 (none) or a free block.
    bool isFreeLink(int32_t off) { return off == 0 || isFreeBlock(off); }

    void invariantFailed(const char *text)
    {
        corrupted = 1;
        trace->recordString(kCatErrors, 1, kTpInvariant, text);
    }
    void damaged(unsigned int traceId, int32_t value)
    {
        corrupted = 1;
        trace->recordInt32(kCatErrors, 1, traceId, value);
    }

    // Works at every stage of construction: each resource is given back only if it was obtained,
    // and the members are reset. The trace component goes too, so nothing may be traced
    // afterwards.
    void release()
    {
        if (base)
            munmap(base, static_cast<size_t>(itsTotalSize));
        base = nullptr;
        if (fd >= 0)
            close(fd);
        fd = -1;
        if (mutexMade)
            pthread_mutex_destroy(&mutex);
        mutexMade = false;
        CTraceManager::deleteComponent(trace);
        trace = nullptr;
    }

    void initialise();
    void verify();
    int32_t firstFit(int32_t size);
    void unlinkFree(Block *b);
    void pushFree(int32_t off);
};

// Turns everything after the headers into one free block. With a user header of 12 bytes and 4096
// in total, the block starts at 68 and both its size and freeSize become 4028. The whole file
// still holds the fill pattern here, so each field that is read later has to be set.
void CMemMap::Data::initialise()
{
    MapHeader *h = header();
    h->magic = kMagic;
    h->firstBlock = h->lastBlock = h->freeHead = blockStart;
    h->freeSize = itsTotalSize - blockStart;
    h->reserved32 = h->reserved44 = h->reserved48 = 0;
    h->releasing = 0;
    Block *b = at(blockStart);
    b->prev = kFree;
    b->next = itsTotalSize;
    b->prevFree = b->nextFree = 0;
    b->size = h->freeSize;
    std::memset(userHeader, 0, static_cast<size_t>(blockStart - 56));
}

// Reads the chain and the free list without changing anything; the first inconsistency
// marks the map corrupted. Every step moves forward or is counted, so damage cannot
// make it loop.
void CMemMap::Data::verify()
{
    MapHeader *h = header();
    std::vector<int32_t> freeInChain; // in increasing order
    int32_t off = h->firstBlock, before = 0, last = 0;
    if (off != blockStart)
        return damaged(kTpBadOffset, off);
    while (off != itsTotalSize) {
        if (!isBlock(off))
            return damaged(kTpBadOffset, off);
        Block *b = at(off);
        if ((b->prev & ~kFree) != before)
            return damaged(kTpBadPrev, b->prev);
        if (!isNext(off, b->next))
            return damaged(kTpBadOffset, b->next);
        if (b->prev & kFree)
            freeInChain.push_back(off);
        else
            ++blockCount;
        // The chain is walked in file order, so each block's prev must name the block just
        // visited, or 0 for the first one.
        before = last = off;
        off = b->next;
    }
    if (h->lastBlock != last)
        return damaged(kTpBadLast, h->lastBlock);

    // With each listed block a free block of the chain, no block listed twice (the
    // previous-free links would disagree) and as many listed as the chain holds, the
    // list is exactly the chain's free blocks.
    const size_t chainFree = freeInChain.size();
    size_t visited = 0;
    int64_t freeTotal = 0;
    for (int32_t f = h->freeHead, prevFree = 0; f != 0; prevFree = f, f = at(f)->nextFree) {
        // visited is already one past chainFree here, so the comparison after the loop reports the
        // damage with a count of -1.
        if (++visited > chainFree)
            break; // longer than the chain allows: a loop
        if (!isBlock(f)) {
            damaged(kTpBadFreeLink, f);
            break;
        }
        Block *b = at(f);
        if (!(b->prev & kFree)) {
            damaged(kTpNotFree, b->prev);
            break;
        }
        // The free flag alone proves little: user data inside an allocated block can look like a
        // free header. Only offsets met on the chain count, and they were collected in rising
        // order, as the search requires.
        if (!std::binary_search(freeInChain.begin(), freeInChain.end(), f)) {
            damaged(kTpBadFreeLink, f);
            break;
        }
        if (b->prevFree != prevFree) {
            damaged(kTpBadPrevFree, b->prevFree);
            break;
        }
        int32_t p = b->prev & ~kFree;
        if (f != blockStart && (!isBlock(p) || at(p)->next != f)) {
            damaged(kTpBadFreeLink, p);
            break;
        }
        if (b->size != b->next - f) {
            damaged(kTpBadFreeSize, b->size);
            break;
        }
        if (!isNext(f, b->next)) {
            damaged(kTpBadFreeLink, b->next);
            break;
        }
        if (b->next != itsTotalSize && (at(b->next)->prev & ~kFree) != f) {
            damaged(kTpBadFreeLink, b->next);
            break;
        }
        freeTotal += b->size;
    }
    // The trace value is positive when free blocks are missing from the list: 3 on the chain and 2
    // listed give 1. The total is compared only if no earlier test failed, because a loop left
    // early has not summed every block.
    if (visited != chainFree)
        damaged(kTpFreeCount, static_cast<int32_t>(chainFree) - static_cast<int32_t>(visited));
    else if (!corrupted && freeTotal != h->freeSize)
        damaged(kTpFreeTotal, h->freeSize);
}

// The first free block of at least size bytes: its offset, 0 when none fits, -1 when
// the list is damaged (the map is then marked corrupted).
int32_t CMemMap::Data::firstFit(int32_t size)
{
    // No map holds more blocks than this, 204 for 4096 bytes, so a list that runs in a circle uses
    // up the limit and is reported.
    int32_t limit = itsTotalSize / kMinBlock;
    for (int32_t f = header()->freeHead, prevFree = 0; f != 0; prevFree = f, f = at(f)->nextFree) {
        // The size and next of the block found are verified here, and alloc relies on that when it
        // splits the block or hands it out whole.
        if (--limit < 0 || !isFreeBlock(f) || at(f)->prevFree != prevFree ||
            !isNext(f, at(f)->next) || at(f)->size != at(f)->next - f) {
            invariantFailed("pFreeBlk->hdr.prev < 0");
            return -1;
        }
        if (at(f)->size >= size)
            return f;
    }
    return 0;
}

// Both neighbours in the list have been checked by the caller.
void CMemMap::Data::unlinkFree(Block *b)
{
    if (b->prevFree)
        at(b->prevFree)->nextFree = b->nextFree;
    else
        header()->freeHead = b->nextFree;
    if (b->nextFree)
        at(b->nextFree)->prevFree = b->prevFree;
}

// Puts the block at the front, so the block freed last is the first that firstFit looks at. The
// caller sets the free flag in prev; a listed block without it counts as damage.
void CMemMap::Data::pushFree(int32_t off)
{
    Block *b = at(off);
    int32_t head = header()->freeHead;
    b->prevFree = 0;
    b->nextFree = head;
    if (head)
        at(head)->prevFree = off;
    header()->freeHead = off;
}

CMemMap::CMemMap(const char *path, int headerSize, int sizeLimit, void *address, int newMap)
    : pData(nullptr)
{
    std::unique_ptr<Data> d;
    try {
        d.reset(new Data);
    } catch (const std::bad_alloc &) {
        throw CNoMemory();
    }
    d->sizeLimit = sizeLimit;
    d->pageSize = sysconf(_SC_PAGESIZE);
    d->trace = CTraceManager::newComponent("_SDK", nullptr, 0);
    // The destructor does not run for an object whose constructor throws, so the catch block below
    // has to give back whatever was obtained so far.
    try {
        // Half the maximum leaves room for the 56 bytes and the first block without overflowing
        // int32_t.
        if (headerSize < 0 || roundUp(headerSize, 4) > kMaxTotal / 2)
            throw CInvalidParameter();
        // A user header of 10 bytes takes 12, so the first block starts at 68.
        d->blockStart = static_cast<int32_t>(56 + roundUp(headerSize, 4));

        if ((d->fd = openMapFile(path ? path : "")) < 0)
            throw COpenError(errno);
        struct statfs fs;
        if (fstatfs(d->fd, &fs) != 0)
            throw CBadStatfs(errno);
        if (fs.f_type == 0)
            throw CNoMapAFS();
        struct stat st;
        if (fstat(d->fd, &st) != 0)
            throw CBadStat(errno);
        if (!S_ISREG(st.st_mode))
            throw CNotRegFile();

        // A new map holds the headers and one smallest block: one page, or more for a
        // large user header.
        const int64_t newSize = roundUp(d->blockStart + kMinBlock, d->pageSize);
        const int64_t size = st.st_size;
        // A nonzero newMap discards whatever the file held, without looking for the magic number
        // first.
        bool fresh = size == 0 || newMap != 0;
        if (!fresh) {
            int32_t magic = 0;
            if (size < d->pageSize || pread(d->fd, &magic, sizeof magic, 0) != sizeof magic ||
                magic != kMagic) {
                // Not a map. Only what a creation cut short leaves may be made one.
                if (!onlyFillPattern(d->fd, static_cast<size_t>(std::min<int64_t>(size, d->pageSize))))
                    throw COpenError(EINVAL);
                fresh = true;
            }
        }
        if (fresh) {
            // fillFile writes at the descriptor's position, which truncation does not move, hence
            // the seek to 0.
            if (ftruncate(d->fd, 0) != 0 || lseek(d->fd, 0, SEEK_SET) != 0)
                throw CBadWrite(errno);
            unsigned int count = static_cast<unsigned int>(newSize);
            if (fillFile(d->fd, &count) != 0 || fsync(d->fd) != 0)
                throw CBadWrite(errno);
            d->itsTotalSize = static_cast<int32_t>(newSize);
        } else {
            // Only whole pages are mapped: with 4096-byte pages a file of 10000 bytes gives a map
            // of 8192, and the chain must end exactly there to pass verify.
            const int64_t pages = size / d->pageSize * d->pageSize;
            if (pages > kMaxTotal)
                throw CBadMMap(EFBIG);
            d->itsTotalSize = static_cast<int32_t>(pages);
        }

        // Without MAP_FIXED the address is only a hint. MAP_SHARED carries changes to the file.
        void *m = mmap(address, static_cast<size_t>(d->itsTotalSize), PROT_READ | PROT_WRITE,
                       MAP_SHARED, d->fd, 0);
        if (m == MAP_FAILED)
            throw CBadMMap(errno);
        d->base = static_cast<char *>(m);
        d->userHeader = d->base + 56;

        if (fresh) {
            d->initialise();
            msync(d->base, static_cast<size_t>(d->itsTotalSize), MS_SYNC);
            d->trace->recordMultUint32(kCatInfo, 1, kTpCreated, 2,
                                       static_cast<unsigned int>(d->itsTotalSize),
                                       static_cast<unsigned int>(d->blockStart));
        } else {
            // Damage does not make the constructor throw. The object exists with corrupted set, so
            // callers have to ask isCorrupted.
            d->verify();
        }

        // The mutex lives in Data and not in the mapping, so it orders the threads of this
        // process.
        if (int rc = pthread_mutex_init(&d->mutex, nullptr); rc != 0)
            throw CPthreadMutexError(rc);
        d->mutexMade = true;
    } catch (...) {
        d->release();
        throw;
    }
    // This is unique_ptr's release, which hands over ownership; Data's own release in the catch
    // block above tears everything down.
    pData = d.release();
}

CMemMap::~CMemMap()
{
    Data &d = *pData;
    d.trace->recordMultUint32(kCatInfo, 1, kTpClosed, 2, static_cast<unsigned int>(d.itsTotalSize),
                              static_cast<unsigned int>(d.corrupted));
    // Has to come before the release, which unmaps the memory and deletes the trace component that
    // sync uses.
    if (!d.corrupted)
        sync();
    d.release();
    delete pData;
}

// Returns the address after the 8-byte block header, or null when nothing fits or the map is
// corrupted. With mayGrow 1 the mapping may move, which makes every pointer obtained earlier
// stale; what must survive growth is kept as an offset.
void *CMemMap::alloc(unsigned int size, int mayGrow)
{
    // Held to the end, also while extend runs. The mutex is not recursive, so nothing called from
    // here may take it again.
    CLockMemMap lock(this);
    Data &d = *pData;
    // The margin of 16 keeps the size within int32_t once the header and the rounding are added.
    if (d.corrupted || size > static_cast<unsigned int>(kMaxTotal) - 16)
        return nullptr;
    // A request for 100 bytes needs 108; one for 5 needs 16 and is raised to the minimum of 20.
    const int32_t blockSize =
        std::max(kMinBlock, static_cast<int32_t>(roundUp(int64_t(size) + kBlockHeader, 4)));

    // A damaged list gives -1, which skips both retries below and ends in the null return.
    int32_t off = d.firstFit(blockSize);
    if (off == 0 && d.sizeLimit &&
        int64_t(d.sizeLimit) - d.itsTotalSize + d.header()->freeSize - kBlockHeader < blockSize) {
        compress(0x7FFFFFFF);
        off = d.firstFit(blockSize);
    }
    if (off == 0 && mayGrow == 1) {
        extend(std::max(static_cast<unsigned int>(blockSize), kGrowStep));
        // The whole list again: a free last block that grew need not be its head.
        off = d.firstFit(blockSize);
    }
    if (off <= 0)
        return nullptr;

    // Fetched only now, because extend may have moved the mapping.
    MapHeader *h = d.header();
    Block *b = d.at(off);
    // Everything that changes is checked first.
    if (!d.isFreeLink(b->prevFree) || !d.isFreeLink(b->nextFree) || !d.isFreeLink(h->freeHead)) {
        d.invariantFailed("pFreeBlk->prevFree == prevOffset");
        return nullptr;
    }
    // For a request of 108, a free block of 128 is handed over whole, while one of 132 is split
    // and leaves 24. The remainder is thus always large enough to be a block.
    const bool split = b->size > blockSize + kMinBlock;
    const int32_t taken = split ? blockSize : b->size;
    if (!(int64_t(h->freeSize) - taken >= 0 && h->freeSize - taken < d.itsTotalSize)) {
        d.invariantFailed("pMapHdr->freeSize < pData->itsTotalSize");
        return nullptr;
    }
    if (split) {
        const int32_t rest = off + blockSize;
        Block *r = d.at(rest);
        r->prev = off | kFree;
        r->next = b->next;
        r->size = b->size - blockSize;
        // b->next is still the old successor here and is overwritten only below. The successor
        // keeps its own free flag; only the offset changes.
        if (b->next != d.itsTotalSize)
            d.at(b->next)->prev = rest | (d.at(b->next)->prev & kFree);
        if (h->lastBlock == off)
            h->lastBlock = rest;
        b->next = rest;
        b->size = blockSize;
        // The remainder is pushed while b is still listed. If b at 68 was the only free block, the
        // remainder at 176 becomes the head with b behind it, and unlinking b then leaves 176
        // alone.
        d.pushFree(rest);
    } else {
        h->reserved44 = 0;
    }
    // Must happen before the address is returned, since the list links lie inside the user area.
    d.unlinkFree(b);
    b->prev &= ~kFree;
    h->freeSize -= taken;
    d.trace->recordMultUint32(kCatInfo, 2, kTpAlloc, 2, static_cast<unsigned int>(taken),
                              static_cast<unsigned int>(off));
    ++d.blockCount;
    return d.base + off + kBlockHeader;
}

// Merges the block with free neighbours on both sides, so adjacent free blocks do not pile up.
// Freeing 40 bytes at 176 between free blocks at 68 (size 108) and 216 (size 3880) first makes 148
// at 68, then 4028.
void CMemMap::free(void *address)
{
    CLockMemMap lock(this);
    Data &d = *pData;
    if (d.corrupted)
        return;
    MapHeader *h = d.header();
    const char *p = static_cast<const char *>(address);
    const int64_t off = p && p >= d.base + kBlockHeader && p < d.base + d.itsTotalSize
                            ? p - d.base - kBlockHeader
                            : -1;

    // The user area of an allocated block: a block header whose neighbours point at it.
    Block *b = d.isBlock(off) ? d.at(static_cast<int32_t>(off)) : nullptr;
    const int32_t prev = b ? (b->prev & ~kFree) : 0;
    // A block already free fails on its flag. Both neighbours must point back, so an address
    // inside a user area is not taken for a block just because the bytes before it look plausible.
    bool valid = b && !(b->prev & kFree) && d.isNext(static_cast<int32_t>(off), b->next) &&
                 (off == h->firstBlock ? prev == 0
                                       : prev < off && d.isBlock(prev) && d.at(prev)->next == off) &&
                 (b->next == d.itsTotalSize || (d.at(b->next)->prev & ~kFree) == off);
    // The free neighbours that merging changes, and their list neighbours.
    Block *before = valid && off != h->firstBlock && (d.at(prev)->prev & kFree) ? d.at(prev) : nullptr;
    Block *after = valid && b->next != d.itsTotalSize && (d.at(b->next)->prev & kFree)
                       ? d.at(b->next)
                       : nullptr;
    if (valid && before)
        valid = d.isFreeLink(before->prevFree) && d.isFreeLink(before->nextFree) &&
                before->size == off - prev;
    if (valid && after)
        valid = d.isFreeLink(after->prevFree) && d.isFreeLink(after->nextFree) &&
                d.isNext(b->next, after->next) && after->size == after->next - b->next;
    // A refused address is traced but does not mark the map corrupted: it may be the caller's
    // mistake, and nothing has been changed yet.
    if (!valid || !d.isFreeLink(h->freeHead)) {
        d.trace->recordUint64(kCatErrors, 1, kTpRefusedFree, reinterpret_cast<uintptr_t>(address));
        return;
    }

    const int32_t o = static_cast<int32_t>(off);
    const int32_t size = b->next - o;
    // The headers can never be free, so a sum that reaches the total proves that freeSize is
    // wrong.
    if (!(int64_t(h->freeSize) + size < d.itsTotalSize)) {
        d.invariantFailed("(pMapHdr->freeSize+size) < pData->itsTotalSize");
        return;
    }
    d.trace->recordMultUint32(kCatInfo, 2, kTpFree, 2, static_cast<unsigned int>(size),
                              static_cast<unsigned int>(o));
    // The user's data may have overwritten this field, so it is restored from the chain.
    b->size = size;
    h->freeSize += size;
    --d.blockCount;
    h->releasing = o;

    int32_t cur = o;
    // The block before is already listed and simply grows, so the list needs no change for it.
    if (before) {
        before->next = b->next;
        before->size += size;
        if (h->lastBlock == o)
            h->lastBlock = prev;
        // The absorbed header stays behind as plain bytes. With the flag set in it, a second free
        // of the same address is refused.
        b->prev |= kFree;
        cur = prev;
    }
    Block *c = d.at(cur);
    if (after) {
        // Read before c->next is overwritten. Whether or not the block before has absorbed b, this
        // is the offset of the free block after it.
        const int32_t afterOff = c->next;
        if (h->lastBlock == afterOff)
            h->lastBlock = cur;
        c->next = after->next;
        c->size += after->size;
        d.unlinkFree(after);
        if (after->next != d.itsTotalSize)
            d.at(after->next)->prev = cur | (d.at(after->next)->prev & kFree);
    } else if (c->next != d.itsTotalSize) {
        // The successor is allocated here, or it would have been merged, so prev is stored without
        // the flag.
        d.at(c->next)->prev = cur;
    }
    if (!before) {
        c->prev |= kFree;
        d.pushFree(cur);
    }
    h->releasing = 0;
}

// Takes no lock, as alloc calls it with the mutex held. It returns no result on failure: the map
// keeps its size, and alloc learns of it by searching again.
void CMemMap::extend(unsigned int bytes)
{
    Data &d = *pData;
    MapHeader *h = d.header();
    // New space is joined to the last block, so that block must reach the end of the map, or the
    // chain would get a gap.
    if (!d.isBlock(h->lastBlock) || d.at(h->lastBlock)->next != d.itsTotalSize)
        return d.invariantFailed("nextOffset < pData->itsTotalSize");
    const bool lastFree = d.at(h->lastBlock)->prev & kFree;
    int64_t want = bytes;
    // A free last block counts towards the request: 16384 wanted with 4028 free at the end leaves
    // 12356, which becomes 16384 again in 4096-byte pages.
    if (lastFree)
        want -= d.at(h->lastBlock)->size;
    if (want <= 0)
        return;
    want = roundUp(want, d.pageSize);
    const int32_t oldTotal = d.itsTotalSize;
    if (oldTotal + want > kMaxTotal)
        return; // offsets cannot reach that far

    // At the mapped end: a file with a partial page beyond it has that part overwritten.
    if (lseek(d.fd, oldTotal, SEEK_SET) != oldTotal)
        return;
    unsigned int left = static_cast<unsigned int>(want);
    fill(&left);
    // After a write cut short only whole pages are kept: 16384 wanted with 5000 left unwritten
    // gives 8192, and the truncation drops the partial page.
    const int64_t growth = (want - left) / d.pageSize * d.pageSize;
    if (growth != want && ftruncate(d.fd, oldTotal + growth) != 0)
        return;
    if (growth == 0)
        return;

    // mremap leaves the old mapping in place when it fails: the map keeps its old size.
    void *m = mremap(d.base, static_cast<size_t>(oldTotal), static_cast<size_t>(oldTotal + growth),
                     MREMAP_MAYMOVE);
    if (m == MAP_FAILED) {
        if (ftruncate(d.fd, oldTotal) != 0)
            d.trace->recordInt32(kCatErrors, 1, kTpExtend, errno);
        return;
    }
    // The mapping may have moved, so every pointer into it, h included, has to be derived again
    // before it is used.
    d.base = static_cast<char *>(m);
    d.userHeader = d.base + 56;
    h = d.header();
    Block *last = d.at(h->lastBlock);
    const int32_t newTotal = static_cast<int32_t>(oldTotal + growth);
    d.itsTotalSize = newTotal;
    // A free last block grows in place and keeps its position in the list. Behind an allocated
    // one, a new free block starts at the old end.
    if (lastFree) {
        last->size += static_cast<int32_t>(growth);
        last->next = newTotal;
    } else {
        Block *n = d.at(oldTotal);
        n->prev = h->lastBlock | kFree;
        n->next = newTotal;
        n->size = static_cast<int32_t>(growth);
        h->lastBlock = oldTotal;
        d.pushFree(oldTotal);
    }
    h->freeSize += static_cast<int32_t>(growth);
    d.trace->recordUint64(kCatInfo, 2, kTpExtend, reinterpret_cast<uintptr_t>(d.base));
    d.trace->recordUint32(kCatInfo, 2, kTpExtend, static_cast<unsigned int>(newTotal));
}

// Writes at the descriptor's current position, so extend seeks to the end of the map first.
int CMemMap::fill(unsigned int *count)
{
    return fillFile(pData->fd, count);
}

// Returns 0 when the list and the chain are consistent, or -1 after marking the map corrupted.
// Unlike verify it can be called at any time, but it takes no lock itself, so other threads must
// not allocate or free meanwhile.
int CMemMap::check(int)
{
    Data &d = *pData;
    MapHeader *h = d.header();
    int64_t size = 0;
    int32_t limit = d.itsTotalSize / kMinBlock;
    for (int32_t f = h->freeHead, prevOffset = 0; f != 0; prevOffset = f, f = d.at(f)->nextFree) {
        if (--limit < 0 || !d.isBlock(f)) {
            d.invariantFailed("nextOffset < pData->itsTotalSize");
            return -1;
        }
        Block *b = d.at(f);
        if (!(b->prev & kFree)) {
            d.invariantFailed("pFreeBlk->hdr.prev < 0");
            return -1;
        }
        if (b->prevFree != prevOffset) {
            d.invariantFailed("pFreeBlk->prevFree == prevOffset");
            return -1;
        }
        size += b->size;
    }
    if (size != h->freeSize) {
        d.invariantFailed("size == pMapHdr->freeSize");
        return -1;
    }
    for (int32_t off = h->firstBlock, prevOffset = 0; off != d.itsTotalSize;) {
        if (!d.isBlock(off)) {
            d.invariantFailed("nextOffset < pData->itsTotalSize");
            return -1;
        }
        Block *b = d.at(off);
        if ((b->prev & ~kFree) != prevOffset) {
            d.invariantFailed("(pFreeBlk->hdr.prev&~0x80000000) == prevOffset");
            return -1;
        }
        // Progress is the only guard against a loop here, as this walk has no counter.
        if (b->next <= off) {
            d.invariantFailed("nextOffset > prevOffset");
            return -1;
        }
        prevOffset = off;
        off = b->next;
    }
    return 0;
}

void CMemMap::compress(int) {}

void CMemMap::sync()
{
    Data &d = *pData;
    d.trace->recordUint64(kCatInfo, 1, kTpSyncBegins, reinterpret_cast<uintptr_t>(d.base));
    d.trace->recordUint32(kCatInfo, 1, kTpSyncBegins, static_cast<unsigned int>(d.itsTotalSize));
    // MS_SYNC returns only after the changed pages have been written.
    if (d.base)
        msync(d.base, static_cast<size_t>(d.itsTotalSize), MS_SYNC);
    d.trace->recordId(kCatInfo, 1, kTpSyncEnds);
}

// The size includes the 8-byte header, so a request for 100 bytes reports at least 108. It comes
// from the chain, because an allocated block's size field belongs to the user. An address that
// cannot be a block gives -1.
int CMemMap::getBlkSize(void *address)
{
    Data &d = *pData;
    const char *p = static_cast<const char *>(address);
    if (!p || p < d.base + kBlockHeader || p >= d.base + d.itsTotalSize)
        return -1;
    const int64_t off = p - d.base - kBlockHeader;
    if (!d.isBlock(off) || !d.isNext(static_cast<int32_t>(off), d.at(static_cast<int32_t>(off))->next))
        return -1;
    return d.at(static_cast<int32_t>(off))->next - static_cast<int32_t>(off);
}

// A sum over all free blocks, less one smallest block: 4008 for a new map whose only block has
// 4028. The space may be scattered, so a single request of that size can still fail.
int CMemMap::getFreeSize()
{
    return pData->header()->freeSize - kMinBlock;
}

// The address changes when extend moves the mapping, so it is fetched again after an allocation
// that may grow.
void *CMemMap::getHeader()
{
    return pData->userHeader;
}

int CMemMap::getTotalSize()
{
    return pData->itsTotalSize;
}

int CMemMap::getBlockCount()
{
    return pData->blockCount;
}

int CMemMap::isCorrupted()
{
    return pData->corrupted;
}

int CMemMap::getBlkHdrSize()
{
    return kBlockHeader;
}

// The inverse of getPtr. Neither checks the range: the address must lie in the mapping. The offset
// stays valid when the map moves or is opened again, the pointer does not.
int CMemMap::offset(const void *address)
{
    return static_cast<int>(static_cast<const char *>(address) - pData->base);
}

void *CMemMap::getPtr(int off)
{
    return pData->base + off;
}

void *CMemMap::getPtr(const int *storedOffset)
{
    return pData->base + *storedOffset;
}

void CMemMap::putPtr(int *where, const void *address)
{
    *where = offset(address);
}

void CMemMap::mutexLock()
{
    if (int rc = pthread_mutex_lock(&pData->mutex); rc != 0)
        throw CPthreadMutexError(rc);
}

void CMemMap::mutexUnlock()
{
    if (int rc = pthread_mutex_unlock(&pData->mutex); rc != 0)
        throw CPthreadMutexError(rc);
}

// If locking throws, the object was never constructed, so its destructor does not unlock a mutex
// that is not held.
CLockMemMap::CLockMemMap(CMemMap *map) : itsMap(map)
{
    itsMap->mutexLock();
}

CLockMemMap::~CLockMemMap()
{
    // An exception that left the destructor would end the process, so a failed unlock is dropped.
    try {
        itsMap->mutexUnlock();
    } catch (const CException &) {
    }
}

} // namespace kestiv_base
