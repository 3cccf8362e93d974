// nim_harness: the daemon's main loop over module controllers for one fixture network,
// for tests. It waits on selectCounter as GSread does, lets every controller take its
// messages, runs the timer queue, and reports on its event stream (the standard output
// it had before the logs took it over) what changed: module starts, states, answers,
// and the calls that reached the recording doubles.
//
//   nim_harness --program PATH --address A [--params TEXT] [--nodes B,C] [--port P]
//               [--rundir DIR] [--seconds N] [--clock-rate R] [--neighbor N]
//               [--send ADDR:KIND]... [--hb-ms M] [--sensitivity S]
// SIGUSR1 pauses the main loop and resumes it; SIGTERM ends the harness.
#include <arpa/inet.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <ffdc.h>
#include <tpsv_adapter_control.h>
#include <tpsv_dispatch.h>
#include <cu_clock.h>
#include <tpsv_globals.h>
#include <tpsv_hash.h>
#include <tpsv_log.h>
#include <tpsv_mem.h>
#include <tpsv_nim_control.h>
#include <tpsv_packet.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_timers.h>
#include <tpsv_safequeue.h>
#include <tpsv_state.h>
#include <cu_test_clock.h>
#include <tpsv_timer.h>

#include "doubles.h"

namespace {

FILE *events = nullptr;
volatile sig_atomic_t stop = 0;
// SIGUSR1 pauses and resumes the main loop: the module's messages then pile up in the
// controller's queue, as behind a busy main thread.
volatile sig_atomic_t paused = 0;

void event(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void event(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfprintf(events, fmt, ap);
    va_end(ap);
    fputc('\n', events);
    fflush(events);
}

uint32_t addr_of(const std::string &s)
{
    in_addr a{};
    if (inet_pton(AF_INET, s.c_str(), &a) != 1) {
        fprintf(stderr, "nim_harness: not an address: %s\n", s.c_str());
        exit(2);
    }
    return a.s_addr;
}

std::string text_of(uint32_t a)
{
    char b[INET_ADDRSTRLEN];
    in_addr x{a};
    inet_ntop(AF_INET, &x, b, sizeof b);
    return b;
}

std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

struct Options {
    std::string program, params, rundir = "/tmp";
    uint32_t address = 0, neighbor = 0;
    std::vector<uint32_t> nodes;
    std::vector<std::pair<uint32_t, int>> sends;
    int port = 4890, seconds = 60, hb_ms = 1000, sensitivity = 4;
    double clock_rate = 1;
};

Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--program")
            o.program = v;
        else if (k == "--params")
            o.params = v;
        else if (k == "--address")
            o.address = addr_of(v);
        else if (k == "--neighbor")
            o.neighbor = addr_of(v);
        else if (k == "--nodes") {
            size_t at = 0;
            while (at <= v.size()) {
                const size_t comma = v.find(',', at);
                o.nodes.push_back(addr_of(v.substr(at, comma == std::string::npos ? std::string::npos : comma - at)));
                if (comma == std::string::npos)
                    break;
                at = comma + 1;
            }
        } else if (k == "--send") {
            const size_t colon = v.find(':');
            o.sends.emplace_back(addr_of(v.substr(0, colon)), atoi(v.c_str() + colon + 1));
        } else if (k == "--port")
            o.port = atoi(v.c_str());
        else if (k == "--rundir")
            o.rundir = v;
        else if (k == "--seconds")
            o.seconds = atoi(v.c_str());
        else if (k == "--clock-rate")
            o.clock_rate = atof(v.c_str());
        else if (k == "--hb-ms")
            o.hb_ms = atoi(v.c_str());
        else if (k == "--sensitivity")
            o.sensitivity = atoi(v.c_str());
        else {
            fprintf(stderr, "nim_harness: unknown option %s\n", k.c_str());
            exit(2);
        }
    }
    if (o.program.empty() || o.address == 0) {
        fprintf(stderr, "nim_harness: --program and --address are needed\n");
        exit(2);
    }
    return o;
}

// Offset 0 of the fixture: this node (1) at the address, the other nodes 2, 3, ...
void configure(const Options &o)
{
    am_group.allocate_entry(0, static_cast<int>(o.nodes.size()) + 1);
    server_state &s = am_group[0];
    s.in_use = 1;
    snprintf(netname[0], sizeof netname[0], "zt_0");
    snprintf(nettype[0], sizeof nettype[0], "ip");
    snprintf(nim_pathname[0], sizeof nim_pathname[0], "%s", o.program.c_str());
    snprintf(netparameters[0], sizeof netparameters[0], "%s", o.params.c_str());
    s.myself.number = 1;
    snprintf(s.myself.type, sizeof s.myself.type, "zt0");
    s.myself.defined = s.myself.address = o.address;
    s.adapterByAddr = Hash_init("adapterByAddr", 0);
    Hash_insert(o.address, s.adapterByAddr, &s.myself);
    s.all_nodes.last_node = -1;
    for (size_t i = 0; i < o.nodes.size(); ++i) {
        node_t &n = s.all_nodes.node[++s.all_nodes.last_node];
        n.number = static_cast<int>(i) + 2;
        snprintf(n.type, sizeof n.type, "zt0");
        n.defined = n.address = o.nodes[i];
        Hash_insert(n.defined, s.adapterByAddr, &n);
    }
    s.my_id = {o.address, 0x40000001u};
    s.my_gid = s.my_id;
    s.my_group.last_id = 0;
    s.my_group.id[0] = s.my_id;
    if (o.neighbor != 0) {
        s.my_group.last_id = 1;
        s.my_group.id[1] = {o.neighbor, 0x40000001u};
        s.my_neighbor[EUpStream] = s.my_neighbor[EDownStream] = s.my_group.id[1];
        // Two harnesses that name each other are one group, led (and named) by the lower
        // address: the heartbeats each sends carry the group the other watches.
        s.my_gid = {ntohl(o.address) < ntohl(o.neighbor) ? o.address : o.neighbor, 0x40000001u};
    }
    s.Thbeat_send_interval = {o.hb_ms / 1000, (o.hb_ms % 1000) * 1000};
    s.Thbeat_rcv_interval = {2 * o.hb_ms / 1000, (2 * o.hb_ms % 1000) * 1000};
    s.FIBRILLATE = o.sensitivity;
    s.MAX_PTC_RETRY = o.sensitivity - 1;
    adapter_enabled[0] = adapter_control[0] = send_receive_enabled[0] = 1;
    HB_SOCKET = o.port;
    snprintf(RUNDIR, sizeof RUNDIR, "%s", o.rundir.c_str());
    snprintf(group_name, sizeof group_name, "tpsv");
    snprintf(progname, sizeof progname, "tpsvd");
}

// A daemon packet of the kind from this adapter to the address, with a small body (each
// of the two its own group).
std::vector<char> packet(const Options &o, uint32_t to, int kind)
{
    std::vector<char> p(TPSV_PACKET_HEADER_SIZE + 8, 0);
    const int32_t k = kind, len = 8;
    memcpy(&p[8], &k, 4);
    memcpy(&p[12], &len, 4);
    const GSid_t from = {o.address, 0x40000001u}, dest = {to, 0x40000001u};
    memcpy(&p[20], &from, 8);
    memcpy(&p[28], &from, 8);
    memcpy(&p[36], &dest, 8);
    memcpy(&p[44], &dest, 8);
    memcpy(&p[76], "zt-test!", 8);
    return p;
}

// What the doubles recorded since the last look, as event lines.
void report_doubles()
{
    static size_t seen_pm = 0, seen_nl = 0, seen_dis = 0;
    static int control = -1, enabled = -1;
    const std::vector<int> disabled = tpsv_doubles::disabled_offsets();
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    for (; seen_pm < c.process_message_3p.size(); ++seen_pm)
        event("process_message_3p offset=%d %s", c.process_message_3p_offset[seen_pm],
              hex(c.process_message_3p_bytes[seen_pm]).c_str());
    for (; seen_nl < c.notify_leader_of_node_death_3p.size(); ++seen_nl)
        event("notify_leader_of_node_death_3p %s retry=%d",
              text_of(c.notify_leader_of_node_death_3p[seen_nl].first.address).c_str(),
              c.notify_leader_of_node_death_3p[seen_nl].second);
    for (; seen_dis < disabled.size(); ++seen_dis)
        event("handle_disable_adapter %d", disabled[seen_dis]);
    if (control != adapter_control[0] || enabled != adapter_enabled[0]) {
        control = adapter_control[0];
        enabled = adapter_enabled[0];
        event("adapter 0 control=%d enabled=%d", control, enabled);
    }
}

bool in_table(NIM_control *target)
{
    for (NIM_control *c = NIM_control::get_first(); c != nullptr; c = NIM_control::get_next(c))
        if (c == target)
            return true;
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    const Options o = parse(argc, argv);
    events = fdopen(dup(STDOUT_FILENO), "w");
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa{};
    sa.sa_handler = [](int) { stop = 1; };
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    struct sigaction pause_sa{};
    pause_sa.sa_handler = [](int) { paused = !paused; };
    sigaction(SIGUSR1, &pause_sa, nullptr);

    configure(o);
    print_info_level = 2;
    log_open("tpsv", 0, "", "C");
    fc_init_1(FC_LOG);
    daemon_timer_p = new Timer(10);

    const auto real_start = std::chrono::steady_clock::now();
    auto real_last = real_start;
    if (o.clock_rate != 1) {
        timeval now;
        gettimeofday(&now, nullptr);
        tpsv_test_clock::set(now);
    }

    NIM_control *c = new NIM_control;
    c->init(0);
    event("logfile %s", c->logfile_name);
    c->run();
    c->open(0);

    pid_t last_pid = -1;
    nim_control_state_t last_state = static_cast<nim_control_state_t>(0);
    int last_alive = 0, max_queued = 0;
    unsigned last_invalid = 0;
    bool started = false, sent = false, gone = false;
    while (!stop) {
        const auto real_now = std::chrono::steady_clock::now();
        if (real_now - real_start > std::chrono::seconds(o.seconds))
            break;
        if (o.clock_rate != 1) {
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(real_now - real_last).count();
            tpsv_test_clock::advance_us(static_cast<int64_t>(us * o.clock_rate));
        }
        real_last = real_now;
        if (!gone)
            max_queued = std::max(max_queued, c->packets_from_nim->numElements());
        if (paused) {
            // Reported again whenever either changes: the queue may be full before the
            // first message is dropped.
            static int reported_max = -1;
            static unsigned reported_dropped = ~0u;
            const unsigned dropped = gone ? 0u : c->dropped_from_nim.load();
            if (max_queued != reported_max || dropped != reported_dropped) {
                reported_max = max_queued;
                reported_dropped = dropped;
                event("paused maxqueue %d dropped %u", max_queued, dropped);
            }
            usleep(50000);
            continue;
        }
        if (selectCounter.waitForCount({0, 100000}) > 0) {
            for (int round = 0; round < 64 && selectCounter.count() > 0; ++round) {
                selectCounter.decrementCount();
                NIM_control *next;
                for (NIM_control *x = NIM_control::get_first(); x != nullptr; x = next) {
                    next = NIM_control::get_next(x);
                    x->check_incoming_packets();
                }
            }
        }
        timeval now;
        GET_TIME_OF_DAY(now);
        Tcurtime = now;
        daemon_timer_p->execute_events(now);
        report_doubles();
        if (!gone && !in_table(c)) {
            gone = true;
            event("deleted");
            continue;
        }
        if (gone)
            continue;
        if (c->pid != last_pid) {
            last_pid = c->pid;
            if (c->pid > 1)
                event("run pid=%d", static_cast<int>(c->pid));
        }
        if (c->state != last_state) {
            last_state = c->state;
            event("state %s", get_nim_state_str(c->state));
            if (c->state == NIM_STATE_OPEN && !started && o.neighbor != 0) {
                started = true;
                std::vector<char> hb = packet(o, o.neighbor, HEART_BEAT);
                memcpy(&hb[28], &am_group[0].my_gid, 8); // from_group and to_group: the group
                memcpy(&hb[44], &am_group[0].my_gid, 8);
                c->start_hb(static_cast<int>(hb.size()), hb.data());
                c->start_monitor();
            }
            if ((c->state == NIM_STATE_OPEN || c->state == NIM_STATE_HEARTBEATING) && !sent) {
                sent = true;
                for (const auto &[to, kind] : o.sends) {
                    const std::vector<char> p = packet(o, to, kind);
                    c->send_msg(static_cast<int>(p.size()), p.data(), to);
                }
            }
        }
        if (c->alive_counter != last_alive) {
            last_alive = c->alive_counter;
            event("alive %d dropped %llu", last_alive, static_cast<unsigned long long>(c->statistics.dropped));
        }
        if (numInvalidMesg != last_invalid) {
            last_invalid = numInvalidMesg;
            event("invalid %u maxqueue %d", last_invalid, max_queued);
        }
    }
    event("maxqueue %d invalid %u memchunks %d", max_queued, numInvalidMesg, memchunks.load());
    if (!gone) {
        c->tell_nim_to_exit();
        c->shutdown(1);
        for (int i = 0; i < 50 && c->state == NIM_STATE_WAIT_DEATH; ++i) {
            usleep(100000);
            c->check_dead_nim();
        }
    }
    event("end");
    return 0;
}
