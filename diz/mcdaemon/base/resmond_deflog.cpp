// The default log: the file /var/zt/<cluster>/log/mc/default as standard error, rotated
// at 256 KiB to default.last through a new file made first as default.new. A rotation
// whose second rename fails leaves standard error on default.last and says so in
// stderr_is_default; the next rotation then finishes the move.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "resmond_globals.h"
#include "resmond_log.h"
#include "resmond_start.h"

RSM_SOURCE("diz/mcdaemon/base/resmond_deflog");

int stderr_is_default = 1;
int (*rsm_log_rename)(const char *from, const char *to) = rename;

namespace {

constexpr int kFlags = O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC;

[[noreturn]] void fail(const char *call, int error)
{
    LOG_SYSCALL(call, error);
    resmond_exit(1);
}

// Makes fd standard error and closes it.
void onto_stderr(int fd)
{
    if (close(2) != 0 && errno != EBADF)
        fail("close", errno);
    const int two = fcntl(fd, F_DUPFD, 2);
    if (two < 0)
        fail("fcntl", errno);
    if (two != 2)
        LOG_ASSERT(static_cast<uint32_t>(two), 2, "default log");
    close(fd);
}

} // namespace

void log_open_default()
{
    const std::string path = rsm_cluster_path("log/mc/default");
    const int fd = open(path.c_str(), kFlags, 0644);
    if (fd < 0) {
        RSM_RECORD(RSM_ER_108, static_cast<unsigned>(errno), path.c_str());
        resmond_exit(0);
    }
    onto_stderr(fd);
}

void log_test_default()
{
    struct stat now;
    if (fstat(2, &now) != 0)
        fail("fstat", errno);
    if (now.st_size < RSM_LOG_ROTATE_SIZE)
        return;
    const std::string name = rsm_cluster_path("log/mc/default");
    const std::string last = name + ".last", next = name + ".new";
    struct stat named;
    if (stat((stderr_is_default ? name : last).c_str(), &named) != 0)
        fail("stat", errno);
    if (named.st_dev != now.st_dev || named.st_ino != now.st_ino)
        LOG_ASSERT(static_cast<uint32_t>(named.st_ino), static_cast<uint32_t>(now.st_ino), "default log moved");
    const int fd = open(next.c_str(), kFlags | O_TRUNC, 0644);
    if (fd < 0) {
        RSM_RECORD(RSM_ER_108, static_cast<unsigned>(errno), next.c_str());
        resmond_exit(0);
    }
    if (stderr_is_default) {
        if (rsm_log_rename(name.c_str(), last.c_str()) != 0) {
            LOG_SYSCALL("rename", errno);
            close(fd);
            return;
        }
        stderr_is_default = 0;
    }
    if (rsm_log_rename(next.c_str(), name.c_str()) != 0) {
        LOG_SYSCALL("rename", errno);
        close(fd);
        return;
    }
    onto_stderr(fd);
    stderr_is_default = 1;
    RSM_RECORD(RSM_INFO_2_ST, name.c_str());
}
