// A persistent heap in a file. The file is mapped shared and read-write; it starts with
// a 56-byte map header and a user header of the caller's size, and the rest is a chain
// of blocks handed out first fit from a doubly linked list of free blocks. The map grows
// by re-mapping, so callers keep offsets, not addresses, inside it (offset, getPtr,
// putPtr). An existing map is verified when it is opened; one found damaged stays
// readable but allocates and releases nothing. CLockMemMap holds the map's lock for a
// scope.
//
// File layout (32-bit integers in the machine's byte order, offsets from the file's
// start; the size is a whole number of pages, space added is the bytes 0..255 repeated):
//   map header   0 magic 0x0AB00FE0, 4 first free block (0: none), 8 first block,
//                12 last block, 16 free size (the free blocks' sizes summed), 20-51
//                reserved, 52 the block being released while a release is under way
//   user header  at 56, its size rounded up to a multiple of 4, zeroed when made
//   block        0 prev: bits 0-30 the physically preceding block (0 for the first),
//                bit 31 set when this block is free; 4 the following block (the file's
//                size for the last); a free block then has 8 previous and 12 next free
//                block (0 at the ends of the list) and 16 its size. A block's size is
//                the distance to the following block, its 8-byte header included; an
//                allocated block's user area follows the header. No block is below 20.
//
// Threads: alloc and free take the map's (process-private, not recursive) mutex, so they
// must not be called by a thread that holds a CLockMemMap of the same map; the accessors,
// sync, check and compress take no lock. Processes that map the same file are not
// coordinated.
#ifndef KESTIV_BASE_CMEMMAP_H
#define KESTIV_BASE_CMEMMAP_H

#include <zt.h>

namespace kestiv_base {

class ZT_EXPORT CMemMap {
public:
    // Opens the map in path (no symbolic link is followed; in a directory that others
    // may write to, only a file of the caller's own), creating it with mode 0600 when
    // missing. headerSize is the user header's size in bytes; sizeLimit (0: none) makes
    // alloc call compress when a block would not fit below it; address is where the
    // mapping should go when the system can put it there (null: anywhere).
    //
    // An empty file, or one that only holds the fill pattern (its creation was cut
    // short), becomes a new map of one page (more when the headers need it). A file
    // that does not begin with the magic number is refused with COpenError(EINVAL),
    // unless newMap is nonzero: then whatever the file holds is replaced by a new map.
    // A map whose blocks are inconsistent is opened but marked corrupted (isCorrupted),
    // with a trace record naming the first inconsistency; the file is left as it is.
    //
    // Throws COpenError, CBadStatfs, CNoMapAFS (a file system of type 0), CBadStat,
    // CNotRegFile, CBadWrite, CBadMMap (each with the error number where there is one),
    // CInvalidParameter (a negative header size, or headers beyond what offsets reach),
    // CPthreadMutexError and CNoMemory, having released what it opened.
    CMemMap(const char *path, int headerSize, int sizeLimit, void *address, int newMap = 0);
    // Writes the mapping back synchronously unless the map is corrupted, then unmaps it
    // and closes the file.
    ~CMemMap();
    CMemMap(const CMemMap &) = delete;
    CMemMap &operator=(const CMemMap &) = delete;

    // A user area of at least size bytes (its block: size plus the 8-byte header rounded
    // up to 4, at least 20), or null when the map is corrupted or nothing fits. With
    // mayGrow 1 the file grows (by at least 16384 bytes, whole pages) when nothing fits;
    // the mapping may then move, so earlier addresses may be stale (offsets stay); a
    // growth that fails (no room on the disk, no room for the mapping) leaves the map as
    // it was and gives null. Throws CPthreadMutexError when the lock fails.
    void *alloc(unsigned int size, int mayGrow);
    // Gives a user area back, merging it with free neighbours. An address that is not
    // the user area of an allocated block (a second release, a pointer into a block or
    // outside the map) is refused with a trace record and changes nothing; so is any
    // release on a corrupted map.
    void free(void *address);

    // The size of the block of a user area, header included; -1 when the address is not
    // a block's user area inside the map.
    int getBlkSize(void *address);
    int getFreeSize();   // the free size less 20 (one free block's header)
    void *getHeader();   // the user header
    int getTotalSize();  // bytes mapped
    int getBlockCount(); // allocated blocks
    int isCorrupted();   // 1 once damage has been found
    int getBlkHdrSize(); // 8

    // Conversions between addresses and offsets from the mapping's start; not checked.
    int offset(const void *address);
    void *getPtr(int offset);
    void *getPtr(const int *storedOffset); // the offset stored at that address
    void putPtr(int *where, const void *address); // stores the address's offset

    // Writes the whole mapping back to the file and waits for it (msync).
    void sync();
    // The compaction hook that alloc calls near the size limit; it does nothing.
    void compress(int bytes);
    // Checks the free list and the block chain: 0 when they are consistent; otherwise -1,
    // a trace record with the invariant that failed, and the map marked corrupted.
    int check(int unused = 0);
    // Grows the file by at least bytes (whole pages) and re-maps it; used by alloc with
    // the lock held. A failed growth leaves the map as it was.
    void extend(unsigned int bytes);
    // Writes *count bytes of the fill pattern at the file's current position; returns 0,
    // or -1 with *count the bytes left unwritten.
    int fill(unsigned int *count);

    // The map's lock (CPthreadMutexError on failure).
    void mutexLock();
    void mutexUnlock();

private:
    struct Data;
    Data *pData;
};

// Holds a map's lock from construction to destruction.
class ZT_EXPORT CLockMemMap {
public:
    explicit CLockMemMap(CMemMap *map);
    ~CLockMemMap();
    CLockMemMap(const CLockMemMap &) = delete;
    CLockMemMap &operator=(const CLockMemMap &) = delete;

private:
    CMemMap *itsMap;
};

} // namespace kestiv_base

#endif
