/* The utility library's message set: catalog "zt_cu.cat", set 1. Message N is raised
 * with entry N of cu_mesgtbl_cu_msg_set as its default format when 1 <= N <= 44, and
 * with cu_badid_cu_msg_set otherwise.
 */
#ifndef CU_MSGS_H
#define CU_MSGS_H

#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CU_MSG_CATALOG "zt_cu.cat"
#define CU_MSG_SET 1
#define CU_MSG_COUNT 45 /* entries of the table, entry 0 reserved */

ZT_EXPORT extern const char *const cu_mesgtbl_cu_msg_set[CU_MSG_COUNT];
ZT_EXPORT extern const char cu_badid_cu_msg_set[];

#ifdef __cplusplus
}
#endif

#endif /* CU_MSGS_H */
