// Event registrations and their removal.
//
// A registration has two receivers: the response or callback object of its execution
// gets the registration response (one mc_reg_rsp_t; its mc_registration_id is what
// RMACUnregEventRequestV1 takes), and the event callback given to the constructor gets
// every event afterwards (RMACEventResponseV1 for resource events, RMACClassEventResponseV1
// for class events), on a thread that dispatches the session, until the registration is
// removed or the session ends. Submitting the request through a session binds the event
// callback to that session too.
//
// Unlike the other requests these keep the caller's pointers: the class name, selection
// string, attribute names and expressions must stay valid and unchanged until the request
// has executed; the event callback (required, never null) must live as long as the
// registration. The request may be destroyed once its registration response has come:
// the client library holds the event callback, not the request. Executing it again asks
// for another registration.
#ifndef RMAC_EVENTREGREQUEST_H
#define RMAC_EVENTREGREQUEST_H

#include <RMACRequest.h>

class RMACEventCallbackV1;
class RMACClassEventCallbackV1;
class RMACEventResponseV1;

class ZT_EXPORT RMACEventRegBaseRequestV1 : public RMACRequestRootV1 {
public:
    ~RMACEventRegBaseRequestV1() override;
    void setSession(RMACSessionV1 *session) override; // binds the event callback too

    virtual bool haveRegCallback(); // a callback object of the last callback execution
    virtual bool usingSelect();
    virtual bool usingResourceHandle();
    virtual bool isClassRegistration();
    virtual RMACEventCallbackV1 *getEventCallback(); // null for the class form
    virtual RMACEventResponseV1 *getEventResponse(); // always null

protected:
    RMACEventRegBaseRequestV1(mc_reg_opts_t options, char **attributes, zt_uint32_t count,
                              char *expression, char *reArmExpression,
                              RMACCallbackBaseV1 *eventCallback);

    char *selectAttrs;
    zt_resource_handle_t resourceHandle;
    bool usingResHandle;
    mc_reg_opts_t options;
    char *resourceClassName;
    char **returnAttrs;
    zt_uint32_t attrCount;
    char *expression;
    char *reArmExpression;
    // The event callback: an RMACEventCallbackV1, or for the class form an
    // RMACClassEventCallbackV1, which is no kind of the other.
    RMACCallbackBaseV1 *eventCallback;
    RMACEventResponseV1 *eventResponse;
};

// Events on the resources of a class that a selection string chooses (null: all of
// them, as the client library takes it).
class ZT_EXPORT RMACEventRegSelectRequestV1 : public RMACEventRegBaseRequestV1 {
public:
    RMACEventRegSelectRequestV1(mc_reg_opts_t options, char *className, char *selection,
                                char **attributes, zt_uint32_t count, char *expression,
                                char *reArmExpression, RMACEventCallbackV1 *eventCallback);
    ~RMACEventRegSelectRequestV1() override;
    bool usingSelect() override; // true
    RMAC_DECLARE_EXECUTE
};

// Events on one resource.
class ZT_EXPORT RMACEventRegHandleRequestV1 : public RMACEventRegBaseRequestV1 {
public:
    RMACEventRegHandleRequestV1(mc_reg_opts_t options, zt_resource_handle_t handle,
                                char **attributes, zt_uint32_t count, char *expression,
                                char *reArmExpression, RMACEventCallbackV1 *eventCallback);
    ~RMACEventRegHandleRequestV1() override;
    bool usingResourceHandle() override; // true
    RMAC_DECLARE_EXECUTE
};

// Events on the attributes of a class itself, delivered to a class-event callback.
class ZT_EXPORT RMACEventRegClassRequestV1 : public RMACEventRegBaseRequestV1 {
public:
    RMACEventRegClassRequestV1(mc_reg_opts_t options, char *className, char **attributes,
                               zt_uint32_t count, char *expression, char *reArmExpression,
                               RMACClassEventCallbackV1 *eventCallback);
    ~RMACEventRegClassRequestV1() override;
    bool isClassRegistration() override; // true
    RMAC_DECLARE_EXECUTE
};

// The removal of a registration by the identifier its registration response carried.
class ZT_EXPORT RMACUnregEventRequestV1 : public RMACRequestRootV1 {
public:
    explicit RMACUnregEventRequestV1(mc_registration_id_t registration);
    ~RMACUnregEventRequestV1() override;
    RMAC_DECLARE_EXECUTE

protected:
    mc_registration_id_t unregID;
};

#endif
