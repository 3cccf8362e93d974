// The lock layer (threaded build), the debugging trace and the numbered messages.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <nl_types.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <locale.h>

#include <cu_sys_info.h>

#include "gr_sv_int.h"
// The debug-file rule shared with the object library, which sits beside this one.
#include "gs_debug_file.h"

// Holds the client library's base services: its locks, its debugging trace and its numbered
// messages. In the threaded build the locks are built from one mutex plus condition variables, and
// a failing pthread call is traced and aborts the process; in the unthreaded build they do
// nothing. The trace takes its level and output file from the environment at first use and runs
// under dbg_lock. A message is looked up by number in a message catalog and falls back to the
// built-in table. The catalog state has no lock of its own, so the printerr_as functions look up
// their text while holding nl_lock.
extern "C" const char *const grsv_mesgtbl_grsvapi[38];

namespace grsv {

Locks locks;

// ---- Locks ---------------------------------------------------------------------------

#if GR_SV_THREADED
namespace {

// Reports the failing line and aborts, since after a failed mutex or condition call the counters
// guarded by it can no longer be relied on. PT supplies the line of the call site.
void check(int rc, int line)
{
    if (rc != 0) {
        gr_sv_debug(0, "gr_sv_pthread has rc=%d at line=%d\n", rc, line);
        abort();
    }
}
#define PT(call) check(call, __LINE__)

unsigned long self_id() { return (unsigned long)pthread_self(); }

// A cancelled wait gives up its place in the count and the mutex.
void undo_wait(void *arg)
{
    // The argument pairs the counter to lower with the mutex to release. A thread cancelled inside
    // pthread_cond_wait owns the mutex again when its cleanup handlers run, so the count is
    // changed under the mutex and the unlock is required.
    auto *p = static_cast<std::pair<int *, pthread_mutex_t *> *>(arg);
    --*p->first;
    pthread_mutex_unlock(p->second);
}

} // namespace

void mutex_lock(gr_sv_mutex_t *m) { PT(pthread_mutex_lock(m)); }
void mutex_unlock(gr_sv_mutex_t *m) { PT(pthread_mutex_unlock(m)); }

void gr_sv_llock_init(gr_sv_llock_t *l) { *l = gr_sv_llock_t(); }

// The mutex is held only while the state changes; ownership itself is free being 0, so a holder
// can keep the lock for long without keeping the mutex. The lock is not recursive: a holder that
// asks again waits for itself.
void gr_sv_llock_lock(gr_sv_llock_t *l)
{
    PT(pthread_mutex_lock(&l->mutex));
    GRSV_TRACE(10, "Trying for llock at lock=[%p] id=[%lx] free/waiters[%d/%d]\n", (void *)l, self_id(), l->free,
               l->waiting);
    // The state is tested again after each wake-up, because a wake-up may be spurious or another
    // thread may have taken the lock first.
    while (!l->free) {
        ++l->waiting;
        std::pair<int *, pthread_mutex_t *> undo{&l->waiting, &l->mutex};
        pthread_cleanup_push(undo_wait, &undo);
        PT(pthread_cond_wait(&l->cond, &l->mutex));
        // Removes the handler without running it, so the normal path has to lower the waiting
        // count itself, just below.
        pthread_cleanup_pop(0);
        --l->waiting;
    }
    l->free = 0;
    l->holder = pthread_self();
    PT(pthread_mutex_unlock(&l->mutex));
    GRSV_TRACE(10, "Got llock at lock=[%p] id=[%lx]\n", (void *)l, self_id());
}

void gr_sv_llock_unlock(gr_sv_llock_t *l)
{
    PT(pthread_mutex_lock(&l->mutex));
    l->holder = pthread_t();
    l->free = 1;
    // One signal is enough, as a single waiter can take the lock. The waiting count, kept right
    // even for cancelled waits, saves the call when nobody sleeps.
    if (l->waiting > 0)
        PT(pthread_cond_signal(&l->cond));
    PT(pthread_mutex_unlock(&l->mutex));
    GRSV_TRACE(10, "Released llock at lock=[%p] id=[%lx]\n", (void *)l, self_id());
}

void gr_sv_rwlock_init(gr_sv_rwlock_t *l) { *l = gr_sv_rwlock_t(); }

// lcount is the number of readers, 0 when the lock is free and -1 while a writer holds it. Only a
// holding writer stops a reader; one that merely waits does not. A writer must not ask for the
// read lock as well, since it would wait for its own release.
void gr_sv_rd_lock(gr_sv_rwlock_t *l)
{
    PT(pthread_mutex_lock(&l->mutex));
    GRSV_TRACE(10, "Enter gr_sv_rd_lock, lock=[%p] id=[%lx] lcount/writers/recurse[%d/%d/%d]\n", (void *)l,
               self_id(), l->lcount, l->writers, l->recurse);
    while (l->lcount < 0 && l->writers != 0)
        PT(pthread_cond_wait(&l->read, &l->mutex));
    ++l->lcount;
    PT(pthread_mutex_unlock(&l->mutex));
}

void gr_sv_rd_unlock(gr_sv_rwlock_t *l)
{
    PT(pthread_mutex_lock(&l->mutex));
    // The last reader out wakes one writer. With three readers lcount goes 3, 2, 1, 0 and only the
    // third release signals.
    if (--l->lcount == 0)
        PT(pthread_cond_signal(&l->write));
    PT(pthread_mutex_unlock(&l->mutex));
    GRSV_TRACE(10, "Leave gr_sv_rd_unlock, lock=[%p] id=[%lx]\n", (void *)l, self_id());
}

void gr_sv_wr_lock(gr_sv_rwlock_t *l)
{
    PT(pthread_mutex_lock(&l->mutex));
    GRSV_TRACE(10, "Enter gr_sv_wr_lock, lock=[%p] id=[%lx] lcount/writers/recurse[%d/%d/%d]\n", (void *)l,
               self_id(), l->lcount, l->writers, l->recurse);
    // The holder may lock again: recurse goes from 1 to 2 and two unlocks are then needed. Nested
    // locks leave writers alone, because it counts threads and not calls.
    if (l->lcount < 0 && pthread_equal(l->holder, pthread_self())) {
        ++l->recurse;
        PT(pthread_mutex_unlock(&l->mutex));
        return;
    }
    // writers counts the waiting writers and the holder together, so it is raised before the wait
    // and lowered only by the final unlock or by a cancelled wait. A thread still holding a read
    // lock must not come here, as lcount could then not reach 0.
    ++l->writers;
    while (l->lcount != 0) {
        std::pair<int *, pthread_mutex_t *> undo{&l->writers, &l->mutex};
        pthread_cleanup_push(undo_wait, &undo);
        PT(pthread_cond_wait(&l->write, &l->mutex));
        pthread_cleanup_pop(0);
    }
    l->lcount = -1;
    l->recurse = 1;
    l->holder = pthread_self();
    PT(pthread_mutex_unlock(&l->mutex));
}

void gr_sv_wr_unlock(gr_sv_rwlock_t *l)
{
    PT(pthread_mutex_lock(&l->mutex));
    // Only the outermost unlock frees the lock. If one other writer waits, writers drops from 2 to
    // 1 and that writer is signalled; readers already asleep are woken together once writers
    // reaches 0.
    if (--l->recurse <= 0) {
        l->recurse = 0;
        l->lcount = 0;
        l->holder = pthread_t();
        if (--l->writers == 0)
            PT(pthread_cond_broadcast(&l->read));
        else
            PT(pthread_cond_signal(&l->write));
    }
    PT(pthread_mutex_unlock(&l->mutex));
    GRSV_TRACE(10, "Leave gr_sv_wr_unlock, lock=[%p] id=[%lx]\n", (void *)l, self_id());
}

void gr_sv_condition_init(gr_sv_condition_t *c) { *c = gr_sv_condition_t(); }

namespace {
pthread_once_t locks_once = PTHREAD_ONCE_INIT;
void init_all() {} // every lock is usable as initialised; the once-only control stays the set-up's mark
} // namespace
void gr_sv_locks_init() { PT(pthread_once(&locks_once, init_all)); }
#else
// The unthreaded build keeps the same functions with empty bodies, so callers lock and unlock
// without conditionals of their own.
void mutex_lock(gr_sv_mutex_t *) {}
void mutex_unlock(gr_sv_mutex_t *) {}
void gr_sv_llock_init(gr_sv_llock_t *) {}
void gr_sv_llock_lock(gr_sv_llock_t *) {}
void gr_sv_llock_unlock(gr_sv_llock_t *) {}
void gr_sv_rwlock_init(gr_sv_rwlock_t *) {}
void gr_sv_rd_lock(gr_sv_rwlock_t *) {}
void gr_sv_rd_unlock(gr_sv_rwlock_t *) {}
void gr_sv_wr_lock(gr_sv_rwlock_t *) {}
void gr_sv_wr_unlock(gr_sv_rwlock_t *) {}
void gr_sv_condition_init(gr_sv_condition_t *) {}
void gr_sv_locks_init() {}
#endif

// ---- Debugging -------------------------------------------------------------------------

namespace {

// The level, the once-only mark and the output stream are read and changed under dbg_lock.
int debuglvl = 1;
int debug_init = 0;
FILE *debugout = nullptr; // none: standard error

using gs_debug_file::open_debug_file;

// Reads the environment once; a set-id program takes no file name from it.
void read_debug_env()
{
    if (debug_init)
        return;
    // Set before the variables are read, so the environment is consulted once whatever it holds. A
    // level that is not a number becomes 0 through atoi.
    debug_init = 1;
    const char *lvl = getenv("GR_SVDBGLVL");
    if (lvl && *lvl)
        debuglvl = atoi(lvl);
    if (const char *file = gs_debug_file::debug_file_from_env("GR_SVDBGFILE"))
        debugout = open_debug_file(file);
}

} // namespace

} // namespace grsv

using namespace grsv;

extern "C" {

void gr_sv_set_debug_level(int level)
{
    MutexHold h(locks.dbg_lock);
    debuglvl = level;
}

void gr_sv_set_debug_file(const char *path)
{
    MutexHold h(locks.dbg_lock);
    // Marks the environment as read, so that the next trace does not put the file named there in
    // place of the caller's choice. The earlier stream is closed first, and a null path sends the
    // trace back to standard error.
    debug_init = 1;
    if (debugout)
        fclose(debugout);
    debugout = path ? open_debug_file(path) : nullptr;
}

// A message of a given level is shown when the current level is at least as high: with level 8
// set, 8 and 2 pass and 10 does not.
int gr_sv_debugging(int level)
{
    MutexHold h(locks.dbg_lock);
    read_debug_env();
    return debuglvl >= level;
}

void gr_sv_debug(int level, const char *format, ...)
{
    MutexHold h(locks.dbg_lock);
    read_debug_env();
    if (debuglvl < level)
        return;
    FILE *out = debugout ? debugout : stderr;
    char when[32] = "";
    time_t now = time(nullptr);
    struct tm tm;
    // If the local time cannot be had, the time stamp stays empty and the line is still written.
    if (localtime_r(&now, &tm))
        strftime(when, sizeof when, "%b %d %H:%M:%S", &tm);
    fprintf(out, "GSAPI(L%02d) %s ", level, when);
#if GR_SV_THREADED
    fprintf(out, "TID=[%lx] ", (unsigned long)pthread_self());
#endif
    // Indents the text by its level, so a level 4 line starts four spaces further in. A negative
    // level is taken as 0, since printf would read a negative width as left-justification.
    fprintf(out, "%*s", level > 0 ? level : 0, "");
    va_list ap;
    va_start(ap, format);
    vfprintf(out, format, ap);
    va_end(ap);
    // Flushed line by line, so the trace is complete up to the last message even when the process
    // aborts right after it, as check does.
    fflush(out);
}

const char *gr_sv_get_protocol_name(gr_sv_request_t protocol)
{
    switch (protocol) {
    case GR_SV_JOIN: return "JOIN";
    case GR_SV_FAILURE_LEAVE: return "FAILURE_LEAVE";
    case GR_SV_LEAVE: return "VOLUNTARY_LEAVE";
    case GR_SV_EXPEL: return "EXPEL";
    case GR_SV_STATE_VALUE_CHANGE: return "STATE_CHANGE";
    case GR_SV_PROVIDER_MESSAGE: return "PROV_MESSAGE";
    case GR_SV_CAST_OUT: return "CAST_OUT";
    case GR_SV_SUBSCRIPTION: return "SUBSCRIBE";
    case GR_SV_GROUP_ATTRIBUTE_CHANGE: return "GROUP_ATTR";
    default: break;
    }
    // Values without a name share one static buffer, so that result holds only until the next such
    // call. The named results are string constants.
    static char buf[20];
    snprintf(buf, sizeof buf, "PROT=%d", int(protocol));
    return buf;
}

} // extern "C"

namespace grsv {

// ---- Messages ----------------------------------------------------------------------------

namespace {

// Message numbers run from 1 to 37. The table has 38 entries, so a number is used as the index
// directly and entry 0 is never handed out.
constexpr int kMessages = 37;
constexpr const char *kCatalog = "gr_sv.cat";
constexpr int kSet = 1;

nl_catd defcatfd = (nl_catd)-1;
bool defcat_tried = false;
int current_catidx = 0;
char program_name[81];
bool have_program_name = false;

#if !GR_SV_THREADED
// Locale catalogs opened by name (unthreaded build only).
constexpr int kMaxLocales = 20;
nl_catd catfds[kMaxLocales];
char catlocales[kMaxLocales][10];
int ncatfds = 0;
#endif

char bad_index[200];

const char *from_catalog(nl_catd fd, int n)
{
    const char *builtin = grsv_mesgtbl_grsvapi[n];
    if (fd == (nl_catd)-1)
        return builtin;
    // catgets returns the built-in text when the catalog lacks the message, so the caller gets a
    // text either way.
    return catgets(fd, kSet, n, builtin);
}

} // namespace

const char *getmsg_gr_sv_grsvapi_def(int n)
{
    // A number outside 1 to 37 yields a complete sentence instead of a null pointer. It has no
    // conversions left in it, so it can still be used as a format.
    if (n < 1 || n > kMessages) {
        snprintf(bad_index, sizeof bad_index, "getmsg_gr_sv_grsvapi: Bad msg index(%d) for msg cat gr_sv set grsvapi.",
                 n);
        return bad_index;
    }
    return grsv_mesgtbl_grsvapi[n];
}

// Index 0 means the default catalog, a positive k the opened locale in slot k - 1 (unthreaded
// build), and a negative k, which stands for C and POSIX, the built-in texts.
const char *getmsg_gr_sv_grsvapi_catidx(int n, int k)
{
    if (n < 1 || n > kMessages || k < 0)
        return getmsg_gr_sv_grsvapi_def(n);
    if (k == 0) {
        if (!defcat_tried) {
            // Marked before opening, so a catalog that fails to open is not searched for again at
            // each message.
            defcat_tried = true;
            defcatfd = catopen(kCatalog, NL_CAT_LOCALE);
        }
        return from_catalog(defcatfd, n);
    }
#if !GR_SV_THREADED
    if (k <= ncatfds)
        return from_catalog(catfds[k - 1], n);
#endif
    return getmsg_gr_sv_grsvapi_def(n);
}

const char *getmsg_gr_sv_grsvapi(int n) { return getmsg_gr_sv_grsvapi_catidx(n, current_catidx); }

int find_catidx_gr_sv_grsvapi(const char *locale)
{
    if (!locale || !*locale)
        return 0;
    if (!strcmp(locale, "C") || !strcmp(locale, "POSIX"))
        return -1;
#if GR_SV_THREADED
    return 0;
#else
    for (int i = 0; i < ncatfds; ++i)
        if (!strcmp(catlocales[i], locale))
            return i + 1;
    // The table holds 20 names of at most 9 characters; any other is served by the default.
    if (ncatfds == kMaxLocales || strlen(locale) >= sizeof catlocales[0])
        return 0;
    const char *was = setlocale(LC_MESSAGES, nullptr);
    // Copied, because the string setlocale returns may be overwritten by the next setlocale call,
    // and it is needed to put the locale back.
    std::string old = was ? was : "C";
    if (!setlocale(LC_MESSAGES, locale))
        return 0;
    nl_catd fd = catopen(kCatalog, NL_CAT_LOCALE);
    setlocale(LC_MESSAGES, old.c_str());
    if (fd == (nl_catd)-1)
        return 0;
    // A slot is used only after the catalog has opened, so failures take none. The first locale
    // goes into slot 0 and gets index 1, leaving 0 for the default catalog.
    catfds[ncatfds] = fd;
    snprintf(catlocales[ncatfds], sizeof catlocales[0], "%s", locale);
    return ++ncatfds;
#endif
}

const char *setmsg_locale_gr_sv_grsvapi(const char *locale)
{
    static char previous[10];
    const int was = current_catidx;
    // Looked up before the previous name is written, so a caller may hand back the pointer it got
    // from an earlier call to restore that locale.
    current_catidx = find_catidx_gr_sv_grsvapi(locale);
    if (was < 0)
        return "C";
#if !GR_SV_THREADED
    if (was > 0) {
        snprintf(previous, sizeof previous, "%s", catlocales[was - 1]);
        return previous;
    }
#endif
    previous[0] = 0;
    return previous;
}

const char *get_my_program_name()
{
    MutexHold h(locks.nl_lock);
    if (!have_program_name) {
        cu_proc_info_t info;
        memset(&info, 0, sizeof info);
        // The name is worked out once and then kept. It is cut to 40 characters, and when the
        // process data cannot be read it becomes the process number, for instance pid_1234.
        if (cu_get_proc_info_1(&info, getpid()) == 1)
            snprintf(program_name, sizeof program_name, "%.40s", info.pi_comm);
        else
            snprintf(program_name, sizeof program_name, "pid_%d", int(getpid()));
        have_program_name = true;
    }
    return program_name;
}

// The texts name their inserts by position, the program name always first; the
// catalog is the system's own, so its texts are trusted as formats.
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void printerr_as(const char *name, int n) { MutexHold h(locks.nl_lock); fprintf(stderr, getmsg_gr_sv_grsvapi(n), name); }
// The overload decides which arguments follow the program name, so a message number must be paired
// with the overload whose types match the inserts of its text. The name comes in as an argument
// because get_my_program_name takes nl_lock itself.
void printerr_as(const char *name, int n, const char *s) { MutexHold h(locks.nl_lock); fprintf(stderr, getmsg_gr_sv_grsvapi(n), name, s); }
void printerr_as(const char *name, int n, int a) { MutexHold h(locks.nl_lock); fprintf(stderr, getmsg_gr_sv_grsvapi(n), name, a); }
void printerr_as(const char *name, int n, const char *s, int a) { MutexHold h(locks.nl_lock); fprintf(stderr, getmsg_gr_sv_grsvapi(n), name, s, a); }
void printerr_as(const char *name, int n, int a, int b) { MutexHold h(locks.nl_lock); fprintf(stderr, getmsg_gr_sv_grsvapi(n), name, a, b); }

} // namespace grsv
