// Recording doubles of the calls that tpsv_server makes into parts of the daemon not
// here yet (tpsv_forward.h). Each double lives in its own file named for the call; the
// part that brings the real definition deletes that file. Tests read what was called.
#ifndef TPSV_DOUBLES_H
#define TPSV_DOUBLES_H

#include <stdint.h>
#include <string.h>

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

    // The configuration code's calls, as "name arguments" in call order.
    std::vector<std::string> recorded;
    int quiescent = 0;              // is_in_quiescent_state answers it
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
    unsigned long invalid_messages = 0;
    std::vector<std::pair<std::string, long>> clients; // command, pid
    struct NimStatistics {
        uint32_t address;
        long long counters[9];
        long pid;
    };
    std::vector<NimStatistics> nims;
};

Calls &calls();

// Adds a printf-formatted line to calls().recorded.
void record(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Forgets what the configuration doubles recorded and resets their answers.
void reset_recorded();

} // namespace tpsv_doubles

#endif
