// What the class and resource control points share: the class's record (so a resource
// object reaches its class's default methods, list lock and well-known attribute ids),
// the flag-bit buffer, error objects, value release and the verbatim selection.
#ifndef RMF_CONTROL_INTERNAL_H
#define RMF_CONTROL_INTERNAL_H

#include <pthread.h>

#include <functional>
#include <vector>

#include <RMAttrDefs.h>
#include <RMRccp.h>
#include <RMResponse.h>
#include <cu_error.h>
#include <rm_api.h>
#include <zt.h>

namespace kestiv_rmf {
class RMAttributeValueResponse;
class RMBaseTable;
class RMMonitor;
class RMRcp;
class RMVerUpd;

// The class's attribute names.
extern const char *rhAttrName;
extern const char *varietyAttrName;
extern const char *aggregateResourceAttrName;
extern const char *nodeIDsAttrName;
extern const char *resourceTypeAttrName;
} // namespace kestiv_rmf

namespace rmfi {

// Monitoring bits then notification bits in one buffer; both capacities start at 32 on
// the first set of either kind and double until the id fits. RMOperError "malloc"
// leaves the buffer as it was.
struct FlagBits {
    unsigned char *bits = nullptr;
    unsigned short monCap = 0;
    unsigned short noteCap = 0;
    FlagBits() = default;
    FlagBits(const FlagBits &) = delete;
    FlagBits &operator=(const FlagBits &) = delete;
    ~FlagBits();
    void set(bool monitoring, int id);
    int test(bool monitoring, int id) const;
    void clear(bool monitoring, int id);

private:
    void grow(bool monitoring, int id);
};

// Indexes of the well-known attribute ids.
enum WellKnown { AGGREGATE = 0, NODE_IDS = 1, VARIETY = 2, HANDLE = 3, TYPE = 4 };

struct RcpNode {
    RcpNode *next;
    kestiv_rmf::RMRcp *rcp;
};

struct RccpRecord {
    void *token = nullptr;
    kestiv_rmf::RMClassDef *def = nullptr;
    kestiv_rmf::RMRmcp *rmcp = nullptr;
    rm_RCCP_methods_t defaultRccp{};
    rm_RCCP_methods_t rccpMethods{};
    rm_RCP_methods_t defaultRcp{};
    rm_RCP_methods_t rcpMethods{};
    pthread_mutex_t lock;
    pthread_mutex_t listLock;
    RcpNode *list = nullptr;
    unsigned short classId = 0;
    char *name = nullptr;
    kestiv_rmf::RMMonitor *monitor = nullptr;
    kestiv_rmf::RMBaseTable *resourceTable = nullptr;
    kestiv_rmf::RMBaseTable *classTable = nullptr;
    unsigned char owned = 0; // bit 0 class table, bit 1 resource table
    short ids[5] = {-1, -1, -1, -1, -1};
    kestiv_rmf::RMVerUpd *verUpd = nullptr;
    unsigned int objectId = 0;
    FlagBits flags;
};

inline RccpRecord *record(kestiv_rmf::RMRccp *rccp)
{
    return static_cast<RccpRecord *>(rccp->getData());
}

extern char *handleColumn[1];

// A new fixed handle of the class for a resource on node (an aggregate's constituent).
// RMOperError naming the id generator's call.
zt_resource_handle_t fixedHandleOn(kestiv_rmf::RMRccp *rccp, zt_uint64_t node);

bool sampled(const kestiv_rmf::RMDynAttrDefs &d);
// A new common error object (null when it could not be made).
cu_error_t *commonError(int number);
// The exception being handled as an error object (inside a catch block).
cu_error_t *mapCurrentException();
// Inside a catch block: 1 when the exception is a table's read that found no row with
// the key (the registry's SR_KEY_NOT_FOUND).
bool currentIsNoRow();
// Frees a value read from a table when its type points to storage.
void freeValue(zt_data_type_t type, zt_value_t *value);
// The "ResourceHandle" column of the rows matching the client's text, handed over as
// it is; a text holding "$" is refused as the registry refuses it.
kestiv_rmf::RMBaseTable *selectVerbatim(kestiv_rmf::RMBaseTable *table, const char *select);
// The per-value checks of a change against defs: 0x10006 an unknown id, 0x18004 an id
// given twice, 0x10005 a read-only attribute, 0x10014 a type other than the attribute's;
// a later failing check replaces an earlier one's error.
void validateValues(kestiv_rmf::RMPersAttrDefs *defs, unsigned int defCount, rm_attribute_value_t *values,
                    cu_error_t **errs, unsigned int count);
// The persistent values of wanted (in order, without repeats, only ids below defCount)
// read by read, answered to response or, without one, given to notify.
void reportPersistent(kestiv_rmf::RMPersAttrDefs *defs, unsigned int defCount, const std::vector<int> &wanted,
                      const std::function<void(char **, zt_value_t **, unsigned int)> &read,
                      kestiv_rmf::RMAttributeValueResponse *response,
                      const std::function<void(rm_attribute_value_t *, unsigned int)> &notify);

// The start of monitoring of an object's dynamic attributes (a class's or a resource's:
// defs and defCount are its level's, defs null without a class definition): each id
// checked, its flag set and its start called, an error answered per failure; the started
// ones' values reported, the response completed; then each sampled one handed to watch
// (interval, id) for the monitor.
template <class Obj, class Watch>
void startMonitoringAttrs(Obj *o, kestiv_rmf::RMDynAttrDefs *defs, unsigned int defCount,
                          kestiv_rmf::RMAttributeValueResponse *response, rm_monitoring_data_t *items,
                          unsigned int count, Watch watch)
{
    std::vector<int> ids, intervals;
    for (unsigned int i = 0; i < count; ++i) {
        const int id = items[i].rm_attribute_id;
        cu_error_t *err = nullptr;
        if (!defs) {
            err = commonError(0x10000);
        } else if (id < 0 || static_cast<unsigned int>(id) >= defCount) {
            err = commonError(0x10006);
        } else {
            try {
                o->setMonitoringFlag(id);
                o->startMonitoring(id, static_cast<unsigned int>(items[i].rm_reporting_interval));
                ids.push_back(id);
                intervals.push_back(items[i].rm_reporting_interval);
            } catch (...) {
                o->clearMonitoringFlag(id);
                err = mapCurrentException();
            }
        }
        if (err) {
            response->attributeValueErrorResponse(id, err);
            cu_rel_error_1(err);
        }
    }
    if (!ids.empty())
        o->reportDynAttributeValues(ids.data(), static_cast<unsigned int>(ids.size()), response);
    response->responseComplete();
    for (size_t i = 0; i < ids.size(); ++i)
        if (sampled(defs[ids[i]]))
            watch(intervals[i], ids[i]);
}

// The stop of monitoring of an object's dynamic attributes, as above; a monitored one is
// first taken from the monitor when sampled (unwatch(id)), its flag cleared, its stop called.
template <class Obj, class Unwatch>
void stopMonitoringAttrs(Obj *o, kestiv_rmf::RMDynAttrDefs *defs, unsigned int defCount,
                         kestiv_rmf::RMAttributeIdResponse *response, int *ids, unsigned int count,
                         Unwatch unwatch)
{
    for (unsigned int i = 0; i < count; ++i) {
        const int id = ids[i];
        cu_error_t *err = nullptr;
        if (!defs) {
            err = commonError(0x10000);
        } else if (id < 0 || static_cast<unsigned int>(id) >= defCount) {
            err = commonError(0x10006);
        } else if (o->testMonitoringFlag(id)) {
            if (sampled(defs[id])) {
                try {
                    unwatch(id);
                } catch (...) {
                }
            }
            o->clearMonitoringFlag(id);
            try {
                o->stopMonitoring(id);
            } catch (...) {
                err = mapCurrentException();
            }
        }
        response->attributeIdResponse(id, err);
        if (err)
            cu_rel_error_1(err);
    }
    response->responseComplete();
}

} // namespace rmfi

#endif
