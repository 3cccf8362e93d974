// Node connectivity: each member reports to its leader which group each of its adapters
// is in, the leader and every daemon write their own group into the table, and after a
// change the reachability of the nodes is recomputed, the error log and the clients
// told. A NODE_CONNECTIVITY comes from a peer: every entry is checked against the table
// before it can change it, so no entry can make the table fail its own checks.
#include <tpsv_connectivity.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <tpsv_errlog.h>
#include <tpsv_client.h>
#include <tpsv_messaging.h>
#include <tpsv_packet.h>
#include <tpsv_timers.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_lookup.h>
#include <tpsv_mem.h>
#include <tpsv_nct.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_print.h>
#include <tpsv_state.h>

#include "tpsv_conn_internal.h"

using namespace tpsv_conn;

// Keeps the table of which node is in which group on each network, and turns its changes into node
// up and node down events. Members report their adapters to the leader, whose handler changes the
// table; the set routines write this daemon's own group directly. Most of these changes arm
// Tnodereachability, and compute_node_reachability then compares the table's answer with
// last_reachable_nodes and tells the log and the clients. The routines take their network from
// CurAdap, apart from those given an offset. This flag is nonzero while a shared table update is
// open, so that several messages can add to one update.
int nct_update_started = 0;
// For each node, a heap copy of the failure identifier stored when it went down, or null when
// there is none. It is freed when the node comes up again.
ffdc_id ffdc_id_array[TPSV_MAX_NODES];

namespace tpsv_conn {

void arm_reachability(bool restart)
{
    if (is_in_grace_period() || is_in_node_grace_period())
        return;
    // Without restart a running timer keeps its start time, so a stream of small changes cannot
    // keep putting the computation off. With restart the wait begins anew.
    if (restart || !timer_is_set(Tnodereachability))
        Tnodereachability = now();
}

void drop_invalid(const char *what, int len)
{
    ++numInvalidMesg;
    ccst_printf(what, "Dropped a malformed body of %d bytes\n", len);
}

} // namespace tpsv_conn

int get_node_number(const GSid_t &id, int offset)
{
    // The lookup signals failure with a negative number. Callers compare with the one invalid
    // value before they use the result as an index.
    const int16_t n = lookup_node_number(offset, id.address);
    return n < 0 ? CCST_INVALID_NODE_NUMBER : n;
}

bool no_local_adapter_in_NCT(int offset)
{
    Hb_aid a;
    // The order matters: a holds an answer only when the table exists and has this node and
    // network. If either is missing the result is false, not true.
    return nct != nullptr && nct->node_adapter_number_to_amg(my_node_number, offset, a) &&
           a.amg_id.address == UNKNOWN_IP_ADDR;
}

namespace {

// What this node says of its adapter on network k.
GSid_t own_entry(int k, const timeval &t)
{
    // The unknown address means that nothing is claimed: the leader skips such an entry and keeps
    // what its table has. It is therefore the answer for everything that is still in doubt.
    const server_state &s = am_group[k];
    const GSid_t disabled = {DISABLED_IP_ADDR, s.my_gid.instance}, unknown = {UNKNOWN_IP_ADDR, 0};
    if (adapter_enabled[k] == 0) {
        // A disabled adapter is reported as such only once its grace is over. With a grace begun
        // at second 100 for 30 seconds, a report at 120 says unknown and one at 131 says disabled.
        if (s.myself.address != UNKNOWN_IP_ADDR &&
            (!timer_is_set(s.Treach_grace) || after_time(t, s.Treach_grace, s.Treach_grace_interval))) {
            print_imsg(606, progname, static_cast<long>(CurAdap), static_cast<long>(my_node_number), static_cast<long>(k));
            return disabled;
        }
        print_imsg(605, progname, static_cast<long>(CurAdap), static_cast<long>(my_node_number), static_cast<long>(k));
        return unknown;
    }
    if (s.my_gstatus == Hb_Group_Unstable) {
        print_imsg(605, progname, static_cast<long>(CurAdap), static_cast<long>(my_node_number), static_cast<long>(k));
        return unknown;
    }
    print_imsg(604, progname, static_cast<long>(CurAdap), static_cast<long>(my_node_number), static_cast<long>(k),
               print_GSid(s.my_gid));
    // A real group id is given only for the network the report is sent on. For another network a
    // lone adapter counts as disabled, and membership in a larger group is left as unknown.
    if (k != CurAdap)
        return s.my_group.last_id == 0 ? disabled : unknown;
    return s.my_group.last_id < 1 ? disabled : s.my_gid;
}

void open_update()
{
    if (!nct_update_started) {
        nct->start_update();
        nct_update_started = 1;
    }
}

// The common core of the set_* routines: every member of CurAdap's group gets the
// group's id (or the disabled form when alone). Returns the nodes written.
std::vector<int> write_own_group()
{
    server_state &s = am_group[CurAdap];
    const bool alone = s.my_group.last_id == 0;
    const Hb_aid recorded = alone ? Hb_aid(DISABLED_IP_ADDR, s.my_gid.instance) : Hb_aid(s.my_gid);
    std::vector<int> written;
    for (int i = 0; i <= s.my_group.last_id; ++i) {
        const int node = get_node_number(s.my_group.id[i], CurAdap);
        if (node == CCST_INVALID_NODE_NUMBER) {
            print_error("set_node_connections", 69, progname, static_cast<long>(CurAdap), -1);
            continue;
        }
        print_imsg(644, progname, static_cast<long>(CurAdap), static_cast<long>(node), print_GSid(s.my_gid));
        // A refused node is not counted as written, so set_node_connections_unstable will treat it
        // like a node outside the group.
        if (nct->modify_node(node, recorded, CurAdap))
            written.push_back(node);
    }
    return written;
}

// The own group into the table, unless it is changing: an unstable group is not told
// and its connectivity reports stop until it settles. False when nothing was written.
bool own_group_into_table(server_state &s)
{
    if (s.my_gstatus == Hb_Group_Unstable) {
        timer_off(s.Tnodeconnectivity);
        timer_off(s.Tgroupconnectivity);
        return false;
    }
    nct->start_update();
    write_own_group();
    nct->end_update();
    return true;
}

} // namespace

void send_node_connectivity()
{
    server_state &s = am_group[CurAdap];
    // Logs serial numbers 0 to 9 and then each multiple of 128, which keeps a long run of repeats
    // from filling the log.
    if (s.node_connectivity_sn <= 9 || s.node_connectivity_sn % 128 == 0)
        ccst_printf("send_node_connectivity", "CurAdap %d\n", CurAdap);
    GET_TIME_OF_DAY(Tcurtime);
    // The timer runs only in a group of at least two; a lone adapter has no other leader to wait
    // for.
    if (s.my_group.last_id >= 1)
        s.Tnodeconnectivity = Tcurtime;
    else
        timer_off(s.Tnodeconnectivity);
    node_connectivity_body body;
    // The receiver reads this body as a GSid_array and starts at index 1, so the entry of network
    // k is found there at index k + 1.
    body.last_id = TPSV_MAX_OFFSETS;
    body.serial_number = s.node_connectivity_sn++;
    body.reserved = 0;
    for (int k = 0; k < TPSV_MAX_OFFSETS; ++k)
        body.entry[k] = own_entry(k, Tcurtime);
    GSsend(s.my_id, s.my_gid, s.my_leader, s.my_gid, NODE_CONNECTIVITY, reinterpret_cast<const char *>(&body),
           NODE_CONNECTIVITY_BODY_SIZE, s.my_gstatus, s.CurrentVersion);
}

void send_due_node_connectivity()
{
    // send_node_connectivity takes its network from the global CurAdap, so it is switched for each
    // send and has to be put back for the caller.
    const int saved = CurAdap;
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        const server_state &s = am_group[o];
        // A running timer means a report is already under way on that network. A lone adapter's
        // timer stays off, so it reports on each call.
        if (adapter_enabled[o] && s.my_gstatus == Hb_Group_Stable && !timer_is_set(s.Tnodeconnectivity)) {
            CurAdap = o;
            send_node_connectivity();
        }
    }
    CurAdap = saved;
}

void handle_node_connectivity(const GSid_t &from_id, const GSid_t &from_group, GSid_array &reachable)
{
    // last_id comes from the peer and bounds the loop below, where it also gives the network
    // number, so it is checked before anything else.
    if (reachable.last_id > TPSV_MAX_OFFSETS) {
        drop_invalid("handle_node_connectivity", static_cast<int>(GSid_array_used_size(reachable)));
        return;
    }
    server_state &s = am_group[CurAdap];
    // Only the leader collects reports, and only from its present group; one sent under an earlier
    // group id is refused here.
    if (!SAME(from_group, s.my_gid) || !s.i_am_the_leader) {
        print_error("handle_node_connectivity", 64, progname, static_cast<long>(CurAdap));
        return;
    }
    const int node = get_node_number(from_id, CurAdap);
    if (node == CCST_INVALID_NODE_NUMBER) {
        print_error("handle_node_connectivity", 65, progname, static_cast<long>(CurAdap), print_GSid(from_id));
        return;
    }
    for (int i = 1; i <= reachable.last_id; ++i) {
        const int k = i - 1;
        const GSid_t &e = reachable.id[i];
        const bool special = e.address == UNKNOWN_IP_ADDR || e.address == DISABLED_IP_ADDR;
        // The address has to belong to an adapter on network k. Otherwise a peer could put a
        // made-up group into the table.
        if (!special && lookup_node_number(k, e.address) < 0) {
            ccst_printf("handle_node_connectivity", "Got msg with unknown group id %s\n", print_GSid(e));
            continue;
        }
        if (e.address == UNKNOWN_IP_ADDR)
            continue;
        Hb_aid cur;
        if (!nct->node_adapter_number_to_amg(node, k, cur)) // no such network in the table
            continue;
        // An entry that changes nothing must not open an update, since one opened here is not
        // closed by this routine.
        if (cur == Hb_aid(e))
            continue;
        open_update();
        if (!nct->modify_node(node, e, k))
            ccst_printf("handle_node_connectivity", "Group %s is known on another network than %d\n", print_GSid(e), k);
    }
    // The update stays open until the next group connectivity message ends it.
}

void set_node_connections()
{
    server_state &s = am_group[CurAdap];
    // Comes before the sends because send_group_connectivity builds its message from the table; in
    // the other order the leader would tell its members the old state.
    if (!own_group_into_table(s))
        return;
    arm_reachability(false);
    send_due_node_connectivity();
    s.node_connectivity_sn = 0;
    // A leader with members starts again at serial 1 and sends at once instead of waiting for the
    // timer. That send already raises the 4-second interval to 5 if the limit allows.
    if (s.i_am_the_leader && s.my_group.last_id > 0) {
        s.group_connectivity_sn = 1;
        s.TcurrentGroupconnectivity_interval = {4, 0};
        print_imsg(579, progname, static_cast<long>(CurAdap));
        send_group_connectivity();
    } else {
        timer_off(s.Tgroupconnectivity);
    }
}

// Unlike set_node_connections, this sends nothing itself and does not arm the reachability timer.
// A leader whose timer already runs keeps its serial number and only returns to the short
// interval.
void set_current_node_connections()
{
    server_state &s = am_group[CurAdap];
    if (!own_group_into_table(s))
        return;
    if (s.i_am_the_leader) {
        if (!timer_is_set(s.Tgroupconnectivity)) {
            s.Tgroupconnectivity = now();
            s.group_connectivity_sn = 1;
        }
        s.TcurrentGroupconnectivity_interval = {4, 0};
    } else {
        timer_off(s.Tgroupconnectivity);
    }
}

// Writes the group even though it is unstable, then resets the rest of this network to a default
// Hb_aid. With nodes 2 and 5 in the group, each other node loses its recorded group here. The
// reachability wait is restarted, so it counts from this change.
void set_node_connections_unstable()
{
    print_imsg(701, progname, static_cast<long>(CurAdap));
    nct->start_update();
    const std::vector<int> written = write_own_group();
    std::vector<bool> done(TPSV_MAX_NODES, false);
    for (int n : written)
        done[n] = true;
    for (int n = 0; n < TPSV_MAX_NODES; ++n)
        if (!done[n])
            nct->modify_node(n, Hb_aid(), CurAdap); // nodes not configured are refused
    nct->end_update();
    arm_reachability(true);
}

void set_disabled_local_adapter_in_nct(int offset)
{
    // An adapter may be disabled before start-up has made the table (or after it went).
    if (nct == nullptr || offset < 0 || offset >= static_cast<int>(nct->adapters()))
        return;
    open_update();
    nct->modify_node(my_node_number, Hb_aid(DISABLED_IP_ADDR, am_group[offset].my_gid.instance), offset);
    nct->end_update();
    // open_update may have joined an update that a node connectivity message began. Ending it
    // completes those changes too, so the flag must be cleared with it.
    nct_update_started = 0;
    arm_reachability(false);
}

// ---- reachability ----------------------------------------------------------------------

namespace {

// "<run directory>/dump_file", never through a link; null when it cannot be made.
FILE *open_dump_file(char *path, size_t size)
{
    const size_t l = strlen(RUNDIR);
    snprintf(path, size, "%s%sdump_file", RUNDIR, l > 0 && RUNDIR[l - 1] == '/' ? "" : "/");
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    // The mode given to open is cut by the umask and has no effect on a file that already exists,
    // so it is set again here.
    fchmod(fd, 0644);
    FILE *f = fdopen(fd, "w");
    // fdopen takes over the descriptor only when it succeeds; after a failure it would leak
    // without this close.
    if (f == nullptr)
        close(fd);
    return f;
}

void record(int tmpl, int etype, fc_eid_t *out, const char *assoc, FILE *dump, char *path)
{
    if (dump != nullptr) {
        // Takes over dump and closes it. The flush comes first so that a write error, such as a
        // full disk, is noticed; the entry is then logged without naming an incomplete file.
        const bool written = fflush(dump) == 0 && !ferror(dump);
        fclose(dump);
        print_errlog_with_dumpfile(__FILE_NAME__, __LINE__, "1.1", tmpl, etype, out, assoc, written ? path : nullptr);
    } else {
        print_errlog_with_dumpfile(__FILE_NAME__, __LINE__, "1.1", tmpl, etype, out, assoc, nullptr);
    }
}

} // namespace

void compute_node_reachability()
{
    Hb_node_list unreachable(TPSV_MAX_NODES);
    if (nct == nullptr || !nct->unreachable_nodes(my_node_number, unreachable)) {
        print_error("compute_node_reachability", 66, progname, static_cast<long>(CurAdap));
        return;
    }
    static Hb_Boolean reachable[TPSV_MAX_NODES], went_down[TPSV_MAX_NODES], came_up[TPSV_MAX_NODES];
    fc_eid_t buffer = {};
    bool any_down = false, any_up = false;
    for (int n = 0; n < TPSV_MAX_NODES; ++n) {
        // With nodes 0 and 1 reachable last time and 0 and 2 now, node 1 went down and node 2 came
        // up. A node with an unchanged state is in neither list.
        reachable[n] = unreachable.is_set(static_cast<unsigned>(n)) ? Hb_False : Hb_True;
        came_up[n] = !last_reachable_nodes[n] && reachable[n] ? Hb_True : Hb_False;
        went_down[n] = last_reachable_nodes[n] && !reachable[n] ? Hb_True : Hb_False;
        if (came_up[n]) {
            print_imsg(613, progname, static_cast<long>(CurAdap), static_cast<long>(n));
            any_up = true;
        }
        if (went_down[n]) {
            print_imsg(614, progname, static_cast<long>(CurAdap), static_cast<long>(n));
            any_down = true;
        }
    }
    char path[sizeof RUNDIR + 16];
    if (any_down) {
        if (print_info_level > 0) {
            FILE *dump = open_dump_file(path, sizeof path);
            int count = 0;
            for (int n = 0; dump != nullptr && n < TPSV_MAX_NODES; ++n)
                if (went_down[n]) {
                    fprintf(dump, "%5d", n);
                    if (++count % 14 == 0)
                        fputc('\n', dump);
                }
            if (dump != nullptr)
                fputc('\n', dump);
            record(TS_NODEDOWN_EM, FFDC_ERROR, &buffer, nullptr, dump, path);
        }
        // Clients are told whether or not the log entry was written; at info level 0 the
        // identifier they get is all zeros.
        send_node_mon_messages(Hb_Death, went_down, &buffer);
        for (int n = 0; n < TPSV_MAX_NODES; ++n)
            if (went_down[n]) {
                ccst_free(ffdc_id_array[n].fid_ptr);
                // Each node gets its own copy, as nodes that fell together may come back, and be
                // freed, at different times.
                cpp_malloc(reinterpret_cast<void **>(&ffdc_id_array[n].fid_ptr), sizeof(fc_eid_t), "ffdc_id");
                memcpy(ffdc_id_array[n].fid_ptr, buffer, sizeof(fc_eid_t));
            }
    }
    if (any_up) {
        // buffer may still hold the identifier of the down entry made above, which must not be
        // passed on with the nodes that came up.
        memset(buffer, 0, sizeof buffer);
        // The nodes that came up with a stored identifier, grouped by identifier, the
        // groups in the order of their lowest node.
        std::vector<std::vector<int>> groups;
        for (int n = 0; n < TPSV_MAX_NODES; ++n) {
            if (!came_up[n] || ffdc_id_array[n].fid_ptr == nullptr)
                continue;
            // Copies are separate blocks, so the text is compared, not the pointer. If nodes 3, 5
            // and 8 hold identifiers A, B and A, the groups become {3, 8} and {5}. Comparing with
            // the first member is enough because a group shares one text.
            auto g = std::find_if(groups.begin(), groups.end(), [&](const std::vector<int> &v) {
                return strcmp(ffdc_id_array[v.front()].fid_ptr, ffdc_id_array[n].fid_ptr) == 0;
            });
            if (g == groups.end())
                groups.push_back({n});
            else
                g->push_back(n);
        }
        if (!groups.empty() && print_info_level >= 1) {
            FILE *dump = open_dump_file(path, sizeof path);
            for (const std::vector<int> &g : groups) {
                if (dump == nullptr)
                    break;
                fprintf(dump, "%s\n", ffdc_id_array[g.front()].fid_ptr);
                for (size_t i = 0; i < g.size(); ++i) {
                    // The last number ends its own line, so a group of exactly 12 gets one line
                    // break, not two.
                    if (i + 1 == g.size())
                        fprintf(dump, "%5d\n", g[i]);
                    else {
                        fprintf(dump, "%5d", g[i]);
                        if ((i + 1) % 12 == 0)
                            fputc('\n', dump);
                    }
                }
            }
            if (dump != nullptr)
                fputc('\n', dump);
            char first[sizeof(fc_eid_t)];
            // The log entry is tied to the first group's identifier only; the other groups appear
            // just in the dump file.
            memcpy(first, ffdc_id_array[groups.front().front()].fid_ptr, sizeof first);
            record(TS_NODEUP_ST, FFDC_STATE, &buffer, first, dump, path);
        }
        for (int n = 0; n < TPSV_MAX_NODES; ++n)
            if (came_up[n]) {
                ccst_free(ffdc_id_array[n].fid_ptr);
                // Must be null again, since a later return of the node takes any pointer left here
                // as a stored identifier.
                ffdc_id_array[n].fid_ptr = nullptr;
            }
        send_node_mon_messages(Hb_Join, came_up, &buffer);
    }
    if (!any_down && !any_up) {
        timer_off(Tnodereachability);
        return;
    }
    // Becomes the base of the next comparison only after both lists were worked out from the old
    // one.
    memcpy(last_reachable_nodes, reachable, sizeof reachable);
    for (int n = 0; n < TPSV_MAX_NODES; ++n)
        if (reachable[n])
            print_imsg(615, progname, static_cast<long>(CurAdap), static_cast<long>(n));
    // Clients get the full set of reachable nodes last, after the separate death and join
    // messages.
    send_node_mon_messages(Hb_New_Group, reachable, nullptr);
    timer_off(Tnodereachability);
}
