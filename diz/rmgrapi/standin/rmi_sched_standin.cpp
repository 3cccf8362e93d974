// Stand-in of the scheduler until the library's work items, sessions and dispatch come:
// the thread rm_init starts serves asynchronous errors to the manager's AsyncError and
// waits for the quiesce, then ends, ending every dispatcher with it. The dispatch
// services have no work to give: DispatchRequests waits for that end (or returns at
// once with RM_DISPATCH_WAIT), and the last thread to leave after the end, or the
// scheduler itself when none is inside, completes the quiesce.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>

#include <deque>

#include "rmi_objects.h"
#include "rmi_sched.h"
#include "rmi_standin.h"
#include "rmi_state.h"
#include "rmi_trace.h"

// Runs one thread that hands queued asynchronous errors to the manager's callback until a quiesce
// is asked for, and keeps dispatching callers waiting until that thread ends. Three mutexes split
// the state: the scheduler's guards the error queue and its flags, the API mutex the library state
// and the dispatcher count, the dispatch mutex the end mark. The thread and the dispatch call take
// them one after another, never nested. Reports flow from rmi_schedule_async_error through the
// queue to deliver; the end flows from the quiesce request through the thread to the waiting
// dispatchers.
RMI_SOURCE("diz/rmgrapi/standin/rmi_sched_standin.cpp");

namespace {

// One queued report. With `borrowed` zero the entry owns the error object and deliver releases it;
// otherwise the object stays the reporter's and must outlive the delivery.
struct async_error {
    rm_async_error_level_t severity;
    int id;
    int borrowed;
    cu_error_t *error;
};

// Under the scheduler mutex; accepting while the thread runs.
std::deque<async_error> &pending = *new std::deque<async_error>;
// `held` stops the thread even with errors or a quiesce waiting; `accepting` tells reporters
// whether anyone will still empty the queue.
bool quiesce_requested, held, accepting;

// The library threads' stack; instrumented builds need more than the 64 KB.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kStack = 1 << 20;
#else
constexpr size_t kStack = 65536;
#endif

// Called without the scheduler mutex, so the manager's callback may itself cause a new report,
// which takes that mutex.
void deliver(const async_error &a)
{
    rmi_rmcp *rmcp = rmi_API.rmcp;
    // An out-of-memory report carries nothing that would need memory.
    const bool no_memory = a.id == RM_CERR_NO_MEMORY;
    // An out-of-memory report thus arrives as a warning with id 0 and no error object, whatever
    // was queued; an object that came with it is still released below.
    if (rmcp != nullptr && rmcp->methods.AsyncError != nullptr)
        rmcp->methods.AsyncError(rmcp->token, no_memory ? rm_async_error_level_t{RM_ASYNC_ERROR_WARNING} : a.severity, no_memory ? 0 : a.id,
                                 no_memory ? nullptr : a.error);
    if (!a.borrowed)
        cu_rel_error_1(a.error);
}

void *scheduler(void *)
{
    if (rmi_tr_on(RMI_TR_THREAD))
        tr_record_id_1(RMI_TR_COMPONENT, RMI_TRC_SCHEDULER_START);
    pthread_mutex_lock(&rmi_API.sched_mutex);
    for (;;) {
        while (held || (pending.empty() && !quiesce_requested))
            pthread_cond_wait(&rmi_API.sched_cond, &rmi_API.sched_mutex);
        // Errors go before the quiesce: with two queued and a quiesce requested, both are
        // delivered, and only the empty queue ends the loop.
        if (!pending.empty()) {
            const async_error a = pending.front();
            pending.pop_front();
            pthread_mutex_unlock(&rmi_API.sched_mutex);
            deliver(a);
            pthread_mutex_lock(&rmi_API.sched_mutex);
            continue;
        }
        break;
    }
    quiesce_requested = false;
    // Cleared under the same hold of the mutex that found the queue empty, so no report can slip
    // in after the last look and stay undelivered.
    accepting = false;
    pthread_mutex_unlock(&rmi_API.sched_mutex);

    pthread_mutex_lock(&rmi_API.mutex);
    rmi_API.scheduler_running = 0;
    // With dispatchers still inside, the state is left for them to change on their way out.
    if (rmi_API.dispatchers == 0 && rmi_API.state == RMI_STATE_QUIESCING)
        rmi_API.state = RMI_STATE_QUIESCED;
    pthread_mutex_unlock(&rmi_API.mutex);
    pthread_mutex_lock(&rmi_API.dispatch_mutex);
    // Set under the dispatch mutex and then broadcast, so that a dispatcher between its test and
    // its wait cannot miss it, and all of them wake.
    rmi_API.dispatch_ended = 1;
    pthread_cond_broadcast(&rmi_API.dispatch_cond);
    pthread_mutex_unlock(&rmi_API.dispatch_mutex);
    if (rmi_tr_on(RMI_TR_THREAD))
        tr_record_id_1(RMI_TR_COMPONENT, RMI_TRC_SCHEDULER_END);
    return nullptr;
}

// The caller holds the API mutex. A library that is quiescing still passes; only the completed
// quiesce is refused.
int check_dispatch(rm_lib_token_t lib, rmi_err_ctx *ctx)
{
    if (rmi_API.state == RMI_STATE_NONE)
        return RMI_ERROR(ctx, 0, RM_ERR_NOT_INITIALIZED);
    if (lib == nullptr || lib != rmi_API.rmcp)
        return RMI_ERROR(ctx, 0, RM_ERR_TOKEN);
    if (rmi_API.state == RMI_STATE_QUIESCED)
        return RMI_ERROR(ctx, 0, RM_ERR_QUIESCED);
    return 0;
}

} // namespace

int rmi_start_scheduler(rmi_err_ctx *ctx)
{
    if (rmi_API.scheduler_running)
        return RMI_INTERNAL(ctx);
    pthread_attr_t attr;
    if (const int e = pthread_attr_init(&attr))
        return RMI_SYSCALL(ctx, "pthread_attr_init", e);
    if (const int e = pthread_attr_setstacksize(&attr, kStack)) {
        pthread_attr_destroy(&attr);
        return RMI_SYSCALL(ctx, "pthread_attr_setstacksize", e);
    }
    // Signals 1 to 30 blocked but those that report faults, SIGKILL and SIGPIPE; the
    // caller's own mask comes back after the creation.
    sigset_t all, old;
    sigemptyset(&all);
    for (int s = 1; s <= 30; ++s)
        if (s != SIGILL && s != SIGTRAP && s != SIGABRT && s != SIGBUS && s != SIGFPE && s != SIGKILL &&
            s != SIGSEGV && s != SIGPIPE && s != SIGSTKFLT)
            sigaddset(&all, s);
    // A new thread inherits its creator's mask, so the signals are blocked here, around the
    // creation, and not in the thread, where one could arrive first.
    pthread_sigmask(SIG_BLOCK, &all, &old);
    pthread_mutex_lock(&rmi_API.sched_mutex);
    // A request left over would end the new thread at once. Both flags are set before the
    // creation, because afterwards they are the thread's to change.
    quiesce_requested = false;
    accepting = true;
    pthread_mutex_unlock(&rmi_API.sched_mutex);
    const int e = pthread_create(&rmi_API.scheduler, &attr, scheduler, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    if (e != 0) {
        pthread_mutex_lock(&rmi_API.sched_mutex);
        accepting = false;
        pthread_mutex_unlock(&rmi_API.sched_mutex);
        return RMI_SYSCALL(ctx, "pthread_create", e);
    }
    rmi_API.scheduler_running = 1;
    return 0;
}

// A non-zero `locked` says that the caller already holds the scheduler mutex, which must not be
// locked twice.
void rmi_request_scheduler_quiesce(int locked)
{
    if (!locked)
        pthread_mutex_lock(&rmi_API.sched_mutex);
    quiesce_requested = true;
    pthread_cond_broadcast(&rmi_API.sched_cond);
    if (!locked)
        pthread_mutex_unlock(&rmi_API.sched_mutex);
}

// Takes over an error that is not borrowed, whatever happens to it: queued, it is released after
// delivery; refused, it is released here. The result is 0 in either case.
int rmi_schedule_async_error(rm_async_error_level_t severity, int error_id, int borrowed, cu_error_t *error)
{
    // Never the API mutex: a thread that holds it may report.
    pthread_mutex_lock(&rmi_API.sched_mutex);
    if (accepting) {
        try {
            pending.push_back({severity, error_id, borrowed, error});
            // Marks the hand-over to the queue. If the queue could not grow, the pointer is still
            // set and the release below frees the object.
            error = nullptr;
        } catch (const std::bad_alloc &) {
        }
        pthread_cond_broadcast(&rmi_API.sched_cond);
    }
    pthread_mutex_unlock(&rmi_API.sched_mutex);
    if (error != nullptr && !borrowed)
        cu_rel_error_1(error);
    return 0;
}

// Not to be called with the API, scheduler or dispatch mutex held: the thread takes each of them
// on its way out, and the join would never return.
void rmi_join_scheduler(void)
{
    if (rmi_API.state != RMI_STATE_NONE)
        pthread_join(rmi_API.scheduler, nullptr);
}

int rmi_DispatchRequests(rm_lib_token_t lib, rm_dispatch_opts_t option)
{
    rmi_init_once();
    rmi_api_trace t(RMI_TRC_DISPATCH, {reinterpret_cast<uintptr_t>(lib), option});
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);
    if (option != RM_DISPATCH_ASSIGN_THREAD && option != RM_DISPATCH_WAIT)
        return t.exit(RMI_ERROR(&ctx, 0, RM_ERR_PARAMETER));
    pthread_mutex_lock(&rmi_API.mutex);
    if (const int rc = check_dispatch(lib, &ctx)) {
        pthread_mutex_unlock(&rmi_API.mutex);
        return t.exit(rc);
    }
    // Counted under the same lock as the state check, so the ending thread sees this caller as
    // inside.
    rmi_API.dispatchers += 1;
    pthread_mutex_unlock(&rmi_API.mutex);

    pthread_mutex_lock(&rmi_API.dispatch_mutex);
    // Tested in a loop since a condition wait may wake without cause; RM_DISPATCH_WAIT never
    // enters it.
    while (!rmi_API.dispatch_ended && option == RM_DISPATCH_ASSIGN_THREAD)
        pthread_cond_wait(&rmi_API.dispatch_cond, &rmi_API.dispatch_mutex);
    const bool ended = rmi_API.dispatch_ended;
    pthread_mutex_unlock(&rmi_API.dispatch_mutex);

    pthread_mutex_lock(&rmi_API.mutex);
    rmi_API.dispatchers -= 1;
    // With two dispatchers inside at the end, the first brings the count to 1 and changes nothing;
    // the second brings it to 0 and completes the quiesce.
    if (ended && rmi_API.dispatchers == 0 && rmi_API.state == RMI_STATE_QUIESCING)
        rmi_API.state = RMI_STATE_QUIESCED;
    pthread_mutex_unlock(&rmi_API.mutex);
    cu_set_no_error_1();
    return t.exit(ended ? RM_ERR_QUIESCED : 0);
}

int rmi_GetDescriptor(rm_lib_token_t lib, int *fd)
{
    rmi_init_once();
    rmi_api_trace t(RMI_TRC_GET_DESCRIPTOR, {reinterpret_cast<uintptr_t>(lib), reinterpret_cast<uintptr_t>(fd)});
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);
    if (fd == nullptr)
        return t.exit(RMI_ERROR(&ctx, 0, RM_ERR_PARAMETER));
    pthread_mutex_lock(&rmi_API.mutex);
    int rc = check_dispatch(lib, &ctx);
    if (rc == 0 && rmi_API.dispatchers == 0)
        rc = RMI_ERROR(&ctx, 0, RM_CERR_NO_SERVICE);
    pthread_mutex_unlock(&rmi_API.mutex);
    if (rc == 0)
        cu_set_no_error_1();
    return t.exit(rc);
}

int rmi_FreeDescriptor(rm_lib_token_t lib, int fd)
{
    rmi_init_once();
    rmi_api_trace t(RMI_TRC_FREE_DESCRIPTOR, {reinterpret_cast<uintptr_t>(lib), static_cast<uint32_t>(fd)});
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);
    pthread_mutex_lock(&rmi_API.mutex);
    int rc = 0;
    // Only the quiescing state is accepted: a call before the quiesce and one after its completion
    // both get RM_ERR_NOT_QUIESCED.
    if (lib == nullptr || lib != rmi_API.rmcp)
        rc = RMI_ERROR(&ctx, 0, RM_ERR_TOKEN);
    else if (rmi_API.state != RMI_STATE_QUIESCING)
        rc = RMI_ERROR(&ctx, 0, RM_ERR_NOT_QUIESCED);
    else if (fd == rmi_API.descriptor)
        rc = RMI_ERROR(&ctx, 0, RM_CERR_NO_SERVICE);
    pthread_mutex_unlock(&rmi_API.mutex);
    if (rc == 0)
        cu_set_no_error_1();
    return t.exit(rc);
}

void rmi_standin_hold_scheduler(bool hold)
{
    pthread_mutex_lock(&rmi_API.sched_mutex);
    held = hold;
    // Needed on letting go, so that the thread tests its condition again. A delivery already under
    // way is not interrupted by a hold.
    pthread_cond_broadcast(&rmi_API.sched_cond);
    pthread_mutex_unlock(&rmi_API.sched_mutex);
}
