// Opening files where another local user may have been first: in shared (1777)
// directories, through paths that pass other users' directories, and files named by
// records. Internal to the system's libraries and commands; not exported.
//
// Every routine returns a descriptor (O_CLOEXEC) or -1 with errno set, never throws,
// and may be called from several threads.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>

namespace zt {

// open(2) that follows no symbolic link in any component of the path, the last one
// included (ELOOP when one is met). flags and mode are open(2)'s.
int open_no_symlinks(const char *path, int flags, mode_t mode = 0);

// For a file in a directory that others may write to. With O_CREAT in flags a missing
// file is created exclusively with mode (created is set true). An existing file is used
// only when it is a regular file owned by the effective user and writable by neither
// group nor others; otherwise -1 with EPERM (or ELOOP for a link). Never follows a
// symbolic link, never blocks opening a FIFO. created may be null.
int open_owned_file(const char *path, int flags, mode_t mode, bool *created);

// Opens a file for reading only when it is a regular file: a FIFO or a device never
// blocks the caller (-1 with EINVAL). No symbolic link is followed in any component
// when no_symlinks is true.
int open_regular_for_read(const char *path, bool no_symlinks);

// A directory that a daemon running as root writes its files in: an absolute path at
// which lstat finds a real directory (not a symbolic link), owned by root and writable
// by neither group nor others, since whoever may write there could swap the daemon's
// files. A missing one is made, with its missing parents, each 0755 whatever the umask.
// Returns the empty text when the directory is fit, else what is wrong with it.
std::string check_daemon_directory(const char *path);

// The FNV-1a checksum (32 bits) that small records written whole beside their files end
// with, so that a torn or foreign file is never taken for one.
inline uint32_t fnv1a32(const void *bytes, size_t n)
{
    const auto *p = static_cast<const unsigned char *>(bytes);
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

namespace detail {
// The component walk used where the kernel lacks openat2; open for tests.
int walk_no_symlinks(const char *path, int flags, mode_t mode);
} // namespace detail

} // namespace zt
