// Recording doubles of the calls that tpsv_server makes into parts of the daemon not
// here yet (tpsv_forward.h). Each double lives in a file named for the calls it stands
// for; the part that brings the real definitions deletes that file. Tests read what was
// called, and set what a double answers.
#ifndef TPSV_DOUBLES_H
#define TPSV_DOUBLES_H

#include <stdint.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct mon_client_entry;

namespace tpsv_doubles {

struct Calls {
    std::mutex lock;
    std::vector<int> thread_tunable_init;                     // kinds
    std::vector<std::pair<unsigned long, int>> tpsv_ttab_del; // (tid, complain)
    std::vector<uint32_t> get_hardware_address;               // addresses asked
    // Calls of the doubles that only note themselves, in order ("send_pings 3", ...).
    std::vector<std::string> notes;

    // GSsendpack: with capture set, the records (header, body and the byte after it)
    // are kept here, with their client, instead of going to the connection.
    bool capture_records = false;
    std::vector<std::pair<mon_client_entry *, std::string>> records;

    // tpsv_nct_route answers these routes (by destination node); none for the others.
    std::map<int, std::vector<uint32_t>> routes;
    // is_executing_refresh answers this.
    bool executing_refresh = false;
};

Calls &calls();

// Appends a formatted line to calls().notes.
void note(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The notes that start with prefix, and forgetting all of them.
std::vector<std::string> notes_of(const std::string &prefix);
void clear_notes();

} // namespace tpsv_doubles

#endif
