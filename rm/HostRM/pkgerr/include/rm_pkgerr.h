/* The error packaging and time helpers of the node's resource manager daemons (static
 * library rm_pkgerr). Each daemon links its own copy and binds it once, at start, to its
 * catalog, the built-in default texts of its message set, its trace component and the
 * source name its error trace records carry; then pkg_error packages an error of its own
 * message set and pkg_common_error one of the resource manager API's common errors, both
 * in one call and with an error trace record, and getCurrentTime gives the wall-clock
 * time in the form the framework's scheduler takes.
 *
 * Ownership: each error routine returns a new error object with one caller reference
 * (never null: when memory runs out it is the utility library's static error object,
 * which may be released all the same). The caller hands it to the response of its
 * request or releases it with cu_rel_error_1. Neither routine touches the thread's
 * current error, fails or throws.
 *
 * Threads: the routines keep no state of their own beyond the binding; any thread may
 * call them at once. pkg_bind runs before any other thread calls them (from main), and
 * the binding it is given stays unchanged while bound.
 */
#ifndef RM_PKGERR_H
#define RM_PKGERR_H

#include <time.h>

#include <cu_error.h>
#include <tr_trace.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What one daemon binds the routines to. Static data of the daemon. */
typedef struct pkg_binding {
    const char *catalog;       /* the catalog file, "QOR.SysResRM.cat"; its set is 1 */
    const char *const *texts;  /* cu_mesgtbl_<set>: the default text of message k at [k], 1..count */
    int count;                 /* N, the highest message number of the table */
    const char *badId;         /* cu_badid_<set>: "Bad message id for message set HostRM_set" */
    const char *component;     /* the trace component, "_HOD" (category 0 "Errors") */
    /* The component's current level array (the trace library keeps it current), or null
     * while the daemon has none; null: never traced. */
    const tr_detail_level_t *(*levels)(void);
    const char *source;        /* the source name of the error trace records */
} pkg_binding_t;

/* Binds the routines to the daemon's values (null unbinds: errors then carry no catalog
 * and the text "Bad message id for message set", and nothing is traced). */
void pkg_bind(const pkg_binding_t *binding);

/* A new error object of the bound catalog, set 1, message messageNumber, with the
 * default text of the table for 1 <= messageNumber <= N and the bad-identifier text for
 * any other number (0, negative, above N; the number itself is kept); error number
 * errorNumber, failure identifier ffdcId (may be null). The variable arguments are the
 * message's inserts in the order of its positional placeholders. When the bound
 * component's "Errors" level is above 0, an error trace record (trace id -1, functionName,
 * this routine's line, the bound source name) is written. */
cu_error_t *pkg_error(int errorNumber, int messageNumber, const char *functionName, char *ffdcId, ...);

/* A new error object of the resource manager API's common error commonError (0x10000
 * and up): its catalog, set, message number and default text (rm_get_common_error; a
 * code outside the common table takes the table's fallback record, so there always is
 * one), error number commonError, failure identifier ffdcId, the variable arguments as
 * the common message's inserts. Traced as pkg_error traces. */
cu_error_t *pkg_common_error(int commonError, const char *functionName, char *ffdcId, ...);

/* The wall-clock time (gettimeofday): whole seconds in tv_sec, the microseconds times
 * 1000 in tv_nsec (a multiple of 1000, below 10^9). Callers add whole seconds to form a
 * scheduler due time. */
void getCurrentTime(struct timespec *now);

#ifdef __cplusplus
}
#endif

#endif /* RM_PKGERR_H */
