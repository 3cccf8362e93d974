// The test's own libmonclient calls, in a unit of their own: the client's header and the
// daemon's name the same constants.
#ifndef RESMOND_INTAKE_MC_H
#define RESMOND_INTAKE_MC_H

#include <stdint.h>

#include <string>
#include <vector>

namespace rsmtest {

struct ClientAnswer {
    uint32_t count = 0; // records the query got
    uint32_t errnum = 0;
    std::string message;
};

// One ordered group of a query by selection per entry of `selections`, all of `class_name`,
// on a local session, sent and waited for: the answers in the order of the queries, or a
// description of the call that failed in `failure`.
std::vector<ClientAnswer> ordered_selections(const char *class_name, const std::vector<const char *> &selections,
                                             std::string *failure);

} // namespace rsmtest

#endif
