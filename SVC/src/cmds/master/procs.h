// Process records from /proc, shared by the master and the watch daemon: the facts of
// one process (parent, group, start time, user) that tell a running subsystem instance
// from a process that merely got its pid again.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace svcm {

struct ProcRecord {
    pid_t pid = 0;
    std::string comm;          // command name without parentheses or directory part
    int state = 0;             // 5 D, 4 R, 3 S or T, 2 Z, 0 otherwise
    pid_t ppid = 0, pgrp = 0, session = 0;
    int tty = 0;
    unsigned long long starttime = 0; // clock ticks since boot
    uid_t uid = 0;                    // real user id
};

// Reads the text of /proc/<pid>/stat into rec (all but uid). The command name is taken
// up to the last ')', so a name holding blanks or parentheses cannot shift the fields
// after it. False when the text is not such a line.
bool parse_stat(std::string_view text, ProcRecord &rec);

// The record of process pid: 1, or -1 when its files cannot be read.
int svc_getprocs(ProcRecord &rec, pid_t pid);

// The same from the stat line alone (uid left 0): true when it was read.
bool read_stat(ProcRecord &rec, pid_t pid);

// The first line of file whose keyword, after leading white space, is keyword followed
// by optional white space and the separator; the rest of the line is scanned with
// format. The scan's count, or -1 when the file cannot be opened or no line matches.
int get_keyword_info(const char *file, const char *keyword, char separator, const char *format, ...)
    __attribute__((format(scanf, 4, 5)));

// True when pid is gone, or its start time is not starttime (the pid was reused).
bool process_gone(pid_t pid, unsigned long long starttime);

} // namespace svcm
