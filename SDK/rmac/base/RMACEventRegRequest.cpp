// Event registrations and their removal: the caller's inputs kept by pointer, the event
// callback bound with the session, the registration calls with the event stubs.
#include <RMACSession.h>

#include "rmac_request.h"

using namespace rmaci;

namespace {

RMAC_EXECUTE_NAME(RMACEventRegSelectRequestV1, "RMACEventRegSelectRequest")
RMAC_EXECUTE_NAME(RMACEventRegHandleRequestV1, "RMACEventRegHandleRequest")
RMAC_EXECUTE_NAME(RMACEventRegClassRequestV1, "RMACEventRegClassRequest")
RMAC_EXECUTE_NAME(RMACUnregEventRequestV1, "RMACUnregEventRequest")

} // namespace

// Holds what the three kinds of registration share. Strings and the attribute array are not
// copied, so they must stay valid until the request has executed. The select string, class name
// and resource handle start out empty, and each derived constructor fills in the ones it needs.
RMACEventRegBaseRequestV1::RMACEventRegBaseRequestV1(mc_reg_opts_t o, char **attributes,
                                                     zt_uint32_t count, char *e, char *r,
                                                     RMACCallbackBaseV1 *events)
    : selectAttrs(nullptr), resourceHandle{}, usingResHandle(false), options(o),
      resourceClassName(nullptr), returnAttrs(attributes), attrCount(count), expression(e),
      reArmExpression(r), eventCallback(events), eventResponse(nullptr)
{
    // Traces the option and count values and the text of both expressions, but not the attribute
    // names.
    traceCtorEntry(kCtorEventReg, 4, &o, static_cast<int>(sizeof o), &count,
                   static_cast<int>(sizeof count), traceText(e), traceLength(e), traceText(r),
                   traceLength(r));
    traceCtorExit(kCtorEventReg);
}

// Frees none of the pointers held here; strings, attribute array and event callback remain the
// caller's.
RMACEventRegBaseRequestV1::~RMACEventRegBaseRequestV1() = default;

// Dereferences eventCallback unchecked, so a registration needs a non-null event callback even
// when its own result goes to a response.
void RMACEventRegBaseRequestV1::setSession(RMACSessionV1 *s)
{
    session = s;
    eventCallback->setSession(s); // the event stub compares its handle with each event's
}

// Concerns the callback that receives the result of the registration call, not eventCallback,
// which receives the events afterwards.
bool RMACEventRegBaseRequestV1::haveRegCallback() { return callback != nullptr; }
// These three answer false here, and each derived class redefines just the one that describes it.
// A new kind of registration must do the same, or it will look like none of the three.
bool RMACEventRegBaseRequestV1::usingSelect() { return false; }
bool RMACEventRegBaseRequestV1::usingResourceHandle() { return false; }
bool RMACEventRegBaseRequestV1::isClassRegistration() { return false; }
RMACEventResponseV1 *RMACEventRegBaseRequestV1::getEventResponse() { return eventResponse; }

// Null when the callback is not an RMACEventCallbackV1. Class registrations are built with an
// RMACClassEventCallbackV1 instead, so check the result before using it.
RMACEventCallbackV1 *RMACEventRegBaseRequestV1::getEventCallback()
{
    return dynamic_cast<RMACEventCallbackV1 *>(eventCallback);
}

// ---- Select -------------------------------------------------------------------------------

RMACEventRegSelectRequestV1::RMACEventRegSelectRequestV1(mc_reg_opts_t o, char *className,
                                                         char *selection, char **attributes,
                                                         zt_uint32_t count, char *e, char *r,
                                                         RMACEventCallbackV1 *events)
    : RMACEventRegBaseRequestV1(o, attributes, count, e, r, events)
{
    // Assigned in the body because C++ does not let a derived constructor name base members in its
    // initialiser list; the base has already set both to null.
    resourceClassName = className;
    selectAttrs = selection;
}

RMACEventRegSelectRequestV1::~RMACEventRegSelectRequestV1() = default;
bool RMACEventRegSelectRequestV1::usingSelect() { return true; }

// Two callbacks are involved: RMACStubEventRegCallback takes the outcome of the registration,
// while RMACStubEventCallback, paired with eventCallback, takes the later events. Class name,
// selection and both expressions are all char pointers, so swapping two of them would still
// compile. The response form below must keep the same order.
RMAC_EXECUTE_CALLBACK(RMACEventRegSelectRequestV1, mc_reg_event_select, 2,
                      RMACStubEventRegCallback, options, resourceClassName, selectAttrs,
                      returnAttrs, attrCount, expression, reArmExpression,
                      &RMACStubEventCallback, eventCallback)
RMAC_EXECUTE_ONE(RMACEventRegSelectRequestV1, mc_reg_event_select, 2, mc_reg_rsp_t, options,
                 resourceClassName, selectAttrs, returnAttrs, attrCount, expression,
                 reArmExpression, &RMACStubEventCallback, eventCallback)

// ---- Handle -------------------------------------------------------------------------------

RMACEventRegHandleRequestV1::RMACEventRegHandleRequestV1(mc_reg_opts_t o,
                                                         zt_resource_handle_t handle,
                                                         char **attributes, zt_uint32_t count,
                                                         char *e, char *r,
                                                         RMACEventCallbackV1 *events)
    : RMACEventRegBaseRequestV1(o, attributes, count, e, r, events)
{
    // The handle is copied by value, so the caller's variable need not outlive this constructor.
    // The flag goes with it: while usingResHandle is false, resourceHandle holds only its zeroed
    // initial value.
    resourceHandle = handle;
    usingResHandle = true;
}

RMACEventRegHandleRequestV1::~RMACEventRegHandleRequestV1() = default;
bool RMACEventRegHandleRequestV1::usingResourceHandle() { return true; }

// One resource handle takes the place of the class name and selection string; the remaining
// arguments match the select form.
RMAC_EXECUTE_CALLBACK(RMACEventRegHandleRequestV1, mc_reg_event_handle, 2,
                      RMACStubEventRegCallback, options, resourceHandle, returnAttrs,
                      attrCount, expression, reArmExpression, &RMACStubEventCallback,
                      eventCallback)
RMAC_EXECUTE_ONE(RMACEventRegHandleRequestV1, mc_reg_event_handle, 2, mc_reg_rsp_t, options,
                 resourceHandle, returnAttrs, attrCount, expression, reArmExpression,
                 &RMACStubEventCallback, eventCallback)

// ---- Class --------------------------------------------------------------------------------

RMACEventRegClassRequestV1::RMACEventRegClassRequestV1(mc_reg_opts_t o, char *className,
                                                       char **attributes, zt_uint32_t count,
                                                       char *e, char *r,
                                                       RMACClassEventCallbackV1 *events)
    : RMACEventRegBaseRequestV1(o, attributes, count, e, r, events)
{
    // selectAttrs stays null, since the class call below takes no selection string.
    resourceClassName = className;
}

RMACEventRegClassRequestV1::~RMACEventRegClassRequestV1() = default;
bool RMACEventRegClassRequestV1::isClassRegistration() { return true; }

// Events go to RMACStubClassEventCallback here, not to the stub the other two kinds use. The stub
// has to match the type of eventCallback, which the constructor ensures by accepting only an
// RMACClassEventCallbackV1. Changing one means changing the other.
RMAC_EXECUTE_CALLBACK(RMACEventRegClassRequestV1, mc_reg_class_event, 1,
                      RMACStubEventRegCallback, options, resourceClassName, returnAttrs,
                      attrCount, expression, reArmExpression, &RMACStubClassEventCallback,
                      eventCallback)
RMAC_EXECUTE_ONE(RMACEventRegClassRequestV1, mc_reg_class_event, 1, mc_reg_rsp_t, options,
                 resourceClassName, returnAttrs, attrCount, expression, reArmExpression,
                 &RMACStubClassEventCallback, eventCallback)

// ---- Removal ------------------------------------------------------------------------------

RMACUnregEventRequestV1::RMACUnregEventRequestV1(mc_registration_id_t registration)
    : unregID(registration)
{
    // The registration id is this request's only input and is held by value, so nothing of the
    // caller's has to stay alive for it.
    traceCtorEntry(kCtorUnregEvent, 1, &registration, static_cast<int>(sizeof registration));
    traceCtorExit(kCtorUnregEvent);
}

RMACUnregEventRequestV1::~RMACUnregEventRequestV1() = default;

// Passes just the id. No event callback takes part, so unlike the registrations this class has no
// setSession() of its own to bind one.
RMAC_EXECUTE_CALLBACK(RMACUnregEventRequestV1, mc_unreg_event, 1, RMACStubUnregEventCallback,
                      unregID)
RMAC_EXECUTE_ONE(RMACUnregEventRequestV1, mc_unreg_event, 1, mc_unreg_rsp_t, unregID)
