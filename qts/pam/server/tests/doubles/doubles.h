// Recording doubles of the calls that tpsv_server makes into parts of the daemon not
// here yet (tpsv_forward.h). Each double lives in a file named for the call, or for the
// object whose calls land together (nim.cpp: the module controllers); the part that
// brings the real definitions deletes that file. Tests read what was called.
//
// Every call is also noted by name in calls().events, and, when the environment names
// a file in TPSV_DOUBLE_TRACE, appended to it as a line: a test that runs the daemon's
// start-up in a child process reads the file. A few doubles take their answers from
// the environment as well (TPSV_DOUBLE_* in their files), for the same reason.
#ifndef TPSV_DOUBLES_H
#define TPSV_DOUBLES_H

#include <stdint.h>
#include <string.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <tpsv_ids.h>
#include <tpsv_interim.h>
#include <tpsv_types.h>

struct packet_str;

namespace tpsv_doubles {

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
    // Connected clients that find_client_entry knows: (pid, descriptor, command name);
    // the answers grace_notification was asked to send: (pid, status).
    std::vector<std::tuple<int, int, std::string>> grace_clients;
    std::vector<std::pair<int, int>> grace_notification;
    // What handle_enable_adapter leaves in adapter_enabled.
    int enable_answer = 1;
    // The monitored adapter table (positions are indexes; empty: the lookup by address
    // answers mon_index_answer), and what the commit's re-senders answer.
    std::vector<mon_adapter_entry> mon_table;
    int re_send_answer = 0;
    std::vector<std::pair<int, int>> process_message_3p; // (kind, size)

    // The configuration code's doubles.
    int latest_key = 1;             // secCheckLatestKey answers it
    int boot_to_service_answer = 0; // fake_boot_to_service answers it
    // What the monitored adapter and node tables were given; mon_adapters_index_by_address
    // looks here first, then answers mon_index_answer.
    struct MonAdapter {
        int number;
        uint32_t address;
        std::string name;
        char type[8];
    };
    std::vector<MonAdapter> mon_adapters;
    std::vector<int> mon_nodes;
    // The new module definition tables as the reader filled them.
    std::vector<std::vector<std::string>> nim_adapters_new; // name, path, parameters
    std::vector<std::vector<std::string>> nim_local_new;    // interface, module
    // What the status report's sources answer.
    int key_version = 0;
    int pin_flags = 0;
    long pin_sizes[3] = {0, 0, 0};
    std::vector<std::pair<std::string, long>> clients; // command, pid
    struct NimStatistics {
        uint32_t address;
        long long counters[9];
        long pid;
    };
    std::vector<NimStatistics> nims;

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
};

Calls &calls();

// Notes a call: calls().events, and the TPSV_DOUBLE_TRACE file when set.
void note(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The environment's integer value of name, or fallback.
int env_int(const char *name, int fallback);

// Forgets every record (the answers set by tests stay).
void clear();

// clear(), and the answers of the configuration doubles back to their defaults.
void reset();

} // namespace tpsv_doubles

#endif
