// Response objects: the answer of one DIZ command run in the blocking by-pointer form (the
// record array the client library allocated and its element count), or the single record
// of an event, class event or registration. A response object owns what it holds and
// frees it once (mc_free_response_1), in its destructor or when a setter or the library's
// store replaces it; the links to session, group, callback and request are not owned.
//
// setErrorInfo computes the error summary once from the first record's mc_errnum_t (0 and
// nothing computed while no answer is held); replacing the answer resets it. No operation
// throws. processResponse runs processIndividualResponse over every record and returns the
// last one's result (0 for no records); a single-record class skips its record when it
// carries an error. Programs derive their classes and override processIndividualResponse.
#ifndef RMAC_RESPONSE_H
#define RMAC_RESPONSE_H

#include <mc_api.h>
#include <zt.h>

class RMACSessionV1;
class RMACCommandGroupV1;
class RMACCallbackBaseV1;
class RMACRequestRootV1;

class ZT_EXPORT RMACResponseBaseV1 {
public:
    RMACResponseBaseV1();
    virtual ~RMACResponseBaseV1();
    RMACResponseBaseV1(const RMACResponseBaseV1 &) = delete;
    RMACResponseBaseV1 &operator=(const RMACResponseBaseV1 &) = delete;

    virtual zt_int32_t processResponse() = 0;
    virtual zt_int32_t processIndividualResponse(void *record, unsigned int index,
                                                 void *unused) = 0;
    // Where the client library stores its answer: a previous answer is freed first.
    virtual void **storeResponsePointerAt();
    virtual zt_uint32_t *storeUint32At();
    virtual zt_int32_t *storeInt32At();
    virtual void *getResponse();
    virtual bool haveResponse();
    virtual zt_uint32_t getUint32();
    virtual zt_int32_t getInt32();

protected:
    virtual mc_errnum_t *extractDIZError() = 0;

public:
    virtual void setRequest(RMACRequestRootV1 *request);

    zt_uint32_t setErrorInfo();
    mc_errnum_t *getDIZError();
    bool haveSession();
    bool haveGroup();
    bool haveCallback();
    bool haveRequest();
    void setSession(RMACSessionV1 *session);
    void setGroup(RMACCommandGroupV1 *group);
    void setCallback(RMACCallbackBaseV1 *callback);
    RMACSessionV1 *getSession();
    RMACCommandGroupV1 *getCommandGroup();
    RMACCallbackBaseV1 *getCallback();
    RMACRequestRootV1 *getRequest();

protected:
    // Frees the held answer (if any) and takes this one; the summary starts again.
    void replaceResponse(void *answer);

    void *responsePointer;
    zt_uint32_t responseUint32;
    zt_int32_t responseInt32;
    RMACSessionV1 *session;
    RMACCommandGroupV1 *group;
    RMACCallbackBaseV1 *callback;
    RMACRequestRootV1 *request;
    bool checkedForError;
    zt_uint32_t errorCode;
    mc_errnum_t *errorDIZ;
};

// The classes holding one record: class, record type, setter, getter.
#define RMAC_SINGLE_RESPONSES(X)                                                             \
    X(RMACEventResponseV1, mc_event_2_t, setEvent, getEvent)                                 \
    X(RMACClassEventResponseV1, mc_class_event_t, setClassEvent, getClassEvent)              \
    X(RMACRegistrationResponseV1, mc_reg_rsp_t, setRegistration, getRegistration)

// The classes holding a record array.
#define RMAC_ARRAY_RESPONSES(X)                                                              \
    X(RMACUnregEventResponseV1, mc_unreg_rsp_t, setUnregEventResp, getUnregEventResp)        \
    X(RMACQdefResClassResponseV1, mc_qdef_rsrc_class_rsp_t, setClassQdef, getClassQdef)      \
    X(RMACQdefPAttrResponseV1, mc_qdef_pattr_rsp_t, setResp, getResp)                        \
    X(RMACQdefDAttrResponseV1, mc_qdef_dattr_rsp_t, setResp, getResp)                        \
    X(RMACQdefSDResponseV1, mc_qdef_sd_rsp_t, setResp, getResp)                              \
    X(RMACQdefVVResponseV1, mc_qdef_valid_vals_rsp_t, setResp, getResp)                      \
    X(RMACQdefActionResponseV1, mc_qdef_actions_rsp_t, setResp, getResp)                     \
    X(RMACEnumerateResourcesResponseV1, mc_enumerate_rsp_t, setResourceEnumeration,          \
      getResourceEnumeration)                                                                \
    X(RMACDefineResourceResponseV1, mc_define_rsrc_rsp_t, setDefineResource,                 \
      getDefineResource)                                                                     \
    X(RMACUndefineResourceResponseV1, mc_undefine_rsrc_rsp_t, setUndefineResource,           \
      getUndefineResource)                                                                   \
    X(RMACClassActionResponseV1, mc_class_action_rsp_2_t, setClassAction, getClassAction)    \
    X(RMACActionResponseV1, mc_action_rsp_t, setAction, getAction)                           \
    X(RMACOnlineResponseV1, mc_rsrc_hndl_rsp_t, setOnlineResp, getOnlineResp)                \
    X(RMACOfflineResponseV1, mc_rsrc_hndl_rsp_t, setOfflineResp, getOfflineResp)             \
    X(RMACResetResponseV1, mc_rsrc_hndl_rsp_t, setResetResp, getResetResp)                   \
    X(RMACValidateRHResponseV1, mc_rsrc_hndl_rsp_t, setValidateRHResp, getValidateRHResp)    \
    X(RMACRefreshResponseV1, mc_class_name_rsp_t, setResp, getResp)                          \
    X(RMACSetResAttrResponseV1, mc_set_rsp_t, setResp, getResp)                              \
    X(RMACSetClassAttrResponseV1, mc_class_set_rsp_t, setResp, getResp)

// The query classes: an array with which kind of attributes it carries.
#define RMAC_QUERY_RESPONSES(X)                                                              \
    X(RMACQueryResourcesResponseV1, mc_query_rsp_t, setResourceQuery, getResourceQuery)      \
    X(RMACQueryResourceClassResponseV1, mc_class_query_rsp_t, setClassQuery, getClassQuery)

#define RMAC_DECLARE_SINGLE(Name, Record, Setter, Getter)                                    \
    class ZT_EXPORT Name : public RMACResponseBaseV1 {                                       \
    public:                                                                                  \
        Name();                                                                              \
        explicit Name(Record *record);                                                       \
        ~Name() override;                                                                    \
        zt_uint32_t Setter(Record *record);                                                  \
        Record *Getter();                                                                    \
        zt_int32_t processResponse() override;                                               \
        zt_int32_t processIndividualResponse(void *record, unsigned int index,               \
                                             void *unused) override;                         \
                                                                                             \
    protected:                                                                               \
        mc_errnum_t *extractDIZError() override;                                             \
    };
#define RMAC_DECLARE_ARRAY(Name, Record, Setter, Getter)                                     \
    class ZT_EXPORT Name : public RMACResponseBaseV1 {                                       \
    public:                                                                                  \
        Name();                                                                              \
        Name(Record *records, unsigned int count);                                           \
        ~Name() override;                                                                    \
        zt_uint32_t Setter(Record *records);                                                 \
        Record *Getter();                                                                    \
        zt_int32_t processResponse() override;                                               \
        zt_int32_t processIndividualResponse(void *record, unsigned int index,               \
                                             void *unused) override;                         \
                                                                                             \
    protected:                                                                               \
        mc_errnum_t *extractDIZError() override;                                             \
    };
#define RMAC_DECLARE_QUERY(Name, Record, Setter, Getter)                                     \
    class ZT_EXPORT Name : public RMACResponseBaseV1 {                                       \
    public:                                                                                  \
        Name();                                                                              \
        Name(Record *records, unsigned int count, bool persistent, bool dynamic);            \
        ~Name() override;                                                                    \
        zt_uint32_t Setter(Record *records);                                                 \
        Record *Getter();                                                                    \
        zt_int32_t processResponse() override;                                               \
        zt_int32_t processIndividualResponse(void *record, unsigned int index,               \
                                             void *unused) override;                         \
        void setRequest(RMACRequestRootV1 *request) override;                                \
        bool getPersistentAttributes() const { return gettingPersistentAttributes; }         \
        bool getDynamicAttributes() const { return gettingDynamicAttributes; }               \
                                                                                             \
    protected:                                                                               \
        mc_errnum_t *extractDIZError() override;                                             \
        bool gettingPersistentAttributes = false;                                                 \
        bool gettingDynamicAttributes = false;                                                 \
    };
RMAC_SINGLE_RESPONSES(RMAC_DECLARE_SINGLE)
RMAC_ARRAY_RESPONSES(RMAC_DECLARE_ARRAY)
RMAC_QUERY_RESPONSES(RMAC_DECLARE_QUERY)
#undef RMAC_DECLARE_SINGLE
#undef RMAC_DECLARE_ARRAY
#undef RMAC_DECLARE_QUERY

#endif
