// What the framework's own sources share and resource managers do not see: the message
// table, the source names the framework puts into its records, the package helpers.
#pragma once

#include <cu_error.h>

#include <RMExceptions.h>
#include <RMTrace.h>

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

// Info records of "_RMF": ids alone at level, or with a text or data at level + 1.
inline void info(unsigned int level, unsigned int id)
{
    if (kestiv_rmf::pRmfTrace)
        kestiv_rmf::pRmfTrace->recordId(kestiv_rmf::RM_TRACE_INFO, level, id);
}
inline void infoText(unsigned int level, unsigned int id, const char *text)
{
    if (kestiv_rmf::pRmfTrace)
        kestiv_rmf::pRmfTrace->recordString(kestiv_rmf::RM_TRACE_INFO, level, id, text ? text : "");
}
inline void infoData(unsigned int level, unsigned int id, const void *data, unsigned int length)
{
    if (kestiv_rmf::pRmfTrace)
        kestiv_rmf::pRmfTrace->recordData(kestiv_rmf::RM_TRACE_INFO, level, id, data, length);
}
// An entry or exit: id at level 1, or idWith and the text at level 2 or more.
inline void infoPair(unsigned int id, unsigned int idWith, const char *text)
{
    if (!kestiv_rmf::pRmfTrace)
        return;
    if (kestiv_rmf::pRmfTrace->isTraced(kestiv_rmf::RM_TRACE_INFO, 2))
        infoText(2, idWith, text);
    else
        info(1, id);
}

// Whether "_RMF" records Info at level.
inline bool infoAt(unsigned int level)
{
    return kestiv_rmf::pRmfTrace && kestiv_rmf::pRmfTrace->isTraced(kestiv_rmf::RM_TRACE_INFO, level);
}

// A failure that is only recorded (2645-008 naming the call and its code).
inline void traceNonFatal(const char *function, int line, const char *file, const char *call, int code)
{
    kestiv_rmf::RMTraceError(function, line, file, RMF_TRACE_ID_OTHER, 0x18001, nullptr, RMF_MSG_CATALOG,
                             RMF_MSG_SET, 9, rmfText(9), call, code);
}

} // namespace rmfi

namespace rmfi {

// The wrappers a stub has handed to a virtual operation and not yet seen end: a stub
// notes its wrapper before the call (the ticket tells it from a later wrapper at the
// same address) and takes it back after; a wrapper's destructor (its ending operation)
// takes it off. So a stub that catches an exception knows whether the response still
// waits for its answer.
unsigned long wrapperPending(const void *wrapper);
// True when the wrapper had not ended; its note is gone either way.
bool wrapperTakeBack(const void *wrapper, unsigned long ticket);
void wrapperEnded(const void *wrapper);

} // namespace rmfi
