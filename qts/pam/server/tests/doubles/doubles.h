// Recording doubles of the calls that tpsv_server makes into parts of the daemon not
// here yet (tpsv_forward.h). Each double lives in its own file named for the call; the
// part that brings the real definition deletes that file. Tests read what was called.
#ifndef TPSV_DOUBLES_H
#define TPSV_DOUBLES_H

#include <stdint.h>

#include <tpsv_ids.h>
#include <tpsv_types.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tpsv_doubles {

// One packet handed to GSsend, or one broadcast request of GSbroadcast (with its list).
struct Sent {
    const char *call;
    GSid_t from_id, from_group, to_id, to_group;
    std::vector<GSid_t> list;
    int kind;
    std::vector<char> body;
    Hb_Group_Status status;
    version_t vers;
    int offset; // CurAdap at the call
};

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
    std::vector<Sent> sent;                                   // GSsend, GSbroadcast
    std::vector<NodeEvent> node_events;                       // send_node_mon_messages
    bool in_grace_period = false;                             // what those doubles answer
    bool in_node_grace_period = false;
};

Calls &calls();

// CurAdap as the transport doubles record it.
int CurAdap_at_call();

} // namespace tpsv_doubles

#endif
