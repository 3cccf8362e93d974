// Recording doubles of the calls that tpsv_server makes into parts of the daemon not
// here yet (tpsv_forward.h). Each double lives in a file named for the call, or for the
// object or part whose calls land together (nim.cpp: the module controllers;
// membership.cpp: the handlers of proclaims, joins, deaths, grace and pings); the part
// that brings the real definitions deletes that file. Tests read what was called.
//
// Every call is also noted by name in calls().events, and, when the environment names
// a file in TPSV_DOUBLE_TRACE, appended to it as a line: a test that runs the daemon's
// start-up in a child process reads the file. A few doubles take their answers from
// the environment as well (TPSV_DOUBLE_* in their files), for the same reason.
#ifndef TPSV_DOUBLES_H
#define TPSV_DOUBLES_H

#include <stdint.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <tpsv_forward.h>
#include <tpsv_ids.h>
#include <tpsv_types.h>

struct packet_str;

namespace tpsv_doubles {

// One call of a handler or operation of a later part: its name and what it was given.
struct Call {
    Call(std::string what, GSid_t first = {}, GSid_t second = {}, int number = 0, bool body = false)
        : name(std::move(what)), a(first), b(second), n(number), has_body(body)
    {
    }
    std::string name;
    GSid_t a{}, b{};            // the ids passed, in order (from_id, from_group; dead; ...)
    int n = 0;                  // a number passed (len, kind, retry, offset)
    bool has_body = false;      // a body (or node record, or list) came with it
    std::vector<uint8_t> bytes; // a copy of that body or list as it travels
    version_t vers{};
};

// A packet handed to a module: the sending and destination addresses and its bytes.
struct Sent {
    uint32_t from;
    uint32_t to;
    std::vector<char> bytes;
};

// An entry of the monitored adapter table, as mon_adapters_retrieve answers it.
struct MonEntry {
    uint32_t address;
    std::string type;
    uint16_t adapter_number;
};

// One node event told to the clients: kind, nodes, and the failure identifier (with_id
// false when none was given).
struct NodeEvent {
    int event;
    std::vector<int> nodes;
    bool with_id;
    std::string id;
};

struct Calls {
    std::mutex lock;
    std::vector<int> thread_tunable_init;                     // kinds
    std::vector<std::pair<unsigned long, int>> tpsv_ttab_del; // (tid, complain)
    std::vector<std::string> send_FFDC_id_messages;           // ids
    std::vector<uint32_t> mon_adapters_index_by_address;      // addresses asked
    uint16_t mon_index_answer = 65535;                        // what that double answers
    std::vector<uint32_t> get_hardware_address;               // addresses asked

    std::vector<std::string> events; // every call of the doubles below, in order

    // The capturing module send: what was handed to the modules, and the addresses
    // that have no open module (nim_send_msg answers Hb_Failure for them).
    std::vector<Sent> nim_send_msg;
    std::vector<Sent> nim_send_msg_to_loopback;
    std::vector<Sent> nim_start_hb; // to: unused
    std::vector<uint32_t> nim_stop_hb;
    std::set<uint32_t> nim_closed;

    // The security component: the signature's overhead that it reports.
    int sec_sig_overhead = 0;

    // The client service.
    std::vector<std::pair<int, std::vector<GSid_t>>> send_adapter_mon_messages; // (kind, ids)
    std::map<uint16_t, MonEntry> mon_entries;
    std::vector<int> handle_disable_adapter;
    std::vector<packet_str *> client_requests; // handed out by receive_client_request

    std::vector<int> cleanup_graceList;
    int read_machines_answer = 0;
    // The module tests' recording dispatch (process_message.cpp).
    std::vector<std::pair<int, int>> process_message_3p; // (kind, size)

    std::vector<NodeEvent> node_events; // send_node_mon_messages
    std::vector<std::string> process_message_3p_bytes; // each packet, 76 + len bytes
    std::vector<int> process_message_3p_offset;         // CurAdap at each call

    // Module events
    int authent_answer = 1;     // secMesgAuthent: every packet accepted
    int authent_delay = 0;
    int authent_calls = 0;
    int encrypting_answer = 0;  // secIsEncrypting: the unsigned mode
    std::vector<std::pair<GSid_t, int>> notify_leader_of_node_death_3p; // (dead, retry)
    std::vector<int> notify_leader_offset;  // CurAdap at each call
    std::vector<int> send_heartbeat;        // CurAdap at each call
    std::vector<int> handle_enable_adapter; // offsets
    int udp_socket_answer = -1;             // tpsv_udp_socket

    // The monitored adapter table as the protocol changes it (positions are indexes): a
    // test fills it; an address it does not hold answers mon_index_answer.
    std::vector<mon_adapter_entry> mon_table;
    // Calls of the handlers and operations of later parts, in order.
    std::vector<Call> handled;
    // What the quiescence filter of the refresh answers.
    int quiesce_ignore_answer = 0;
    // Every wake-up of GSread (its one look at the modules) moves the settable clock by
    // this much, as if the wait had taken that long.
    int64_t read_advance_us = 0;

    // The calls named name.
    std::vector<Call> named(const std::string &name);
    int count(const std::string &name);
};

Calls &calls();

// Notes a call: calls().events, and the TPSV_DOUBLE_TRACE file when set.
void note(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The environment's integer value of name, or fallback.
int env_int(const char *name, int fallback);

// Forgets every record (the answers and tables set by tests stay).
void clear();

// Records one call of a later part.
void record(Call c);

} // namespace tpsv_doubles

#endif
