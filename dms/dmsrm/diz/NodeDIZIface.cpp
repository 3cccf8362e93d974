// The managed-node class's DIZ client side (see NodeDIZIface.h).
#include <arpa/inet.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cu_host.h>

#include "NodeDIZIface.h"
#include "dmsrm_errors.h"

namespace dmsrm {

namespace {

// The class of the resource in which a node keeps its record of a management server. The two
// selections and the event registration below share it, and the calls take a plain char *, hence
// the const_cast at each use.
const char kMgmtSvrClass[] = "QOR.ManagementServer";

// The thread's current error of a failed call, traced and logged as function's.
cu_error_t *callError(const char *function)
{
    cu_error_t *err = nullptr;
    cu_get_error_1(&err);
    if (!err)
        err = pkg_common_error(0x10001, function, nullptr);
    rmsk::traceError(390, function, __LINE__, __FILE__, err);
    dmsrmlog_error(function, err);
    return err;
}

// A name that can stand inside a double-quoted selection literal.
bool quotable(const std::string &s)
{
    return s.find('"') == std::string::npos && s.find('\\') == std::string::npos;
}

// For a call that succeeded but whose response carries an error. The details are then in the
// response and not in the thread's error, so callError does not fit. The message must be read
// before the response is freed.
cu_error_t *answerError(const char *function, const mc_errnum_t &e)
{
    return pkg_error(267, 49, function, nullptr, "getNodeSystemData", e.mc_error_msg ? e.mc_error_msg : "");
}

} // namespace

int NodeDIZIface::getNameAndIpAddrList(const char *name, HostIdList *list)
{
    list->names.clear();
    list->addresses.clear();
    if (!name)
        return -1;
    // The order matters, since getPrimaryHostname takes the first entry. For "n1.example.com" the
    // list starts with "n1.example.com", then "n1", and the resolver's own names follow. The list
    // itself is filled only once the lookup has succeeded.
    std::vector<std::string> names{name};
    if (const char *dot = strchr(name, '.'))
        names.emplace_back(name, static_cast<size_t>(dot - name));
    struct hostent *he = nullptr;
    if (cu_gethostbyname_1(name, &he) != CU_HOST_OK || !he)
        return -1;
    // Drops nulls and exact repeats, as the resolver's official name is often the name that was
    // asked for, and stops at kMaxHostIds.
    auto add = [&](const char *n) {
        if (!n || names.size() >= kMaxHostIds)
            return;
        for (const std::string &s : names)
            if (s == n)
                return;
        names.emplace_back(n);
    };
    add(he->h_name);
    for (char **a = he->h_aliases; a && *a; ++a)
        add(*a);
    list->names = names;
    // The addresses are read as IPv4 only; for another family the names are kept and the address
    // list stays empty.
    if (he->h_addrtype == AF_INET)
        for (char **a = he->h_addr_list; a && *a && list->addresses.size() < kMaxHostIds; ++a) {
            char text[INET_ADDRSTRLEN];
            if (inet_ntop(AF_INET, *a, text, sizeof(text)))
                list->addresses.emplace_back(text);
        }
    return 0;
}

std::vector<std::string> NodeDIZIface::getAllHostnames(const char *name)
{
    // The buffer is zeroed and gethostname is given one byte less, so the text ends in a null even
    // if a long name is cut off without one.
    char self[256] = {};
    if (!name) {
        if (gethostname(self, 255) != 0)
            return {};
        name = self;
    }
    HostIdList list;
    // The result can be ignored because a failed lookup leaves the names empty, which is the
    // answer wanted here.
    getNameAndIpAddrList(name, &list);
    return list.names;
}

std::string NodeDIZIface::getPrimaryHostname(const char *name)
{
    const std::vector<std::string> all = getAllHostnames(name);
    if (!all.empty())
        return all.front();
    return name ? name : "";
}

int NodeDIZIface::startSession(const char *hostname, mc_session_opts_t options, mc_sess_hndl_t *session)
{
    zt_contact_t contact{};
    contact.type = ZT_CONTACT_IP;
    contact.point.IP_point.port = 0;
    contact.point.IP_point.name = const_cast<char *>(hostname);
    // A null host passes no contact and a count of 0, which selects the local daemon. The contact
    // lives on the stack, so it serves for the length of this call only.
    return mc_start_session_2(hostname ? &contact : nullptr, hostname ? 1 : 0, options, session);
}

int NodeDIZIface::startLocalSession(const char *hostname, mc_sess_hndl_t *session)
{
    return startSession(hostname, MC_SESSION_OPTS_LOCAL_SCOPE, session);
}

int NodeDIZIface::startDistributedSession(const char *hostname, mc_sess_hndl_t *session)
{
    return startSession(hostname, MC_SESSION_OPTS_DM_SCOPE, session);
}

void NodeDIZIface::endSession(mc_sess_hndl_t session)
{
    mc_end_session_1(session);
}

std::vector<rm_attribute_value_t> NodeDIZIface::systemDataOf(const zt_structured_data_t *const *data,
                                                             unsigned int count)
{
    std::vector<rm_attribute_value_t> out;
    for (unsigned int s = 0; s < count; ++s) {
        const zt_structured_data_t *sd = data[s];
        if (!sd)
            continue;
        // Element 0 is the agent's answer version; then (id, value) pairs.
        for (zt_uint32_t i = 1; i + 1 < sd->element_count; i += 2) {
            const zt_structured_data_element_t &idElt = sd->elements[i];
            const zt_structured_data_element_t &val = sd->elements[i + 1];
            const zt_int32_t id = idElt.value.val_int32;
            // Once the list is full, later pairs are passed over. An id that occurs twice is kept
            // twice.
            if (id < 0 || id > 37 || out.size() >= kMaxSyncEntries)
                continue;
            rm_attribute_value_t v{};
            v.rm_attribute_id = id;
            v.rm_data_type = val.data_type;
            // Strings are copied because the answer is freed before the caller reads the result. A
            // null string stays as a null entry, while one whose copy fails is left out.
            if (val.data_type == ZT_CHAR_PTR) {
                v.rm_value.ptr_char = val.value.ptr_char ? strdup(val.value.ptr_char) : nullptr;
                if (val.value.ptr_char && !v.rm_value.ptr_char)
                    continue;
            } else if (cu_dtc_table_1[val.data_type < ZT_DATA_TYPE_COUNT ? val.data_type : 0] & CU_DTC_POINTER) {
                v.rm_value.ptr_char = nullptr;
            } else {
                v.rm_value = val.value;
            }
            out.push_back(v);
        }
    }
    return out;
}

void NodeDIZIface::freeSyncData(std::vector<rm_attribute_value_t> &data)
{
    // Only strings are owned by the list, which is why systemDataOf leaves no other pointer in it.
    for (rm_attribute_value_t &v : data)
        if (v.rm_data_type == ZT_CHAR_PTR)
            free(v.rm_value.ptr_char);
    data.clear();
}

std::vector<rm_attribute_value_t> NodeDIZIface::syncNodeData(const char *hostname, const char *serverName,
                                                             zt_structured_data_t *input, cu_error_t **err)
{
    *err = nullptr;
    std::vector<rm_attribute_value_t> out;
    const std::string server = serverName ? serverName : "";
    if (!quotable(server)) {
        *err = pkg_error(267, 57, "NodeDIZIface::syncNodeData", nullptr);
        return out;
    }
    mc_sess_hndl_t session{};
    if (startLocalSession(hostname, &session) != 0) {
        *err = callError("NodeDIZIface::syncNodeData");
        return out;
    }
    // For server "s1" this gives Hostname == "s1" && ManagerType == "NYL".
    const std::string select = "Hostname == \"" + server + "\" && ManagerType == \"NYL\"";
    dmsrminfo_trace("syncNodeData: Select Str %s", select.c_str());
    mc_enumerate_rsp_t *rsp = nullptr;
    zt_uint32_t count = 0;
    if (mc_enumerate_resources_bp_1(session, &rsp, &count, const_cast<char *>(kMgmtSvrClass),
                                    const_cast<char *>(select.c_str())) != 0) {
        *err = callError("NodeDIZIface::syncNodeData");
        endSession(session);
        return out;
    }
    zt_resource_handle_t handle{};
    // The response's own error is tested first so that its message reaches the caller; an answer
    // without a handle means that the node has no resource for this server.
    if (rsp && count > 0 && rsp[0].mc_error.mc_errnum != 0) {
        *err = answerError("NodeDIZIface::syncNodeData", rsp[0].mc_error);
    } else if (!rsp || count == 0 || rsp[0].mc_rsrc_handle_count == 0 || !rsp[0].mc_rsrc_handles) {
        *err = pkg_error(267, 57, "NodeDIZIface::syncNodeData", nullptr);
    } else {
        // Copied by value, since the handle array goes with the response freed below and the
        // action still needs the handle.
        handle = rsp[0].mc_rsrc_handles[0];
    }
    if (rsp)
        mc_free_response_1(rsp);
    if (*err) {
        endSession(session);
        return out;
    }
    mc_action_rsp_t *action = nullptr;
    count = 0;
    if (mc_invoke_action_bp_1(session, &action, &count, handle, const_cast<char *>("SyncData"), input) != 0) {
        *err = callError("NodeDIZIface::getNodeSystemData");
        endSession(session);
        return out;
    }
    if (action && count > 0) {
        if (action[0].mc_error.mc_errnum != 0)
            *err = pkg_error(267, 49, "NodeDIZIface::getNodeSystemData", nullptr, "getNodeSystemData",
                             action[0].mc_error.mc_error_msg ? action[0].mc_error.mc_error_msg : "");
        else
            out = systemDataOf(action[0].mc_data, action[0].mc_count);
    }
    if (action)
        mc_free_response_1(action);
    endSession(session);
    return out;
}

int NodeDIZIface::removeMgmtSvrInfo(const char *hostname, const char *serverName)
{
    // A null host would otherwise open a session to the local daemon and remove the resource
    // there.
    if (!hostname || !*hostname)
        return -1;
    // Without a server name, this host's own primary name is used.
    const std::string server = serverName && *serverName ? serverName : getPrimaryHostname(nullptr);
    if (server.empty() || !quotable(server))
        return -1;
    mc_sess_hndl_t session{};
    if (startLocalSession(hostname, &session) != 0) {
        cu_rel_error_1(callError("NodeDIZIface::removeMgmtSvrInfo"));
        return -1;
    }
    const std::string select = "Hostname==\"" + server + "\"";
    mc_enumerate_rsp_t *rsp = nullptr;
    zt_uint32_t count = 0;
    if (mc_enumerate_resources_bp_1(session, &rsp, &count, const_cast<char *>(kMgmtSvrClass),
                                    const_cast<char *>(select.c_str())) != 0) {
        cu_rel_error_1(callError("NodeDIZIface::removeMgmtSvrInfo"));
        endSession(session);
        return -1;
    }
    // Stays 0 when nothing matches: the resource is already gone, so a repeated call succeeds.
    int result = 0;
    if (rsp && count > 0 && rsp[0].mc_error.mc_errnum != 0) {
        result = -1;
    } else if (rsp && count > 0 && rsp[0].mc_rsrc_handle_count > 0 && rsp[0].mc_rsrc_handles) {
        // Aligned stack storage for a structured data with a single element, so there is nothing
        // to free.
        alignas(zt_structured_data_t) unsigned char buf[sizeof(zt_structured_data_t)] = {};
        auto *options = reinterpret_cast<zt_structured_data_t *>(buf);
        options->element_count = 1;
        options->elements[0].data_type = ZT_UINT32;
        options->elements[0].value.val_uint32 = 1;
        mc_undefine_rsrc_rsp_t *undef = nullptr;
        if (mc_undefine_resource_bp_1(session, &undef, rsp[0].mc_rsrc_handles[0], options) != 0) {
            cu_rel_error_1(callError("NodeDIZIface::removeMgmtSvrInfo"));
            result = -1;
        } else if (undef && undef->mc_error.mc_errnum != 0) {
            dmsrminfo_trace("removeMgmtSvrInfo: undefine on %s: %s", hostname,
                            undef->mc_error.mc_error_msg ? undef->mc_error.mc_error_msg : "");
            result = -1;
        }
        if (undef)
            mc_free_response_1(undef);
    }
    // Freed only after the undefine call, which takes its handle straight from this response.
    if (rsp)
        mc_free_response_1(rsp);
    endSession(session);
    return result;
}

// The session belongs to the caller and is not ended here, on success or on failure. Errors are
// logged or released here, so the caller gets only a number: the call's own code, or else the
// error number in the response.
int NodeDIZIface::regForMgmtSvrConfigChngEvnt(mc_sess_hndl_t session, mc_event_cb_2_t callback, void *argument)
{
    mc_reg_rsp_t *rsp = nullptr;
    char *attrs[] = {const_cast<char *>("Hostname")};
    const int rc = mc_reg_event_select_bp_2(session, &rsp, MC_REG_OPTS_IMMED_EVAL, const_cast<char *>(kMgmtSvrClass),
                                            nullptr, attrs, 1, const_cast<char *>("ConfigChanged"), nullptr, callback,
                                            argument);
    if (rc != 0) {
        cu_rel_error_1(callError("NodeDIZIface::regForMgmtSvrConfigChngEvnt"));
        return rc;
    }
    int result = 0;
    if (rsp && rsp->mc_error.mc_errnum != 0) {
        // Reported as a failure, so that the caller's retry runs.
        cu_rel_error_1(pkg_error(267, 49, "NodeDIZIface::regForMgmtSvrConfigChngEvnt", nullptr,
                                 "regForMgmtSvrConfigChngEvnt",
                                 rsp->mc_error.mc_error_msg ? rsp->mc_error.mc_error_msg : ""));
        result = static_cast<int>(rsp->mc_error.mc_errnum);
    }
    if (rsp)
        mc_free_response_1(rsp);
    return result;
}

} // namespace dmsrm
