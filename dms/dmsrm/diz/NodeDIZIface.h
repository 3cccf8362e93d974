// The managed-node class's client side of DIZ: the names of a host, sessions to one node's
// DIZ daemon (local scope) or to the management domain (this server's daemon), a node's
// own data pulled from its agent ("SyncData" of its "QOR.ManagementServer" resource of
// this server), the node told to forget this server, and the registration for the
// "ConfigChanged" events of the nodes' management-server resources. No state but the
// class it serves; every session a call starts for itself ends before it returns.
#ifndef DMSRM_NODEDIZIFACE_H
#define DMSRM_NODEDIZIFACE_H

#include <string>
#include <vector>

#include <cu_error.h>
#include <mc_api.h>
#include <rmf.h>

namespace dmsrm {

class ManagedNodeRccp;

constexpr unsigned int kMaxHostIds = 32;
constexpr unsigned int kMaxSyncEntries = 30;

struct HostIdList {
    std::vector<std::string> names; // at most 32
    std::vector<std::string> addresses; // dotted decimal, at most 32
};

class NodeDIZIface {
public:
    explicit NodeDIZIface(ManagedNodeRccp *cls) : itsClass(cls) {}

    // 0, or -1 when the name does not resolve (the list then holds no names).
    static int getNameAndIpAddrList(const char *name, HostIdList *list);
    // The names of the host (this host's when null): none when it does not resolve.
    static std::vector<std::string> getAllHostnames(const char *name);
    // The first of them; else the name given; "" when there is none.
    static std::string getPrimaryHostname(const char *name);

    // mc_start_session_2 to the node's daemon over TCP (the local daemon when null).
    static int startSession(const char *hostname, mc_session_opts_t options, mc_sess_hndl_t *session);
    static int startLocalSession(const char *hostname, mc_sess_hndl_t *session);
    static int startDistributedSession(const char *hostname, mc_sess_hndl_t *session);
    static void endSession(mc_sess_hndl_t session);

    // The node's data as managed-node attributes ({id, type, value}; strings are new
    // copies the caller frees with freeSyncData); none with *err set on failure, none
    // with *err null when the node answered nothing.
    std::vector<rm_attribute_value_t> syncNodeData(const char *hostname, const char *serverName,
                                                   zt_structured_data_t *input, cu_error_t **err);
    static void freeSyncData(std::vector<rm_attribute_value_t> &data);
    // The entries of an agent's answer (element 0 its version, then id and value pairs):
    // ids 0 to 37 only, at most 30; string values copied, other pointer values null.
    static std::vector<rm_attribute_value_t> systemDataOf(const zt_structured_data_t *const *data,
                                                          unsigned int count);
    // 0 when the node holds no resource of this server (any more), else -1.
    int removeMgmtSvrInfo(const char *hostname, const char *serverName);
    // The registration's result (0 registered); a response carrying an error is not 0.
    int regForMgmtSvrConfigChngEvnt(mc_sess_hndl_t session, mc_event_cb_2_t callback, void *argument);

private:
    ManagedNodeRccp *itsClass;
};

} // namespace dmsrm

#endif
