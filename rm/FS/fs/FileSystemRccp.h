// The resource class "QOR.FileSystem": one resource per ext2 or ext3 partition of the
// node, kept by the class's own harvest (at construction, daily on the class's schedule,
// on each refresh), never defined, undefined or changed by a client. A client mounts one
// (online), unmounts it (offline, reset) and monitors OpState and the block and inode
// usage, which the class's monitor polls. The harvest's readers are fsrm_parse's; this
// file reads the files and devices they parse and keeps the table in step.
#ifndef FSRM_FILESYSTEMRCCP_H
#define FSRM_FILESYSTEMRCCP_H

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <RMMonitor.h>
#include <RMSchedule.h>
#include <cu_iconv.h>
#include <rm_skeleton.h>

#include "fs_parse.h"

namespace fsrm {

// Persistent resource attribute ids.
enum : int {
    FS_RESOURCE_HANDLE = 0,
    FS_NAME = 1,
    FS_VARIETY = 2,
    FS_NODEIDS = 3,
    FS_RESOURCE_TYPE = 4,
    FS_MOUNT_POINT = 5,
    FS_MOUNT_DIR = 6,
    FS_DEV = 7,
    FS_VFS = 8,
    FS_PERMISSIONS = 11,
    FS_SIZE = 14,
    FS_FS_STATE = 21,
    FS_ERRORS_BEHAVIOR = 22,
    FS_RESERVED_BLOCK = 23,
    FS_MOUNT_COUNT = 24,
    FS_MAX_MNT_COUNT = 25,
    FS_NO_DEV = 26,
    FS_NO_SUID = 27,
    FS_DUMP_INTERVAL = 28,
    FS_FSCK_PASS = 29,
    FS_BLOCK_SIZE = 30,
    FS_MANUAL_MODE = 31,
    FS_PERS_COUNT = 32,
};
// Dynamic resource attribute ids.
enum : int { FS_CONFIG_CHANGED = 0, FS_OPSTATE = 1, FS_PCT_TOT_USED = 2, FS_PCT_INODE_USED = 3, FS_DYN_COUNT = 4 };

// diz_opstate_t values.
enum : zt_uint32_t { kOnline = 1, kOffline = 2, kStuckOnline = 4, kPendingOnline = 5, kPendingOffline = 6 };

constexpr unsigned int kVariety = 6;
constexpr unsigned int kHarvestSeconds = 86400;

const rmsk::ClassValues &fileSystemValues();
// Whether persistent resource attribute id exists for variety (its variety mask).
bool ofVariety(int id, unsigned int variety);

// The system's files the class reads, whole (at most 1 MiB; "" when it cannot be read).
std::string readSystemFile(const char *path, bool *ok = nullptr);

class FileSystemRcp;

class FileSystemRccp : public rmsk::Rccp {
public:
    // The tables, one object per stored row, the converters, the monitor, the schedule,
    // then the harvest with scheduling. Throws what rmsk::Rccp throws.
    FileSystemRccp(const char *className, kestiv_rmf::rm_object_type type, rmsk::Rmcp *rmcp);
    // The schedule (a running harvest is waited for), the monitor, the converters.
    ~FileSystemRccp();

    kestiv_rmf::RMMonitor *getMonitor() override { return itsMonitor; }
    rmsk::Rcp *makeRcp(zt_resource_handle_t *handle) override;
    // The harvest without scheduling, then success.
    void refreshConfig(kestiv_rmf::RMSimpleResponse *response) override;
    // A common error (message 0) from the resource manager API's table, else the catalog's.
    cu_error_t *errorOf(const rmsk::ErrorCode &which, const char *name = nullptr) override;

    // The harvest: 0, or 294 when /proc/partitions cannot be read (nothing scheduled then).
    // Non-zero schedule: the next one 86400 s later. Serialised: one at a time.
    int harvest(int schedule);

    // 0, or the converter's code (17 without a converter); *out is the caller's (free).
    int convSysToUtf8(const char *in, char **out);
    int convUtf8ToSys(const char *in, char **out);
    // The conversion as a string; the input itself when the converter fails (traced).
    std::string toSys(const std::string &utf8);
    std::string toUtf8(const std::string &sys);

    // isExt: kExtOk for an ext2/ext3 block device, else 1, 294 or 295; *sb its superblock.
    static int isExt(const std::string &dev, Superblock *sb);

private:
    struct Stored {
        zt_resource_handle_t handle;
        std::string name, dev;
        bool matched = false;
    };
    std::vector<Stored> getTableList();
    // The values of one partition for its row, new: a new resource (or the first harvest).
    int findExtAttrs(bool newResource, const std::string &devSys, std::vector<rm_attribute_value_t> *out,
                     std::vector<std::string> *strings);
    void addResources(std::vector<rm_attribute_value_t> &values);
    void deleteResources(const std::vector<zt_resource_handle_t> &handles);

    std::mutex itsHarvestLock;
    bool itsFirst;
    cu_iconv_t itsToUtf8;
    cu_iconv_t itsToSys;
    kestiv_rmf::RMMonitor *itsMonitor;
    kestiv_rmf::RMSchedule *itsSchedule;
};

class FileSystemRcp : public rmsk::Rcp {
public:
    FileSystemRcp(const zt_resource_handle_t *handle, FileSystemRccp *rccp, unsigned int variety,
                  zt_uint32_t manualMode);
    ~FileSystemRcp();

    void getAttributeValues(kestiv_rmf::RMAttributeValueResponse *response, int *ids, unsigned int count) override;
    void setAttributeValues(kestiv_rmf::RMAttributeIdResponse *response, rm_attribute_value_t *values,
                            unsigned int count) override;
    void enablePersResourceAttrsNotification(kestiv_rmf::RMAttributeValueResponse *response, int *ids,
                                             unsigned int count) override;
    void startMonitoringResourceAttrs(kestiv_rmf::RMAttributeValueResponse *response, rm_monitoring_data_t *items,
                                      unsigned int count) override;
    void stopMonitoringResourceAttrs(kestiv_rmf::RMAttributeIdResponse *response, int *ids,
                                     unsigned int count) override;
    void reportDynAttributeValues(int *ids, unsigned int count,
                                  kestiv_rmf::RMAttributeValueResponse *response) override;
    void online(kestiv_rmf::RMSimpleResponse *response, zt_uint64_t *nodes, unsigned int nodeCount,
                zt_structured_data_t *options) override;
    void offline(kestiv_rmf::RMSimpleResponse *response, rm_offline_opts_t opts,
                 zt_structured_data_t *options) override;
    void reset(kestiv_rmf::RMSimpleResponse *response, zt_structured_data_t *options) override;

    // The harvest's writes: every value checked (id, repeated, variety, type), the
    // accepted ones written, notified, and ConfigChanged reported when monitored.
    void setPraValues(rm_attribute_value_t *values, unsigned int count);
    void saveMountInfo(const std::string &devUtf8, const std::string &mountPointUtf8);
    void getMountInfo();

private:
    void unmount(const char *what);
    void reportOpState();
    void leaveMonitor();

    FileSystemRccp *itsRccp;
    zt_uint32_t itsManualMode;
    std::atomic<zt_uint32_t> itsPending;
    std::atomic<bool> itsInProgress;
    std::atomic<zt_uint32_t> itsLastReported;
    std::mutex itsInfoLock;
    bool itsInfoKnown;
    std::string itsDevice, itsDeviceSys, itsPathSys, itsVfs;
};

} // namespace fsrm

#endif
