// The request root: bindings, the result of the last execution, the steps every
// executeRequest shares; and the attribute queries.
#include <new>

#include <RMACCommandGroup.h>
#include <RMACSession.h>

#include "rmac_request.h"

using namespace rmaci;

namespace {
constexpr unsigned int kFyi = RMACTrace::RMAC_TRACE_LEVEL_FYI;
} // namespace

// ---- Copies -------------------------------------------------------------------------------

char *rmaci::copyText(const char *text)
{
    if (text == nullptr)
        return nullptr;
    char *copy = strdup(text);
    if (copy == nullptr)
        throw std::bad_alloc();
    return copy;
}

char **rmaci::copyNames(const char *const *names, zt_uint32_t count)
{
    if (count == 0)
        return nullptr;
    auto array = static_cast<char **>(calloc(count, sizeof(char *)));
    if (array == nullptr)
        throw std::bad_alloc();
    try {
        for (zt_uint32_t i = 0; i < count; ++i)
            array[i] = copyText(names[i]);
    } catch (...) {
        freeNames(array, count);
        throw;
    }
    return array;
}

void rmaci::freeNames(char **names, zt_uint32_t count)
{
    if (names == nullptr)
        return;
    for (zt_uint32_t i = 0; i < count; ++i)
        free(names[i]);
    free(names);
}

zt_structured_data_t *rmaci::copySd(zt_structured_data_t *sd)
{
    return sd != nullptr ? RMACUtilsV1::allocAndCopySd(sd) : nullptr;
}

mc_attribute_t *rmaci::copyAttrs(mc_attribute_t *attrs, zt_uint32_t count)
{
    return attrs != nullptr && count != 0 ? RMACUtilsV1::allocAndCopyAttrList(attrs, count)
                                          : nullptr;
}

void rmaci::freeCopy(void *block) { delete[] static_cast<char *>(block); }

// ---- The root -----------------------------------------------------------------------------

RMACRequestRootV1::RMACRequestRootV1()
    : session(nullptr), group(nullptr), callback(nullptr), response(nullptr), errorDIZ(0),
      errorBlock(nullptr)
{
    RMACRequestRootV1 *self = this;
    traceData(kRequestCat, kFyi, kRootCtorIn, 1, &self, static_cast<int>(sizeof self));
    traceData(kRequestCat, kFyi, kRootCtorOut, 1, &self, static_cast<int>(sizeof self));
}

RMACRequestRootV1::~RMACRequestRootV1()
{
    RMACRequestRootV1 *self = this;
    traceData(kRequestCat, kFyi, kRootDtorIn, 1, &self, static_cast<int>(sizeof self));
    if (errorBlock != nullptr)
        cu_rel_error_1(errorBlock);
    errorBlock = nullptr;
    traceData(kRequestCat, kFyi, kRootDtorOut, 1, &self, static_cast<int>(sizeof self));
}

zt_int32_t RMACRequestRootV1::processResponse()
{
    RMACRequestRootV1 *self = this;
    traceData(kRequestCat, kFyi, kRootProcessIn, 2, &self, static_cast<int>(sizeof self),
              &response, static_cast<int>(sizeof response));
    const zt_int32_t result = haveResponse() ? response->processResponse() : 0;
    traceInt(kRequestCat, kFyi, kRootProcessOut, result);
    return result;
}

bool RMACRequestRootV1::haveSession() { return session != nullptr; }
bool RMACRequestRootV1::haveGroup() { return group != nullptr; }
bool RMACRequestRootV1::haveCallback() { return callback != nullptr; }
bool RMACRequestRootV1::haveResponse() { return response != nullptr; }
bool RMACRequestRootV1::getPersistentAttributes() { return false; }
bool RMACRequestRootV1::getDynamicAttributes() { return false; }
void RMACRequestRootV1::setSession(RMACSessionV1 *s) { session = s; }
void RMACRequestRootV1::setGroup(RMACCommandGroupV1 *g) { group = g; }
void RMACRequestRootV1::setCallback(RMACCallbackBaseV1 *c) { callback = c; }
void RMACRequestRootV1::setResponse(RMACResponseBaseV1 *r) { response = r; }
RMACSessionV1 *RMACRequestRootV1::getSession() { return session; }
RMACCommandGroupV1 *RMACRequestRootV1::getCommandGroup() { return group; }
RMACCallbackBaseV1 *RMACRequestRootV1::getCallback() { return callback; }
RMACResponseBaseV1 *RMACRequestRootV1::getResponse() { return response; }
zt_int32_t RMACRequestRootV1::getErrorCode() { return errorDIZ; }
cu_error_t *RMACRequestRootV1::getErrorBlock() { return errorBlock; }
bool RMACRequestRootV1::haveError() { return errorDIZ != 0; }

bool RMACRequestRootV1::checkForError(int code)
{
    errorDIZ = code;
    if (code != 0) {
        if (errorBlock != nullptr)
            cu_rel_error_1(errorBlock);
        errorBlock = nullptr;
        cu_get_error_1(&errorBlock);
    }
    return code != 0;
}

zt_int32_t RMACRequestRootV1::executed(int code)
{
    checkForError(code);
    return code;
}

mc_sess_hndl_t RMACRequestRootV1::bindExecution(const char *function, unsigned int line,
                                                RMACSessionV1 *given, RMACCallbackBaseV1 *c)
{
    if (given != session)
        throw RMACWrongSessionV1(function, line, RMAC_FILE, given, session, this);
    c->setRequest(this);
    setCallback(c);
    mc_sess_hndl_t h = 0;
    session->getHandle(&h);
    return h;
}

mc_sess_hndl_t RMACRequestRootV1::bindExecution(const char *function, unsigned int line,
                                                RMACSessionV1 *given, RMACResponseBaseV1 *r)
{
    if (given != session)
        throw RMACWrongSessionV1(function, line, RMAC_FILE, given, session, this);
    r->setRequest(this);
    setResponse(r);
    mc_sess_hndl_t h = 0;
    session->getHandle(&h);
    return h;
}

mc_cmdgrp_hndl_t RMACRequestRootV1::bindExecution(const char *function, unsigned int line,
                                                  RMACCommandGroupV1 *given,
                                                  RMACCallbackBaseV1 *c)
{
    if (given != group)
        throw RMACWrongGroupV1(function, line, RMAC_FILE, given, group, this);
    c->setRequest(this);
    setCallback(c);
    return group->getHandle();
}

mc_cmdgrp_hndl_t RMACRequestRootV1::bindExecution(const char *function, unsigned int line,
                                                  RMACCommandGroupV1 *given,
                                                  RMACResponseBaseV1 *r)
{
    if (given != group)
        throw RMACWrongGroupV1(function, line, RMAC_FILE, given, group, this);
    r->setRequest(this);
    setResponse(r);
    return group->getHandle();
}

// ---- The attribute queries ----------------------------------------------------------------

namespace {
constexpr const char *kQueryCtor = "RMACQueryAttributesRequest::RMACQueryAttributesRequest";
} // namespace

RMACQueryAttributesRequestV1::RMACQueryAttributesRequestV1(const char *className,
                                                           const char *const *attributes,
                                                           zt_uint32_t count)
    : RMACQueryAttributesRequestV1(className, nullptr, attributes, count)
{
}

RMACQueryAttributesRequestV1::RMACQueryAttributesRequestV1(const char *className,
                                                           const char *selection,
                                                           const char *const *attributes,
                                                           zt_uint32_t count)
    : resourceClassName(nullptr), selectionString(nullptr), resourceHandle{},
      handleSpecified(false), returnAttributes(nullptr), returnAttributeCount(0)
{
    if (className == nullptr)
        throw RMACNoClassNameV1(kQueryCtor, __LINE__, RMAC_FILE);
    try {
        resourceClassName = copyText(className);
        selectionString = copyText(selection);
        copyNames(attributes, count);
    } catch (...) {
        release();
        throw;
    }
}

RMACQueryAttributesRequestV1::RMACQueryAttributesRequestV1(zt_resource_handle_t handle,
                                                           const char *const *attributes,
                                                           zt_uint32_t count)
    : resourceClassName(nullptr), selectionString(nullptr), resourceHandle(handle),
      handleSpecified(true), returnAttributes(nullptr), returnAttributeCount(0)
{
    copyNames(attributes, count);
}

RMACQueryAttributesRequestV1::~RMACQueryAttributesRequestV1() { release(); }

void RMACQueryAttributesRequestV1::copyNames(const char *const *attributes, zt_uint32_t count)
{
    returnAttributes = rmaci::copyNames(attributes, count);
    returnAttributeCount = count;
}

void RMACQueryAttributesRequestV1::release()
{
    free(resourceClassName);
    free(selectionString);
    freeNames(returnAttributes, returnAttributeCount);
    resourceClassName = selectionString = nullptr;
    returnAttributes = nullptr;
    returnAttributeCount = 0;
}

char *RMACQueryAttributesRequestV1::getClassName() { return copyText(resourceClassName); }
char *RMACQueryAttributesRequestV1::getSelectString() { return copyText(selectionString); }

bool RMACQueryAttributesRequestV1::askingForAllResources()
{
    return selectionString == nullptr && !handleSpecified;
}

bool RMACQueryAttributesRequestV1::getResourceHandle(zt_resource_handle_t *handle)
{
    if (handleSpecified)
        *handle = resourceHandle;
    return handleSpecified;
}

zt_uint32_t RMACQueryAttributesRequestV1::getReturnInformation(char ***names)
{
    if (returnAttributeCount == 0)
        return 0;
    *names = rmaci::copyNames(returnAttributes, returnAttributeCount);
    return returnAttributeCount;
}

// The resource queries run the handle form for a request built from a handle (one
// answer) and the select form otherwise (an array).
#define RMAC_RESOURCE_QUERY(Class, Text, Flag, P)                                                  \
    RMAC_EXECUTE_NAME(Class, Text)                                                         \
    Class::Class(const char *c, const char *const *a, zt_uint32_t n)                         \
        : RMACQueryAttributesRequestV1(c, a, n) {}                                           \
    Class::Class(const char *c, const char *s, const char *const *a, zt_uint32_t n)          \
        : RMACQueryAttributesRequestV1(c, s, a, n) {}                                        \
    Class::Class(zt_resource_handle_t h, const char *const *a, zt_uint32_t n)                \
        : RMACQueryAttributesRequestV1(h, a, n) {}                                           \
    Class::~Class() = default;                                                               \
    bool Class::Flag() { return true; }                                                      \
    zt_int32_t Class::executeRequest(RMACSessionV1 *s, RMACCallbackBaseV1 *c)                \
    {                                                                                        \
        const mc_sess_hndl_t h = bindExecution(kName##Class, __LINE__, s, c);                \
        return executed(handleSpecified                                                      \
                            ? mc_query_##P##_handle_bc_1(h, &RMACStubQueryResourcesCallback, c, \
                                                         resourceHandle, returnAttributes,   \
                                                         returnAttributeCount)               \
                            : mc_query_##P##_select_bc_1(h, &RMACStubQueryResourcesCallback, c, \
                                                         resourceClassName, selectionString, \
                                                         returnAttributes,                   \
                                                         returnAttributeCount));             \
    }                                                                                        \
    zt_int32_t Class::executeRequest(RMACCommandGroupV1 *g, RMACCallbackBaseV1 *c)           \
    {                                                                                        \
        const mc_cmdgrp_hndl_t h = bindExecution(kName##Class, __LINE__, g, c);              \
        return executed(handleSpecified                                                      \
                            ? mc_query_##P##_handle_ac_1(h, &RMACStubQueryResourcesCallback, c, \
                                                         resourceHandle, returnAttributes,   \
                                                         returnAttributeCount)               \
                            : mc_query_##P##_select_ac_1(h, &RMACStubQueryResourcesCallback, c, \
                                                         resourceClassName, selectionString, \
                                                         returnAttributes,                   \
                                                         returnAttributeCount));             \
    }                                                                                        \
    zt_int32_t Class::executeRequest(RMACSessionV1 *s, RMACResponseBaseV1 *r)                \
    {                                                                                        \
        const mc_sess_hndl_t h = bindExecution(kName##Class, __LINE__, s, r);                \
        return executed(handleSpecified                                                      \
                            ? mc_query_##P##_handle_bp_1(h, oneAt<mc_query_rsp_t>(r),        \
                                                         resourceHandle, returnAttributes,   \
                                                         returnAttributeCount)               \
                            : mc_query_##P##_select_bp_1(h, arrayAt<mc_query_rsp_t>(r),      \
                                                         r->storeUint32At(),                 \
                                                         resourceClassName, selectionString, \
                                                         returnAttributes,                   \
                                                         returnAttributeCount));             \
    }                                                                                        \
    zt_int32_t Class::executeRequest(RMACCommandGroupV1 *g, RMACResponseBaseV1 *r)           \
    {                                                                                        \
        const mc_cmdgrp_hndl_t h = bindExecution(kName##Class, __LINE__, g, r);              \
        return executed(handleSpecified                                                      \
                            ? mc_query_##P##_handle_ap_1(h, oneAt<mc_query_rsp_t>(r),        \
                                                         resourceHandle, returnAttributes,   \
                                                         returnAttributeCount)               \
                            : mc_query_##P##_select_ap_1(h, arrayAt<mc_query_rsp_t>(r),      \
                                                         r->storeUint32At(),                 \
                                                         resourceClassName, selectionString, \
                                                         returnAttributes,                   \
                                                         returnAttributeCount));             \
    }

#define RMAC_CLASS_QUERY(Class, Text, Flag, P)                                                     \
    RMAC_EXECUTE_NAME(Class, Text)                                                         \
    Class::Class(const char *c, const char *const *a, zt_uint32_t n)                         \
        : RMACQueryAttributesRequestV1(c, a, n) {}                                           \
    Class::~Class() = default;                                                               \
    bool Class::Flag() { return true; }                                                      \
    RMAC_EXECUTE_CALLBACK(Class, mc_class_query_##P, 1, RMACStubQueryResourceClassCallback,  \
                          resourceClassName, returnAttributes, returnAttributeCount)         \
    RMAC_EXECUTE_ONE(Class, mc_class_query_##P, 1, mc_class_query_rsp_t, resourceClassName,  \
                     returnAttributes, returnAttributeCount)

RMAC_RESOURCE_QUERY(RMACQueryPersistentResAttrsRequestV1, "RMACQueryPersistentResAttrsRequest",
                    getPersistentAttributes, p)
RMAC_RESOURCE_QUERY(RMACQueryDynamicResAttrsRequestV1, "RMACQueryDynamicResAttrsRequest",
                    getDynamicAttributes, d)
RMAC_CLASS_QUERY(RMACQueryPersistentClassAttrsRequestV1, "RMACQueryPersistentClassAttrsRequest",
                 getPersistentAttributes, p)
RMAC_CLASS_QUERY(RMACQueryDynamicClassAttrsRequestV1, "RMACQueryDynamicClassAttrsRequest",
                 getDynamicAttributes, d)
