// Identity and operating mode: the node and cluster from the utility library, peer domain
// mode unless the node is in no cluster (unless forced), the management marker files,
// the host names, the daemon's three directories, and the start of the trace.
#include <initializer_list>
#include <errno.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <string>

#include <cu_cluster.h>
#include <cu_error.h>

#include "resmond_globals.h"
#include "resmond_log.h"
#include "resmond_start.h"
#include "resmond_trace.h"

// Builds the daemon's picture of itself in process-wide globals and derives its operating mode
// from them. env_set takes the node and cluster data from the cluster library first, since the
// mode bits in resmond_flags, the socket setting and the printable forms are computed from them.
// Directories follow, then the trace, and last the steps that depend on the finished flags.
// Failures of the cluster library or of directory creation end the daemon.
RSM_SOURCE("diz/mcdaemon/base/resmond_env");

namespace {

// Must have static storage: putenv puts this very buffer into the environment instead of copying
// it, so later writes here would change the variable.
char hb_server_socket[128];
char host_name[256];
char host_short[256];

// Never returns, because the assertion ends the daemon; callers go on as if their call had
// succeeded.
[[noreturn]] void library_failure(int rc)
{
    char *msg = nullptr;
    cu_error_t *err = nullptr;
    cu_get_error_1(&err);
    cu_get_errmsg_1(err, &msg);
    LOG_ASSERT(static_cast<uint32_t>(rc), 0, msg != nullptr ? msg : "no message");
}

void trace_identity(int fc_init_result)
{
    char text[1024];
    snprintf(text, sizeof text,
             "init: node id %s, node number %s\n"
             "init: pid %d, cluster id %s\n"
             "init: host names \"%s\" \"%s\"\n"
             "init: peer group %s\n"
             "init: peer domain %c, management domain %c, managed node %c\n"
             "init: remote connections %s\n"
             "init: fc_init_1 %d\n"
             "init: shared memory unit %u\n",
             str_node_ID, str_node_number_SR, static_cast<int>(getpid()), cluster_id, local_node_names[0],
             local_node_names[1] != nullptr ? local_node_names[1] : "", peer_group_name,
             resmond_flags & RSM_PEER_DOMAIN ? 'Y' : 'N', resmond_flags & RSM_MGMT_DOMAIN ? 'Y' : 'N',
             resmond_flags & RSM_MANAGED_NODE ? 'Y' : 'N',
             resmond_flags & RSM_REMOTE_CLIENTS ? "accepted" : "not accepted", fc_init_result, shm_alloc_size);
    // Passed through "%s" so that a percent sign in a name is not read as a conversion.
    tr_record_printf_1(RSM_TRACE_COMPONENT, "%s", text);
    if (daemon_locale_info != nullptr)
        tr_record_data_1(RSM_TRACE_COMPONENT, 5, 1, daemon_locale_info, static_cast<int>(daemon_locale_info_len));
}

} // namespace

void get_daemon_port_number()
{
    const servent *s = getservbyname("diz", "tcp");
    if (s == nullptr) {
        daemon_port_number = 0;
        resmond_flags &= ~RSM_REMOTE_CLIENTS;
    } else {
        // Kept in network byte order, so only the trace converts it. On a little-endian machine
        // port 1000 (0x03E8) is held as 0xE803, or 59395.
        daemon_port_number = static_cast<uint32_t>(s->s_port) & 0xFFFF;
    }
    if (rsm_trc(TRC_INIT))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "init: port=%d\n", ntohs(static_cast<uint16_t>(daemon_port_number)));
}

void env_set(int fc_init_result)
{
    if (const int rc = cu_get_node_id_1(&node_ID))
        library_failure(rc);
    cu_cluster_info_t info = {};
    if (const int rc = cu_get_cluster_info_1(&info))
        library_failure(rc);
    node_number_SR = static_cast<uint32_t>(info.cu_node_number);
    snprintf(cluster_id, sizeof cluster_id, "%s", info.cu_cluster_ID);
    snprintf(cluster_name, sizeof cluster_name, "%s", info.cu_cluster_name);

    const char *force = getenv("RESMOND_FORCE_CLUSTER_MODE");
    // The variable forces peer mode with any value, even an empty one; only the value QV also
    // selects the other socket path.
    if (strcmp(cluster_name, "IW") != 0 || force != nullptr) {
        resmond_flags |= RSM_PEER_DOMAIN;
        if (force != nullptr && strcmp(force, "QV") == 0)
            snprintf(hb_server_socket, sizeof hb_server_socket, "HB_SERVER_SOCKET=/var/ha/soc/tpsv/server_socket");
        else
            snprintf(hb_server_socket, sizeof hb_server_socket,
                     "HB_SERVER_SOCKET=/var/zt/%s/soc/zttpsv/server_socket", cluster_id);
    }

    snprintf(str_node_ID, sizeof str_node_ID, "0x%016llx", static_cast<unsigned long long>(node_ID));
    // The format gives 2 + 16 = 18 characters and LOCALHOST has 9, so the difference is 9.
    const int diff = static_cast<int>(strlen(str_node_ID)) - static_cast<int>(strlen("LOCALHOST"));
    str_node_ID_LOCALHOST_len_diff = diff > 0 ? diff : 0;
    snprintf(str_node_number_SR, sizeof str_node_number_SR, "%u", node_number_SR);

    // Only the existence of the marker files counts. The two bits are independent, so one node can
    // hold several modes at once.
    if (access("/var/zt/cfg/ztdiz.isdd", F_OK) == 0)
        resmond_flags |= RSM_MGMT_DOMAIN;
    if (access("/var/zt/cfg/ztdiz.mcptbl", F_OK) == 0)
        resmond_flags |= RSM_MANAGED_NODE;

    // The last byte of the static buffer is never offered to the call and stays zero, so a
    // truncated name is still terminated.
    if (gethostname(host_name, sizeof host_name - 1) != 0)
        snprintf(host_name, sizeof host_name, "LOCAL");
    local_node_names[0] = host_name;
    if (const char *dot = strchr(host_name, '.')) {
        // For "n1.lab" the dot is at offset 2, so "n1" is copied; without a dot the second name is
        // left unset.
        snprintf(host_short, sizeof host_short, "%.*s", static_cast<int>(dot - host_name), host_name);
        local_node_names[1] = host_short;
    }

    for (const char *dir : {"lck/mc", "soc/mc", "log/mc"}) {
        const std::string path = rsm_cluster_path(dir);
        if (const int e = rsm_make_directory(path, 0755)) {
            LOG_SYSCALL("mkdir", e);
            resmond_exit(1);
        }
    }

    trc_enable();
    if (rsm_trc(TRC_INIT))
        trace_identity(fc_init_result);

    // Runs after the identity trace, so a missing service clears the remote flag only after that
    // trace has reported it.
    if (resmond_flags & RSM_REMOTE_CLIENTS)
        get_daemon_port_number();
    if (resmond_flags & RSM_PEER_DOMAIN) {
        putenv(hb_server_socket);
        if (rsm_trc(TRC_INIT))
            tr_record_printf_1(RSM_TRACE_COMPONENT, "init: %s\n", hb_server_socket);
    }
}
