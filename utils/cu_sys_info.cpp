// Process facts from /proc: the stat line gives the ids, state and start time, the
// status file the user ids and the thread group. The command name is taken up to the
// last ')' of the stat line, since the name itself may hold blanks and parentheses.
#include "cu_sys_info_internal.h"

#include <cu_keyword.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "cu_words.h"

namespace {

// Capacity of the first allocation of a listing: the last count plus some room.
std::atomic<size_t> initial_capacity{64};

// The whole stat line fits: even with every field at its widest it stays below this.
constexpr size_t kStatMax = 2048;
constexpr size_t kMaxIdText = 19;

// A decimal number that must be followed by white space.
bool decimal(const char *p, unsigned long *out)
{
    char *end;
    errno = 0;
    unsigned long v = std::strtoul(p, &end, 10);
    if (end == p || !cu_is_space(*end))
        return false;
    *out = v;
    return true;
}

enum class Entry { ok, gone, bad, thread_gone };

bool vanished(int err) { return err == ENOENT || err == ESRCH; }

// Reads a whole small /proc file into buf (NUL-terminated). 0, or the errno.
int read_small(const char *path, char *buf, size_t size)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    size_t len = 0;
    int err = 0;
    while (len < size - 1) {
        ssize_t n = ::read(fd, buf + len, size - 1 - len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
        if (n == 0)
            break;
        len += static_cast<size_t>(n);
    }
    ::close(fd);
    buf[len] = '\0';
    return err;
}

Entry read_entry(const char *id, cu_proc_info_t *info, bool is_retry)
{
    if (std::strlen(id) > kMaxIdText)
        return Entry::bad;
    char path[sizeof "/proc//status" + kMaxIdText];
    std::snprintf(path, sizeof path, "/proc/%s/stat", id);
    char data[kStatMax];
    if (int err = read_small(path, data, sizeof data))
        return vanished(err) ? Entry::gone : Entry::bad;
    if (data[0] == '\0')
        return Entry::gone; // an entry read as it goes away
    long exit_signal;
    if (cu_parse_proc_stat(data, info, &exit_signal) != 1)
        return Entry::bad;

    // A status file that yields no user id belongs to a process that has just ended:
    // it could not be opened (the keyword reader then stores nothing and reports
    // success), or the process went while it was read. No real user id is -1.
    std::snprintf(path, sizeof path, "/proc/%s/status", id);
    zt_uint32_t uid = UINT32_MAX, euid = UINT32_MAX;
    int rc = cu_get_keyword_info_1(path, 1, "Uid:", 2, 1, ZT_UINT32, &uid, 2, ZT_UINT32, &euid);
    if (uid == UINT32_MAX)
        return Entry::gone;
    if (rc != 0)
        return Entry::bad;

    // A thread other than a process's first has no child-termination signal. Its parent
    // field names the parent of the whole process, so the process is found by its Tgid
    // (the value ends its line, which the reader reports as -1 after storing it).
    if (exit_signal != SIGCHLD) {
        zt_int32_t tgid = -1;
        cu_get_keyword_info_1(path, 1, "Tgid:", 1, 1, ZT_INT32, &tgid);
        if (tgid <= 0)
            return Entry::thread_gone;
        if (static_cast<unsigned long>(tgid) != info->pi_pid) {
            if (is_retry)
                return Entry::bad;
            char owner[24];
            std::snprintf(owner, sizeof owner, "%d", tgid);
            return read_entry(owner, info, true) == Entry::ok ? Entry::ok : Entry::thread_gone;
        }
    }
    info->pi_uid = uid;
    info->pi_suid = euid;
    return Entry::ok;
}

bool all_digits(const char *s)
{
    if (*s == '\0')
        return false;
    for (; *s != '\0'; ++s)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

} // namespace

int cu_parse_proc_stat(char *data, cu_proc_info_t *info, long *exit_signal)
{
    char *p = cu_skip_space(data);
    char *pid_text = p;
    p = cu_skip_space(cu_skip_word(p));
    if (*p != '(')
        return -1;
    char *name = p + 1;
    char *close = std::strrchr(name, ')');
    if (close == nullptr)
        return -1;
    size_t name_len = static_cast<size_t>(close - name);

    p = cu_skip_space(close + 1);
    if (*p == '\0')
        return -1;
    char state = *p++;
    if (!cu_is_space(*p))
        return -1;

    // Fields 4 to 38 must all be there; remember where the wanted ones start.
    char *field[39] = {};
    for (int f = 4; f <= 38; ++f) {
        p = cu_skip_space(p);
        if (*p == '\0')
            return -1;
        field[f] = p;
        p = cu_skip_word(p);
    }

    char *end;
    *exit_signal = std::strtol(field[38], &end, 10);
    unsigned long pid, ppid, pgrp, sid, ttyp, start, flags;
    if (!decimal(pid_text, &pid) || !decimal(field[4], &ppid) || !decimal(field[5], &pgrp) ||
        !decimal(field[6], &sid) || !decimal(field[8], &ttyp) || !decimal(field[22], &start) ||
        !decimal(field[9], &flags))
        return -1;

    std::memset(info->pi_comm, 0, sizeof info->pi_comm);
    std::memcpy(info->pi_comm, name,
                name_len < sizeof info->pi_comm - 1 ? name_len : sizeof info->pi_comm - 1);
    info->pi_pid = pid;
    info->pi_ppid = ppid;
    info->pi_pgrp = pgrp;
    info->pi_sid = sid;
    info->pi_ttyp = ttyp;
    info->pi_start = start;
    info->pi_flags = static_cast<int>(static_cast<unsigned int>(flags));
    info->pi_state = state;
    return 1;
}

extern "C" {

ZT_EXPORT int cu_get_proc_info_1(cu_proc_info_t *info, int pid)
{
    if (info == nullptr)
        return -1;
    char id[24];
    std::snprintf(id, sizeof id, "%d", pid);
    switch (read_entry(id, info, false)) {
    case Entry::ok:
        return 1;
    case Entry::thread_gone:
        return -2;
    default:
        return -1;
    }
}

ZT_EXPORT int cu_get_procs_1(cu_proc_info_t **procs)
{
    if (procs == nullptr)
        return -1;
    DIR *dir = ::opendir("/proc");
    if (dir == nullptr)
        return -1;
    cu_proc_info_t *array = nullptr;
    size_t capacity = 0, count = 0;
    auto fail = [&] {
        std::free(array);
        *procs = nullptr;
        ::closedir(dir);
        return -1;
    };
    while (struct dirent *de = ::readdir(dir)) {
        if (!all_digits(de->d_name))
            continue;
        if (count == capacity) {
            size_t grown = capacity == 0 ? initial_capacity.load(std::memory_order_relaxed)
                                         : capacity * 2;
            if (grown <= capacity || grown > SIZE_MAX / sizeof(cu_proc_info_t) ||
                grown > INT32_MAX)
                return fail();
            void *p = std::realloc(array, grown * sizeof(cu_proc_info_t));
            if (p == nullptr)
                return fail();
            array = static_cast<cu_proc_info_t *>(p);
            capacity = grown;
        }
        switch (read_entry(de->d_name, &array[count], false)) {
        case Entry::ok:
            ++count;
            break;
        case Entry::bad:
            return fail();
        case Entry::gone:
        case Entry::thread_gone:
            break;
        }
    }
    initial_capacity.store(count + 10, std::memory_order_relaxed);
    ::closedir(dir);
    *procs = array;
    return static_cast<int>(count);
}

ZT_EXPORT int cu_get_proc_args_1(int pid, char *buf, int size)
{
    if (buf == nullptr || size < 2)
        return -1;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/cmdline", pid);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t want = static_cast<size_t>(size) - 1, len = 0;
    while (len < want) {
        ssize_t n = ::read(fd, buf + len, want - len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return -1;
        }
        if (n == 0)
            break;
        len += static_cast<size_t>(n);
    }
    ::close(fd);
    if (len == 0)
        return -1;
    if (len == want)
        return 1;
    buf[len] = '\0';
    return 0;
}

} // extern "C"
