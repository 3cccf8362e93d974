// What the group protocols' own steps share: the trace line of a membership change.
#ifndef GRSV_PROTOCOL_COMMON_H
#define GRSV_PROTOCOL_COMMON_H

#include <stdint.h>

#include <functional>

#include <grsv_values.h>

class SGroup;
class SProviderId;

// "Group[<name>,GL=<leader node or none>] #<verb>=<count>, <verb>: <ids>" at FYI and
// long-log level; idAt(i) is member i's id.
void TraceGroupChange(const SGroup *group, const char *verb, int count,
                      const std::function<const SProviderId *(int)> &idAt);

#endif
