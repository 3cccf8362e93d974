// rmf-area: response
// Response objects: how a manager answers a request of the DIZ daemon. Each
// request arrives with a record of the RM API library (rm_<kind>_response_t:
// data_p, then the kind's functions); the method-table stubs wrap it in a new
// RMx<Kind>Response and hand it, as RM<Kind>Response *, to the virtual
// operation that serves the request. From then on it belongs to the manager's
// code, which answers through its operations, any number of times, and finishes
// with exactly one ending operation (named per kind below), after which the
// object has deleted itself and the pointer is dead. Every operation traces on
// "_RMF" (Info), calls the record's function and returns its result (0
// success); redirectResponse, and responseComplete of an enumeration, return 0
// whatever the library answered. No operation throws. An object is used by one
// thread at a time and holds no lock.
//
// A class derived from RM<Kind>Response that implements the operations can also
// be built without a record: it then presents its own record (getLibResp),
// whose data_p is the object and whose functions are the extern "C" stubs at
// the end, to code that expects a library record. The object's vtable comes
// first in it, so the record lives at an offset: use getLibResp, never the
// object's address.
#ifndef KESTIV_RMF_RMRESPONSE_H
#define KESTIV_RMF_RMRESPONSE_H

#include <cu_error.h>
#include <rm_api.h>
#include <zt.h>

namespace kestiv_rmf {

class RMRccp;
class RMRcp;

// The DIZ daemon's severities, for the integrity-check kind.
typedef zt_uint32_t diz_severity_t;

// RMBindRCCPResponse over rm_bind_RCCP_response_t; ends with responseComplete.
class ZT_EXPORT RMBindRCCPResponse {
public:
    // With a record: answers go to it. With null: the object presents its own
    // record, whose data_p is the object and whose functions are the stubs below.
    explicit RMBindRCCPResponse(rm_bind_RCCP_response_t *record);
    RMBindRCCPResponse(const RMBindRCCPResponse &) = delete;
    RMBindRCCPResponse &operator=(const RMBindRCCPResponse &) = delete;
    virtual int bindRCCPResponse(void *token, RMRccp *rccp) = 0;
    virtual int bindRCCPErrorResponse(void *token, cu_error_t *error) = 0;
    virtual int responseComplete() = 0;
    rm_bind_RCCP_response_t *getLibResp() const;

protected:
    ~RMBindRCCPResponse();
    rm_bind_RCCP_response_t *p_resp;

private:
    rm_bind_RCCP_response_t response;
};
class ZT_EXPORT RMxBindRCCPResponse final : public RMBindRCCPResponse {
public:
    explicit RMxBindRCCPResponse(rm_bind_RCCP_response_t *record);
    int bindRCCPResponse(void *token, RMRccp *rccp) override;
    int bindRCCPErrorResponse(void *token, cu_error_t *error) override;
    int responseComplete() override;

protected:
    ~RMxBindRCCPResponse();
};

// RMUnbindRCCPResponse over rm_unbind_RCCP_response_t; ends with
// responseComplete.
class ZT_EXPORT RMUnbindRCCPResponse {
public:
    // With a record: answers go to it. With null: the object presents its own
    // record, whose data_p is the object and whose functions are the stubs below.
    explicit RMUnbindRCCPResponse(rm_unbind_RCCP_response_t *record);
    RMUnbindRCCPResponse(const RMUnbindRCCPResponse &) = delete;
    RMUnbindRCCPResponse &operator=(const RMUnbindRCCPResponse &) = delete;
    virtual int unbindRCCPResponse(void *token, cu_error_t *error) = 0;
    virtual int responseComplete() = 0;
    rm_unbind_RCCP_response_t *getLibResp() const;

protected:
    ~RMUnbindRCCPResponse();
    rm_unbind_RCCP_response_t *p_resp;

private:
    rm_unbind_RCCP_response_t response;
};
class ZT_EXPORT RMxUnbindRCCPResponse final : public RMUnbindRCCPResponse {
public:
    explicit RMxUnbindRCCPResponse(rm_unbind_RCCP_response_t *record);
    int unbindRCCPResponse(void *token, cu_error_t *error) override;
    int responseComplete() override;

protected:
    ~RMxUnbindRCCPResponse();
};

// RMBindRCPResponse over rm_bind_RCP_response_t; ends with responseComplete.
class ZT_EXPORT RMBindRCPResponse {
public:
    // With a record: answers go to it. With null: the object presents its own
    // record, whose data_p is the object and whose functions are the stubs below.
    explicit RMBindRCPResponse(rm_bind_RCP_response_t *record);
    RMBindRCPResponse(const RMBindRCPResponse &) = delete;
    RMBindRCPResponse &operator=(const RMBindRCPResponse &) = delete;
    virtual int bindRCPResponse(void *token, RMRcp *rcp) = 0;
    virtual int bindRCPErrorResponse(void *token, cu_error_t *error) = 0;
    virtual int responseComplete() = 0;
    rm_bind_RCP_response_t *getLibResp() const;

protected:
    ~RMBindRCPResponse();
    rm_bind_RCP_response_t *p_resp;

private:
    rm_bind_RCP_response_t response;
};
class ZT_EXPORT RMxBindRCPResponse final : public RMBindRCPResponse {
public:
    explicit RMxBindRCPResponse(rm_bind_RCP_response_t *record);
    int bindRCPResponse(void *token, RMRcp *rcp) override;
    int bindRCPErrorResponse(void *token, cu_error_t *error) override;
    int responseComplete() override;

protected:
    ~RMxBindRCPResponse();
};

// RMUnbindRCPResponse over rm_unbind_RCP_response_t; ends with
// responseComplete.
class ZT_EXPORT RMUnbindRCPResponse {
public:
    // With a record: answers go to it. With null: the object presents its own
    // record, whose data_p is the object and whose functions are the stubs below.
    explicit RMUnbindRCPResponse(rm_unbind_RCP_response_t *record);
    RMUnbindRCPResponse(const RMUnbindRCPResponse &) = delete;
    RMUnbindRCPResponse &operator=(const RMUnbindRCPResponse &) = delete;
    virtual int unbindRCPResponse(void *token, cu_error_t *error) = 0;
    virtual int responseComplete() = 0;
    rm_unbind_RCP_response_t *getLibResp() const;

protected:
    ~RMUnbindRCPResponse();
    rm_unbind_RCP_response_t *p_resp;

private:
    rm_unbind_RCP_response_t response;
};
class ZT_EXPORT RMxUnbindRCPResponse final : public RMUnbindRCPResponse {
public:
    explicit RMxUnbindRCPResponse(rm_unbind_RCP_response_t *record);
    int unbindRCPResponse(void *token, cu_error_t *error) override;
    int responseComplete() override;

protected:
    ~RMxUnbindRCPResponse();
};

// RMEnumResourcesResponse over rm_enum_resources_response_t; ends with
// responseCompleteError, responseComplete, redirectResponse.
class ZT_EXPORT RMEnumResourcesResponse {
public:
    // With a record: answers go to it. With null: the object presents its own
    // record, whose data_p is the object and whose functions are the stubs below.
    explicit RMEnumResourcesResponse(rm_enum_resources_response_t *record);
    RMEnumResourcesResponse(const RMEnumResourcesResponse &) = delete;
    RMEnumResourcesResponse &operator=(const RMEnumResourcesResponse &) = delete;
    virtual int enumResourcesResponse(zt_resource_handle_t *handle) = 0;
    virtual int responseCompleteError(cu_error_t *error) = 0;
    virtual int responseComplete() = 0;
    virtual int redirectResponse(zt_uint64_t node) = 0;
    virtual int getClientLocale(rm_get_locale_type_t type, int item, char **text) = 0;
    rm_enum_resources_response_t *getLibResp() const;

protected:
    ~RMEnumResourcesResponse();
    rm_enum_resources_response_t *p_resp;

private:
    rm_enum_resources_response_t response;
};
class ZT_EXPORT RMxEnumResourcesResponse final : public RMEnumResourcesResponse {
public:
    explicit RMxEnumResourcesResponse(rm_enum_resources_response_t *record);
    int enumResourcesResponse(zt_resource_handle_t *handle) override;
    int responseCompleteError(cu_error_t *error) override;
    int responseComplete() override;
    int redirectResponse(zt_uint64_t node) override;
    int getClientLocale(rm_get_locale_type_t type, int item, char **text) override;

protected:
    ~RMxEnumResourcesResponse();
};

// RMValidateResourceHandlesResponse over rm_validate_handles_response_t; ends
// with responseComplete, redirectResponse.
class ZT_EXPORT RMValidateResourceHandlesResponse {
public:
    // With a record: answers go to it. With null: the object presents its own
    // record, whose data_p is the object and whose functions are the stubs below.
    explicit RMValidateResourceHandlesResponse(rm_validate_handles_response_t *record);
    RMValidateResourceHandlesResponse(const RMValidateResourceHandlesResponse &) = delete;
    RMValidateResourceHandlesResponse &
    operator=(const RMValidateResourceHandlesResponse &) = delete;
    virtual int validateResourceHandlesResponse(zt_resource_handle_t *handle,
                                                cu_error_t *error) = 0;
    virtual int responseComplete() = 0;
    virtual int redirectResponse(zt_uint64_t node) = 0;
    virtual int getClientLocale(rm_get_locale_type_t type, int item, char **text) = 0;
    rm_validate_handles_response_t *getLibResp() const;

protected:
    ~RMValidateResourceHandlesResponse();
    rm_validate_handles_response_t *p_resp;

private:
    rm_validate_handles_response_t response;
};
class ZT_EXPORT RMxValidateResourceHandlesResponse final : public RMValidateResourceHandlesResponse {
public:
    explicit RMxValidateResourceHandlesResponse(rm_validate_handles_response_t *record);
    int validateResourceHandlesResponse(zt_resource_handle_t *handle, cu_error_t *error) override;
    int responseComplete() override;
    int redirectResponse(zt_uint64_t node) override;
    int getClientLocale(rm_get_locale_type_t type, int item, char **text) override;

protected:
    ~RMxValidateResourceHandlesResponse();
};

// RMDefineResourceResponse over rm_define_resource_response_t; ends with
// defineResourceResponse, redirectResponse.
class ZT_EXPORT RMDefineResourceResponse {
public:
    // With a record: answers go to it. With null: the object presents its own
    // record, whose data_p is the object and whose functions are the stubs below.
    explicit RMDefineResourceResponse(rm_define_resource_response_t *record);
    RMDefineResourceResponse(const RMDefineResourceResponse &) = delete;
    RMDefineResourceResponse &operator=(const RMDefineResourceResponse &) = delete;
    virtual int defineResourceResponse(zt_resource_handle_t *handle, cu_error_t *error) = 0;
    virtual int redirectResponse(zt_uint64_t node) = 0;
    virtual int getClientLocale(rm_get_locale_type_t type, int item, char **text) = 0;
    rm_define_resource_response_t *getLibResp() const;

protected:
    ~RMDefineResourceResponse();
    rm_define_resource_response_t *p_resp;

private:
    rm_define_resource_response_t response;
};
class ZT_EXPORT RMxDefineResourceResponse final : public RMDefineResourceResponse {
public:
    explicit RMxDefineResourceResponse(rm_define_resource_response_t *record);
    int defineResourceResponse(zt_resource_handle_t *handle, cu_error_t *error) override;
    int redirectResponse(zt_uint64_t node) override;
    int getClientLocale(rm_get_locale_type_t type, int item, char **text) override;

protected:
    ~RMxDefineResourceResponse();
};

// RMUndefineResourcesResponse over rm_undefine_resources_response_t; ends with
// responseComplete, redirectResponse.
class ZT_EXPORT RMUndefineResourcesResponse {
public:
    // With a record: answers go to it. With null: the object presents its own
    // record, whose data_p is the object and whose functions are the stubs below.
    explicit RMUndefineResourcesResponse(rm_undefine_resources_response_t *record);
    RMUndefineResourcesResponse(const RMUndefineResourcesResponse &) = delete;
    RMUndefineResourcesResponse &operator=(const RMUndefineResourcesResponse &) = delete;
    virtual int undefineResourcesResponse(zt_resource_handle_t *handle, cu_error_t *error) = 0;
    virtual int responseComplete() = 0;
    virtual int redirectResponse(zt_uint64_t node) = 0;
    virtual int getClientLocale(rm_get_locale_type_t type, int item, char **text) = 0;
    rm_undefine_resources_response_t *getLibResp() const;

protected:
    ~RMUndefineResourcesResponse();
    rm_undefine_resources_response_t *p_resp;

private:
    rm_undefine_resources_response_t response;
};
class ZT_EXPORT RMxUndefineResourcesResponse final : public RMUndefineResourcesResponse {
public:
    explicit RMxUndefineResourcesResponse(rm_undefine_resources_response_t *record);
    int undefineResourcesResponse(zt_resource_handle_t *handle, cu_error_t *error) override;
    int responseComplete() override;
    int redirectResponse(zt_uint64_t node) override;
    int getClientLocale(rm_get_locale_type_t type, int item, char **text) override;

protected:
    ~RMxUndefineResourcesResponse();
};

// RMSimpleResponse over rm_simple_response_t; ends with simpleResponse,
// redirectResponse.
class ZT_EXPORT RMSimpleResponse {
public:
    // With a record: answers go to it. With null: the object presents its own
    // record, whose data_p is the object and whose functions are the stubs below.
    explicit RMSimpleResponse(rm_simple_response_t *record);
    RMSimpleResponse(const RMSimpleResponse &) = delete;
    RMSimpleResponse &operator=(const RMSimpleResponse &) = delete;
    virtual int simpleResponse(cu_error_t *error) = 0;
    virtual int redirectResponse(zt_uint64_t node) = 0;
    virtual int getClientLocale(rm_get_locale_type_t type, int item, char **text) = 0;
    rm_simple_response_t *getLibResp() const;

protected:
    ~RMSimpleResponse();
    rm_simple_response_t *p_resp;

private:
    rm_simple_response_t response;
};
class ZT_EXPORT RMxSimpleResponse final : public RMSimpleResponse {
public:
    explicit RMxSimpleResponse(rm_simple_response_t *record);
    int simpleResponse(cu_error_t *error) override;
    int redirectResponse(zt_uint64_t node) override;
    int getClientLocale(rm_get_locale_type_t type, int item, char **text) override;

protected:
    ~RMxSimpleResponse();
};

// RMGetAclResponse over rm_get_acl_response_t; ends with getAclResponse,
// redirectResponse.
class ZT_EXPORT RMGetAclResponse {
public:
    // With a record: answers go to it. With null: the object presents its own
    // record, whose data_p is the object and whose functions are the stubs below.
    explicit RMGetAclResponse(rm_get_acl_response_t *record);
    RMGetAclResponse(const RMGetAclResponse &) = delete;
    RMGetAclResponse &operator=(const RMGetAclResponse &) = delete;
    virtual int getAclResponse(zt_binary_t *acl, cu_error_t *error) = 0;
    virtual int redirectResponse(zt_uint64_t node) = 0;
    virtual int getClientLocale(rm_get_locale_type_t type, int item, char **text) = 0;
    rm_get_acl_response_t *getLibResp() const;

protected:
    ~RMGetAclResponse();
    rm_get_acl_response_t *p_resp;

private:
    rm_get_acl_response_t response;
};
class ZT_EXPORT RMxGetAclResponse final : public RMGetAclResponse {
public:
    explicit RMxGetAclResponse(rm_get_acl_response_t *record);
    int getAclResponse(zt_binary_t *acl, cu_error_t *error) override;
    int redirectResponse(zt_uint64_t node) override;
    int getClientLocale(rm_get_locale_type_t type, int item, char **text) override;

protected:
    ~RMxGetAclResponse();
};

// RMAttributeValueResponse over rm_attribute_value_response_t; ends with
// responseComplete, redirectResponse.
class ZT_EXPORT RMAttributeValueResponse {
public:
    // With a record: answers go to it. With null: the object presents its own
    // record, whose data_p is the object and whose functions are the stubs below.
    explicit RMAttributeValueResponse(rm_attribute_value_response_t *record);
    RMAttributeValueResponse(const RMAttributeValueResponse &) = delete;
    RMAttributeValueResponse &operator=(const RMAttributeValueResponse &) = delete;
    virtual int attributeValueResponse(rm_attribute_value_t *values, unsigned int count) = 0;
    virtual int attributeValueErrorResponse(int attributeId, cu_error_t *error) = 0;
    virtual int responseComplete() = 0;
    virtual int redirectResponse(zt_uint64_t node) = 0;
    virtual int getClientLocale(rm_get_locale_type_t type, int item, char **text) = 0;
    rm_attribute_value_response_t *getLibResp() const;

protected:
    ~RMAttributeValueResponse();
    rm_attribute_value_response_t *p_resp;

private:
    rm_attribute_value_response_t response;
};
class ZT_EXPORT RMxAttributeValueResponse final : public RMAttributeValueResponse {
public:
    explicit RMxAttributeValueResponse(rm_attribute_value_response_t *record);
    int attributeValueResponse(rm_attribute_value_t *values, unsigned int count) override;
    int attributeValueErrorResponse(int attributeId, cu_error_t *error) override;
    int responseComplete() override;
    int redirectResponse(zt_uint64_t node) override;
    int getClientLocale(rm_get_locale_type_t type, int item, char **text) override;

protected:
    ~RMxAttributeValueResponse();
};

// RMAttributeIdResponse over rm_attribute_id_response_t; ends with
// responseComplete, redirectResponse.
class ZT_EXPORT RMAttributeIdResponse {
public:
    // With a record: answers go to it. With null: the object presents its own
    // record, whose data_p is the object and whose functions are the stubs below.
    explicit RMAttributeIdResponse(rm_attribute_id_response_t *record);
    RMAttributeIdResponse(const RMAttributeIdResponse &) = delete;
    RMAttributeIdResponse &operator=(const RMAttributeIdResponse &) = delete;
    virtual int attributeIdResponse(int attributeId, cu_error_t *error) = 0;
    virtual int responseComplete() = 0;
    virtual int redirectResponse(zt_uint64_t node) = 0;
    virtual int getClientLocale(rm_get_locale_type_t type, int item, char **text) = 0;
    rm_attribute_id_response_t *getLibResp() const;

protected:
    ~RMAttributeIdResponse();
    rm_attribute_id_response_t *p_resp;

private:
    rm_attribute_id_response_t response;
};
class ZT_EXPORT RMxAttributeIdResponse final : public RMAttributeIdResponse {
public:
    explicit RMxAttributeIdResponse(rm_attribute_id_response_t *record);
    int attributeIdResponse(int attributeId, cu_error_t *error) override;
    int responseComplete() override;
    int redirectResponse(zt_uint64_t node) override;
    int getClientLocale(rm_get_locale_type_t type, int item, char **text) override;

protected:
    ~RMxAttributeIdResponse();
};

// RMActionResponse over rm_action_response_t; ends with responseComplete,
// redirectResponse.
class ZT_EXPORT RMActionResponse {
public:
    // With a record: answers go to it. With null: the object presents its own
    // record, whose data_p is the object and whose functions are the stubs below.
    explicit RMActionResponse(rm_action_response_t *record);
    RMActionResponse(const RMActionResponse &) = delete;
    RMActionResponse &operator=(const RMActionResponse &) = delete;
    virtual int actionResponse(int value, zt_structured_data_t *output) = 0;
    virtual int actionErrorResponse(int value, cu_error_t *error) = 0;
    virtual int sendResponse() = 0;
    virtual int responseComplete() = 0;
    virtual int redirectResponse(zt_uint64_t node) = 0;
    virtual int getClientLocale(rm_get_locale_type_t type, int item, char **text) = 0;
    rm_action_response_t *getLibResp() const;

protected:
    ~RMActionResponse();
    rm_action_response_t *p_resp;

private:
    rm_action_response_t response;
};
class ZT_EXPORT RMxActionResponse final : public RMActionResponse {
public:
    explicit RMxActionResponse(rm_action_response_t *record);
    int actionResponse(int value, zt_structured_data_t *output) override;
    int actionErrorResponse(int value, cu_error_t *error) override;
    int sendResponse() override;
    int responseComplete() override;
    int redirectResponse(zt_uint64_t node) override;
    int getClientLocale(rm_get_locale_type_t type, int item, char **text) override;

protected:
    ~RMxActionResponse();
};
// Declared with the same layout for completeness; no stubs, no implementation,
// nothing creates one.
class ZT_EXPORT RMIntegrityCheckResponse {
public:
    explicit RMIntegrityCheckResponse(rm_integrity_check_response_t *record);
    RMIntegrityCheckResponse(const RMIntegrityCheckResponse &) = delete;
    RMIntegrityCheckResponse &operator=(const RMIntegrityCheckResponse &) = delete;
    virtual int integrityCheckResponse(cu_error_t *error, diz_severity_t severity, int value) = 0;
    virtual int sendResponse() = 0;
    virtual int responseComplete() = 0;
    virtual int redirectResponse(zt_uint64_t node) = 0;
    virtual int getClientLocale(rm_get_locale_type_t type, int item, char **text) = 0;
    rm_integrity_check_response_t *getLibResp() const;

protected:
    ~RMIntegrityCheckResponse();
    rm_integrity_check_response_t *p_resp;

private:
    rm_integrity_check_response_t response;
};

// The aliases of the attribute kinds.
typedef RMAttributeValueResponse RMGetAttrValuesResponse;
typedef RMAttributeIdResponse RMSetAttrValuesResponse;

// Hold a class or resource object's lock for a scope.
class ZT_EXPORT lockRccp {
public:
    explicit lockRccp(RMRccp *rccp);
    ~lockRccp();
    lockRccp(const lockRccp &) = delete;
    lockRccp &operator=(const lockRccp &) = delete;

private:
    RMRccp *pItsRccp;
};
class ZT_EXPORT lockRcp {
public:
    explicit lockRcp(RMRcp *rcp);
    ~lockRcp();
    lockRcp(const lockRcp &) = delete;
    lockRcp &operator=(const lockRcp &) = delete;

private:
    RMRcp *pItsRcp;
};

// The record stubs of objects built without a record: each takes rsp->data_p as
// the response object and calls its operation with the other arguments (the
// bind stubs drop the method tables and take the handle as the RMRccp * or
// RMRcp *; stubAttributeValueResponse passes its one value with a count of 1).
extern "C" {
ZT_EXPORT int stubBindRCCPResponse(rm_bind_RCCP_response_t *rsp, rm_lib_token_t rccp,
                                   rm_object_handle_t rm_token, rm_RCCP_methods_t *rccp_methods,
                                   rm_RCP_methods_t *rcp_methods);
ZT_EXPORT int stubBindRCCPErrorResponse(rm_bind_RCCP_response_t *rsp, rm_lib_token_t rccp,
                                        cu_error_t *error);
ZT_EXPORT int stubBindRCCPResponseComplete(rm_bind_RCCP_response_t *rsp);
ZT_EXPORT int stubUnbindRCCPResponse(rm_unbind_RCCP_response_t *rsp, rm_lib_token_t rccp,
                                     cu_error_t *error);
ZT_EXPORT int stubUnbindRCCPResponseComplete(rm_unbind_RCCP_response_t *rsp);
ZT_EXPORT int stubBindRCPResponse(rm_bind_RCP_response_t *rsp, rm_lib_token_t rcp,
                                  rm_object_handle_t rm_token);
ZT_EXPORT int stubBindRCPErrorResponse(rm_bind_RCP_response_t *rsp, rm_lib_token_t rcp,
                                       cu_error_t *error);
ZT_EXPORT int stubBindRCPResponseComplete(rm_bind_RCP_response_t *rsp);
ZT_EXPORT int stubUnbindRCPResponse(rm_unbind_RCP_response_t *rsp, rm_lib_token_t rcp,
                                    cu_error_t *error);
ZT_EXPORT int stubUnbindRCPResponseComplete(rm_unbind_RCP_response_t *rsp);
ZT_EXPORT int stubEnumRsrcResponse(rm_enum_resources_response_t *rsp, zt_resource_handle_t *handle);
ZT_EXPORT int stubEnumRsrcResponseCompleteError(rm_enum_resources_response_t *rsp,
                                                cu_error_t *error);
ZT_EXPORT int stubEnumRsrcResponseComplete(rm_enum_resources_response_t *rsp);
ZT_EXPORT int stubEnumRsrcRedirectResponse(rm_enum_resources_response_t *rsp, zt_uint64_t node_id);
ZT_EXPORT int stubEnumRsrcGetClientLocale(rm_enum_resources_response_t *rsp,
                                          rm_get_locale_type_t type, int item, char **text);
ZT_EXPORT int stubValidateResourceHandlesResponse(rm_validate_handles_response_t *rsp,
                                                  zt_resource_handle_t *handle, cu_error_t *error);
ZT_EXPORT int stubValidateResourceHandlesResponseComplete(rm_validate_handles_response_t *rsp);
ZT_EXPORT int stubValidateResourceHandlesRedirectResponse(rm_validate_handles_response_t *rsp,
                                                          zt_uint64_t node_id);
ZT_EXPORT int stubValidateResourceHandlesGetClientLocale(rm_validate_handles_response_t *rsp,
                                                         rm_get_locale_type_t type, int item,
                                                         char **text);
ZT_EXPORT int stubDefineResourceResponse(rm_define_resource_response_t *rsp,
                                         zt_resource_handle_t *handle, cu_error_t *error);
ZT_EXPORT int stubDefineResourceRedirectResponse(rm_define_resource_response_t *rsp,
                                                 zt_uint64_t node_id);
ZT_EXPORT int stubDefineResourceGetClientLocale(rm_define_resource_response_t *rsp,
                                                rm_get_locale_type_t type, int item, char **text);
ZT_EXPORT int stubUndefineResourcesResponse(rm_undefine_resources_response_t *rsp,
                                            zt_resource_handle_t *handle, cu_error_t *error);
ZT_EXPORT int stubUndefineResourcesResponseComplete(rm_undefine_resources_response_t *rsp);
ZT_EXPORT int stubUndefineResourcesRedirectResponse(rm_undefine_resources_response_t *rsp,
                                                    zt_uint64_t node_id);
ZT_EXPORT int stubUndefineResourcesGetClientLocale(rm_undefine_resources_response_t *rsp,
                                                   rm_get_locale_type_t type, int item,
                                                   char **text);
ZT_EXPORT int stubSimpleResponse(rm_simple_response_t *rsp, cu_error_t *error);
ZT_EXPORT int stubSimpleRedirectResponse(rm_simple_response_t *rsp, zt_uint64_t node_id);
ZT_EXPORT int stubSimpleGetClientLocale(rm_simple_response_t *rsp, rm_get_locale_type_t type,
                                        int item, char **text);
ZT_EXPORT int stubGetAclResponse(rm_get_acl_response_t *rsp, zt_binary_t *acl, cu_error_t *error);
ZT_EXPORT int stubGetAclRedirectResponse(rm_get_acl_response_t *rsp, zt_uint64_t node_id);
ZT_EXPORT int stubGetAclGetClientLocale(rm_get_acl_response_t *rsp, rm_get_locale_type_t type,
                                        int item, char **text);
ZT_EXPORT int stubAttributeValueResponse(rm_attribute_value_response_t *rsp,
                                         rm_attribute_value_t *value);
ZT_EXPORT int stubAttributeValueErrorResponse(rm_attribute_value_response_t *rsp,
                                              zt_int32_t attribute_id, cu_error_t *error);
ZT_EXPORT int stubAttributeValueResponseComplete(rm_attribute_value_response_t *rsp);
ZT_EXPORT int stubAttributeValueRedirectResponse(rm_attribute_value_response_t *rsp,
                                                 zt_uint64_t node_id);
ZT_EXPORT int stubAttributeValueGetClientLocale(rm_attribute_value_response_t *rsp,
                                                rm_get_locale_type_t type, int item, char **text);
ZT_EXPORT int stubAttributeIdResponse(rm_attribute_id_response_t *rsp, zt_int32_t attribute_id,
                                      cu_error_t *error);
ZT_EXPORT int stubAttributeIdResponseComplete(rm_attribute_id_response_t *rsp);
ZT_EXPORT int stubAttributeIdRedirectResponse(rm_attribute_id_response_t *rsp, zt_uint64_t node_id);
ZT_EXPORT int stubAttributeIdGetClientLocale(rm_attribute_id_response_t *rsp,
                                             rm_get_locale_type_t type, int item, char **text);
ZT_EXPORT int stubActionResponse(rm_action_response_t *rsp, int value,
                                 zt_structured_data_t *output);
ZT_EXPORT int stubActionErrorResponse(rm_action_response_t *rsp, int value, cu_error_t *error);
ZT_EXPORT int stubActionSendResponse(rm_action_response_t *rsp);
ZT_EXPORT int stubActionResponseComplete(rm_action_response_t *rsp);
ZT_EXPORT int stubActionRedirectResponse(rm_action_response_t *rsp, zt_uint64_t node_id);
ZT_EXPORT int stubActionGetClientLocale(rm_action_response_t *rsp, rm_get_locale_type_t type,
                                        int item, char **text);
} // extern "C"

} // namespace kestiv_rmf

#endif
