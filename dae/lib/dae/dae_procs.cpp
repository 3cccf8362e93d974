// dae_getprocs: one process's record from /proc/<pid>/stat and /proc/<pid>/status.
// The command name may hold blanks and parentheses, so it is taken up to the last ')'
// of the stat line and the numbered fields are read after it.
#include "dae_int.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

namespace {

constexpr size_t kMaxRead = 511;

// Reads at most 511 bytes of a /proc file into buf (NUL-terminated); the length, or -1
// with the failed call recorded.
ssize_t read_proc(const char *path, char (&buf)[kMaxRead + 1])
{
    int fd;
    do
        fd = open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        DAE_FAIL_CALL("open");
        return -1;
    }
    size_t have = 0;
    while (have < kMaxRead) {
        ssize_t n = read(fd, buf + have, kMaxRead - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int e = errno;
            close(fd);
            DAE_FAIL_CALL_ERR("read", e);
            return -1;
        }
        if (n == 0)
            break;
        have += static_cast<size_t>(n);
    }
    buf[have] = '\0';
    // Not repeated on EINTR: Linux releases the descriptor whatever close reports.
    close(fd);
    return static_cast<ssize_t>(have);
}

int state_of(char letter)
{
    switch (letter) {
    case 'R':
    case 'S':
    case 'D':
        return 4;
    case 'T':
        return 3;
    case 'Z':
        return 2;
    default:
        return 0;
    }
}

// Fills pid, name, state and the numbered fields from a stat line of len bytes.
bool parse_stat(char *buf, ssize_t len, dae_procinfo_t *info)
{
    char *close_paren = strrchr(buf, ')');
    if (close_paren == nullptr) {
        DAE_FAIL_CALL_ERR("strrchr", EINVAL);
        return false;
    }
    *close_paren = '\0';
    long pid = 0;
    int name_at = -1;
    if (sscanf(buf, "%ld (%n", &pid, &name_at) < 1 || name_at < 0 || buf + name_at >= close_paren) {
        DAE_FAIL_CALL_ERR("sscanf", EINVAL);
        return false;
    }
    info->pi_pid = pid;
    const size_t n = std::min<size_t>(static_cast<size_t>(close_paren - (buf + name_at)), 15);
    memcpy(info->pi_comm, buf + name_at, n);
    info->pi_comm[n] = '\0';
    // The numbered fields start two characters after the ')'.
    const char *rest = close_paren + 2;
    char letter = 0;
    if (rest > buf + len || sscanf(rest, "%c %ld %ld %ld %ld %*d %lu", &letter, &info->pi_ppid, &info->pi_pgrp,
                                   &info->pi_sid, &info->pi_ttyp, &info->pi_flags) != 6) {
        DAE_FAIL_CALL_ERR("sscanf", EINVAL);
        return false;
    }
    info->pi_state = state_of(letter);
    return true;
}

bool parse_status(const char *buf, dae_procinfo_t *info)
{
    const char *uid = strstr(buf, "\nUid:");
    if (uid == nullptr) {
        DAE_FAIL_CALL_ERR("strstr", EINVAL);
        return false;
    }
    if (sscanf(uid, "\nUid:\t%ld", &info->pi_uid) != 1) {
        DAE_FAIL_CALL_ERR("sscanf", EINVAL);
        return false;
    }
    return true;
}

} // namespace

extern "C" ZT_EXPORT int dae_getprocs(pid_t pid, dae_procinfo_t *info)
{
    if (info == nullptr) {
        DAE_FAIL_CALL_ERR("dae_getprocs", EINVAL);
        return -1;
    }
    const int saved = errno;
    memset(info, 0, sizeof *info);
    char path[64];
    char buf[kMaxRead + 1];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    ssize_t len = read_proc(path, buf);
    bool ok = len >= 0 && parse_stat(buf, len, info);
    if (ok) {
        snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
        ok = read_proc(path, buf) >= 0 && parse_status(buf, info);
    }
    errno = saved;
    return ok ? 1 : -1;
}
