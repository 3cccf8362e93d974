// Pings, and the answers to the clients' grace requests that a committed reachability
// grace covers.
#include <cu_clock.h>
#include <tpsv_client_grace.h>
#include <tpsv_globals.h>
#include <tpsv_grace.h>
#include <tpsv_client.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_rules.h>
#include <tpsv_messaging.h>
#include <tpsv_packet.h>
#include <tpsv_refresh.h>
#include <tpsv_timers.h>
#include <tpsv_log.h>
#include <tpsv_mem.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_state.h>

#include <string.h>

namespace {

// The PING body: a group list of two, the sender's id and its group id.
struct ping_body {
    int32_t last_id;
    GSid_t id;
    GSid_t gid;
};
static_assert(sizeof(ping_body) == 20 && offsetof(ping_body, gid) == 12);

} // namespace

void send_pings()
{
    const server_state &s = am_group[CurAdap];
    if (s.nonIpFlag == 0 || s.disable_ping != 0 || s.pingListByAddr == nullptr)
        return;
    Hash_table_call(s.pingListByAddr, send_ping);
}

int send_ping(void *entry)
{
    const server_state &s = am_group[CurAdap];
    const GSid_t target = {static_cast<const GSid_t *>(entry)->address, s.my_id.instance};
    if (target.address == s.myself.address || target.address == s.myself.defined)
        return 0;
    const ping_body body = {1, s.my_id, s.my_gid};
    GSsend(s.my_id, s.my_gid, target, s.my_gid, PING, reinterpret_cast<const char *>(&body), sizeof body,
           s.my_gstatus, version);
    return 0;
}

Hb_Rc handle_ping(const GSid_t &from_id, const GSid_t &from_group)
{
    const server_state &s = am_group[CurAdap];
    return GSsend(s.my_id, s.my_gid, from_id, from_group, PING_ACK, nullptr, 0, s.my_gstatus, version);
}

void grace_req_satisfied()
{
    server_state &s = am_group[CurAdap];
    // Without a reachability grace the bound lies beyond any time: every request is covered.
    const bool bounded = timer_is_set(s.Treach_grace);
    const timeval end = bounded ? add_time(s.Treach_grace, s.Treach_grace_interval) : TPSV_OFF_TIME;
    GraceReq **link = &s.graceList;
    while (GraceReq *r = *link) {
        GraceReq *next = r->next;
        if (bounded && sooner(end, r->endOfGrace)) {
            link = &r->next;
            continue;
        }
        if (mon_client_entry *client = find_client_entry(r->client_pid, r->socket)) {
            print_imsg(735, progname, CurAdap, client->client_comm, static_cast<int>(r->client_pid));
            grace_notification(client, HB_REQUEST_SUCCESSFUL);
        }
        *link = next;
        ccst_free(r);
    }
}
