// Recording doubles of the calls that tpsv_server makes into parts of the daemon not
// here yet (tpsv_forward.h). Each group of doubles lives in its own file named for what
// it stands in for; the part that brings the real definitions deletes that file. Tests
// read what was called, and set the few answers a double gives.
#ifndef TPSV_DOUBLES_H
#define TPSV_DOUBLES_H

#include <stdint.h>
#include <sys/time.h>

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <tpsv_forward.h>
#include <tpsv_ids.h>
#include <tpsv_packet.h>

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

// One packet handed to GSsend, and the record it would put on the wire (76-byte header
// as GSsend fills it, then the body).
struct Sent {
    GSid_t from_id, from_group, to_id, to_group;
    int kind;
    std::vector<uint8_t> body;
    Hb_Group_Status status;
    version_t vers;
    int offset; // CurAdap at the send
    uint32_t requestor;  // the sending network's defined address
    uint32_t machines_id;
    std::vector<uint8_t> wire() const;
};

// One GSbroadcast request.
struct Broadcast {
    GSid_t from_id, from_group;
    GSid_array dest;
    int kind;
    std::vector<uint8_t> body;
    Hb_Group_Status status;
};

// One entry of the stand-in monitored adapter table.
struct MonEntry {
    mon_adapter_entry e;
};

struct Calls {
    std::mutex lock;
    std::vector<int> thread_tunable_init;                     // kinds
    std::vector<std::pair<unsigned long, int>> tpsv_ttab_del; // (tid, complain)
    std::vector<std::string> send_FFDC_id_messages;           // ids
    std::vector<uint32_t> mon_adapters_index_by_address;      // addresses asked
    uint16_t mon_index_answer = 65535;                        // answer for an address not in mon_table
    std::vector<uint32_t> get_hardware_address;               // addresses asked

    // The stand-in monitored adapter table (positions are indexes).
    std::vector<mon_adapter_entry> mon_table;

    // Calls of handlers and operations of later parts, in order.
    std::vector<Call> handled;
    // What went out.
    std::vector<Sent> sent;
    std::vector<Broadcast> broadcasts;

    // Scripted answers.
    std::deque<packet_str *> read_queue; // GSread hands these out in order, then null
    int gsread_calls = 0;
    timeval wait_interval = {5, 0};
    int diff_mach_inst_answer = 0;
    int quiesce_ignore_answer = 0;
    bool quiescing = false;
    bool refresh_grace = false;
    bool grace_period = false;
    // GSbroadcast of a COMMIT also sends as the real one does (one COMMIT_BROADCAST per
    // subnet mayor and the COMMIT to this adapter, with the leader's bookkeeping).
    bool broadcast_sends = true;

    int64_t read_advance_us = 0;         // each GSread moves the settable clock this much

    // Everything above back to its starting value (the table included).
    void reset();
    // The same but for the monitored adapter table.
    void reset_keep_table();
    // The calls named name.
    std::vector<Call> named(const std::string &name);
    int count(const std::string &name);
    // The packets sent of a kind.
    std::vector<Sent> sent_of(int kind);
};

Calls &calls();

// Records one call (from the doubles).
void record(Call c);

} // namespace tpsv_doubles

#endif
