// Response objects: the storage the client library writes its answer into, the held
// answer's release, the error summary and the processing loops of the 24 classes.
#include <RMACRequest.h>
#include <RMACResponse.h>

#include "rmac_internal.h"

using namespace rmaci;

namespace {

constexpr unsigned int kCat = RMACTrace::RMAC_TRACE_CATEGORY_RESPONSE;
constexpr unsigned int kFyi = RMACTrace::RMAC_TRACE_LEVEL_FYI;

// The record points of one class: constructor entry and exit, destructor entry and exit,
// processing entry, one per element, each element's result, processing exit.
struct TraceIds {
    unsigned int base;
    unsigned int at(unsigned int point) const { return base + point; }
};
enum : unsigned int { kCtorIn, kCtorOut, kDtorIn, kDtorOut, kProcIn, kElement, kResult, kProcOut };

void traceObject(unsigned int id, const void *object)
{
    traceData(kCat, kFyi, id, 1, &object, static_cast<int>(sizeof object));
}

void traceAnswer(unsigned int id, const void *object, const void *answer, zt_uint32_t count)
{
    traceData(kCat, kFyi, id, 3, &object, static_cast<int>(sizeof object), &answer,
              static_cast<int>(sizeof answer), &count, static_cast<int>(sizeof count));
}

// One element: its index and error number.
void traceElement(unsigned int id, unsigned int index, const mc_errnum_t *error)
{
    const zt_uint32_t number = error->mc_errnum;
    traceData(kCat, kFyi, id, 2, &index, static_cast<int>(sizeof index), &number,
              static_cast<int>(sizeof number));
}

template <class Record>
zt_int32_t processArray(RMACResponseBaseV1 *self, Record *records, zt_uint32_t count,
                        TraceIds ids)
{
    traceAnswer(ids.at(kProcIn), self, records, count);
    zt_int32_t result = 0;
    for (zt_uint32_t i = 0; i < count; ++i) {
        result = self->processIndividualResponse(&records[i], i, nullptr);
        traceInt(kCat, kFyi, ids.at(kResult), result);
    }
    traceInt(kCat, kFyi, ids.at(kProcOut), result);
    return result;
}

zt_int32_t individual(void *record, unsigned int index, TraceIds ids)
{
    if (record != nullptr)
        traceElement(ids.at(kElement), index, static_cast<const mc_errnum_t *>(record));
    return 0;
}

} // namespace

// ---- The base -----------------------------------------------------------------------------

RMACResponseBaseV1::RMACResponseBaseV1()
    : responsePointer(nullptr), responseUint32(0), responseInt32(0), session(nullptr),
      group(nullptr), callback(nullptr), request(nullptr), checkedForError(false), errorCode(0),
      errorDIZ(nullptr)
{
    traceObject(134, this);
    traceObject(135, this);
}

RMACResponseBaseV1::~RMACResponseBaseV1()
{
    traceObject(136, this);
    traceObject(137, this);
}

void RMACResponseBaseV1::replaceResponse(void *answer)
{
    if (responsePointer != nullptr && responsePointer != answer)
        mc_free_response_1(responsePointer);
    responsePointer = answer;
    checkedForError = false;
    errorCode = 0;
    errorDIZ = nullptr;
}

void **RMACResponseBaseV1::storeResponsePointerAt()
{
    replaceResponse(nullptr);
    return &responsePointer;
}

zt_uint32_t *RMACResponseBaseV1::storeUint32At() { return &responseUint32; }
zt_int32_t *RMACResponseBaseV1::storeInt32At() { return &responseInt32; }
void *RMACResponseBaseV1::getResponse() { return responsePointer; }
bool RMACResponseBaseV1::haveResponse() { return responsePointer != nullptr; }
zt_uint32_t RMACResponseBaseV1::getUint32() { return responseUint32; }
zt_int32_t RMACResponseBaseV1::getInt32() { return responseInt32; }
void RMACResponseBaseV1::setRequest(RMACRequestRootV1 *r) { request = r; }

zt_uint32_t RMACResponseBaseV1::setErrorInfo()
{
    if (checkedForError)
        return errorCode;
    if (responsePointer == nullptr)
        return 0; // nothing to summarise yet
    mc_errnum_t *error = extractDIZError();
    errorCode = error->mc_errnum;
    errorDIZ = errorCode != 0 ? error : nullptr;
    checkedForError = true;
    return errorCode;
}

mc_errnum_t *RMACResponseBaseV1::getDIZError() { return errorDIZ; }
bool RMACResponseBaseV1::haveSession() { return session != nullptr; }
bool RMACResponseBaseV1::haveGroup() { return group != nullptr; }
bool RMACResponseBaseV1::haveCallback() { return callback != nullptr; }
bool RMACResponseBaseV1::haveRequest() { return request != nullptr; }
void RMACResponseBaseV1::setSession(RMACSessionV1 *s) { session = s; }
void RMACResponseBaseV1::setGroup(RMACCommandGroupV1 *g) { group = g; }
void RMACResponseBaseV1::setCallback(RMACCallbackBaseV1 *c) { callback = c; }
RMACSessionV1 *RMACResponseBaseV1::getSession() { return session; }
RMACCommandGroupV1 *RMACResponseBaseV1::getCommandGroup() { return group; }
RMACCallbackBaseV1 *RMACResponseBaseV1::getCallback() { return callback; }
RMACRequestRootV1 *RMACResponseBaseV1::getRequest() { return request; }

// ---- The 24 classes -----------------------------------------------------------------------

namespace {

// Trace ids of the classes: RMACQueryResourcesResponseV1 at 190, the others in blocks of 8
// from 210 in the order of the header's lists.
enum : unsigned int {
#define RMAC_ID(Name, Record, Setter, Getter) k##Name,
    RMAC_SINGLE_RESPONSES(RMAC_ID) RMAC_ARRAY_RESPONSES(RMAC_ID)
    kRMACQueryResourceClassResponseV1,
#undef RMAC_ID
};
constexpr TraceIds idsOf(unsigned int k) { return TraceIds{210 + 8 * k}; }
constexpr TraceIds kIdsRMACQueryResourcesResponseV1{190};
constexpr TraceIds kIdsRMACQueryResourceClassResponseV1 = idsOf(kRMACQueryResourceClassResponseV1);

} // namespace

#define RMAC_COMMON(Name, Record, Setter, Getter, Ids)                                       \
    Name::Name() { traceObject(Ids.at(kCtorIn), this); traceObject(Ids.at(kCtorOut), this); } \
    Name::~Name()                                                                            \
    {                                                                                        \
        traceAnswer(Ids.at(kDtorIn), this, responsePointer, responseUint32);                 \
        if (responsePointer != nullptr)                                                      \
            mc_free_response_1(responsePointer);                                             \
        responsePointer = nullptr;                                                           \
        traceObject(Ids.at(kDtorOut), this);                                                 \
    }                                                                                        \
    zt_uint32_t Name::Setter(Record *records)                                                \
    {                                                                                        \
        replaceResponse(records);                                                            \
        return setErrorInfo();                                                               \
    }                                                                                        \
    Record *Name::Getter() { return static_cast<Record *>(responsePointer); }                 \
    mc_errnum_t *Name::extractDIZError() { return reinterpret_cast<mc_errnum_t *>(Getter()); } \
    zt_int32_t Name::processIndividualResponse(void *record, unsigned int index, void *)     \
    {                                                                                        \
        return individual(record, index, Ids);                                               \
    }

#define RMAC_DEFINE_SINGLE(Name, Record, Setter, Getter)                                     \
    RMAC_COMMON(Name, Record, Setter, Getter, idsOf(k##Name))                                \
    Name::Name(Record *record)                                                               \
    {                                                                                        \
        traceAnswer(idsOf(k##Name).at(kCtorIn), this, record, 1);                            \
        Setter(record);                                                                      \
        traceObject(idsOf(k##Name).at(kCtorOut), this);                                      \
    }                                                                                        \
    zt_int32_t Name::processResponse()                                                       \
    {                                                                                        \
        traceAnswer(idsOf(k##Name).at(kProcIn), this, responsePointer, 1);                   \
        zt_int32_t result = static_cast<zt_int32_t>(setErrorInfo());                         \
        if (result == 0 && responsePointer != nullptr)                                       \
            result = processIndividualResponse(responsePointer, 0, nullptr);                 \
        traceInt(kCat, kFyi, idsOf(k##Name).at(kProcOut), result);                           \
        return result;                                                                       \
    }

#define RMAC_DEFINE_ARRAY(Name, Record, Setter, Getter)                                      \
    RMAC_COMMON(Name, Record, Setter, Getter, idsOf(k##Name))                                \
    Name::Name(Record *records, unsigned int count)                                          \
    {                                                                                        \
        traceAnswer(idsOf(k##Name).at(kCtorIn), this, records, count);                       \
        Setter(records);                                                                     \
        responseUint32 = count;                                                              \
        traceObject(idsOf(k##Name).at(kCtorOut), this);                                      \
    }                                                                                        \
    zt_int32_t Name::processResponse()                                                       \
    {                                                                                        \
        return processArray(this, Getter(), Getter() != nullptr ? responseUint32 : 0,        \
                            idsOf(k##Name));                                                 \
    }

#define RMAC_DEFINE_QUERY(Name, Record, Setter, Getter)                                      \
    RMAC_COMMON(Name, Record, Setter, Getter, kIds##Name)                                    \
    Name::Name(Record *records, unsigned int count, bool persistent, bool dynamic)           \
    {                                                                                        \
        traceAnswer(kIds##Name.at(kCtorIn), this, records, count);                           \
        Setter(records);                                                                     \
        responseUint32 = count;                                                              \
        gettingPersistentAttributes = persistent;                                            \
        gettingDynamicAttributes = dynamic;                                                  \
        traceObject(kIds##Name.at(kCtorOut), this);                                          \
    }                                                                                        \
    zt_int32_t Name::processResponse()                                                       \
    {                                                                                        \
        return processArray(this, Getter(), Getter() != nullptr ? responseUint32 : 0,        \
                            kIds##Name);                                                     \
    }                                                                                        \
    void Name::setRequest(RMACRequestRootV1 *r)                                              \
    {                                                                                        \
        request = r;                                                                         \
        gettingPersistentAttributes = r != nullptr && r->getPersistentAttributes();          \
        gettingDynamicAttributes = r != nullptr && r->getDynamicAttributes();                \
    }

RMAC_SINGLE_RESPONSES(RMAC_DEFINE_SINGLE)
RMAC_ARRAY_RESPONSES(RMAC_DEFINE_ARRAY)
RMAC_QUERY_RESPONSES(RMAC_DEFINE_QUERY)
