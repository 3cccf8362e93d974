// The callback base and the completion callback of a group sent without waiting.
#include <RMACCallback.h>
#include <RMACCommandGroup.h>
#include <RMACRequest.h>
#include <RMACSession.h>

#include "rmac_internal.h"

using namespace rmaci;

namespace {
constexpr unsigned int kCat = RMACTrace::RMAC_TRACE_CATEGORY_CALLBACK;
constexpr unsigned int kFyi = RMACTrace::RMAC_TRACE_LEVEL_FYI;
} // namespace

RMACCallbackBaseV1::RMACCallbackBaseV1()
    : session(nullptr), sessionHandle(0), groupIndex(0), group(nullptr), request(nullptr)
{
}

RMACCallbackBaseV1::RMACCallbackBaseV1(RMACSessionV1 *s)
    : session(s), sessionHandle(0), groupIndex(0), group(nullptr), request(nullptr)
{
    s->getHandle(&sessionHandle);
}

RMACCallbackBaseV1::~RMACCallbackBaseV1() = default;
void RMACCallbackBaseV1::setRequest(RMACRequestRootV1 *r) { request = r; }
RMACRequestRootV1 *RMACCallbackBaseV1::getRequest() { return request; }
bool RMACCallbackBaseV1::getPersistentAttributes() { return false; }
bool RMACCallbackBaseV1::getDynamicAttributes() { return false; }

void RMACCallbackBaseV1::setSession(RMACSessionV1 *s)
{
    session = s;
    sessionHandle = 0;
    if (s != nullptr)
        s->getHandle(&sessionHandle);
}

RMACSessionV1 *RMACCallbackBaseV1::getSession() { return session; }
mc_sess_hndl_t RMACCallbackBaseV1::getSessionHandle() { return sessionHandle; }
bool RMACCallbackBaseV1::haveSession() { return session != nullptr; }
bool RMACCallbackBaseV1::areWeSessionOwner(RMACSessionV1 *s) { return s == session; }
SessionCommandGroup_t RMACCallbackBaseV1::getGroupIndex() { return groupIndex; }
void RMACCallbackBaseV1::setGroupIndex(unsigned int index) { groupIndex = index; }
RMACCommandGroupV1 *RMACCallbackBaseV1::getGroup() { return group; }
void RMACCallbackBaseV1::setGroup(RMACCommandGroupV1 *g) { group = g; }
bool RMACCallbackBaseV1::haveRequest() { return request != nullptr; }

RMACCompletionCallbackV1::RMACCompletionCallbackV1() : errorCode(0), errorBlock(nullptr) {}

RMACCompletionCallbackV1::RMACCompletionCallbackV1(RMACSessionV1 *s)
    : RMACCallbackBaseV1(s), errorCode(0), errorBlock(nullptr)
{
}

RMACCompletionCallbackV1::RMACCompletionCallbackV1(RMACSessionV1 *s, unsigned int index)
    : RMACCallbackBaseV1(s), errorCode(0), errorBlock(nullptr)
{
    traceInt(kCat, kFyi, 60, static_cast<int>(index)); // the group sets the index on sending
}

RMACCompletionCallbackV1::~RMACCompletionCallbackV1()
{
    if (errorBlock != nullptr)
        cu_rel_error_1(errorBlock);
    errorBlock = nullptr;
    errorCode = 0;
}

zt_int32_t RMACCompletionCallbackV1::handleCallback(RMACResponseBaseV1 *)
{
    if (group != nullptr)
        group->processResponse();
    return 0;
}

cu_error_t *RMACCompletionCallbackV1::setErrorCode(int code)
{
    errorCode = code;
    if (code != 0) {
        if (errorBlock != nullptr)
            cu_rel_error_1(errorBlock);
        errorBlock = nullptr;
        cu_get_error_1(&errorBlock);
    }
    return errorBlock;
}

zt_int32_t RMACCompletionCallbackV1::getErrorCode() { return errorCode; }
cu_error_t *RMACCompletionCallbackV1::getErrorBlock() { return errorBlock; }
bool RMACCompletionCallbackV1::haveErrorCode() { return errorCode != 0; }

RMACRequestRootV1::~RMACRequestRootV1() = default;

extern "C" void RMACStubCompletionCallback(mc_sess_hndl_t, int code, void *argument)
{
    auto callback = static_cast<RMACCompletionCallbackV1 *>(
        static_cast<RMACCallbackBaseV1 *>(argument));
    if (callback == nullptr)
        return;
    callback->setErrorCode(code);
    try {
        callback->handleCallback(nullptr);
    } catch (...) {
        // Nothing may unwind into the client library.
    }
}
