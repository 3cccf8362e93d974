/* The trace library's message set: catalog "zt_tr.cat", set 1. Error N of the library is
 * raised with its message number's entry of cu_mesgtbl_trapi_set as the default format
 * when 1 <= number <= 38, and with cu_badid_trapi_set otherwise.
 */
#ifndef TR_MSGS_H
#define TR_MSGS_H

#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TR_MSG_CATALOG "zt_tr.cat"
#define TR_MSG_SET 1
#define TR_MSG_COUNT 39 /* entries of the table, entry 0 reserved */

ZT_EXPORT extern const char *const cu_mesgtbl_trapi_set[TR_MSG_COUNT];
ZT_EXPORT extern const char cu_badid_trapi_set[];

#ifdef __cplusplus
}
#endif

#endif /* TR_MSGS_H */
