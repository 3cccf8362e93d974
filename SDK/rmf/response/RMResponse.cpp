// The response objects: each RMx operation traces, calls the library record's function
// and, for the operations that end the response, deletes the object; the record stubs
// let an object built without a record stand for one.
#include <RMResponse.h>

#include <stdint.h>
#include <string.h>

#include <RMRccp.h>
#include <RMRcp.h>
#include <RMStubs.h>
#include <RMTrace.h>
#include <RMValue.h>

#include "rmf_internal.h"

namespace kestiv_rmf {

namespace {

// The fields of an entry's data record, in order. Pointers are written at the host's
// width, so that a record names its object unambiguously.
class Fields {
public:
    Fields &ptr(const void *p)
    {
        const uint64_t v = reinterpret_cast<uintptr_t>(p);
        return put(&v, 8);
    }
    Fields &i32(int v) { return put(&v, 4); }
    Fields &u64(uint64_t v) { return put(&v, 8); }
    // An error record as its number, 0 when none is given.
    Fields &err(const cu_error_t *e) { return i32(e ? e->cu_error_id : 0); }
    Fields &handle(const zt_resource_handle_t *h)
    {
        static const unsigned char none[20] = {};
        return put(h ? static_cast<const void *>(h) : none, 20);
    }
    const void *data() const { return buf_; }
    unsigned int size() const { return n_; }

private:
    Fields &put(const void *p, unsigned int n)
    {
        memcpy(buf_ + n_, p, n);
        n_ += n;
        return *this;
    }
    unsigned char buf_[64];
    unsigned int n_ = 0;
};

bool isError(const cu_error_t *e)
{
    return e && e->cu_error_id != 0;
}

// Entry: id at level 1, the data record id + 1 at 2 or more.
void enter(unsigned int id, const Fields &f)
{
    if (rmfi::infoAt(2))
        pRmfTrace->recordData(RM_TRACE_INFO, 2, id + 1, f.data(), f.size());
    else
        rmfi::info(1, id);
}

// Exit: id + 2 at level 1, id + 3 with the result at 2 or more.
int leave(unsigned int id, int rc)
{
    if (rmfi::infoAt(2))
        pRmfTrace->recordInt32(RM_TRACE_INFO, 2, id + 3, rc);
    else
        rmfi::info(1, id + 2);
    return rc;
}

constexpr unsigned int kComplete = 285, kRedirect = 289, kLocale = 293;

template <class Rec>
int redirect(Rec *rec, zt_uint64_t node, int (*fn)(Rec *, zt_uint64_t))
{
    enter(kRedirect, Fields().ptr(rec).u64(node));
    return fn(rec, node);
}

template <class Rec>
int locale(Rec *rec, rm_get_locale_type_t type, int item, char **text,
           int (*fn)(Rec *, rm_get_locale_type_t, int, char **))
{
    enter(kLocale, Fields().ptr(rec).i32(static_cast<int>(type)).i32(item).ptr(text ? *text : nullptr));
    const int rc = fn(rec, type, item, text);
    if (rmfi::infoAt(2)) {
        const char *got = rc == 0 && text && *text ? *text : "No Locale";
        pRmfTrace->recordData(RM_TRACE_INFO, 2, kLocale + 3, got, static_cast<unsigned int>(strlen(got) + 1));
    } else {
        rmfi::info(1, kLocale + 2);
    }
    return rc;
}

} // namespace

// ---- Bind and unbind of classes ------------------------------------------------------

RMBindRCCPResponse::RMBindRCCPResponse(rm_bind_RCCP_response_t *record) : p_resp(record)
{
    if (!record) {
        response.data_p = this;
        response.BindRCCPResponse = stubBindRCCPResponse;
        response.BindRCCPErrorResponse = stubBindRCCPErrorResponse;
        response.ResponseComplete = stubBindRCCPResponseComplete;
        p_resp = &response;
    }
}
RMBindRCCPResponse::~RMBindRCCPResponse() = default;
rm_bind_RCCP_response_t *RMBindRCCPResponse::getLibResp() const
{
    return p_resp;
}
RMxBindRCCPResponse::RMxBindRCCPResponse(rm_bind_RCCP_response_t *record) : RMBindRCCPResponse(record) {}
RMxBindRCCPResponse::~RMxBindRCCPResponse()
{
    rmfi::wrapperEnded(this);
}

int RMxBindRCCPResponse::bindRCCPResponse(void *token, RMRccp *rccp)
{
    rm_bind_RCCP_response_t *rec = p_resp;
    enter(257, Fields().ptr(rec).ptr(rccp));
    rccp->setLibraryToken(token);
    return leave(257, rec->BindRCCPResponse(rec, token, rccp, rccp->getRccpMethods(), rccp->getRcpMethods()));
}
int RMxBindRCCPResponse::bindRCCPErrorResponse(void *token, cu_error_t *error)
{
    rm_bind_RCCP_response_t *rec = p_resp;
    enter(261, Fields().ptr(rec).err(error));
    return leave(261, rec->BindRCCPErrorResponse(rec, token, error));
}
int RMxBindRCCPResponse::responseComplete()
{
    rm_bind_RCCP_response_t *rec = p_resp;
    enter(kComplete, Fields().ptr(rec));
    const int rc = rec->ResponseComplete(rec);
    delete this;
    return leave(kComplete, rc);
}

RMUnbindRCCPResponse::RMUnbindRCCPResponse(rm_unbind_RCCP_response_t *record) : p_resp(record)
{
    if (!record) {
        response.data_p = this;
        response.UnbindRCCPResponse = stubUnbindRCCPResponse;
        response.ResponseComplete = stubUnbindRCCPResponseComplete;
        p_resp = &response;
    }
}
RMUnbindRCCPResponse::~RMUnbindRCCPResponse() = default;
rm_unbind_RCCP_response_t *RMUnbindRCCPResponse::getLibResp() const
{
    return p_resp;
}
RMxUnbindRCCPResponse::RMxUnbindRCCPResponse(rm_unbind_RCCP_response_t *record) : RMUnbindRCCPResponse(record) {}
RMxUnbindRCCPResponse::~RMxUnbindRCCPResponse()
{
    rmfi::wrapperEnded(this);
}

int RMxUnbindRCCPResponse::unbindRCCPResponse(void *token, cu_error_t *error)
{
    rm_unbind_RCCP_response_t *rec = p_resp;
    enter(269, Fields().ptr(token).err(error));
    return leave(269, rec->UnbindRCCPResponse(rec, token, error));
}
int RMxUnbindRCCPResponse::responseComplete()
{
    rm_unbind_RCCP_response_t *rec = p_resp;
    enter(kComplete, Fields().ptr(rec));
    const int rc = rec->ResponseComplete(rec);
    delete this;
    return leave(kComplete, rc);
}

// ---- Bind and unbind of resources ----------------------------------------------------

RMBindRCPResponse::RMBindRCPResponse(rm_bind_RCP_response_t *record) : p_resp(record)
{
    if (!record) {
        response.data_p = this;
        response.BindRCPResponse = stubBindRCPResponse;
        response.BindRCPErrorResponse = stubBindRCPErrorResponse;
        response.ResponseComplete = stubBindRCPResponseComplete;
        p_resp = &response;
    }
}
RMBindRCPResponse::~RMBindRCPResponse() = default;
rm_bind_RCP_response_t *RMBindRCPResponse::getLibResp() const
{
    return p_resp;
}
RMxBindRCPResponse::RMxBindRCPResponse(rm_bind_RCP_response_t *record) : RMBindRCPResponse(record) {}
RMxBindRCPResponse::~RMxBindRCPResponse()
{
    rmfi::wrapperEnded(this);
}

int RMxBindRCPResponse::bindRCPResponse(void *token, RMRcp *rcp)
{
    rm_bind_RCP_response_t *rec = p_resp;
    enter(277, Fields().ptr(rec).ptr(rcp));
    rcp->setLibraryToken(token);
    return leave(277, rec->BindRCPResponse(rec, token, rcp));
}
int RMxBindRCPResponse::bindRCPErrorResponse(void *token, cu_error_t *error)
{
    rm_bind_RCP_response_t *rec = p_resp;
    enter(281, Fields().ptr(rec).err(error));
    return leave(281, rec->BindRCPErrorResponse(rec, token, error));
}
int RMxBindRCPResponse::responseComplete()
{
    rm_bind_RCP_response_t *rec = p_resp;
    enter(kComplete, Fields().ptr(rec));
    const int rc = rec->ResponseComplete(rec);
    delete this;
    return leave(kComplete, rc);
}

RMUnbindRCPResponse::RMUnbindRCPResponse(rm_unbind_RCP_response_t *record) : p_resp(record)
{
    if (!record) {
        response.data_p = this;
        response.UnbindRCPResponse = stubUnbindRCPResponse;
        response.ResponseComplete = stubUnbindRCPResponseComplete;
        p_resp = &response;
    }
}
RMUnbindRCPResponse::~RMUnbindRCPResponse() = default;
rm_unbind_RCP_response_t *RMUnbindRCPResponse::getLibResp() const
{
    return p_resp;
}
RMxUnbindRCPResponse::RMxUnbindRCPResponse(rm_unbind_RCP_response_t *record) : RMUnbindRCPResponse(record) {}
RMxUnbindRCPResponse::~RMxUnbindRCPResponse()
{
    rmfi::wrapperEnded(this);
}

int RMxUnbindRCPResponse::unbindRCPResponse(void *token, cu_error_t *error)
{
    rm_unbind_RCP_response_t *rec = p_resp;
    enter(297, Fields().ptr(token).err(error));
    return leave(297, rec->UnbindRCPResponse(rec, token, error));
}
int RMxUnbindRCPResponse::responseComplete()
{
    rm_unbind_RCP_response_t *rec = p_resp;
    enter(kComplete, Fields().ptr(rec));
    const int rc = rec->ResponseComplete(rec);
    delete this;
    return leave(kComplete, rc);
}

// ---- Enumeration -----------------------------------------------------------------------

RMEnumResourcesResponse::RMEnumResourcesResponse(rm_enum_resources_response_t *record) : p_resp(record)
{
    if (!record) {
        response.data_p = this;
        response.EnumerateResourcesResponse = stubEnumRsrcResponse;
        response.ResponseCompleteError = stubEnumRsrcResponseCompleteError;
        response.ResponseComplete = stubEnumRsrcResponseComplete;
        response.RedirectResponse = stubEnumRsrcRedirectResponse;
        response.GetClientLocale = stubEnumRsrcGetClientLocale;
        p_resp = &response;
    }
}
RMEnumResourcesResponse::~RMEnumResourcesResponse() = default;
rm_enum_resources_response_t *RMEnumResourcesResponse::getLibResp() const
{
    return p_resp;
}
RMxEnumResourcesResponse::RMxEnumResourcesResponse(rm_enum_resources_response_t *record)
    : RMEnumResourcesResponse(record)
{
}
RMxEnumResourcesResponse::~RMxEnumResourcesResponse()
{
    rmfi::wrapperEnded(this);
}

int RMxEnumResourcesResponse::enumResourcesResponse(zt_resource_handle_t *handle)
{
    rm_enum_resources_response_t *rec = p_resp;
    enter(301, Fields().ptr(rec).handle(handle));
    return leave(301, rec->EnumerateResourcesResponse(rec, handle));
}
int RMxEnumResourcesResponse::responseCompleteError(cu_error_t *error)
{
    rm_enum_resources_response_t *rec = p_resp;
    enter(305, Fields().ptr(rec).err(error));
    const int rc = rec->ResponseCompleteError(rec, error);
    delete this;
    return leave(305, rc);
}
int RMxEnumResourcesResponse::responseComplete()
{
    rm_enum_resources_response_t *rec = p_resp;
    enter(kComplete, Fields().ptr(rec));
    const int rc = rec->ResponseComplete(rec);
    delete this;
    return leave(kComplete, rc);
}
int RMxEnumResourcesResponse::redirectResponse(zt_uint64_t node)
{
    rm_enum_resources_response_t *rec = p_resp;
    const int rc = redirect(rec, node, rec->RedirectResponse);
    delete this;
    return leave(kRedirect, rc);
}
int RMxEnumResourcesResponse::getClientLocale(rm_get_locale_type_t type, int item, char **text)
{
    return locale(p_resp, type, item, text, p_resp->GetClientLocale);
}

// ---- Handle validation, definition, undefinition -------------------------------------

RMValidateResourceHandlesResponse::RMValidateResourceHandlesResponse(rm_validate_handles_response_t *record)
    : p_resp(record)
{
    if (!record) {
        response.data_p = this;
        response.ValidateResourceHandlesResponse = stubValidateResourceHandlesResponse;
        response.ResponseComplete = stubValidateResourceHandlesResponseComplete;
        response.RedirectResponse = stubValidateResourceHandlesRedirectResponse;
        response.GetClientLocale = stubValidateResourceHandlesGetClientLocale;
        p_resp = &response;
    }
}
RMValidateResourceHandlesResponse::~RMValidateResourceHandlesResponse() = default;
rm_validate_handles_response_t *RMValidateResourceHandlesResponse::getLibResp() const
{
    return p_resp;
}
RMxValidateResourceHandlesResponse::RMxValidateResourceHandlesResponse(rm_validate_handles_response_t *record)
    : RMValidateResourceHandlesResponse(record)
{
}
RMxValidateResourceHandlesResponse::~RMxValidateResourceHandlesResponse()
{
    rmfi::wrapperEnded(this);
}

int RMxValidateResourceHandlesResponse::validateResourceHandlesResponse(zt_resource_handle_t *handle,
                                                                        cu_error_t *error)
{
    rm_validate_handles_response_t *rec = p_resp;
    if (isError(error))
        enter(311, Fields().ptr(rec).err(error));
    else
        enter(309, Fields().ptr(rec).handle(handle));
    return leave(311, rec->ValidateResourceHandlesResponse(rec, handle, error));
}
int RMxValidateResourceHandlesResponse::responseComplete()
{
    rm_validate_handles_response_t *rec = p_resp;
    enter(kComplete, Fields().ptr(rec));
    const int rc = rec->ResponseComplete(rec);
    delete this;
    return leave(kComplete, rc);
}
int RMxValidateResourceHandlesResponse::redirectResponse(zt_uint64_t node)
{
    rm_validate_handles_response_t *rec = p_resp;
    const int rc = redirect(rec, node, rec->RedirectResponse);
    delete this;
    return leave(kRedirect, rc);
}
int RMxValidateResourceHandlesResponse::getClientLocale(rm_get_locale_type_t type, int item, char **text)
{
    return locale(p_resp, type, item, text, p_resp->GetClientLocale);
}

RMDefineResourceResponse::RMDefineResourceResponse(rm_define_resource_response_t *record) : p_resp(record)
{
    if (!record) {
        response.data_p = this;
        response.DefineResourceResponse = stubDefineResourceResponse;
        response.RedirectResponse = stubDefineResourceRedirectResponse;
        response.GetClientLocale = stubDefineResourceGetClientLocale;
        p_resp = &response;
    }
}
RMDefineResourceResponse::~RMDefineResourceResponse() = default;
rm_define_resource_response_t *RMDefineResourceResponse::getLibResp() const
{
    return p_resp;
}
RMxDefineResourceResponse::RMxDefineResourceResponse(rm_define_resource_response_t *record)
    : RMDefineResourceResponse(record)
{
}
RMxDefineResourceResponse::~RMxDefineResourceResponse()
{
    rmfi::wrapperEnded(this);
}

int RMxDefineResourceResponse::defineResourceResponse(zt_resource_handle_t *handle, cu_error_t *error)
{
    rm_define_resource_response_t *rec = p_resp;
    if (isError(error))
        enter(317, Fields().ptr(rec).err(error));
    else
        enter(315, Fields().ptr(rec).handle(handle));
    const int rc = rec->DefineResourceResponse(rec, handle, error);
    delete this;
    return leave(317, rc);
}
int RMxDefineResourceResponse::redirectResponse(zt_uint64_t node)
{
    rm_define_resource_response_t *rec = p_resp;
    const int rc = redirect(rec, node, rec->RedirectResponse);
    delete this;
    return leave(kRedirect, rc);
}
int RMxDefineResourceResponse::getClientLocale(rm_get_locale_type_t type, int item, char **text)
{
    return locale(p_resp, type, item, text, p_resp->GetClientLocale);
}

RMUndefineResourcesResponse::RMUndefineResourcesResponse(rm_undefine_resources_response_t *record)
    : p_resp(record)
{
    if (!record) {
        response.data_p = this;
        response.UndefineResourcesResponse = stubUndefineResourcesResponse;
        response.ResponseComplete = stubUndefineResourcesResponseComplete;
        response.RedirectResponse = stubUndefineResourcesRedirectResponse;
        response.GetClientLocale = stubUndefineResourcesGetClientLocale;
        p_resp = &response;
    }
}
RMUndefineResourcesResponse::~RMUndefineResourcesResponse() = default;
rm_undefine_resources_response_t *RMUndefineResourcesResponse::getLibResp() const
{
    return p_resp;
}
RMxUndefineResourcesResponse::RMxUndefineResourcesResponse(rm_undefine_resources_response_t *record)
    : RMUndefineResourcesResponse(record)
{
}
RMxUndefineResourcesResponse::~RMxUndefineResourcesResponse()
{
    rmfi::wrapperEnded(this);
}

int RMxUndefineResourcesResponse::undefineResourcesResponse(zt_resource_handle_t *handle, cu_error_t *error)
{
    rm_undefine_resources_response_t *rec = p_resp;
    if (isError(error))
        enter(323, Fields().ptr(rec).err(error));
    else
        enter(321, Fields().ptr(rec).handle(handle));
    return leave(323, rec->UndefineResourcesResponse(rec, handle, error));
}
int RMxUndefineResourcesResponse::responseComplete()
{
    rm_undefine_resources_response_t *rec = p_resp;
    enter(kComplete, Fields().ptr(rec));
    const int rc = rec->ResponseComplete(rec);
    delete this;
    return leave(kComplete, rc);
}
int RMxUndefineResourcesResponse::redirectResponse(zt_uint64_t node)
{
    rm_undefine_resources_response_t *rec = p_resp;
    const int rc = redirect(rec, node, rec->RedirectResponse);
    delete this;
    return leave(kRedirect, rc);
}
int RMxUndefineResourcesResponse::getClientLocale(rm_get_locale_type_t type, int item, char **text)
{
    return locale(p_resp, type, item, text, p_resp->GetClientLocale);
}

// ---- Simple answers and access control lists -----------------------------------------

RMSimpleResponse::RMSimpleResponse(rm_simple_response_t *record) : p_resp(record)
{
    if (!record) {
        response.data_p = this;
        response.SimpleResponse = stubSimpleResponse;
        response.RedirectResponse = stubSimpleRedirectResponse;
        response.GetClientLocale = stubSimpleGetClientLocale;
        p_resp = &response;
    }
}
RMSimpleResponse::~RMSimpleResponse() = default;
rm_simple_response_t *RMSimpleResponse::getLibResp() const
{
    return p_resp;
}
RMxSimpleResponse::RMxSimpleResponse(rm_simple_response_t *record) : RMSimpleResponse(record) {}
RMxSimpleResponse::~RMxSimpleResponse()
{
    rmfi::wrapperEnded(this);
}

int RMxSimpleResponse::simpleResponse(cu_error_t *error)
{
    rm_simple_response_t *rec = p_resp;
    enter(327, Fields().ptr(rec).err(error));
    const int rc = rec->SimpleResponse(rec, error);
    delete this;
    return leave(327, rc);
}
int RMxSimpleResponse::redirectResponse(zt_uint64_t node)
{
    rm_simple_response_t *rec = p_resp;
    const int rc = redirect(rec, node, rec->RedirectResponse);
    delete this;
    return leave(kRedirect, rc);
}
int RMxSimpleResponse::getClientLocale(rm_get_locale_type_t type, int item, char **text)
{
    return locale(p_resp, type, item, text, p_resp->GetClientLocale);
}

RMGetAclResponse::RMGetAclResponse(rm_get_acl_response_t *record) : p_resp(record)
{
    if (!record) {
        response.data_p = this;
        response.GetAclResponse = stubGetAclResponse;
        response.RedirectResponse = stubGetAclRedirectResponse;
        response.GetClientLocale = stubGetAclGetClientLocale;
        p_resp = &response;
    }
}
RMGetAclResponse::~RMGetAclResponse() = default;
rm_get_acl_response_t *RMGetAclResponse::getLibResp() const
{
    return p_resp;
}
RMxGetAclResponse::RMxGetAclResponse(rm_get_acl_response_t *record) : RMGetAclResponse(record) {}
RMxGetAclResponse::~RMxGetAclResponse()
{
    rmfi::wrapperEnded(this);
}

int RMxGetAclResponse::getAclResponse(zt_binary_t *acl, cu_error_t *error)
{
    rm_get_acl_response_t *rec = p_resp;
    if (isError(error)) {
        enter(333, Fields().ptr(rec).err(error));
    } else {
        enter(331, Fields().ptr(rec).ptr(acl));
        if (rmfi::infoAt(2))
            traceAclData(acl);
    }
    const int rc = rec->GetAclResponse(rec, acl, error);
    delete this;
    return leave(333, rc);
}
int RMxGetAclResponse::redirectResponse(zt_uint64_t node)
{
    rm_get_acl_response_t *rec = p_resp;
    const int rc = redirect(rec, node, rec->RedirectResponse);
    delete this;
    return leave(kRedirect, rc);
}
int RMxGetAclResponse::getClientLocale(rm_get_locale_type_t type, int item, char **text)
{
    return locale(p_resp, type, item, text, p_resp->GetClientLocale);
}

// ---- Attribute values and ids --------------------------------------------------------

RMAttributeValueResponse::RMAttributeValueResponse(rm_attribute_value_response_t *record) : p_resp(record)
{
    if (!record) {
        response.data_p = this;
        response.AttributeValueResponse = stubAttributeValueResponse;
        response.AttributeValueErrorResponse = stubAttributeValueErrorResponse;
        response.ResponseComplete = stubAttributeValueResponseComplete;
        response.RedirectResponse = stubAttributeValueRedirectResponse;
        response.GetClientLocale = stubAttributeValueGetClientLocale;
        p_resp = &response;
    }
}
RMAttributeValueResponse::~RMAttributeValueResponse() = default;
rm_attribute_value_response_t *RMAttributeValueResponse::getLibResp() const
{
    return p_resp;
}
RMxAttributeValueResponse::RMxAttributeValueResponse(rm_attribute_value_response_t *record)
    : RMAttributeValueResponse(record)
{
}
RMxAttributeValueResponse::~RMxAttributeValueResponse()
{
    rmfi::wrapperEnded(this);
}

int RMxAttributeValueResponse::attributeValueResponse(rm_attribute_value_t *values, unsigned int count)
{
    rm_attribute_value_response_t *rec = p_resp;
    enter(345, Fields().ptr(rec));
    if (rmfi::infoAt(2))
        traceAttrValues(values, count);
    // One call per value, in order, up to the first the library refuses.
    int rc = 0;
    for (unsigned int i = 0; i < count; ++i)
        if ((rc = rec->AttributeValueResponse(rec, &values[i])) != 0)
            break;
    return leave(345, rc);
}
int RMxAttributeValueResponse::attributeValueErrorResponse(int attributeId, cu_error_t *error)
{
    rm_attribute_value_response_t *rec = p_resp;
    enter(349, Fields().ptr(rec).err(error));
    return leave(349, rec->AttributeValueErrorResponse(rec, attributeId, error));
}
int RMxAttributeValueResponse::responseComplete()
{
    rm_attribute_value_response_t *rec = p_resp;
    enter(kComplete, Fields().ptr(rec));
    const int rc = rec->ResponseComplete(rec);
    delete this;
    return leave(kComplete, rc);
}
int RMxAttributeValueResponse::redirectResponse(zt_uint64_t node)
{
    rm_attribute_value_response_t *rec = p_resp;
    const int rc = redirect(rec, node, rec->RedirectResponse);
    delete this;
    return leave(kRedirect, rc);
}
int RMxAttributeValueResponse::getClientLocale(rm_get_locale_type_t type, int item, char **text)
{
    return locale(p_resp, type, item, text, p_resp->GetClientLocale);
}

RMAttributeIdResponse::RMAttributeIdResponse(rm_attribute_id_response_t *record) : p_resp(record)
{
    if (!record) {
        response.data_p = this;
        response.AttributeIdResponse = stubAttributeIdResponse;
        response.ResponseComplete = stubAttributeIdResponseComplete;
        response.RedirectResponse = stubAttributeIdRedirectResponse;
        response.GetClientLocale = stubAttributeIdGetClientLocale;
        p_resp = &response;
    }
}
RMAttributeIdResponse::~RMAttributeIdResponse() = default;
rm_attribute_id_response_t *RMAttributeIdResponse::getLibResp() const
{
    return p_resp;
}
RMxAttributeIdResponse::RMxAttributeIdResponse(rm_attribute_id_response_t *record) : RMAttributeIdResponse(record) {}
RMxAttributeIdResponse::~RMxAttributeIdResponse()
{
    rmfi::wrapperEnded(this);
}

int RMxAttributeIdResponse::attributeIdResponse(int attributeId, cu_error_t *error)
{
    rm_attribute_id_response_t *rec = p_resp;
    enter(353, Fields().ptr(rec).i32(attributeId).err(error));
    return leave(353, rec->AttributeIdResponse(rec, attributeId, error));
}
int RMxAttributeIdResponse::responseComplete()
{
    rm_attribute_id_response_t *rec = p_resp;
    enter(kComplete, Fields().ptr(rec));
    const int rc = rec->ResponseComplete(rec);
    delete this;
    return leave(kComplete, rc);
}
int RMxAttributeIdResponse::redirectResponse(zt_uint64_t node)
{
    rm_attribute_id_response_t *rec = p_resp;
    const int rc = redirect(rec, node, rec->RedirectResponse);
    delete this;
    return leave(kRedirect, rc);
}
int RMxAttributeIdResponse::getClientLocale(rm_get_locale_type_t type, int item, char **text)
{
    return locale(p_resp, type, item, text, p_resp->GetClientLocale);
}

// ---- Actions ---------------------------------------------------------------------------

RMActionResponse::RMActionResponse(rm_action_response_t *record) : p_resp(record)
{
    if (!record) {
        response.data_p = this;
        response.ActionResponse = stubActionResponse;
        response.ActionErrorResponse = stubActionErrorResponse;
        response.SendResponse = stubActionSendResponse;
        response.ResponseComplete = stubActionResponseComplete;
        response.RedirectResponse = stubActionRedirectResponse;
        response.GetClientLocale = stubActionGetClientLocale;
        p_resp = &response;
    }
}
RMActionResponse::~RMActionResponse() = default;
rm_action_response_t *RMActionResponse::getLibResp() const
{
    return p_resp;
}
RMxActionResponse::RMxActionResponse(rm_action_response_t *record) : RMActionResponse(record) {}
RMxActionResponse::~RMxActionResponse()
{
    rmfi::wrapperEnded(this);
}

int RMxActionResponse::actionResponse(int value, zt_structured_data_t *output)
{
    rm_action_response_t *rec = p_resp;
    enter(357, Fields().ptr(rec).i32(value).ptr(output));
    if (rmfi::infoAt(2))
        traceSd(88, output);
    return leave(357, rec->ActionResponse(rec, value, output));
}
int RMxActionResponse::actionErrorResponse(int value, cu_error_t *error)
{
    rm_action_response_t *rec = p_resp;
    enter(361, Fields().ptr(rec).i32(value).err(error));
    return leave(361, rec->ActionErrorResponse(rec, value, error));
}
int RMxActionResponse::sendResponse()
{
    rm_action_response_t *rec = p_resp;
    enter(341, Fields().ptr(rec));
    return leave(341, rec->SendResponse(rec));
}
int RMxActionResponse::responseComplete()
{
    rm_action_response_t *rec = p_resp;
    enter(kComplete, Fields().ptr(rec));
    const int rc = rec->ResponseComplete(rec);
    delete this;
    return leave(kComplete, rc);
}
int RMxActionResponse::redirectResponse(zt_uint64_t node)
{
    rm_action_response_t *rec = p_resp;
    const int rc = redirect(rec, node, rec->RedirectResponse);
    delete this;
    return leave(kRedirect, rc);
}
int RMxActionResponse::getClientLocale(rm_get_locale_type_t type, int item, char **text)
{
    return locale(p_resp, type, item, text, p_resp->GetClientLocale);
}

// ---- The integrity-check kind: its layout only ---------------------------------------

RMIntegrityCheckResponse::RMIntegrityCheckResponse(rm_integrity_check_response_t *record) : p_resp(record)
{
    if (!record) {
        memset(&response, 0, sizeof response);
        response.data_p = this;
        p_resp = &response;
    }
}
RMIntegrityCheckResponse::~RMIntegrityCheckResponse() = default;
rm_integrity_check_response_t *RMIntegrityCheckResponse::getLibResp() const
{
    return p_resp;
}

// ---- Scope guards ------------------------------------------------------------------------

lockRccp::lockRccp(RMRccp *rccp) : pItsRccp(rccp)
{
    pItsRccp->lock();
}
lockRccp::~lockRccp()
{
    pItsRccp->unlock();
}
lockRcp::lockRcp(RMRcp *rcp) : pItsRcp(rcp)
{
    pItsRcp->lock();
}
lockRcp::~lockRcp()
{
    pItsRcp->unlock();
}

// ---- The tracers of the response data ------------------------------------------------

void traceAttrValues(rm_attribute_value_t *values, unsigned int count)
{
    for (unsigned int i = 0; i < count && values; ++i) {
        int index = static_cast<int>(i);
        RMTraceValue(373, values[i].rm_data_type, &values[i].rm_value, 2, &index, 4, &values[i].rm_attribute_id, 4);
    }
}

void traceSd(unsigned int recordId, zt_structured_data_t *data)
{
    if (!data)
        return;
    zt_value_t v;
    v.ptr_sd = data;
    RMTraceValue(recordId, ZT_SD_PTR, &v, 0);
}

void traceAclData(zt_binary_t *acl)
{
    if (acl && acl->length > 0 && rmfi::infoAt(1))
        pRmfTrace->recordData(RM_TRACE_INFO, 1, 92, acl->data, acl->length);
}

// ---- The record stubs ----------------------------------------------------------------

namespace {
template <class Obj, class Rec>
Obj *self(Rec *rsp)
{
    return static_cast<Obj *>(rsp->data_p);
}
} // namespace

extern "C" {

int stubBindRCCPResponse(rm_bind_RCCP_response_t *rsp, rm_lib_token_t rccp, rm_object_handle_t rm_token,
                         rm_RCCP_methods_t *, rm_RCP_methods_t *)
{
    return self<RMBindRCCPResponse>(rsp)->bindRCCPResponse(rccp, static_cast<RMRccp *>(rm_token));
}
int stubBindRCCPErrorResponse(rm_bind_RCCP_response_t *rsp, rm_lib_token_t rccp, cu_error_t *error)
{
    return self<RMBindRCCPResponse>(rsp)->bindRCCPErrorResponse(rccp, error);
}
int stubBindRCCPResponseComplete(rm_bind_RCCP_response_t *rsp)
{
    return self<RMBindRCCPResponse>(rsp)->responseComplete();
}
int stubUnbindRCCPResponse(rm_unbind_RCCP_response_t *rsp, rm_lib_token_t rccp, cu_error_t *error)
{
    return self<RMUnbindRCCPResponse>(rsp)->unbindRCCPResponse(rccp, error);
}
int stubUnbindRCCPResponseComplete(rm_unbind_RCCP_response_t *rsp)
{
    return self<RMUnbindRCCPResponse>(rsp)->responseComplete();
}
int stubBindRCPResponse(rm_bind_RCP_response_t *rsp, rm_lib_token_t rcp, rm_object_handle_t rm_token)
{
    return self<RMBindRCPResponse>(rsp)->bindRCPResponse(rcp, static_cast<RMRcp *>(rm_token));
}
int stubBindRCPErrorResponse(rm_bind_RCP_response_t *rsp, rm_lib_token_t rcp, cu_error_t *error)
{
    return self<RMBindRCPResponse>(rsp)->bindRCPErrorResponse(rcp, error);
}
int stubBindRCPResponseComplete(rm_bind_RCP_response_t *rsp)
{
    return self<RMBindRCPResponse>(rsp)->responseComplete();
}
int stubUnbindRCPResponse(rm_unbind_RCP_response_t *rsp, rm_lib_token_t rcp, cu_error_t *error)
{
    return self<RMUnbindRCPResponse>(rsp)->unbindRCPResponse(rcp, error);
}
int stubUnbindRCPResponseComplete(rm_unbind_RCP_response_t *rsp)
{
    return self<RMUnbindRCPResponse>(rsp)->responseComplete();
}

int stubEnumRsrcResponse(rm_enum_resources_response_t *rsp, zt_resource_handle_t *handle)
{
    return self<RMEnumResourcesResponse>(rsp)->enumResourcesResponse(handle);
}
int stubEnumRsrcResponseCompleteError(rm_enum_resources_response_t *rsp, cu_error_t *error)
{
    return self<RMEnumResourcesResponse>(rsp)->responseCompleteError(error);
}
int stubEnumRsrcResponseComplete(rm_enum_resources_response_t *rsp)
{
    return self<RMEnumResourcesResponse>(rsp)->responseComplete();
}
int stubEnumRsrcRedirectResponse(rm_enum_resources_response_t *rsp, zt_uint64_t node_id)
{
    return self<RMEnumResourcesResponse>(rsp)->redirectResponse(node_id);
}
int stubEnumRsrcGetClientLocale(rm_enum_resources_response_t *rsp, rm_get_locale_type_t type, int item,
                                char **text)
{
    return self<RMEnumResourcesResponse>(rsp)->getClientLocale(type, item, text);
}

int stubValidateResourceHandlesResponse(rm_validate_handles_response_t *rsp, zt_resource_handle_t *handle,
                                        cu_error_t *error)
{
    return self<RMValidateResourceHandlesResponse>(rsp)->validateResourceHandlesResponse(handle, error);
}
int stubValidateResourceHandlesResponseComplete(rm_validate_handles_response_t *rsp)
{
    return self<RMValidateResourceHandlesResponse>(rsp)->responseComplete();
}
int stubValidateResourceHandlesRedirectResponse(rm_validate_handles_response_t *rsp, zt_uint64_t node_id)
{
    return self<RMValidateResourceHandlesResponse>(rsp)->redirectResponse(node_id);
}
int stubValidateResourceHandlesGetClientLocale(rm_validate_handles_response_t *rsp, rm_get_locale_type_t type,
                                               int item, char **text)
{
    return self<RMValidateResourceHandlesResponse>(rsp)->getClientLocale(type, item, text);
}

int stubDefineResourceResponse(rm_define_resource_response_t *rsp, zt_resource_handle_t *handle,
                               cu_error_t *error)
{
    return self<RMDefineResourceResponse>(rsp)->defineResourceResponse(handle, error);
}
int stubDefineResourceRedirectResponse(rm_define_resource_response_t *rsp, zt_uint64_t node_id)
{
    return self<RMDefineResourceResponse>(rsp)->redirectResponse(node_id);
}
int stubDefineResourceGetClientLocale(rm_define_resource_response_t *rsp, rm_get_locale_type_t type, int item,
                                      char **text)
{
    return self<RMDefineResourceResponse>(rsp)->getClientLocale(type, item, text);
}

int stubUndefineResourcesResponse(rm_undefine_resources_response_t *rsp, zt_resource_handle_t *handle,
                                  cu_error_t *error)
{
    return self<RMUndefineResourcesResponse>(rsp)->undefineResourcesResponse(handle, error);
}
int stubUndefineResourcesResponseComplete(rm_undefine_resources_response_t *rsp)
{
    return self<RMUndefineResourcesResponse>(rsp)->responseComplete();
}
int stubUndefineResourcesRedirectResponse(rm_undefine_resources_response_t *rsp, zt_uint64_t node_id)
{
    return self<RMUndefineResourcesResponse>(rsp)->redirectResponse(node_id);
}
int stubUndefineResourcesGetClientLocale(rm_undefine_resources_response_t *rsp, rm_get_locale_type_t type,
                                         int item, char **text)
{
    return self<RMUndefineResourcesResponse>(rsp)->getClientLocale(type, item, text);
}

int stubSimpleResponse(rm_simple_response_t *rsp, cu_error_t *error)
{
    return self<RMSimpleResponse>(rsp)->simpleResponse(error);
}
int stubSimpleRedirectResponse(rm_simple_response_t *rsp, zt_uint64_t node_id)
{
    return self<RMSimpleResponse>(rsp)->redirectResponse(node_id);
}
int stubSimpleGetClientLocale(rm_simple_response_t *rsp, rm_get_locale_type_t type, int item, char **text)
{
    return self<RMSimpleResponse>(rsp)->getClientLocale(type, item, text);
}

int stubGetAclResponse(rm_get_acl_response_t *rsp, zt_binary_t *acl, cu_error_t *error)
{
    return self<RMGetAclResponse>(rsp)->getAclResponse(acl, error);
}
int stubGetAclRedirectResponse(rm_get_acl_response_t *rsp, zt_uint64_t node_id)
{
    return self<RMGetAclResponse>(rsp)->redirectResponse(node_id);
}
int stubGetAclGetClientLocale(rm_get_acl_response_t *rsp, rm_get_locale_type_t type, int item, char **text)
{
    return self<RMGetAclResponse>(rsp)->getClientLocale(type, item, text);
}

int stubAttributeValueResponse(rm_attribute_value_response_t *rsp, rm_attribute_value_t *value)
{
    return self<RMAttributeValueResponse>(rsp)->attributeValueResponse(value, 1);
}
int stubAttributeValueErrorResponse(rm_attribute_value_response_t *rsp, zt_int32_t attribute_id,
                                    cu_error_t *error)
{
    return self<RMAttributeValueResponse>(rsp)->attributeValueErrorResponse(attribute_id, error);
}
int stubAttributeValueResponseComplete(rm_attribute_value_response_t *rsp)
{
    return self<RMAttributeValueResponse>(rsp)->responseComplete();
}
int stubAttributeValueRedirectResponse(rm_attribute_value_response_t *rsp, zt_uint64_t node_id)
{
    return self<RMAttributeValueResponse>(rsp)->redirectResponse(node_id);
}
int stubAttributeValueGetClientLocale(rm_attribute_value_response_t *rsp, rm_get_locale_type_t type, int item,
                                      char **text)
{
    return self<RMAttributeValueResponse>(rsp)->getClientLocale(type, item, text);
}

int stubAttributeIdResponse(rm_attribute_id_response_t *rsp, zt_int32_t attribute_id, cu_error_t *error)
{
    return self<RMAttributeIdResponse>(rsp)->attributeIdResponse(attribute_id, error);
}
int stubAttributeIdResponseComplete(rm_attribute_id_response_t *rsp)
{
    return self<RMAttributeIdResponse>(rsp)->responseComplete();
}
int stubAttributeIdRedirectResponse(rm_attribute_id_response_t *rsp, zt_uint64_t node_id)
{
    return self<RMAttributeIdResponse>(rsp)->redirectResponse(node_id);
}
int stubAttributeIdGetClientLocale(rm_attribute_id_response_t *rsp, rm_get_locale_type_t type, int item,
                                   char **text)
{
    return self<RMAttributeIdResponse>(rsp)->getClientLocale(type, item, text);
}

int stubActionResponse(rm_action_response_t *rsp, int value, zt_structured_data_t *output)
{
    return self<RMActionResponse>(rsp)->actionResponse(value, output);
}
int stubActionErrorResponse(rm_action_response_t *rsp, int value, cu_error_t *error)
{
    return self<RMActionResponse>(rsp)->actionErrorResponse(value, error);
}
int stubActionSendResponse(rm_action_response_t *rsp)
{
    return self<RMActionResponse>(rsp)->sendResponse();
}
int stubActionResponseComplete(rm_action_response_t *rsp)
{
    return self<RMActionResponse>(rsp)->responseComplete();
}
int stubActionRedirectResponse(rm_action_response_t *rsp, zt_uint64_t node_id)
{
    return self<RMActionResponse>(rsp)->redirectResponse(node_id);
}
int stubActionGetClientLocale(rm_action_response_t *rsp, rm_get_locale_type_t type, int item, char **text)
{
    return self<RMActionResponse>(rsp)->getClientLocale(type, item, text);
}

} // extern "C"

} // namespace kestiv_rmf
