// The root of the request objects: one DIZ command, run on a session or appended to a
// command group, answering to a response object or a callback object. The command's
// classes derive from it and carry out executeRequest with the command's client call.
#ifndef RMAC_REQUEST_H
#define RMAC_REQUEST_H

#include <cu_error.h>
#include <zt.h>

class RMACSessionV1;
class RMACCommandGroupV1;
class RMACCallbackBaseV1;
class RMACResponseBaseV1;

class ZT_EXPORT RMACRequestRootV1 {
public:
    virtual ~RMACRequestRootV1();
    virtual zt_int32_t processResponse() = 0;
    virtual bool haveSession() = 0;
    virtual bool haveGroup() = 0;
    virtual bool haveCallback() = 0;
    virtual bool haveResponse() = 0;
    virtual bool getPersistentAttributes() = 0;
    virtual bool getDynamicAttributes() = 0;
    virtual void setSession(RMACSessionV1 *session) = 0;
    virtual void setGroup(RMACCommandGroupV1 *group) = 0;
    virtual void setCallback(RMACCallbackBaseV1 *callback) = 0;
    virtual void setResponse(RMACResponseBaseV1 *response) = 0;
    virtual RMACSessionV1 *getSession() = 0;
    virtual RMACCommandGroupV1 *getCommandGroup() = 0;
    virtual RMACCallbackBaseV1 *getCallback() = 0;
    virtual RMACResponseBaseV1 *getResponse() = 0;
    virtual bool checkForError(int code) = 0;
    virtual zt_int32_t getErrorCode() = 0;
    virtual cu_error_t *getErrorBlock() = 0;
    virtual bool haveError() = 0;
    virtual zt_int32_t executeRequest(RMACSessionV1 *session, RMACCallbackBaseV1 *callback) = 0;
    virtual zt_int32_t executeRequest(RMACSessionV1 *session, RMACResponseBaseV1 *response) = 0;
    virtual zt_int32_t executeRequest(RMACCommandGroupV1 *group,
                                      RMACCallbackBaseV1 *callback) = 0;
    virtual zt_int32_t executeRequest(RMACCommandGroupV1 *group,
                                      RMACResponseBaseV1 *response) = 0;
};

#endif
