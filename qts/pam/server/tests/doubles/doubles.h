// Recording doubles of the calls that tpsv_server makes into parts of the daemon not
// here yet (tpsv_forward.h). Each double lives in its own file named for the call; the
// part that brings the real definition deletes that file. Tests read what was called.
#ifndef TPSV_DOUBLES_H
#define TPSV_DOUBLES_H

#include <stdint.h>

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

    std::vector<std::string> events; // every call of the doubles below, in order
};

Calls &calls();

// Notes a call by name in calls().events.
void note(const std::string &name);
// How many times name was noted.
int count(const std::string &name);

} // namespace tpsv_doubles

#endif
