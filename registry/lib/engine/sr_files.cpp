// File access of the registry engine: no symbolic links are followed (the engine runs as
// root over paths that trees build from their records), writes go on until every byte
// is written or an error is known.
#include "sr_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

int pwriteAll(int fd, const void *data, size_t length, off_t offset)
{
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
    while (fdatasync(fd) != 0) {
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

} // namespace sr_files
