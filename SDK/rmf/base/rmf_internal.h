// What the framework's own sources share and resource managers do not see: the message
// table, the source names the framework puts into its records, the package helpers.
#pragma once

#include <cu_error.h>

extern "C" {
extern const char *const cu_mesgtbl_zt_rmf_set[50];
extern const char cu_badid_zt_rmf_set[];
}

// The file name a framework source gives in its records (without the build's path).
#define RMF_FILE __FILE_NAME__

namespace rmfi {

// Set when the control point made pRmfTrace itself and so releases it again.
extern bool rmfTraceOwnedByRmcp;

constexpr int RMF_MSG_COUNT = 50; // messages 1 to 49; entry 0 is reserved
constexpr unsigned int RMF_TRACE_ID_OTHER = 0xFFFFFFFFu;

// The default text of message msgnum, or the bad-id text outside 1..49.
inline const char *rmfText(int msgnum)
{
    return msgnum >= 1 && msgnum < RMF_MSG_COUNT ? cu_mesgtbl_zt_rmf_set[msgnum]
                                                 : cu_badid_zt_rmf_set;
}

// A record of the framework's catalog with exactly the arguments given (strings
// copied), whatever the text's conversions: for texts that print fewer arguments than
// the record keeps. Never null (cu_internal_error when memory runs out).
cu_error_t *rmfPackage(int errnum, const char *ffdcId, int msgnum, const cu_error_arg_t *args,
                       unsigned int count);

} // namespace rmfi
