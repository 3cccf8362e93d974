// The other request classes: definition queries, enumeration, definition and removal of
// resources, class and resource actions, online, offline and reset, handle validation,
// configuration refresh and attribute changes.
//
// Each constructor copies what it is given (names, selection strings, attribute lists,
// structured data, handles; every name in a copied array must be non-null, a handle
// pointer must not be null) and its destructor frees those copies, with two exceptions:
// RMACSetResAttrRequestV1 and RMACSetClassAttrRequestV1 keep the caller's attribute
// array, which must stay valid and unchanged until the request has executed. A missing
// class name throws RMACNoClassNameV1 where a class needs one, a missing action name
// RMACNoActionNameV1; no object results then.
//
// Answers, by class: RMAC<Kind>ResponseV1 or RMAC<Kind>CallbackV1 of the same kind (the
// definition queries Qdef..., the actions RMACClassActionResponseV1 and
// RMACActionResponseV1, the attribute changes RMACSetResAttr... and RMACSetClassAttr...).
#ifndef RMAC_REQUESTCLASSES_H
#define RMAC_REQUESTCLASSES_H

#include <RMACRequest.h>

// ---- Definition queries -------------------------------------------------------------------

// The definition of one class, or of every class for a null name.
class ZT_EXPORT RMACQdefResClassRequestV1 : public RMACRequestRootV1 {
public:
    RMACQdefResClassRequestV1(const char *className, mc_qdef_opts_t options);
    ~RMACQdefResClassRequestV1() override;
    char *getClassName(); // a new copy (free()), or null
    RMAC_DECLARE_EXECUTE

protected:
    mc_qdef_opts_t options;
    char *resourceClassName;
};

// Persistent (P) or dynamic (D) attribute definitions of a class's resources, or of the
// class itself when queryClassAttrs is not 0; a count of 0 asks for all.
#define RMAC_DECLARE_QDEF_ATTR(Name)                                                         \
    class ZT_EXPORT Name : public RMACRequestRootV1 {                                        \
    public:                                                                                  \
        Name(const char *className, mc_qdef_opts_t options, zt_uint32_t queryClassAttrs,    \
             const char *const *attributes, zt_uint32_t count);                              \
        ~Name() override;                                                                    \
        char *getClassName();                                                                \
        RMAC_DECLARE_EXECUTE                                                                 \
                                                                                             \
    protected:                                                                               \
        mc_qdef_opts_t options;                                                              \
        char *resourceClassName;                                                             \
        zt_uint32_t queryClassAttrs;                                                         \
        char **attrNames;                                                                    \
        zt_uint32_t attrCount;                                                               \
    };
RMAC_DECLARE_QDEF_ATTR(RMACQdefPAttrRequestV1)
RMAC_DECLARE_QDEF_ATTR(RMACQdefDAttrRequestV1)
#undef RMAC_DECLARE_QDEF_ATTR

// Structured-data definitions for one use.
class ZT_EXPORT RMACQdefSDRequestV1 : public RMACRequestRootV1 {
public:
    RMACQdefSDRequestV1(const char *className, mc_qdef_opts_t options, mc_sd_usage_t usage,
                        const char *const *names, zt_uint32_t count);
    ~RMACQdefSDRequestV1() override;
    char *getClassName();
    RMAC_DECLARE_EXECUTE

protected:
    mc_qdef_opts_t options;
    char *resourceClassName;
    mc_sd_usage_t sdUsage;
    char **names;
    zt_uint32_t count;
};

// Valid-value definitions for one use.
class ZT_EXPORT RMACQdefVVRequestV1 : public RMACRequestRootV1 {
public:
    RMACQdefVVRequestV1(const char *className, mc_qdef_opts_t options, mc_vv_usage_t usage,
                        const char *const *names, zt_uint32_t count);
    ~RMACQdefVVRequestV1() override;
    char *getClassName();
    RMAC_DECLARE_EXECUTE

protected:
    mc_qdef_opts_t options;
    char *resourceClassName;
    mc_vv_usage_t vvUsage;
    char **names;
    zt_uint32_t count;
};

// Action definitions of the resources, or of the class when queryClassAction is not 0.
class ZT_EXPORT RMACQdefActionRequestV1 : public RMACRequestRootV1 {
public:
    RMACQdefActionRequestV1(const char *className, mc_qdef_opts_t options,
                            zt_uint32_t queryClassAction, const char *const *names,
                            zt_uint32_t count);
    ~RMACQdefActionRequestV1() override;
    char *getClassName();
    RMAC_DECLARE_EXECUTE

protected:
    mc_qdef_opts_t options;
    char *resourceClassName;
    zt_uint32_t queryClassAction;
    char **names;
    zt_uint32_t count;
};

// ---- Resources ----------------------------------------------------------------------------

// The handles of a class's resources: all, or those a selection string chooses.
class ZT_EXPORT RMACEnumerateResourcesRequestV1 : public RMACRequestRootV1 {
public:
    explicit RMACEnumerateResourcesRequestV1(const char *className);
    RMACEnumerateResourcesRequestV1(const char *className, const char *selection);
    ~RMACEnumerateResourcesRequestV1() override;
    char *getClassName();    // new copies (free()), or null
    char *getSelectString();
    bool askingForAllResources();
    RMAC_DECLARE_EXECUTE

protected:
    char *resourceClassName;
    char *selectionString;
};

// A new resource from persistent attribute values, with optional data for its manager.
class ZT_EXPORT RMACDefineResourceRequestV1 : public RMACRequestRootV1 {
public:
    RMACDefineResourceRequestV1(const char *className, mc_attribute_t *attributes,
                                zt_uint32_t count, zt_structured_data_t *options);
    ~RMACDefineResourceRequestV1() override;
    // The stored values themselves, still the request's.
    char *getClassName();
    mc_attribute_t *getAttrs();
    zt_uint32_t getAttrCount();
    zt_structured_data_t *getOptions();
    RMAC_DECLARE_EXECUTE

protected:
    char *resourceClassName;
    mc_attribute_t *attrs;
    zt_uint32_t attrCount;
    zt_structured_data_t *options;
};

class ZT_EXPORT RMACUndefineResourceRequestV1 : public RMACRequestRootV1 {
public:
    RMACUndefineResourceRequestV1(zt_resource_handle_t *handle, zt_structured_data_t *options);
    ~RMACUndefineResourceRequestV1() override;
    zt_structured_data_t *getOptions();
    RMAC_DECLARE_EXECUTE

protected:
    zt_resource_handle_t rsrcHndl;
    zt_structured_data_t *options;
};

// ---- Actions ------------------------------------------------------------------------------

// A class action, on the named nodes (none: where the class's managers choose). The input
// is a structured data, or built from elementCount (type, value) pairs as
// RMACUtilsV1::allocAndCopySd reads them. The node names are packed into one block; a null
// entry stays null there (the client library refuses it as it refuses a null name).
class ZT_EXPORT RMACInvokeClassActionRequestV1 : public RMACRequestRootV1 {
public:
    RMACInvokeClassActionRequestV1(const char *className, const char *actionName,
                                   const char *const *nodeNames, zt_uint32_t nodeCount,
                                   zt_structured_data_t *input);
    RMACInvokeClassActionRequestV1(const char *className, const char *actionName,
                                   const char *const *nodeNames, zt_uint32_t nodeCount,
                                   unsigned int elementCount, ...);
    ~RMACInvokeClassActionRequestV1() override;
    // The stored values themselves.
    char *getClassName();
    char *getActionName();
    char **getNodeNames();
    zt_structured_data_t *getInput();
    RMAC_DECLARE_EXECUTE

protected:
    char *resourceClassName;
    char *actionName;
    char **nodeNames;
    zt_uint32_t nodeNameCount;
    zt_structured_data_t *input;

private:
    void start(const char *className, const char *action, const char *const *nodes,
               zt_uint32_t count);
    void release();
};

// An action of one resource; the input as for the class action.
class ZT_EXPORT RMACInvokeActionRequestV1 : public RMACRequestRootV1 {
public:
    RMACInvokeActionRequestV1(zt_resource_handle_t handle, const char *actionName,
                              zt_structured_data_t *input);
    RMACInvokeActionRequestV1(zt_resource_handle_t handle, const char *actionName,
                              unsigned int elementCount, ...);
    ~RMACInvokeActionRequestV1() override;
    zt_resource_handle_t *getResourceHandle(); // the stored handle's address
    char *getActionName();
    zt_structured_data_t *getInput();
    RMAC_DECLARE_EXECUTE

protected:
    zt_resource_handle_t resourceHandle;
    char *actionName;
    zt_structured_data_t *input;

private:
    void start(zt_resource_handle_t handle, const char *action);
};

// ---- Online, offline, reset ---------------------------------------------------------------

class ZT_EXPORT RMACOnlineRequestV1 : public RMACRequestRootV1 {
public:
    RMACOnlineRequestV1(zt_resource_handle_t *handle, const char *const *nodeNames,
                        zt_uint32_t nodeCount, zt_structured_data_t *options);
    ~RMACOnlineRequestV1() override;
    zt_structured_data_t *getOptions();
    RMAC_DECLARE_EXECUTE

protected:
    zt_resource_handle_t rsrcHndl;
    char **nodeNames;
    zt_uint32_t nodeCount;
    zt_structured_data_t *options;
};

class ZT_EXPORT RMACOfflineRequestV1 : public RMACRequestRootV1 {
public:
    RMACOfflineRequestV1(zt_resource_handle_t *handle, mc_offline_opts_t offlineOptions,
                         zt_structured_data_t *options);
    ~RMACOfflineRequestV1() override;
    zt_structured_data_t *getOptions();
    RMAC_DECLARE_EXECUTE

protected:
    zt_resource_handle_t rsrcHndl;
    mc_offline_opts_t offlineOptions;
    zt_structured_data_t *options;
};

class ZT_EXPORT RMACResetRequestV1 : public RMACRequestRootV1 {
public:
    RMACResetRequestV1(zt_resource_handle_t *handle, zt_structured_data_t *options);
    ~RMACResetRequestV1() override;
    zt_structured_data_t *getOptions();
    RMAC_DECLARE_EXECUTE

protected:
    zt_resource_handle_t rsrcHndl;
    zt_structured_data_t *options;
};

// ---- Handles, refresh, attribute changes --------------------------------------------------

// Whether handles still name resources: one answer per handle.
class ZT_EXPORT RMACValidateRHRequestV1 : public RMACRequestRootV1 {
public:
    RMACValidateRHRequestV1(zt_resource_handle_t *handles, zt_uint32_t count);
    ~RMACValidateRHRequestV1() override;
    RMAC_DECLARE_EXECUTE

protected:
    zt_resource_handle_t *rsrcHndl;
    zt_uint32_t rsrcHndlCnt;
};

// Has the managers of a class refresh their configuration.
class ZT_EXPORT RMACRefreshRequestV1 : public RMACRequestRootV1 {
public:
    explicit RMACRefreshRequestV1(const char *className);
    ~RMACRefreshRequestV1() override;
    RMAC_DECLARE_EXECUTE

protected:
    char *resourceClassName;
};

// Persistent attributes of the resources a class name and selection choose (an answer per
// resource), or of one resource by handle (one answer). Keeps the caller's array.
class ZT_EXPORT RMACSetResAttrRequestV1 : public RMACRequestRootV1 {
public:
    RMACSetResAttrRequestV1(const char *className, mc_attribute_t *attributes,
                            zt_uint32_t count);
    RMACSetResAttrRequestV1(const char *className, const char *selection,
                            mc_attribute_t *attributes, zt_uint32_t count);
    RMACSetResAttrRequestV1(zt_resource_handle_t handle, mc_attribute_t *attributes,
                            zt_uint32_t count);
    ~RMACSetResAttrRequestV1() override;
    RMAC_DECLARE_EXECUTE

private:
    char *resourceClassName;
    char *selectionString;
    zt_resource_handle_t resourceHandle;
    bool handleSpecified;
    mc_attribute_t *attributes;
    zt_uint32_t attributeCount;
};

// Persistent attributes of a class itself. Keeps the caller's array.
class ZT_EXPORT RMACSetClassAttrRequestV1 : public RMACRequestRootV1 {
public:
    RMACSetClassAttrRequestV1(const char *className, mc_attribute_t *attributes,
                              zt_uint32_t count);
    ~RMACSetClassAttrRequestV1() override;
    RMAC_DECLARE_EXECUTE

private:
    char *resourceClassName;
    mc_attribute_t *attributes;
    zt_uint32_t attributeCount;
};

#endif
