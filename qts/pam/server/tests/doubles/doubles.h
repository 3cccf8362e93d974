// Recording doubles of the calls that tpsv_server makes into parts of the daemon not
// here yet (tpsv_forward.h). Each double lives in its own file named for the call; the
// part that brings the real definition deletes that file. Tests read what was called.
#ifndef TPSV_DOUBLES_H
#define TPSV_DOUBLES_H

#include <stdint.h>

#include <tpsv_ids.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tpsv_doubles {

struct Calls {
    std::mutex lock;
    std::vector<int> thread_tunable_init;                     // kinds
    std::vector<std::pair<unsigned long, int>> tpsv_ttab_del; // (tid, complain)
    std::vector<std::string> send_FFDC_id_messages;           // ids
    std::vector<uint32_t> mon_adapters_index_by_address;      // addresses asked
    uint16_t mon_index_answer = 65535;                        // what that double answers
    std::vector<uint32_t> get_hardware_address;               // addresses asked

    // Module control and module events
    std::vector<std::string> process_message_3p;  // packets (header and body) as handed in
    std::vector<int> process_message_3p_offset;   // CurAdap at each call
    int authent_answer = 1;                        // secMesgAuthent: every packet accepted
    int authent_delay = 0;
    int authent_calls = 0;
    int encrypting_answer = 0;                     // secIsEncrypting: the unsigned mode
    int check_diff_mach_inst_calls = 0;
    int check_diff_mach_inst_answer = 0;
    std::vector<std::pair<GSid_t, int>> notify_leader_of_node_death_3p; // (dead, retry)
    std::vector<int> notify_leader_offset;         // CurAdap at each call
    std::vector<int> GSbroadcast;                  // kinds
    std::vector<int> send_heartbeat;               // CurAdap at each call
    std::vector<int> disable_heartbeat_info;       // offsets
    bool grace_answer = false;                     // is_in_grace_period
    std::vector<int> handle_disable_adapter;       // offsets
    std::vector<int> handle_enable_adapter;        // offsets
    std::string mon_interface_answer;              // mon_adapters_interface_name ("" = none)
    int udp_socket_answer = -1;                    // tpsv_udp_socket
};

Calls &calls();

} // namespace tpsv_doubles

#endif
