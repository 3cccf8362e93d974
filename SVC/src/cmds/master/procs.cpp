// Process records from /proc: the stat line is split at the last ')' of the command
// name, and each file is read whole within a fixed bound.
#include "procs.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace svcm {

namespace {

// Reads a file of the process table whole; with one_line, a read that ends its line is
// all there is (a stat line comes in one piece), and no read is made to see the end.
bool read_small(const char *path, std::string &out, bool one_line = false)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out.clear();
    char buf[4096];
    ssize_t n;
    while (out.size() < 65536 && (n = read(fd, buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            close(fd);
            return false;
        }
        out.append(buf, static_cast<size_t>(n));
        if (one_line && out.back() == '\n')
            break;
    }
    close(fd);
    return true;
}

} // namespace

bool parse_stat(std::string_view text, ProcRecord &rec)
{
    size_t open = text.find('(');
    size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return false;
    std::string head(text.substr(0, open));
    char *end = nullptr;
    long pid = strtol(head.c_str(), &end, 10);
    if (end == head.c_str() || pid <= 0)
        return false;
    std::string comm(text.substr(open + 1, close - open - 1));
    size_t slash = comm.rfind('/');
    if (slash != std::string::npos)
        comm.erase(0, slash + 1);
    // Fields 3 on: state, ppid, pgrp, session, tty, then 16 more before the start time.
    std::string rest(text.substr(close + 1));
    char state = 0;
    int ppid = 0, pgrp = 0, session = 0, tty = 0;
    unsigned long long start = 0;
    int got = sscanf(rest.c_str(),
                     " %c %d %d %d %d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &state,
                     &ppid, &pgrp, &session, &tty, &start);
    if (got != 6)
        return false;
    rec.pid = static_cast<pid_t>(pid);
    rec.comm = comm;
    rec.state = state == 'D' ? 5 : state == 'R' ? 4 : (state == 'S' || state == 'T') ? 3 : state == 'Z' ? 2 : 0;
    rec.ppid = ppid;
    rec.pgrp = pgrp;
    rec.session = session;
    rec.tty = tty;
    rec.starttime = start;
    return true;
}

int get_keyword_info(const char *file, const char *keyword, char separator, const char *format, ...)
{
    std::string text;
    if (!read_small(file, text))
        return -1;
    const size_t klen = strlen(keyword);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        const char *p = line.c_str();
        while (*p == ' ' || *p == '\t')
            ++p;
        if (strncmp(p, keyword, klen) != 0)
            continue;
        p += klen;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p != separator)
            continue;
        va_list ap;
        va_start(ap, format);
        int r = vsscanf(p + 1, format, ap);
        va_end(ap);
        return r;
    }
    return -1;
}

bool read_stat(ProcRecord &rec, pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    std::string text;
    return pid > 0 && read_small(path, text, true) && parse_stat(text, rec) && rec.pid == pid;
}

int svc_getprocs(ProcRecord &rec, pid_t pid)
{
    if (!read_stat(rec, pid))
        return -1;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    unsigned uid = 0;
    if (get_keyword_info(path, "Uid", ':', "%u", &uid) != 1)
        return -1;
    rec.uid = uid;
    return 1;
}

bool process_gone(pid_t pid, unsigned long long starttime)
{
    // The stat line alone tells it: no need of the user from the status file.
    ProcRecord r;
    return !read_stat(r, pid) || r.starttime != starttime;
}

} // namespace svcm
