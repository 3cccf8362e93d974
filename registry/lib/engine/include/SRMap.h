// Byte maps: the growable byte areas that hold a table. SRTransientMap keeps its bytes in
// process memory; SRPersistentMap keeps them in a pair of files, one per generation, and
// maps one of them with mmap(2).
//
// A map has no lock: its table's SRRWLock is held around every call (exclusively around
// beginWrite, set, increase, truncateTo and commitWrite). Anything that can move an
// area (increase, a remap in beginRead or beginWrite) makes addresses from locate()
// stale; set() corrects its own source pointer.
//
// Between beginWrite and the end of the write every page that changes is noted: set()
// notes its own bytes, and code that writes through an address from locate() calls
// changing() first. The noted pages are what a commit writes (and what a cancelled
// write puts back), so a change that is not noted is lost.
#ifndef SR_MAP_H
#define SR_MAP_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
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
    // Begins a change of the contents of generation g (see the kinds for where it goes).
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

    // Notes that [offset, offset + length) is about to change (see above); nothing
    // outside a write.
    void changing(unsigned int offset, unsigned int length)
    {
        if (tracking_ && length)
            notePages(offset, length);
    }

    // Prints "length(n) map : " and the whole area to standard output.
    void dump() const;
    // Prints [data, data + length) to standard output, wordsPerLine 4-byte words a line:
    // the line's address, then the bytes in hexadecimal, a space after every fourth.
    static void DumpStorage(const void *data, unsigned int length, unsigned int wordsPerLine);

    // The system page size, set when the library is loaded.
    static unsigned int PageSize;

protected:
    // Called once for each page when it is first noted in a write, before it changes.
    virtual void firstChange(unsigned int page) { (void)page; }
    // Starts and ends the noting of changed pages.
    void startNoting();
    void stopNoting();
    // The pages noted since startNoting, in the order they were first noted.
    const std::vector<unsigned int> &changedPages() const { return changed_; }
    void noteWholePage(unsigned int page) { notePages(page * PageSize, PageSize); }
    // Whether the page is noted in the write in progress.
    bool noted(unsigned int page) const
    {
        return page / 64 < changedBits_.size() && (changedBits_[page / 64] >> (page % 64) & 1) != 0;
    }

    char *map_;
    unsigned int total_;

private:
    void copyWithin(unsigned int to, unsigned int from, unsigned int length, unsigned char overlapping);
    void notePages(unsigned int offset, unsigned int length);

    bool tracking_ = false;
    std::vector<std::uint64_t> changedBits_;
    std::vector<unsigned int> changed_;
};

// The bytes of a map in memory (malloc). A write keeps the old bytes of each page it
// changes (and the size the area had), so that a cancelled change can be put back
// (restoreSaved); a change costs what it touches, not the size of the area.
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
    void firstChange(unsigned int page) override;
    int reserve(unsigned long long bytes);

    bool writing_;
    unsigned int savedTotal_;
    size_t capacity_;
    // The old bytes of each page changed in the write, one after the other in savedBytes_.
    struct Saved {
        unsigned int page;
        size_t at, length;
    };
    std::vector<Saved> saved_;
    std::vector<char> savedBytes_;
};

// The bytes of a map in the files base + ".0" and base + ".1", one per generation, each
// a whole number of pages; bytes the engine adds to a file hold the fill pattern (the
// byte at file offset k has the value k modulo 256). Files are created with mode 0644
// and opened without following symbolic links.
//
// Files are mapped privately and only ever changed with pwrite: beginWrite(g) maps the
// other generation, brings it level with g in memory (pages that differ become private
// copies), and the change is made there; commitWrite writes exactly the changed pages to
// that generation's file and syncs it once. Generation g is never written, so while the
// caller's key still names it a crash leaves it whole. After a commit the written
// generation is the one mapped, and the map remembers which pages the other file lacks,
// so that the next write copies only those (checked against the files' identities and
// change times, so a write by any other process or object falls back to comparing the
// generations page by page).
//
// Mappings that are replaced while readers of this process may still hold addresses in
// them are kept (retired) instead of unmapped, until releaseRetired() is called at a
// point where no reader can use them.
class ZT_EXPORT SRPersistentMap : public SRMap {
public:
    // Opens the pair, or creates and fills both files (total bytes, at least one page)
    // when neither exists; files made so are written without a sync, and the first write
    // of each syncs it whatever it changes, so that no key turns to a file never synced. Throws SRException: 601 when only one exists, 22 without
    // permission, 666 when the file system is full, 600 or 603 otherwise. Maps nothing.
    SRPersistentMap(const SRString &base, unsigned int total);
    ~SRPersistentMap() override;

    int increase(std::ptrdiff_t &displacement, unsigned int bytes) override;
    // Cuts the file of generation g (and, when it is the one mapped, the mapping).
    int truncateTo(unsigned int bytes, unsigned char generation) override;
    int beginRead(unsigned char generation) override;
    // Begins a change of generation g's contents, made in the other generation, which is
    // mapped from then on. 22 for read-only files, 600/601/604, 603 or SRException 666
    // when the other file cannot be brought to g's size. On failure g stays mapped.
    int beginWrite(unsigned char generation) override;
    // Writes the changed pages to the written generation's file and syncs it (nothing
    // when nothing changed): 0, 603, or SRException 666. The same in two steps:
    // writeChanges, then a sync of descriptorToSync (-1: nothing to sync now), then
    // noteSynced. `settled`, when given, tells whether the write only overwrote pages of
    // a file whose size and blocks a sync already made durable, every block allocated
    // and written (nobody has touched it since), on a file system where writing it back
    // then suffices (sr_files::overwritesInPlace).
    int commitWrite(unsigned char generation) override;
    int writeChanges();
    int descriptorToSync(bool *settled = nullptr);
    void noteSynced();
    void markDeleted() override;
    // Ends the write: committed (the caller's key now names the written generation) or
    // not (the generation the write began from is mapped again, as it was).
    void endWrite(bool committed);
    // Forgets which pages the other generation lacks: the next write compares them all.
    void forgetDifferences() { lag_.known = false; }
    // Forgets that too, and what this map knew of its files' blocks: another writer may
    // have written them since this map's last write.
    void forgetFiles()
    {
        lag_.known = false;
        settled_[0].known = settled_[1].known = false;
    }
    // For a set whose every commit changes the first page of this map's area and writes
    // it before any other page of the set (a table's state, with its change counter):
    // this map's files and the set's others are then looked at without their times (a
    // look at a file's times makes its next write stamp them finely, which dirties its
    // inode), and another writer's work since this map's last write, a writer killed
    // mid-commit included, shows instead in those first pages. With `traced`, this map
    // holds the first pages, and each write tells whether they moved.
    void lookWithoutTimes(bool traced)
    {
        timeless_ = true;
        traced_ = traced;
    }
    // Whether the write begun last found the first pages moved (or could not tell): the
    // set's other maps must then forget their files.
    bool othersMayHaveWritten() const { return othersWrote_; }
    // While set, commitWrite writes but does not sync; syncMapped makes the generation
    // mapped durable (0 or 603). For tables that are made durable once, after many changes.
    void deferSyncs(bool defer) { deferSyncs_ = defer; }
    int syncMapped();
    // Inside a write, set() for a source outside the area, except that the bytes of pages
    // holding no private copy go straight to the written generation's file (grown pages
    // with the fill pattern around them), so that they are not written again at the
    // commit: a copy's contents reach the file once. The same bytes in the end; a
    // cancelled write leaves them in the file of the generation the key does not name.
    // Outside a write, set(). 0 or the codes of set().
    int setThrough(unsigned int offset, const void *source, unsigned int length);
    // Starts the writing of what syncMapped would sync (sr_files::startWriting).
    void startWritingMapped();
    // Both files count as written without a sync (they were created so).
    void markUnsynced() { unsynced_[0] = unsynced_[1] = true; }
    // While set (with syncs deferred), beginWrite(g) makes the change in generation g
    // itself: nothing is levelled, commitWrite writes the changed pages over g's file
    // and the caller's key need not turn. For a set nothing durable depends on yet (a
    // copy thrown away unless made durable): a commit that fails or is killed while
    // writing leaves g torn. A cancelled write still leaves g as it was (setThrough then
    // changes the mapping only). Afterwards the other generation counts as unknown, so
    // the next write in the usual way compares every page.
    void writeInPlace(bool inPlace) { inPlace_ = inPlace; }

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

    // What identifies one state of a file: it, its size and its last change (0 where the
    // file is looked at without its times).
    struct FileState {
        dev_t device = 0;
        ino_t inode = 0;
        unsigned long long size = 0;
        long long changedSeconds = 0;
        long changedNanoseconds = 0;
        bool sameFile(const FileState &o) const { return device == o.device && inode == o.inode; }
        bool operator==(const FileState &o) const
        {
            return sameFile(o) && size == o.size && changedSeconds == o.changedSeconds &&
                   changedNanoseconds == o.changedNanoseconds;
        }
    };

private:
    struct Slot {
        char *address = nullptr;
        unsigned int size = 0;
        FileState file;
        bool writable = false;
    };
    int mapSlot(unsigned char generation, int fd, const FileState &file, bool forChanges);
    void dropSlot(unsigned char generation);
    void showSlot(unsigned char generation);
    int stat(unsigned char generation, FileState &file) const;
    int keptFile(unsigned char generation, FileState &file) const;
    bool lookAt(int fd, const char *path, FileState &file, unsigned *links = nullptr) const;
    void keepFirstPages();
    bool firstPagesAsLeft(unsigned char from, unsigned char to, const FileState &target) const;
    bool keep(unsigned char generation, int fd) const;
    void dropKept(unsigned char generation) const;
    void closeTarget();
    int failWrite(int rc);
    std::vector<unsigned int> writtenPages() const;
    int openTarget();
    int beginWriteInPlace(unsigned char generation);

    bool mapped_;
    bool writable_;
    unsigned char current_;
    bool deleted_;
    SRString name0_;
    SRString name1_;
    bool keepReplaced_;
    std::vector<std::pair<char *, size_t>> retired_;
    Slot slots_[2];
    bool keepsBoth_; // a writer keeps both generations mapped
    bool deferSyncs_ = false;
    bool unsynced_[2] = {false, false}; // written without a sync since
    mutable int kept_[2] = {-1, -1};     // each generation's file, kept open between uses

    // The write in progress.
    bool writing_;
    bool inPlace_ = false;      // see writeInPlace
    bool writesInPlace_ = false; // the write in progress does
    unsigned char from_;   // the generation it began from
    unsigned char to_ = 1; // the generation it writes (from_ itself when in place)
    int fd_;               // the written generation's file, once opened (maybe a kept one)
    FileState target_;     // that file when the write began
    bool fileChanged_;     // that file was resized or written
    bool resized_ = false; // that file was grown or cut

    // Each generation's file as this map's last durable write left it, when the file
    // system lets a later overwrite of it be made durable by writing it back.
    struct Settled {
        bool known = false;
        bool lasting = false; // and stays so while only overwritten in place
        bool refresh = false; // take the file's state once the write ends
        FileState file;
    } settled_[2];
    bool settledBefore_ = false; // the write in progress found its file settled
    std::vector<unsigned int> levelled_; // pages copied to bring it level
    std::vector<unsigned int> through_;  // pages setThrough wrote to the file
    bool mustSync_ = false;              // the written file is synced, changed or not

    // The files are looked at without their times, and this map's first pages, as this
    // map's last write left them (while they differ), tell whether another wrote since.
    bool timeless_ = false;
    bool traced_ = false;
    bool othersWrote_ = false;
    std::vector<char> firstPages_[2];

    // Which pages of the generation not mapped differ from the one mapped, when known.
    struct Differences {
        bool known = false;
        unsigned char mapped = 0;
        FileState mappedFile, otherFile;
        std::vector<unsigned int> pages;
    } lag_;
};

#endif // SR_MAP_H
