// "QOR.Host": the class's tables and its one resource. The persistent values live in the
// resource's row (the skeleton reads and writes them); what this file adds is how the row
// is made and kept current, and how each dynamic value is computed: every report fetches
// the data groups its ids need once and takes all its values from that one fetch.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <RMValue.h>
#include <rm_pkgerr.h>

#include "HostDistro.h"
#include "HostRccp.h"
#include "mt_parse.h"

using namespace kestiv_rmf;

namespace hostrm {

namespace {

enum : unsigned int {
    kTraceCreate = 300,
    kTraceUpdate = 301,
    kTraceMonitor = 302,
    kTraceReport = 303,
    kTraceHarvest = 304,
    kTraceError = 305,
};

// The pause between two harvests while ConfigChanged is monitored, counted from the end of one to
// the start of the next.
constexpr long kHarvestSeconds = 20;
// The first harvest follows almost at once, on the scheduler, so the request that starts
// monitoring does not wait for it.
constexpr long kFirstHarvestMs = 5;

// The HOST_ ids index this table: createResource pairs value i with row i, and updateConfig looks
// up names and types by id. The row count 11 is repeated in classValues and in createResource, so
// a new row must change those as well.
RMPersAttrDef persResAttrs[] = {
    {const_cast<char *>("Name"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x07},
    {const_cast<char *>("ResourceHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("NodeIDs"), ZT_UINT64_ARRAY, nullptr, nullptr, 0, 0x2a},
    {const_cast<char *>("NumProcessors"), ZT_UINT32, nullptr, nullptr, 0, 0x33},
    {const_cast<char *>("RealMemSize"), ZT_INT64, nullptr, nullptr, 0, 0x33},
    {const_cast<char *>("OSName"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x33},
    {const_cast<char *>("KernelVersion"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x33},
    {const_cast<char *>("DistributionName"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x33},
    {const_cast<char *>("DistributionVersion"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x33},
    {const_cast<char *>("Architecture"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x33},
};

// The dynamic resource attributes: definition, the varieties that support each (6:
// varieties 1 and 2; 2: variety 1 only, refused on this daemon's variety-2 host) and the
// data groups its value needs (dataPerAttr).
struct DynInfo {
    const char *name;
    zt_data_type_t type;
    diz_variable_type_t varType;
    // Bit v is set when variety v supports the attribute: 6 is binary 110, varieties 1 and 2.
    zt_uint64_t varieties;
    // Bit g is set when the value needs data group g. Zero means that report fetches nothing for
    // it, as for UpTime, which comes from the clock and the boot time.
    unsigned int groups;
};
// Each mask is 1 shifted by the group's number, the form in which report tests it; the same number
// picks the group's buffer.
constexpr unsigned kG0 = 1, kG1 = 2, kG2 = 4, kG3 = 8;
// The position in this table is the attribute id. Report's switch uses some positions as plain
// numbers (3 to 18) and the control point uses 52, so a row inserted in the middle would silently
// give values to the wrong attributes.
const DynInfo kDyn[HOST_DYN_COUNT] = {
    {"ConfigChanged", ZT_UINT32, DIZ_STATE, 6, 0},
    {"ProcRunQueue", ZT_FLOAT64, DIZ_QUANTITY, 2, 0},
    {"ProcSwapQueue", ZT_FLOAT64, DIZ_QUANTITY, 2, 0},
    {"TotalPgSpSize", ZT_INT64, DIZ_QUANTITY, 6, kG0},
    {"TotalPgSpFree", ZT_INT64, DIZ_QUANTITY, 6, kG0},
    {"PctTotalPgSpUsed", ZT_FLOAT64, DIZ_QUANTITY, 6, kG0},
    {"PctTotalPgSpFree", ZT_FLOAT64, DIZ_QUANTITY, 6, kG0},
    {"PctTotalTimeIdle", ZT_FLOAT64, DIZ_QUANTITY, 6, kG1},
    {"PctTotalTimeWait", ZT_FLOAT64, DIZ_QUANTITY, 6, kG1},
    {"PctTotalTimeUser", ZT_FLOAT64, DIZ_QUANTITY, 6, kG1},
    {"PctTotalTimeKernel", ZT_FLOAT64, DIZ_QUANTITY, 6, kG1},
    {"PctRealMemFree", ZT_INT64, DIZ_QUANTITY, 6, kG0},
    {"PctRealMemPinned", ZT_INT64, DIZ_QUANTITY, 2, 0},
    {"RealMemFramesFree", ZT_INT64, DIZ_QUANTITY, 2, kG0},
    {"VMPgInRate", ZT_INT64, DIZ_COUNTER, 6, kG1},
    {"VMPgOutRate", ZT_INT64, DIZ_COUNTER, 6, kG1},
    {"VMPgFaultRate", ZT_INT64, DIZ_COUNTER, 2, 0},
    {"VMPgSpInRate", ZT_INT64, DIZ_COUNTER, 6, kG1},
    {"VMPgSpOutRate", ZT_INT64, DIZ_COUNTER, 6, kG1},
    {"KMemReqMbufRate", ZT_INT64, DIZ_COUNTER, 2, 0},
    {"KMemReqSockRate", ZT_INT64, DIZ_COUNTER, 2, 0},
    {"KMemReqProtcbRate", ZT_INT64, DIZ_COUNTER, 2, 0},
    {"KMemReqOtherIPRate", ZT_INT64, DIZ_COUNTER, 2, 0},
    {"KMemReqMblkRate", ZT_INT64, DIZ_COUNTER, 2, 0},
    {"KMemReqStreamsRate", ZT_INT64, DIZ_COUNTER, 2, 0},
    {"KMemReqOtherRate", ZT_INT64, DIZ_COUNTER, 2, 0},
    {"KMemFailMbufRate", ZT_INT64, DIZ_COUNTER, 2, 0},
    {"KMemFailSockRate", ZT_INT64, DIZ_COUNTER, 2, 0},
    {"KMemFailProtcbRate", ZT_INT64, DIZ_COUNTER, 2, 0},
    {"KMemFailOtherIPRate", ZT_INT64, DIZ_COUNTER, 2, 0},
    {"KMemFailMblkRate", ZT_INT64, DIZ_COUNTER, 2, 0},
    {"KMemFailStreamsRate", ZT_INT64, DIZ_COUNTER, 2, 0},
    {"KMemFailOtherRate", ZT_INT64, DIZ_COUNTER, 2, 0},
    {"KMemNumMbuf", ZT_INT64, DIZ_QUANTITY, 2, 0},
    {"KMemNumSock", ZT_INT64, DIZ_QUANTITY, 2, 0},
    {"KMemNumProtcb", ZT_INT64, DIZ_QUANTITY, 2, 0},
    {"KMemNumOtherIP", ZT_INT64, DIZ_QUANTITY, 2, 0},
    {"KMemNumMblk", ZT_INT64, DIZ_QUANTITY, 2, 0},
    {"KMemNumStreams", ZT_INT64, DIZ_QUANTITY, 2, 0},
    {"KMemNumOther", ZT_INT64, DIZ_QUANTITY, 2, 0},
    {"KMemSizeMbuf", ZT_INT64, DIZ_QUANTITY, 2, 0},
    {"KMemSizeSock", ZT_INT64, DIZ_QUANTITY, 2, 0},
    {"KMemSizeProtcb", ZT_INT64, DIZ_QUANTITY, 2, 0},
    {"KMemSizeOtherIP", ZT_INT64, DIZ_QUANTITY, 2, 0},
    {"KMemSizeMblk", ZT_INT64, DIZ_QUANTITY, 2, 0},
    {"KMemSizeStreams", ZT_INT64, DIZ_QUANTITY, 2, 0},
    {"KMemSizeOther", ZT_INT64, DIZ_QUANTITY, 2, 0},
    {"VMActivePageCount", ZT_INT64, DIZ_QUANTITY, 2, 0},
    {"PctRealMemActive", ZT_INT64, DIZ_QUANTITY, 2, 0},
    {"LoadAverage", ZT_FLOAT64_ARRAY, DIZ_STATE, 6, kG3},
    {"NumUsers", ZT_UINT32, DIZ_QUANTITY, 6, kG2},
    {"UpTime", ZT_INT64, DIZ_QUANTITY, 6, 0},
    {"ActiveMgtScopes", ZT_UINT32, DIZ_STATE, 6, 0},
};

// Derives the framework's definitions from kDyn, so names and types are kept in one place. The
// lambda's static result makes the fill happen once, even when several threads arrive first
// together.
RMDynAttrDef *dynResAttrs()
{
    static RMDynAttrDef defs[HOST_DYN_COUNT];
    static const bool made = [] {
        for (int i = 0; i < HOST_DYN_COUNT; ++i)
            defs[i] = {const_cast<char *>(kDyn[i].name), kDyn[i].type, nullptr, kDyn[i].varType, i == 0 ? 0u : 1u};
        return true;
    }();
    (void)made;
    return defs;
}

// The framework-facing codes by kind of fault, filled by position; dynamicFault uses the invalidId
// member.
const rmsk::ErrorTable kErrors = {{0x18000, 1}, {0x10005, 5}, {0x18004, 6}, {0x18005, 7}, {0x10008, 3}};
constexpr rmsk::ErrorCode kNotSupported = {0x10015, 1};

// The values are built on first use, which also runs dynResAttrs at that point and not during
// static initialization. The fields go by position, with 11 and HOST_DYN_COUNT as the lengths of
// the two attribute tables.
const rmsk::ClassValues &classValues()
{
    static const rmsk::ClassValues v = {
        "QOR.Host",      classVariety, 1, persResAttrs, 11, classEvents, 3, dynResAttrs(), HOST_DYN_COUNT,
        2,               HOST_DYN_CONFIG_CHANGED,        false,        false,        kErrors,
    };
    return v;
}

// The error of a dynamic resource id a request names: not valid, or not of the
// resource's variety; null for one that may be monitored.
const rmsk::ErrorCode *dynamicFault(int id, int variety)
{
    // The range is tested first because the next test indexes kDyn with the id.
    if (id < 0 || id >= HOST_DYN_COUNT)
        return &kErrors.invalidId;
    // The bounds on the variety keep the shift defined for a 64-bit value. For this host's variety
    // 2 the bit is 4: ProcRunQueue has mask 2, and 2 & 4 is 0, so it is refused; NumUsers has mask
    // 6 and passes.
    if (variety < 0 || variety > 63 || !(kDyn[id].varieties & (1ull << variety)))
        return &kNotSupported;
    return nullptr;
}

// Tells the attributes that the monitor reports at an interval from the states. LoadAverage is a
// state, so it is never handed to the monitor. The id must be in range, as it is after
// dynamicFault or in a loop over the table.
bool sampled(int id)
{
    return kDyn[id].varType == DIZ_COUNTER || kDyn[id].varType == DIZ_QUANTITY;
}

// A text in UTF-8 from the system code set (or the other way), the text itself when the
// converter cannot: host names and release texts are ASCII in practice.
std::string converted(HostRMServices *s, const char *text, bool toUtf8)
{
    char *out = nullptr;
    const int rc = toUtf8 ? s->convSysToUtf8(text, &out) : s->convUtf8ToSys(text, &out);
    if (rc != 0 || !out) {
        // A failed conversion may leave null here, which free accepts.
        free(out);
        return text;
    }
    std::string r = out;
    free(out);
    return r;
}

std::string hostName(const char *function)
{
    char name[256];
    if (gethostname(name, sizeof name) != 0)
        throw RMOperError(function, __LINE__, __FILE__, "gethostname", errno);
    // POSIX leaves open whether a name that was cut to fit is terminated, so the last byte is set
    // here.
    name[sizeof name - 1] = '\0';
    return name;
}

// Cuts by bytes, not by characters.
std::string cut(const std::string &s, size_t max)
{
    return s.size() > max ? s.substr(0, max) : s;
}

// The values a report holds until it is answered (arrays it made).
struct Report {
    std::vector<rm_attribute_value_t> values;
    // The ptr_array of a value points at one of these, so the arrays must outlive the response or
    // notification call; they are freed when report returns or throws.
    std::vector<zt_array_t *> arrays;
    ~Report()
    {
        for (zt_array_t *a : arrays)
            free(a);
    }
};

} // namespace

const rmsk::ClassValues &hostValues()
{
    return classValues();
}

// Zero for an id out of range, which reads as supported by no variety.
zt_uint64_t hostDynVarieties(int id)
{
    return id >= 0 && id < HOST_DYN_COUNT ? kDyn[id].varieties : 0;
}

unsigned int hostDynGroups(int id)
{
    return id >= 0 && id < HOST_DYN_COUNT ? kDyn[id].groups : 0;
}

void getDistroInfo(std::string *name, std::string *version)
{
    name->clear();
    version->clear();
    const DistroEntry *found = nullptr;
    // The order of distroList decides when several release files exist: with both
    // /etc/redhat-release and /etc/debian_version present, the host counts as Red Hat.
    for (int i = 0; i < distroListCount && !found; ++i) {
        struct stat st;
        if (stat(distroList[i].releaseFile, &st) == 0)
            found = &distroList[i];
    }
    // No release file: the name stays empty, and id 0, which has no reader, gives the version
    // "Unknown".
    if (!found) {
        *version = distroVersion(0, "", 0, 63);
        return;
    }
    *name = cut(found->name, 63);
    // Only ids 1, 2 and 5 have a version reader. For the others the name is known and the version
    // is "Unknown", without opening the file.
    if (found->id != 1 && found->id != 2 && found->id != 5) {
        *version = distroVersion(found->id, "", 0, 63);
        return;
    }
    FILE *f = fopen(found->releaseFile, "re");
    if (!f)
        throw RMOperError("HostRccp::getDistroInfo", __LINE__, __FILE__, "fopen", errno);
    // The versions are on the first lines; a release file is a few bytes.
    char text[4096];
    const size_t n = fread(text, 1, sizeof text, f);
    const bool failed = ferror(f) != 0;
    // Saved before fclose, which may change errno, so that the error thrown below names the failed
    // read.
    const int e = errno;
    fclose(f);
    if (failed)
        throw RMOperError("HostRccp::getDistroInfo", __LINE__, __FILE__, "fread", e);
    *version = distroVersion(found->id, text, n, 63);
}

// ---- the class ----

HostRccp::HostRccp(const char *, rm_object_type, rmsk::Rmcp *rmcp)
    : rmsk::Rccp(&classValues(), rmcp), itsServices(servicesOf(rmcp)), itsMonitor(nullptr), itsBootTime(-1)
{
    // First of all, since createResource already fetches a data group for the memory size; the
    // destructor's mt_term is the counterpart.
    mt_init();
    RMTableMetadata *meta = getTable()->getMetadata(0);
    // A missing metadata block counts as an empty table.
    const int rows = meta ? meta->number_of_rows : 0;
    getTable()->freeMetadata(meta);
    // The row is made only when the table has none. On later starts the stored row, and with it
    // the resource handle, is kept.
    if (rows == 0)
        createResource();

    zt_value_t handle, variety;
    handle.ptr_rsrc_handle = nullptr;
    variety.val_uint64 = 0;
    // Read back even when the row was just made, so a first start and a later one continue in the
    // same way.
    getTable()->getFieldsByIndexV(0, 2, "ResourceHandle", &handle, "Variety", &variety);
    if (!handle.ptr_rsrc_handle)
        throw RMOperError(__func__, __LINE__, __FILE__, "getFieldsByIndexV", 0);
    HostRcp *r = nullptr;
    try {
        // The handle from the table belongs to this constructor and is freed on both ways out.
        r = new HostRcp(handle.ptr_rsrc_handle, this);
    } catch (...) {
        free(handle.ptr_rsrc_handle);
        throw;
    }
    free(handle.ptr_rsrc_handle);
    // The object starts with variety 1; the stored one must replace it before any request is
    // checked, or attributes this host lacks would be accepted.
    r->setVariety(static_cast<int>(variety.val_uint32));
    // Brings an older row up to date with what changed while the daemon was not running, for
    // example a new kernel release. A row made just now normally shows no change.
    r->updateConfig(1);

    // UpTime's base: utmp's boot record, else the kernel's own boot time.
    itsBootTime = mt_get_boottime();
    if (itsBootTime <= 0) {
        FILE *f = fopen("/proc/stat", "re");
        if (f) {
            std::string text;
            char buf[4096];
            size_t n;
            // Read in pieces to the end, because files under /proc do not tell their length
            // beforehand.
            while ((n = fread(buf, 1, sizeof buf, f)) > 0)
                text.append(buf, n);
            fclose(f);
            itsBootTime = mtparse::statBootTime(text.data(), text.size());
        }
    }
    rmsk::traceText(kTraceCreate, "QOR.Host: boot time %lld", static_cast<long long>(itsBootTime));
    // Made last: nothing above adds an attribute to it, and monitoring can only start once the
    // class exists.
    itsMonitor = new RMMonitor();
}

HostRccp::~HostRccp()
{
    deleteExact(itsMonitor);
    itsMonitor = nullptr;
    mt_term();
}

rmsk::Rcp *HostRccp::makeRcp(zt_resource_handle_t *handle)
{
    return new HostRcp(handle, this);
}

zt_int64_t HostRccp::getTotalRam()
{
    alignas(8) unsigned char info[128];
    // Only the slot of the group asked for needs a buffer here; report fills all four.
    void *buffers[4] = {info, nullptr, nullptr, nullptr};
    if (mt_get_datagroup(MT_GROUP_SYSINFO, buffers) == -1)
        throw RMOperError("HostRccp::getTotalRam", __LINE__, __FILE__, "mt_get_datagroup", errno);
    return static_cast<zt_int64_t>(mt_get_total_ram(buffers));
}

void HostRccp::createResource()
{
    const std::string name = converted(itsServices, hostName("HostRccp::createResource").c_str(), true);
    zt_resource_handle_t handle;
    makeResourceHandles(static_cast<unsigned int>(getRmcp()->getNodeNumber()), 1, 1, &handle);
    zt_uint64_t nodeId = getRmcp()->getNodeId();
    zt_array_t *nodes = RMMakeArray(ZT_UINT64, 1, &nodeId);
    // The configured processors, not those online, so taking one offline does not count as a
    // change. updateConfig must ask the same question, or the two would differ at each comparison.
    const zt_uint32_t processors = static_cast<zt_uint32_t>(sysconf(_SC_NPROCESSORS_CONF));
    const zt_int64_t memory = getTotalRam();
    struct utsname u;
    if (uname(&u) != 0) {
        free(nodes);
        throw RMOperError("HostRccp::createResource", __LINE__, __FILE__, "uname", errno);
    }
    std::string distro, version;
    try {
        getDistroInfo(&distro, &version);
    } catch (...) {
        free(nodes);
        throw;
    }
    // The entries only borrow their strings and arrays: name, distro, version, u and nodes have to
    // stay alive until addRow is done.
    zt_value_t v[11];
    for (zt_value_t &x : v)
        x.val_uint64 = 0;
    v[HOST_NAME].ptr_char = const_cast<char *>(name.c_str());
    v[HOST_RESOURCE_HANDLE].ptr_rsrc_handle = &handle;
    // The variety is fixed at 2, and with it the set of dynamic attributes: those whose kDyn mask
    // is 2 are refused, those with 6 are accepted.
    v[HOST_VARIETY].val_uint32 = 2;
    v[HOST_NODEIDS].ptr_array = nodes;
    v[HOST_NUM_PROCESSORS].val_uint32 = processors;
    v[HOST_REAL_MEM_SIZE].val_int64 = memory;
    v[HOST_OS_NAME].ptr_char = u.sysname;
    v[HOST_KERNEL_VERSION].ptr_char = u.release;
    v[HOST_DISTRIBUTION_NAME].ptr_char = const_cast<char *>(distro.c_str());
    v[HOST_DISTRIBUTION_VERSION].ptr_char = const_cast<char *>(version.c_str());
    v[HOST_ARCHITECTURE].ptr_char = u.machine;
    std::vector<char *> names;
    std::vector<zt_value_t *> places;
    std::vector<zt_data_type_t> types;
    // Names, values and types are parallel lists; entry i of each describes the same column.
    for (int i = 0; i < 11; ++i) {
        names.push_back(persResAttrs[i].pName);
        places.push_back(&v[i]);
        types.push_back(persResAttrs[i].dataType);
    }
    try {
        getTable()->addRow(names.data(), places.data(), types.data(), 11);
    } catch (...) {
        free(nodes);
        throw;
    }
    free(nodes);
    rmsk::traceText(kTraceCreate, "QOR.Host: resource %s made", name.c_str());
}

// Runs the full comparison on each resource and gives one answer. A failure does not keep the
// remaining resources from being refreshed; the first error becomes the answer and later ones are
// only traced.
void HostRccp::refreshConfig(RMSimpleResponse *response)
{
    // The objects are held (reserved) while they refresh, outside the class's list lock.
    std::vector<RMRcp *> held;
    enumerateRcps(
        [](void *arg, RMRcp *rcp, int) {
            rcp->reserve();
            static_cast<std::vector<RMRcp *> *>(arg)->push_back(rcp);
            // 1 keeps the walk going, so that all resources are collected.
            return 1;
        },
        &held);
    cu_error_t *first = nullptr;
    for (RMRcp *rcp : held) {
        try {
            static_cast<HostRcp *>(rcp)->updateConfig(1);
        } catch (const std::exception &e) {
            cu_error_t *err = RMMapExceptionToError(e);
            rmsk::traceError(kTraceError, "refreshConfig", __LINE__, __FILE__, err);
            if (!first)
                first = err;
            else
                cu_rel_error_1(err);
        }
        // Reached after a caught error as well, so each reserve made in the walk gets its
        // counterpart.
        rcp->unreserve();
    }
    // A null error is the answer for success. The error is released only after the response has
    // used it.
    response->simpleResponse(first);
    if (first)
        cu_rel_error_1(first);
}

// ---- the resource ----

HostRcp::HostRcp(const zt_resource_handle_t *handle, HostRccp *rccp)
    : rmsk::Rcp(handle, rccp), itsRccp(rccp), itsVariety(1), itsHarvest(nullptr), itsEnding(false), itsPrevious{}
{
}

HostRcp::~HostRcp()
{
    {
        std::lock_guard<std::mutex> g(itsHarvestLock);
        // Set under the lock before the harvest is removed: a callback running at this moment
        // would otherwise schedule a new one for an object that is going away.
        itsEnding = true;
    }
    unscheduleHarvest();
    // The monitor's entries hold the object: they go with it (the framework's clean-up
    // deletes the resources before their class, whose monitor then holds nothing).
    if (RMMonitor *m = itsRccp->getMonitor()) {
        for (int id = 0; id < HOST_DYN_COUNT; ++id) {
            // The same two conditions under which an id was given to the monitor: it is monitored
            // and it is not a state.
            if (sampled(id) && monitoring().test(id)) {
                try {
                    // An exception must not leave a destructor, so it is dropped and the next id
                    // is tried.
                    m->removeRcpAttribute(this, id);
                } catch (...) {
                }
            }
        }
    }
}

// Puts one harvest on the shared scheduler, ms milliseconds from now. At most one is outstanding,
// so starting ConfigChanged again while one is pending adds none, and once the object is ending
// none is added at all.
void HostRcp::scheduleHarvest(long ms)
{
    std::lock_guard<std::mutex> g(itsHarvestLock);
    if (itsHarvest || itsEnding)
        return;
    timespec due;
    getCurrentTime(&due);
    // The scheduler takes a point in time, so the sum must be carried into seconds. With tv_nsec
    // 998,000,000 and 5 ms the sum is 1,003,000,000: one second more and 3,000,000 ns.
    const long long ns = static_cast<long long>(due.tv_nsec) + ms * 1000000LL;
    due.tv_sec += static_cast<time_t>(ns / 1000000000LL);
    due.tv_nsec = static_cast<long>(ns % 1000000000LL);
    // Null when the scheduler is gone or refused; itsHarvest then still reads as "none", and a
    // later call may try again.
    itsHarvest = itsRccp->services()->addOperation("HostHarvest", this, nullptr, &due);
}

void HostRcp::unscheduleHarvest()
{
    std::lock_guard<std::mutex> g(itsHarvestLock);
    if (!itsHarvest)
        return;
    itsRccp->services()->removeOperation(itsHarvest);
    itsHarvest = nullptr;
}

// The harvest itself, run by the scheduler. scheduleHarvest passes a null argument, so a call with
// any other is not a harvest and is ignored.
void HostRcp::callback(void *arg)
{
    if (arg)
        return;
    {
        // The operation that runs now is spent: its handle names nothing any more.
        std::lock_guard<std::mutex> g(itsHarvestLock);
        // Also needed for the repetition: scheduleHarvest below returns at once while a handle is
        // set.
        itsHarvest = nullptr;
    }
    try {
        // The short form compares the name, the processors and the memory only; system and
        // distribution texts are left to the full form. An error is traced and the repetition goes
        // on.
        updateConfig(0);
    } catch (const std::exception &e) {
        cu_error_t *err = RMMapExceptionToError(e);
        rmsk::traceError(kTraceHarvest, "HostHarvest", __LINE__, __FILE__, err);
        cu_rel_error_1(err);
    }
    // Again in 20 s while somebody still watches ConfigChanged.
    if (monitoring().test(HOST_DYN_CONFIG_CHANGED))
        scheduleHarvest(kHarvestSeconds * 1000);
}

// Compares the stored row with the system and writes only the columns that differ. After the write
// it notifies those who watch the persistent attributes and, when it is monitored, ConfigChanged.
// A full value of 0 leaves out the system name, kernel release and distribution.
void HostRcp::updateConfig(int full)
{
    RMBaseTable *table = itsRccp->getTable();
    HostRMServices *services = itsRccp->services();
    // The positions in this list are used below: stored[0] to stored[2] are name, processors and
    // memory, and text(3) to text(6) are the four of the full form. Reordering one side breaks the
    // comparisons.
    std::vector<int> ids = {HOST_NAME, HOST_NUM_PROCESSORS, HOST_REAL_MEM_SIZE};
    if (full)
        ids.insert(ids.end(), {HOST_OS_NAME, HOST_KERNEL_VERSION, HOST_DISTRIBUTION_NAME, HOST_DISTRIBUTION_VERSION});
    std::vector<char *> names;
    std::vector<zt_value_t> stored(ids.size());
    std::vector<zt_value_t *> places;
    for (size_t i = 0; i < ids.size(); ++i) {
        names.push_back(persResAttrs[ids[i]].pName);
        // Zeroed first, so a column that the table does not fill reads as null or 0.
        stored[i].val_uint64 = 0;
        places.push_back(&stored[i]);
    }
    table->getFieldsByIndex(0, names.data(), places.data(), static_cast<unsigned int>(names.size()));
    // Frees the values the table handed out, on the early return and when something below throws.
    // It refers to ids and stored, which are declared earlier and so outlive it.
    struct Freed {
        std::vector<int> &ids;
        std::vector<zt_value_t> &v;
        ~Freed()
        {
            for (size_t i = 0; i < ids.size(); ++i)
                rmsk::Rccp::freeValue(persResAttrs[ids[i]].dataType, v[i]);
        }
    } freed{ids, stored};
    auto text = [&](size_t i) { return std::string(stored[i].ptr_char ? stored[i].ptr_char : ""); };

    // The new values of the columns that changed.
    std::vector<int> changed;
    std::vector<std::string> texts; // owners of the strings written
    // fresh keeps pointers into these strings. Growing the vector would move them, and a short
    // string carries its characters inside itself, so its pointer would dangle. Each id is added
    // at most once, so ids.size() places suffice.
    texts.reserve(ids.size());
    std::vector<zt_value_t> fresh;
    auto changeText = [&](int id, const std::string &value) {
        changed.push_back(id);
        texts.push_back(value);
        zt_value_t v;
        v.ptr_char = const_cast<char *>(texts.back().c_str());
        fresh.push_back(v);
    };

    const std::string host = hostName("HostRccp::updateConfig");
    bool sameName = false;
    // The row holds UTF-8 and gethostname gives the system code set, so the stored text is
    // converted before comparing. A row without a name counts as changed.
    if (stored[0].ptr_char) {
        char *sys = nullptr;
        if (services->convUtf8ToSys(stored[0].ptr_char, &sys) == 0 && sys)
            sameName = host == sys;
        else
            sameName = host == stored[0].ptr_char; // no converter: the texts as they are
        free(sys);
    }
    if (!sameName)
        changeText(HOST_NAME, converted(services, host.c_str(), true));
    const zt_uint32_t processors = static_cast<zt_uint32_t>(sysconf(_SC_NPROCESSORS_CONF));
    if (processors != stored[1].val_uint32) {
        changed.push_back(HOST_NUM_PROCESSORS);
        zt_value_t v;
        // Clears the whole union before its 32-bit member is set, so no undefined bytes remain
        // beside it.
        v.val_uint64 = 0;
        v.val_uint32 = processors;
        fresh.push_back(v);
    }
    const zt_int64_t memory = HostRccp::getTotalRam();
    if (memory != stored[2].val_int64) {
        changed.push_back(HOST_REAL_MEM_SIZE);
        zt_value_t v;
        v.val_int64 = memory;
        fresh.push_back(v);
    }
    if (full) {
        struct utsname u;
        if (uname(&u) != 0)
            throw RMOperError("HostRccp::updateConfig", __LINE__, __FILE__, "uname", errno);
        if (text(3) != u.sysname)
            changeText(HOST_OS_NAME, u.sysname);
        if (text(4) != u.release)
            changeText(HOST_KERNEL_VERSION, u.release);
        std::string distro, version;
        getDistroInfo(&distro, &version);
        if (text(5) != distro)
            changeText(HOST_DISTRIBUTION_NAME, distro);
        if (text(6) != version)
            changeText(HOST_DISTRIBUTION_VERSION, version);
    }
    // Nothing is written or announced when all values agree, which is the usual end of a harvest.
    if (changed.empty())
        return;
    std::vector<char *> outNames;
    std::vector<zt_value_t *> outPlaces;
    std::vector<zt_data_type_t> outTypes;
    for (size_t i = 0; i < changed.size(); ++i) {
        outNames.push_back(persResAttrs[changed[i]].pName);
        outPlaces.push_back(&fresh[i]);
        outTypes.push_back(persResAttrs[changed[i]].dataType);
    }
    // The row is written before anything is announced: if the write throws, nobody hears of a
    // change that was not stored.
    table->setFieldsByIndex(0, outNames.data(), outPlaces.data(), outTypes.data(),
                            static_cast<unsigned int>(changed.size()));
    rmsk::traceText(kTraceUpdate, "QOR.Host: %zu attributes changed (first id %d)", changed.size(), changed[0]);
    reportPersAttributeValues(changed.data(), static_cast<unsigned int>(changed.size()), nullptr);
    if (monitoring().test(HOST_DYN_CONFIG_CHANGED)) {
        // The mark must be set before the report, which takes it as the value of ConfigChanged.
        setPendingConfigChanged(1);
        int id = HOST_DYN_CONFIG_CHANGED;
        reportDynAttributeValues(&id, 1, nullptr);
    }
}

// Turns running processor time totals into shares of the time since the previous call, in the
// order idle, wait, user, kernel. itsPrevious starts at zero, so the first call gives the shares
// since the counters began. Growth of 300 idle, 20 wait, 60 user and 20 kernel makes 400 in all:
// 75, 5, 15 and 5 percent.
void HostRcp::computeCpuSum(const mt_cpu_times *c, double pct[4])
{
    // Covers reading and replacing itsPrevious together, so two reports at once cannot take the
    // same interval or mix their samples.
    std::lock_guard<std::mutex> g(itsCpuLock);
    // A counter that went back counts as no growth; the unsigned difference would otherwise be
    // enormous.
    auto delta = [](zt_uint64_t now, zt_uint64_t before) { return now > before ? now - before : 0; };
    const zt_uint64_t idle = delta(c->idle, itsPrevious.idle), wait = delta(c->wait, itsPrevious.wait),
                      user = delta(c->user, itsPrevious.user), kernel = delta(c->kernel, itsPrevious.kernel);
    itsPrevious = *c;
    const double total = static_cast<double>(idle) + static_cast<double>(wait) + static_cast<double>(user) +
                         static_cast<double>(kernel);
    // Two samples without any growth between them: the host is shown as idle, and the division by
    // zero is avoided.
    if (total == 0) {
        pct[0] = 100;
        pct[1] = pct[2] = pct[3] = 0;
        return;
    }
    pct[2] = static_cast<double>(user) * 100 / total;
    pct[3] = static_cast<double>(kernel) * 100 / total;
    pct[1] = static_cast<double>(wait) * 100 / total;
    // Idle is what remains, so the four add up to 100 in spite of rounding; rounding can also
    // leave it just under zero, hence the test that follows.
    pct[0] = 100 - pct[2] - pct[3] - pct[1];
    if (pct[0] < 0)
        pct[0] = 0;
}

// Works in three stages: check and mark the ids, answer each with a value or an error, and then
// hand the counters and quantities to the monitor. A refused id gets its own error and does not
// stop the others.
void HostRcp::startMonitoringResourceAttrs(RMAttributeValueResponse *response, rm_monitoring_data_t *items,
                                           unsigned int count)
{
    std::vector<int> collected;
    std::vector<rm_monitoring_data_t> timed;
    for (unsigned int i = 0; i < count; ++i) {
        const int id = items[i].rm_attribute_id;
        rmsk::traceText(kTraceMonitor, "QOR.Host: start monitoring %d every %d s", id, items[i].rm_reporting_interval);
        if (const rmsk::ErrorCode *fault = dynamicFault(id, itsVariety)) {
            cu_error_t *err = itsRccp->errorOf(*fault);
            response->attributeValueErrorResponse(id, err);
            cu_rel_error_1(err);
            continue;
        }
        // Marked before the report, which leaves out ids that are not monitored; without this the
        // first values would all be missing.
        monitoring().set(id);
        collected.push_back(id);
        if (sampled(id))
            timed.push_back(items[i]);
        // ConfigChanged has no interval of its own in the monitor; the harvest is what finds its
        // changes.
        if (id == HOST_DYN_CONFIG_CHANGED)
            scheduleHarvest(kFirstHarvestMs);
    }
    if (!collected.empty()) {
        // Every id started gets its value or, when its source cannot be read now, an
        // error (and is not monitored): the daemon waits for one of them per id.
        std::vector<int> answered;
        // answered returns the ids that got a value, so the loop below can find those left out. An
        // id named twice is reported once and found for both.
        report(collected.data(), static_cast<unsigned int>(collected.size()), response, &answered);
        for (int id : collected) {
            if (std::find(answered.begin(), answered.end(), id) != answered.end())
                continue;
            cu_error_t *err = pkg_common_error(0x10000, "startMonitoringResourceAttrs", nullptr);
            response->attributeValueErrorResponse(id, err);
            cu_rel_error_1(err);
            // Takes back what the first loop did for this id: the mark, the harvest and the place
            // in the list for the monitor.
            monitoring().clear(id);
            if (id == HOST_DYN_CONFIG_CHANGED)
                unscheduleHarvest();
            timed.erase(std::remove_if(timed.begin(), timed.end(),
                                       [id](const rm_monitoring_data_t &m) { return m.rm_attribute_id == id; }),
                        timed.end());
        }
    }
    // The response is closed before the monitor learns of the attributes, so values reported by
    // interval come after the first answer.
    response->responseComplete();
    // Counters and quantities are reported every interval by the monitor; states are
    // reported when they change.
    for (const rm_monitoring_data_t &m : timed) {
        // The response is complete by now, so a failure here can only be traced.
        try {
            itsRccp->getMonitor()->addRcpAttribute(this, m.rm_reporting_interval, m.rm_attribute_id, 0);
        } catch (const std::exception &e) {
            cu_error_t *err = RMMapExceptionToError(e);
            rmsk::traceError(kTraceMonitor, "addRcpAttribute", __LINE__, __FILE__, err);
            cu_rel_error_1(err);
        }
    }
}

// Answers each id exactly once, either with an error or with null for success, and then closes the
// response.
void HostRcp::stopMonitoringResourceAttrs(RMAttributeIdResponse *response, int *ids, unsigned int count)
{
    for (unsigned int i = 0; i < count; ++i) {
        const int id = ids[i];
        if (const rmsk::ErrorCode *fault = dynamicFault(id, itsVariety)) {
            cu_error_t *err = itsRccp->errorOf(*fault);
            rmsk::traceError(kTraceMonitor, "stopMonitoringResourceAttrs", __LINE__, __FILE__, err);
            response->attributeIdResponse(id, err);
            cu_rel_error_1(err);
            continue;
        }
        // An id that is valid but not monitored has nothing to undo and still gets the success
        // answer, so stopping twice does no harm.
        if (monitoring().test(id)) {
            if (sampled(id)) {
                // Trouble with the monitor is traced only; the mark is cleared all the same, and
                // report then leaves the id out.
                try {
                    itsRccp->getMonitor()->removeRcpAttribute(this, id);
                } catch (const std::exception &e) {
                    cu_error_t *err = RMMapExceptionToError(e);
                    rmsk::traceError(kTraceMonitor, "removeRcpAttribute", __LINE__, __FILE__, err);
                    cu_rel_error_1(err);
                }
            }
            monitoring().clear(id);
            // Nobody needs the harvest any more. Clearing the mark first also keeps a callback
            // that checks it from now on from scheduling another.
            if (id == HOST_DYN_CONFIG_CHANGED)
                unscheduleHarvest();
        }
        response->attributeIdResponse(id, nullptr);
    }
    response->responseComplete();
}

// The plain form for those who do not need to know which ids were left out.
void HostRcp::reportDynAttributeValues(int *ids, unsigned int count, RMAttributeValueResponse *response)
{
    report(ids, count, response, nullptr);
}

// Computes the values of the monitored ids among those given and sends them in one call: to the
// response when there is one, else as a notification. Ids that are unknown, not monitored,
// repeated or without a readable source are passed over without an error.
void HostRcp::report(int *ids, unsigned int count, RMAttributeValueResponse *response, std::vector<int> *answered)
{
    // One fetch of each data group a report needs, in buffers of this call.
    alignas(8) unsigned char g0[128], g1[64], g2[16], g3[24];
    // The position is the data group's number, the same g that is tested against the kDyn masks.
    void *buffers[4] = {g0, g1, g2, g3};
    // Two marks per group: a group whose fetch failed is not tried again for the next id, and all
    // ids that need it are left out alike.
    bool fetched[4] = {}, good[4] = {};
    // The shares are computed once per report. A second call on the same sample would find no
    // growth and answer 100 percent idle for the next attribute.
    bool cpuDone = false;
    double pct[4] = {};
    Report out;
    std::vector<int> taken;
    for (unsigned int i = 0; i < count; ++i) {
        const int id = ids[i];
        if (id < 0 || id >= HOST_DYN_COUNT || !monitoring().test(id))
            continue;
        bool seen = false;
        for (int t : taken)
            seen = seen || t == id;
        if (seen)
            continue;
        taken.push_back(id);
        bool readable = true;
        for (int g = 0; g < 4; ++g) {
            if (!(kDyn[id].groups & (1u << g)))
                continue;
            if (!fetched[g]) {
                fetched[g] = true;
                // Cleared before the fetch, so a group that fills nothing reads as zeros.
                memset(buffers[g], 0, g == 0 ? sizeof g0 : g == 1 ? sizeof g1 : g == 2 ? sizeof g2 : sizeof g3);
                // No utmp file means nobody logged in (as who counts): its zeros stand.
                good[g] = mt_get_datagroup(g, buffers) >= 0 || g == MT_GROUP_UTMP;
            }
            readable = readable && good[g];
        }
        // A figure whose source could not be read is left out of the report (a
        // notification; the start of monitoring answers an error for it).
        if (!readable)
            continue;
        rm_attribute_value_t v{};
        v.rm_attribute_id = id;
        v.rm_data_type = kDyn[id].type;
        v.rm_value.val_uint64 = 0;
        // The swap figures lie in group 0, which may not have been fetched for this id; its buffer
        // is then uninitialized and must not be read.
        const zt_uint64_t totalSwap = fetched[0] ? mt_get_total_swap(buffers) : 0;
        const zt_uint64_t freeSwap = fetched[0] ? mt_get_free_swap(buffers) : 0;
        switch (id) {
        // Takes the mark that updateConfig sets just before it asks for this report.
        case HOST_DYN_CONFIG_CHANGED: v.rm_value.val_uint32 = takePendingConfigChanged(); break;
        case 3: v.rm_value.val_int64 = static_cast<zt_int64_t>(totalSwap); break;
        case 4: v.rm_value.val_int64 = static_cast<zt_int64_t>(freeSwap); break;
        case 5:
        case 6: {
            // Without swap space nothing of it is used.
            const double used = totalSwap == 0 ? 0
                                               : static_cast<double>(totalSwap - (freeSwap < totalSwap ? freeSwap : totalSwap)) *
                                                     100 / static_cast<double>(totalSwap);
            v.rm_value.val_float64 = id == 5 ? used : 100 - used;
            break;
        }
        case 7:
        case 8:
        case 9:
        case 10:
            if (!cpuDone) {
                mt_cpu_times c;
                mt_get_total_cputimes(buffers, &c);
                computeCpuSum(&c, pct);
                cpuDone = true;
            }
            v.rm_value.val_float64 = pct[id - HOST_DYN_PCT_IDLE]; // idle, wait, user, kernel
            break;
        case 11: {
            const zt_uint64_t total = mt_get_total_pages(buffers);
            // Multiplied before dividing, as whole numbers: 256 free of 1,000 pages give 25, while
            // dividing first would give 0. No pages at all gives 0.
            v.rm_value.val_int64 = total == 0 ? 0 : static_cast<zt_int64_t>(mt_get_free_pages(buffers) * 100 / total);
            break;
        }
        case 14: v.rm_value.val_int64 = static_cast<zt_int64_t>(mt_get_pagein_count(buffers)); break;
        case 15: v.rm_value.val_int64 = static_cast<zt_int64_t>(mt_get_pageout_count(buffers)); break;
        case 17: v.rm_value.val_int64 = static_cast<zt_int64_t>(mt_get_pgsp_pagein_count(buffers)); break;
        case 18: v.rm_value.val_int64 = static_cast<zt_int64_t>(mt_get_pgsp_pageout_count(buffers)); break;
        case HOST_DYN_LOAD_AVERAGE: {
            double avg[3] = {mt_get_load_avg_1(buffers), mt_get_load_avg_5(buffers), mt_get_load_avg_15(buffers)};
            zt_array_t *a = RMMakeArray(ZT_FLOAT64, 3, avg);
            // From here on the report object owns the array and v only points at it.
            out.arrays.push_back(a);
            v.rm_value.ptr_array = a;
            break;
        }
        case HOST_DYN_NUM_USERS: v.rm_value.val_uint32 = static_cast<zt_uint32_t>(mt_get_num_users(buffers)); break;
        case HOST_DYN_UP_TIME:
            // Without a known boot time the id is left out; this continue goes on with the next
            // id, not with the switch.
            if (itsRccp->getBootTime() < 0)
                continue;
            // Taken from the wall clock, so setting the clock moves the value.
            v.rm_value.val_int64 = static_cast<zt_int64_t>(time(nullptr)) - itsRccp->getBootTime();
            break;
        case HOST_DYN_ACTIVE_MGT_SCOPES: {
            const zt_uint32_t mode = itsRccp->services()->getDizMode();
            // Bit 0 of the mode adds 2 and bit 1 adds 4 to a constant 1: mode 0 gives 1, mode 2
            // gives 5, mode 3 gives 7. Higher bits are ignored.
            v.rm_value.val_uint32 = 1 + ((mode & 1) ? 2 : 0) + ((mode & 2) ? 4 : 0);
            break;
        }
        default:
            continue; // not of this variety: never monitored here
        }
        out.values.push_back(v);
    }
    rmsk::traceText(kTraceReport, "QOR.Host: report of %zu of %u ids", out.values.size(), count);
    // Filled before the early return below, so a caller whose ids were all left out gets an empty
    // list and can answer errors.
    if (answered) {
        for (const rm_attribute_value_t &v : out.values)
            answered->push_back(v.rm_attribute_id);
    }
    if (out.values.empty())
        return;
    if (response)
        response->attributeValueResponse(out.values.data(), static_cast<unsigned int>(out.values.size()));
    else
        notifyDynamicResourceAttrsModified(out.values.data(), static_cast<unsigned int>(out.values.size()));
}

} // namespace hostrm
