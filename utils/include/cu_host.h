/* Thread-safe host lookup over the reentrant resolver.
 *
 * Each thread gets its own result storage, and a change of /etc/resolv.conf is noticed
 * by the next lookup of every thread, without restarting the process.
 */
#ifndef CU_HOST_H
#define CU_HOST_H

#include <netdb.h>
#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the lookups. */
#define CU_HOST_OK 0
#define CU_HOST_NOT_FOUND 34   /* no such host (HOST_NOT_FOUND) */
#define CU_HOST_NO_DATA 35     /* the name is valid but has no address (NO_DATA) */
#define CU_HOST_TRY_AGAIN 36   /* temporary failure; trying again may succeed */
#define CU_HOST_NO_RECOVERY 37 /* a failure that trying again will not cure */
#define CU_HOST_NO_MEMORY 38   /* memory exhausted */
#define CU_HOST_FAILED 39      /* any other failure, and a name the resolver does not find */

/* Looks up `name` (gethostbyname_r) and sets *out to the entry. The entry and all it
 * points to belong to the calling thread and stay valid until that thread's next
 * lookup through either function; do not free them. On any result but CU_HOST_OK *out
 * is null. A name the resolver reports as not existing gives CU_HOST_FAILED. No error
 * object is set. Any number of threads may look up at once. */
ZT_EXPORT int cu_gethostbyname_1(const char *name, struct hostent **out);

/* The same for an address of `length` bytes of family `type` (AF_INET, AF_INET6). */
ZT_EXPORT int cu_gethostbyaddr_1(const void *address, int length, int type, struct hostent **out);

#ifdef __cplusplus
}
#endif

#endif /* CU_HOST_H */
