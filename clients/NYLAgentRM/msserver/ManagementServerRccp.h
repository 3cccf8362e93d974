// The management server class "QOR.ManagementServer": one resource per management server
// that manages this node. Its define checks every value (names that become access control
// identities and selection texts are held to host name characters), refuses a second
// resource of the same server and a client's console ("DKT") resource; a set may change
// only "LocalHostname"; the class actions "RefreshNodeInfo" and "SetRTASPollingInterval".
// The manage request and key exchange that a "NYL" define performs are not built yet: such
// a define stores nothing and answers 2652-025, so no node is left half managed.
#ifndef NYLAGENTRM_MANAGEMENTSERVERRCCP_H
#define NYLAGENTRM_MANAGEMENTSERVERRCCP_H

#include <pthread.h>

#include <string>
#include <vector>

#include <RMSchedule.h>
#include <rm_skeleton.h>

namespace nylagent {

// Attribute ids of the class's resources.
enum : int {
    MS_ATTR_RESOURCE_HANDLE = 0,
    MS_ATTR_NAME = 1,
    MS_ATTR_VARIETY = 2,
    MS_ATTR_HOSTNAME = 3,
    MS_ATTR_MANAGER_TYPE = 4,
    MS_ATTR_NODEIDS = 5,
    MS_ATTR_LOCAL_HOSTNAME = 6,
    MS_ATTR_MGMT_SVR_NODEID = 7,
    MS_ATTR_COUNT = 8,
};

// ManagmentServerTypes and their texts (msTypeNames).
enum ManagmentServerTypes { DKT_TYPE = 0, NYL_TYPE = 1 };
extern const char *const msTypeNames[2];

constexpr int DefRTASPollingInterval = 300;

const rmsk::ClassValues &managementServerValues();

// A host name that may become an access control identity or a selection text: 1 to 255
// letters, digits, '.', '-' and '_'.
bool validHostName(const char *name);

// The checks of a define's values in order, the first fault (the caller's) or null: an id
// outside 0..7, an id given twice, another data type, an id a define may not give
// (2652-001), "Hostname" and "LocalHostname" not host names (2652-006), "ManagerType"
// neither "NYL" nor "DKT" (2652-006), then "Hostname" or "ManagerType" missing
// (0x18006, 2652-005). *type is the manager type given. Reentrant.
cu_error_t *msDefineFault(const rm_attribute_value_t *values, unsigned int count, int *type);

// The class's rule for one value of a resource set, after the common checks: "Hostname"
// and "ManagerType" cannot be changed (2652-022), "LocalHostname" must be a host name
// (2652-006). The error (the caller's), or null. Reentrant.
cu_error_t *msSetValueFault(const rm_attribute_value_t &value);

// The polling-interval action's input check: structured data of one ZT_INT32 element.
inline bool pollingInputValid(const zt_structured_data_t *input)
{
    return input && input->element_count == 1 && input->elements[0].data_type == ZT_INT32;
}

// The checks of a "RefreshNodeInfo" input: structured data of a
// non-empty text and the operation 0.
bool refreshInputValid(const zt_structured_data_t *input);

// Grants (operation 0) or takes back (1) a management server's access in the stanzas of
// classes of the DIZ daemon's access control file: root on the server read-write and
// everyone else on it read-only, by host (root@H, H) and, with its node id N, by node
// (root@0x<N>, 0x<N>), each with its comment; taking back also removes the first of them
// from the stanza "OTHER". The DIZ daemon rereads the file whatever the edits gave. 0, or
// the OR of the edits' results; 1 for a host that is not a host name or whose root
// identity would not fit the file's 128 characters.
int updateACLFileEntries(const char *host, int operation, const std::vector<std::string> &classes,
                         const zt_uint64_t *nodeId);

class ManagementServerRccp : public rmsk::Rccp {
public:
    ManagementServerRccp(const char *className, kestiv_rmf::rm_object_type type, rmsk::Rmcp *rmcp);
    ~ManagementServerRccp();

    rmsk::Rcp *makeRcp(zt_resource_handle_t *handle) override;
    void defineResource(kestiv_rmf::RMDefineResourceResponse *response, zt_structured_data_t *options,
                        rm_attribute_value_t *values, unsigned int count) override;
    void undefineResources(kestiv_rmf::RMUndefineResourcesResponse *response, zt_structured_data_t *options,
                           zt_resource_handle_t *handles, unsigned int count) override;
    void invokeClassAction(kestiv_rmf::RMActionResponse *response, int action, zt_structured_data_t *input) override;

    // The interval between firmware checks (0: none). A negative value or the current one
    // changes nothing; otherwise the periodic check is rescheduled (none for 0).
    void _setRTASPollingInterval(int seconds);
    int pollingInterval();

    // Resources of server host of that manager type; -1 when the table cannot be read.
    int _getMSCount(const char *host, int type);

    zt_uint64_t nodeId() const { return _NodeID; }

private:
    void _SetRTASPollingInterval_Action(kestiv_rmf::RMActionResponse *response, zt_structured_data_t *input);
    void _RefreshNodeInfo_Action(kestiv_rmf::RMActionResponse *response, zt_structured_data_t *input);

    pthread_mutex_t _registry_mutex;
    pthread_mutex_t _RTASPollingInterval_mutex;
    int _RTASPollingInterval = 0;
    kestiv_rmf::RMSchedule _scheduler;
    void *_callback = nullptr;
    zt_uint64_t _NodeID = 0;
};

// A resource: its values live in its row; a set may change only "LocalHostname".
class ManagementServerRcp : public rmsk::Rcp {
public:
    ManagementServerRcp(const zt_resource_handle_t *handle, rmsk::Rccp *rccp);
    cu_error_t *checkSetValue(rm_attribute_value_t *value) override;
};

} // namespace nylagent

#endif
