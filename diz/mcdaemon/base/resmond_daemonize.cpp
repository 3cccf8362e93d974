// Joining the controller: the start-up library detaches the process and connects it to
// the master; then the run directory (where core files land), the controller socket in
// the loop and the daemon lock, whose open descriptor proves for the daemon's whole life
// that it runs. A second daemon gives up after 15 tries a quarter second apart.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <dae.h>

#include "resmond_globals.h"
#include "resmond_log.h"
#include "resmond_loop.h"
#include "resmond_start.h"
#include "resmond_svc.h"
#include "resmond_trace.h"

RSM_SOURCE("diz/mcdaemon/base/resmond_daemonize");

extern "C" char etext, end;

int SVC_sock = -1;
struct timeval Daemon_start_time;
struct tm Dst;
uint64_t daemon_incarnation;
uintptr_t daemon_data_start;

namespace {

[[noreturn]] void fail(const char *call, int error)
{
    LOG_SYSCALL(call, error);
    resmond_exit(1);
}

dae_req_sock_t request_table = {d_stop_normal, d_stop_forced, nullptr, nullptr, nullptr,
                                d_refresh,     d_long_status, d_other_req};

} // namespace

void rsm_make_run_dir()
{
    const std::string dir = rsm_cluster_path("run/mc");
    if (const int e = rsm_make_directory(dir, 0750)) {
        RSM_RECORD(RSM_ER_109, static_cast<unsigned>(e), dir.c_str());
        resmond_exit(0);
    }
    if (chdir(dir.c_str()) != 0)
        fail("chdir", errno);
    rename_core_file(dir.c_str());
}

int rsm_take_daemon_lock(const char *path)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        RSM_RECORD(RSM_ER_110, static_cast<unsigned>(errno), path);
        resmond_exit(0);
    }
    struct flock lk = {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    int error = 0;
    for (int attempt = 1; attempt <= RSM_LOCK_TRIES; ++attempt) {
        if (fcntl(fd, F_SETLK, &lk) == 0)
            return fd;
        error = errno;
        if (rsm_trc(TRC_INIT))
            tr_record_printf_1(RSM_TRACE_COMPONENT, "init: retry daemon lock set (%d)\n", attempt);
        const timespec pause = {0, RSM_LOCK_RETRY_MS * 1000000L};
        nanosleep(&pause, nullptr);
    }
    fail("fcntl", error);
}

void daemonize()
{
    // The data segment is the program's data behind its code and the heap behind the
    // program break; here the break lies at a random distance from the data, so the
    // start is placed that far before the present break.
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t code_end = (reinterpret_cast<uintptr_t>(&etext) + page - 1) & ~(page - 1);
    const uintptr_t data_end = (reinterpret_cast<uintptr_t>(&end) + page - 1) & ~(page - 1);
    daemon_data_start = reinterpret_cast<uintptr_t>(sbrk(0)) - (data_end - code_end);
    dae_init_SVC_sock(&SVC_sock, &request_table, 1);
    dae_init_lowps(DAE_MASK_SVC, nullptr, 1);

    cat_close_cat();
    trc_suspend();
    dae_parent_t mask = DAE_MASK_SVC;
    dae_error_detail_t detail = {};
    const int rc = dae_init(&mask, &detail);
    umask(022);
    cat_open_cat();
    trc_restore();
    if (rc != 0) {
        char text[160];
        snprintf(text, sizeof text, "%.20s %.20s %.10s %d %.80s", detail.dae_routine, detail.dae_filename,
                 detail.dae_fileversion, detail.dae_fileline, detail.dae_error_string);
        LOG_ASSERT(static_cast<uint32_t>(rc), static_cast<uint32_t>(detail.dae_fileline), text);
    }

    rsm_make_run_dir();
    if (SVC_sock >= 0)
        rsm_watch_read(SVC_sock, d_read_svc_soc, static_cast<uint32_t>(SVC_sock));
    rsm_take_daemon_lock(rsm_cluster_path("lck/mc/resmond").c_str());

    gettimeofday(&Daemon_start_time, nullptr);
    localtime_r(&Daemon_start_time.tv_sec, &Dst);
    if (rsm_trc(TRC_RDI))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "rdi: Daemonized!! %02d/%02d/%02d,SVC_sock=%d\n", Dst.tm_mon + 1,
                           Dst.tm_mday, Dst.tm_year % 100, SVC_sock);
    daemon_incarnation = static_cast<uint64_t>(Daemon_start_time.tv_sec) * 65536 +
                         (static_cast<uint32_t>(Daemon_start_time.tv_usec) >> 16);
}

void d_read_svc_soc(uint32_t) { dae_SVC_req(); }
