// The root of the request objects, and the attribute queries.
//
// A request stands for one DIZ command. A program builds it with the command's inputs and
// hands it to a session (RMACSessionV1::submitRequest) with a response object (the
// blocking by-pointer form: the object holds the answer when submitRequest returns) or a
// callback object (each answer record reaches its handleCallback on the submitting
// thread), directly or into one of the session's command groups. The session or group
// binds the request to itself and makes it execute: one call of the command's client
// function in its _bp_, _ap_, _bc_ or _ac_ form, the request's stored inputs passed as
// stored. A failed call throws nothing here: the request keeps the code (getErrorCode,
// haveError) and one reference to the thread's error object then (getErrorBlock, kept
// until a later failure replaces it or the request is destroyed).
//
// A request holds no lock and serves one thread at a time. It, its response or callback
// object and an event callback must stay alive until the answers have been delivered;
// the request never owns, reads or frees an answer, and deleting the response object
// before the request is safe.
#ifndef RMAC_REQUEST_H
#define RMAC_REQUEST_H

#include <cu_error.h>
#include <mc_api.h>
#include <zt.h>

class RMACSessionV1;
class RMACCommandGroupV1;
class RMACCallbackBaseV1;
class RMACResponseBaseV1;

class ZT_EXPORT RMACRequestRootV1 {
    friend class RMACSessionV1;
    friend class RMACCommandGroupV1;

public:
    RMACRequestRootV1();
    virtual ~RMACRequestRootV1(); // releases the error object
    RMACRequestRootV1(const RMACRequestRootV1 &) = delete;
    RMACRequestRootV1 &operator=(const RMACRequestRootV1 &) = delete;

    // The response object's processResponse when one is bound, else 0.
    virtual zt_int32_t processResponse();
    virtual bool haveSession();
    virtual bool haveGroup();
    virtual bool haveCallback();
    virtual bool haveResponse();
    // What the query callbacks and responses ask of their request.
    virtual bool getPersistentAttributes();
    virtual bool getDynamicAttributes();
    virtual void setSession(RMACSessionV1 *session);
    virtual void setGroup(RMACCommandGroupV1 *group);
    virtual void setCallback(RMACCallbackBaseV1 *callback);
    virtual void setResponse(RMACResponseBaseV1 *response);
    virtual RMACSessionV1 *getSession();
    virtual RMACCommandGroupV1 *getCommandGroup();
    virtual RMACCallbackBaseV1 *getCallback();
    virtual RMACResponseBaseV1 *getResponse();
    // Keeps the client call's result; a failure also replaces the kept error object with
    // the thread's current one. True for a failure.
    virtual bool checkForError(int code);
    virtual zt_int32_t getErrorCode();
    virtual cu_error_t *getErrorBlock(); // still the request's
    virtual bool haveError();

protected:
    // Only the session and the command group execute a request. A session or group other
    // than the bound one throws RMACWrongSessionV1 or RMACWrongGroupV1 before anything
    // else happens. The result is the client call's.
    virtual zt_int32_t executeRequest(RMACSessionV1 *session, RMACCallbackBaseV1 *callback) = 0;
    virtual zt_int32_t executeRequest(RMACSessionV1 *session, RMACResponseBaseV1 *response) = 0;
    virtual zt_int32_t executeRequest(RMACCommandGroupV1 *group,
                                      RMACCallbackBaseV1 *callback) = 0;
    virtual zt_int32_t executeRequest(RMACCommandGroupV1 *group,
                                      RMACResponseBaseV1 *response) = 0;

    // The steps of every executeRequest before its client call: the test of the session
    // or group (function names the class without "V1", line the caller's), the binding of
    // the callback or response object, the client handle.
    mc_sess_hndl_t bindExecution(const char *function, unsigned int line,
                                 RMACSessionV1 *given, RMACCallbackBaseV1 *callback);
    mc_sess_hndl_t bindExecution(const char *function, unsigned int line,
                                 RMACSessionV1 *given, RMACResponseBaseV1 *response);
    mc_cmdgrp_hndl_t bindExecution(const char *function, unsigned int line,
                                   RMACCommandGroupV1 *given, RMACCallbackBaseV1 *callback);
    mc_cmdgrp_hndl_t bindExecution(const char *function, unsigned int line,
                                   RMACCommandGroupV1 *given, RMACResponseBaseV1 *response);
    // checkForError, then the result.
    zt_int32_t executed(int code);

    RMACSessionV1 *session;
    RMACCommandGroupV1 *group;
    RMACCallbackBaseV1 *callback;
    RMACResponseBaseV1 *response;
    zt_int32_t errorDIZ;
    cu_error_t *errorBlock;
};

// The four executeRequest overrides every concrete request class declares.
#define RMAC_DECLARE_EXECUTE                                                                 \
protected:                                                                                   \
    zt_int32_t executeRequest(RMACSessionV1 *s, RMACCallbackBaseV1 *c) override;             \
    zt_int32_t executeRequest(RMACSessionV1 *s, RMACResponseBaseV1 *r) override;             \
    zt_int32_t executeRequest(RMACCommandGroupV1 *g, RMACCallbackBaseV1 *c) override;        \
    zt_int32_t executeRequest(RMACCommandGroupV1 *g, RMACResponseBaseV1 *r) override;

// The attribute queries: persistent or dynamic values of the resources of a class (all,
// those a selection string chooses, or one by handle) or of the class itself. The class
// name, selection string and attribute names are copied (every name must be non-null; a
// count of 0 asks for every attribute); a null class name throws RMACNoClassNameV1.
// Answers: RMACQueryResourcesResponseV1 / RMACQueryResourcesCallbackV1 for resources,
// RMACQueryResourceClassResponseV1 / RMACQueryResourceClassCallbackV1 for the class.
class ZT_EXPORT RMACQueryAttributesRequestV1 : public RMACRequestRootV1 {
public:
    ~RMACQueryAttributesRequestV1() override;

    // New copies for the caller to free (free()), or null when the request has none.
    char *getClassName();
    char *getSelectString();
    bool askingForAllResources(); // no selection string and no handle
    // Copies the handle and answers true when the request names one resource.
    bool getResourceHandle(zt_resource_handle_t *handle);
    // The count; for a non-zero count also a new array of new copies of the names
    // (the caller frees the names and the array with free()).
    zt_uint32_t getReturnInformation(char ***names);

protected:
    RMACQueryAttributesRequestV1(const char *className, const char *const *attributes,
                                 zt_uint32_t count);
    RMACQueryAttributesRequestV1(const char *className, const char *selection,
                                 const char *const *attributes, zt_uint32_t count);
    RMACQueryAttributesRequestV1(zt_resource_handle_t handle, const char *const *attributes,
                                 zt_uint32_t count);

    char *resourceClassName;
    char *selectionString;
    zt_resource_handle_t resourceHandle;
    bool handleSpecified;
    char **returnAttributes;
    zt_uint32_t returnAttributeCount;

private:
    void copyNames(const char *const *attributes, zt_uint32_t count);
    void release();
};

#define RMAC_DECLARE_RESOURCE_QUERY(Name, Flag)                                              \
    class ZT_EXPORT Name : public RMACQueryAttributesRequestV1 {                             \
    public:                                                                                  \
        Name(const char *className, const char *const *attributes, zt_uint32_t count);      \
        Name(const char *className, const char *selection, const char *const *attributes,   \
             zt_uint32_t count);                                                             \
        Name(zt_resource_handle_t handle, const char *const *attributes, zt_uint32_t count); \
        ~Name() override;                                                                    \
        bool Flag() override; /* true */                                                     \
        RMAC_DECLARE_EXECUTE                                                                 \
    };
#define RMAC_DECLARE_CLASS_QUERY(Name, Flag)                                                 \
    class ZT_EXPORT Name : public RMACQueryAttributesRequestV1 {                             \
    public:                                                                                  \
        Name(const char *className, const char *const *attributes, zt_uint32_t count);      \
        ~Name() override;                                                                    \
        bool Flag() override; /* true */                                                     \
        RMAC_DECLARE_EXECUTE                                                                 \
    };

// The four query classes: class, the flag it answers true.
#define RMAC_QUERY_REQUESTS(X)                                                               \
    X(RMACQueryPersistentResAttrsRequestV1, getPersistentAttributes, RESOURCE)               \
    X(RMACQueryDynamicResAttrsRequestV1, getDynamicAttributes, RESOURCE)                     \
    X(RMACQueryPersistentClassAttrsRequestV1, getPersistentAttributes, CLASS)                \
    X(RMACQueryDynamicClassAttrsRequestV1, getDynamicAttributes, CLASS)
#define RMAC_DECLARE_QUERY_REQUEST(Name, Flag, Kind) RMAC_DECLARE_##Kind##_QUERY(Name, Flag)
RMAC_QUERY_REQUESTS(RMAC_DECLARE_QUERY_REQUEST)
#undef RMAC_DECLARE_QUERY_REQUEST
#undef RMAC_DECLARE_RESOURCE_QUERY
#undef RMAC_DECLARE_CLASS_QUERY

#endif
