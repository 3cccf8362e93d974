// File access of the registry engine: no symbolic links are followed (the engine runs as
// root over paths that trees build from their records), writes go on until every byte
// is written or an error is known.
#include "sr_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include <SRBase.h>
#include <zt_safefile.h>

namespace sr_files {

int open(const char *path, int flags, mode_t mode) { return zt::open_no_symlinks(path, flags, mode); }

bool exists(const char *path, unsigned long long *size)
{
    struct stat st;
    if (lstat(path, &st) != 0)
        return false;
    if (size)
        *size = static_cast<unsigned long long>(st.st_size);
    return true;
}

bool stillNamed(int fd)
{
    struct statx st;
    return statx(fd, "", AT_EMPTY_PATH, STATX_NLINK, &st) == 0 && (st.stx_mask & STATX_NLINK) && st.stx_nlink > 0;
}

bool linksAndSize(int fd, unsigned &links, uint64_t &size)
{
    struct statx st;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_NLINK | STATX_SIZE, &st) != 0 ||
        (st.stx_mask & (STATX_NLINK | STATX_SIZE)) != (STATX_NLINK | STATX_SIZE))
        return false;
    links = st.stx_nlink;
    size = st.stx_size;
    return true;
}

bool identify(int fd, const char *path, Identity &identity)
{
    constexpr unsigned kWanted = STATX_INO | STATX_NLINK | STATX_SIZE;
    struct statx st;
    const int rc = fd >= 0 ? statx(fd, "", AT_EMPTY_PATH, kWanted, &st)
                           : statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, kWanted, &st);
    if (rc != 0 || (st.stx_mask & kWanted) != kWanted)
        return false;
    identity.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    identity.inode = static_cast<ino_t>(st.stx_ino);
    identity.links = st.stx_nlink;
    identity.size = st.stx_size;
    return true;
}

Observer *observer = nullptr;

int pwriteAll(int fd, const void *data, size_t length, off_t offset)
{
    if (observer)
        if (int error = observer->wrote(fd, data, length, offset))
            return error;
    const char *p = static_cast<const char *>(data);
    while (length > 0) {
        ssize_t n = ::pwrite(fd, p, length, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        p += n;
        offset += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

int dataSync(int fd)
{
    if (observer)
        if (int error = observer->synced(fd))
            return error;
    while (fdatasync(fd) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

void startWriting(int fd) { sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

int writeBack(int fd)
{
    if (observer)
        if (int error = observer->wroteBack(fd))
            return error;
    while (sync_file_range(fd, 0, 0,
                           SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

namespace {

// Whether [0, size) of the file open on fd lies wholly in extents that are allocated,
// written and not shared: nothing but an overwrite in place happens when it is written.
bool allWritten(int fd, unsigned long long size)
{
    constexpr unsigned int kBatch = 32;
    constexpr uint32_t kPlain = FIEMAP_EXTENT_LAST | FIEMAP_EXTENT_MERGED;
    alignas(struct fiemap) unsigned char buffer[sizeof(struct fiemap) + kBatch * sizeof(struct fiemap_extent)];
    auto *map = reinterpret_cast<struct fiemap *>(buffer);
    unsigned long long covered = 0;
    while (covered < size) {
        const unsigned long long before = covered;
        std::memset(buffer, 0, sizeof buffer);
        map->fm_start = covered;
        map->fm_length = size - covered;
        map->fm_extent_count = kBatch;
        if (ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0)
            return false;
        for (uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
            const struct fiemap_extent &e = map->fm_extents[i];
            if (e.fe_logical > covered || (e.fe_flags & ~kPlain) != 0)
                return false; // a hole, or blocks still to be allocated, converted or copied
            covered = std::max<unsigned long long>(covered, e.fe_logical + e.fe_length);
            if (covered < size && (e.fe_flags & FIEMAP_EXTENT_LAST))
                return false;
        }
        if (covered == before)
            return false; // an answer that maps nothing new would never end the walk
    }
    return true;
}

} // namespace

bool overwritesInPlace(int fd, unsigned long long size, bool *lasting)
{
    if (lasting)
        *lasting = false;
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC: // ext2 and ext3 share it, and are served by ext4's code
        // Only a change that moves the change time (fallocate, a cut, a growth) makes
        // written blocks anything else here.
        if (lasting)
            *lasting = true;
        return allWritten(fd, size);
    case XFS_SUPER_MAGIC:
        return allWritten(fd, size);
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
        if (lasting)
            *lasting = true;
        return true; // nothing here outlives the machine
    default:
        return false;
    }
}

int dataSyncAll(const int *fds, bool *settled, size_t count)
{
    bool anySync = false;
    for (size_t i = 0; i < count; ++i)
        anySync = anySync || !settled[i];
    if (!anySync && count > 0)
        settled[count - 1] = false;
    // Only started here: a failure shows again in the wait or the sync that follows.
    if (count > 1)
        for (size_t i = 0; i < count; ++i)
            startWriting(fds[i]);
    for (size_t i = 0; i < count; ++i)
        if (settled[i])
            if (int error = writeBack(fds[i]))
                return error;
    for (size_t i = 0; i < count; ++i)
        if (!settled[i])
            if (int error = dataSync(fds[i]))
                return error;
    return 0;
}

int truncate(int fd, off_t length)
{
    if (observer)
        if (int error = observer->truncated(fd, length))
            return error;
    while (ftruncate(fd, length) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

int openError(int error)
{
    if (error == EACCES || error == EPERM || error == EROFS)
        return SR_NO_PERMISSION;
    if (error == ENOSPC || error == EDQUOT)
        return sr_code::kDiskFull;
    return SR_FILE_OPEN_ERROR;
}

void closeKeep(int fd)
{
    int e = errno;
    ::close(fd);
    errno = e;
}

namespace {
std::mutex keptMutex;
std::atomic<unsigned long> forks{0};
const int forkHandler = pthread_atfork(nullptr, nullptr, [] { ++forks; });
} // namespace

unsigned long ForkGeneration()
{
    (void)forkHandler;
    return forks.load(std::memory_order_relaxed);
}

bool KeptDescriptors::take()
{
    std::lock_guard<std::mutex> hold(keptMutex);
    if (kept_ >= limit_)
        return false;
    ++kept_;
    return true;
}

void KeptDescriptors::give()
{
    std::lock_guard<std::mutex> hold(keptMutex);
    if (kept_ > 0)
        --kept_;
}

// Enough for the tables a daemon works with, far below a process's descriptor limit.
KeptDescriptors &KeptLockFiles()
{
    static KeptDescriptors kept(128);
    return kept;
}

KeptDescriptors &KeptKeyFiles()
{
    static KeptDescriptors kept(128);
    return kept;
}

// The files of 32 tables: enough for those a daemon commits to often.
KeptDescriptors &KeptDataFiles()
{
    static KeptDescriptors kept(256);
    return kept;
}

bool fileSetBase(const std::string &file, std::string &base)
{
    for (const char *suffix : kFileSetSuffixes) {
        size_t n = std::strlen(suffix);
        if (file.size() > n && file.compare(file.size() - n, n, suffix) == 0) {
            base = file.substr(0, file.size() - n);
            return true;
        }
    }
    return false;
}

void removeFileSet(const char *base, bool keepLock)
{
    for (const char *suffix : kFileSetSuffixes)
        if (!keepLock || std::strcmp(suffix, ".lock") != 0)
            unlink((std::string(base) + suffix).c_str());
}

Directory::Directory(const char *path) : fd_(sr_files::open(path, O_RDONLY | O_DIRECTORY)) {}

Directory::~Directory()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::vector<std::string> Directory::names() const
{
    std::vector<std::string> out;
    if (fd_ < 0)
        return out;
    // A descriptor of its own: readdir moves the position of the one it is given.
    int fd = openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0)
            ::close(fd);
        return out;
    }
    while (dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            out.push_back(e->d_name);
    closedir(d);
    return out;
}

int Directory::rename(const std::string &from, const std::string &to) const
{
    return renameat(fd_, from.c_str(), fd_, to.c_str()) == 0 ? 0 : errno;
}

int Directory::unlink(const std::string &name) const { return unlinkat(fd_, name.c_str(), 0) == 0 ? 0 : errno; }

namespace {

// fsync of a directory open on fd: the names made, changed or removed in it are durable.
int syncDirectory(int fd)
{
    if (observer)
        if (int error = observer->directorySynced(fd))
            return error;
    while (fsync(fd) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

} // namespace

int Directory::sync() const { return syncDirectory(fd_); }

// Each directory is made relative to its parent's descriptor, which was opened without
// following a link, so a link planted on the way is never followed. A directory made is
// durable on return: its parent is synced (its name would otherwise be lost at a power
// cut with everything later made below it, synced or not).
int makeDirectories(const char *path)
{
    std::string p(path);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (p.empty())
        return ENOENT;
    size_t start = p[0] == '/' ? 1 : 0;
    int dir = sr_files::open(p[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY);
    if (dir < 0)
        return errno;
    while (start < p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string::npos)
            end = p.size();
        std::string name = p.substr(start, end - start);
        start = end + 1;
        if (name.empty())
            continue;
        if (mkdirat(dir, name.c_str(), 0755) == 0) {
            if (int error = syncDirectory(dir)) {
                ::close(dir);
                return error;
            }
        } else if (errno != EEXIST) {
            int error = errno;
            ::close(dir);
            return error;
        }
        int next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int error = errno;
        ::close(dir);
        if (next < 0)
            return error;
        dir = next;
    }
    ::close(dir);
    return 0;
}

FileLock::FileLock(const char *path, int operation) : fd_(sr_files::open(path, O_RDONLY))
{
    if (fd_ >= 0) {
        while (flock(fd_, operation) != 0 && errno == EINTR) {
        }
    }
}

FileLock::~FileLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace sr_files
