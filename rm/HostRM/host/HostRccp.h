// The resource class "QOR.Host": one resource, the node itself, made on the class's first
// start. Its persistent attributes hold the host's name, processors, memory, operating
// system, kernel, distribution and architecture, kept current by a refresh request (all
// but Architecture) and, while a client monitors ConfigChanged, by a harvest every 20
// seconds on the daemon's scheduler (Name, NumProcessors, RealMemSize); its dynamic
// attributes are read through libsysstat when reported, each data group once per report.
#ifndef HOSTRM_HOSTRCCP_H
#define HOSTRM_HOSTRCCP_H

#include <mutex>
#include <string>
#include <vector>

#include <RMMonitor.h>
#include <RMSchedule.h>
#include <rm_skeleton.h>
#include <sysstat.h>

#include "HostRMMessages.h"

namespace hostrm {

// Attribute ids of the class.
enum : int {
    HOST_NAME = 0,
    HOST_RESOURCE_HANDLE = 1,
    HOST_VARIETY = 2,
    HOST_NODEIDS = 3,
    HOST_NUM_PROCESSORS = 4,
    HOST_REAL_MEM_SIZE = 5,
    HOST_OS_NAME = 6,
    HOST_KERNEL_VERSION = 7,
    HOST_DISTRIBUTION_NAME = 8,
    HOST_DISTRIBUTION_VERSION = 9,
    HOST_ARCHITECTURE = 10,
};
// Dynamic resource attribute ids used by name.
enum : int {
    HOST_DYN_CONFIG_CHANGED = 0,
    HOST_DYN_PCT_IDLE = 7,
    HOST_DYN_LOAD_AVERAGE = 49,
    HOST_DYN_NUM_USERS = 50,
    HOST_DYN_UP_TIME = 51,
    HOST_DYN_ACTIVE_MGT_SCOPES = 52,
    HOST_DYN_COUNT = 53,
};

// The class's values for the skeleton.
const rmsk::ClassValues &hostValues();
// The varieties that support dynamic resource attribute id (bit n: variety n), 0 for an
// id outside 0..52; and the data groups (bit g: group g) its value needs.
zt_uint64_t hostDynVarieties(int id);
unsigned int hostDynGroups(int id);

// The distribution's name and version by the first release file that exists (distroList):
// an empty name and "Unknown" when none does. RMOperError naming "fopen" or "fread"
// (function "HostRccp::getDistroInfo") with errno for a file that cannot be read.
void getDistroInfo(std::string *name, std::string *version);

class HostRcp;

class HostRccp : public rmsk::Rccp {
public:
    // The tables (made when missing), the host resource when the table has none, its
    // object refreshed in full, the metrics library started with the boot time, then the
    // monitor. Throws RMOperError (gethostname, uname, release files, the memory figure)
    // and what rmsk::Rccp throws.
    HostRccp(const char *className, kestiv_rmf::rm_object_type type, rmsk::Rmcp *rmcp);
    // The monitor (with its reservations), then the metrics library stopped.
    ~HostRccp();

    kestiv_rmf::RMMonitor *getMonitor() override { return itsMonitor; }
    rmsk::Rcp *makeRcp(zt_resource_handle_t *handle) override;
    // updateConfig(1) of every resource object, then success; a failure of one ends the
    // request with its error.
    void refreshConfig(kestiv_rmf::RMSimpleResponse *response) override;

    HostRMServices *services() { return itsServices; }
    // Seconds since the epoch of the boot: utmp's boot record at construction, else
    // /proc/stat's btime; -1 when neither could be read.
    zt_int64_t getBootTime() const { return itsBootTime; }

    // Total RAM in bytes (group 0); RMOperError naming "mt_get_datagroup" with errno.
    static zt_int64_t getTotalRam();

private:
    void createResource();

    HostRMServices *itsServices;
    kestiv_rmf::RMMonitor *itsMonitor;
    zt_int64_t itsBootTime;
};

class HostRcp : public rmsk::Rcp, public kestiv_rmf::RMCallback {
public:
    HostRcp(const zt_resource_handle_t *handle, HostRccp *rccp);
    // The harvest taken off the scheduler.
    ~HostRcp();

    // Per entry: an id outside 0..52 is answered 0x18000, one its variety does not support
    // 0x10015 (both 2634-000); the others are marked, reported at once (one report), and
    // the counters and quantities handed to the class's monitor for their intervals.
    // ConfigChanged starts the harvest, 5 ms later. An id whose figure cannot be read now
    // is answered 0x10000 and not monitored.
    void startMonitoringResourceAttrs(kestiv_rmf::RMAttributeValueResponse *response, rm_monitoring_data_t *items,
                                      unsigned int count) override;
    // The reverse; ids not monitored are no error. ConfigChanged's end stops the harvest.
    void stopMonitoringResourceAttrs(kestiv_rmf::RMAttributeIdResponse *response, int *ids,
                                     unsigned int count) override;
    // The monitored ones of ids, each once, from one fetch of each data group they need
    // (an id whose group could not be read is left out); to the response, or without one
    // as a notification. Any thread.
    void reportDynAttributeValues(int *ids, unsigned int count,
                                  kestiv_rmf::RMAttributeValueResponse *response) override;

    // The harvest (scheduler thread): updateConfig(0), then itself again 20 s later. A
    // non-null argument does nothing.
    void callback(void *arg) override;

    // Brings the stored row up to date (full: also OSName, KernelVersion and the
    // distribution); changed values are written in one call, notified, and ConfigChanged
    // goes to 1 and is reported when monitored. RMOperError for gethostname, uname, the
    // release files and the memory figure.
    void updateConfig(int full);
    // The percentages of the ticks since the previous computation (idle 100 when none).
    void computeCpuSum(const mt_cpu_times *counters, double pct[4]);

    int getVariety() const { return itsVariety; }
    void setVariety(int variety) { itsVariety = variety; }
    HostRccp *getRccp() { return itsRccp; }

private:
    // The report; answered (when given) gets the ids it answered.
    void report(int *ids, unsigned int count, kestiv_rmf::RMAttributeValueResponse *response,
                std::vector<int> *answered);
    // Places the harvest due `ms` from now, unless one is placed.
    void scheduleHarvest(long ms);
    void unscheduleHarvest();

    HostRccp *itsRccp;
    int itsVariety;
    std::mutex itsHarvestLock;
    void *itsHarvest; // the scheduled operation, null when none
    bool itsEnding;
    std::mutex itsCpuLock;
    mt_cpu_times itsPrevious;
};

} // namespace hostrm

#endif
