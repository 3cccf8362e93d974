// The loader of the remote-request security module and the I/O of the descriptors
// that go through it. The module runs inside the master and inside requesters in TCP
// mode, so it is taken only from its fixed system path and only when root owns it and
// nobody else may write it; the file is checked and loaded through one open
// descriptor, so it cannot be swapped between the check and the load.
#include "svc_int.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bitset>
#include <mutex>

#include "zt_safefile.h"

namespace {

struct Module {
    void *handle = nullptr;
    int (*init)(int) = nullptr;
    int (*setup)(int) = nullptr;
    int (*connect)(int, const struct sockaddr *, int) = nullptr;
    ssize_t (*read)(int, void *, size_t) = nullptr;
    ssize_t (*write)(int, const void *, size_t) = nullptr;
    int (*close)(int) = nullptr;
    void (*destroy)(void) = nullptr;
    int (*id)(void) = nullptr;
    int method = 0;
};

constexpr int kRequesterFlag = 0; // init's flag in a requester; the master passes 1

std::mutex sec_mutex;
Module mod;
std::bitset<1024> secure_fds;

template <typename T> bool resolve(void *h, const char *name, T &out)
{
    out = reinterpret_cast<T>(dlsym(h, name));
    return out != nullptr;
}

bool loaded_locked() { return mod.handle != nullptr; }

// Loads the module in place of any loaded one: 0, or -1 with the table empty.
int load_locked(int flag)
{
    secure_fds.reset();
    if (mod.handle != nullptr)
        dlclose(mod.handle);
    mod = Module{};
    int fd = zt::open_no_symlinks(SVC_SECMOD_PATH, O_RDONLY);
    if (fd < 0)
        return -1;
    struct stat st;
    bool trusted = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
                   (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    void *h = nullptr;
    if (trusted) {
        char path[64];
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        h = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
    }
    close(fd);
    if (h == nullptr)
        return -1;
    Module m;
    m.handle = h;
    bool ok = resolve(h, "svcsec_init", m.init) && resolve(h, "svcsec_setup", m.setup) &&
              resolve(h, "svcsec_connect", m.connect) && resolve(h, "svcsec_read", m.read) &&
              resolve(h, "svcsec_write", m.write) && resolve(h, "svcsec_close", m.close) &&
              resolve(h, "svcsec_destroy", m.destroy) && resolve(h, "svcsec_id", m.id);
    if (ok && m.init(flag) != -1)
        m.method = m.id();
    if (!ok || m.method == 0) {
        dlclose(h);
        return -1;
    }
    mod = m;
    return 0;
}

} // namespace

namespace svc {

bool sec_loaded()
{
    std::lock_guard<std::mutex> g(sec_mutex);
    return loaded_locked();
}

bool sec_is_secure(int fd)
{
    std::lock_guard<std::mutex> g(sec_mutex);
    return fd >= 0 && fd < 1024 && secure_fds.test(static_cast<size_t>(fd)) && loaded_locked();
}

void sec_mark(int fd, bool secure)
{
    std::lock_guard<std::mutex> g(sec_mutex);
    if (fd >= 0 && fd < 1024)
        secure_fds.set(static_cast<size_t>(fd), secure);
}

ssize_t sec_read(int fd, void *buf, size_t n)
{
    return sec_is_secure(fd) ? mod.read(fd, buf, n) : ::read(fd, buf, n);
}

ssize_t sec_write(int fd, const void *buf, size_t n)
{
    if (sec_is_secure(fd))
        return mod.write(fd, buf, n);
    // A peer that has closed its end gives EPIPE here, not a SIGPIPE that would end
    // the requesting program.
    ssize_t r = ::send(fd, buf, n, MSG_NOSIGNAL);
    return r < 0 && errno == ENOTSOCK ? ::write(fd, buf, n) : r;
}

void sec_close(int fd)
{
    bool secure = sec_is_secure(fd);
    sec_mark(fd, false);
    if (secure)
        mod.close(fd);
    else
        ::close(fd);
}

bool sec_for_requester()
{
    std::lock_guard<std::mutex> g(sec_mutex);
    // A module already loaded (by the caller, or the master's own) stays: descriptors
    // may be doing their I/O through it.
    return loaded_locked() || load_locked(kRequesterFlag) == 0;
}

int sec_connect(int fd, const struct sockaddr_in *to)
{
    if (!sec_loaded() || fd >= 1024) {
        errno = EINVAL;
        return -1;
    }
    if (mod.connect(fd, reinterpret_cast<const struct sockaddr *>(to), sizeof *to) != 0)
        return -1;
    sec_mark(fd, true);
    return mod.setup(fd) == 0 ? 0 : -1;
}

} // namespace svc

extern "C" {

ZT_EXPORT int svc_load_security(int flag)
{
    std::lock_guard<std::mutex> g(sec_mutex);
    return load_locked(flag);
}

ZT_EXPORT int svc_security_method(void)
{
    std::lock_guard<std::mutex> g(sec_mutex);
    return mod.method;
}

ZT_EXPORT int svc_security_setup(int fd)
{
    if (!svc::sec_loaded())
        return 0;
    svc::sec_mark(fd, true);
    return mod.setup(fd);
}

ZT_EXPORT void svc_security_release(int fd) { svc::sec_mark(fd, false); }

} // extern "C"
