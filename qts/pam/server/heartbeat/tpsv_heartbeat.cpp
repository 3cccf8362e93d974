// The daemon's own heartbeats. The interface module repeats the latest HEART_BEAT and
// decides deaths from what it hears; the main thread sends a heartbeat when one is due
// and reads the grace records that neighbours attach. The grace comparisons are kept as
// the protocol has them: a record is attached, and taken, only once its start plus its
// length has passed.
#include <cu_clock.h>
#include <tpsv_globals.h>
#include <tpsv_heartbeat.h>
#include <tpsv_log.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_client.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_rules.h>
#include <tpsv_messaging.h>
#include <tpsv_packet.h>
#include <tpsv_refresh.h>
#include <tpsv_refusals.h>
#include <tpsv_timers.h>
#include <tpsv_print.h>
#include <tpsv_state.h>

#include <string.h>

heartbeat_listener &tpsv_heartbeat_listener()
{
    static heartbeat_listener l;
    return l;
}

void send_heartbeat()
{
    server_state &s = am_group[CurAdap];
    GET_TIME_OF_DAY(Tcurtime);
    if (tpsv_heartbeat_listener().readController != nullptr)
        tpsv_heartbeat_listener().readController();
    const int d = s.hb_direction == EUpStream ? EUpStream : EDownStream;
    if (SAME(s.my_neighbor[d], s.my_id)) {
        s.Thbeat_send[d] = Tcurtime;
        return;
    }
    if (!after_time(Tcurtime, s.Thbeat_send[d], s.Thbeat_send_interval))
        return;
    print_imsg(596, progname, CurAdap);
    heartbeat_grace_body grace;
    int len = 0;
    if (timer_is_set(s.Tgrace_request[0]) && after_time(Tcurtime, s.Tgrace_request[0], s.Tgrace_request[1])) {
        grace = {static_cast<int32_t>(s.Tgrace_request[0].tv_sec), static_cast<int32_t>(s.Tgrace_request[0].tv_usec),
                 static_cast<int32_t>(s.Tgrace_request[1].tv_sec), static_cast<int32_t>(s.Tgrace_request[1].tv_usec)};
        len = sizeof grace;
    } else {
        timer_off(s.Tgrace_request[0]);
        timer_off(s.Tgrace_request[1]);
    }
    const GSid_t to = s.my_neighbor[d];
    if (GSsend(s.my_id, s.my_gid, to, s.my_gid, HEART_BEAT, len != 0 ? reinterpret_cast<const char *>(&grace) : nullptr,
               len, s.my_gstatus, s.CurrentVersion) == Hb_Success)
        s.Thbeat_send[d] = Tcurtime;
    else
        print_error("send_heartbeat", 6, progname, CurAdap, print_GSid(to));
}

int handle_heartbeat(const GSid_t &from_id, const GSid_t &from_group, packet_str *packet)
{
    server_state &s = am_group[CurAdap];
    const int len = packet->len;
    // No body, or the 16-byte grace record: a body cut inside the record is not a heartbeat
    // any daemon sends.
    if (len < 0 || (len > 0 && len < static_cast<int>(sizeof(heartbeat_grace_body)))) {
        numInvalidMesg += 1;
        ccst_printf("handle_heartbeat", "Dropped a HEART_BEAT from %s: %d body bytes\n", print_GSid(from_id), len);
        return 0;
    }
    const bool up = SAME(from_id, s.my_neighbor[EUpStream]);
    if (SAME(from_group, s.my_gid) && (up || SAME(from_id, s.my_neighbor[EDownStream]))) {
        const int d = up ? EUpStream : EDownStream;
        s.Thbeat_rcv[d] = {packet->Treceive.tv_sec, packet->Treceive.tv_usec};
        s.missing_heartbeats[d] = 0;
        if (timer_is_set(s.Tgrace[d]) && after_time(Tcurtime, s.Tgrace[d], s.Tgrace_interval[d])) {
            print_imsg(567, progname, CurAdap);
            timer_off(s.Tgrace[d]);
            s.Tgrace_interval[d] = Tzero_interval;
        }
        if (len > 0) {
            heartbeat_grace_body g;
            memcpy(&g, packet->message, sizeof g);
            const timeval start = {g.start_sec, g.start_usec};
            const timeval length = {g.length_sec, g.length_usec};
            if (after_time(Tcurtime, start, length)) {
                s.Tgrace[d] = start;
                s.Tgrace_interval[d] = length;
            }
        }
        return 1;
    }
    if (s.committing_client != 0 || s.committing_leader != 0 ||
        packet->origin.server.machinesInst == TPSV_ANY_INSTANCE)
        return 0;
    long left_out = 0;
    if (tpsv_refusal_may_log(TPSV_REFUSED_PROTOCOL, from_id.address, left_out)) {
        print_error("handle_heartbeat", 4, progname, CurAdap, print_GSid(from_id), print_GSgid(from_group));
        tpsv_refusal_left_out("handle_heartbeat", left_out);
    }
    if (s.my_group.last_id == 0 && s.my_gstatus == Hb_Group_Unstable) {
        print_imsg(893, progname, CurAdap, print_GSid(from_id), print_GSgid(from_group));
        GSsend(s.my_id, s.my_gid, from_id, from_group, NOT_YOUR_NEIGHBOR, nullptr, 0, s.my_gstatus, s.CurrentVersion);
    }
    return 0;
}
