// The daemon's socket and run directories, checked and repaired at its start. Each is
// handled relative to a descriptor of its parent that was opened without following any
// symbolic link, looked at with lstat semantics, and given its mode through a descriptor
// opened with O_NOFOLLOW, so a link planted in its place is removed, never followed.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include <zt_safefile.h>
#include <ztcas_sock.h>

#include "cas_internal.h"

using namespace zt::cas;

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd &operator=(Fd &&o) noexcept
    {
        std::swap(fd_, o.fd_);
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

int open_parent(const char *path, Fd &fd)
{
    Fd d(zt::open_no_symlinks(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.get() < 0)
        return raise(CAS_S_DIRECTORY, M_NO_DIR);
    fd = std::move(d);
    return 0;
}

// Gives the directory `name` under parent (full path `path`, for the messages) exactly
// `mode` and root as owner, making it when it is missing and replacing whatever else
// stands there. On 0, dir holds a descriptor of it.
int ensure_directory(int parent, const char *name, const std::string &path, mode_t mode, Fd &dir)
{
    struct stat st;
    bool present = fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (present && !S_ISDIR(st.st_mode)) {
        if (unlinkat(parent, name, 0) != 0)
            return raise(CAS_S_DIRECTORY, M_MKDIR, path.c_str(), errno);
        present = false;
    }
    if (!present && mkdirat(parent, name, mode) != 0 && errno != EEXIST)
        return raise(CAS_S_DIRECTORY, M_MKDIR, path.c_str(), errno);
    Fd d(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (d.get() < 0)
        return raise(CAS_S_DIRECTORY, M_MKDIR, path.c_str(), errno);
    if (fstat(d.get(), &st) != 0)
        return raise(CAS_S_DIRECTORY, M_CHMOD, path.c_str(), errno);
    // Another owner could take the daemon's socket away, or clients' names.
    if (st.st_uid != 0 && fchown(d.get(), 0, st.st_gid) != 0)
        return raise(CAS_S_DIRECTORY, M_CHMOD, path.c_str(), errno);
    // Set explicitly, so that the file-creation mask does not narrow a new directory.
    if ((st.st_mode & 07777) != mode && fchmod(d.get(), mode) != 0)
        return raise(CAS_S_DIRECTORY, M_CHMOD, path.c_str(), errno);
    dir = std::move(d);
    return 0;
}

} // namespace

extern "C" {

ZT_EXPORT int cas__check_socket_directories(void)
{
    Fd soc, daemon, client, server;
    int rc = open_parent(CAS_SOCKET_PARENT, soc);
    if (rc == 0)
        rc = ensure_directory(soc.get(), "ztcas", CAS_SOCKET_DIR, CAS_DAEMON_DIR_MODE, daemon);
    if (rc == 0)
        rc = ensure_directory(daemon.get(), "client", CAS_CLIENT_DIR, CAS_CLIENT_DIR_MODE, client);
    if (rc == 0)
        rc = ensure_directory(daemon.get(), "server", CAS_SERVER_DIR, CAS_DAEMON_DIR_MODE, server);
    return rc;
}

ZT_EXPORT int cas__create_directory(const char *path, mode_t mode)
{
    if (path == nullptr || *path != '/')
        return bad_param(CAS_S_ARGS, "cas__create_directory", 1, path);
    std::string parent(path);
    while (parent.size() > 1 && parent.back() == '/')
        parent.pop_back();
    const size_t slash = parent.rfind('/');
    const std::string name = parent.substr(slash + 1);
    parent.erase(slash == 0 ? 1 : slash);
    if (name.empty())
        return bad_param(CAS_S_ARGS, "cas__create_directory", 1, path);
    Fd dir(zt::open_no_symlinks(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 || mkdirat(dir.get(), name.c_str(), mode) != 0)
        return raise(CAS_S_DIRECTORY, M_MKDIR, path, errno);
    Fd made(openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made.get() < 0 || fchmod(made.get(), mode) != 0)
        return raise(CAS_S_DIRECTORY, M_CHMOD, path, errno);
    return 0;
}

ZT_EXPORT int cas__check_current_directory(void)
{
    Fd run, dir;
    int rc = open_parent(CAS_RUN_PARENT, run);
    if (rc == 0)
        rc = ensure_directory(run.get(), "ztcas", CAS_RUN_DIR, CAS_RUN_DIR_MODE, dir);
    if (rc == 0 && fchdir(dir.get()) != 0)
        rc = raise(CAS_S_DIRECTORY, M_CHDIR, errno);
    return rc;
}

} // extern "C"
