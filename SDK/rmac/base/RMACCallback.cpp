// The callback base, the completion callback of a group sent without waiting, the command
// callbacks and the stubs the client library calls.
#include <exception>
#include <stdexcept>
#include <type_traits>

#include <RMACCallback.h>
#include <RMACCommandGroup.h>
#include <RMACRequest.h>
#include <RMACSession.h>

#include <RMACExceptions.h>
#include <RMACResponse.h>

#include "rmac_internal.h"

using namespace rmaci;

namespace {

constexpr unsigned int kCat = RMACTrace::RMAC_TRACE_CATEGORY_CALLBACK;
constexpr unsigned int kFyi = RMACTrace::RMAC_TRACE_LEVEL_FYI;
constexpr unsigned int kErr = RMACTrace::RMAC_TRACE_LEVEL_ERROR;

// Trace ids of a callback kind: its stub's entry, exit, rejected argument and other
// session; its handleCallback's entry and exit; its constructor's and destructor's entry
// and exit. The completion callback's and the event stub's are fixed; the others lie at
// 800 + 10 k, k the kind's place among the command callbacks.
struct CallbackIds {
    // The constants below fill these fields by position, so the order here decides which id each
    // record carries.
    unsigned int stubIn, stubOut, rejected, otherSession, handleIn, handleOut, ctorIn, ctorOut,
        dtorIn, dtorOut;
};
constexpr CallbackIds kCompletionIds{61, 62, 59, 60, 63, 64, 65, 66, 67, 68};
constexpr unsigned int kBaseCtorIn = 75, kBaseCtorOut = 76, kBaseDtorIn = 77, kBaseDtorOut = 78;

// Numbers the kinds from 0 in list order, the commands first and the queries after them. Trace ids
// are computed from these numbers, so a kind inserted before others moves the ids of all that
// follow.
enum : unsigned int {
#define RMAC_KIND(Name, Response, Record, Stub) k##Name,
    RMAC_COMMAND_CALLBACKS(RMAC_KIND) RMAC_QUERY_CALLBACKS(RMAC_KIND)
#undef RMAC_KIND
};

// Gives each kind a block of ten ids, one per field: k = 3 yields 830 for the stub's entry, 834
// for handleCallback's entry and 839 for the destructor's exit. An eleventh field would run into
// the block of the next kind.
constexpr CallbackIds idsOf(unsigned int k)
{
    const unsigned int b = 800 + 10 * k;
    if (k == kRMACEventCallbackV1) // the event stub's records keep their own ids
        return CallbackIds{71, 72, 73, 74, b + 4, b + 5, b + 6, b + 7, b + 8, b + 9};
    return CallbackIds{b, b + 1, b + 2, b + 3, b + 4, b + 5, b + 6, b + 7, b + 8, b + 9};
}

// The ids by callback class. The general form holds only zeros; the lists below specialise it for
// each kind, and this must come before the templates are used with that kind. A class in neither
// list would trace under id 0.
template <class Callback>
constexpr CallbackIds kIds = CallbackIds{};
#define RMAC_IDS(Name, Response, Record, Stub)                                               \
    template <>                                                                              \
    constexpr CallbackIds kIds<Name> = idsOf(k##Name);
RMAC_COMMAND_CALLBACKS(RMAC_IDS)
RMAC_QUERY_CALLBACKS(RMAC_IDS)
#undef RMAC_IDS

void traceObject(unsigned int id, const void *object)
{
    // Takes the address of the parameter, so the record holds the object's address and none of its
    // contents.
    traceData(kCat, kFyi, id, 1, &object, static_cast<int>(sizeof object));
}

// The record shows three pointer-sized values in this order: session, record, argument. They are
// logged as addresses and not followed, so this can run before the argument has been checked.
void traceStubEntry(unsigned int id, mc_sess_hndl_t session, const void *record,
                    const void *argument)
{
    traceData(kCat, kFyi, id, 3, &session, static_cast<int>(sizeof session), &record,
              static_cast<int>(sizeof record), &argument, static_cast<int>(sizeof argument));
}

// An exception from a program's handleCallback: recorded as an error, then dropped, since
// nothing may unwind into the client library's dispatch.
void traceDropped(std::exception *e)
{
    // Stands in when something other than a std::exception was thrown, for which e is null.
    std::runtime_error unknown("unknown");
    // Both branches are lvalues and the result is a reference to std::exception, so the mapping
    // still sees the real type of the exception and not a sliced copy.
    cu_error_t *error = RMACMapExceptionToErrorV1(e != nullptr ? *e : unknown);
    traceError(kCat, RMAC_TRACE_ID_NONE, "RMACStubCallback", __LINE__, RMAC_FILE, &error);
    // The mapping made this error block for us. It is released only after traceError has read it.
    cu_rel_error_1(error);
}

template <class Callback>
void handleDropping(Callback *callback, RMACResponseBaseV1 *response)
{
    // The result of handleCallback is discarded, so a return of -1 has no effect on the stub. The
    // second handler is needed for values such as a thrown int, which the first does not match.
    try {
        callback->handleCallback(response);
    } catch (std::exception &e) {
        traceDropped(&e);
    } catch (...) {
        traceDropped(nullptr);
    }
}

// The callback object a stub was given, when it is of the kind and bound to the session
// that delivers; otherwise the answer is traced and dropped.
template <class Callback>
Callback *callbackFor(const CallbackIds &ids, mc_sess_hndl_t session, void *argument)
{
    // A void pointer can only be cast back to the type it was made from, so the argument has to be
    // registered as an RMACCallbackBaseV1 pointer and still be alive on delivery. The dynamic_cast
    // then settles the kind and gives null for a different one.
    auto base = static_cast<RMACCallbackBaseV1 *>(argument);
    auto callback = base != nullptr ? dynamic_cast<Callback *>(base) : nullptr;
    if (callback == nullptr) {
        // A null argument and an object of another kind both end here. The record is logged as
        // null because this function is not given it; the stub's entry record has it.
        traceStubEntry(ids.rejected, session, nullptr, argument);
        return nullptr;
    }
    // The handle compared is the copy taken when the callback was bound. An unbound callback holds
    // 0 and so does not match a delivering session whose handle is not 0.
    if (callback->getSessionHandle() != session) {
        const mc_sess_hndl_t bound = callback->getSessionHandle();
        traceData(kCat, kErr, ids.otherSession, 2, &session, static_cast<int>(sizeof session),
                  &bound, static_cast<int>(sizeof bound));
        // The caller cannot tell this from a wrong kind, and need not: either way it must dispose
        // of the record itself.
        return nullptr;
    }
    return callback;
}

// A command stub: the response object of the kind over the record (which it then owns),
// the callback's handleCallback, the response object's destruction. A dropped record is
// freed, since the library handed it over.
// The response object of a kind over one record: the record alone (the single-record
// classes), with the count 1 (the array classes), and the callback's attribute flags (the
// two query classes).
template <class Response, class Record, class Callback>
RMACResponseBaseV1 *responseFor(Record *record, Callback *callback)
{
    // The longest constructor is tried first: a class that also accepted fewer arguments would
    // otherwise lose its attribute flags. The branches not chosen are discarded at compile time,
    // so a callback's flags are read only for classes that take them.
    if constexpr (std::is_constructible_v<Response, Record *, unsigned int, bool, bool>)
        return new Response(record, 1, callback->getPersistentAttributes(),
                            callback->getDynamicAttributes());
    else if constexpr (std::is_constructible_v<Response, Record *, unsigned int>)
        return new Response(record, 1);
    else
        return new Response(record);
}

// Record is deduced from the stub's argument, so a stub names only Callback and Response. Until
// the response object exists, the record is this function's to free; afterwards it goes with the
// response.
template <class Callback, class Response, class Record>
void runStub(mc_sess_hndl_t session, Record *record, void *argument)
{
    const CallbackIds &ids = kIds<Callback>;
    traceStubEntry(ids.stubIn, session, record, argument);
    Callback *callback = callbackFor<Callback>(ids, session, argument);
    if (callback == nullptr) {
        // No response object was made, so nobody else would free the record. A delivery may also
        // come without one.
        if (record != nullptr)
            mc_free_response_1(record);
        return;
    }
    RMACResponseBaseV1 *response = nullptr;
    try {
        // A constructor that throws leaves no response object to own the record, so the handler
        // traces the exception, frees the record and returns without calling handleCallback.
        response = responseFor<Response>(record, callback);
    } catch (std::exception &e) {
        traceDropped(&e);
        mc_free_response_1(record);
        return;
    }
    handleDropping(callback, response);
    // Reached even when handleCallback threw, since handleDropping lets nothing out. The response
    // and its record end here, so a callback must copy whatever it wants to keep.
    delete response;
    // Written only after handleCallback was run. An entry record with no exit record therefore
    // marks a delivery that was rejected or had no response object.
    traceObject(ids.stubOut, callback);
}

// The inherited handleCallback: the response object's processResponse when it is of the
// kind.
template <class Response>
zt_int32_t handleAs(const CallbackIds &ids, const void *callback, RMACResponseBaseV1 *response)
{
    traceData(kCat, kFyi, ids.handleIn, 2, &callback, static_cast<int>(sizeof callback),
              &response, static_cast<int>(sizeof response));
    // A null response and one of another kind both give -1. That outcome uses the exit id too, but
    // at the error level, so it shows up even where only errors are traced.
    auto typed = response != nullptr ? dynamic_cast<Response *>(response) : nullptr;
    if (typed == nullptr) {
        traceInt(kCat, kErr, ids.handleOut, -1);
        return -1;
    }
    const zt_int32_t result = typed->processResponse();
    traceInt(kCat, kFyi, ids.handleOut, result);
    return result;
}

} // namespace

// Leaves the callback unbound with handle 0. It needs setSession before callbackFor can match it
// to a session.
RMACCallbackBaseV1::RMACCallbackBaseV1()
    : session(nullptr), sessionHandle(0), groupIndex(0), group(nullptr), request(nullptr)
{
    traceObject(kBaseCtorIn, this);
    traceObject(kBaseCtorOut, this);
}

RMACCallbackBaseV1::RMACCallbackBaseV1(RMACSessionV1 *s)
    : session(s), sessionHandle(0), groupIndex(0), group(nullptr), request(nullptr)
{
    traceObject(kBaseCtorIn, this);
    // Keeps a copy of the handle, which callbackFor later compares with the delivering session. s
    // is used unchecked, so it must not be null here; setSession does accept null.
    s->getHandle(&sessionHandle);
    traceObject(kBaseCtorOut, this);
}

RMACCallbackBaseV1::~RMACCallbackBaseV1()
{
    traceObject(kBaseDtorIn, this);
    traceObject(kBaseDtorOut, this);
}
void RMACCallbackBaseV1::setRequest(RMACRequestRootV1 *r) { request = r; }
RMACRequestRootV1 *RMACCallbackBaseV1::getRequest() { return request; }
// The answers for kinds without attribute flags. The query callbacks replace both with the flags
// that their own setRequest copies from the request, and responseFor passes those on to the
// response.
bool RMACCallbackBaseV1::getPersistentAttributes() { return false; }
bool RMACCallbackBaseV1::getDynamicAttributes() { return false; }

void RMACCallbackBaseV1::setSession(RMACSessionV1 *s)
{
    session = s;
    // Cleared first, so that unbinding with null leaves 0 and not the handle of the former
    // session.
    sessionHandle = 0;
    if (s != nullptr)
        s->getHandle(&sessionHandle);
}

RMACSessionV1 *RMACCallbackBaseV1::getSession() { return session; }
mc_sess_hndl_t RMACCallbackBaseV1::getSessionHandle() { return sessionHandle; }
bool RMACCallbackBaseV1::haveSession() { return session != nullptr; }
// Compares addresses only. With no session set, a null s counts as equal and gives true.
bool RMACCallbackBaseV1::areWeSessionOwner(RMACSessionV1 *s) { return s == session; }
SessionCommandGroup_t RMACCallbackBaseV1::getGroupIndex() { return groupIndex; }
void RMACCallbackBaseV1::setGroupIndex(unsigned int index) { groupIndex = index; }
RMACCommandGroupV1 *RMACCallbackBaseV1::getGroup() { return group; }
void RMACCallbackBaseV1::setGroup(RMACCommandGroupV1 *g) { group = g; }
bool RMACCallbackBaseV1::haveRequest() { return request != nullptr; }

RMACCompletionCallbackV1::RMACCompletionCallbackV1() : errorCode(0), errorBlock(nullptr)
{
    traceObject(kCompletionIds.ctorIn, this);
    traceObject(kCompletionIds.ctorOut, this);
}

RMACCompletionCallbackV1::RMACCompletionCallbackV1(RMACSessionV1 *s)
    : RMACCallbackBaseV1(s), errorCode(0), errorBlock(nullptr)
{
    traceObject(kCompletionIds.ctorIn, this);
    traceObject(kCompletionIds.ctorOut, this);
}

RMACCompletionCallbackV1::RMACCompletionCallbackV1(RMACSessionV1 *s, unsigned int index)
    : RMACCallbackBaseV1(s), errorCode(0), errorBlock(nullptr)
{
    // The index is only traced: the group sets it on sending.
    traceData(kCat, kFyi, kCompletionIds.ctorIn, 2, &s, static_cast<int>(sizeof s), &index,
              static_cast<int>(sizeof index));
    traceObject(kCompletionIds.ctorOut, this);
}

RMACCompletionCallbackV1::~RMACCompletionCallbackV1()
{
    traceObject(kCompletionIds.dtorIn, this);
    // The callback owns the error block, so pointers obtained from getErrorBlock or setErrorCode
    // end with it.
    if (errorBlock != nullptr)
        cu_rel_error_1(errorBlock);
    errorBlock = nullptr;
    errorCode = 0;
    traceObject(kCompletionIds.dtorOut, this);
}

// The response is ignored, as a completion brings none: the stub passes null. The work lies in the
// group, which finds the error code already stored by then. Without a group nothing happens, and
// the result is 0 either way.
zt_int32_t RMACCompletionCallbackV1::handleCallback(RMACResponseBaseV1 *)
{
    traceObject(kCompletionIds.handleIn, this);
    if (group != nullptr)
        group->processResponse();
    traceObject(kCompletionIds.handleOut, this);
    return 0;
}

// For a code other than 0 the current error information is fetched at once, so this must run
// before another call replaces it. Code 0 stores the code and leaves the block as it is. The
// returned block still belongs to the callback.
cu_error_t *RMACCompletionCallbackV1::setErrorCode(int code)
{
    errorCode = code;
    if (code != 0) {
        if (errorBlock != nullptr)
            cu_rel_error_1(errorBlock);
        // Reset before the fetch, so the member cannot keep pointing at the released block if no
        // new one is delivered.
        errorBlock = nullptr;
        cu_get_error_1(&errorBlock);
    }
    return errorBlock;
}

zt_int32_t RMACCompletionCallbackV1::getErrorCode() { return errorCode; }
// The caller must not release this block, since the destructor and the next failing setErrorCode
// do.
cu_error_t *RMACCompletionCallbackV1::getErrorBlock() { return errorBlock; }
bool RMACCompletionCallbackV1::haveErrorCode() { return errorCode != 0; }

// ---- The command callbacks ----------------------------------------------------------------

#define RMAC_DEFINE_CALLBACK(Name, Response, Record, Stub)                                         \
    Name::Name()                                                                             \
    {                                                                                        \
        traceObject(kIds<Name>.ctorIn, this);                                                \
        traceObject(kIds<Name>.ctorOut, this);                                               \
    }                                                                                        \
    Name::~Name()                                                                            \
    {                                                                                        \
        traceObject(kIds<Name>.dtorIn, this);                                                \
        traceObject(kIds<Name>.dtorOut, this);                                               \
    }                                                                                        \
    zt_int32_t Name::handleCallback(RMACResponseBaseV1 *r)                                   \
    {                                                                                        \
        return handleAs<Response>(kIds<Name>, this, r);                                      \
    }
// Gives the kinds of both lists their constructor, destructor and inherited handleCallback. These
// constructors take no session, so each object starts unbound. A class that overrides
// handleCallback bypasses handleAs, its two trace records and the automatic processResponse.
RMAC_COMMAND_CALLBACKS(RMAC_DEFINE_CALLBACK)
RMAC_QUERY_CALLBACKS(RMAC_DEFINE_CALLBACK)
#undef RMAC_DEFINE_CALLBACK

#define RMAC_DEFINE_QUERY_CALLBACK(Name, Response, Record, Stub)                                   \
    void Name::setRequest(RMACRequestRootV1 *r)                                              \
    {                                                                                        \
        request = r;                                                                         \
        gettingPersistentAttributes = r != nullptr && r->getPersistentAttributes();          \
        gettingDynamicAttributes = r != nullptr && r->getDynamicAttributes();                \
    }                                                                                        \
    bool Name::getPersistentAttributes() { return gettingPersistentAttributes; }             \
    bool Name::getDynamicAttributes() { return gettingDynamicAttributes; }
RMAC_QUERY_CALLBACKS(RMAC_DEFINE_QUERY_CALLBACK)
#undef RMAC_DEFINE_QUERY_CALLBACK

// ---- The stubs ----------------------------------------------------------------------------

extern "C" void RMACStubCompletionCallback(mc_sess_hndl_t session, int code, void *argument)
{
    // Written out here because traceStubEntry logs a record pointer in second place, while this
    // stub has an int, logged with its own size.
    traceData(kCat, kFyi, kCompletionIds.stubIn, 3, &session, static_cast<int>(sizeof session),
              &code, static_cast<int>(sizeof code), &argument, static_cast<int>(sizeof argument));
    // Unlike in runStub there is no record to free, so a rejected completion simply returns.
    auto callback = callbackFor<RMACCompletionCallbackV1>(kCompletionIds, session, argument);
    if (callback == nullptr)
        return;
    // Has to come before handleCallback, because the group's processResponse runs inside it and
    // the code must be in place by then.
    callback->setErrorCode(code);
    handleDropping(callback, nullptr);
    traceObject(kCompletionIds.stubOut, callback);
}

// Every command stub, from the header's lists.
#define RMAC_DEFINE_STUB(Name, Response, Record, Stub)                                       \
    extern "C" void Stub(mc_sess_hndl_t session, Record *record, void *argument)             \
    {                                                                                        \
        runStub<Name, Response>(session, record, argument);                                  \
    }
// Each kind gets one function with C linkage, as the client library calls it through a plain
// function pointer. The record type in its signature is what runStub deduces Record from.
RMAC_COMMAND_CALLBACKS(RMAC_DEFINE_STUB)
RMAC_QUERY_CALLBACKS(RMAC_DEFINE_STUB)
#undef RMAC_DEFINE_STUB
