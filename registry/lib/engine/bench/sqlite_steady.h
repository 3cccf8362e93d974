// SQLite's write-ahead log grows until its first checkpoint and is overwritten in place
// from then on. While it grows, every commit extends the file and its sync commits the
// file's metadata too, about twice the cost of a commit later: the benchmarks time
// SQLite's durable commits only once its log has reached its size.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace zt_bench {

// Commits with `commitOne` until the log of `database` has kept its length over `still`
// commits in a row (or `most` were made); returns the commits made.
inline long warmUpLog(const std::string &database, const std::function<void()> &commitOne, long still = 300,
                      long most = 200000)
{
    const std::filesystem::path log = database + "-wal";
    std::uintmax_t last = 0;
    long made = 0, same = 0;
    while (same < still && made < most) {
        commitOne();
        ++made;
        std::error_code error;
        std::uintmax_t size = std::filesystem::file_size(log, error);
        if (error)
            size = 0;
        same = size == last ? same + 1 : 0;
        last = size;
    }
    return made;
}

} // namespace zt_bench
