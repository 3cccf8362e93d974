// The daemon's own files. The old file of our own at a path is removed before the new
// one is made exclusively, so the new file is ours and of the mode given, whatever the
// old one had.
#include <grsv_files.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zt_safefile.h>

namespace {

std::string dir_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

bool grsv_ours_or_absent(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

int grsv_make_fresh(const std::string &path, mode_t mode)
{
    if (!zt::check_daemon_directory(dir_of(path).c_str()).empty() || !grsv_ours_or_absent(path)) {
        errno = EPERM;
        return -1;
    }
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        return -1;
    return zt::open_owned_file(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, mode, nullptr);
}

bool grsv_keep_as_backup(const std::string &path, const std::string &backup)
{
    if (!zt::check_daemon_directory(dir_of(path).c_str()).empty())
        return false;
    struct stat st;
    const bool moved = lstat(path.c_str(), &st) == 0 && st.st_size > 0 && grsv_ours_or_absent(path) &&
                       grsv_ours_or_absent(backup) && rename(path.c_str(), backup.c_str()) == 0;
    // A backup of ours, an older daemon's included, keeps at most the log files' mode.
    const int fd = open(backup.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        grsv_keep_from_others(fd);
        close(fd);
    }
    return moved;
}

void grsv_keep_from_others(int fd)
{
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & ~kGrsvLogMode & 0777))
        (void)fchmod(fd, st.st_mode & kGrsvLogMode);
}
