// The event flow test's own libmonclient calls, in a unit of their own (the client's
// header and the daemon's name the same constants): a session whose thread dispatches
// the events of its registrations by handle.
#ifndef RESMOND_EVFLOW_MC_H
#define RESMOND_EVFLOW_MC_H

#include <stdint.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "resmond_engine_mc.h"

namespace rsmtest {

// One event as a callback got it: its flags, error and the registered attribute's value.
struct McEvent {
    uint32_t flags;
    uint32_t error;
    int64_t value;
};

class McEventSession {
public:
    McEventSession();
    ~McEventSession();
    McEventSession(const McEventSession &) = delete;
    McEventSession &operator=(const McEventSession &) = delete;
    bool ok() const { return sess_ != 0; }
    // Registers on one resource (options of mc_reg_opts_t): its events are filed under
    // `tag`. The daemon's error for the registration (0: registered), or -1 when a call
    // failed (see failure).
    int64_t reg_handle(const Handle &h, const char *expr, const char *rearm, uint32_t options, int tag);
    // The events of a tag so far.
    std::vector<McEvent> events(int tag);
    // Waits until the tag has at least n events (false after `ms`).
    bool wait_events(int tag, size_t n, int ms);
    std::string failure;
    // The library's event callback's work (its record and the slot of its tag).
    static void on_event(uint64_t sess, void *event, void *arg);

private:
    struct Slot {
        McEventSession *self;
        int tag;
    };
    uint64_t sess_ = 0;
    std::thread dispatcher_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<int, std::vector<McEvent>> events_;
    std::vector<Slot *> slots_;
};

} // namespace rsmtest

#endif
