// The query test's own libmonclient calls where mcprobe prints too little: the handles
// of each validation record, and the texts of the definition queries.
#ifndef RESMOND_QUERY_MC_H
#define RESMOND_QUERY_MC_H

#include <stdint.h>

#include <string>
#include <vector>

#include "resmond_engine_mc.h"

namespace rsmtest {

// One validation of the handles in one call: per record "ERRNUM HEADER:ID1" (in hex).
std::vector<std::string> validate_handles(McSession &s, const std::vector<Handle> &handles);

// A definition record's error and texts ("(null)" for a text the daemon did not give).
struct DefTexts {
    uint32_t errnum = 0;
    std::string name, display, description, group, locator;
};
// The class definition of `class_name` (descriptions asked for unless `no_descriptions`).
std::vector<DefTexts> qdef_class(McSession &s, const char *class_name, bool no_descriptions = false);
// The resource persistent attribute definitions of the names (all for none).
std::vector<DefTexts> qdef_pattrs(McSession &s, const char *class_name, const std::vector<const char *> &names);

} // namespace rsmtest

#endif
