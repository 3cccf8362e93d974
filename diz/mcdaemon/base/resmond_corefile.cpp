// Core files of earlier runs: of every "core*" file in the run directory only the newest
// is kept, as core.last, so that repeated failures do not fill the disk. Only regular
// files count; nothing is followed through a link.
#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "resmond_log.h"
#include "resmond_svc.h"

RSM_SOURCE("diz/mcdaemon/base/resmond_corefile");

namespace {

constexpr int kSyscallMessage = 35;   // 2610-202
constexpr int kDirectoryMessage = 41; // 2610-208

} // namespace

void rename_core_file(const char *directory)
{
    DIR *d = opendir(directory);
    if (d == nullptr) {
        LOG_ERR(kDirectoryMessage, "opendir", directory, errno, strerror(errno));
        return;
    }
    std::vector<std::string> cores;
    std::string newest;
    timespec newest_time = {};
    for (;;) {
        errno = 0;
        const dirent *e = readdir(d);
        if (e == nullptr) {
            if (errno != 0) {
                LOG_ERR(kDirectoryMessage, "readdir", directory, errno, strerror(errno));
                closedir(d);
                return;
            }
            break;
        }
        if (strncmp(e->d_name, "core", 4) != 0)
            continue;
        const std::string path = std::string(directory) + "/" + e->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            LOG_ERR(kSyscallMessage, "stat", errno, strerror(errno));
            closedir(d);
            return;
        }
        if (!S_ISREG(st.st_mode))
            continue;
        cores.push_back(path);
        if (newest.empty() || st.st_mtim.tv_sec > newest_time.tv_sec ||
            (st.st_mtim.tv_sec == newest_time.tv_sec && st.st_mtim.tv_nsec > newest_time.tv_nsec)) {
            newest = path;
            newest_time = st.st_mtim;
        }
    }
    closedir(d);
    for (const std::string &p : cores)
        if (p != newest)
            unlink(p.c_str());
    if (!newest.empty())
        rename(newest.c_str(), (std::string(directory) + "/core.last").c_str());
}
