// The daemon's 89 event counters, shown by the long status two to a line under their
// labels. Each is advanced by the area that owns the event it names.
#ifndef RESMOND_COUNTERS_H
#define RESMOND_COUNTERS_H

#include <stdint.h>

constexpr int RSM_COUNTER_COUNT = 89;

enum rsm_counter {
    CNT_GS_RESP_CB = 2,
    CNT_WRITEV = 3,
    CNT_MSGS_WRITTEN = 4,
    CNT_MAXD_WRITTEN = 5,
    CNT_CCI_REJECTS = 6,
    CNT_INTVL_USR = 10,
    CNT_TOTAL_USR = 11,
    CNT_INTVL_SYS = 12,
    CNT_TOTAL_SYS = 13,
    CNT_INTVL_TIME = 14,
    CNT_TOTAL_TIME = 15,
    CNT_LCCB_MADE = 16,
    CNT_LCCB_FREED = 17,
    CNT_CTB_MADE = 18,
    CNT_CTB_FREED = 19,
    CNT_SMB_MADE = 20,
    CNT_SMB_FREED = 21,
    CNT_SAMI_MADE = 22,
    CNT_SAMI_FREED = 23,
    CNT_PREDS_EVALUATED = 34,
    CNT_EVENTS_GENERATED = 35,
    CNT_SCHED_ELEMENTS = 44,
    CNT_FREE_SCHED_ELEMENTS = 45,
    CNT_XCB_MADE = 46,
    CNT_XCB_FREED = 47,
    CNT_XCB_FREED_KIND = 48, // 48 to 57 by kind, 58 any other kind
    CNT_XCB_FREED_OTHER = 58,
    CNT_POOL_FIRST = 60,     // made and free of pool p: 60 + 2p, 61 + 2p
    CNT_RHCL_MADE = 76,
    CNT_RHCL_FREED = 77,
    CNT_SEC_REC_METHODS = 80,
    CNT_SEC_AUTHENT = 81,
    CNT_SEC_MISSED = 82,
    CNT_SEC_WAKE_SEC = 83,
    CNT_SEC_WAKE_MAIN = 84,
    CNT_SEC_ENQ_REQUEST = 85,
    CNT_SEC_DEQ_REQUEST = 86,
    CNT_SEC_ENQ_RESPONSE = 87,
    CNT_SEC_DEQ_RESPONSE = 88,
};

extern uint32_t daemon_cntrs[RSM_COUNTER_COUNT];
extern const char *const dcounts[RSM_COUNTER_COUNT];

#endif
