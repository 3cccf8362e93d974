// RMACCommandGroupV1: one command group of the client library, built on a session and
// entered in its table (Session::startCommandGroup). Requests are appended with the
// session's group forms of submitRequest; nothing is sent until the session sends the
// group, without waiting (the completion callback runs on a dispatching thread) or with
// waiting (the response objects hold their answers when the call returns).
//
// Destroying an unsent group cancels the client group; a sent one is left to the library.
// Either way the group leaves its session's table. A send the library refuses with the
// group still usable leaves the group unsent. One thread at a time builds and sends a
// group.
#ifndef RMAC_COMMANDGROUP_H
#define RMAC_COMMANDGROUP_H

#include <pthread.h>

#include <mc_api.h>
#include <zt.h>

class RMACSessionV1;
class RMACRequestRootV1;
class RMACCallbackBaseV1;
class RMACCompletionCallbackV1;
class RMACResponseBaseV1;

class ZT_EXPORT RMACCommandGroupV1 {
    friend class RMACSessionV1;

public:
    // Throws RMACNoSessionV1 for a session that is not connected, RMACOperErrorV1
    // ("mc_start_cmd_grp") when the client group cannot be made.
    RMACCommandGroupV1(RMACSessionV1 *session, mc_cmd_grp_opts_t options);
    ~RMACCommandGroupV1();
    RMACCommandGroupV1(const RMACCommandGroupV1 &) = delete;
    RMACCommandGroupV1 &operator=(const RMACCommandGroupV1 &) = delete;

    int lock();
    int unlock();
    bool getHandle(void **handle); // the handle as a pointer-sized word; isGroupOK()
    mc_cmdgrp_hndl_t getHandle();
    void setIndex(unsigned int index);
    unsigned int getIndex();
    bool isGroupOK();
    bool isGroupEmpty();
    bool isGroupSubmitted();
    bool isGroupBeingWaitedOn();
    zt_uint32_t numberOfCommands();
    zt_uint32_t numberOfPointerRequests();
    zt_uint32_t numberOfCallbackRequests();
    void submittingGroup(bool waited);
    // processResponse of every appended request when any has a response object; how many
    // returned non-zero.
    zt_int32_t processResponse();

    static zt_int32_t numberOfRMACCommandGroupsConstructed;
    static zt_int32_t numberOfRMACCommandGroupsDestructed;

protected:
    void send(RMACCompletionCallbackV1 *callback);
    void sendAndWait();
    void submitRequest(RMACRequestRootV1 *request, RMACCallbackBaseV1 *callback);
    void submitRequest(RMACRequestRootV1 *request, RMACResponseBaseV1 *response);

private:
    void startGroup();
    void endGroup();
    void initializeData(RMACSessionV1 *session, mc_cmd_grp_opts_t options);
    zt_int32_t addToRequestTable(RMACRequestRootV1 *request);
    void detach(); // its session is going away

    mc_cmdgrp_hndl_t groupHandle;
    mc_cmd_grp_opts_t groupOptions;
    unsigned int groupIndex;
    bool groupOK;
    bool groupSubmitted;
    bool groupBeingWaitedOn;
    bool requestError;
    zt_int32_t startReturn;
    zt_int32_t endReturn;
    RMACSessionV1 *groupSession;
    RMACRequestRootV1 **requestsTable;
    zt_uint32_t requestsCount;
    zt_uint32_t pointerRequestsCount;
    zt_uint32_t callbackRequestsCount;
    zt_uint32_t requestsCountMax;
    pthread_mutex_t groupLock;
};

#endif
