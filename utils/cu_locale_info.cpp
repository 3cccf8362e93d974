// The locale snapshot that servers hand to their clients, and the process-wide UTF-8
// switches. Other threads may change the locale at any moment without our lock, so a
// snapshot is taken, read back in reverse order and compared, and retaken on a change.
#include <langinfo.h>
#include <locale.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include <cu_locale.h>

#include "cu_internal.h"

namespace {

// Builds heap copies of the locale's category names, radix character and codeset name for a caller
// to own. cu_get_locale_info_1 runs take() under a mutex, up to six times, and either passes the
// finished pointers out or frees the partial set. The same release function serves failed attempts
// here and callers who are done with a result. The UTF-8 flags are separate atomics, and of these
// only the assumed flag affects a snapshot, by fixing its codeset.
constexpr int CATEGORIES[] = {LC_COLLATE, LC_CTYPE, LC_MESSAGES, LC_MONETARY, LC_NUMERIC, LC_TIME};
constexpr int CATEGORY_COUNT = 6;
constexpr int ATTEMPTS = 6;

pthread_mutex_t locale_mutex = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int> utf8_assumed{0};
std::atomic<int> utf8_not_modified{0};

// Has no destructor, so ownership is explicit: a successful attempt gives the pointers away, and
// any other must call release().
struct Snapshot {
    int *ids = nullptr;
    char **names = nullptr;
    int *item_ids = nullptr;
    char **item_values = nullptr;
    char *codeset = nullptr;

    void release()
    {
        cu_rel_locale_info_1(ids, names, item_ids, item_values, codeset);
        *this = Snapshot{};
    }
};

// One attempt under the lock: 0 and a consistent snapshot, 22 when the locale changed
// meanwhile, or 21/23.
int take(Snapshot &s)
{
    // Zeroed arrays matter: a failure at any later step leaves null entries, which the caller's
    // release() can pass to free().
    s.ids = static_cast<int *>(calloc(CATEGORY_COUNT, sizeof(int)));
    s.names = static_cast<char **>(calloc(CATEGORY_COUNT, sizeof(char *)));
    s.item_ids = static_cast<int *>(calloc(1, sizeof(int)));
    s.item_values = static_cast<char **>(calloc(1, sizeof(char *)));
    if (!s.ids || !s.names || !s.item_ids || !s.item_values)
        return CU_LOCALE_NO_MEMORY;

    const char *all = setlocale(LC_ALL, nullptr);
    if (all == nullptr)
        return CU_LOCALE_NO_VALUE;
    // A later setlocale call may overwrite the string the earlier one returned, so the comparison
    // at the end needs its own copy.
    char *all_before = strdup(all);
    if (all_before == nullptr)
        return CU_LOCALE_NO_MEMORY;
    int rc = 0;
    for (int i = 0; i < CATEGORY_COUNT && rc == 0; ++i) {
        s.ids[i] = CATEGORIES[i];
        const char *name = setlocale(CATEGORIES[i], nullptr);
        if (name == nullptr)
            rc = CU_LOCALE_NO_VALUE;
        else if ((s.names[i] = strdup(name)) == nullptr)
            rc = CU_LOCALE_NO_MEMORY;
    }
    if (rc == 0) {
        s.item_ids[0] = RADIXCHAR;
        const char *radix = nl_langinfo(RADIXCHAR);
        if (radix == nullptr)
            rc = CU_LOCALE_NO_VALUE;
        else if ((s.item_values[0] = strdup(radix)) == nullptr)
            rc = CU_LOCALE_NO_MEMORY;
    }
    if (rc == 0) {
        const char *cs = cu_utf8_is_assumed_1() ? "UTF-8" : nl_langinfo(CODESET);
        if (cs == nullptr)
            rc = CU_LOCALE_NO_VALUE;
        else if ((s.codeset = strdup(cs)) == nullptr)
            rc = CU_LOCALE_NO_MEMORY;
    }
    // Radix and codeset are not read again; matching category names before and after stand for
    // them. The loop stops at the first difference.
    if (rc == 0) {
        const char *after = setlocale(LC_ALL, nullptr);
        bool same = after != nullptr && strcmp(after, all_before) == 0;
        for (int i = CATEGORY_COUNT - 1; i >= 0 && same; --i) {
            const char *name = setlocale(CATEGORIES[i], nullptr);
            same = name != nullptr && strcmp(name, s.names[i]) == 0;
        }
        if (!same)
            rc = CU_LOCALE_UNSTABLE;
    }
    free(all_before);
    return rc;
}

} // namespace

extern "C" {

ZT_EXPORT int cu_get_locale_info_1(int *cat_count, int **cat_ids, char ***cat_names,
                                   int *item_count, int **item_ids, char ***item_values,
                                   char **codeset)
{
    // Only CU_LOCALE_UNSTABLE leads to another attempt; a memory or missing-value error returns at
    // once. The output parameters are written on success alone, so after an error they still hold
    // what the caller put there.
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        Snapshot s;
        int rc = pthread_mutex_lock(&locale_mutex);
        CU_CHECK_RC(rc, "cu_get_locale_info_1");
        int result = take(s);
        rc = pthread_mutex_unlock(&locale_mutex);
        CU_CHECK_RC(rc, "cu_get_locale_info_1");
        if (result == 0) {
            *cat_count = CATEGORY_COUNT;
            *cat_ids = s.ids;
            *cat_names = s.names;
            *item_count = 1;
            *item_ids = s.item_ids;
            *item_values = s.item_values;
            *codeset = s.codeset;
            return 0;
        }
        s.release();
        if (result != CU_LOCALE_UNSTABLE)
            return result;
    }
    return CU_LOCALE_UNSTABLE;
}

// Takes no counts: cat_names must have six slots and item_values one, as take() allocates them.
// Null arrays and null entries are accepted, which lets it clean up a half-built snapshot.
ZT_EXPORT void cu_rel_locale_info_1(int *cat_ids, char **cat_names, int *item_ids,
                                    char **item_values, char *codeset)
{
    free(cat_ids);
    if (cat_names != nullptr) {
        for (int i = 0; i < CATEGORY_COUNT; ++i)
            free(cat_names[i]);
        free(cat_names);
    }
    free(item_ids);
    if (item_values != nullptr) {
        free(item_values[0]);
        free(item_values);
    }
    free(codeset);
}

// The locale argument is ignored. The caller owns the copy and gives it back through
// cu_rel_utf8_locale_1; on failure *out is null.
ZT_EXPORT int cu_get_utf8_locale_1(const char *, char **out)
{
    // On this platform the UTF-8 form of any locale's messages is the C locale's.
    *out = strdup("C");
    return *out != nullptr ? 0 : CU_LOCALE_NO_MEMORY;
}

ZT_EXPORT void cu_rel_utf8_locale_1(char *locale)
{
    free(locale);
}

// Nothing here sets the flag back to 0. Relaxed order is enough because the flag publishes no
// other data.
ZT_EXPORT void cu_assume_utf8_1(void)
{
    utf8_assumed.store(1, std::memory_order_relaxed);
}

ZT_EXPORT int cu_utf8_is_assumed_1(void)
{
    return utf8_assumed.load(std::memory_order_relaxed);
}

ZT_EXPORT void cu_do_not_modify_utf8_1(void)
{
    utf8_not_modified.store(1, std::memory_order_relaxed);
}

ZT_EXPORT int cu_utf8_is_not_modified_1(void)
{
    return utf8_not_modified.load(std::memory_order_relaxed);
}

ZT_EXPORT void cu_prepare_locale_1(void)
{
}

} // extern "C"
