// Callback objects: the base every command's callback derives from, and the completion
// callback of a command group sent without waiting. A program derives its class and
// overrides handleCallback, which runs on the thread the client library delivers on.
#ifndef RMAC_CALLBACK_H
#define RMAC_CALLBACK_H

#include <cu_error.h>
#include <mc_api.h>
#include <zt.h>

class RMACSessionV1;
class RMACCommandGroupV1;
class RMACRequestRootV1;
class RMACResponseBaseV1;

typedef zt_uint32_t SessionCommandGroup_t;

class ZT_EXPORT RMACCallbackBaseV1 {
public:
    virtual ~RMACCallbackBaseV1();
    virtual zt_int32_t handleCallback(RMACResponseBaseV1 *response) = 0;
    virtual void setRequest(RMACRequestRootV1 *request);
    virtual RMACRequestRootV1 *getRequest();
    virtual bool getPersistentAttributes();
    virtual bool getDynamicAttributes();

    void setSession(RMACSessionV1 *session); // also copies its handle
    RMACSessionV1 *getSession();
    mc_sess_hndl_t getSessionHandle();
    bool haveSession();
    bool areWeSessionOwner(RMACSessionV1 *session);
    SessionCommandGroup_t getGroupIndex();
    void setGroupIndex(unsigned int index);
    RMACCommandGroupV1 *getGroup();
    void setGroup(RMACCommandGroupV1 *group);
    bool haveRequest();

protected:
    RMACCallbackBaseV1();
    explicit RMACCallbackBaseV1(RMACSessionV1 *session);

    RMACSessionV1 *session;
    mc_sess_hndl_t sessionHandle;
    SessionCommandGroup_t groupIndex;
    RMACCommandGroupV1 *group;
    RMACRequestRootV1 *request;
};

// The completion of a group sent without waiting: the library's code, and for a failed
// completion one reference to the thread's error object then (released with the callback).
// Its handleCallback runs the group's processResponse.
class ZT_EXPORT RMACCompletionCallbackV1 : public RMACCallbackBaseV1 {
public:
    RMACCompletionCallbackV1();
    explicit RMACCompletionCallbackV1(RMACSessionV1 *session);
    RMACCompletionCallbackV1(RMACSessionV1 *session, unsigned int index);
    ~RMACCompletionCallbackV1() override;
    zt_int32_t handleCallback(RMACResponseBaseV1 *response) override;
    virtual cu_error_t *setErrorCode(int code);
    virtual zt_int32_t getErrorCode();
    virtual cu_error_t *getErrorBlock();
    virtual bool haveErrorCode();

protected:
    zt_int32_t errorCode;
    cu_error_t *errorBlock;
};

extern "C" {
// The completion of a group sent without waiting: hands the library's code to the
// completion callback (argument, an RMACCallbackBaseV1 *) and runs its handleCallback.
ZT_EXPORT void RMACStubCompletionCallback(mc_sess_hndl_t session, int code, void *argument);
}

#endif
