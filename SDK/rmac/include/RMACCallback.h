// Callback objects: the base every callback derives from, the completion callback of a
// command group sent without waiting, and one callback class per kind of answer. A request
// submitted with a callback object hands the client library the matching extern "C" stub
// (RMACStub<Kind>Callback) with the object as its argument; for each answer record the stub
// builds the matching response object, calls the object's handleCallback with it and then
// destroys it, which frees the record: the response object and what points into it are
// valid only during handleCallback. A program derives its class from the callback class of
// its command and overrides handleCallback, normally calling the inherited one first (which
// unpacks the record: the response object's processResponse).
//
// Who runs handleCallback: the submitting thread for a request submitted with a callback
// (inside its client call), the thread in sendAndWaitOnCommandGroup for a group's requests,
// and otherwise a thread dispatching the session (events, groups sent without waiting);
// several dispatching threads may run callbacks of one session at once. The objects hold no
// lock and stay the program's; one must live until its last answer or event has come.
//
// A stub drops an answer whose argument is null, of another callback class or bound to
// another session (error-level trace record; the record is freed). An exception thrown by
// handleCallback is traced at error level and dropped: nothing unwinds into the client
// library.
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

// The command callbacks: class, the response object its stub builds, the library's record,
// the stub.
#define RMAC_COMMAND_CALLBACKS(X)                                                            \
    X(RMACEventCallbackV1, RMACEventResponseV1, mc_event_2_t,                                \
      RMACStubEventCallback)                                                                 \
    X(RMACClassEventCallbackV1, RMACClassEventResponseV1, mc_class_event_t,                  \
      RMACStubClassEventCallback)                                                            \
    X(RMACEventRegCallbackV1, RMACRegistrationResponseV1, mc_reg_rsp_t,                      \
      RMACStubEventRegCallback)                                                              \
    X(RMACUnregEventCallbackV1, RMACUnregEventResponseV1, mc_unreg_rsp_t,                    \
      RMACStubUnregEventCallback)                                                            \
    X(RMACQdefResClassCallbackV1, RMACQdefResClassResponseV1, mc_qdef_rsrc_class_rsp_t,      \
      RMACStubQdefClassCallback)                                                             \
    X(RMACQdefPAttrCallbackV1, RMACQdefPAttrResponseV1, mc_qdef_pattr_rsp_t,                 \
      RMACStubQdefPAttrCallback)                                                             \
    X(RMACQdefDAttrCallbackV1, RMACQdefDAttrResponseV1, mc_qdef_dattr_rsp_t,                 \
      RMACStubQdefDAttrCallback)                                                             \
    X(RMACQdefSDCallbackV1, RMACQdefSDResponseV1, mc_qdef_sd_rsp_t,                          \
      RMACStubQdefSDCallback)                                                                \
    X(RMACQdefVVCallbackV1, RMACQdefVVResponseV1, mc_qdef_valid_vals_rsp_t,                  \
      RMACStubQdefVVCallback)                                                                \
    X(RMACQdefActionCallbackV1, RMACQdefActionResponseV1, mc_qdef_actions_rsp_t,             \
      RMACStubQdefActionCallback)                                                            \
    X(RMACEnumerateResourcesCallbackV1, RMACEnumerateResourcesResponseV1,                    \
      mc_enumerate_rsp_t, RMACStubEnumerateResourcesCallback)                                \
    X(RMACDefineResourceCallbackV1, RMACDefineResourceResponseV1, mc_define_rsrc_rsp_t,      \
      RMACStubDefineResourceCallback)                                                        \
    X(RMACUndefineResourceCallbackV1, RMACUndefineResourceResponseV1,                        \
      mc_undefine_rsrc_rsp_t, RMACStubUndefineResourceCallback)                              \
    X(RMACClassActionCallbackV1, RMACClassActionResponseV1, mc_class_action_rsp_2_t,         \
      RMACStubClassActionCallback)                                                           \
    X(RMACActionCallbackV1, RMACActionResponseV1, mc_action_rsp_t,                           \
      RMACStubActionCallback)                                                                \
    X(RMACOnlineCallbackV1, RMACOnlineResponseV1, mc_rsrc_hndl_rsp_t,                        \
      RMACStubOnlineCallback)                                                                \
    X(RMACOfflineCallbackV1, RMACOfflineResponseV1, mc_rsrc_hndl_rsp_t,                      \
      RMACStubOfflineCallback)                                                               \
    X(RMACResetCallbackV1, RMACResetResponseV1, mc_rsrc_hndl_rsp_t,                          \
      RMACStubResetCallback)                                                                 \
    X(RMACValidateRHCallbackV1, RMACValidateRHResponseV1, mc_rsrc_hndl_rsp_t,                \
      RMACStubValidateRHCallback)                                                            \
    X(RMACRefreshCallbackV1, RMACRefreshResponseV1, mc_class_name_rsp_t,                     \
      RMACStubRefreshCallback)                                                               \
    X(RMACSetResAttrCallbackV1, RMACSetResAttrResponseV1, mc_set_rsp_t,                      \
      RMACStubSetResAttrCallback)                                                            \
    X(RMACSetClassAttrCallbackV1, RMACSetClassAttrResponseV1, mc_class_set_rsp_t,            \
      RMACStubSetClassAttrCallback)

// The inherited handleCallback: -1 (and a trace record) for a response object of another
// class or none, else the response object's processResponse().
#define RMAC_DECLARE_CALLBACK(Name, Response, Record, Stub)                                        \
    class ZT_EXPORT Name : public RMACCallbackBaseV1 {                                       \
    public:                                                                                  \
        Name();                                                                              \
        ~Name() override;                                                                    \
        zt_int32_t handleCallback(RMACResponseBaseV1 *response) override;                    \
    };
RMAC_COMMAND_CALLBACKS(RMAC_DECLARE_CALLBACK)
#undef RMAC_DECLARE_CALLBACK

// The two query callbacks also remember, from the request they answer (setRequest),
// whether it asked for persistent or dynamic attributes; their stub builds the response
// objects with those flags.
#define RMAC_QUERY_CALLBACKS(X)                                                              \
    X(RMACQueryResourcesCallbackV1, RMACQueryResourcesResponseV1, mc_query_rsp_t,            \
      RMACStubQueryResourcesCallback)                                                        \
    X(RMACQueryResourceClassCallbackV1, RMACQueryResourceClassResponseV1,                    \
      mc_class_query_rsp_t, RMACStubQueryResourceClassCallback)
#define RMAC_DECLARE_QUERY_CALLBACK(Name, Response, Record, Stub)                                  \
    class ZT_EXPORT Name : public RMACCallbackBaseV1 {                                       \
    public:                                                                                  \
        Name();                                                                              \
        ~Name() override;                                                                    \
        zt_int32_t handleCallback(RMACResponseBaseV1 *response) override;                    \
        void setRequest(RMACRequestRootV1 *request) override;                                \
        bool getPersistentAttributes() override;                                             \
        bool getDynamicAttributes() override;                                                \
                                                                                             \
    protected:                                                                               \
        bool gettingPersistentAttributes = false;                                            \
        bool gettingDynamicAttributes = false;                                               \
    };
RMAC_QUERY_CALLBACKS(RMAC_DECLARE_QUERY_CALLBACK)
#undef RMAC_DECLARE_QUERY_CALLBACK

// The stubs the requests hand to the client library, the callback object (as an
// RMACCallbackBaseV1 *) their argument.
extern "C" {
ZT_EXPORT void RMACStubCompletionCallback(mc_sess_hndl_t session, int code, void *argument);
ZT_EXPORT void RMACStubEventCallback(mc_sess_hndl_t session, mc_event_2_t *record, void *argument);
ZT_EXPORT void RMACStubClassEventCallback(mc_sess_hndl_t session, mc_class_event_t *record,
                                          void *argument);
ZT_EXPORT void RMACStubEventRegCallback(mc_sess_hndl_t session, mc_reg_rsp_t *record,
                                        void *argument);
ZT_EXPORT void RMACStubUnregEventCallback(mc_sess_hndl_t session, mc_unreg_rsp_t *record,
                                          void *argument);
ZT_EXPORT void RMACStubQdefClassCallback(mc_sess_hndl_t session, mc_qdef_rsrc_class_rsp_t *record,
                                         void *argument);
ZT_EXPORT void RMACStubQdefPAttrCallback(mc_sess_hndl_t session, mc_qdef_pattr_rsp_t *record,
                                         void *argument);
ZT_EXPORT void RMACStubQdefDAttrCallback(mc_sess_hndl_t session, mc_qdef_dattr_rsp_t *record,
                                         void *argument);
ZT_EXPORT void RMACStubQdefSDCallback(mc_sess_hndl_t session, mc_qdef_sd_rsp_t *record,
                                      void *argument);
ZT_EXPORT void RMACStubQdefVVCallback(mc_sess_hndl_t session, mc_qdef_valid_vals_rsp_t *record,
                                      void *argument);
ZT_EXPORT void RMACStubQdefActionCallback(mc_sess_hndl_t session, mc_qdef_actions_rsp_t *record,
                                          void *argument);
ZT_EXPORT void RMACStubEnumerateResourcesCallback(mc_sess_hndl_t session,
                                                  mc_enumerate_rsp_t *record, void *argument);
ZT_EXPORT void RMACStubQueryResourcesCallback(mc_sess_hndl_t session, mc_query_rsp_t *record,
                                              void *argument);
ZT_EXPORT void RMACStubQueryResourceClassCallback(mc_sess_hndl_t session,
                                                  mc_class_query_rsp_t *record, void *argument);
ZT_EXPORT void RMACStubDefineResourceCallback(mc_sess_hndl_t session,
                                              mc_define_rsrc_rsp_t *record, void *argument);
ZT_EXPORT void RMACStubUndefineResourceCallback(mc_sess_hndl_t session,
                                                mc_undefine_rsrc_rsp_t *record, void *argument);
ZT_EXPORT void RMACStubClassActionCallback(mc_sess_hndl_t session,
                                           mc_class_action_rsp_2_t *record, void *argument);
ZT_EXPORT void RMACStubActionCallback(mc_sess_hndl_t session, mc_action_rsp_t *record,
                                      void *argument);
ZT_EXPORT void RMACStubOnlineCallback(mc_sess_hndl_t session, mc_rsrc_hndl_rsp_t *record,
                                      void *argument);
ZT_EXPORT void RMACStubOfflineCallback(mc_sess_hndl_t session, mc_rsrc_hndl_rsp_t *record,
                                       void *argument);
ZT_EXPORT void RMACStubResetCallback(mc_sess_hndl_t session, mc_rsrc_hndl_rsp_t *record,
                                     void *argument);
ZT_EXPORT void RMACStubValidateRHCallback(mc_sess_hndl_t session, mc_rsrc_hndl_rsp_t *record,
                                          void *argument);
ZT_EXPORT void RMACStubRefreshCallback(mc_sess_hndl_t session, mc_class_name_rsp_t *record,
                                       void *argument);
ZT_EXPORT void RMACStubSetResAttrCallback(mc_sess_hndl_t session, mc_set_rsp_t *record,
                                          void *argument);
ZT_EXPORT void RMACStubSetClassAttrCallback(mc_sess_hndl_t session, mc_class_set_rsp_t *record,
                                            void *argument);
}

#endif
