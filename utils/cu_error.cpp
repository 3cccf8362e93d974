// Error objects: reference-counted cu_error_t blocks and the per-thread current error.
// Each object sits at the end of a control block with two counts, one for the threads
// whose current error it is and one for references handed to callers; whoever lowers
// the last of the two to zero frees it. Permanent objects carry -1 in both counts.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <cstddef>

#include "cu_internal.h"

namespace {

// Set when the strings and the argument list are heap blocks that belong to the object, so freeing
// the object frees them too. Clear for borrowed data and for the two permanent objects.
constexpr zt_uint32_t CU_ERROR_OWNS_DATA = 0x1;
constexpr zt_int32_t PERMANENT = -1;

// The mutex guards the two counts; flags and error are filled in before the block is shared. A
// typical life, as thread/caller counts: cu_set_error_1 gives 1/0, cu_get_error_1 1/1,
// cu_set_no_error_1 0/1, and cu_rel_error_1 0/0, which frees the block.
struct cu_error_ctrl {
    pthread_mutex_t mutex;
    zt_int32_t thread_refs;
    zt_int32_t caller_refs;
    zt_uint32_t flags;
    cu_error_t error;
};

enum class Count { thread, caller };

// Blocks made by new_ctrl and not yet freed; the permanent objects are not counted. Relaxed order
// is enough because no other data is published through this number.
std::atomic<long> live_objects{0};

// Stands for "no error", with id 0. It is the initial value of each thread's slot and what a null
// cu_error_t pointer maps to.
cu_error_ctrl no_error_ctrl = {
    PTHREAD_MUTEX_INITIALIZER, PERMANENT, PERMANENT, 0,
    {0, nullptr, const_cast<char *>("clerror"), 1, 1,
     const_cast<char *>("XXXX-YYY No error to report.\n"), 0, nullptr}};

// Reported when a real error object could not be built. Being static, it needs no memory at the
// moment memory may have run out.
cu_error_ctrl internal_error_ctrl = {
    PTHREAD_MUTEX_INITIALIZER, PERMANENT, PERMANENT, 0,
    {-1, nullptr, const_cast<char *>("clerror"), 1, 2,
     const_cast<char *>("XXXX-YYY Cannot report error because of internal failure.\n"), 0,
     nullptr}};

// Steps back from the embedded error to its control block, so `err` must be null or point at the
// error member of a cu_error_ctrl. A cu_error_t built anywhere else would yield a pointer to
// unrelated memory.
cu_error_ctrl *ctrl_of(cu_error_t *err)
{
    if (err == nullptr)
        return &no_error_ctrl;
    return reinterpret_cast<cu_error_ctrl *>(reinterpret_cast<char *>(err) -
                                             offsetof(cu_error_ctrl, error));
}

zt_int32_t &count_of(cu_error_ctrl *ctrl, Count which)
{
    return which == Count::thread ? ctrl->thread_refs : ctrl->caller_refs;
}

// Does nothing unless both counts are 0. It takes no lock, so the caller must be the only one who
// can still reach the block: the last unref, or create_owned giving up on a block it has not
// handed out.
void cu_free_error_ctrl(cu_error_ctrl *ctrl)
{
    if (ctrl->thread_refs != 0 || ctrl->caller_refs != 0)
        return;
    cu_error_t &e = ctrl->error;
    // After a failed create_owned some of these are still null from calloc, which both free and
    // cu_rel_error_args_1 accept.
    if (ctrl->flags & CU_ERROR_OWNS_DATA) {
        free(e.cu_ffdc_id);
        free(e.cu_msg_cat);
        free(e.cu_msg_default);
        cu_rel_error_args_1(e.cu_args, e.cu_arg_cnt);
    }
    int rc = pthread_mutex_destroy(&ctrl->mutex);
    CU_CHECK_RC(rc, "cu_free_error_ctrl");
    free(ctrl);
    live_objects.fetch_sub(1, std::memory_order_relaxed);
}

void cu_ref_error_ctrl(cu_error_ctrl *ctrl, Count which)
{
    if (ctrl == nullptr)
        return;
    int rc = pthread_mutex_lock(&ctrl->mutex);
    CU_CHECK_RC(rc, "cu_ref_error_ctrl");
    zt_int32_t &count = count_of(ctrl, which);
    // A count that can go no higher turns permanent instead of overflowing. It then stays at -1,
    // so the object is never freed, which is preferable to freeing it while references remain.
    if (count == INT32_MAX)
        count = PERMANENT;
    if (count >= 0)
        ++count;
    rc = pthread_mutex_unlock(&ctrl->mutex);
    CU_CHECK_RC(rc, "cu_ref_error_ctrl");
}

// Gives up one reference of the given sort and frees the block once neither sort is left.
// Permanent objects pass through unchanged, so callers need not tell them apart.
void cu_unref_error_ctrl(cu_error_ctrl *ctrl, Count which)
{
    if (ctrl == nullptr)
        return;
    int rc = pthread_mutex_lock(&ctrl->mutex);
    CU_CHECK_RC(rc, "cu_unref_error_ctrl");
    zt_int32_t &count = count_of(ctrl, which);
    // Only a positive count is lowered: -1 must stay as it is, and taking 0 down to -1 would make
    // the object permanent.
    if (count > 0)
        --count;
    bool unused = ctrl->thread_refs == 0 && ctrl->caller_refs == 0;
    // The unlock has to come before the free, since destroying a locked mutex is undefined.
    rc = pthread_mutex_unlock(&ctrl->mutex);
    CU_CHECK_RC(rc, "cu_unref_error_ctrl");
    // Decided under the mutex, done after it: nobody else can reach the block now.
    if (unused)
        cu_free_error_ctrl(ctrl);
}

// --- the per-thread current error ----------------------------------------------------

pthread_once_t slot_once = PTHREAD_ONCE_INIT;
pthread_key_t slot_key;
// Written once, inside pthread_once; slot_key may be used only when this is true. If key creation
// fails it is not tried again, and cu_get_thread_ptr returns null from then on.
bool slot_key_ok = false;

// Runs at thread exit for a thread that has a slot, and drops the thread's reference. An error
// that callers still hold outlives the thread.
void slot_destructor(void *cell)
{
    auto slot = static_cast<cu_error_ctrl **>(cell);
    cu_unref_error_ctrl(*slot, Count::thread);
    *slot = nullptr;
    free(slot);
}

void make_slot_key()
{
    slot_key_ok = pthread_key_create(&slot_key, slot_destructor) == 0;
}

// Returns the calling thread's slot, creating it on first use, or null when the key or the memory
// is not to be had. The slot itself is never shared, so it is read and written without a lock;
// only the counts of the object it points at need one.
cu_error_ctrl **cu_get_thread_ptr()
{
    int rc = pthread_once(&slot_once, make_slot_key);
    CU_CHECK_RC(rc, "cu_get_thread_ptr");
    if (!slot_key_ok)
        return nullptr;
    auto slot = static_cast<cu_error_ctrl **>(pthread_getspecific(slot_key));
    if (slot != nullptr)
        return slot;
    slot = static_cast<cu_error_ctrl **>(malloc(sizeof *slot));
    if (slot == nullptr)
        return nullptr;
    *slot = &no_error_ctrl;
    if (pthread_setspecific(slot_key, slot) != 0) {
        // The key did not take the pointer, so slot_destructor would never see this cell.
        free(slot);
        return nullptr;
    }
    return slot;
}

// Points the thread's slot at `ctrl`, giving up the thread reference on the old one.
void replace_current(cu_error_ctrl **slot, cu_error_ctrl *ctrl)
{
    // The slot is moved first because the unref may free the old object, and the slot must not be
    // left pointing at it. The caller has already counted the thread reference on `ctrl`.
    cu_error_ctrl *old = *slot;
    *slot = ctrl;
    cu_unref_error_ctrl(old, Count::thread);
}

// Clears `ok` only when a copy fails and never sets it, so one flag can gather the result of
// several calls. A null source is not a failure.
char *copy_or_null(const char *s, bool &ok)
{
    if (s == nullptr)
        return nullptr;
    char *c = strdup(s);
    if (c == nullptr)
        ok = false;
    return c;
}

// A fresh block with both counts 0 and nothing in it, or null.
cu_error_ctrl *new_ctrl()
{
    auto ctrl = static_cast<cu_error_ctrl *>(calloc(1, sizeof(cu_error_ctrl)));
    if (ctrl == nullptr)
        return nullptr;
    if (pthread_mutex_init(&ctrl->mutex, nullptr) != 0) {
        free(ctrl);
        return nullptr;
    }
    // Counted only once the block is complete; cu_free_error_ctrl takes it off again.
    live_objects.fetch_add(1, std::memory_order_relaxed);
    return ctrl;
}

// Builds a new object that owns copies of its strings and of its argument list.
cu_error_ctrl *create_owned(int errnum, const char *ffdc_id, const char *catalog, int set,
                            int msgnum, const char *default_fmt, va_list ap)
{
    if (default_fmt == nullptr)
        return nullptr;
    cu_error_ctrl *ctrl = new_ctrl();
    if (ctrl == nullptr)
        return nullptr;
    // Set before the first copy, so that a failure halfway through releases whatever was already
    // copied.
    ctrl->flags = CU_ERROR_OWNS_DATA;
    cu_error_t &e = ctrl->error;
    e.cu_error_id = errnum;
    e.cu_msg_set = set;
    e.cu_msg_num = msgnum;
    bool ok = true;
    e.cu_ffdc_id = copy_or_null(ffdc_id, ok);
    e.cu_msg_cat = copy_or_null(catalog, ok);
    e.cu_msg_default = copy_or_null(default_fmt, ok);
    if (ok) {
        // The arguments are read from a copy, leaving the caller's `ap` where it was. The default
        // format decides how many are read and of what type, so it must match what the caller
        // passed.
        va_list copy;
        va_copy(copy, ap);
        ok = cu_set_error_args_1(default_fmt, copy, &e.cu_args, &e.cu_arg_cnt) == 0;
        va_end(copy);
    }
    if (!ok) {
        // Both counts are still 0 here, which is what lets cu_free_error_ctrl release the block.
        cu_free_error_ctrl(ctrl);
        return nullptr;
    }
    return ctrl;
}

} // namespace

extern "C" {

cu_error_t *const cu_no_error = &no_error_ctrl.error;
cu_error_t *const cu_internal_error = &internal_error_ctrl.error;

// Makes a new error the thread's current one and returns errnum, or -1 on failure. Without a slot
// nothing is recorded; if the object cannot be built, the internal error replaces the current one.
ZT_EXPORT int cu_vset_error_1(int errnum, const char *ffdc_id, const char *catalog, int set,
                              int msgnum, const char *default_fmt, va_list ap)
{
    cu_error_ctrl **slot = cu_get_thread_ptr();
    if (slot == nullptr)
        return -1;
    cu_error_ctrl *ctrl = create_owned(errnum, ffdc_id, catalog, set, msgnum, default_fmt, ap);
    if (ctrl == nullptr) {
        replace_current(slot, &internal_error_ctrl);
        return -1;
    }
    // No lock is needed, as no other thread knows the block yet.
    ctrl->thread_refs = 1;
    replace_current(slot, ctrl);
    return errnum;
}

ZT_EXPORT int cu_set_error_1(int errnum, const char *ffdc_id, const char *catalog, int set,
                             int msgnum, const char *default_fmt, ...)
{
    va_list ap;
    va_start(ap, default_fmt);
    int rc = cu_vset_error_1(errnum, ffdc_id, catalog, set, msgnum, default_fmt, ap);
    va_end(ap);
    return rc;
}

// Makes an existing error current and returns its id; null means no error and returns 0. The
// caller's own reference is untouched and must still be released.
ZT_EXPORT int cu_pset_error_1(cu_error_t *err)
{
    cu_error_ctrl **slot = cu_get_thread_ptr();
    if (slot == nullptr)
        return -1;
    cu_error_ctrl *ctrl = ctrl_of(err);
    // If the object is already current, the thread holds its reference and nothing changes.
    // Otherwise the new reference is taken before the old one is dropped.
    if (*slot != ctrl) {
        cu_ref_error_ctrl(ctrl, Count::thread);
        replace_current(slot, ctrl);
    }
    return ctrl->error.cu_error_id;
}

ZT_EXPORT int cu_set_no_error_1(void)
{
    cu_error_ctrl **slot = cu_get_thread_ptr();
    if (slot != nullptr && *slot != &no_error_ctrl)
        replace_current(slot, &no_error_ctrl);
    return 0;
}

// Hands out the current error with a caller reference, so it stays valid when the thread sets
// another one. Each result goes back through cu_rel_error_1, which is harmless for the permanent
// objects.
ZT_EXPORT void cu_get_error_1(cu_error_t **out)
{
    cu_error_ctrl **slot = cu_get_thread_ptr();
    if (slot == nullptr) {
        *out = cu_internal_error;
        return;
    }
    cu_ref_error_ctrl(*slot, Count::caller);
    *out = &(*slot)->error;
}

// Builds an error for the caller alone, with counts 0/1, and leaves the thread's current error as
// it is.
ZT_EXPORT int cu_vpkg_error_1(cu_error_t **out, int errnum, const char *ffdc_id,
                              const char *catalog, int set, int msgnum,
                              const char *default_fmt, va_list ap)
{
    cu_error_ctrl *ctrl = create_owned(errnum, ffdc_id, catalog, set, msgnum, default_fmt, ap);
    if (ctrl == nullptr) {
        *out = cu_internal_error;
        return -1;
    }
    ctrl->caller_refs = 1;
    *out = &ctrl->error;
    return errnum;
}

ZT_EXPORT int cu_pkg_error_1(cu_error_t **out, int errnum, const char *ffdc_id,
                             const char *catalog, int set, int msgnum,
                             const char *default_fmt, ...)
{
    va_list ap;
    va_start(ap, default_fmt);
    int rc = cu_vpkg_error_1(out, errnum, ffdc_id, catalog, set, msgnum, default_fmt, ap);
    va_end(ap);
    return rc;
}

// Stores the pointers without copying, so strings and arguments must stay valid until the last
// reference is gone. The flags stay 0 from calloc, which keeps cu_free_error_ctrl away from them.
ZT_EXPORT int cu_apkg_error_1(cu_error_t **out, int errnum, const char *ffdc_id,
                              const char *catalog, int set, int msgnum,
                              const char *default_fmt, cu_error_arg_t *args,
                              unsigned int count)
{
    cu_error_ctrl *ctrl = new_ctrl();
    if (ctrl == nullptr) {
        *out = cu_internal_error;
        return -1;
    }
    // Borrowed, not owned: the creator keeps these alive and frees them itself.
    cu_error_t &e = ctrl->error;
    e.cu_error_id = errnum;
    e.cu_ffdc_id = const_cast<char *>(ffdc_id);
    e.cu_msg_cat = const_cast<char *>(catalog);
    e.cu_msg_set = set;
    e.cu_msg_num = msgnum;
    e.cu_msg_default = const_cast<char *>(default_fmt);
    e.cu_arg_cnt = count;
    e.cu_args = args;
    ctrl->caller_refs = 1;
    *out = &e;
    return errnum;
}

// Takes over the strings and arguments whether it succeeds or fails, so the caller must not free
// them afterwards. They must come from malloc, each string argument in a block of its own.
ZT_EXPORT int cu_apkg_owned_error_1(cu_error_t **out, int errnum, char *ffdc_id, char *catalog,
                                    int set, int msgnum, char *default_fmt,
                                    cu_error_arg_t *args, unsigned int count)
{
    int rc = cu_apkg_error_1(out, errnum, ffdc_id, catalog, set, msgnum, default_fmt, args, count);
    // The return value alone is ambiguous, since an errnum of -1 also comes back as -1 on success;
    // `*out` settles it.
    if (rc == -1 && *out == cu_internal_error) {
        free(ffdc_id);
        free(catalog);
        free(default_fmt);
        cu_rel_error_args_1(args, count);
        return -1;
    }
    ctrl_of(*out)->flags = CU_ERROR_OWNS_DATA;
    return rc;
}

ZT_EXPORT int cu_apkg_copied_error_1(cu_error_t **out, int errnum, const char *ffdc_id,
                                     const char *catalog, int set, int msgnum,
                                     const char *default_fmt, const cu_error_arg_t *args,
                                     unsigned int count)
{
    cu_error_arg_t *copy = count > 0 ? static_cast<cu_error_arg_t *>(calloc(count, sizeof *copy)) : nullptr;
    // With no arguments a null list is correct, not a failed allocation.
    bool ok = count == 0 || copy != nullptr;
    for (unsigned int i = 0; ok && i < count; ++i) {
        // This also copies the string pointer, which still belongs to the caller. The strdup below
        // overwrites it even when it fails, so releasing `copy` never frees a caller's string.
        copy[i] = args[i];
        if (args[i].cu_arg_type == CU_ERROR_ARG_CHAR_STR && args[i].cu_arg_value.cu_arg_char_str != nullptr) {
            copy[i].cu_arg_value.cu_arg_char_str = strdup(args[i].cu_arg_value.cu_arg_char_str);
            ok = copy[i].cu_arg_value.cu_arg_char_str != nullptr;
        }
    }
    auto dup = [&ok](const char *t) -> char * {
        char *c = t != nullptr ? strdup(t) : nullptr;
        ok = ok && (t == nullptr || c != nullptr);
        return c;
    };
    char *ffdc = dup(ffdc_id), *cat = dup(catalog), *fmt = dup(default_fmt);
    if (!ok) {
        cu_rel_error_args_1(copy, count);
        free(ffdc);
        free(cat);
        free(fmt);
        *out = cu_internal_error;
        return -1;
    }
    // Ownership of all the copies passes on here, and the callee frees them if it fails.
    return cu_apkg_owned_error_1(out, errnum, ffdc, cat, set, msgnum, fmt, copy, count);
}

ZT_EXPORT int cu_pkg_no_error_1(cu_error_t **out)
{
    *out = cu_no_error;
    return 0;
}

// Adds a caller reference to the same object instead of copying it. A null `err` yields the
// permanent no-error object.
ZT_EXPORT void cu_dup_error_1(cu_error_t *err, cu_error_t **out)
{
    cu_error_ctrl *ctrl = ctrl_of(err);
    cu_ref_error_ctrl(ctrl, Count::caller);
    *out = &ctrl->error;
}

ZT_EXPORT void cu_rel_error_1(cu_error_t *err)
{
    cu_unref_error_ctrl(ctrl_of(err), Count::caller);
}

} // extern "C"

// Raises one of the library's own messages: the number selects the default text, and that text
// determines which variable arguments are read.
int cu_raise_msg(int errnum, int msgnum, ...)
{
    va_list ap;
    va_start(ap, msgnum);
    int rc = cu_vset_error_1(errnum, nullptr, CU_MSG_CATALOG, CU_MSG_SET, msgnum,
                             cu_msg_default(msgnum), ap);
    va_end(ap);
    return rc;
}

int cu_pkg_msg(cu_error_t **out, int errnum, int msgnum, ...)
{
    va_list ap;
    va_start(ap, msgnum);
    int rc = cu_vpkg_error_1(out, errnum, nullptr, CU_MSG_CATALOG, CU_MSG_SET, msgnum,
                             cu_msg_default(msgnum), ap);
    va_end(ap);
    return rc;
}

void cu_assert_failed(const char *condition, const char *file, int line, const char *function)
{
    fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, condition);
    abort();
}

long cu_error_live_objects()
{
    return live_objects.load(std::memory_order_relaxed);
}

// Reads both counts under one lock, so they belong to the same moment. Permanent objects, and a
// null `err`, report -1 for both.
void cu_error_counts(cu_error_t *err, int *thread_refs, int *caller_refs)
{
    cu_error_ctrl *ctrl = ctrl_of(err);
    pthread_mutex_lock(&ctrl->mutex);
    *thread_refs = ctrl->thread_refs;
    *caller_refs = ctrl->caller_refs;
    pthread_mutex_unlock(&ctrl->mutex);
}
