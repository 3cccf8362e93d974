// The event test's own libmonclient calls, in a unit of their own (the client's header and
// the daemon's name the same constants): registrations with the options and re-arm
// expressions mcprobe's verbs do not pass, their events taken by the test's own dispatch.
#ifndef RESMOND_EVENT_MC_H
#define RESMOND_EVENT_MC_H

#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

#include "resmond_engine_mc.h"

namespace rsmtest {

// An event as the callback got it.
struct RegEvent {
    uint32_t reg;          // which registration of the session: 0 the first made, 1 ...
    uint32_t error;
    uint32_t flags;
    uint32_t id1;          // the resource handle's first identifier word
    std::string node;
    std::string message;
    int64_t value;         // the first attribute's, an integer
    uint32_t attr_count;
};

class McEvents {
public:
    McEvents();
    ~McEvents();
    McEvents(const McEvents &) = delete;
    McEvents &operator=(const McEvents &) = delete;
    bool ok() const { return sess_ != 0; }
    // A registration's identifier, or -1 (failure tells the call or the daemon's error).
    int64_t reg_handle(const Handle &h, const char *expr, const char *rearm, uint32_t options,
                       const std::vector<const char *> &attrs = {});
    int64_t reg_select(const char *class_name, const char *selection, const char *expr, const char *rearm,
                       uint32_t options);
    // The unregister's error number (0xFFFFFFFF: the call failed).
    uint32_t unreg(uint32_t id);
    // The query event's error number and event count.
    uint32_t query(uint32_t id, uint32_t *count);
    // Dispatches until `n` events came in all, or about `ms` milliseconds passed: true when
    // they came. A session error stops it (dispatch_error).
    bool wait_events(size_t n, int ms);
    std::vector<RegEvent> events() const;
    int dispatch_error() const { return dispatch_error_; }
    std::string failure;

    // The callback's: one event of registration `reg`.
    void add(const RegEvent &e);

private:
    McSession session_; // dispatched only by this object's calls, so its contexts may go first
    uint64_t sess_ = 0;
    int fd_ = -1;
    int dispatch_error_ = 0;
    mutable std::mutex m_;
    std::vector<RegEvent> events_;
    std::vector<void *> contexts_; // each registration's callback argument
};

// Resources of TestClass on this node by their names: their handles (empty, with the
// failure in *failure, when one could not be defined).
std::vector<Handle> define_here(const std::vector<const char *> &names, std::string *failure);

} // namespace rsmtest

#endif
