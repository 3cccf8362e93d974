// The daemon's set-up and signals. Signals are taken by one thread: every other thread
// blocks SIGINT, SIGUSR1, SIGPIPE and SIGCONT, and SIGTERM's one-shot handler passes the
// first SIGTERM on to that thread as SIGUSR1, so the stop sequence never runs inside an
// asynchronous handler.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dae.h>
#include <ia64compat.h>
#include <tr_trace.h>
#include <ztcas_sock.h>

#include "../common/cas_internal.h"
#include "casd.h"
#include "casd_errlog.h"

namespace zt::casd {

const char *progname = "authd";
// Nonzero makes cas__daemon_init leave out the whole dae set-up.
int bootstrap = 0;
fc_eid_t fid = {};
cas__thread_t main_thread, sig_thread, disp_thread, rseeder_thread;

namespace {

// Both the set to block and the set the signal thread waits for. They must agree: a signal waited
// for but not blocked could take its default action instead.
const int usr_block_signals[] = {SIGPIPE, SIGCONT, SIGINT, SIGUSR1};
const int sys_signals[] = {SIGSEGV, SIGTRAP, SIGTERM};

// Runs in signal context, so it only reads an atomic and calls functions allowed there. SIGSEGV
// and SIGTRAP take the second branch, and the process ends by the signal itself, since
// SA_RESETHAND has restored the default.
void sys_sig_handler(int sig)
{
    // The handler was one-shot: a second SIGTERM, or this signal sent on now, takes the
    // default action.
    if (sig == SIGTERM && sig_thread.state.load() == 2)
        pthread_kill(sig_thread.thread, SIGUSR1);
    else
        kill(getpid(), sig);
}

void *usr_sig_handler_routine(void *)
{
    // The thread starts with SIGTERM blocked, inherited from its creator. If SIGTERM is then
    // delivered here, the handler sends SIGUSR1 to this same thread: sigwaitinfo fails with EINTR,
    // and the next turn takes the pending SIGUSR1.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
    sigset_t wait_for;
    sigemptyset(&wait_for);
    for (int s : usr_block_signals)
        sigaddset(&wait_for, s);
    for (;;) {
        siginfo_t info;
        const int sig = sigwaitinfo(&wait_for, &info);
        if (sig == SIGINT || sig == SIGUSR1)
            cas__server_cleanup(); // does not return
        // SIGPIPE and SIGCONT are taken and let go; a failed wait is tried again.
    }
}

} // namespace

// Tests for equality, not for a threshold: with the level at 4, {1, 8} gives false and {4, 8}
// gives true.
bool info_level_is(std::initializer_list<int> levels)
{
    const int level = cas__trace_detail_levels[CAS_TR_INFO];
    for (int l : levels)
        if (level == l)
            return true;
    return false;
}

pid_t thread_id() { return gettid(); }

// Removes sockets only. The type is read without following links, so a symbolic link to a socket
// stays, as do plain files and directories. A directory that cannot be opened is passed over
// silently.
void cas__clean_client_udsockets()
{
    DIR *d = opendir(CAS_CLIENT_DIR);
    if (d == nullptr)
        return;
    // This descriptor belongs to d, and closedir closes it.
    const int dfd = dirfd(d);
    while (dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        struct stat st;
        if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode))
            unlinkat(dfd, e->d_name, 0);
    }
    closedir(d);
}

// The order matters: root is required before anything is touched, and the socket directories are
// checked before entries are deleted from the clients' one.
int cas__daemon_init()
{
    static const char routine[] = "cas__daemon_init";
    setlocale(LC_ALL, "");
    if (geteuid() != 0) {
        fc_eid_t eid = {};
        feb_ERRID_ZTS_ENV_ER(&eid, CASD_HERE, routine, CAS_SOCKET_DIR, CAS_RUN_DIR);
        return cas::raise(E_NOT_ROOT, cas::M_NOT_ROOT);
    }
    if (int rc = cas__check_socket_directories(); rc != 0)
        return rc;
    cas__clean_client_udsockets();
    if (int rc = cas__check_current_directory(); rc != 0)
        return rc;
    if (!bootstrap) {
        dae_init_SVC_sig(0, 0, nullptr, 0);
        dae_init_exclusive(DAE_MASK_SVC, "/usr/sbin/kestiv/bin/authd", 102);
        const char *debug = getenv("DAE_DEBUG");
        if (debug != nullptr && strcmp(debug, "stop") == 0)
            dae_pause_for_debugger();
        dae_parent_t mask = DAE_MASK_SVC;
        dae_error_detail_t detail = {};
        if (const int rc = dae_init(&mask, &detail); rc != 0) {
            fc_eid_t eid = {};
            feb_ERRID_ZTS_ENV_ER(&eid, CASD_HERE, routine, CAS_SOCKET_DIR, CAS_RUN_DIR);
            char line[16];
            snprintf(line, sizeof line, "%d", detail.dae_fileline);
            return cas::raise(E_DAE, cas::M_DAE_INIT, rc, detail.dae_filename,
                              detail.dae_fileversion, line);
        }
    }
    // Files created from now on are not writable by group or others: a requested mode of 0666
    // becomes 0644.
    umask(022);
    return 0;
}

int cas__setup_sys_signals()
{
    for (int sig : sys_signals) {
        struct sigaction sa = {};
        sa.sa_handler = sys_sig_handler;
        sa.sa_flags = SA_RESETHAND;
        const char *call = "sigemptyset";
        // The comma expression renames call just before sigaction runs, so the error names the
        // function that failed. errno is saved first, as the logging may change it.
        if (sigemptyset(&sa.sa_mask) != 0 || (call = "sigaction", sigaction(sig, &sa, nullptr) != 0)) {
            const int error = errno;
            fc_eid_t eid = {};
            feb_ERRID_CASD_INT_ER_full(&eid, CASD_HERE, call, error, "cas__setup_sys_signals");
            return cas::raise(E_THREAD, cas::M_SIGNAL, call, error);
        }
    }
    return 0;
}

// Has to run before the other threads are created, since a thread takes its signal mask from its
// creator and those already running keep theirs.
int cas__setup_usr_signals()
{
    sigset_t block;
    sigemptyset(&block);
    for (int s : usr_block_signals)
        sigaddset(&block, s);
    // SIGTERM is held back in this thread only until sig_thread is filled in; before that the
    // handler would take the default action.
    sigaddset(&block, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_t t;
    const char *call = "pthread_create";
    int rc = pthread_create(&t, nullptr, usr_sig_handler_routine, nullptr);
    if (rc == 0) {
        call = "pthread_detach";
        rc = pthread_detach(t);
        if (rc != 0)
            pthread_kill(t, SIGKILL);
    }
    // pthread calls return the error number instead of setting errno, so rc is what gets reported.
    // The mask is opened again, as no thread is there to take the signals.
    if (rc != 0) {
        fc_eid_t eid = {};
        feb_ERRID_ZTS_THRD_ER(&eid, CASD_HERE, call, rc, "cas__setup_usr_signals");
        pthread_sigmask(SIG_UNBLOCK, &block, nullptr);
        return cas::raise(E_THREAD, cas::M_THREAD, call, rc);
    }
    // The thread is stored before the state, because the handler uses it as soon as it reads 2.
    sig_thread.thread = t;
    sig_thread.state = 2;
    // Threads made from now on inherit the four blocked signals; SIGTERM reaches any.
    pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
    return 0;
}

} // namespace zt::casd
