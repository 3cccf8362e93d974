// The text formats of the master's files under /var/adm/SVC: an active entry (seven
// lines: the instance, its start environment and arguments, and the definition it
// was started with) as the active list and the active files hold it, and the watch
// list that tells the watch daemon which adopted processes to watch.
#pragma once

#include <svcobj.h>

#include <string>
#include <string_view>
#include <vector>

namespace svcm {

struct ActiveRecord {
    bool has_start = false;            // a "V01" line gave the start time
    unsigned long long starttime = 0;  // clock ticks since boot
    int pid = 0;
    int recount = 0, state = 0;
    int stoptime = 0, warntime = 0;
    std::string env, args;
    int action = 0;
    int family = 0;                    // 1 for a socket subsystem
    std::string sun;                   // its socket path, "" when none
    svc_subsys_def def{};
};

// The entry's seven lines (the first only when has_start).
std::string format_active(const ActiveRecord &rec);

// Reads entries one after the other from a file's text.
class ActiveReader {
public:
    explicit ActiveReader(std::string_view text) : t_(text) {}
    // 1 and the next entry in rec; 0 at the end of the text; -1 for an entry that
    // cannot be read (rec then holds what was read of it, its pid perhaps), after
    // which the reader has moved on to where the next entry begins: one bad entry
    // never costs the ones behind it.
    int next(ActiveRecord &rec);
    // Where the reader is in the text (bytes from its start).
    size_t offset() const { return p_; }

private:
    int parse(ActiveRecord &rec, size_t &defs);
    void resync(size_t start, size_t defs);
    bool word(std::string &out);
    bool number(long long &out, long long lo, long long hi);
    bool line_end();
    std::string_view t_;
    size_t p_ = 0;
};

struct WatchList {
    int family = 0;
    std::string path;
    std::vector<std::pair<int, std::string>> procs; // pid and subsystem name
};

std::string format_watch_list(const WatchList &w);
// False when the first line cannot be read; lines after it that cannot be read end
// the list.
bool parse_watch_list(std::string_view text, WatchList &w);

} // namespace svcm
