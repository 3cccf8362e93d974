// What the request sources share: their trace ids, the constructor trace, the copies of
// structured data and attribute lists, and the macros that write the four executeRequest
// overrides of a class from its client function family.
#pragma once

#include <RMACCallback.h>
#include <RMACEventRegRequest.h>
#include <RMACExceptions.h>
#include <RMACRequest.h>
#include <RMACRequestClasses.h>
#include <RMACResponse.h>
#include <RMACUtils.h>

#include "rmac_internal.h"

namespace rmaci {

constexpr unsigned int kRequestCat = RMACTrace::RMAC_TRACE_CATEGORY_REQUEST;

// Trace ids of the requests (category RMAC_REQUEST).
enum RequestTraceId : unsigned int {
    kRootCtorIn = 700, kRootCtorOut, kRootDtorIn, kRootDtorOut, kRootProcessIn, kRootProcessOut,
    // Constructors traced by level: base + 0 the id alone (level 1), + 1 the arguments
    // (any other level), + 2 the exit.
    kCtorEventReg = 710, kCtorUnregEvent = 713, kCtorQdefResClass = 716, kCtorDefine = 719,
    kCtorUndefine = 722, kCtorClassAction = 725, kCtorAction = 728, kCtorOnline = 731,
    kCtorOffline = 734, kCtorReset = 737, kCtorValidateRH = 740, kCtorRefresh = 743,
    // The definition queries with name lists: constructor entry (arguments) and exit.
    kCtorQdefPAttr = 750, kCtorQdefDAttr = 752, kCtorQdefSD = 754, kCtorQdefVV = 756,
    kCtorQdefAction = 758,
    // The six definition queries' destructors: entry and exit.
    kDtorQdefResClass = 760, kDtorQdefPAttr = 762, kDtorQdefDAttr = 764, kDtorQdefSD = 766,
    kDtorQdefVV = 768, kDtorQdefAction = 770,
};

// The entry of a constructor traced by level: nothing at level 0, the id alone at level 1,
// else the arguments (count blocks of pointer and length) at level 2.
template <class... Blocks>
void traceCtorEntry(unsigned int base, unsigned int count, Blocks... blocks)
{
    const tr_detail_level_t level = RMACTrace::getRMACTraceCategoryDetailLevels(kRequestCat);
    if (level == 0)
        return;
    if (level == RMACTrace::RMAC_TRACE_LEVEL_FYI)
        traceId(kRequestCat, RMACTrace::RMAC_TRACE_LEVEL_FYI, base);
    else
        traceData(kRequestCat, RMACTrace::RMAC_TRACE_LEVEL_EXCESSIVE_DETAIL, base + 1, count,
                  blocks...);
}
inline void traceCtorExit(unsigned int base)
{
    if (RMACTrace::getRMACTraceCategoryDetailLevels(kRequestCat) != 0)
        traceId(kRequestCat, RMACTrace::RMAC_TRACE_LEVEL_FYI, base + 2);
}

// Copies owned by a request (freed with freeCopy); null stays null.
zt_structured_data_t *copySd(zt_structured_data_t *sd);
mc_attribute_t *copyAttrs(mc_attribute_t *attrs, zt_uint32_t count);
void freeCopy(void *block);

// Where the client library stores a by-pointer answer. A one-record answer also counts 1,
// so that the array classes' processResponse visits it.
template <class Record>
Record **arrayAt(RMACResponseBaseV1 *r)
{
    return reinterpret_cast<Record **>(r->storeResponsePointerAt());
}
template <class Record>
Record **oneAt(RMACResponseBaseV1 *r)
{
    Record **at = reinterpret_cast<Record **>(r->storeResponsePointerAt());
    *r->storeUint32At() = 1;
    return at;
}

} // namespace rmaci

// The callback forms of a class: Fn##_bc_##V on the session, Fn##_ac_##V on the group, with
// the stub and the callback object, then the inputs.
#define RMAC_EXECUTE_CALLBACK(Class, Fn, V, Stub, ...)                                       \
    zt_int32_t Class::executeRequest(RMACSessionV1 *s, RMACCallbackBaseV1 *c)                \
    {                                                                                        \
        const mc_sess_hndl_t h = bindExecution(kName##Class, __LINE__, s, c);                \
        return executed(Fn##_bc_##V(h, &Stub, c, __VA_ARGS__));                              \
    }                                                                                        \
    zt_int32_t Class::executeRequest(RMACCommandGroupV1 *g, RMACCallbackBaseV1 *c)           \
    {                                                                                        \
        const mc_cmdgrp_hndl_t h = bindExecution(kName##Class, __LINE__, g, c);              \
        return executed(Fn##_ac_##V(h, &Stub, c, __VA_ARGS__));                              \
    }
// The by-pointer forms of an array answer: the response and count addresses, the inputs.
#define RMAC_EXECUTE_ARRAY(Class, Fn, V, Record, ...)                                        \
    zt_int32_t Class::executeRequest(RMACSessionV1 *s, RMACResponseBaseV1 *r)                \
    {                                                                                        \
        const mc_sess_hndl_t h = bindExecution(kName##Class, __LINE__, s, r);                \
        return executed(Fn##_bp_##V(h, arrayAt<Record>(r), r->storeUint32At(), __VA_ARGS__)); \
    }                                                                                        \
    zt_int32_t Class::executeRequest(RMACCommandGroupV1 *g, RMACResponseBaseV1 *r)           \
    {                                                                                        \
        const mc_cmdgrp_hndl_t h = bindExecution(kName##Class, __LINE__, g, r);              \
        return executed(Fn##_ap_##V(h, arrayAt<Record>(r), r->storeUint32At(), __VA_ARGS__)); \
    }
// The by-pointer forms of a one-record answer: the response address, the inputs.
#define RMAC_EXECUTE_ONE(Class, Fn, V, Record, ...)                                          \
    zt_int32_t Class::executeRequest(RMACSessionV1 *s, RMACResponseBaseV1 *r)                \
    {                                                                                        \
        const mc_sess_hndl_t h = bindExecution(kName##Class, __LINE__, s, r);                \
        return executed(Fn##_bp_##V(h, oneAt<Record>(r), __VA_ARGS__));                      \
    }                                                                                        \
    zt_int32_t Class::executeRequest(RMACCommandGroupV1 *g, RMACResponseBaseV1 *r)           \
    {                                                                                        \
        const mc_cmdgrp_hndl_t h = bindExecution(kName##Class, __LINE__, g, r);              \
        return executed(Fn##_ap_##V(h, oneAt<Record>(r), __VA_ARGS__));                      \
    }
// The function text of a class's exceptions: its name without "V1".
#define RMAC_EXECUTE_NAME(Class, Text) constexpr const char *kName##Class = Text "::executeRequest";
