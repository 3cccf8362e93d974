// The network device classes "QOR.EthernetDevice", "QOR.TokenRingDevice",
// "QOR.FDDIDevice" and "QOR.ATMDevice": one implementation, each class with its tables
// and the device-name prefix ("eth", "tr", "fi", "atm") its resources' interfaces begin
// with. The class takes an inventory of /proc/net/dev (the harvest) when it is made and on
// each refresh request: new interfaces become resources, vanished ones are undefined.
// Each resource reports its interface's counters, as totals and as counters the DIZ daemon
// turns into rates, read through libsysstat by the handle the last harvest gave it.
#ifndef HOSTRM_NETDEVICERCCP_H
#define HOSTRM_NETDEVICERCCP_H

#include <atomic>
#include <string>
#include <vector>

#include <RMMonitor.h>
#include <rm_skeleton.h>

#include "HostRMMessages.h"

namespace hostrm {

// The values of one device class for the skeleton ("QOR.EthernetDevice" ...); null for
// another name.
const rmsk::ClassValues *deviceValues(const char *className);

// Dynamic resource attribute ids used by name.
enum : int {
    NETDEV_DYN_CONFIG_CHANGED = 0,
    NETDEV_DYN_REC_BYTE_RATE = 6,
    NETDEV_DYN_XMIT_OVERFLOWS = 14,
    NETDEV_DYN_REC_BYTES = 15,
    NETDEV_DYN_COUNT = 19,
};

class NetDeviceRcp;

class NetDeviceRccp : public rmsk::Rccp {
public:
    // The tables (made when missing, this node's rows only outside "IW"), a resource object
    // per stored row, the first harvest, then the monitor. resourceTable and classTable
    // must be the class's own paths (/QOR/EthernetDevice/...), prefix at most 7
    // characters. Throws RMOperError (the harvest, a stored name that cannot be
    // converted) and what rmsk::Rccp throws.
    NetDeviceRccp(const char *className, kestiv_rmf::rm_object_type type, rmsk::Rmcp *rmcp,
                  const char *resourceTable, const char *classTable, const char *prefix);
    ~NetDeviceRccp();

    kestiv_rmf::RMMonitor *getMonitor() override { return itsMonitor; }
    rmsk::Rcp *makeRcp(zt_resource_handle_t *handle) override;
    // doHarvest, then success; a failed harvest answers its error.
    void refreshConfig(kestiv_rmf::RMSimpleResponse *response) override;

    // The inventory: every device line of the class's prefix has its resource (new ones
    // made, their rows added), every resource whose interface is gone is undefined (row
    // deleted, announced in batches of 16 when bound); ResourceDefined and
    // ResourceUndefined reported when anything was made or removed. RMOperError for the
    // metrics library and memory; resources made before a failure stay.
    void doHarvest();

    HostRMServices *services() { return itsServices; }
    const std::string &prefix() const { return itsPrefix; }

private:
    void processDevice(const char *name, zt_uint64_t handle, int *created);
    NetDeviceRcp *findRcpByName(const char *name);

    HostRMServices *itsServices;
    std::string itsResourcePath;
    std::string itsClassPath;
    kestiv_rmf::RMMonitor *itsMonitor;
    std::string itsPrefix;
};

class NetDeviceRcp : public rmsk::Rcp {
public:
    // Harvest flags.
    enum : unsigned char { kNotSeen = 0, kCreated = 1, kFound = 4 };

    NetDeviceRcp(const zt_resource_handle_t *handle, NetDeviceRccp *rccp, const char *systemName);
    // Off the class's monitor (its entries hold the object).
    ~NetDeviceRcp();

    // Per entry: an id outside 0..18 is answered 0x18000; the counters and quantities go
    // to the class's monitor; all are marked and reported at once. While the resource has
    // no counters (its interface gone or not found yet) their start is answered 0x1000a
    // and undone.
    void startMonitoringResourceAttrs(kestiv_rmf::RMAttributeValueResponse *response, rm_monitoring_data_t *items,
                                      unsigned int count) override;
    void stopMonitoringResourceAttrs(kestiv_rmf::RMAttributeIdResponse *response, int *ids,
                                     unsigned int count) override;
    // The monitored ones of ids, each once, the counters from one fresh record of the
    // interface (none while the resource has no handle, its interface is gone or the
    // read failed: then only ConfigChanged is answered). Any thread.
    void reportDynAttributeValues(int *ids, unsigned int count,
                                  kestiv_rmf::RMAttributeValueResponse *response) override;

    // Takes the resource's sampled attributes off the class's monitor (before it is
    // undefined and when it goes, so that the monitor holds it no longer).
    void leaveMonitor();

    const std::string &getName() const { return itsName; }
    unsigned char getHarvestFlags() const { return itsFlags; }
    void setHarvestFlags(unsigned char flags) { itsFlags = flags; }
    zt_uint64_t getKernelHandle() const { return itsKernelHandle.load(); }
    void setKernelHandle(zt_uint64_t handle) { itsKernelHandle.store(handle); }

private:
    // The report; answered (when given) gets the ids it answered.
    void report(int *ids, unsigned int count, kestiv_rmf::RMAttributeValueResponse *response,
                std::vector<int> *answered);

    NetDeviceRccp *itsRccp;
    unsigned char itsFlags;
    std::string itsName; // in the system code set
    std::atomic<zt_uint64_t> itsKernelHandle;
};

} // namespace hostrm

#endif
