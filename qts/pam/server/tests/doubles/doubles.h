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

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <tpsv_ids.h>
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

struct Calls {
    std::mutex lock;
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


    // The client service.
    std::vector<std::pair<int, std::vector<GSid_t>>> send_adapter_mon_messages; // (kind, ids)
    std::map<uint16_t, MonEntry> mon_entries;
    std::vector<int> handle_disable_adapter;
    std::vector<packet_str *> client_requests; // handed out by receive_client_request

    std::vector<int> cleanup_graceList;
    std::vector<std::pair<int, int>> process_message_3p; // (kind, size)
    int read_machines_answer = 0;
};

Calls &calls();

// Notes a call: calls().events, and the TPSV_DOUBLE_TRACE file when set.
void note(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The environment's integer value of name, or fallback.
int env_int(const char *name, int fallback);

// Forgets every record (the answers set by tests stay).
void clear();

} // namespace tpsv_doubles

#endif
