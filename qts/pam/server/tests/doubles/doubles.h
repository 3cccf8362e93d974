// Recording doubles of calls that the tests answer themselves, each real one a file of its
// own in its layer (the module glue, the module tables, the status report's sources, the
// clients' routes and module calls). Each double lives in a file named for the call, or
// for the object or part whose calls land together (nim.cpp: the module controllers).
// Tests read what was called; the calls of real parts that tests observe pass through
// the spies of spies.cpp.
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
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

struct Calls {
    std::mutex lock;
    std::vector<std::string> events; // every call of the doubles below, in order

    // The capturing module send: what was handed to the modules, and the addresses
    // that have no open module (nim_send_msg answers Hb_Failure for them).
    std::vector<Sent> nim_send_msg;
    std::vector<Sent> nim_send_msg_to_loopback;
    std::vector<Sent> nim_start_hb; // to: unused
    std::vector<uint32_t> nim_stop_hb;
    std::set<uint32_t> nim_closed;

    // The answers the signing and status spies give instead of the real calls', when set
    // (sec_spies.cpp).
    std::optional<int> sec_sig_overhead;

    // The connectivity table: tpsv_nct_route answers these routes (by destination
    // node), none for the others.
    std::map<int, std::vector<uint32_t>> routes;

    std::vector<int> cleanup_graceList;
    // The answers grace_notification was asked to send: (pid, status).
    std::vector<std::pair<int, int>> grace_notification;
    // The module tests' recording dispatch (process_message.cpp).
    std::vector<std::pair<int, int>> process_message_3p; // (kind, size)

    // The configuration code's doubles.
    // The new module definition tables as the reader filled them.
    std::vector<std::vector<std::string>> nim_adapters_new; // name, path, parameters
    std::vector<std::vector<std::string>> nim_local_new;    // interface, module
    // What the status report's sources answer.
    std::optional<int> key_version; // secSVCStatus
    std::optional<int> pin_flags;   // tpsv_pin_mem_status, with pin_sizes
    long pin_sizes[3] = {0, 0, 0};
    std::vector<std::pair<std::string, long>> clients; // command, pid
    struct NimStatistics {
        uint32_t address;
        long long counters[9];
        long pid;
    };
    std::vector<NimStatistics> nims;

    std::vector<std::string> process_message_3p_bytes; // each packet, 76 + len bytes
    std::vector<int> process_message_3p_offset;         // CurAdap at each call

    // Module events
    std::optional<int> authent_answer;    // secMesgAuthent
    std::optional<int> encrypting_answer; // secIsEncrypting
    std::vector<std::pair<GSid_t, int>> notify_leader_of_node_death_3p; // (dead, retry)
    std::vector<int> notify_leader_offset;  // CurAdap at each call
    std::vector<int> send_heartbeat;        // CurAdap at each call

    // Calls of the handlers and operations of later parts, in order.
    std::vector<Call> handled;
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

// clear(), and the answers of the configuration doubles back to their defaults.
void reset();

// The calls noted since the last clear whose note starts with prefix.
std::vector<std::string> notes_of(const std::string &prefix);

// The offsets the real handle_disable_adapter has disabled since the last clear, in
// order: it is the one caller that asks the module of the adapter's address to cancel
// its delayed disabling without closing (the modules.cpp double notes the address).
std::vector<int> disabled_offsets();

// Where the client listening socket stands, for doubles that note it at their step of
// start-up: "none" (not made yet), "bound" (refusing connections) or "listening".
const char *lsock_state();

// Records one call of a later part (and notes it).
void record(Call c);

} // namespace tpsv_doubles

#endif
