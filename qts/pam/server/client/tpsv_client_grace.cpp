// The clients' adapter grace requests: kept per network, sent to the group leader, and
// answered when they end.
#include <tpsv_client_grace.h>

#include <stdint.h>

#include <algorithm>

#include <tpsv_client.h>
#include <tpsv_client_wire.h>
#include <cu_clock.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_mem.h>
#include <tpsv_messaging.h>
#include <tpsv_packet.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_print.h>
#include <tpsv_sockets.h>
#include <tpsv_state.h>
#include <tpsv_timers.h>

namespace {

// The log line carries CurAdap, so handle_adapter_grace must have switched it to the requested
// network before calling this.
void answer_now(mon_client_entry *client)
{
    print_imsg(735, progname, CurAdap, client->client_comm, static_cast<int>(client->client_pid));
    grace_notification(client, HB_REQUEST_SUCCESSFUL);
}

// The running reachability grace covers a grace ending at end, and no commit can end it.
bool covered_by_reachability_grace(const server_state &s, const timeval &end)
{
    return timer_is_set(s.Treach_grace) && !after_time(end, s.Treach_grace, s.Treach_grace_interval) &&
           s.committing_leader == 0 && !timer_is_set(s.Tcommitbroadcastack) && !timer_is_set(s.Tcommitack);
}

// Nodes go on the front of graceList, and the list owns each one until it is freed, as
// cleanup_graceList does. The node holds the client's pid and descriptor instead of a pointer to
// its entry, because the client may disconnect while the request is pending.
void request_from_leader(server_state &s, mon_client_entry *client, int seconds, const timeval &end)
{
    auto *g = static_cast<GraceReq *>(tpsv_alloc(sizeof(GraceReq), "GraceReq"));
    g->endOfGrace = end;
    g->graceInterval = {seconds, 0};
    g->client_pid = client->client_pid;
    g->socket = client->Csock != nullptr ? client->Csock->socket() : -1;
    g->next = s.graceList;
    // Counts the GSsend below as the first transmission.
    g->request_sent = 1;
    s.graceList = g;
    // Only the interval travels to the leader; the end time stays in the local node.
    const grace_interval_aux body = {{GRACE_INTERVAL, sizeof(grace_interval_aux)}, to_wire_time(g->graceInterval)};
    GSsend(s.my_id, s.my_gid, s.my_leader, s.my_gid, GRACE_REQUEST, reinterpret_cast<const char *>(&body),
           sizeof body, s.my_gstatus, s.CurrentVersion);
    s.Tgrace_resend_interval = {5, 0};
    s.Tgrace_resend = Tcurtime;
    // 64-bit: a client may ask for any number of seconds.
    const long long limit = static_cast<long long>(s.MAX_PTC_RETRY) * seconds / s.Tgrace_resend_interval.tv_sec;
    // The product is taken before the division, so little is lost to rounding: with MAX_PTC_RETRY
    // 3 and 30 seconds, 3 * 30 / 5 gives a limit of 18 sends. The clamp keeps an extreme request
    // within int.
    g->request_sent_limit = static_cast<int>(std::clamp<long long>(limit, INT32_MIN, INT32_MAX));
}

} // namespace

void grace_notification(mon_client_entry *client, int status)
{
    send_message_to_client(client, HB_ADAPTER_GRACE, dummy_id, dummy_gid, dummy_status, dummy_name, nullptr, 0,
                           status);
}

void handle_adapter_grace(mon_client_entry *client, short offset, int seconds)
{
    if (offset < 0 || offset >= TPSV_MAX_OFFSETS) {
        print_error("handle_adapter_grace", 75, progname, CurAdap, static_cast<long>(offset));
        grace_notification(client, HB_NO_SUCH_NETWORK);
        return;
    }
    const int saved = CurAdap;
    CurAdap = offset;
    // Every enabled network is checked, not just the requested one, so a single group with an
    // older version refuses the request.
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        if (adapter_enabled[o] && OLDER_VERSION(am_group[o].CurrentVersion, Dallowin)) {
            grace_notification(client, HB_NOT_SUPPORTED);
            CurAdap = saved;
            return;
        }
    GET_TIME_OF_DAY(Tcurtime);
    // The recorded end is two seconds short of what was asked: a grace of 30 seconds ends at
    // Tcurtime plus 28.
    const timeval end = subtract_time(add_time(Tcurtime, {seconds, 0}), {2, 0});
    server_state &s = am_group[offset];
    if (!covered_by_reachability_grace(s, end) && adapter_enabled[offset])
        request_from_leader(s, client, seconds, end);
    else
        answer_now(client);
    CurAdap = saved;
}

void cleanup_graceList(int offset)
{
    server_state &s = am_group[offset];
    GraceReq *g = s.graceList;
    // The list is detached before the walk, so the network's state never points at a node already
    // freed while clients are being answered.
    s.graceList = nullptr;
    while (g != nullptr) {
        GraceReq *next = g->next;
        print_time("Disabled EndOfGrace\t", g->endOfGrace);
        // The lookup needs both pid and descriptor to agree. If the descriptor now belongs to a
        // connection bound to another process, the result is null and the node is freed without an
        // answer.
        if (mon_client_entry *client = find_client_entry(g->client_pid, g->socket)) {
            print_imsg(735, progname, CurAdap, client->client_comm, static_cast<int>(client->client_pid));
            grace_notification(client, HB_GRACE_FAILED);
        }
        ccst_free(g);
        g = next;
    }
}
