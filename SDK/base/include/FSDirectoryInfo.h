// Directory listings and file information: a snapshot of one directory's entries (every
// entry but "." and "..") with each entry's status, the sizes summed, sort orders and
// look-ups by name; and the two file operations that the upkeep of a daemon's trace and
// core files uses. A listing is a snapshot: it does not follow later changes.
#ifndef KESTIV_BASE_FSDIRECTORYINFO_H
#define KESTIV_BASE_FSDIRECTORYINFO_H

#include <time.h>

#include <string>

#include <zt.h>

namespace kestiv_base {

// One directory entry and its status (symbolic links followed).
class ZT_EXPORT FSFileInfo {
public:
    // <directory>/<name> ("/" added unless the directory ends in one; the name alone for
    // an empty directory). Throws CInvalidParameter for an empty name or when directory
    // and name together exceed 4093 characters, CNoMemory, and CBadStat with the error
    // number when the status cannot be read.
    FSFileInfo(const std::string &directory, const std::string &name);
    ~FSFileInfo();
    FSFileInfo(const FSFileInfo &) = delete;
    FSFileInfo &operator=(const FSFileInfo &) = delete;

    const std::string &getName() const;
    long long getSize() const; // bytes
    time_t getModTime() const; // seconds

private:
    struct Data;
    Data *pItsData;
};

class ZT_EXPORT FSDirectoryInfo {
public:
    // Lists the directory (read twice: to count, then to record). Throws
    // CInvalidParameter for an empty path, CBadOpenDir with the error number when the
    // directory cannot be opened, CNoMemory, and what FSFileInfo throws for an entry.
    explicit FSDirectoryInfo(const std::string &path);
    ~FSDirectoryInfo();
    FSDirectoryInfo(const FSDirectoryInfo &) = delete;
    FSDirectoryInfo &operator=(const FSDirectoryInfo &) = delete;

    // In-place sorts by name in the current locale's collation order: newest
    // modification time first with equal times by name; by name; by name descending.
    void MostRecentOrder();
    void LexicographicalOrder();
    void ReverseLexOrder();

    // Index of the first entry of that name, or -1.
    int FindFileEntry(const std::string &name) const;
    // Index of the first entry whose name begins with prefix, has its last "." right
    // after it, and from that "." on equals suffix (trace and .3 find trace.3 but
    // neither trace.x.3 nor trace.03); -1 when none.
    int FindFileEntry(const std::string &prefix, const std::string &suffix) const;

    const std::string &getPath() const; // with a trailing "/"
    int getNumberOfEntries() const;
    long long getTotalDiskUsage() const; // the sizes of all entries, bytes
    // The entry, or null when index is not below the number of entries.
    const FSFileInfo *getEntry(unsigned int index) const;

private:
    struct Data;
    Data *pItsData;
};

// Removes <directory>/<name> (not a directory); does nothing when the directory is
// longer than 4094 characters or both together are. The result is not reported.
ZT_EXPORT void deleteFile(const std::string &directory, const std::string &name);

// Moves <directory>/<name>[.<oldSeq>] (the number only when 0 or more) to
// <directory>/<stem>.<newSeq> (just <stem> when newSeq is below 0), the stem being the
// name up to its first "."; a file under the new name is replaced. Returns -1 without
// acting when either number exceeds 999 or a name would exceed 4095 characters (or
// leave fewer than 5 for the suffix), else 0 (also when the directory alone is too long,
// then without acting).
ZT_EXPORT int renameFileWithSeq(const std::string &directory, const std::string &name,
                                int oldSeq, int newSeq);

} // namespace kestiv_base

#endif
