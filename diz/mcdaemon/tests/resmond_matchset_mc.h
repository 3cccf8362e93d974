// The match-set test's own libmonclient calls, in a unit of their own: the client's header
// and the daemon's name the same constants.
#ifndef RESMOND_MATCHSET_MC_H
#define RESMOND_MATCHSET_MC_H

#include <stdint.h>

#include <string>
#include <vector>

#include "resmond_engine_mc.h"

namespace rsmtest {

// A registration by selection (version 2 events) on a session of its own, with the
// registration options; it stands until the object goes.
class SelectRegistration {
public:
    SelectRegistration(const char *class_name, const char *selection, const char *expression, uint32_t options);
    ~SelectRegistration();
    SelectRegistration(const SelectRegistration &) = delete;
    SelectRegistration &operator=(const SelectRegistration &) = delete;
    // The registration response's error number, -1 when a call failed (`failure` says which).
    int errnum = -1;
    std::string failure;
    // The events so far, "ID1 FLAGS" each, dispatched until there are n or none came for
    // 30 s.
    std::vector<std::string> events(size_t n);

private:
    McSession session_;
    int fd_ = -1;
    std::vector<std::string> got_;
};

// MC_EVENT_* and MC_REG_OPTS_* as the client library names them.
extern const uint32_t kEventAssignNew, kEventUnassign, kEventUnassignNoMatch, kRegKeep;

} // namespace rsmtest

#endif
