// Text forms of ids, node sets and groups, hex dumps and intervals for the logs. The id
// texts live in per-thread rings of eight buffers, so up to eight may appear in one
// message and threads never share a buffer.
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_logthread.h>
#include <tpsv_mem.h>
#include <tpsv_print.h>
#include <tpsv_state.h>

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include <tpsv_log_internal.h>

namespace {

struct Ring {
    char text[8][40];
    unsigned next = 0;
    char *take() { return text[next++ % 8]; }
};

void dotted(uint32_t address, char *out, size_t size)
{
    in_addr a;
    a.s_addr = address;
    if (inet_ntop(AF_INET, &a, out, static_cast<socklen_t>(size)) == nullptr)
        snprintf(out, size, "?");
}

const char *id_text(Ring &r, const GSid_t &id)
{
    char addr[INET_ADDRSTRLEN];
    dotted(id.address, addr, sizeof addr);
    char *t = r.take();
    snprintf(t, 40, "(%s:0x%8x)", addr, id.instance);
    return t;
}

} // namespace

const char *print_GSid(const GSid_t &id)
{
    static thread_local Ring ring;
    return id_text(ring, id);
}

const char *print_GSgid(const GSid_t &id)
{
    static thread_local Ring ring;
    return id_text(ring, id);
}

const char *print_addr(uint32_t address)
{
    static thread_local Ring ring;
    char *t = ring.take();
    dotted(address, t, 40);
    return t;
}

void print_node_group(int first, int last, int step, char *text)
{
    char run[48];
    if (first == last)
        snprintf(run, sizeof run, "%d ", first);
    else if (last - first == step)
        snprintf(run, sizeof run, "%d %d ", first, last);
    else if (step == 1)
        snprintf(run, sizeof run, "%d-%d ", first, last);
    else
        snprintf(run, sizeof run, "%d-%d(%d) ", first, last, step);
    strcat(text, run);
}

void nodes_to_string(const node_bitmap &set, char **lines)
{
    constexpr int kLineBytes = 70, kMaxLines = 19;
    int used = 0;
    auto new_line = [&] {
        lines[used] = static_cast<char *>(tpsv_alloc(kLineBytes, "nodes_to_string"));
        lines[used][0] = '\0';
        ++used;
    };
    new_line();
    int first = -1, last = -1, step = 0;
    bool stopped = false;
    for (int n = next_node_in_bitmap(set, -1); n < TPSV_MAX_NODES; n = next_node_in_bitmap(set, n)) {
        char *line = lines[used - 1];
        if (first < 0) {
            first = last = n;
            step = 0;
        } else if (step == 0) {
            const int d = n - first;
            if (d == 1 || d == 2 || d == 4) {
                step = d;
                last = n;
            } else {
                print_node_group(first, first, 1, line);
                first = last = n;
            }
        } else if (n == last + step) {
            last = n;
        } else {
            print_node_group(first, last, step, line);
            first = last = n;
            step = 0;
        }
        if (strlen(lines[used - 1]) > 55) {
            if (used == kMaxLines) {
                stopped = true;
                break;
            }
            new_line();
        }
    }
    char *line = lines[used - 1];
    if (stopped) {
        if (strlen(line) <= 66)
            strcat(line, "...");
    } else if (first >= 0) {
        print_node_group(first, last, step == 0 ? 1 : step, line);
    }
    lines[used] = nullptr;
}

void print_addr_change(uint32_t old_address, uint32_t new_address, uint32_t defined)
{
    print_imsg(805, progname, CurAdap, print_addr(old_address), print_addr(defined), print_addr(new_address));
}

void tpsv_log_internal::print_group_at(int offset, const GSid_array &group)
{
    (void)offset;
    const int n = group.last_id + 1;
    for (int i = 0; i < n && i < TPSV_MAX_GROUP; ++i) {
        print_imsg(616, static_cast<long>(i), print_GSid(group.id[i]));
        if (i % 2 == 1 || i == n - 1)
            print_imsg(612);
    }
}

void print_group(const GSid_array &group)
{
    tpsv_log_internal::print_group_at(CurAdap, group);
}

void dump_mem(const void *address, size_t length)
{
    const unsigned char *b = static_cast<const unsigned char *>(address);
    std::string all;
    for (size_t at = 0; at < length; at += 16) {
        char line[100];
        // The line's address whole: 64 bits here.
        size_t n = static_cast<size_t>(snprintf(line, sizeof line, "%016lX ",
                                                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(b + at))));
        for (size_t g = 0; g < 4; ++g) {
            line[n++] = ' ';
            for (size_t k = 0; k < 4; ++k) {
                const size_t i = at + g * 4 + k;
                if (i < length)
                    n += static_cast<size_t>(snprintf(line + n, sizeof line - n, "%02X", b[i]));
                else
                    n += static_cast<size_t>(snprintf(line + n, sizeof line - n, "  "));
            }
        }
        n += static_cast<size_t>(snprintf(line + n, sizeof line - n, " |"));
        for (size_t i = at; i < at + 16 && i < length; ++i)
            line[n++] = b[i] >= 0x20 && b[i] < 0x7f ? static_cast<char>(b[i]) : '.';
        snprintf(line + n, sizeof line - n, "|\n");
        all += line;
    }
    if (!all.empty())
        tpsv_log_internal::write_piece(LOG_ELEM_SERVICE, all.c_str());
}

void tpsv_log_internal::print_time_at(int offset, const char *label, const timeval &t)
{
    if (t.tv_sec == TPSV_TIMER_OFF)
        print_imsg(682, progname, static_cast<long>(offset), label);
    else
        print_imsg(683, progname, static_cast<long>(offset), label, static_cast<long>(t.tv_sec),
                   static_cast<long>(t.tv_usec));
}

void print_time(const char *label, const timeval &interval)
{
    tpsv_log_internal::print_time_at(CurAdap, label, interval);
}

void print_per_offset_tunables(int offset)
{
    const server_state &s = am_group[offset];
    const long o = offset;
    print_imsg(730, progname, o, o);
    const struct {
        const char *label;
        const timeval &t;
    } rows[] = {
        {"HEARTBEAT Send Interval\t", s.Thbeat_send_interval},
        {"HEARTBEAT Receive Interval\t", s.Thbeat_rcv_interval},
        {"Group Stability Interval\t", s.Tunstable_interval},
        {"If Unstable Set NCT Interval\t", s.TifUnstableSetNCT_interval},
        {"JOIN Interval\t\t\t", s.Tjoin_interval},
        {"Batch Join Interval\t\t", s.Tjoin_batch_interval},
        {"PTC_ACK Interval\t\t", s.Tptcack_interval},
        {"COMMIT_ACK Interval\t\t", s.Tcommitack_interval},
        {"COMMIT_BROADCAST_ACK Interval\t", s.Tcommitbroadcastack_interval},
        {"COMMIT Interval\t\t", s.Tcommit_interval},
        {"PPROCLAIM Interval\t\t", s.Tproclaim_interval},
        {"NODE_CONNECTIVITY Interval\t", s.Tnodeconnectivity_interval},
        {"GROUP_CONNECTIVITY Interval\t", s.Tgroupconnectivity_interval},
        {"Default Wait Interval\t\t", s.Tdefault_interval},
    };
    for (const auto &r : rows)
        tpsv_log_internal::print_time_at(offset, r.label, r.t);
    print_imsg(697, progname, o, s.FIBRILLATE);
    print_imsg(734, progname, o, static_cast<long>(s.MAX_PTC_RETRY), static_cast<long>(s.MAX_COMMIT_RETRY),
               static_cast<long>(s.MAX_ACK_RETRY));
}

void print_daemonwide_time_intervals()
{
    const long o = CurAdap;
    print_imsg(731, progname, o);
    print_time("Node Reachability Interval\t", Tnodereachability_interval);
    print_time("Refresh Quiesce Interval\t", Trefresh_quiesce_interval);
    print_time("Refresh Propagation Interval\t", Trefresh_propagate_interval);
    print_time("Node Stability Interval\t\t", Tnode_unstable_interval);
    print_time("Default Node Stability Interval\t", Tdefault_node_unstable_interval);
    print_imsg(761, progname, o);
}
