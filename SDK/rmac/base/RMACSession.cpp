// The session: the client library's session, its descriptor and dispatch, the table of
// command groups started on it, and the four ways of submitting a request.
#include <stdlib.h>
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

zt_int32_t RMACSessionV1::numberOfRMACSessionsConstructed = 0;
zt_int32_t RMACSessionV1::numberOfRMACSessionsDestructed = 0;

namespace {

constexpr unsigned int kCat = RMACTrace::RMAC_TRACE_CATEGORY_SESSION;
constexpr unsigned int kFyi = RMACTrace::RMAC_TRACE_LEVEL_FYI;
constexpr unsigned int kErr = RMACTrace::RMAC_TRACE_LEVEL_ERROR;
constexpr zt_int32_t kGroupSlots = 16;
constexpr int kDispatchEnded = 4; // the session was ended: a long-stay thread's normal end

// An exception on a path that must go on: recorded as an error, then dropped.
void traceDropped(std::exception &e, unsigned int line)
{
    cu_error_t *error = RMACMapExceptionToErrorV1(e);
    traceError(kCat, RMAC_TRACE_ID_NONE, "RMACSessionV1", line, RMAC_FILE, &error);
    cu_rel_error_1(error);
}

} // namespace

void RMACInitMutex(pthread_mutex_t *mutex)
{
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        throw RMACOperErrorV1(kCat, "RMACInitMutex", __LINE__, RMAC_FILE, "pthread_init_mutex", 0);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    const int rc = pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0)
        throw RMACOperErrorV1(kCat, "RMACInitMutex", __LINE__, RMAC_FILE, "pthread_init_mutex", rc);
}

RMACSessionV1::RMACSessionV1(unsigned char unused, char *host, unsigned int port,
                             mc_session_opts_t options)
{
    initializeData(unused);
    const char *shown = host != nullptr ? host : "";
    traceData(kCat, kFyi, 0, 3, shown, static_cast<int>(strlen(shown) + 1), &port,
              static_cast<int>(sizeof port), &options, static_cast<int>(sizeof options));
    bool mutexMade = false;
    try {
        RMACInitMutex(&sessionLock);
        mutexMade = true;
        sessionOpts = options;
        if (host != nullptr && host[0] != '\0') {
            const size_t n = strlen(host);
            auto block = static_cast<char *>(malloc(sizeof(zt_contact_t) + n + 1));
            if (block == nullptr)
                throw RMACOperErrorV1(kCat, "RMACSessionV1", __LINE__, RMAC_FILE, "new", 0);
            contactArray = reinterpret_cast<zt_contact_t *>(block);
            contactArray->type = ZT_CONTACT_IP;
            contactArray->point.IP_point.port = static_cast<zt_int32_t>(port);
            char *name = block + sizeof(zt_contact_t);
            memcpy(name, host, n + 1);
            contactArray->point.IP_point.name = name;
            numberOfContacts = 1;
        }
        startSession();
    } catch (...) {
        if (sessionOK) {
            try {
                endSession();
            } catch (std::exception &e) {
                traceDropped(e, __LINE__);
            }
        }
        free(contactArray);
        contactArray = nullptr;
        numberOfContacts = 0;
        if (mutexMade)
            pthread_mutex_destroy(&sessionLock);
        traceId(kCat, kFyi, 2);
        throw;
    }
    sessionOK = true;
    numberOfRMACSessionsConstructed += 1;
    RMACSessionV1 *self = this;
    traceData(kCat, kFyi, 1, 1, &self, static_cast<int>(sizeof self));
}

RMACSessionV1::~RMACSessionV1()
{
    lock();
    RMACSessionV1 *self = this;
    traceData(kCat, kFyi, 3, 1, &self, static_cast<int>(sizeof self));
    if (sessionOK) {
        try {
            freeDescriptor();
        } catch (std::exception &e) {
            traceDropped(e, __LINE__);
        }
        try {
            endSession();
        } catch (std::exception &e) {
            traceDropped(e, __LINE__);
        }
    }
    free(contactArray);
    contactArray = nullptr;
    numberOfContacts = 0;
    // Groups still entered are the program's: they outlive the table, not the session.
    for (zt_int32_t i = 1; commandGroupTable != nullptr && i < commandGroupMax; ++i)
        if (commandGroupTable[i] != nullptr)
            commandGroupTable[i]->detach();
    delete[] commandGroupTable;
    commandGroupTable = nullptr;
    commandGroupCount = commandGroupMax = 0;
    numberOfRMACSessionsDestructed += 1;
    traceData(kCat, kFyi, 5, 2, &numberOfRMACSessionsConstructed, 4,
              &numberOfRMACSessionsDestructed, 4);
    unlock();
    pthread_mutex_destroy(&sessionLock);
    traceData(kCat, kFyi, 4, 1, &self, static_cast<int>(sizeof self));
}

void RMACSessionV1::initializeData(unsigned char)
{
    sessionHandle = 0;
    sessionOpts = 0;
    startReturn = endReturn = 0;
    sessionOK = false;
    sessionDescriptor = -1;
    haveDescriptor = false;
    memset(&sessionLock, 0, sizeof sessionLock);
    longStayThreads = shortStayThreads = 0;
    contactArray = nullptr;
    numberOfContacts = 0;
    commandGroupTable = nullptr;
    commandGroupCount = commandGroupMax = 0;
    RMACTrace::initializeRMACTrace();
}

int RMACSessionV1::lock() { return pthread_mutex_lock(&sessionLock); }
int RMACSessionV1::unlock() { return pthread_mutex_unlock(&sessionLock); }

void RMACSessionV1::startSession()
{
    RMACSessionV1 *self = this;
    traceData(kCat, kFyi, 6, 1, &self, static_cast<int>(sizeof self));
    startReturn = mc_start_session_2(contactArray, numberOfContacts, sessionOpts, &sessionHandle);
    if (startReturn != 0) {
        traceId(kCat, kFyi, 8);
        RMACMapErrorToExceptionV1(kCat, "RMACSessionV1::startSession", __LINE__, RMAC_FILE,
                                  "mc_start_session", startReturn);
    }
    sessionOK = true;
    traceData(kCat, kFyi, 7, 2, &self, static_cast<int>(sizeof self), &sessionHandle,
              static_cast<int>(sizeof sessionHandle));
}

void RMACSessionV1::endSession()
{
    if (!sessionOK)
        return;
    RMACSessionV1 *self = this;
    traceData(kCat, kFyi, 9, 2, &self, static_cast<int>(sizeof self), &sessionHandle,
              static_cast<int>(sizeof sessionHandle));
    endReturn = mc_end_session_1(sessionHandle);
    sessionHandle = 0;
    sessionOK = false;
    haveDescriptor = false; // ending the session released it
    if (endReturn != 0) {
        traceInt(kCat, kFyi, 10, endReturn);
        RMACMapErrorToExceptionV1(kCat, "RMACSessionV1::endSession", __LINE__, RMAC_FILE,
                                  "mc_end_session", endReturn);
    }
    traceId(kCat, kFyi, 11);
}

bool RMACSessionV1::isSessionConnected() { return sessionOK; }

bool RMACSessionV1::getHandle(mc_sess_hndl_t *handle)
{
    *handle = sessionHandle;
    return sessionOK;
}

void RMACSessionV1::getDescriptor(int *descriptor)
{
    if (!haveDescriptor) {
        const int rc = mc_get_descriptor_1(sessionHandle, &sessionDescriptor);
        if (rc != 0)
            RMACMapErrorToExceptionV1(kCat, "RMACSessionV1::getDescriptor", __LINE__, RMAC_FILE,
                                      "mc_get_descriptor", rc);
        haveDescriptor = true;
    }
    *descriptor = sessionDescriptor;
    traceInt(kCat, kFyi, 34, sessionDescriptor);
}

void RMACSessionV1::freeDescriptor()
{
    if (!haveDescriptor)
        return;
    traceInt(kCat, kFyi, 35, sessionDescriptor);
    const int rc = mc_free_descriptor_1(sessionHandle, sessionDescriptor);
    if (rc != 0)
        RMACMapErrorToExceptionV1(kCat, "RMACSessionV1::freeDescriptor", __LINE__, RMAC_FILE,
                                  "mc_free_descriptor", rc);
    haveDescriptor = false;
}

void RMACSessionV1::dispatchAndStay()
{
    if (!sessionOK)
        throw RMACNoSessionV1("RMACSessionV1::dispatchAndStay", __LINE__, RMAC_FILE);
    longStayThreads += 1;
    traceInt(kCat, kFyi, 36, static_cast<int>(longStayThreads));
    const int rc = mc_dispatch_1(sessionHandle, MC_DISPATCH_OPTS_ASSIGN);
    longStayThreads -= 1;
    traceInt(kCat, kFyi, 37, static_cast<int>(longStayThreads));
    if (rc != 0 && rc != kDispatchEnded)
        RMACMapErrorToExceptionV1(kCat, "RMACSessionV1::dispatchAndStay", __LINE__, RMAC_FILE,
                                  "mc_dispatch", rc);
}

void RMACSessionV1::dispatchAndReturn()
{
    if (!sessionOK)
        throw RMACNoSessionV1("RMACSessionV1::dispatchAndReturn", __LINE__, RMAC_FILE);
    shortStayThreads += 1;
    traceInt(kCat, kFyi, 36, static_cast<int>(shortStayThreads));
    const int rc = mc_dispatch_1(sessionHandle, MC_DISPATCH_OPTS_WAIT);
    shortStayThreads -= 1;
    traceInt(kCat, kFyi, 38, static_cast<int>(shortStayThreads));
    if (rc != 0)
        RMACMapErrorToExceptionV1(kCat, "RMACSessionV1::dispatchAndReturn", __LINE__, RMAC_FILE,
                                  "mc_dispatch", rc);
    traceId(kCat, kFyi, 39);
}

// ---- The command-group table --------------------------------------------------------------

zt_int32_t RMACSessionV1::haveCommandGroupTable(bool grow)
{
    const bool full = commandGroupTable != nullptr && commandGroupCount == commandGroupMax - 1;
    if (commandGroupTable == nullptr && !grow)
        return 0;
    if (commandGroupTable != nullptr && (!full || !grow))
        return 1;
    const zt_int32_t oldMax = commandGroupMax;
    auto table = new (std::nothrow) RMACCommandGroupV1 *[oldMax + kGroupSlots]();
    if (table == nullptr)
        throw RMACOperErrorV1(kCat, "RMACSessionV1::haveCommandGroupTable", __LINE__, RMAC_FILE,
                              "new", 0);
    for (zt_int32_t i = 0; i < oldMax; ++i)
        table[i] = commandGroupTable[i];
    delete[] commandGroupTable;
    commandGroupTable = table;
    commandGroupMax = oldMax + kGroupSlots;
    return oldMax == 0 ? 1 : oldMax;
}

unsigned int RMACSessionV1::storeCommandGroup(RMACCommandGroupV1 *group)
{
    const zt_int32_t start = haveCommandGroupTable(true);
    for (zt_int32_t i = start; i < commandGroupMax; ++i) {
        if (commandGroupTable[i] == nullptr) {
            commandGroupTable[i] = group;
            group->setIndex(static_cast<unsigned int>(i));
            commandGroupCount += 1;
            return static_cast<unsigned int>(i);
        }
    }
    // The count said there was a free slot.
    throw RMACInternalErrorV1(kCat, "RMACSessionV1::storeCommandGroup", __LINE__, RMAC_FILE, 8);
}

RMACCommandGroupV1 *RMACSessionV1::findCommandGroup(unsigned int index, bool remove)
{
    if (commandGroupTable == nullptr || index >= static_cast<unsigned int>(commandGroupMax))
        return nullptr;
    RMACCommandGroupV1 *group = commandGroupTable[index];
    if (group == nullptr)
        return nullptr;
    if (group->getIndex() != index)
        throw RMACInternalErrorV1(kCat, "RMACSessionV1::findCommandGroup", __LINE__, RMAC_FILE, 7);
    if (remove) {
        commandGroupTable[index] = nullptr;
        commandGroupCount -= 1;
        group->setIndex(0);
        if (commandGroupCount < 0)
            throw RMACInternalErrorV1(kCat, "RMACSessionV1::findCommandGroup", __LINE__,
                                      RMAC_FILE, 8);
    }
    return group;
}

RMACCommandGroupV1 *RMACSessionV1::removeCommandGroup(unsigned int index)
{
    return findCommandGroup(index, true);
}

unsigned int RMACSessionV1::startCommandGroup(mc_cmd_grp_opts_t options)
{
    traceData(kCat, kErr, 12, 1, &options, static_cast<int>(sizeof options));
    try {
        auto group = new RMACCommandGroupV1(this, options);
        const unsigned int index = group->getIndex();
        traceInt(kCat, kErr, 15, static_cast<int>(index));
        return index;
    } catch (...) {
        traceId(kCat, kErr, 14);
        throw;
    }
}

unsigned int RMACSessionV1::startCommandGroup(RMACCommandGroupV1 *group)
{
    traceData(kCat, kErr, 13, 1, &group, static_cast<int>(sizeof group));
    try {
        unsigned int index = group->getIndex();
        if (index == 0)
            index = storeCommandGroup(group);
        else if (commandGroupTable == nullptr ||
                 index >= static_cast<unsigned int>(commandGroupMax) ||
                 commandGroupTable[index] != group)
            throw RMACInternalErrorV1(kCat, "RMACSessionV1::startCommandGroup", __LINE__,
                                      RMAC_FILE, 7);
        traceInt(kCat, kErr, 15, static_cast<int>(index));
        return index;
    } catch (...) {
        traceId(kCat, kErr, 14);
        throw;
    }
}

bool RMACSessionV1::cancelCommandGroup(unsigned int index)
{
    traceInt(kCat, kFyi, 16, static_cast<int>(index));
    bool result = true;
    try {
        delete removeCommandGroup(index);
    } catch (...) {
        result = false;
    }
    traceInt(kCat, kFyi, 16, result);
    return result;
}

bool RMACSessionV1::cancelCommandGroup(RMACCommandGroupV1 *group, unsigned int index)
{
    traceData(kCat, kFyi, 17, 2, &group, static_cast<int>(sizeof group), &index,
              static_cast<int>(sizeof index));
    bool result = false;
    if (commandGroupTable != nullptr && index < static_cast<unsigned int>(commandGroupMax) &&
        commandGroupTable[index] == group) {
        removeCommandGroup(index);
        result = true;
    }
    traceInt(kCat, kFyi, 16, result);
    return result;
}

void RMACSessionV1::finishedCommandGroup(unsigned int index, bool destroy)
{
    traceData(kCat, kFyi, 19, 2, &index, static_cast<int>(sizeof index), &destroy,
              static_cast<int>(sizeof destroy));
    try {
        RMACCommandGroupV1 *group = removeCommandGroup(index);
        if (destroy)
            delete group;
    } catch (...) {
        traceId(kCat, kFyi, 20);
        throw;
    }
    traceId(kCat, kFyi, 21);
}

void RMACSessionV1::sendCommandGroup(unsigned int index, RMACCompletionCallbackV1 *callback)
{
    traceData(kCat, kFyi, 22, 2, &index, static_cast<int>(sizeof index), &callback,
              static_cast<int>(sizeof callback));
    try {
        RMACCommandGroupV1 *group = findCommandGroup(index, false);
        if (group == nullptr)
            throw RMACNoGroupV1("RMACSessionV1::sendCommandGroup", __LINE__, RMAC_FILE);
        // Bound afresh: the completion stub compares the handle, which a restarted session
        // has changed.
        callback->setSession(this);
        group->send(callback);
    } catch (...) {
        traceId(kCat, kFyi, 23);
        throw;
    }
    traceId(kCat, kFyi, 24);
}

void RMACSessionV1::sendAndWaitOnCommandGroup(unsigned int index)
{
    traceInt(kCat, kFyi, 25, static_cast<int>(index));
    try {
        RMACCommandGroupV1 *group = findCommandGroup(index, false);
        if (group == nullptr)
            throw RMACNoGroupV1("RMACSessionV1::sendAndWaitOnCommandGroup", __LINE__, RMAC_FILE);
        group->sendAndWait();
    } catch (...) {
        traceId(kCat, kFyi, 26);
        throw;
    }
    traceId(kCat, kFyi, 27);
}

// ---- Requests -----------------------------------------------------------------------------

void RMACSessionV1::submitRequest(RMACRequestRootV1 *request, RMACCallbackBaseV1 *callback)
{
    traceData(kCat, kFyi, 28, 2, &request, static_cast<int>(sizeof request), &callback,
              static_cast<int>(sizeof callback));
    try {
        if (!sessionOK)
            throw RMACNoSessionV1("RMACSessionV1::submitRequest", __LINE__, RMAC_FILE);
        request->setSession(this);
        callback->setSession(this);
        request->executeRequest(this, callback);
    } catch (...) {
        traceId(kCat, kFyi, 32);
        throw;
    }
    traceId(kCat, kFyi, 33);
}

void RMACSessionV1::submitRequest(RMACRequestRootV1 *request, RMACResponseBaseV1 *response)
{
    traceData(kCat, kFyi, 28, 2, &request, static_cast<int>(sizeof request), &response,
              static_cast<int>(sizeof response));
    try {
        if (!sessionOK)
            throw RMACNoSessionV1("RMACSessionV1::submitRequest", __LINE__, RMAC_FILE);
        request->setSession(this);
        response->setSession(this);
        request->executeRequest(this, response);
        request->processResponse();
    } catch (...) {
        traceId(kCat, kFyi, 32);
        throw;
    }
    traceId(kCat, kFyi, 33);
}

RMACCommandGroupV1 *RMACSessionV1::groupFor(unsigned int index)
{
    if (!sessionOK)
        throw RMACNoSessionV1("RMACSessionV1::submitRequest", __LINE__, RMAC_FILE);
    RMACCommandGroupV1 *group = findCommandGroup(index, false);
    if (group == nullptr)
        throw RMACNoGroupV1("RMACSessionV1::submitRequest", __LINE__, RMAC_FILE);
    return group;
}

void RMACSessionV1::submitRequest(unsigned int index, RMACRequestRootV1 *request,
                                  RMACCallbackBaseV1 *callback)
{
    traceData(kCat, kFyi, 28, 3, &index, static_cast<int>(sizeof index), &request,
              static_cast<int>(sizeof request), &callback, static_cast<int>(sizeof callback));
    try {
        RMACCommandGroupV1 *group = groupFor(index);
        request->setSession(this);
        callback->setSession(this);
        group->submitRequest(request, callback);
    } catch (...) {
        traceId(kCat, kFyi, 32);
        throw;
    }
    traceId(kCat, kFyi, 33);
}

void RMACSessionV1::submitRequest(unsigned int index, RMACRequestRootV1 *request,
                                  RMACResponseBaseV1 *response)
{
    traceData(kCat, kFyi, 28, 3, &index, static_cast<int>(sizeof index), &request,
              static_cast<int>(sizeof request), &response, static_cast<int>(sizeof response));
    try {
        RMACCommandGroupV1 *group = groupFor(index);
        request->setSession(this);
        response->setSession(this);
        group->submitRequest(request, response);
    } catch (...) {
        traceId(kCat, kFyi, 32);
        throw;
    }
    traceId(kCat, kFyi, 33);
}
