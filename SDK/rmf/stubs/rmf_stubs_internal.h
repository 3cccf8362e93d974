// What every stub does around its virtual operation: the entry record, the wrapper,
// the call, the exit record; an exception of the call, or a wrapper that cannot be
// made, answered on the library's own record so the daemon is never left waiting.
#pragma once

#include <stdint.h>

#include <exception>
#include <new>
#include <stdexcept>

#include <RMErrorList.h>
#include <RMExceptions.h>
#include <RMResponse.h>
#include <RMRmcp.h>
#include <RMTrace.h>

#include "rmf_internal.h"

namespace rmfs {

using kestiv_rmf::pRmfTrace;
using kestiv_rmf::RM_TRACE_INFO;

constexpr int kNoMemory = 0x10001; // common error: memory could not be had

inline uint64_t pointerValue(const void *p)
{
    return reinterpret_cast<uintptr_t>(p);
}

// The entry record: idWith with the response's address (and the count) at Info 2 or
// more, else id at 1. True when the arguments are to be traced too.
inline bool entry(unsigned int id, unsigned int idWith, const void *rsp)
{
    if (rmfi::infoAt(2)) {
        const uint64_t r = pointerValue(rsp);
        pRmfTrace->recordData(RM_TRACE_INFO, 2, idWith, &r, 8);
        return true;
    }
    rmfi::info(1, id);
    return false;
}
inline bool entry(unsigned int id, unsigned int idWith, const void *rsp, unsigned int count)
{
    if (rmfi::infoAt(2)) {
        const uint64_t r = pointerValue(rsp);
        pRmfTrace->recordData(RM_TRACE_INFO, 2, idWith, 2, &r, 8, &count, 4);
        return true;
    }
    rmfi::info(1, id);
    return false;
}

// The redirect record, with the node id.
inline void redirected(unsigned int id, uint64_t node)
{
    if (rmfi::infoAt(1))
        pRmfTrace->recordData(RM_TRACE_INFO, 1, id, &node, 8);
}

// An error made here for an answer, released at the end of the scope. Never null (at
// worst the library's internal-failure record).
class StubError {
public:
    explicit StubError(int code) { kestiv_rmf::RMPkgCommonError(code, nullptr, &err_); }
    explicit StubError(const std::exception &e) : err_(kestiv_rmf::RMMapExceptionToError(e)) {}
    ~StubError()
    {
        if (err_ && err_ != cu_internal_error)
            cu_rel_error_1(err_);
    }
    StubError(const StubError &) = delete;
    StubError &operator=(const StubError &) = delete;
    cu_error_t *get() const { return err_ ? err_ : cu_internal_error; }

private:
    cu_error_t *err_ = nullptr;
};

// Records err as an error entry naming the stub.
void traceStubError(const char *stub, int line, cu_error_t *err);

// The control point is told of a severe failure; a failing override of asyncError
// is only traced (the request has been answered already).
void reportSevere(const char *stub, kestiv_rmf::RMRmcp *rmcp, cu_error_t *err);

// The answer of a failed request: fail(err) answers err on the library's record for
// everything asked and ends it.
template <class Fail>
void answerFailure(const char *stub, int line, Fail &fail, cu_error_t *err)
{
    traceStubError(stub, line, err);
    fail(err);
}

// The common body: make the wrapper (none: 0x10001 answered and reported, the process
// goes on), call the virtual with it, and answer an exception of the call on the
// library's record when the wrapper has not ended; one that ended only traces it.
template <class Wrapper, class Rec, class Fail, class Call>
void serve(const char *stub, kestiv_rmf::RMRmcp *rmcp, Rec *rsp, Fail &&fail, Call &&call)
{
    Wrapper *wrapper = new (std::nothrow) Wrapper(rsp);
    if (!wrapper) {
        StubError e(kNoMemory);
        answerFailure(stub, __LINE__, fail, e.get());
        reportSevere(stub, rmcp, e.get());
        return;
    }
    const unsigned long ticket = rmfi::wrapperPending(wrapper);
    try {
        call(wrapper);
    } catch (const std::exception &x) {
        StubError e(x);
        if (rmfi::wrapperTakeBack(wrapper, ticket)) {
            traceStubError(stub, __LINE__, e.get());
            fail(wrapper, e.get());
        } else
            traceStubError(stub, __LINE__, e.get());
        return;
    } catch (...) {
        StubError e(std::runtime_error("an exception of no known type"));
        if (rmfi::wrapperTakeBack(wrapper, ticket)) {
            traceStubError(stub, __LINE__, e.get());
            fail(wrapper, e.get());
        } else
            traceStubError(stub, __LINE__, e.get());
        return;
    }
    rmfi::wrapperTakeBack(wrapper, ticket);
}

// Runs step (a redirect test, a deleted test) and answers its exception on the record;
// false when it threw.
template <class Fail, class Step>
bool guarded(const char *stub, Fail &fail, Step &&step)
{
    try {
        step();
        return true;
    } catch (const std::exception &x) {
        StubError e(x);
        answerFailure(stub, __LINE__, fail, e.get());
    } catch (...) {
        StubError e(std::runtime_error("an exception of no known type"));
        answerFailure(stub, __LINE__, fail, e.get());
    }
    return false;
}

} // namespace rmfs

namespace rmfs {

// Asks obj where the request runs; another node's id is answered as a redirect on the
// library's record (with the record id and the node at Info 1). True when the request
// is done with here (redirected, or getTargetNodeId threw and was answered).
template <class Obj, class Op, class Rec, class Fail>
bool toOtherNode(const char *stub, Obj *obj, Op op, Rec *rsp, unsigned int id, Fail &fail)
{
    zt_uint64_t node = 0;
    if (!guarded(stub, fail, [&] { node = obj->getTargetNodeId(op); }))
        return true;
    if (node == 0)
        return false;
    rsp->RedirectResponse(rsp, node);
    redirected(id, node);
    return true;
}

} // namespace rmfs

namespace rmfs {

// The failure answers, per kind: err for everything the request asked, then the end
// (the simple, ACL, define and enumeration answers end by themselves). Each answers on
// the library's record (no wrapper was made, or none is to be) or, called with the
// wrapper, through it, which also gives the wrapper back.
template <class... F>
struct Failure : F... {
    using F::operator()...;
};
template <class... F>
Failure(F...) -> Failure<F...>;

inline auto failEnum(rm_enum_resources_response_t *rsp)
{
    return Failure{[rsp](cu_error_t *e) { rsp->ResponseCompleteError(rsp, e); },
                   [](kestiv_rmf::RMEnumResourcesResponse *w, cu_error_t *e) { w->responseCompleteError(e); }};
}
inline auto failSimple(rm_simple_response_t *rsp)
{
    return Failure{[rsp](cu_error_t *e) { rsp->SimpleResponse(rsp, e); },
                   [](kestiv_rmf::RMSimpleResponse *w, cu_error_t *e) { w->simpleResponse(e); }};
}
inline auto failAcl(rm_get_acl_response_t *rsp)
{
    return Failure{[rsp](cu_error_t *e) { rsp->GetAclResponse(rsp, nullptr, e); },
                   [](kestiv_rmf::RMGetAclResponse *w, cu_error_t *e) { w->getAclResponse(nullptr, e); }};
}
inline auto failDefine(rm_define_resource_response_t *rsp)
{
    return Failure{[rsp](cu_error_t *e) { rsp->DefineResourceResponse(rsp, nullptr, e); },
                   [](kestiv_rmf::RMDefineResourceResponse *w, cu_error_t *e) { w->defineResourceResponse(nullptr, e); }};
}
inline auto failAction(rm_action_response_t *rsp, zt_int32_t action)
{
    return Failure{[rsp, action](cu_error_t *e) {
                       rsp->ActionErrorResponse(rsp, action, e);
                       rsp->ResponseComplete(rsp);
                   },
                   [action](kestiv_rmf::RMActionResponse *w, cu_error_t *e) {
                       w->actionErrorResponse(action, e);
                       w->responseComplete();
                   }};
}
// Per element: answer(i, e) on the record or (w, i, e) through the wrapper, then the end.
template <class Rec, class Wrapper, class Raw, class Wrapped>
auto perElement(Rec *rsp, unsigned int count, Raw raw, Wrapped wrapped)
{
    return Failure{[rsp, count, raw](cu_error_t *e) {
                       for (unsigned int i = 0; i < count; ++i)
                           raw(rsp, i, e);
                       rsp->ResponseComplete(rsp);
                   },
                   [count, wrapped](Wrapper *w, cu_error_t *e) {
                       for (unsigned int i = 0; i < count; ++i)
                           wrapped(w, i, e);
                       w->responseComplete();
                   }};
}
inline auto failValues(rm_attribute_value_response_t *rsp, const zt_int32_t *ids, unsigned int count)
{
    return perElement<rm_attribute_value_response_t, kestiv_rmf::RMAttributeValueResponse>(
        rsp, ids ? count : 0,
        [ids](rm_attribute_value_response_t *r, unsigned int i, cu_error_t *e) {
            r->AttributeValueErrorResponse(r, ids[i], e);
        },
        [ids](kestiv_rmf::RMAttributeValueResponse *w, unsigned int i, cu_error_t *e) {
            w->attributeValueErrorResponse(ids[i], e);
        });
}
inline auto failMonitored(rm_attribute_value_response_t *rsp, const rm_monitoring_data_t *items,
                          unsigned int count)
{
    return perElement<rm_attribute_value_response_t, kestiv_rmf::RMAttributeValueResponse>(
        rsp, items ? count : 0,
        [items](rm_attribute_value_response_t *r, unsigned int i, cu_error_t *e) {
            r->AttributeValueErrorResponse(r, items[i].rm_attribute_id, e);
        },
        [items](kestiv_rmf::RMAttributeValueResponse *w, unsigned int i, cu_error_t *e) {
            w->attributeValueErrorResponse(items[i].rm_attribute_id, e);
        });
}
inline auto failIds(rm_attribute_id_response_t *rsp, const zt_int32_t *ids, unsigned int count)
{
    return perElement<rm_attribute_id_response_t, kestiv_rmf::RMAttributeIdResponse>(
        rsp, ids ? count : 0,
        [ids](rm_attribute_id_response_t *r, unsigned int i, cu_error_t *e) { r->AttributeIdResponse(r, ids[i], e); },
        [ids](kestiv_rmf::RMAttributeIdResponse *w, unsigned int i, cu_error_t *e) {
            w->attributeIdResponse(ids[i], e);
        });
}
inline auto failSetValues(rm_attribute_id_response_t *rsp, const rm_attribute_value_t *values, unsigned int count)
{
    return perElement<rm_attribute_id_response_t, kestiv_rmf::RMAttributeIdResponse>(
        rsp, values ? count : 0,
        [values](rm_attribute_id_response_t *r, unsigned int i, cu_error_t *e) {
            r->AttributeIdResponse(r, values[i].rm_attribute_id, e);
        },
        [values](kestiv_rmf::RMAttributeIdResponse *w, unsigned int i, cu_error_t *e) {
            w->attributeIdResponse(values[i].rm_attribute_id, e);
        });
}
inline auto failHandles(rm_validate_handles_response_t *rsp, zt_resource_handle_t *handles, unsigned int count)
{
    return perElement<rm_validate_handles_response_t, kestiv_rmf::RMValidateResourceHandlesResponse>(
        rsp, handles ? count : 0,
        [handles](rm_validate_handles_response_t *r, unsigned int i, cu_error_t *e) {
            r->ValidateResourceHandlesResponse(r, &handles[i], e);
        },
        [handles](kestiv_rmf::RMValidateResourceHandlesResponse *w, unsigned int i, cu_error_t *e) {
            w->validateResourceHandlesResponse(&handles[i], e);
        });
}
inline auto failUndefine(rm_undefine_resources_response_t *rsp, zt_resource_handle_t *handles, unsigned int count)
{
    return perElement<rm_undefine_resources_response_t, kestiv_rmf::RMUndefineResourcesResponse>(
        rsp, handles ? count : 0,
        [handles](rm_undefine_resources_response_t *r, unsigned int i, cu_error_t *e) {
            r->UndefineResourcesResponse(r, &handles[i], e);
        },
        [handles](kestiv_rmf::RMUndefineResourcesResponse *w, unsigned int i, cu_error_t *e) {
            w->undefineResourcesResponse(&handles[i], e);
        });
}
inline auto failBindRcp(rm_bind_RCP_response_t *rsp, const rm_bind_RCP_data_t *data, unsigned int count)
{
    return perElement<rm_bind_RCP_response_t, kestiv_rmf::RMBindRCPResponse>(
        rsp, data ? count : 0,
        [data](rm_bind_RCP_response_t *r, unsigned int i, cu_error_t *e) {
            r->BindRCPErrorResponse(r, data[i].rm_lib_token, e);
        },
        [data](kestiv_rmf::RMBindRCPResponse *w, unsigned int i, cu_error_t *e) {
            w->bindRCPErrorResponse(data[i].rm_lib_token, e);
        });
}

} // namespace rmfs

namespace rmfs {

// A call nothing waits an answer of: what it throws is only traced.
template <class Call>
void tracedOnly(const char *stub, Call &&call)
{
    try {
        call();
    } catch (const std::exception &x) {
        StubError e(x);
        traceStubError(stub, __LINE__, e.get());
    } catch (...) {
        StubError e(std::runtime_error("an exception of no known type"));
        traceStubError(stub, __LINE__, e.get());
    }
}

} // namespace rmfs

namespace rmfs {

// The body of an entry that asks for a target node: the redirect, else the call; the
// exit record when served here.
template <class Wrapper, class Obj, class Op, class Rec, class Fail, class Call>
void serveHere(const char *stub, Obj *obj, Op op, Rec *rsp, unsigned int exitId, unsigned int redirectId, Fail &&fail,
               Call &&call)
{
    if (toOtherNode(stub, obj, op, rsp, redirectId, fail))
        return;
    serve<Wrapper>(stub, obj->getRmcp(), rsp, fail, call);
    rmfi::info(1, exitId);
}

} // namespace rmfs
