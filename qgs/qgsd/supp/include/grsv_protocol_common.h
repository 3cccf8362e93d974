// What the group protocols' own steps share: the trace line of a membership change and
// the parts of a protocol notification every protocol works out the same way.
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

// The fields and what-changed bits of an N-phase protocol's provider message and state
// value.
void NoticeValueParts(bool nPhase, Boolean havePBM, Boolean newStateValue, Boolean haveStateValue, uint32_t *fields,
                      uint32_t *changed);
// The source group's state value reflected, when the protocol holds one.
void NoticeSourceStateParts(Boolean haveSourceStateValue, uint32_t *fields, uint32_t *changed);
// An approved protocol's: the membership updated, not proposed, and the state value
// updated when one was proposed or is held.
void NoticeApprovedParts(Boolean haveStateValue, uint32_t *fields, uint32_t *changed);

#endif
