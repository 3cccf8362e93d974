// Recording doubles of the handlers of proclaims, joins, heartbeats, deaths, grace and
// pings; and the periodic check, which here
// runs only the re-send steps of the commit (PTC, COMMIT_BROADCAST and COMMIT
// acknowledgements expired), so that the retries can be driven through the loop.
#include <tpsv_clock.h>
#include <tpsv_commit.h>
#include <tpsv_forward.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_state.h>
#include <tpsv_timers.h>

#include <string.h>

#include "doubles.h"

using tpsv_doubles::calls;
using tpsv_doubles::Call;
using tpsv_doubles::record;

namespace {

// Copies the body into the record, so a test can still read the bytes after the caller's buffer is
// gone. The last flag tells a null body from an empty one.
Call with_body(const char *name, const GSid_t &a, const GSid_t &b, const void *body, int len)
{
    Call c{name, a, b, len, body != nullptr};
    // A zero or negative len is recorded as it came but copies nothing, as a negative one would
    // make an invalid range.
    if (body != nullptr && len > 0)
        c.bytes.assign(static_cast<const uint8_t *>(body), static_cast<const uint8_t *>(body) + len);
    return c;
}

} // namespace

void handle_join_3p(const GSid_t &from_id, const GSid_t &from_group, int len, char *body, version_t vers)
{
    Call c = with_body("handle_join_3p", from_id, from_group, body, len);
    c.vers = vers;
    record(std::move(c));
}

void handle_death_3p(const char *body, int len, const GSid_t &from_id, const GSid_t &from_group)
{
    record(with_body("handle_death_3p", from_id, from_group, body, len));
}

void handle_dissolve_3p(const GSid_t &from_id, const GSid_t &from_group)
{
    record({"handle_dissolve_3p", from_id, from_group});
}

void handle_bad_message_3p(const GSid_t &from_id, const GSid_t &from_group)
{
    record({"handle_bad_message_3p", from_id, from_group});
}

void handle_grace_request(const GSid_t &from_id, const GSid_t &from_group, const timeval &interval)
{
    // Only whole seconds are kept: an interval of 5 s and 900000 us is recorded as 5.
    record({"handle_grace_request", from_id, from_group, static_cast<int>(interval.tv_sec)});
}

Hb_Rc handle_ping(const GSid_t &from_id, const GSid_t &from_group)
{
    record({"handle_ping", from_id, from_group});
    return Hb_Success;
}

int handle_heartbeat(const GSid_t &from_id, const GSid_t &from_group, packet_str *)
{
    record({"handle_heartbeat", from_id, from_group});
    return 0;
}

void handle_proclaim(const GSid_t &from_id, const GSid_t &from_group, ccst_node *node, version_t vers)
{
    // The node's contents are not kept, only whether a node was passed.
    Call c{"handle_proclaim", from_id, from_group, 0, node != nullptr};
    c.vers = vers;
    record(std::move(c));
}

void notify_leader_of_node_death_3p(const GSid_t &dead, int retry)
{
    {
        // Both vectors grow under one lock, so entries at the same index belong to the same call.
        // The block releases the lock before record runs, because std::mutex is not recursive and
        // a second lock of it in this thread would hang.
        auto &c = calls();
        std::lock_guard<std::mutex> g(c.lock);
        c.notify_leader_of_node_death_3p.emplace_back(dead, retry);
        c.notify_leader_offset.push_back(CurAdap);
    }
    record({"notify_leader_of_node_death_3p", dead, {}, retry});
}

void send_heartbeat()
{
    {
        auto &c = calls();
        std::lock_guard<std::mutex> g(c.lock);
        c.send_heartbeat.push_back(CurAdap);
    }
    record({"send_heartbeat"});
}

void send_pings()
{
    record({"send_pings"});
}

void grace_req_satisfied()
{
    record({"grace_req_satisfied"});
}

void check_state_3p()
{
    // Recorded ahead of the enabled test, so checks of a disabled adapter show up too.
    record({"check_state_3p"});
    server_state &s = am_group[CurAdap];
    if (adapter_enabled[CurAdap] == 0)
        return;
    // Tcurtime is shared state; refreshing it once makes the three timers below compare against
    // the same moment.
    GET_TIME_OF_DAY(Tcurtime);
    // The order of the conditions matters: re_send_ptc has effects and must run only when the
    // timer is set and has expired. A nonzero answer means a retry went out and nothing more
    // happens here; 0 logs 99 and commits without waiting further.
    if (timer_is_set(s.Tptcack) && after_time(Tcurtime, s.Tptcack, s.Tptcack_interval) && re_send_ptc() == 0) {
        print_error("check_state_3p", 99, progname, CurAdap);
        commit_group();
    }
    // Unlike the PTC case, running out of retries here is only logged, and the COMMIT check still
    // follows.
    if (timer_is_set(s.Tcommitbroadcastack) &&
        after_time(Tcurtime, s.Tcommitbroadcastack, s.Tcommitbroadcastack_interval) &&
        re_send_commit_broadcast() == 0)
        print_error("check_state_3p", 100, progname, CurAdap);
    if (timer_is_set(s.Tcommitack) && after_time(Tcurtime, s.Tcommitack, s.Tcommitack_interval) &&
        re_send_commit() == 0)
        print_error("check_state_3p", 101, progname, CurAdap);
}
