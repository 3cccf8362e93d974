// The start of daemon threads (their kinds are tpsv_thread_kinds.cpp's).
#include <tpsv_errlog.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_threads.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace {

#ifdef __SANITIZE_ADDRESS__
// Starts the daemon's threads with a chosen stack size, four times the request under
// AddressSanitizer. Both ways of starting build the same attributes and then create the thread;
// one ends the daemon with status 8 when that fails, the other returns the error number and leaves
// the decision to its caller. A single attribute that cannot be set is only logged, and the thread
// starts with the default instead.
constexpr unsigned kStackFactor = 4;
#else
constexpr unsigned kStackFactor = 1;
#endif

void call_failed(const char *call, int rc, int err)
{
    print_imsg(739, progname, static_cast<long>(CurAdap), __FILE_NAME__, static_cast<long>(__LINE__), call,
               static_cast<long>(rc), static_cast<long>(err));
}

[[noreturn]] void thread_failed(int tmpl, int message, const char *detail, const char *routine)
{
    fc_eid_t eid = {};
    // The record takes 40 bytes whatever the text, so it is copied to a zeroed field; a longer one
    // is cut at 39.
    char d[40] = {};
    strncpy(d, detail, sizeof d - 1);
    print_errlog(__FILE_NAME__, __LINE__, "1.1", tmpl, FFDC_ERROR, &eid, nullptr, 1, 40, d);
    print_error(routine, message, progname, static_cast<long>(CurAdap), static_cast<const char *>(eid));
    exit(8);
}

} // namespace

unsigned int tpsv_thread_stack(unsigned int bytes)
{
    return bytes * kStackFactor;
}

void set_stack_size(pthread_attr_t *attr, unsigned int size)
{
    size_t current = 0;
    int rc = pthread_attr_getstacksize(attr, &current);
    if (rc != 0) {
        call_failed("pthread_attr_getstacksize", rc, rc);
        return;
    }
    // Only shrinks the stack, and a request of 16384 bytes or less keeps the default: with a
    // default of 8 MB, 32768 is applied and 16384 is not.
    if (size < current && size > 16384) {
        rc = pthread_attr_setstacksize(attr, size);
        if (rc != 0)
            call_failed("pthread_attr_setstacksize", rc, rc);
    }
}

namespace {

// The attributes of a daemon thread; false when they cannot be initialised.
bool thread_attributes(pthread_attr_t *attr, unsigned int stack, bool joinable)
{
    if (pthread_attr_init(attr) != 0)
        return false;
    int rc;
    if (joinable) {
        // The pthread calls return the error number and do not set errno, so rc serves as both
        // values in the log.
        if ((rc = pthread_attr_setinheritsched(attr, PTHREAD_EXPLICIT_SCHED)) != 0)
            call_failed("pthread_attr_setinheritsched", rc, rc);
        if ((rc = pthread_attr_setdetachstate(attr, PTHREAD_CREATE_JOINABLE)) != 0)
            call_failed("pthread_attr_setdetachstate", rc, rc);
    }
    if ((rc = pthread_attr_setscope(attr, PTHREAD_SCOPE_SYSTEM)) != 0)
        call_failed("pthread_attr_setscope", rc, rc);
    set_stack_size(attr, tpsv_thread_stack(stack));
    return true;
}

} // namespace

void tpsv_start_thread(const char *detail, void *(*fn)(void *), unsigned int stack, bool joinable,
                       pthread_t *tid, void *arg, const char *routine)
{
    pthread_attr_t attr;
    if (!thread_attributes(&attr, stack, joinable))
        thread_failed(TS_THATTR_ER, 150, detail, routine);
    const int rc = pthread_create(tid, &attr, fn, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        thread_failed(TS_THCREATE_ER, 151, detail, routine);
}

// Returns 0 or an error number; ENOMEM stands for attributes that could not be initialised. tid is
// meaningful only after 0, and arg must live as long as the new thread uses it.
int tpsv_try_start_thread(void *(*fn)(void *), void *arg, unsigned int stack, bool joinable, pthread_t *tid)
{
    pthread_attr_t attr;
    if (!thread_attributes(&attr, stack, joinable)) {
        call_failed("pthread_attr_init", -1, ENOMEM);
        return ENOMEM;
    }
    const int rc = pthread_create(tid, &attr, fn, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        call_failed("pthread_create", rc, rc);
    return rc;
}
