// Byte maps: the growable byte areas that hold a table. SRTransientMap keeps its bytes in
// process memory; SRPersistentMap keeps them in a pair of files, one per generation, and
// maps one of them with mmap(2).
//
// A map has no lock: its table's SRRWLock is held around every call (exclusively around
// beginWrite, set, increase, truncateTo and commitWrite). Anything that can move an
// area (increase, a remap in beginRead or beginWrite) makes addresses from locate()
// stale; set() corrects its own source pointer.
#ifndef SR_MAP_H
#define SR_MAP_H

#include <cstddef>
#include <utility>
#include <vector>

#include <SRBase.h>

class ZT_EXPORT SRMap {
public:
    explicit SRMap(unsigned int total);
    virtual ~SRMap();
    SRMap(const SRMap &) = delete;
    SRMap &operator=(const SRMap &) = delete;

    // Grows the area by at least `bytes`; displacement = new address - old address.
    virtual int increase(std::ptrdiff_t &displacement, unsigned int bytes) = 0;
    // Shrinks the area (of generation g) to hold `bytes`; 0 does nothing.
    virtual int truncateTo(unsigned int bytes, unsigned char generation) = 0;
    // Makes generation g readable.
    virtual int beginRead(unsigned char generation) = 0;
    // Makes generation g writable and saves a copy of it as the other generation.
    virtual int beginWrite(unsigned char generation) = 0;
    // Makes the written generation durable.
    virtual int commitWrite(unsigned char generation) = 0;
    // The backing store goes when the map is destroyed.
    virtual void markDeleted() = 0;

    // The address of `offset`; valid until the area moves.
    char *locate(unsigned int offset) const { return map_ + offset; }
    // Copies `length` bytes from `source` to `offset`, growing the area as needed. With
    // sourceInMap the source lies in this area and follows it when it moves; with
    // overlapping the copy is overlap-safe. Result: 0, or the code of increase().
    int set(unsigned int offset, const void *source, unsigned int length, std::ptrdiff_t &displacement,
            unsigned char sourceInMap, unsigned char overlapping);
    // Copies (move: overlap-safe) `length` bytes within the area; throws SRException when
    // the area cannot grow to hold them.
    void copy(unsigned int to, unsigned int from, unsigned int length);
    void move(unsigned int to, unsigned int from, unsigned int length);

    // True when [offset, offset + length) lies in the area.
    bool contains(unsigned int offset, unsigned int length) const
    {
        return static_cast<unsigned long long>(offset) + length <= total_;
    }
    unsigned int available(unsigned int offset) const { return offset < total_ ? total_ - offset : 0; }
    bool containsAddress(const void *p) const
    {
        return map_ && static_cast<const char *>(p) >= map_ && static_cast<const char *>(p) < map_ + total_;
    }
    unsigned int totalBytes() const { return total_; }

    // Prints "length(n) map : " and the whole area to standard output.
    void dump() const;
    // Prints [data, data + length) to standard output, wordsPerLine 4-byte words a line:
    // the line's address, then the bytes in hexadecimal, a space after every fourth.
    static void DumpStorage(const void *data, unsigned int length, unsigned int wordsPerLine);

    // The system page size, set when the library is loaded.
    static unsigned int PageSize;

protected:
    char *map_;
    unsigned int total_;

private:
    void copyWithin(unsigned int to, unsigned int from, unsigned int length, unsigned char overlapping);
};

// The bytes of a map in memory (malloc). A write keeps a copy of the area from
// beginWrite on, so that a cancelled change can be put back (restoreSaved).
class ZT_EXPORT SRTransientMap : public SRMap {
public:
    // Throws SRException 27 when the memory cannot be had.
    explicit SRTransientMap(unsigned int total);
    ~SRTransientMap() override;

    int increase(std::ptrdiff_t &displacement, unsigned int bytes) override;
    int truncateTo(unsigned int bytes, unsigned char generation) override;
    int beginRead(unsigned char generation) override;
    int beginWrite(unsigned char generation) override;
    int commitWrite(unsigned char generation) override;
    void markDeleted() override;

    // Puts the area back as beginWrite found it; nothing when no write is open.
    void restoreSaved();

private:
    char *saved_;
    unsigned int savedTotal_;
};

// The bytes of a map in the files base + ".0" and base + ".1", one per generation, each
// a whole number of pages; bytes the engine adds to a file hold the fill pattern (the
// byte at file offset k has the value k modulo 256). Files are created with mode 0644
// and opened without following symbolic links.
//
// Mappings that are replaced while readers of this process may still hold addresses in
// them are kept (retired) instead of unmapped, until releaseRetired() is called at a
// point where no reader can use them.
class ZT_EXPORT SRPersistentMap : public SRMap {
public:
    // Opens the pair, or creates and fills both files (total bytes, at least one page)
    // when neither exists. Throws SRException: 601 when only one exists, 22 without
    // permission, 666 when the file system is full, 600 or 603 otherwise. Maps nothing.
    SRPersistentMap(const SRString &base, unsigned int total);
    ~SRPersistentMap() override;

    int increase(std::ptrdiff_t &displacement, unsigned int bytes) override;
    int truncateTo(unsigned int bytes, unsigned char generation) override;
    int beginRead(unsigned char generation) override;
    int beginWrite(unsigned char generation) override;
    int commitWrite(unsigned char generation) override;
    void markDeleted() override;

    // Writes pages * PageSize bytes of the fill pattern at lseek(offset, whence).
    // 0; 602 when positioning fails; 603 for a short write (SRException 666 when the
    // file system is full).
    static int InitializePages(int fd, unsigned int offset, unsigned int whence, unsigned int pages);

    // Whether beginRead(g) would map another file or another length than is mapped now.
    // 0 with the answer, or 601 when the file is missing.
    int needsRemap(unsigned char generation, bool &remap) const;
    // While set, replaced mappings are retired rather than unmapped.
    void keepReplacedMappings(bool keep) { keepReplaced_ = keep; }
    // Unmaps every retired mapping.
    void releaseRetired();

    bool isMapped() const { return mapped_; }
    bool isWritable() const { return writable_; }
    unsigned char currentGeneration() const { return current_; }
    const SRString &fileName(unsigned char generation) const { return generation ? name1_ : name0_; }

private:
    int doReadMap(const SRString &file, unsigned int length);
    int doWriteMap(const SRString &file, unsigned int length);
    int mapFile(const SRString &file, unsigned int length, bool writable);
    void dropMapping();
    int stat(unsigned char generation, unsigned int &size) const;

    bool mapped_;
    bool writable_;
    unsigned char current_;
    bool deleted_;
    SRString name0_;
    SRString name1_;
    bool keepReplaced_;
    std::vector<std::pair<char *, size_t>> retired_;
};

#endif // SR_MAP_H
