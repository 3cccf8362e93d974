// A double of the group broadcast layer as the meta groups and the name server call it:
// every pbs_* call (and PBPendingMessage::removeAll) is recorded with its arguments, a
// broadcast is numbered from the group's high-water mark as the layer numbers it, and a
// test fires the layer's news (sent, ack, nack, incoming, recovered) through the layer's
// listener (pbs_listener, which the meta groups fill) when it wants. Link it in place of the layer (grsv_pbs); the message
// container and caches are the real ones.
#ifndef PBS_DOUBLE_H
#define PBS_DOUBLE_H

#include <string>
#include <vector>

#include <pbs.h>

namespace pbs_double {

struct Call {
    std::string what;         // "pbs_broadcast", ...
    MGGroup *group;           // or null
    int node;                 // -1 when the call names none
    PBContainer *container;   // one reference held until reset, or null
    int flag;                 // the ack flag or reason, -1 when none
    SequenceNum sequence;     // a broadcast's number, else absent
    std::string text() const; // "pbs_broadcast(<group name>,flag=4,seq=1)"
};

// The calls since the last reset, in order.
const std::vector<Call> &calls();
// Their text forms.
std::vector<std::string> texts();
// Forgets the calls, releasing their containers.
void reset();

// The layer's news, delivered now.
void fire_sent(MGGroup *group);
void fire_ack(MGGroup *group);
void fire_nack(MGGroup *group);
void fire_incoming(MGGroup *group, unsigned short sender, PBContainer *message);
void fire_recovered(MGGroup *group);

} // namespace pbs_double

#endif
