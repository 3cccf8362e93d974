// The prologue at the top of every service-log file: what the daemon is, its sockets,
// its networks and nodes, its adapters and groups, and its intervals, so that each file
// can be read on its own. It reads the per-network state as it stands; offsets are
// passed explicitly because it may run on the log thread.
#include <tpsv_catalog.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_logthread.h>
#include <tpsv_print.h>
#include <tpsv_state.h>

#include <stdio.h>
#include <string.h>

#include <tpsv_log_internal.h>

void serv_top_of_log()
{
    serv_log_wrap = 0;
    ++serv_log_file_serial;
    servtotal_lines_lost.fetch_add(servlines_lost.exchange(0));

    // The first line of the file, without a time stamp, whoever writes it.
    char line[512];
    const tpsv_fmt::Arg head[] = {tpsv_fmt::make_arg(serv_log_file_serial), tpsv_fmt::make_arg(servtotal_lines.load()),
                                  tpsv_fmt::make_arg(servtotal_lines_lost.load())};
    tpsv_fmt::format(line, sizeof line, getmsg_tpsv_daemon_def(851), head, 3);
    tpsv_log_internal::write_piece(LOG_ELEM_SERVICE, line);

    const long cur = CurAdap;
    print_imsg(849, progname, cur);
    print_imsg(597, progname, cur, static_cast<long>(HB_SOCKET));
    print_imsg(598, progname, cur, static_cast<const char *>(SERVER_SOCK_FNAME));
    print_imsg(599, progname, cur, static_cast<long>(TPSV_MAX_NODES));
    print_imsg(600, progname, cur, static_cast<long>(TPSV_PACKET_SIZE), static_cast<long>(TPSV_PACKET_HEADER_SIZE),
               static_cast<long>(TPSV_PACKET_MESSAGE_SIZE));
    print_imsg(601, progname, cur, static_cast<long>(background_flag));
    print_imsg(586, progname, cur, static_cast<const char *>(machlist));

    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        const server_state &s = am_group[o];
        if (s.in_use == 0 || s.all_nodes.last_node < 0 || s.all_nodes.node == nullptr)
            continue;
        print_imsg(767, progname, static_cast<long>(o), static_cast<const char *>(netname[o]));
        print_imsg(590, progname, static_cast<long>(o), static_cast<long>(o));
        std::string nodes;
        for (int i = 0; i <= s.all_nodes.last_node; ++i) {
            const node_t &n = s.all_nodes.node[i];
            char one[64];
            char type[sizeof n.type + 1] = {};
            memcpy(type, n.type, sizeof n.type);
            snprintf(one, sizeof one, " %3d %-10s %-16s ", n.number, type, print_addr(n.address));
            nodes += one;
            if (i % 2 == 1 || i == s.all_nodes.last_node)
                nodes += '\n';
        }
        tpsv_log_internal::write_piece(LOG_ELEM_SERVICE, nodes.c_str());
    }

    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        const server_state &s = am_group[o];
        if (s.in_use == 0)
            continue;
        const long lo = o;
        if (adapter_control[o] == 0) {
            print_imsg(618, progname, lo, lo);
            continue;
        }
        char name[sizeof s.myself.name + 1] = {};
        memcpy(name, s.myself.name, sizeof s.myself.name);
        print_imsg(587, progname, lo, lo, static_cast<const char *>(name), print_addr(s.myself.address));
        if (adapter_enabled[o] == 0)
            print_imsg(620, progname, lo, lo);
    }

    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        const server_state &s = am_group[o];
        if (s.in_use == 0 || adapter_enabled[o] == 0)
            continue;
        const long lo = o;
        print_imsg(581, progname, lo, print_GSgid(s.my_gid),
                   s.my_gstatus == Hb_Group_Stable ? "Stable" : "Unstable", print_GSid(s.my_leader),
                   print_GSid(s.my_crown_prince), print_GSid(s.my_neighbor[EUpStream]),
                   print_GSid(s.my_neighbor[EDownStream]), print_GSid(s.my_id));
        print_imsg(553, progname, lo);
        tpsv_log_internal::print_group_at(o, s.my_group);
        print_per_offset_tunables(o);
    }

    print_daemonwide_time_intervals();
    print_imsg(852);
    fflush(servlogstream != nullptr ? servlogstream : stderr);
    serv_log_wrap = 1;
}
