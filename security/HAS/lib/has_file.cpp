// The file routines of the host-based authentication library: tests that map errno to
// the library's codes and messages, opening regular files (writers follow no symbolic
// link), bounded whole-file locks, complete writes, mode changes, and the replacement of
// a file through a synced copy renamed into place.
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include <zt_safefile.h>

#include "has_cpp.h"

namespace zt::has {

// Wraps the system calls on the library's files so that a failure comes back as a library code
// with its message raised. Paths are tested with stat, then opened, locked, read or written
// through the descriptor; stat_path and file_error give most path failures the same codes. A file
// is replaced by creating a Replacement, writing to its descriptor and calling commit, which
// renames the new file over the old. A reader or writer that waited for a lock can use is_current
// to learn whether such a rename has happened meanwhile.
void (*replace_hook)(int stage) = nullptr;

namespace {

bool is_missing(int e)
{
    // A link loop or a name that is too long also leads to no file, so both are reported like a
    // missing one.
    return e == ENOENT || e == ENOTDIR || e == ELOOP || e == ENAMETOOLONG;
}

int stat_path(const char *path, struct stat *st, const char *routine)
{
    if (path == nullptr || *path == '\0')
        return bad_param(SEC_S_INTERNAL_ERR, routine, 1, path);
    if (stat(path, st) != 0)
        return file_error(path, errno, "stat", routine);
    return 0;
}

// Polls for a lock instead of blocking. The locks belong to the open file description, so two
// separate opens conflict even inside one process, and closing the last descriptor of an open
// drops its lock.
int lock_bounded(int fd, short type, const char *routine, const char *self)
{
    if (fd < 0)
        return bad_param(SEC_S_INTERNAL_ERR, self, 1, static_cast<uint64_t>(fd));
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        // Zeroed because these lock commands require l_pid to be 0; a zero l_len covers the file
        // to its end, however far it grows.
        struct flock fl = {};
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
        if (fcntl(fd, F_OFD_SETLK, &fl) == 0)
            return 0;
        // EAGAIN and EACCES mean that another holder is in the way and EINTR that a signal came;
        // these are retried, anything else is a real failure.
        if (errno != EINTR && errno != EAGAIN && errno != EACCES)
            return internal(type == F_RDLCK ? "fcntl(F_RDLCK)" : "fcntl(F_WRLCK)", errno,
                            routine);
        usleep(31);
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Whole seconds are compared, so the wait ends after a little over one second to about
        // two: a start at 10.9 gives up at 12.0, a start at 10.0 also at 12.0.
        if (now.tv_sec - start.tv_sec >= 2)
            return raise(MSS_S_LOCK, M_LOCK, routine);
    }
}

// The directory of a path, into out (PATH_MAX bytes).
void directory_of(const char *path, char *out)
{
    const char *slash = strrchr(path, '/');
    if (slash == nullptr) {
        strcpy(out, ".");
    } else if (slash == path) {
        strcpy(out, "/");
    } else {
        memcpy(out, path, static_cast<size_t>(slash - path));
        out[slash - path] = '\0';
    }
}

// Together with the process id this gives each attempt its own temporary name, also between
// threads: the first in process 123 ends in `.zt123-0`, the next in `.zt123-1`.
std::atomic<unsigned> replacement_serial{0};

} // namespace

int file_error(const char *path, int e, const char *call, const char *routine)
{
    if (is_missing(e))
        return raise(MSS_S_FILE_BAD, M_ACCESS, path, kListModeInsert, e);
    if (e == EACCES || e == EPERM || e == EROFS)
        return raise(MSS_S_FILE_DENIED, M_ACCESS, path, kListModeInsert, e);
    if (e == ENOMEM)
        return no_memory(call, 0);
    // What is left, such as EINVAL or EIO, becomes an internal error naming the call.
    return internal(call, e, routine);
}

ssize_t read_full(int fd, void *buffer, size_t length)
{
    size_t done = 0;
    // A read may return less than asked: for 100 bytes, 60 and then 40 give 100, while a file that
    // ends after 60 gives 60. Callers must compare the count with the length they wanted.
    while (done < length) {
        ssize_t n = read(fd, static_cast<char *>(buffer) + done, length - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

int file_name(const char *variable, const char *fallback, char **name, const char *routine)
{
    // *name must be null on entry, so that a buffer already held there is not lost. On success the
    // caller frees the new one.
    if (name == nullptr || *name != nullptr)
        return bad_param(SEC_S_INTERNAL_ERR, routine, 1, name);
    const char *value = secure_getenv(variable);
    if (value == nullptr)
        value = fallback;
    // A name exactly as long as the buffer is refused too, since the NUL needs a byte.
    if (strlen(value) >= SEC_FILENAME_BUF)
        return raise(MSS_S_FILE_BAD, M_ACCESS, value, kListModeInsert, ENAMETOOLONG);
    char *buffer = static_cast<char *>(calloc(1, SEC_FILENAME_BUF));
    if (buffer == nullptr)
        return no_memory(routine, SEC_FILENAME_BUF);
    strcpy(buffer, value);
    *name = buffer;
    return 0;
}

bool is_current(int fd, const char *path)
{
    struct stat held, named;
    // Device and inode together identify a file, and the open descriptor keeps its inode from
    // being reused, so equal numbers mean the same file. A path that is gone gives false.
    return fstat(fd, &held) == 0 && stat(path, &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

Replacement::~Replacement()
{
    // An open descriptor marks a replacement that was not committed, so its temporary file is
    // removed; after a commit fd_ is -1 and nothing is touched.
    if (fd_ >= 0) {
        unlink(temp_);
        close(fd_);
    }
}

int Replacement::open_beside(const char *path, mode_t mode, const struct stat *like)
{
    if (strlen(path) >= sizeof path_)
        return ENAMETOOLONG;
    strcpy(path_, path);
    // Only a name already taken leads to another try, with a new serial number, up to eight times;
    // other errors end at once.
    for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt) {
        snprintf(temp_, sizeof temp_, "%s.zt%ld-%u", path_, static_cast<long>(getpid()),
                 replacement_serial.fetch_add(1));
        fd_ = zt::open_no_symlinks(temp_, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd_ < 0 && errno != EEXIST)
            return errno;
    }
    if (fd_ < 0)
        return EEXIST;
    // The mode exactly, whatever the umask; the old owner where root may give it away.
    if (fchmod(fd_, mode) != 0)
        return errno;
    // Only root tries to hand the file over, and only if the owner or group differs. A failure is
    // ignored and the file keeps its present owner.
    if (like != nullptr && geteuid() == 0 &&
        (like->st_uid != geteuid() || like->st_gid != getegid()))
        (void)!fchown(fd_, like->st_uid, like->st_gid);
    return 0;
}

int Replacement::create(const char *path, mode_t mode, const struct stat *like,
                        const char *routine)
{
    const int e = open_beside(path, mode, like);
    if (e == 0)
        return 0;
    if (e == ENOSPC || e == EDQUOT)
        return raise(MSS_S_FILE_BAD, M_NO_SPACE, routine, path);
    return file_error(temp_, e, "open", routine);
}

int Replacement::commit(const char *routine)
{
    // The data must be on disk before the rename, or a crash could leave the path naming a file
    // whose contents were never written.
    if (fsync(fd_) != 0)
        return errno == ENOSPC || errno == EDQUOT
                   ? raise(MSS_S_FILE_BAD, M_NO_SPACE, routine, path_)
                   : internal("fsync", errno, routine);
    if (replace_hook != nullptr)
        replace_hook(1);
    // On failure fd_ stays open, so the destructor still removes the temporary file.
    if (rename(temp_, path_) != 0)
        return internal("rename", errno, routine);
    close(fd_);
    // Marks the replacement as done; without this the destructor would close a descriptor that may
    // by now belong to another file.
    fd_ = -1;
    if (replace_hook != nullptr)
        replace_hook(2);
    char directory[PATH_MAX];
    directory_of(path_, directory);
    const int dir = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory that cannot be opened or synced is no error: the new file is already in place.
    if (dir >= 0) {
        fsync(dir); // the rename itself survives a crash only once the directory is synced
        close(dir);
    }
    return 0;
}

} // namespace zt::has

using namespace zt::has;

extern "C" {

void sec__safe_free(void *memory, size_t length)
{
    if (memory == nullptr)
        return;
    // Used instead of memset, which the compiler may drop for memory that is about to be freed.
    explicit_bzero(memory, length);
    free(memory);
}

int sec__test_file(const char *path)
{
    struct stat st;
    return stat_path(path, &st, "sec__test_file");
}

int sec__test_file_and_size(const char *path)
{
    if (path == nullptr || *path == '\0')
        return bad_param(SEC_S_INTERNAL_ERR, "sec__test_file_and_size", 1, path);
    struct stat st;
    if (stat(path, &st) != 0) {
        const int e = errno;
        // Only ENOENT gives code 1, so a caller can tell a file that does not exist yet from a bad
        // path, which goes through file_error. An empty file is refused below with error number 0
        // in the message.
        if (e == ENOENT)
            return raise(1, M_ACCESS, path, kListModeInsert, e);
        return file_error(path, e, "stat", "sec__test_file_and_size");
    }
    if (st.st_size == 0)
        return raise(MSS_S_FILE_BAD, M_ACCESS, path, kListModeInsert, 0);
    return 0;
}

int sec__time_file(const char *path, time_t *mtime)
{
    if (mtime == nullptr)
        return bad_param(SEC_S_INTERNAL_ERR, "sec__time_file", 2, mtime);
    struct stat st;
    const int rc = stat_path(path, &st, "sec__time_file");
    if (rc == 0)
        *mtime = st.st_mtime;
    return rc;
}

int sec__open_file(const char *path, int for_write, int *fd)
{
    if (fd == nullptr)
        return bad_param(SEC_S_INTERNAL_ERR, "sec__open_htl", 3, fd);
    // Reports a missing or unreachable path before any open is tried.
    const int rc = sec__test_file(path);
    if (rc != 0)
        return rc;
    int d;
    if (for_write) {
        // Non-blocking, so that the open does not wait on a pipe or device; the flag is cleared
        // again once the file is known to be regular.
        d = zt::open_no_symlinks(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (d >= 0 && (fstat(d, &st) != 0 || !S_ISREG(st.st_mode))) {
            close(d);
            d = -1;
            // Set after the close, which may itself change errno. EINVAL reaches the last branch
            // of file_error and is reported as an internal error.
            errno = EINVAL;
        }
        if (d >= 0)
            fcntl(d, F_SETFL, fcntl(d, F_GETFL) & ~O_NONBLOCK);
    } else {
        d = zt::open_regular_for_read(path, false);
    }
    if (d < 0)
        return file_error(path, errno, "open", "sec__open_htl");
    *fd = d;
    return 0;
}

int sec__close_file(int *fd)
{
    // Closes at most once: the descriptor becomes -1, so a second call, like a null pointer, does
    // nothing.
    if (fd != nullptr && *fd >= 0) {
        close(*fd);
        *fd = -1;
    }
    return 0;
}

int sec__readlock_file(int fd, const char *routine)
{
    return lock_bounded(fd, F_RDLCK, routine, "sec__readlock_file");
}

int sec__writelock_file(int fd, const char *routine)
{
    return lock_bounded(fd, F_WRLCK, routine, "sec__writelock_file");
}

int sec__unlock_file(int fd, const char *routine)
{
    if (fd < 0)
        return bad_param(SEC_S_INTERNAL_ERR, "sec__unlock_file", 1, static_cast<uint64_t>(fd));
    struct flock fl = {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    while (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        if (errno != EINTR)
            return internal("fcntl(F_UNLCK)", errno, routine);
    }
    return 0;
}

int sec__seek_in_file(int fd, off_t offset, int whence, const char *routine, off_t *new_offset)
{
    const off_t at = lseek(fd, offset, whence);
    if (at < 0)
        return internal("lseek", errno, routine);
    if (new_offset != nullptr)
        *new_offset = at;
    return 0;
}

int sec__write_to_file(const char *path, int fd, const void *bytes, size_t length,
                       const char *routine)
{
    size_t done = 0;
    while (done < length) {
        // A write may take only part of the bytes; the loop goes on from where it stopped. A
        // length of 0 writes nothing and succeeds.
        ssize_t n = write(fd, static_cast<const char *>(bytes) + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // A write that returns 0 sets no errno, so it is treated as EIO; retrying it could loop
        // for ever.
        const int e = n < 0 ? errno : EIO;
        if (e == ENOSPC || e == EDQUOT)
            return raise(MSS_S_FILE_BAD, M_NO_SPACE, routine, path ? path : "");
        return internal("write", e, routine);
    }
    return 0;
}

int sec__change_file_perms(const char *path, mode_t mode)
{
    const int rc = sec__test_file(path);
    if (rc != 0)
        return rc;
    // chmod through the open file: a link planted in the path is never followed.
    const int fd = zt::open_no_symlinks(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return file_error(path, errno, "chmod", "sec__change_file_perms");
    const int changed = fchmod(fd, mode);
    // Saved before the close, which could overwrite the reason fchmod failed.
    const int e = errno;
    close(fd);
    return changed == 0 ? 0 : file_error(path, e, "chmod", "sec__change_file_perms");
}

} // extern "C"
