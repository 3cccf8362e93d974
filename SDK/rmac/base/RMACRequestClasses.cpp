// The request classes other than the attribute queries and the registrations: their
// copies, the packed node names of a class action, and the client calls of each form.
#include <stdarg.h>

#include <new>

#include "rmac_request.h"

using namespace rmaci;

namespace {

constexpr unsigned int kFyi = RMACTrace::RMAC_TRACE_LEVEL_FYI;

RMAC_EXECUTE_NAME(RMACQdefResClassRequestV1, "RMACQdefResClassRequest")
RMAC_EXECUTE_NAME(RMACQdefPAttrRequestV1, "RMACQdefPAttrRequest")
RMAC_EXECUTE_NAME(RMACQdefDAttrRequestV1, "RMACQdefDAttrRequest")
RMAC_EXECUTE_NAME(RMACQdefSDRequestV1, "RMACQdefSDRequest")
RMAC_EXECUTE_NAME(RMACQdefVVRequestV1, "RMACQdefVVRequest")
RMAC_EXECUTE_NAME(RMACQdefActionRequestV1, "RMACQdefActionRequest")
RMAC_EXECUTE_NAME(RMACEnumerateResourcesRequestV1, "RMACEnumerateResourcesRequest")
RMAC_EXECUTE_NAME(RMACDefineResourceRequestV1, "RMACDefineResourceRequest")
RMAC_EXECUTE_NAME(RMACUndefineResourceRequestV1, "RMACUndefineResourceRequest")
RMAC_EXECUTE_NAME(RMACInvokeClassActionRequestV1, "RMACInvokeClassActionRequest")
RMAC_EXECUTE_NAME(RMACInvokeActionRequestV1, "RMACInvokeActionRequest")
RMAC_EXECUTE_NAME(RMACOnlineRequestV1, "RMACOnlineRequest")
RMAC_EXECUTE_NAME(RMACOfflineRequestV1, "RMACOfflineRequest")
RMAC_EXECUTE_NAME(RMACResetRequestV1, "RMACResetRequest")
RMAC_EXECUTE_NAME(RMACValidateRHRequestV1, "RMACValidateRHRequest")
RMAC_EXECUTE_NAME(RMACRefreshRequestV1, "RMACRefreshRequest")
RMAC_EXECUTE_NAME(RMACSetResAttrRequestV1, "RMACSetResAttrRequest")
RMAC_EXECUTE_NAME(RMACSetClassAttrRequestV1, "RMACSetClassAttrRequest")

void traceObject(unsigned int id, const void *object)
{
    traceData(kRequestCat, kFyi, id, 1, &object, static_cast<int>(sizeof object));
}

// The entry record of a definition query with a name list: object, class name, count.
void traceQdefCtor(unsigned int id, const void *object, const char *className,
                   zt_uint32_t count)
{
    traceData(kRequestCat, kFyi, id, 3, &object, static_cast<int>(sizeof object),
              traceText(className), traceLength(className), &count,
              static_cast<int>(sizeof count));
}

// A class name a constructor requires.
char *requiredClass(const char *className, const char *function, unsigned int line)
{
    if (className == nullptr)
        throw RMACNoClassNameV1(function, line, RMAC_FILE);
    return copyText(className);
}

// The node names of a class action in one block: count pointer slots, then each name that
// is not null with its terminating zero; a null name's slot stays null. Null for count 0.
char **packNodeNames(const char *const *names, zt_uint32_t count)
{
    size_t size = sizeof(char *) * count;
    for (zt_uint32_t i = 0; i < count; ++i)
        if (names[i] != nullptr)
            size += strlen(names[i]) + 1;
    if (size == 0)
        return nullptr;
    auto slots = static_cast<char **>(malloc(size));
    if (slots == nullptr)
        throw RMACOperErrorV1(RMACTrace::RMAC_TRACE_CATEGORY_SESSION,
                              "RMACInvokeClassActionRequest", __LINE__, RMAC_FILE, "malloc", 0);
    char *at = reinterpret_cast<char *>(slots + count);
    for (zt_uint32_t i = 0; i < count; ++i) {
        slots[i] = nullptr;
        if (names[i] == nullptr)
            continue;
        const size_t n = strlen(names[i]) + 1;
        memcpy(at, names[i], n);
        slots[i] = at;
        at += n;
    }
    return slots;
}

zt_structured_data_t *inputFrom(unsigned int elements, va_list *args)
{
    return elements != 0 ? RMACUtilsV1::allocAndCopySd(elements, args) : nullptr;
}

} // namespace

// ---- Definition queries -------------------------------------------------------------------

RMACQdefResClassRequestV1::RMACQdefResClassRequestV1(const char *className, mc_qdef_opts_t o)
    : options(o), resourceClassName(nullptr)
{
    traceCtorEntry(kCtorQdefResClass, 2, traceText(className), traceLength(className), &o,
                   static_cast<int>(sizeof o));
    resourceClassName = copyText(className);
    traceCtorExit(kCtorQdefResClass);
}

RMACQdefResClassRequestV1::~RMACQdefResClassRequestV1()
{
    traceObject(kDtorQdefResClass, this);
    free(resourceClassName);
    traceObject(kDtorQdefResClass + 1, this);
}

char *RMACQdefResClassRequestV1::getClassName() { return copyText(resourceClassName); }

RMAC_EXECUTE_CALLBACK(RMACQdefResClassRequestV1, mc_qdef_resource_class, 1,
                      RMACStubQdefClassCallback, options, resourceClassName)
RMAC_EXECUTE_ARRAY(RMACQdefResClassRequestV1, mc_qdef_resource_class, 1,
                   mc_qdef_rsrc_class_rsp_t, options, resourceClassName)

// The five with a name list: class, constructor text, selector field and type, names and
// count fields, trace ids, client family, record, stub.
#define RMAC_QDEF_NAMED(Class, Text, Selector, SelectorType, Names, Count, CtorId, DtorId, Fn, \
                        Record, Stub)                                                        \
    Class::Class(const char *className, mc_qdef_opts_t o, SelectorType selector,             \
                 const char *const *list, zt_uint32_t n)                                     \
        : options(o), resourceClassName(nullptr), Selector(selector), Names(nullptr),       \
          Count(0)                                                                           \
    {                                                                                        \
        traceQdefCtor(CtorId, this, className, n);                                           \
        resourceClassName = requiredClass(className, Text "::" Text, __LINE__);              \
        try {                                                                                \
            Names = copyNames(list, n);                                                      \
            Count = n;                                                                       \
        } catch (...) {                                                                      \
            free(resourceClassName);                                                         \
            throw;                                                                           \
        }                                                                                    \
        traceObject(CtorId + 1, this);                                                       \
    }                                                                                        \
    Class::~Class()                                                                          \
    {                                                                                        \
        traceObject(DtorId, this);                                                           \
        free(resourceClassName);                                                             \
        freeNames(Names, Count);                                                             \
        traceObject(DtorId + 1, this);                                                       \
    }                                                                                        \
    char *Class::getClassName() { return copyText(resourceClassName); }                      \
    RMAC_EXECUTE_CALLBACK(Class, Fn, 1, Stub, options, resourceClassName, Selector, Names,   \
                          Count)                                                             \
    RMAC_EXECUTE_ARRAY(Class, Fn, 1, Record, options, resourceClassName, Selector, Names, Count)

RMAC_QDEF_NAMED(RMACQdefPAttrRequestV1, "RMACQdefPAttrRequest", queryClassAttrs, zt_uint32_t,
                attrNames, attrCount, kCtorQdefPAttr, kDtorQdefPAttr, mc_qdef_p_attribute,
                mc_qdef_pattr_rsp_t, RMACStubQdefPAttrCallback)
RMAC_QDEF_NAMED(RMACQdefDAttrRequestV1, "RMACQdefDAttrRequest", queryClassAttrs, zt_uint32_t,
                attrNames, attrCount, kCtorQdefDAttr, kDtorQdefDAttr, mc_qdef_d_attribute,
                mc_qdef_dattr_rsp_t, RMACStubQdefDAttrCallback)
RMAC_QDEF_NAMED(RMACQdefSDRequestV1, "RMACQdefSDRequest", sdUsage, mc_sd_usage_t, names, count,
                kCtorQdefSD, kDtorQdefSD, mc_qdef_sd, mc_qdef_sd_rsp_t, RMACStubQdefSDCallback)
RMAC_QDEF_NAMED(RMACQdefVVRequestV1, "RMACQdefVVRequest", vvUsage, mc_vv_usage_t, names, count,
                kCtorQdefVV, kDtorQdefVV, mc_qdef_valid_values, mc_qdef_valid_vals_rsp_t,
                RMACStubQdefVVCallback)
RMAC_QDEF_NAMED(RMACQdefActionRequestV1, "RMACQdefActionRequest", queryClassAction,
                zt_uint32_t, names, count, kCtorQdefAction, kDtorQdefAction, mc_qdef_actions,
                mc_qdef_actions_rsp_t, RMACStubQdefActionCallback)

// ---- Enumeration --------------------------------------------------------------------------

RMACEnumerateResourcesRequestV1::RMACEnumerateResourcesRequestV1(const char *className)
    : RMACEnumerateResourcesRequestV1(className, nullptr)
{
}

RMACEnumerateResourcesRequestV1::RMACEnumerateResourcesRequestV1(const char *className,
                                                                 const char *selection)
    : resourceClassName(nullptr), selectionString(nullptr)
{
    resourceClassName = requiredClass(
        className, "RMACEnumerateResourcesRequest::RMACEnumerateResourcesRequest", __LINE__);
    try {
        selectionString = copyText(selection);
    } catch (...) {
        free(resourceClassName);
        throw;
    }
}

RMACEnumerateResourcesRequestV1::~RMACEnumerateResourcesRequestV1()
{
    free(resourceClassName);
    free(selectionString);
}

char *RMACEnumerateResourcesRequestV1::getClassName() { return copyText(resourceClassName); }
char *RMACEnumerateResourcesRequestV1::getSelectString() { return copyText(selectionString); }
bool RMACEnumerateResourcesRequestV1::askingForAllResources() { return selectionString == nullptr; }

RMAC_EXECUTE_CALLBACK(RMACEnumerateResourcesRequestV1, mc_enumerate_resources, 1,
                      RMACStubEnumerateResourcesCallback, resourceClassName, selectionString)
RMAC_EXECUTE_ARRAY(RMACEnumerateResourcesRequestV1, mc_enumerate_resources, 1,
                   mc_enumerate_rsp_t, resourceClassName, selectionString)

// ---- Define, undefine ---------------------------------------------------------------------

RMACDefineResourceRequestV1::RMACDefineResourceRequestV1(const char *className,
                                                         mc_attribute_t *attributes,
                                                         zt_uint32_t count,
                                                         zt_structured_data_t *o)
    : resourceClassName(nullptr), attrs(nullptr), attrCount(0), options(nullptr)
{
    traceCtorEntry(kCtorDefine, 3, traceText(className), traceLength(className), &count,
                   static_cast<int>(sizeof count), &o, static_cast<int>(sizeof o));
    resourceClassName = requiredClass(
        className, "RMACDefineResourceRequest::RMACDefineResourceRequest", __LINE__);
    try {
        attrs = copyAttrs(attributes, count);
        attrCount = attrs != nullptr ? count : 0;
        options = copySd(o);
    } catch (...) {
        free(resourceClassName);
        freeCopy(attrs);
        throw;
    }
    traceCtorExit(kCtorDefine);
}

RMACDefineResourceRequestV1::~RMACDefineResourceRequestV1()
{
    free(resourceClassName);
    freeCopy(attrs);
    freeCopy(options);
}

char *RMACDefineResourceRequestV1::getClassName() { return resourceClassName; }
mc_attribute_t *RMACDefineResourceRequestV1::getAttrs() { return attrs; }
zt_uint32_t RMACDefineResourceRequestV1::getAttrCount() { return attrCount; }
zt_structured_data_t *RMACDefineResourceRequestV1::getOptions() { return options; }

RMAC_EXECUTE_CALLBACK(RMACDefineResourceRequestV1, mc_define_resource, 1,
                      RMACStubDefineResourceCallback, resourceClassName, attrs, attrCount,
                      options)
RMAC_EXECUTE_ONE(RMACDefineResourceRequestV1, mc_define_resource, 1, mc_define_rsrc_rsp_t,
                 resourceClassName, attrs, attrCount, options)

RMACUndefineResourceRequestV1::RMACUndefineResourceRequestV1(zt_resource_handle_t *handle,
                                                             zt_structured_data_t *o)
    : rsrcHndl(*handle), options(nullptr)
{
    traceCtorEntry(kCtorUndefine, 2, handle, static_cast<int>(sizeof *handle), &o,
                   static_cast<int>(sizeof o));
    options = copySd(o);
    traceCtorExit(kCtorUndefine);
}

RMACUndefineResourceRequestV1::~RMACUndefineResourceRequestV1() { freeCopy(options); }
zt_structured_data_t *RMACUndefineResourceRequestV1::getOptions() { return options; }

RMAC_EXECUTE_CALLBACK(RMACUndefineResourceRequestV1, mc_undefine_resource, 1,
                      RMACStubUndefineResourceCallback, rsrcHndl, options)
RMAC_EXECUTE_ONE(RMACUndefineResourceRequestV1, mc_undefine_resource, 1,
                 mc_undefine_rsrc_rsp_t, rsrcHndl, options)

// ---- Actions ------------------------------------------------------------------------------

void RMACInvokeClassActionRequestV1::start(const char *className, const char *action,
                                           const char *const *nodes, zt_uint32_t count)
{
    static constexpr const char *kCtor =
        "RMACInvokeClassActionRequest::RMACInvokeClassActionRequest";
    resourceClassName = nullptr;
    actionName = nullptr;
    nodeNames = nullptr;
    nodeNameCount = 0;
    input = nullptr;
    traceCtorEntry(kCtorClassAction, 3, traceText(className), traceLength(className),
                   traceText(action), traceLength(action), &count,
                   static_cast<int>(sizeof count));
    try {
        if (className == nullptr)
            throw RMACNoClassNameV1(kCtor, __LINE__, RMAC_FILE);
        if (action == nullptr)
            throw RMACNoActionNameV1(kCtor, __LINE__, RMAC_FILE);
        resourceClassName = copyText(className);
        actionName = copyText(action);
        nodeNames = packNodeNames(nodes, count);
        nodeNameCount = nodeNames != nullptr ? count : 0;
    } catch (...) {
        release();
        traceCtorExit(kCtorClassAction);
        throw;
    }
}

void RMACInvokeClassActionRequestV1::release()
{
    free(resourceClassName);
    free(actionName);
    free(nodeNames);
    freeCopy(input);
    resourceClassName = actionName = nullptr;
    nodeNames = nullptr;
    input = nullptr;
}

RMACInvokeClassActionRequestV1::RMACInvokeClassActionRequestV1(const char *className,
                                                               const char *action,
                                                               const char *const *nodes,
                                                               zt_uint32_t count,
                                                               zt_structured_data_t *in)
{
    start(className, action, nodes, count);
    try {
        input = copySd(in);
    } catch (...) {
        release();
        traceCtorExit(kCtorClassAction);
        throw;
    }
    traceCtorExit(kCtorClassAction);
}

RMACInvokeClassActionRequestV1::RMACInvokeClassActionRequestV1(const char *className,
                                                               const char *action,
                                                               const char *const *nodes,
                                                               zt_uint32_t count,
                                                               unsigned int elements, ...)
{
    start(className, action, nodes, count);
    va_list args;
    va_start(args, elements);
    try {
        input = inputFrom(elements, &args);
    } catch (...) {
        va_end(args);
        release();
        traceCtorExit(kCtorClassAction);
        throw;
    }
    va_end(args);
    traceCtorExit(kCtorClassAction);
}

RMACInvokeClassActionRequestV1::~RMACInvokeClassActionRequestV1() { release(); }
char *RMACInvokeClassActionRequestV1::getClassName() { return resourceClassName; }
char *RMACInvokeClassActionRequestV1::getActionName() { return actionName; }
char **RMACInvokeClassActionRequestV1::getNodeNames() { return nodeNames; }
zt_structured_data_t *RMACInvokeClassActionRequestV1::getInput() { return input; }

RMAC_EXECUTE_CALLBACK(RMACInvokeClassActionRequestV1, mc_invoke_class_action, 2,
                      RMACStubClassActionCallback, resourceClassName, actionName, nodeNames,
                      nodeNameCount, input)
RMAC_EXECUTE_ARRAY(RMACInvokeClassActionRequestV1, mc_invoke_class_action, 2,
                   mc_class_action_rsp_2_t, resourceClassName, actionName, nodeNames,
                   nodeNameCount, input)

void RMACInvokeActionRequestV1::start(zt_resource_handle_t handle, const char *action)
{
    resourceHandle = handle;
    actionName = nullptr;
    input = nullptr;
    traceCtorEntry(kCtorAction, 2, &handle, static_cast<int>(sizeof handle), traceText(action),
                   traceLength(action));
    try {
        if (action == nullptr)
            throw RMACNoActionNameV1("RMACInvokeActionRequest::RMACInvokeActionRequest",
                                     __LINE__, RMAC_FILE);
        actionName = copyText(action);
    } catch (...) {
        traceCtorExit(kCtorAction);
        throw;
    }
}

RMACInvokeActionRequestV1::RMACInvokeActionRequestV1(zt_resource_handle_t handle,
                                                     const char *action,
                                                     zt_structured_data_t *in)
{
    start(handle, action);
    try {
        input = copySd(in);
    } catch (...) {
        free(actionName);
        traceCtorExit(kCtorAction);
        throw;
    }
    traceCtorExit(kCtorAction);
}

RMACInvokeActionRequestV1::RMACInvokeActionRequestV1(zt_resource_handle_t handle,
                                                     const char *action,
                                                     unsigned int elements, ...)
{
    start(handle, action);
    va_list args;
    va_start(args, elements);
    try {
        input = inputFrom(elements, &args);
    } catch (...) {
        va_end(args);
        free(actionName);
        traceCtorExit(kCtorAction);
        throw;
    }
    va_end(args);
    traceCtorExit(kCtorAction);
}

RMACInvokeActionRequestV1::~RMACInvokeActionRequestV1()
{
    free(actionName);
    freeCopy(input);
}

zt_resource_handle_t *RMACInvokeActionRequestV1::getResourceHandle() { return &resourceHandle; }
char *RMACInvokeActionRequestV1::getActionName() { return actionName; }
zt_structured_data_t *RMACInvokeActionRequestV1::getInput() { return input; }

RMAC_EXECUTE_CALLBACK(RMACInvokeActionRequestV1, mc_invoke_action, 1, RMACStubActionCallback,
                      resourceHandle, actionName, input)
RMAC_EXECUTE_ARRAY(RMACInvokeActionRequestV1, mc_invoke_action, 1, mc_action_rsp_t,
                   resourceHandle, actionName, input)

// ---- Online, offline, reset ---------------------------------------------------------------

RMACOnlineRequestV1::RMACOnlineRequestV1(zt_resource_handle_t *handle,
                                         const char *const *nodes, zt_uint32_t count,
                                         zt_structured_data_t *o)
    : rsrcHndl(*handle), nodeNames(nullptr), nodeCount(0), options(nullptr)
{
    traceCtorEntry(kCtorOnline, 2, handle, static_cast<int>(sizeof *handle), &count,
                   static_cast<int>(sizeof count));
    nodeNames = copyNames(nodes, count);
    nodeCount = count;
    try {
        options = copySd(o);
    } catch (...) {
        freeNames(nodeNames, nodeCount);
        throw;
    }
    traceCtorExit(kCtorOnline);
}

RMACOnlineRequestV1::~RMACOnlineRequestV1()
{
    freeNames(nodeNames, nodeCount);
    freeCopy(options);
}

zt_structured_data_t *RMACOnlineRequestV1::getOptions() { return options; }

RMAC_EXECUTE_CALLBACK(RMACOnlineRequestV1, mc_online, 2, RMACStubOnlineCallback, rsrcHndl,
                      nodeNames, nodeCount, options)
RMAC_EXECUTE_ONE(RMACOnlineRequestV1, mc_online, 2, mc_rsrc_hndl_rsp_t, rsrcHndl, nodeNames,
                 nodeCount, options)

RMACOfflineRequestV1::RMACOfflineRequestV1(zt_resource_handle_t *handle, mc_offline_opts_t how,
                                           zt_structured_data_t *o)
    : rsrcHndl(*handle), offlineOptions(how), options(nullptr)
{
    traceCtorEntry(kCtorOffline, 2, handle, static_cast<int>(sizeof *handle), &how,
                   static_cast<int>(sizeof how));
    options = copySd(o);
    traceCtorExit(kCtorOffline);
}

RMACOfflineRequestV1::~RMACOfflineRequestV1() { freeCopy(options); }
zt_structured_data_t *RMACOfflineRequestV1::getOptions() { return options; }

RMAC_EXECUTE_CALLBACK(RMACOfflineRequestV1, mc_offline, 2, RMACStubOfflineCallback,
                      offlineOptions, rsrcHndl, options)
RMAC_EXECUTE_ONE(RMACOfflineRequestV1, mc_offline, 2, mc_rsrc_hndl_rsp_t, offlineOptions,
                 rsrcHndl, options)

RMACResetRequestV1::RMACResetRequestV1(zt_resource_handle_t *handle, zt_structured_data_t *o)
    : rsrcHndl(*handle), options(nullptr)
{
    traceCtorEntry(kCtorReset, 1, handle, static_cast<int>(sizeof *handle));
    options = copySd(o);
    traceCtorExit(kCtorReset);
}

RMACResetRequestV1::~RMACResetRequestV1() { freeCopy(options); }
zt_structured_data_t *RMACResetRequestV1::getOptions() { return options; }

RMAC_EXECUTE_CALLBACK(RMACResetRequestV1, mc_reset, 2, RMACStubResetCallback, rsrcHndl, options)
RMAC_EXECUTE_ONE(RMACResetRequestV1, mc_reset, 2, mc_rsrc_hndl_rsp_t, rsrcHndl, options)

// ---- Validation, refresh ------------------------------------------------------------------

RMACValidateRHRequestV1::RMACValidateRHRequestV1(zt_resource_handle_t *handles,
                                                 zt_uint32_t count)
    : rsrcHndl(nullptr), rsrcHndlCnt(count)
{
    traceCtorEntry(kCtorValidateRH, 1, &count, static_cast<int>(sizeof count));
    if (count != 0) {
        rsrcHndl = new zt_resource_handle_t[count];
        memcpy(rsrcHndl, handles, sizeof *rsrcHndl * count);
    }
    traceCtorExit(kCtorValidateRH);
}

RMACValidateRHRequestV1::~RMACValidateRHRequestV1() { delete[] rsrcHndl; }

RMAC_EXECUTE_CALLBACK(RMACValidateRHRequestV1, mc_validate_rsrc_hndl, 1,
                      RMACStubValidateRHCallback, rsrcHndl, rsrcHndlCnt)
RMAC_EXECUTE_ARRAY(RMACValidateRHRequestV1, mc_validate_rsrc_hndl, 1, mc_rsrc_hndl_rsp_t,
                   rsrcHndl, rsrcHndlCnt)

RMACRefreshRequestV1::RMACRefreshRequestV1(const char *className) : resourceClassName(nullptr)
{
    traceCtorEntry(kCtorRefresh, 1, traceText(className), traceLength(className));
    try {
        resourceClassName =
            requiredClass(className, "RMACRefreshRequest::RMACRefreshRequest", __LINE__);
    } catch (...) {
        traceCtorExit(kCtorRefresh);
        throw;
    }
    traceCtorExit(kCtorRefresh);
}

RMACRefreshRequestV1::~RMACRefreshRequestV1() { free(resourceClassName); }

RMAC_EXECUTE_CALLBACK(RMACRefreshRequestV1, mc_refresh_config, 1, RMACStubRefreshCallback,
                      resourceClassName)
RMAC_EXECUTE_ARRAY(RMACRefreshRequestV1, mc_refresh_config, 1, mc_class_name_rsp_t,
                   resourceClassName)

// ---- Attribute changes --------------------------------------------------------------------

namespace {
constexpr const char *kSetCtor = "RMACSetResAttrRequest::RMACSetResAttrRequest";
} // namespace

RMACSetResAttrRequestV1::RMACSetResAttrRequestV1(const char *className,
                                                 mc_attribute_t *list, zt_uint32_t count)
    : RMACSetResAttrRequestV1(className, nullptr, list, count)
{
}

RMACSetResAttrRequestV1::RMACSetResAttrRequestV1(const char *className, const char *selection,
                                                 mc_attribute_t *list, zt_uint32_t count)
    : resourceClassName(nullptr), selectionString(nullptr), resourceHandle{},
      handleSpecified(false), attributes(count != 0 ? list : nullptr), attributeCount(count)
{
    resourceClassName = requiredClass(className, kSetCtor, __LINE__);
    try {
        selectionString = copyText(selection);
    } catch (...) {
        free(resourceClassName);
        throw;
    }
}

RMACSetResAttrRequestV1::RMACSetResAttrRequestV1(zt_resource_handle_t handle,
                                                 mc_attribute_t *list, zt_uint32_t count)
    : resourceClassName(nullptr), selectionString(nullptr), resourceHandle(handle),
      handleSpecified(true), attributes(count != 0 ? list : nullptr), attributeCount(count)
{
}

RMACSetResAttrRequestV1::~RMACSetResAttrRequestV1()
{
    free(resourceClassName);
    free(selectionString);
}

// The handle form changes one resource (one answer), the select form those chosen (an
// array).
zt_int32_t RMACSetResAttrRequestV1::executeRequest(RMACSessionV1 *s, RMACCallbackBaseV1 *c)
{
    const mc_sess_hndl_t h = bindExecution(kNameRMACSetResAttrRequestV1, __LINE__, s, c);
    return executed(handleSpecified
                        ? mc_set_handle_bc_1(h, &RMACStubSetResAttrCallback, c, resourceHandle,
                                             attributes, attributeCount)
                        : mc_set_select_bc_1(h, &RMACStubSetResAttrCallback, c,
                                             resourceClassName, selectionString, attributes,
                                             attributeCount));
}

zt_int32_t RMACSetResAttrRequestV1::executeRequest(RMACCommandGroupV1 *g, RMACCallbackBaseV1 *c)
{
    const mc_cmdgrp_hndl_t h = bindExecution(kNameRMACSetResAttrRequestV1, __LINE__, g, c);
    return executed(handleSpecified
                        ? mc_set_handle_ac_1(h, &RMACStubSetResAttrCallback, c, resourceHandle,
                                             attributes, attributeCount)
                        : mc_set_select_ac_1(h, &RMACStubSetResAttrCallback, c,
                                             resourceClassName, selectionString, attributes,
                                             attributeCount));
}

zt_int32_t RMACSetResAttrRequestV1::executeRequest(RMACSessionV1 *s, RMACResponseBaseV1 *r)
{
    const mc_sess_hndl_t h = bindExecution(kNameRMACSetResAttrRequestV1, __LINE__, s, r);
    return executed(handleSpecified
                        ? mc_set_handle_bp_1(h, oneAt<mc_set_rsp_t>(r), resourceHandle,
                                             attributes, attributeCount)
                        : mc_set_select_bp_1(h, arrayAt<mc_set_rsp_t>(r), r->storeUint32At(),
                                             resourceClassName, selectionString, attributes,
                                             attributeCount));
}

zt_int32_t RMACSetResAttrRequestV1::executeRequest(RMACCommandGroupV1 *g, RMACResponseBaseV1 *r)
{
    const mc_cmdgrp_hndl_t h = bindExecution(kNameRMACSetResAttrRequestV1, __LINE__, g, r);
    return executed(handleSpecified
                        ? mc_set_handle_ap_1(h, oneAt<mc_set_rsp_t>(r), resourceHandle,
                                             attributes, attributeCount)
                        : mc_set_select_ap_1(h, arrayAt<mc_set_rsp_t>(r), r->storeUint32At(),
                                             resourceClassName, selectionString, attributes,
                                             attributeCount));
}

RMACSetClassAttrRequestV1::RMACSetClassAttrRequestV1(const char *className,
                                                     mc_attribute_t *list, zt_uint32_t count)
    : resourceClassName(nullptr), attributes(list), attributeCount(count)
{
    resourceClassName = requiredClass(
        className, "RMACSetClassAttrRequest::RMACSetClassAttrRequest", __LINE__);
}

RMACSetClassAttrRequestV1::~RMACSetClassAttrRequestV1() { free(resourceClassName); }

RMAC_EXECUTE_CALLBACK(RMACSetClassAttrRequestV1, mc_class_set, 1, RMACStubSetClassAttrCallback,
                      resourceClassName, attributes, attributeCount)
RMAC_EXECUTE_ONE(RMACSetClassAttrRequestV1, mc_class_set, 1, mc_class_set_rsp_t,
                 resourceClassName, attributes, attributeCount)
