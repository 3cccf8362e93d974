// Opening files without trusting the path: openat2 with RESOLVE_NO_SYMLINKS where the
// kernel has it, otherwise a walk component by component with O_NOFOLLOW. Ownership
// and type are checked on the open descriptor, so nothing can change between the
// check and the use.
#include "zt_safefile.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zt {

namespace {

int retry_open(int dirfd, const char *name, int flags, mode_t mode)
{
    int fd;
    do {
        fd = openat(dirfd, name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

// The fallback walk: every directory component opened with O_NOFOLLOW from its parent.
int detail::walk_no_symlinks(const char *path, int flags, mode_t mode)
{
    std::string p(path);
    int dirfd = AT_FDCWD;
    size_t pos = 0;
    if (!p.empty() && p[0] == '/') {
        dirfd = retry_open(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
        if (dirfd < 0)
            return -1;
        pos = 1;
    }
    for (;;) {
        while (pos < p.size() && p[pos] == '/')
            ++pos;
        size_t end = p.find('/', pos);
        if (end == std::string::npos) {
            const char *last = pos < p.size() ? p.c_str() + pos : ".";
            int fd = retry_open(dirfd, last, flags | O_NOFOLLOW | O_CLOEXEC, mode);
            int e = errno;
            if (dirfd != AT_FDCWD)
                close(dirfd);
            errno = e;
            return fd;
        }
        std::string comp = p.substr(pos, end - pos);
        int next = retry_open(dirfd, comp.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
        int e = errno;
        if (dirfd != AT_FDCWD)
            close(dirfd);
        if (next < 0) {
            // O_PATH|O_NOFOLLOW opens the link itself; ENOTDIR then means a link.
            errno = e;
            return -1;
        }
        dirfd = next;
        pos = end + 1;
    }
}

namespace {
bool have_openat2 = true; // cleared once when the kernel lacks the call
} // namespace

int open_no_symlinks(const char *path, int flags, mode_t mode)
{
    if (path == nullptr || *path == '\0') {
        errno = ENOENT;
        return -1;
    }
    if (__atomic_load_n(&have_openat2, __ATOMIC_RELAXED)) {
        struct open_how how;
        memset(&how, 0, sizeof how);
        how.flags = static_cast<unsigned>(flags | O_NOFOLLOW | O_CLOEXEC);
        how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long fd;
        do {
            fd = syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0 || errno != ENOSYS)
            return static_cast<int>(fd);
        __atomic_store_n(&have_openat2, false, __ATOMIC_RELAXED);
    }
    return detail::walk_no_symlinks(path, flags, mode);
}

int open_owned_file(const char *path, int flags, mode_t mode, bool *created)
{
    if (created)
        *created = false;
    const int base = (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_NONBLOCK;
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (flags & O_CREAT) {
            int fd = open_no_symlinks(path, base | O_CREAT | O_EXCL, mode);
            if (fd >= 0) {
                if (!(flags & O_NONBLOCK))
                    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                if (created)
                    *created = true;
                return fd;
            }
            if (errno != EEXIST)
                return -1;
        }
        int fd = open_no_symlinks(path, base, 0);
        if (fd < 0) {
            if (errno == ENOENT && (flags & O_CREAT))
                continue; // removed between the two opens: try creating again
            return -1;
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
            (st.st_mode & (S_IWGRP | S_IWOTH))) {
            close(fd);
            errno = EPERM;
            return -1;
        }
        if (!(flags & O_NONBLOCK))
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        if ((flags & O_TRUNC) && ftruncate(fd, 0) != 0) {
            int e = errno;
            close(fd);
            errno = e;
            return -1;
        }
        return fd;
    }
    errno = EAGAIN;
    return -1;
}

int open_regular_for_read(const char *path, bool no_symlinks)
{
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    int fd = no_symlinks ? open_no_symlinks(path, flags) : retry_open(AT_FDCWD, path, flags, 0);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// lstat, not stat: a link in the place of a directory would let whoever made it choose
// where the daemon writes as root.
std::string check_daemon_directory(const char *path)
{
    if (path == nullptr || path[0] != '/')
        return "not an absolute path";
    struct stat st;
    if (lstat(path, &st) != 0) {
        if (errno != ENOENT)
            return strerror(errno);
        // Made from the top down, each missing part 0755 whatever the umask.
        std::string part;
        for (const char *p = path + 1;; ++p) {
            if (*p == '/' || *p == '\0') {
                part.assign(path, static_cast<size_t>(p - path));
                if (mkdir(part.c_str(), 0755) == 0)
                    chmod(part.c_str(), 0755);
                else if (errno != EEXIST)
                    return std::string("cannot be made: ") + strerror(errno);
            }
            if (*p == '\0')
                break;
        }
        if (lstat(path, &st) != 0)
            return strerror(errno);
    }
    if (S_ISLNK(st.st_mode))
        return "is a symbolic link";
    if (!S_ISDIR(st.st_mode))
        return "is not a directory";
    if (st.st_uid != 0)
        return "is not owned by root";
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return "is writable by group or others";
    return "";
}

} // namespace zt
