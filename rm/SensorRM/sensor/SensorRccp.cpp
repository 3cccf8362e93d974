// "QOR.Sensor": the define checks, the rows, and the runs behind the dynamic attributes.
// A run happens inside the resource's report, under its lock from before the command
// starts until its values are reported, so runs of one sensor never overlap; the monitor
// samples the command attributes of one resource together (one period: RefreshInterval),
// so one sampling makes one run. Values live in memory only.
#include "SensorRccp.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <new>

#include <CException.h>
#include <RMValue.h>
#include <rm_pkgerr.h>

#include "SensorRMMessages.h"

using namespace kestiv_rmf;

namespace sensorrm {

namespace {

enum : unsigned int {
    kTraceDefine = 500,
    kTraceUndefine = 501,
    kTraceRun = 502,
    kTraceError = 503,
    kTraceMonitor = 504,
};

zt_uint32_t g_one = 1;

RMPersAttrDef persClassAttrs[] = {
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, &g_one, 0, 0x20},
};

RMPersAttrDef persResAttrs[SN_PERS_COUNT] = {
    {const_cast<char *>("ResourceHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("Name"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x07},
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, &g_one, 0, 0x32},
    {const_cast<char *>("NodeIDs"), ZT_UINT64_ARRAY, nullptr, nullptr, 0, 0x2a},
    {const_cast<char *>("Command"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x27},
    {const_cast<char *>("UserName"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x2b},
    {const_cast<char *>("RefreshInterval"), ZT_UINT32, nullptr, nullptr, 0, 0x27},
    {const_cast<char *>("Description"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x2b},
    {const_cast<char *>("ErrorExitValue"), ZT_UINT32, nullptr, &g_one, 0, 0x2b},
};

RMDynAttrDef dynClassAttrs[] = {
    {const_cast<char *>("ResourceDefined"), ZT_NONE, nullptr, DIZ_QUANTUM, 1},
    {const_cast<char *>("ResourceUndefined"), ZT_NONE, nullptr, DIZ_QUANTUM, 1},
    {const_cast<char *>("ConfigChanged"), ZT_NONE, nullptr, DIZ_QUANTUM, 1},
};

RMDynAttrDef dynResAttrs[kDynCount] = {
    {const_cast<char *>("ConfigChanged"), ZT_UINT32, nullptr, DIZ_STATE, 1},
    {const_cast<char *>("ExitValue"), ZT_UINT32, nullptr, DIZ_STATE, 1},
    {const_cast<char *>("String"), ZT_CHAR_PTR, nullptr, DIZ_STATE, 1},
    {const_cast<char *>("Int32"), ZT_INT32, nullptr, DIZ_STATE, 1},
    {const_cast<char *>("Uint32"), ZT_UINT32, nullptr, DIZ_STATE, 1},
    {const_cast<char *>("Int64"), ZT_INT64, nullptr, DIZ_STATE, 1},
    {const_cast<char *>("Uint64"), ZT_UINT64, nullptr, DIZ_STATE, 1},
    {const_cast<char *>("Float32"), ZT_FLOAT32, nullptr, DIZ_STATE, 1},
    {const_cast<char *>("Float64"), ZT_FLOAT64, nullptr, DIZ_STATE, 1},
    {const_cast<char *>("Quantum"), ZT_NONE, nullptr, DIZ_QUANTUM, 1},
};

// Every dynamic attribute but ConfigChanged comes from a run.
bool runCmdForUpdate(int id)
{
    return id >= kExitValue && id <= kQuantum;
}

constexpr int kReqdAttrs[] = {SN_NAME, SN_COMMAND, SN_REFRESH_INTERVAL};

const rmsk::ErrorTable kErrors = {{0x18000, 1}, {0x10005, 4}, {0x18004, 5}, {0x18005, 6}, {0x10008, 3}};
constexpr int kBadValue = 0x18000;

const rmsk::ClassValues kValues = {
    "QOR.Sensor", persClassAttrs, 1, persResAttrs, SN_PERS_COUNT, dynClassAttrs, 3, dynResAttrs, kDynCount,
    2,            kConfigChanged, false, true, kErrors,
};

cu_error_t *sensorError(int code, int message, const char *insert = nullptr)
{
    return pkg_error(code, message, "SensorRccp::defineResource", nullptr, insert ? insert : "");
}

std::string textOf(const zt_value_t &v)
{
    return v.ptr_char ? v.ptr_char : "";
}

} // namespace

const rmsk::ClassValues &sensorValues()
{
    return kValues;
}

bool containsCtrlChars(const char *text)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text ? text : ""); *p; ++p)
        if (*p < 0x20 || *p == 0x7f)
            return true;
    return false;
}

bool isBlank(const char *text)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text ? text : ""); *p; ++p)
        if (*p > 0x20 && *p != 0x7f)
            return false;
    return true;
}

bool isErrorStatus(zt_uint32_t errorExitValue, int status)
{
    if (errorExitValue == 1)
        return status != 0;
    if (errorExitValue == 2)
        return status == 0;
    return false;
}

// ---- the class ----

SensorRccp::SensorRccp(const char *, rm_object_type, rmsk::Rmcp *rmcp)
    : rmsk::Rccp(&kValues, rmcp), itsMonitor(nullptr), itsPending(nullptr)
{
    loadResources();
    itsMonitor = new RMMonitor();
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    try {
        itsPwBuffer.resize(size > 0 ? static_cast<size_t>(size) : 16384);
    } catch (const std::bad_alloc &) {
        throw RMOperError("SensorRccp::SensorRccp", __LINE__, __FILE__, "malloc", 0);
    }
}

SensorRccp::~SensorRccp()
{
    // A hung command would hold its report, and the monitor waits for every report.
    std::vector<SensorRcp *> all;
    enumerateRcps(
        [](void *list, RMRcp *rcp, int) {
            if (auto *s = dynamic_cast<SensorRcp *>(rcp))
                static_cast<std::vector<SensorRcp *> *>(list)->push_back(s);
            return 1;
        },
        &all);
    endRuns(all);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
    delete itsMonitor;
#pragma GCC diagnostic pop
    itsMonitor = nullptr;
}

rmsk::Rcp *SensorRccp::makeRcp(zt_resource_handle_t *handle)
{
    SensorSpec spec;
    if (itsPending) {
        spec = *itsPending;
    } else {
        zt_value_t name, command, user, interval, exitValue;
        name.ptr_char = command.ptr_char = user.ptr_char = nullptr;
        interval.val_uint64 = 0;
        exitValue.val_uint64 = 0;
        exitValue.val_uint32 = kDefErrorExitValue;
        char *names[5] = {persResAttrs[SN_NAME].pName, persResAttrs[SN_COMMAND].pName,
                          persResAttrs[SN_USER_NAME].pName, persResAttrs[SN_REFRESH_INTERVAL].pName,
                          persResAttrs[SN_ERROR_EXIT_VALUE].pName};
        zt_value_t *places[5] = {&name, &command, &user, &interval, &exitValue};
        zt_value_t key;
        key.ptr_rsrc_handle = handle;
        getTable()->getFieldsByKey(key, ZT_RSRC_HANDLE_PTR, names, places, 5);
        spec.name = textOf(name);
        spec.command = textOf(command);
        spec.userName = textOf(user);
        spec.refreshInterval = interval.val_uint32;
        spec.errorExitValue = exitValue.val_uint32;
        free(name.ptr_char);
        free(command.ptr_char);
        free(user.ptr_char);
    }
    SensorRcp *rcp = new (std::nothrow) SensorRcp(handle, this, spec);
    if (!rcp)
        throw RMOperError("SensorRccp::makeRcp", __LINE__, __FILE__, "new SensorRcp", 0);
    return rcp;
}

cu_error_t *SensorRccp::errorOf(const rmsk::ErrorCode &which, const char *name)
{
    return pkg_error(which.code, which.message, "Sensor", nullptr, name ? name : "");
}

int SensorRccp::validateUserName(const char *name, bool *known)
{
    *known = false;
    for (;;) {
        struct passwd pw, *found = nullptr;
        const int rc = getpwnam_r(name, &pw, itsPwBuffer.data(), itsPwBuffer.size(), &found);
        if (rc == EINTR)
            continue;
        if (rc == ERANGE && itsPwBuffer.size() < (1u << 20)) {
            itsPwBuffer.resize(itsPwBuffer.size() * 2);
            continue;
        }
        if (rc != 0)
            return rc;
        *known = found != nullptr;
        return 0;
    }
}

SensorRcp *SensorRccp::findRcpByName(const char *name, const SensorRcp *except)
{
    struct Find {
        const char *name;
        const SensorRcp *except;
        SensorRcp *found;
    } f{name ? name : "", except, nullptr};
    enumerateRcps(
        [](void *arg, RMRcp *rcp, int) {
            Find *f = static_cast<Find *>(arg);
            auto *s = dynamic_cast<SensorRcp *>(rcp);
            if (s && s != f->except && !s->isDeleted() && s->getName() == f->name) {
                f->found = s;
                return 0;
            }
            return 1;
        },
        &f);
    return f.found;
}

cu_error_t *SensorRccp::nameFault(const char *name, const SensorRcp *except)
{
    if (containsCtrlChars(name))
        return sensorError(kBadValue, 11);
    if (isBlank(name))
        return sensorError(kBadValue, 12);
    if (findRcpByName(name, except))
        return sensorError(kBadValue, 13, name);
    return nullptr;
}

cu_error_t *SensorRccp::defineFault(const rm_attribute_value_t *values, unsigned int count, bool *given)
{
    const zt_uint64_t nodeId = getSkRmcp()->getNodeId();
    for (unsigned int i = 0; i < count; ++i) {
        const rm_attribute_value_t &v = values[i];
        const int id = v.rm_attribute_id;
        if (id < 0 || id >= SN_PERS_COUNT)
            return sensorError(kBadValue, 1);
        const char *name = persResAttrs[id].pName;
        if (given[id])
            return sensorError(kBadValue, 5, name);
        if (v.rm_data_type != persResAttrs[id].dataType)
            return sensorError(0x18005, 6, name);
        if (id == SN_RESOURCE_HANDLE || id == SN_VARIETY)
            return sensorError(kBadValue, 2, name);
        given[id] = true;
        switch (id) {
        case SN_NAME:
            if (cu_error_t *e = nameFault(v.rm_value.ptr_char, nullptr))
                return e;
            break;
        case SN_NODEIDS: {
            const zt_array_t *a = v.rm_value.ptr_array;
            if (!a || a->element_count != 1 || a->elements[0].val_uint64 != nodeId)
                return pkg_common_error(0x1000f, "SensorRccp::defineResource", nullptr);
            break;
        }
        case SN_COMMAND:
            if (containsCtrlChars(v.rm_value.ptr_char) || isBlank(v.rm_value.ptr_char))
                return sensorError(kBadValue, 14);
            break;
        case SN_USER_NAME:
            if (!isBlank(v.rm_value.ptr_char)) {
                bool known = false;
                const int rc = validateUserName(v.rm_value.ptr_char, &known);
                if (rc != 0 || !known) {
                    cu_error_t *e = pkg_error(kBadValue, 17, "SensorRccp::defineResource", nullptr, rc);
                    return e;
                }
            }
            break;
        case SN_REFRESH_INTERVAL:
            if (v.rm_value.val_uint32 < kMinRefreshInterval)
                return sensorError(kBadValue, 16);
            break;
        case SN_ERROR_EXIT_VALUE:
            if (v.rm_value.val_uint32 > 2)
                return sensorError(kBadValue, 15);
            break;
        default: break;
        }
    }
    for (int id : kReqdAttrs)
        if (!given[id])
            return sensorError(0x18006, 9, persResAttrs[id].pName);
    return nullptr;
}

void SensorRccp::defineResource(RMDefineResourceResponse *response, zt_structured_data_t *,
                                rm_attribute_value_t *values, unsigned int count)
{
    rmsk::traceText(kTraceDefine, "defineResource %u values", count);
    rmsk::TableWriteLock hold(this);
    bool given[SN_PERS_COUNT] = {};
    if (cu_error_t *fault = defineFault(values, count, given)) {
        refuseDefine(response, fault);
        return;
    }
    SensorSpec spec;
    for (unsigned int i = 0; i < count; ++i) {
        const zt_value_t &v = values[i].rm_value;
        switch (values[i].rm_attribute_id) {
        case SN_NAME: spec.name = textOf(v); break;
        case SN_COMMAND: spec.command = textOf(v); break;
        case SN_USER_NAME: spec.userName = textOf(v); break;
        case SN_REFRESH_INTERVAL: spec.refreshInterval = v.val_uint32; break;
        case SN_ERROR_EXIT_VALUE: spec.errorExitValue = v.val_uint32; break;
        default: break;
        }
    }
    std::vector<rm_attribute_value_t> added;
    zt_array_t *ownIds = nullptr;
    zt_resource_handle_t handle{};
    try {
        if (!given[SN_NODEIDS]) {
            ownIds = RMMakeArrayImm(ZT_UINT64, 1, getSkRmcp()->getNodeId());
            added.push_back({SN_NODEIDS, ZT_UINT64_ARRAY, {}});
            added.back().rm_value.ptr_array = ownIds;
        }
        itsPending = &spec;
        addResource(values, count, added.data(), static_cast<unsigned int>(added.size()), &handle);
        itsPending = nullptr;
    } catch (const std::exception &e) {
        itsPending = nullptr;
        free(ownIds);
        refuseDefine(response, RMMapExceptionToError(e));
        return;
    }
    free(ownIds);
    rmsk::traceText(kTraceDefine, "Sensor \"%s\" defined: \"%s\" every %u s as \"%s\"", spec.name.c_str(),
                    spec.command.c_str(), spec.refreshInterval,
                    isBlank(spec.userName.c_str()) ? kDefaultUser : spec.userName.c_str());
    answerDefined(response, &handle);
}

void SensorRccp::undefineResources(RMUndefineResourcesResponse *response, zt_structured_data_t *,
                                   zt_resource_handle_t *handles, unsigned int count)
{
    rmsk::traceText(kTraceUndefine, "undefineResources %u handles", count);
    std::vector<zt_resource_handle_t> undefined;
    {
        rmsk::TableWriteLock hold(this);
        for (unsigned int i = 0; i < count; ++i) {
            auto *rcp = dynamic_cast<SensorRcp *>(findRcpByHandle(&handles[i]));
            if (!rcp) {
                cu_error_t *e = errorOf(kErrors.noResource);
                response->undefineResourcesResponse(&handles[i], e);
                cu_rel_error_1(e);
                continue;
            }
            try {
                getTable()->deleteRows("ResourceHandle == $RH", &handles[i]);
            } catch (const std::exception &e) {
                cu_error_t *mapped = RMMapExceptionToError(e);
                response->undefineResourcesResponse(&handles[i], mapped);
                cu_rel_error_1(mapped);
                continue;
            }
            response->undefineResourcesResponse(&handles[i], nullptr);
            rmsk::traceText(kTraceUndefine, "Sensor \"%s\" undefined", rcp->getName().c_str());
            // The monitor holds a reservation of the object until it is left.
            rcp->retire();
            undefined.push_back(handles[i]);
            rcp->deleteRcp();
        }
    }
    response->responseComplete();
    if (undefined.empty())
        return;
    int id = 1;
    reportDynAttributeValues(&id, 1, nullptr);
    std::vector<zt_resource_handle_t *> list;
    for (zt_resource_handle_t &h : undefined)
        list.push_back(&h);
    notifyResourcesUndefined(list.data(), static_cast<unsigned int>(list.size()));
}

// ---- the resource ----

SensorRcp::SensorRcp(const zt_resource_handle_t *handle, SensorRccp *rccp, const SensorSpec &spec)
    : rmsk::Rcp(handle, rccp), kestiv_base::CCommand(256), itsRccp(rccp), itsName(spec.name),
      itsCommand(spec.command), itsUserName(spec.userName), itsRefreshInterval(spec.refreshInterval),
      itsErrorExitValue(spec.errorExitValue), itsCmdAttrs(0), itsRetired(false), itsCaptureFailed(false)
{
    // The run is over when the shell ends: what it left behind in its group is ended with
    // it, and no longer holds the run by holding the output pipes.
    setLeftoverGrace(kCommandGraceMs);
}

SensorRcp::~SensorRcp()
{
    retire();
}

std::string SensorRcp::getName()
{
    std::lock_guard<std::mutex> g(itsNameLock);
    return itsName;
}

void SensorRcp::retire()
{
    std::vector<SensorRcp *> self = {this};
    endRuns(self);
    leaveMonitor();
}

bool SensorRcp::idle()
{
    if (RMRcp::trylock() != 0)
        return false;
    RMRcp::unlock();
    return true;
}

void endRuns(std::vector<SensorRcp *> &sensors)
{
    // No run starts once retired. A run holds its sensor's lock for the command's length:
    // its process group (the shell and all it started) gets SIGTERM, and what is still
    // running after the grace SIGKILL.
    for (SensorRcp *s : sensors)
        s->itsRetired.store(true);
    std::vector<SensorRcp *> busy, terminated;
    for (SensorRcp *s : sensors)
        if (!s->idle())
            busy.push_back(s);
    const auto killAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCommandGraceMs);
    while (!busy.empty()) {
        const bool late = std::chrono::steady_clock::now() >= killAt;
        for (SensorRcp *s : busy) {
            if (late) {
                s->signalCommandGroup(SIGKILL);
            } else if (std::find(terminated.begin(), terminated.end(), s) == terminated.end() &&
                       s->signalCommandGroup(SIGTERM)) {
                // Once: a command that handles SIGTERM gets it once.
                terminated.push_back(s);
                rmsk::traceText(kTraceRun, "Sensor \"%s\": SIGTERM to its running command", s->getName().c_str());
            }
        }
        usleep(10000);
        std::erase_if(busy, [](SensorRcp *s) { return s->idle(); });
    }
}

void SensorRcp::leaveMonitor()
{
    RMMonitor *m = itsRccp->getMonitor();
    for (int id = 0; id < kDynCount; ++id) {
        if (!monitoring().test(id))
            continue;
        if (m && runCmdForUpdate(id)) {
            try {
                m->removeRcpAttribute(this, id);
            } catch (const std::exception &) {
            }
        }
        monitoring().clear(id);
    }
    itsCmdAttrs.store(0);
}

void SensorRcp::startMonitoringResourceAttrs(RMAttributeValueResponse *response, rm_monitoring_data_t *items,
                                             unsigned int count)
{
    std::vector<int> taken;
    for (unsigned int i = 0; i < count; ++i) {
        const int id = items[i].rm_attribute_id;
        if (id < 0 || id >= kDynCount) {
            cu_error_t *err = itsRccp->errorOf(kErrors.invalidId);
            response->attributeValueErrorResponse(id, err);
            cu_rel_error_1(err);
            continue;
        }
        // A start of an id monitored already only reports it again.
        if (runCmdForUpdate(id) && !monitoring().test(id)) {
            try {
                // The monitor takes an int, and counts a period below 1 as 1.
                const int period = static_cast<int>(std::min<zt_uint32_t>(itsRefreshInterval, INT_MAX));
                itsRccp->getMonitor()->addRcpAttribute(this, period, id, 1);
            } catch (const std::exception &e) {
                cu_error_t *err = RMMapExceptionToError(e);
                response->attributeValueErrorResponse(id, err);
                cu_rel_error_1(err);
                continue;
            }
            ++itsCmdAttrs;
        }
        monitoring().set(id);
        taken.push_back(id);
    }
    rmsk::traceText(kTraceMonitor, "Sensor \"%s\": %d command attributes monitored", getName().c_str(),
                    itsCmdAttrs.load());
    if (!taken.empty())
        reportDynAttributeValues(taken.data(), static_cast<unsigned int>(taken.size()), response);
    response->responseComplete();
}

void SensorRcp::stopMonitoringResourceAttrs(RMAttributeIdResponse *response, int *ids, unsigned int count)
{
    for (unsigned int i = 0; i < count; ++i) {
        const int id = ids[i];
        if (id < 0 || id >= kDynCount) {
            cu_error_t *err = itsRccp->errorOf(kErrors.invalidId);
            response->attributeIdResponse(id, err);
            cu_rel_error_1(err);
            continue;
        }
        if (monitoring().test(id) && runCmdForUpdate(id)) {
            try {
                itsRccp->getMonitor()->removeRcpAttribute(this, id);
            } catch (const std::exception &) {
            }
            --itsCmdAttrs;
        }
        monitoring().clear(id);
        response->attributeIdResponse(id, nullptr);
    }
    response->responseComplete();
}

cu_error_t *SensorRcp::checkSetValue(rm_attribute_value_t *value)
{
    if (value->rm_attribute_id == SN_NAME)
        return itsRccp->nameFault(value->rm_value.ptr_char, this);
    return nullptr;
}

void SensorRcp::setWritten(const rm_attribute_value_t *values, unsigned int count)
{
    for (unsigned int i = 0; i < count; ++i)
        if (values[i].rm_attribute_id == SN_NAME) {
            std::lock_guard<std::mutex> g(itsNameLock);
            itsName = values[i].rm_value.ptr_char ? values[i].rm_value.ptr_char : "";
        }
}

void SensorRcp::outputCapture(char *output, int outputLength, char *error, int errorLength)
{
    if (outputLength > 0 && !itsStdout.append(output, static_cast<size_t>(outputLength)))
        itsCaptureFailed = true;
    if (errorLength > 0 && !itsStderr.append(error, static_cast<size_t>(errorLength)))
        itsCaptureFailed = true;
}

void RcpCleanupHandler(void *object)
{
    SensorRcp *rcp = static_cast<SensorRcp *>(object);
    rcp->freeStdout();
    rcp->freeStderr();
    rcp->RMRcp::unlock();
}

rm_attribute_value_t SensorRcp::valueOf(int id)
{
    rm_attribute_value_t v{};
    v.rm_attribute_id = id;
    v.rm_data_type = dynResAttrs[id].dataType;
    switch (id) {
    case kConfigChanged: v.rm_value.val_uint32 = takePendingConfigChanged(); break;
    case kExitValue: v.rm_value.val_uint32 = itsValues.exitValue; break;
    case kString:
        v.rm_value.ptr_char = const_cast<char *>(itsValues.hasString ? itsValues.string.c_str() : "");
        break;
    case kInt32: v.rm_value.val_int32 = itsValues.i32; break;
    case kUint32: v.rm_value.val_uint32 = itsValues.u32; break;
    case kInt64: v.rm_value.val_int64 = itsValues.i64; break;
    case kUint64: v.rm_value.val_uint64 = itsValues.u64; break;
    case kFloat32: v.rm_value.val_float32 = itsValues.f32; break;
    case kFloat64: v.rm_value.val_float64 = itsValues.f64; break;
    default: break; // Quantum: no value
    }
    return v;
}

void SensorRcp::reportDynAttributeValues(int *ids, unsigned int count, RMAttributeValueResponse *response)
{
    freeStdout();
    freeStderr();
    RMRcp::lock();
    pthread_cleanup_push(RcpCleanupHandler, this);
    try {
        runAndReport(ids, count, response);
    } catch (const std::exception &e) {
        // The runner's failure (an unknown user, no pipe, no process) ends the report.
        cu_error_t *err = RMMapExceptionToError(e);
        rmsk::traceText(kTraceRun, "Sensor \"%s\": the command could not be run as \"%s\" (%s)", getName().c_str(),
                        isBlank(itsUserName.c_str()) ? kDefaultUser : itsUserName.c_str(), e.what());
        rmsk::traceError(kTraceError, "reportDynAttributeValues", __LINE__, __FILE__, err);
        cu_rel_error_1(err);
    }
    pthread_cleanup_pop(1);
}

void SensorRcp::runAndReport(int *ids, unsigned int count, RMAttributeValueResponse *response)
{
    if (itsRetired.load())
        return;
    unsigned mask = response ? ~0u : 1u << kConfigChanged;
    // A start of one more attribute of a sensor whose others are monitored reports the
    // values of the last run.
    const bool mayRun = !response || static_cast<int>(count) >= itsCmdAttrs.load();
    bool ran = false;
    std::vector<int> taken;
    std::vector<rm_attribute_value_t> out;
    for (unsigned int i = 0; i < count; ++i) {
        const int id = ids[i];
        if (id < 0 || id >= kDynCount || std::find(taken.begin(), taken.end(), id) != taken.end() ||
            !monitoring().test(id))
            continue;
        if (runCmdForUpdate(id) && mayRun && !ran) {
            const char *user = isBlank(itsUserName.c_str()) ? kDefaultUser : itsUserName.c_str();
            int status = 0;
            itsCaptureFailed = false;
            runUserCommandWait(itsCommand.c_str(), nullptr, user, &status,
                               kestiv_base::CCOMMAND_CAPTURE_STDOUT | kestiv_base::CCOMMAND_CAPTURE_STDERR);
            if (itsCaptureFailed)
                throw RMOperError("SensorRcp::captureOutput", __LINE__, __FILE__, "malloc", 0);
            rmsk::traceText(kTraceRun, "Sensor \"%s\" ran as \"%s\": status %d, %zu bytes of output (%zu dropped)",
                            getName().c_str(), user, status, itsStdout.length(), itsStdout.dropped());
            if (isErrorStatus(itsErrorExitValue, status)) {
                if (!response)
                    return;
                cu_error_t *err =
                    pkg_error(kBadValue, 10, "SensorRcp::reportDynAttributeValues", nullptr, getName().c_str(), status);
                rmsk::traceError(kTraceError, "reportDynAttributeValues", __LINE__, __FILE__, err);
                cu_rel_error_1(err);
            }
            mask |= updateValues(&itsValues, static_cast<uint32_t>(status), itsStdout.data(), itsStdout.length(),
                                 itsStdout.length() > 0);
            freeStdout();
            freeStderr();
            ran = true;
        }
        taken.push_back(id);
        if (mask & (1u << id))
            out.push_back(valueOf(id));
    }
    if (out.empty())
        return;
    if (response)
        response->attributeValueResponse(out.data(), static_cast<unsigned int>(out.size()));
    else
        notifyDynamicResourceAttrsModified(out.data(), static_cast<unsigned int>(out.size()));
}

} // namespace sensorrm
