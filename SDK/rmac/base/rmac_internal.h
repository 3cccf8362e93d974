// What the library's own sources share: the message table and the trace shorthands.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <RMACTrace.h>

extern "C" {
extern const char *const cu_mesgtbl_zt_rmac_set[15];
extern const char cu_badid_zt_rmac_set[];
}

#define RMAC_FILE __FILE_NAME__

namespace rmaci {

constexpr int RMAC_MSG_COUNT = 15;
constexpr unsigned int RMAC_TRACE_ID_NONE = 0xFFFFFFFFu;
constexpr int RMAC_ERROR_OPER = 0x20001;

inline const char *rmacText(unsigned int msgnum)
{
    return msgnum >= 1 && msgnum < RMAC_MSG_COUNT ? cu_mesgtbl_zt_rmac_set[msgnum]
                                                  : cu_badid_zt_rmac_set;
}

inline kestiv_base::CTraceComponent *tc() { return RMACTrace::theRMACTraceComponent; }

// Records of the component, nothing before it exists.
inline void traceId(unsigned int category, unsigned int level, unsigned int id)
{
    if (auto c = tc())
        c->recordId(category, level, id);
}
template <class... Blocks>
inline void traceData(unsigned int category, unsigned int level, unsigned int id,
                      unsigned int count, Blocks... blocks)
{
    if (auto c = tc())
        c->recordData(category, level, id, count, blocks...);
}
inline void traceInt(unsigned int category, unsigned int level, unsigned int id, int value)
{
    if (auto c = tc())
        c->recordInt32(category, level, id, value);
}
inline void traceError(unsigned int category, unsigned int id, const char *function,
                       unsigned int line, const char *file, cu_error_t **error)
{
    if (auto c = tc())
        c->recordError(category, RMACTrace::RMAC_TRACE_LEVEL_ERROR, id, function, line, file,
                       error);
}

// Copies the library keeps or hands out, all freed with free(): null stays null; a failed
// allocation throws std::bad_alloc.
char *copyText(const char *text);
// A new array of count new copies (null for count 0); freeNames releases both.
char **copyNames(const char *const *names, zt_uint32_t count);
void freeNames(char **names, zt_uint32_t count);

// A string for a trace record: itself with its terminating zero, null as an empty one.
inline int traceLength(const char *text)
{
    return text != nullptr ? static_cast<int>(strlen(text) + 1) : 1;
}
inline const char *traceText(const char *text) { return text != nullptr ? text : ""; }

} // namespace rmaci
