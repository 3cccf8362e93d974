// The library's life: the one-time initialisation, rm_init, rm_quiesce, rm_term, the
// resource manager's lock file and the class database services. The API mutex is held
// across every test and change of the state; rm_init holds it while it takes the lock
// and starts the scheduler thread, whose end (with the last dispatcher) moves the state
// from quiescing to quiesced.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <cu_locale.h>
#include <zt_pmsg.h>

#include "rmi_cdb.h"
#include "rmi_methods.h"
#include "rmi_objects.h"
#include "rmi_proc.h"
#include "rmi_sched.h"
#include "rmi_session.h"
#include "rmi_shm.h"
#include "rmi_state.h"
#include "rmi_trace.h"

// Builds, publishes and tears down the one global rmi_API that the rest of the library works on,
// and answers class lookups from it. rm_init makes its objects in locals and publishes them under
// the mutex; rm_quiesce asks the scheduler to end, and rm_term frees everything once the state is
// quiesced, after which rm_init can start again. Each entry point first runs the one-time
// initialisation and then opens the trace record t, through which its result leaves.
RMI_SOURCE("diz/rmgrapi/rmi_init.cpp");

rmi_api_t rmi_API = {
    0, PTHREAD_MUTEX_INITIALIZER, RMI_STATE_NONE, {}, {0, -1, -1}, nullptr, nullptr, -1, {}, 0, {}, 0, 0, -1,
    PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, 0,
};
int rmi_one_time_init_status;

namespace {

pthread_once_t once = PTHREAD_ONCE_INIT;

constexpr int kLockAttempts = 32;
constexpr long kLockRetryNs = 125000000;

// There is no caller to report to here, so a failure stays in rmi_one_time_init_status, and
// rm_init refuses for the rest of the process. Tracing and the error table come first because
// later steps may need them to report.
void init_once_body()
{
    rmi_trace_register();
    rmi_init_common_error_table();
    rmi_API.conversion = zt_pmsg_client_values_built_conv_without_alloc_1(0);
    if (rmi_API.conversion == 0) {
        rmi_one_time_init_status = RM_ERR_INTERNAL;
        return;
    }
    // The API, scheduler and dispatch mutexes and conditions are initialised statically.
    rmi_init_work_process_routine_mappings();
    rmi_init_scheduler();
    rmi_init_sessions();
    rmi_err_ctx none = rmi_ctx(RMI_MODE_NONE, 0);
    if (const int rc = rmi_init_shmseg_ctrl(&none))
        rmi_one_time_init_status = rc;
}

// The success of an entry point: the thread's error cleared, the Info record written.
int succeed(rmi_api_trace &t, int line)
{
    cu_set_no_error_1();
    rmi_trace_success(kRmiSource, RMI_VERSION, line);
    return t.exit(0);
}

// ns must stay below 1000000000, the limit of tv_nsec. nanosleep leaves the time still to go in
// left, so a signal does not cut the pause short.
void sleep_ns(long ns)
{
    timespec left{0, ns};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Closing is what drops the lock. POSIX gives up a process's locks on a file when any of its
// descriptors for that file is closed, so no other code in the process may open and close this
// file meanwhile.
void release_lock(rmi_rm_lock &lock)
{
    if (lock.held)
        close(lock.fd);
    lock = {0, -1, -1};
}

// The manager's lock: a POSIX write lock on bytes 0-3 of /var/zt/<cluster>/lck/mc/RM<name>,
// which the daemon asks for to learn whether the manager runs. The file is root's and
// regular: a link or another kind of file in its place is refused.
int obtain_lock(const rmi_cdb *cdb, const char *cluster, rmi_rm_lock &lock, rmi_err_ctx *ctx)
{
    lock = {0, -1, -1};
    const std::string path = std::string("/var/zt/") + cluster + "/lck/mc/RM" + cdb->rm->name;
    int fd;
    do
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0660);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return RMI_SYSCALL(ctx, "open", errno);
    struct stat st;
    int e = 0;
    // Checked on the descriptor, not the path, so the answers hold for the very file that gets
    // locked. fchmod restores mode bits that the umask may have taken from open's 0660.
    if (fstat(fd, &st) != 0)
        e = errno;
    else if (!S_ISREG(st.st_mode) || st.st_uid != geteuid())
        e = EINVAL;
    else if (fchmod(fd, 0660) != 0)
        e = errno;
    if (e != 0) {
        close(fd);
        return RMI_SYSCALL(ctx, "open", e);
    }
    // A lock held elsewhere is tried 32 times with 31 pauses of 0.125 s, so RM_ERR_LOCKED comes
    // after about 3.9 s. An interrupted try is not counted.
    for (int attempt = 1; attempt <= kLockAttempts; ++attempt) {
        struct flock f {};
        f.l_type = F_WRLCK;
        f.l_whence = SEEK_SET;
        f.l_start = 0;
        f.l_len = 4;
        if (fcntl(fd, F_SETLK, &f) == 0) {
            lock = {1, fd, 0};
            return 0;
        }
        if (errno == EINTR) {
            --attempt;
            continue;
        }
        // EAGAIN and EACCES are the two answers POSIX allows for a lock held by another process.
        // errno is saved because close may change it.
        if (errno != EAGAIN && errno != EACCES) {
            const int e = errno;
            close(fd);
            return RMI_SYSCALL(ctx, "fcntl", e);
        }
        if (attempt < kLockAttempts)
            sleep_ns(kLockRetryNs);
    }
    close(fd);
    return RMI_ERROR(ctx, 0, RM_ERR_LOCKED, cdb->rm->name);
}

// Everything rm_init made, in the state quiesced (the scheduler has ended).
void cleanup_api_data()
{
    // The thread must be gone before its data is freed. The RMCP goes before the class database it
    // was created with, and the lock goes last, so no other process can take the manager's place
    // while this one still cleans up.
    rmi_join_scheduler();
    rmi_API.cluster = cu_cluster_info_t{};
    if (rmi_API.rmcp != nullptr)
        rmi_destroy_rmcp(rmi_API.rmcp);
    rmi_API.rmcp = nullptr;
    rmi_free_cdb(&rmi_API.cdb);
    rmi_API.scheduler_running = 0;
    rmi_API.server_state = 0;
    rmi_API.listen_fd = -1;
    rmi_API.dispatchers = 0;
    rmi_API.dispatch_ended = 0;
    rmi_release_scheduler();
    rmi_release_sessions();
    rmi_detach_shmseg();
    release_lock(rmi_API.lock);
}

// A token of the library's RMCP, by identity; the state checks of the services.
int check_service(rm_lib_token_t lib, rmi_err_ctx *ctx)
{
    // The order decides the answer: a wrong token is reported as such even when quiesced. The
    // token is compared by address before magic is read, so a stray pointer is not followed.
    // Quiescing passes, since the data stands until rm_term.
    if (rmi_API.state == RMI_STATE_NONE)
        return RMI_ERROR(ctx, 0, RM_ERR_NOT_INITIALIZED);
    if (lib == nullptr || lib != rmi_API.rmcp || rmi_API.rmcp->magic != RMI_MAGIC_RMCP)
        return RMI_ERROR(ctx, 0, RM_ERR_TOKEN);
    if (rmi_API.state == RMI_STATE_QUIESCED)
        return RMI_ERROR(ctx, 0, RM_ERR_QUIESCED);
    return 0;
}

// A return expression is evaluated before the destructor runs, so errors are still made under the
// mutex. The mutex is not recursive: a holder must not call a function that takes it again.
struct api_lock {
    api_lock() { pthread_mutex_lock(&rmi_API.mutex); }
    ~api_lock() { pthread_mutex_unlock(&rmi_API.mutex); }
};

} // namespace

void rmi_init_once(void) { pthread_once(&once, init_once_body); }

extern "C" {

// Objects are made before the mutex is taken, so two threads may both load a class database. Once
// one has succeeded, the other finds the state active, undoes its own objects and gets
// RM_ERR_INITIALIZED. The token is written on success alone.
ZT_EXPORT int rm_init(const char *name, int class_key, rm_object_handle_t rm_token, rm_RMCP_methods_t *methods,
                      rm_lib_token_t *lib_token)
{
    rmi_init_once();
    rmi_api_trace t(RMI_TRC_INIT, {reinterpret_cast<uintptr_t>(name), static_cast<uint32_t>(class_key),
                                   reinterpret_cast<uintptr_t>(rm_token), reinterpret_cast<uintptr_t>(methods),
                                   reinterpret_cast<uintptr_t>(lib_token)});
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);
    if (rmi_one_time_init_status != 0)
        return t.exit(RMI_INTERNAL(&ctx));
    if (geteuid() != 0)
        return t.exit(RMI_ERROR(&ctx, 0, RM_ERR_AUTHORITY));
    if (name == nullptr)
        return t.exit(RMI_ERROR(&ctx, 0, RM_ERR_RM_NAME, ""));
    if (methods == nullptr || lib_token == nullptr)
        return t.exit(RMI_ERROR(&ctx, 0, RM_ERR_PARAMETER));
    // Before any file: a process that has not declared UTF-8 reads none.
    if (!cu_utf8_is_assumed_1())
        return t.exit(RMI_INTERNAL(&ctx));
    cu_cluster_info_t cluster;
    if (const int rc = cu_get_cluster_info_1(&cluster))
        return t.exit(rc);

    rmi_cdb *cdb = nullptr;
    if (const int rc = rmi_load_cdb(&cdb, name, static_cast<uint16_t>(class_key), cluster.cu_cluster_ID, &ctx))
        return t.exit(rc);
    rmi_rmcp *rmcp = nullptr;
    if (const int rc = rmi_create_rmcp(&rmcp, rm_token, methods, cdb, static_cast<uint32_t>(class_key), &ctx)) {
        rmi_free_cdb(&cdb);
        return t.exit(rc);
    }
    auto undo = [&] {
        rmi_destroy_rmcp(rmcp);
        rmi_free_cdb(&cdb);
    };
    // The table is indexed by class id and may have gaps: with size 5 and classes at 1 and 4, two
    // RCCPs are made. No variable here keeps them, so on a failure their release rests on
    // rmi_destroy_rmcp.
    for (uint32_t id = 0; id < cdb->table_size; ++id) {
        if (cdb->classes[id] == nullptr)
            continue;
        rmi_rccp *rccp;
        if (const int rc = rmi_create_rccp(&rccp, rmcp, cdb, static_cast<uint16_t>(id), &ctx)) {
            undo();
            return t.exit(rc);
        }
        rmcp->n_rccps += 1;
    }

    api_lock held;
    if (rmi_API.state != RMI_STATE_NONE) {
        undo();
        return t.exit(RMI_ERROR(&ctx, 0, RM_ERR_INITIALIZED));
    }
    rmi_rm_lock lock;
    if (const int rc = obtain_lock(cdb, cluster.cu_cluster_ID, lock, &ctx)) {
        undo();
        return t.exit(rc);
    }
    // Published before the scheduler starts, because rmi_start_scheduler is given nothing but the
    // error context and its thread has to find the manager's data in rmi_API.
    rmi_API.rmcp = rmcp;
    rmi_API.cdb = cdb;
    rmi_API.cluster = cluster;
    rmi_API.lock = lock;
    rmi_API.listen_fd = -1;
    rmi_API.descriptor = -1;
    rmi_API.server_state = 0;
    rmi_API.scheduler_running = 0;
    rmi_API.dispatchers = 0;
    rmi_API.dispatch_ended = 0;
    rmcp->conn = RM_DIZ_DISCONNECTED;
    rmi_prepare_sessions();
    if (const int rc = rmi_start_scheduler(&ctx)) {
        // The globals are cleared before undo frees what they point to. The state is still none,
        // so rm_init can be tried again.
        release_lock(rmi_API.lock);
        rmi_API.rmcp = nullptr;
        rmi_API.cdb = nullptr;
        undo();
        return t.exit(rc);
    }
    rmi_API.state = RMI_STATE_ACTIVE;
    *lib_token = rmcp;
    return succeed(t, __LINE__);
}

ZT_EXPORT int rm_quiesce(rm_lib_token_t lib_token)
{
    rmi_init_once();
    rmi_api_trace t(RMI_TRC_QUIESCE, {reinterpret_cast<uintptr_t>(lib_token)});
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);
    pthread_mutex_lock(&rmi_API.mutex);
    // The switch works on this copy because the state can move on once the mutex is free. The call
    // that finds it active also changes it, so concurrent calls ask the scheduler once.
    const int32_t state = rmi_API.state;
    if (state == RMI_STATE_ACTIVE)
        rmi_API.state = RMI_STATE_QUIESCING;
    pthread_mutex_unlock(&rmi_API.mutex);
    switch (state) {
    case RMI_STATE_ACTIVE:
        // Called without the API mutex, which the later change to quiesced needs. Success means
        // that the end was requested; rm_term answers RM_ERR_NOT_QUIESCED until the state has
        // changed.
        rmi_request_scheduler_quiesce(0);
        return succeed(t, __LINE__);
    case RMI_STATE_QUIESCING: return succeed(t, __LINE__);
    case RMI_STATE_NONE: return t.exit(RMI_ERROR(&ctx, 0, RM_ERR_NOT_INITIALIZED));
    default: return t.exit(RMI_ERROR(&ctx, 0, RM_ERR_QUIESCED));
    }
}

ZT_EXPORT int rm_term(rm_lib_token_t lib_token)
{
    rmi_init_once();
    rmi_api_trace t(RMI_TRC_TERM, {reinterpret_cast<uintptr_t>(lib_token)});
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);
    api_lock held;
    switch (rmi_API.state) {
    case RMI_STATE_QUIESCED:
        // The state leaves quiesced after the cleanup and under the same mutex, so an rm_init on
        // another thread waits and then finds empty globals.
        cleanup_api_data();
        rmi_API.state = RMI_STATE_NONE;
        return succeed(t, __LINE__);
    case RMI_STATE_NONE: return t.exit(RMI_ERROR(&ctx, 0, RM_ERR_NOT_INITIALIZED));
    case RMI_STATE_ACTIVE:
    case RMI_STATE_QUIESCING: return t.exit(RMI_ERROR(&ctx, 0, RM_ERR_NOT_QUIESCED));
    default:
        rmi_trace_internal(RMI_HERE, static_cast<uint32_t>(rmi_API.state));
        return t.exit(RMI_INTERNAL(&ctx));
    }
}

ZT_EXPORT int rm_get_default_RMCP_methods(rm_RMCP_methods_t *methods)
{
    rmi_init_once();
    rmi_api_trace t(RMI_TRC_DEFAULT_RMCP, {reinterpret_cast<uintptr_t>(methods)});
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);
    // No state is tested, so the defaults can be fetched before rm_init, which wants a method
    // table. The caller gets a copy and can replace entries in it.
    if (methods == nullptr)
        return t.exit(RMI_ERROR(&ctx, 0, RM_ERR_PARAMETER));
    *methods = rmi_default_RMCP_methods;
    return succeed(t, __LINE__);
}

ZT_EXPORT int rm_get_default_RCCP_methods(rm_RCCP_methods_t *methods)
{
    rmi_init_once();
    rmi_api_trace t(RMI_TRC_DEFAULT_RCCP, {reinterpret_cast<uintptr_t>(methods)});
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);
    if (methods == nullptr)
        return t.exit(RMI_ERROR(&ctx, 0, RM_ERR_PARAMETER));
    *methods = rmi_default_RCCP_methods;
    return succeed(t, __LINE__);
}

ZT_EXPORT int rm_get_default_RCP_methods(rm_RCP_methods_t *methods)
{
    rmi_init_once();
    rmi_api_trace t(RMI_TRC_DEFAULT_RCP, {reinterpret_cast<uintptr_t>(methods)});
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);
    if (methods == nullptr)
        return t.exit(RMI_ERROR(&ctx, 0, RM_ERR_PARAMETER));
    *methods = rmi_default_RCP_methods;
    return succeed(t, __LINE__);
}

ZT_EXPORT const rm_common_error_t *rm_get_common_error(int error_id)
{
    rmi_init_once();
    rmi_api_trace t(RMI_TRC_COMMON_ERROR, {static_cast<uint32_t>(error_id)});
    // An id outside the range gives entry 63, so e can be read at once. The result points into the
    // library's table and is not the caller's to free.
    const rm_common_error_t *e = rmi_common_error(error_id);
    t.exit(e->rm_error_id);
    return e;
}

} // extern "C"

int rmi_GetResourceClassId(rm_lib_token_t lib, const char *name, diz_resource_class_id_t *id)
{
    rmi_init_once();
    rmi_api_trace t(RMI_TRC_GET_CLASS_ID, {reinterpret_cast<uintptr_t>(lib), reinterpret_cast<uintptr_t>(name)});
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);
    api_lock held;
    if (const int rc = check_service(lib, &ctx))
        return t.exit(rc);
    if (name == nullptr || id == nullptr)
        return t.exit(RMI_ERROR(&ctx, 0, RM_ERR_PARAMETER));
    const rmi_cdb *cdb = rmi_API.cdb;
    // A class's id is its index, and gaps are null. The mutex is held throughout because rm_term
    // frees this table under it.
    for (uint32_t i = 0; i < cdb->table_size; ++i)
        if (cdb->classes[i] != nullptr && strcmp(cdb->classes[i]->name, name) == 0) {
            *id = static_cast<diz_resource_class_id_t>(i);
            return succeed(t, __LINE__);
        }
    return t.exit(RMI_ERROR(&ctx, 0, RM_CERR_CLASS_NAME));
}

int rmi_GetResourceClassName(rm_lib_token_t lib, diz_resource_class_id_t id, char *buffer, unsigned int size)
{
    rmi_init_once();
    rmi_api_trace t(RMI_TRC_GET_CLASS_NAME, {reinterpret_cast<uintptr_t>(lib), id, size});
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);
    api_lock held;
    if (const int rc = check_service(lib, &ctx))
        return t.exit(rc);
    if (buffer == nullptr)
        return t.exit(RMI_ERROR(&ctx, 0, RM_ERR_PARAMETER));
    const rmi_cdb *cdb = rmi_API.cdb;
    const rmi_cdb_class *c = id < cdb->table_size ? cdb->classes[id] : nullptr;
    if (c == nullptr)
        return t.exit(RMI_ERROR(&ctx, 0, RM_CERR_CLASS_ID));
    // Counts the terminating null: a name of 7 characters needs a size of 8; with 7 the call fails
    // and buffer stays untouched.
    const size_t need = strlen(c->name) + 1;
    if (need > size)
        return t.exit(RMI_ERROR(&ctx, 0, RM_ERR_NAME_TOO_LONG));
    memcpy(buffer, c->name, need);
    return succeed(t, __LINE__);
}
