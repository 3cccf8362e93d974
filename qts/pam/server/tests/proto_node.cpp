// tpsv_proto_node: one daemon's protocol on one network, driven line by line on standard
// input so that a test can join several of them by relaying the packets each one sends
// (or feed one packets it built). The later parts are the doubles; time is the settable
// clock. Logs go to standard error.
//
//   net SELF ADDR...       the network (this daemon is ADDR number SELF, from 0)
//   set mtu|bcast|enable_config|grace N   (grace: a reachability grace of N s from now)
//   init                   the network's protocol state made afresh (initialize_state), as
//                          start-up makes it once the switches above are set
//   packet HEX             process_message_3p of the bytes as received
//   propose ID...          as leader, a PTC round for these ids (addr:inst, hex words)
//                          under a new group id
//   stable                 the group becomes stable and is committed again
//   tick US                the clock moves US microseconds, then the periodic check
//   death ID               the module reports that adapter ID's heartbeats stopped
//   state                  one line "state {json}"
//   quit
//
// After each command the packets this daemon sent to its own adapter (its local queue)
// are processed as GSread would hand them on; then come "sent HEX" for every packet
// handed to the module (as it lies on the wire), "local HEX" for every packet it
// delivered to itself, "call NAME" for every call of a later part, "invalid N"
// (numInvalidMesg), then "ok".
#include <tpsv_check.h>
#include <tpsv_client.h>
#include <cu_clock.h>
#include <tpsv_comm.h>
#include <tpsv_commit.h>
#include <tpsv_death.h>
#include <tpsv_dispatch.h>
#include <tpsv_globals.h>
#include <tpsv_grace.h>
#include <tpsv_heartbeat.h>
#include <tpsv_join.h>
#include <tpsv_mem.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_proclaim.h>
#include <tpsv_rules.h>
#include <tpsv_state.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "doubles.h"
#include "proto_setup.h"
#include "cu_test_clock.h"

namespace {

using tpsv_doubles::calls;

std::string hex(const std::vector<uint8_t> &b)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool unhex(const std::string &text, std::vector<uint8_t> &out)
{
    if (text.size() % 2 != 0)
        return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        char byte[3] = {text[i], text[i + 1], 0};
        char *end = nullptr;
        out.push_back(static_cast<uint8_t>(strtoul(byte, &end, 16)));
        if (*end != '\0')
            return false;
    }
    return true;
}

std::string id_json(const GSid_t &id)
{
    return "[" + std::to_string(id.address) + "," + std::to_string(id.instance) + "]";
}

std::string list_json(const GSid_array &a)
{
    std::string out = "[";
    for (int i = 0; i <= a.last_id; ++i)
        out += (i != 0 ? "," : "") + id_json(a.id[i]);
    return out + "]";
}

std::string state_json()
{
    const server_state &s = am_group[0];
    auto running = [](const timeval &t) { return t.tv_sec != TPSV_TIMER_OFF ? "true" : "false"; };
    std::ostringstream o;
    o << "{\"my_id\":" << id_json(s.my_id) << ",\"my_gid\":" << id_json(s.my_gid)
      << ",\"leader\":" << id_json(s.my_leader) << ",\"crown_prince\":" << id_json(s.my_crown_prince)
      << ",\"upstream\":" << id_json(s.my_neighbor[EUpStream]) << ",\"downstream\":" << id_json(s.my_neighbor[EDownStream])
      << ",\"group\":" << list_json(s.my_group) << ",\"last_stable\":" << list_json(s.last_stable_group)
      << ",\"gstatus\":" << s.my_gstatus << ",\"i_am_the_leader\":" << s.i_am_the_leader
      << ",\"committing_client\":" << s.committing_client << ",\"committing_leader\":" << s.committing_leader
      << ",\"waiting\":" << s.waiting << ",\"Tptcack\":" << running(s.Tptcack) << ",\"Tcommit\":" << running(s.Tcommit)
      << ",\"Tcommitack\":" << running(s.Tcommitack) << ",\"Tcommitbroadcastack\":" << running(s.Tcommitbroadcastack)
      << ",\"commit_num_sent\":" << s.commit_num_sent << ",\"commit_num_recvd\":" << s.commit_num_recvd
      << ",\"commit_broadcast_num_sent\":" << s.commit_broadcast_num_sent
      << ",\"commit_broadcast_num_recvd\":" << s.commit_broadcast_num_recvd << ",\"config\":[";
    for (int i = 0; i <= s.my_config.last_node; ++i)
        o << (i != 0 ? "," : "") << "[" << s.my_config.node[i].defined << "," << s.my_config.node[i].address << ","
          << s.my_config.node[i].adapter << "]";
    o << "]}";
    return o.str();
}

bool read_id(const std::string &word, GSid_t &id)
{
    const size_t colon = word.find(':');
    if (colon == std::string::npos)
        return false;
    id.address = static_cast<uint32_t>(strtoul(word.substr(0, colon).c_str(), nullptr, 16));
    id.instance = static_cast<uint32_t>(strtoul(word.substr(colon + 1).c_str(), nullptr, 16));
    return true;
}

// The packets to this daemon's own adapter, each processed as it comes off the queue
// (which may queue more).
std::vector<std::vector<uint8_t>> deliver_local()
{
    std::vector<std::vector<uint8_t>> done;
    int size = 0;
    while (packet_str *p = local_queue_take(0, &size)) {
        const auto *b = reinterpret_cast<const uint8_t *>(p);
        done.emplace_back(b, b + size);
        CurAdap = 0;
        process_message_3p(p, size);
        ccst_free(p);
    }
    return done;
}

void report(size_t &sent_seen, size_t &calls_seen)
{
    const auto local = deliver_local();
    auto &c = calls();
    for (; sent_seen < c.nim_send_msg.size(); ++sent_seen) {
        const auto &bytes = c.nim_send_msg[sent_seen].bytes;
        std::cout << "sent " << hex(std::vector<uint8_t>(bytes.begin(), bytes.end())) << "\n";
    }
    for (const auto &b : local)
        std::cout << "local " << hex(b) << "\n";
    for (; calls_seen < c.handled.size(); ++calls_seen)
        std::cout << "call " << c.handled[calls_seen].name << "\n";
    std::cout << "invalid " << numInvalidMesg << "\nok" << std::endl;
}

} // namespace

int main()
{
    size_t sent_seen = 0, calls_seen = 0;
    static packet_str record;
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        server_state &s = am_group[0];
        CurAdap = 0;
        if (cmd == "net") {
            int self = 0;
            in >> self;
            std::vector<std::string> names;
            for (std::string a; in >> a;)
                names.push_back(a);
            std::vector<const char *> addresses;
            for (const std::string &n : names)
                addresses.push_back(n.c_str());
            tpsvtest::setup_network(addresses, self);
            sent_seen = calls_seen = 0;
        } else if (cmd == "set") {
            std::string what;
            long value = 0;
            in >> what >> value;
            if (what == "mtu")
                s.mtu_size = static_cast<uint32_t>(value);
            else if (what == "bcast")
                s.broadcast_capable = value != 0 ? Hb_True : Hb_False;
            else if (what == "enable_config")
                s.enable_config = static_cast<int>(value);
            else if (what == "grace") {
                GET_TIME_OF_DAY(s.Treach_grace);
                s.Treach_grace_interval = {static_cast<time_t>(value), 0};
            }
        } else if (cmd == "init") {
            initialize_state(Init);
        } else if (cmd == "packet") {
            std::string text;
            in >> text;
            std::vector<uint8_t> bytes;
            if (!unhex(text, bytes) || bytes.size() > sizeof record) {
                std::cout << "error bad packet\n";
            } else {
                memset(&record, 0, sizeof record);
                memcpy(&record, bytes.data(), bytes.size());
                process_message_3p(&record, static_cast<int>(bytes.size()));
            }
        } else if (cmd == "propose" || cmd == "stable") {
            if (cmd == "stable")
                s.my_gstatus = Hb_Group_Stable;
            new_group(s.my_id, s.my_gid, s.my_new_id, s.my_new_gid);
            clear_GSid_array(s.my_new_group);
            if (cmd == "stable") {
                copy_GSid_array(s.my_group, s.my_new_group);
            } else {
                for (std::string w; in >> w;) {
                    GSid_t id;
                    if (read_id(w, id))
                        add_id_to_GSid_array(s.my_new_group, id);
                }
            }
            send_ptc();
        } else if (cmd == "tick") {
            long long us = 0;
            in >> us;
            tpsv_test_clock::advance_us(us);
            GET_TIME_OF_DAY(Tcurtime);
            check_state_3p();
        } else if (cmd == "death") {
            std::string w;
            in >> w;
            GSid_t id;
            if (read_id(w, id))
                notify_leader_of_node_death_3p(id, 0);
            else
                std::cout << "error bad id\n";
        } else if (cmd == "state") {
            std::cout << "state " << state_json() << "\n";
        } else if (cmd == "quit") {
            break;
        } else {
            std::cout << "error unknown command\n";
        }
        report(sent_seen, calls_seen);
    }
    tpsvtest::teardown_networks();
    return 0;
}
