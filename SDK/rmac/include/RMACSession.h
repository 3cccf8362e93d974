// RMACSessionV1: one session with the DIZ daemon. Constructing the object starts the
// session (no host: the local daemon's client socket, the port then only traced; a host:
// one TCP contact point with the port); destroying it ends the session. Requests run on
// it with a response object (blocking) or a callback object (answers on the calling
// thread); events and groups sent without waiting are delivered on threads that dispatch
// the session (dispatchAndStay, dispatchAndReturn).
//
// The session keeps a table of the command groups started on it, addressed by index
// (1 upwards; 0 means no table). The table is not locked: its operations, the group forms
// of submitRequest and the group sends of one session belong to one thread at a time.
// Groups the program constructs itself belong to it and should be destroyed before their
// session; a session destroyed first detaches them (their session and index cleared).
//
// Failures throw: RMACNoSessionV1 when not connected, RMACNoGroupV1 for an index with no
// group, RMACOperErrorV1 (2645-200 naming the client call and its code) when the client
// library fails, RMACInternalErrorV1 for an inconsistent table.
#ifndef RMAC_SESSION_H
#define RMAC_SESSION_H

#include <pthread.h>

#include <mc_api.h>
#include <zt.h>

class RMACCommandGroupV1;
class RMACRequestRootV1;
class RMACCallbackBaseV1;
class RMACCompletionCallbackV1;
class RMACResponseBaseV1;

// Initialises a recursive mutex; throws RMACOperErrorV1 ("pthread_init_mutex").
ZT_EXPORT void RMACInitMutex(pthread_mutex_t *mutex);

class ZT_EXPORT RMACSessionV1 {
public:
    // The first argument is accepted and has no effect.
    RMACSessionV1(unsigned char unused, char *host, unsigned int port,
                  mc_session_opts_t options);
    ~RMACSessionV1();
    RMACSessionV1(const RMACSessionV1 &) = delete;
    RMACSessionV1 &operator=(const RMACSessionV1 &) = delete;

    int lock();
    int unlock();
    void startSession(); // opens a new session with the same contact and options
    void endSession();   // nothing when not connected
    bool isSessionConnected();
    bool getHandle(mc_sess_hndl_t *handle); // stores the handle, returns isSessionConnected()
    void getDescriptor(int *descriptor);    // one descriptor per session, asked for once
    void freeDescriptor();
    // Dispatches until the session ends (returns quietly then).
    void dispatchAndStay();
    // Waits for one queued answer or event and runs it.
    void dispatchAndReturn();

    unsigned int startCommandGroup(mc_cmd_grp_opts_t options); // a group the session owns
    unsigned int startCommandGroup(RMACCommandGroupV1 *group); // enters a group; its index
    bool cancelCommandGroup(unsigned int index);               // removes and destroys
    bool cancelCommandGroup(RMACCommandGroupV1 *group, unsigned int index); // removes only
    void finishedCommandGroup(unsigned int index, bool destroy);
    void sendCommandGroup(unsigned int index, RMACCompletionCallbackV1 *callback);
    void sendAndWaitOnCommandGroup(unsigned int index);

    void submitRequest(RMACRequestRootV1 *request, RMACCallbackBaseV1 *callback);
    void submitRequest(RMACRequestRootV1 *request, RMACResponseBaseV1 *response);
    void submitRequest(unsigned int index, RMACRequestRootV1 *request,
                       RMACCallbackBaseV1 *callback);
    void submitRequest(unsigned int index, RMACRequestRootV1 *request,
                       RMACResponseBaseV1 *response);

    static zt_int32_t numberOfRMACSessionsConstructed;
    static zt_int32_t numberOfRMACSessionsDestructed;

protected:
    void initializeData(unsigned char unused);
    RMACCommandGroupV1 *findCommandGroup(unsigned int index, bool remove);
    RMACCommandGroupV1 *removeCommandGroup(unsigned int index);
    unsigned int storeCommandGroup(RMACCommandGroupV1 *group);
    zt_int32_t haveCommandGroupTable(bool grow);

private:
    // The group at index for a submission: RMACNoSessionV1, RMACNoGroupV1.
    RMACCommandGroupV1 *groupFor(unsigned int index);

    mc_sess_hndl_t sessionHandle;
    mc_session_opts_t sessionOpts;
    zt_int32_t startReturn;
    zt_int32_t endReturn;
    bool sessionOK;
    int sessionDescriptor;
    bool haveDescriptor;
    pthread_mutex_t sessionLock;
    zt_uint32_t longStayThreads;
    zt_uint32_t shortStayThreads;
    zt_contact_t *contactArray;
    zt_uint32_t numberOfContacts;
    RMACCommandGroupV1 **commandGroupTable;
    zt_int32_t commandGroupCount;
    zt_int32_t commandGroupMax;
};

#endif
