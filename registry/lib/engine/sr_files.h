// File access shared by the byte maps and the table file sets: every registry file is
// opened without following a symbolic link, writes are complete or report their errno,
// and open failures map to the registry's codes in one place.
#ifndef SR_FILES_H
#define SR_FILES_H

#include <sys/types.h>

#include <cstdint>

#include <string>
#include <vector>

namespace sr_files {

// open(2) without symbolic links, O_CLOEXEC, retried on EINTR; -1 with errno.
int open(const char *path, int flags, mode_t mode = 0);
// True when something (a symbolic link included) is at path; size is set for a file.
bool exists(const char *path, unsigned long long *size = nullptr);
// Whether the file open on fd still has a name, asked without its times: a look at a
// file's change time makes the next write of it take a fine-grained time stamp, which
// dirties its inode (a journal update on ext4) at every commit.
bool stillNamed(int fd);
// The link count and size of an open file, without its times (see stillNamed); false
// when it cannot be looked at.
bool linksAndSize(int fd, unsigned &links, uint64_t &size);
// Which file is open on fd (or, with fd -1, at path, a symbolic link itself), its link
// count and size, asked without its times (see stillNamed); false when it cannot be
// looked at.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    unsigned links = 0;
    unsigned long long size = 0;
};
bool identify(int fd, const char *path, Identity &identity);
// Writes all `length` bytes at `offset`: 0, or the errno of the failure.
int pwriteAll(int fd, const void *data, size_t length, off_t offset);
// fdatasync retried on EINTR: 0, or the errno.
int dataSync(int fd);
// Writes a file's dirty pages to the device and waits for them, without flushing the
// device's cache and without the file's metadata: durable only once a later sync of any
// file on the same file system flushes the cache. 0, or the errno.
int writeBack(int fd);
// Starts the writing of a file's dirty pages and returns at once: a hint, so that the
// devices work on several files while the first is synced (on ext4 the first sync's
// journal commit then carries the blocks of all of them). Makes nothing durable.
void startWriting(int fd);
// Whether overwriting any page of the file open on fd, `size` bytes long and just made
// durable by a sync of its own (nothing dirty), is made durable by writeBack followed by
// a sync of another file on the same file system: only on file systems that overwrite
// in place and flush the whole device cache on every sync (ext4, XFS), and only when
// every byte lies in blocks allocated, written and not shared (a write into a hole, a
// preallocated extent or a reflinked one allocates or converts blocks, metadata that
// only a sync of the file itself commits); always on those in memory. `lasting`, when
// given, is set when a true answer holds for as long as the file is only overwritten in
// place and its change time stays (ext4 and those in memory: nothing there shares a
// file's blocks behind its back, as a reflink does on XFS).
bool overwritesInPlace(int fd, unsigned long long size, bool *lasting = nullptr);
// Makes several files durable: the write-out of all of them is started at once (the
// device takes them together), then those marked `settled` (size and blocks already
// durable, only pages overwritten in place) are written back, then the others synced one after
// the other (syncs issued at once from several threads were slower here: on ext4 they
// wait for each other's journal commits). The first sync's cache flush covers every page written
// back before it, so when every file is settled the last is synced instead (its mark
// cleared). 0, or the errno of the first that failed.
int dataSyncAll(const int *fds, bool *settled, size_t count);
// ftruncate: 0, or the errno.
int truncate(int fd, off_t length);

// Every change the engine makes to a file's contents goes through pwriteAll, dataSync,
// writeBack and truncate, and every sync of a directory through dataSync or
// Directory::sync. A test may watch them (set before the first use, from one thread); an
// observer that returns an errno makes the call fail with it, without doing anything.
class Observer {
public:
    virtual ~Observer() = default;
    virtual int wrote(int fd, const void *data, size_t length, off_t offset) = 0;
    virtual int synced(int fd) = 0;
    virtual int truncated(int fd, off_t length) = 0;
    virtual int wroteBack(int) { return 0; }
    virtual int directorySynced(int) { return 0; }
};
extern Observer *observer;
// The registry code of a failed open: 22 for no permission, 666 for a full file
// system, 600 otherwise.
int openError(int error);
// Closes fd, keeping errno.
void closeKeep(int fd);
// A number that changes in the child of every fork: a descriptor opened under another
// number was opened by the parent (and shares its open file description).
unsigned long ForkGeneration();

// A process-wide budget of descriptors that may stay open between uses (lock files and
// key files): take() is true while fewer than `limit` are kept, give() returns one.
class KeptDescriptors {
public:
    explicit KeptDescriptors(int limit) : limit_(limit) {}
    bool take();
    void give();

private:
    int limit_;
    int kept_ = 0;
};
KeptDescriptors &KeptLockFiles();
KeptDescriptors &KeptKeyFiles();
// The generation files of the tables a process writes, two per area.
KeptDescriptors &KeptDataFiles();

// The names a table's file set at base B gives its files: B followed by each of these.
inline constexpr const char *kFileSetSuffixes[] = {".key",       ".lock",       ".state.0", ".state.1",
                                                   ".columns.0", ".columns.1", ".rows.0",  ".rows.1",
                                                   ".variable.0", ".variable.1"};
// The base of a file set file's name (the name without its suffix); false for a name
// that is no such file.
bool fileSetBase(const std::string &file, std::string &base);
// Removes the files of a table's file set at `base` (key, lock and both generations of
// the four areas; the lock file stays with keepLock); missing ones are skipped.
void removeFileSet(const char *base, bool keepLock = false);

// A directory opened without following symbolic links, for changes made by name inside
// it; nothing works (ok() false) when it cannot be opened.
class Directory {
public:
    explicit Directory(const char *path);
    ~Directory();
    Directory(const Directory &) = delete;
    Directory &operator=(const Directory &) = delete;
    bool ok() const { return fd_ >= 0; }
    // The names in it, "." and ".." left out.
    std::vector<std::string> names() const;
    // 0 or the errno of the failure.
    int rename(const std::string &from, const std::string &to) const;
    int unlink(const std::string &name) const;
    // fsync of the directory, so that the names changed in it are durable.
    int sync() const;

private:
    int fd_;
};
// Makes `path` and every missing directory above it (mode 0755), following no symbolic
// link, each one made durable (its parent synced): 0, or the errno of the first directory
// that cannot be made, opened or synced.
int makeDirectories(const char *path);
// An flock held for a scope on the file at path (opened read-only, without following
// links); nothing is held when the file cannot be opened.
class FileLock {
public:
    FileLock(const char *path, int operation);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

private:
    int fd_;
};

} // namespace sr_files

#endif // SR_FILES_H
