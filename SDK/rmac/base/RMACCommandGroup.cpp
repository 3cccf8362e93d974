// A command group: the client library's group, entered in its session's table, with the
// requests appended to it.
#include <string.h>

#include <new>

#include <RMACCallback.h>
#include <RMACCommandGroup.h>
#include <RMACExceptions.h>
#include <RMACRequest.h>
#include <RMACResponse.h>
#include <RMACSession.h>

#include "rmac_internal.h"

using namespace rmaci;

// Counts constructors that ran to the end. C++ runs the destructor only for those objects, so the
// destructed count should not pass this one, and the destructor reports it when it does.
zt_int32_t RMACCommandGroupV1::numberOfRMACCommandGroupsConstructed = 0;
zt_int32_t RMACCommandGroupV1::numberOfRMACCommandGroupsDestructed = 0;

namespace {

// The trace arguments shared by the calls below. The category also goes into each RMACOperErrorV1
// thrown here, so its record is filed under the same category.
constexpr unsigned int kCat = RMACTrace::RMAC_TRACE_CATEGORY_COMMANDGROUP;
constexpr unsigned int kFyi = RMACTrace::RMAC_TRACE_LEVEL_FYI;
constexpr zt_uint32_t kRequestSlots = 8;
// The library's refusals that leave the group usable: an empty group, no callback.
constexpr int kEmptyGroup = 9;
// send() tests for these two codes by value. Any other nonzero code leaves the group marked as
// submitted.
constexpr int kNoCallback = 20;

// Packages a message as an error record, traces it and releases it without throwing. That matters
// in the destructor, which is noexcept by default, so an exception leaving it would end the
// process.
void traceInconsistency(const char *function, unsigned int line, int msgnum)
{
    cu_error_t *error = nullptr;
    cu_pkg_error_1(&error, 0x20002, nullptr, RMAC_MSG_CATALOG, RMAC_MSG_SET, msgnum,
                   rmacText(static_cast<unsigned int>(msgnum)));
    traceError(kCat, RMAC_TRACE_ID_NONE, function, line, RMAC_FILE, &error);
    cu_rel_error_1(error);
}

} // namespace

// Builds the group in a fixed order: fields, mutex, library group, session table. A throw at any
// step undoes the steps already done here and is rethrown, because C++ does not run the destructor
// of an object whose constructor failed.
RMACCommandGroupV1::RMACCommandGroupV1(RMACSessionV1 *session, mc_cmd_grp_opts_t options)
{
    RMACCommandGroupV1 *self = this;
    traceData(kCat, kFyi, 40, 3, &self, static_cast<int>(sizeof self), &session,
              static_cast<int>(sizeof session), &options, static_cast<int>(sizeof options));
    bool mutexMade = false;
    try {
        initializeData(session, options);
        RMACInitMutex(&groupLock);
        mutexMade = true;
        startGroup();
        groupSession->startCommandGroup(this);
    } catch (...) {
        // groupOK is true only once startGroup() has succeeded, so this cancels the library group
        // when the session refuses the entry. A failing cancel is swallowed, and the first
        // exception is the one the caller sees.
        if (groupOK) {
            try {
                endGroup();
            } catch (...) {
            }
        }
        // initializeData() can throw before the mutex exists, and destroying an uninitialised
        // mutex is undefined behaviour.
        if (mutexMade)
            pthread_mutex_destroy(&groupLock);
        traceId(kCat, kFyi, 42);
        throw;
    }
    numberOfRMACCommandGroupsConstructed += 1;
    traceData(kCat, kFyi, 41, 2, &self, static_cast<int>(sizeof self),
              &numberOfRMACCommandGroupsConstructed, 4);
}

// Tears down in reverse: the library group, then the session's table entry, then the request
// array, all under the group's lock. Errors from the first two are swallowed so that the rest
// still runs.
RMACCommandGroupV1::~RMACCommandGroupV1()
{
    lock();
    RMACCommandGroupV1 *self = this;
    traceData(kCat, kFyi, 43, 3, &self, static_cast<int>(sizeof self), &groupOK, 1,
              &groupSubmitted, 1);
    if (groupOK) {
        try {
            endGroup();
        } catch (...) {
        }
    }
    // Index 0 means there is no table entry to give back, which is also the state detach() leaves.
    // Otherwise the entry is closed as finished or as cancelled, depending on whether the group
    // was submitted.
    if (groupIndex != 0 && groupSession != nullptr) {
        try {
            if (groupSubmitted)
                groupSession->finishedCommandGroup(groupIndex, false);
            else
                groupSession->cancelCommandGroup(this, groupIndex);
        } catch (...) {
        }
    }
    numberOfRMACCommandGroupsDestructed += 1;
    if (numberOfRMACCommandGroupsDestructed > numberOfRMACCommandGroupsConstructed)
        traceInconsistency("RMACCommandGroupV1::~RMACCommandGroupV1", __LINE__, 8);
    // Frees the array of pointers, not the requests they point to; the group does not own those.
    delete[] requestsTable;
    requestsTable = nullptr;
    unlock();
    // POSIX leaves destroying a locked mutex undefined, so the unlock has to come first.
    pthread_mutex_destroy(&groupLock);
    traceData(kCat, kFyi, 44, 1, &self, static_cast<int>(sizeof self));
}

void RMACCommandGroupV1::initializeData(RMACSessionV1 *session, mc_cmd_grp_opts_t options)
{
    groupHandle = 0;
    groupOptions = options;
    groupIndex = 0;
    // Cleared before the session check below can throw, since the constructor's handler reads
    // groupOK to decide whether there is a group to cancel.
    groupOK = groupSubmitted = groupBeingWaitedOn = requestError = false;
    startReturn = endReturn = 0;
    groupSession = nullptr;
    requestsTable = nullptr;
    requestsCount = pointerRequestsCount = callbackRequestsCount = requestsCountMax = 0;
    memset(&groupLock, 0, sizeof groupLock);
    if (session == nullptr || !session->isSessionConnected())
        throw RMACNoSessionV1("RMACCommandGroupV1::RMACCommandGroupV1", __LINE__, RMAC_FILE);
    groupSession = session;
}

// Cuts the link to the session so that the destructor does not call into it. The library group is
// untouched: an unsubmitted one is still cancelled by endGroup().
void RMACCommandGroupV1::detach()
{
    groupSession = nullptr;
    groupIndex = 0;
}

// Does nothing when the group is already started. On failure groupOK stays false, startReturn
// keeps the library's code, and the same code goes into the exception.
void RMACCommandGroupV1::startGroup()
{
    traceId(kCat, kFyi, 45);
    if (!groupOK) {
        mc_sess_hndl_t session = 0;
        groupSession->getHandle(&session);
        startReturn = mc_start_cmd_grp_1(session, groupOptions, &groupHandle);
        if (startReturn != 0) {
            traceId(kCat, kFyi, 46);
            throw RMACOperErrorV1(kCat, "RMACCommandGroupV1::startGroup", __LINE__, RMAC_FILE,
                                  "mc_start_cmd_grp", startReturn);
        }
        groupOK = true;
    }
    traceId(kCat, kFyi, 46);
}

// Cancels a started group that was not submitted. For a submitted group it changes nothing, so
// groupHandle and groupOK keep their values. If the cancel fails, both also stay as they were and
// the exception carries endReturn.
void RMACCommandGroupV1::endGroup()
{
    traceId(kCat, kFyi, 47);
    if (!groupOK) {
        traceId(kCat, kFyi, 48);
        throw RMACGroupNotStartedV1("RMACCommandGroupV1::endGroup", __LINE__, RMAC_FILE);
    }
    if (!groupSubmitted) {
        endReturn = mc_cancel_cmd_grp_1(groupHandle);
        if (endReturn != 0) {
            traceId(kCat, kFyi, 48);
            throw RMACOperErrorV1(kCat, "RMACCommandGroupV1::endGroup", __LINE__, RMAC_FILE,
                                  "mc_cancel_cmd_grp", endReturn);
        }
        groupHandle = 0;
        groupOK = false;
    }
    traceId(kCat, kFyi, 48);
}

// Both return the pthread code, 0 on success, and do not throw.
int RMACCommandGroupV1::lock() { return pthread_mutex_lock(&groupLock); }
int RMACCommandGroupV1::unlock() { return pthread_mutex_unlock(&groupLock); }

// Stores the handle whatever the result. On false the group is not started or has been cancelled,
// and the stored value is not a usable handle.
bool RMACCommandGroupV1::getHandle(void **handle)
{
    *handle = reinterpret_cast<void *>(static_cast<uintptr_t>(groupHandle));
    return groupOK;
}

mc_cmdgrp_hndl_t RMACCommandGroupV1::getHandle() { return groupHandle; }
void RMACCommandGroupV1::setIndex(unsigned int index) { groupIndex = index; }
unsigned int RMACCommandGroupV1::getIndex() { return groupIndex; }
// Stays true after a submission; use isGroupSubmitted() to tell an open group from a sent one.
bool RMACCommandGroupV1::isGroupOK() { return groupOK; }
bool RMACCommandGroupV1::isGroupEmpty() { return requestsCount == 0; }
bool RMACCommandGroupV1::isGroupSubmitted() { return groupSubmitted; }
bool RMACCommandGroupV1::isGroupBeingWaitedOn() { return groupBeingWaitedOn; }
zt_uint32_t RMACCommandGroupV1::numberOfCommands() { return requestsCount; }
zt_uint32_t RMACCommandGroupV1::numberOfPointerRequests() { return pointerRequestsCount; }
zt_uint32_t RMACCommandGroupV1::numberOfCallbackRequests() { return callbackRequestsCount; }

void RMACCommandGroupV1::submittingGroup(bool waited)
{
    groupSubmitted = true;
    groupBeingWaitedOn = waited;
}

// Lets each request in the table process its response and returns how many reported nonzero. With
// callback requests alone, pointerRequestsCount is 0, so the loop is skipped and the result is 0.
// Otherwise the loop visits callback requests too.
zt_int32_t RMACCommandGroupV1::processResponse()
{
    RMACCommandGroupV1 *self = this;
    traceData(kCat, kFyi, 49, 3, &self, static_cast<int>(sizeof self), &requestsCount, 4,
              &pointerRequestsCount, 4);
    zt_int32_t failed = 0;
    if (pointerRequestsCount != 0)
        for (zt_uint32_t i = 0; i < requestsCount; ++i)
            if (requestsTable[i]->processResponse() != 0)
                failed += 1;
    traceInt(kCat, kFyi, 50, failed);
    return failed;
}

// Appends the request and returns the new count, keeping requestsCount equal to
// callbackRequestsCount plus pointerRequestsCount. A request that has both a callback and a
// response counts as a callback request.
zt_int32_t RMACCommandGroupV1::addToRequestTable(RMACRequestRootV1 *request)
{
    // Both start at 0, so the first request allocates 8 slots; the ninth finds 8 <= 8, moves to 16
    // slots and copies 8 pointers. The old array is freed only after the copy, so a failed
    // allocation leaves the table intact.
    if (requestsCountMax <= requestsCount) {
        auto table = new (std::nothrow) RMACRequestRootV1 *[requestsCountMax + kRequestSlots];
        if (table == nullptr)
            throw RMACOperErrorV1(kCat, "RMACCommandGroupV1::addToRequestTable", __LINE__,
                                  RMAC_FILE, "new", 0);
        for (zt_uint32_t i = 0; i < requestsCount; ++i)
            table[i] = requestsTable[i];
        delete[] requestsTable;
        requestsTable = table;
        requestsCountMax += kRequestSlots;
    }
    // Stored and counted before it is classified; the last branch below takes the count back, and
    // the next request then reuses the slot.
    requestsTable[requestsCount++] = request;
    if (request->haveCallback())
        callbackRequestsCount += 1;
    else if (request->haveResponse())
        pointerRequestsCount += 1;
    else {
        // Not entered: it would break the sums of the two counts.
        requestsCount -= 1;
        traceInconsistency("RMACCommandGroupV1::addToRequestTable", __LINE__, 7);
    }
    return static_cast<zt_int32_t>(requestsCount);
}

// Appends a request whose answer goes to a callback. A nonzero result from executeRequest() does
// not throw: it sets requestError and keeps the request out of the table. Both pointers are
// dereferenced unchecked, so neither may be null.
void RMACCommandGroupV1::submitRequest(RMACRequestRootV1 *request, RMACCallbackBaseV1 *callback)
{
    traceData(kCat, kFyi, 51, 2, &request, static_cast<int>(sizeof request), &callback,
              static_cast<int>(sizeof callback));
    try {
        if (!isGroupOK())
            throw RMACGroupNotStartedV1("RMACCommandGroupV1::submitRequest", __LINE__, RMAC_FILE);
        request->setGroup(this);
        callback->setGroup(this);
        if (request->executeRequest(this, callback) == 0)
            addToRequestTable(request);
        else
            requestError = true;
    } catch (...) {
        traceId(kCat, kFyi, 52);
        throw;
    }
    traceId(kCat, kFyi, 52);
}

void RMACCommandGroupV1::submitRequest(RMACRequestRootV1 *request, RMACResponseBaseV1 *response)
{
    traceData(kCat, kFyi, 53, 2, &request, static_cast<int>(sizeof request), &response,
              static_cast<int>(sizeof response));
    try {
        if (!isGroupOK())
            throw RMACGroupNotStartedV1("RMACCommandGroupV1::submitRequest", __LINE__, RMAC_FILE);
        // Request and response are tied to this group before the request executes, as in the
        // callback overload.
        request->setGroup(this);
        response->setGroup(this);
        if (request->executeRequest(this, response) == 0)
            addToRequestTable(request);
        else
            requestError = true;
    } catch (...) {
        traceId(kCat, kFyi, 54);
        throw;
    }
    traceId(kCat, kFyi, 54);
}

void RMACCommandGroupV1::send(RMACCompletionCallbackV1 *callback)
{
    traceData(kCat, kFyi, 55, 2, &callback, static_cast<int>(sizeof callback), &groupHandle,
              static_cast<int>(sizeof groupHandle));
    // The callback gets its index and group, and the flags are set, before the send, so they are
    // in place whenever the completion stub runs.
    callback->setGroupIndex(groupIndex);
    callback->setGroup(this);
    submittingGroup(false);
    const int rc = mc_send_cmd_grp_1(groupHandle, &RMACStubCompletionCallback,
                                     static_cast<RMACCallbackBaseV1 *>(callback));
    if (rc != 0) {
        // With the flags cleared, the destructor cancels this group instead of reporting it as
        // finished.
        if (rc == kEmptyGroup || rc == kNoCallback)
            groupSubmitted = groupBeingWaitedOn = false; // the library kept the group
        traceId(kCat, kFyi, 56);
        throw RMACOperErrorV1(kCat, "RMACCommandGroupV1::send", __LINE__, RMAC_FILE,
                              "mc_send_cmd_grp", rc);
    }
    traceId(kCat, kFyi, 56);
}

// Sends the group and, only when the library returns 0, processes the responses before returning.
// The number of failed requests is dropped here, so callers must look at the individual responses.
void RMACCommandGroupV1::sendAndWait()
{
    traceData(kCat, kFyi, 57, 1, &groupHandle, static_cast<int>(sizeof groupHandle));
    submittingGroup(true);
    const int rc = mc_send_cmd_grp_wait_1(groupHandle);
    if (rc != 0) {
        traceId(kCat, kFyi, 58);
        throw RMACOperErrorV1(kCat, "RMACCommandGroupV1::sendAndWait", __LINE__, RMAC_FILE,
                              "mc_send_cmd_grp_wait", rc);
    }
    processResponse();
    traceId(kCat, kFyi, 58);
}
