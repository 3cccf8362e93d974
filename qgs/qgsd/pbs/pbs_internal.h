// What the broadcast layer's files share and nobody else needs.
#ifndef PBS_INTERNAL_H
#define PBS_INTERNAL_H

#include <grsv_trace.h>
#include <grsv_values.h>
#include <pbs.h>

// A requirement with the text that the assertion line shows.
#define PBS_REQUIRE(cond, text)                                                                    \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ha_assert(text, __FILE__, __LINE__, __DATE__);                                         \
    } while (0)

class MGGroup;
class MGNodeInfo;

// Releases broadcast n of the recovery cache below a rising low-water mark; one already
// gone is traced and skipped.
void pbs_release_acknowledged(MGGroup *group, SequenceNum n);

// A kSolicitRecover to the node (its "Sent node" line at the level).
void pbs_solicit_recover(MGGroup *group, MGNodeInfo *node, TraceLevel level);

// Holds the delayed acknowledgements that jobs build until the dispatcher's due jobs have
// run (pbs_init makes it so), so that the local clients' notices of what they acknowledge
// go first; before any other call into the reliable messaging library they go too, so
// that this daemon's datagrams still leave in the order they were made.
void pbs_hold_acks();
void pbs_send_held_acks();
// The end of the dispatcher's pass, before it waits: the held acknowledgements, this
// daemon's and then those the library holds of the messages it received in the pass
// (those not sent already with a send of the pass, such as a leader's broadcast).
void pbs_end_of_pass();

// The listener's slots (pbs_listener), each called only when filled.
inline void tellIncoming(MGGroup *g, unsigned short sender, PBContainer *c)
{
    if (pbs_listener().incoming != nullptr)
        pbs_listener().incoming(g, sender, c);
}
inline void tellSent(MGGroup *g)
{
    if (pbs_listener().sent != nullptr)
        pbs_listener().sent(g);
}
inline void tellAck(MGGroup *g)
{
    if (pbs_listener().ack != nullptr)
        pbs_listener().ack(g);
}
inline void tellNack(MGGroup *g)
{
    if (pbs_listener().nack != nullptr)
        pbs_listener().nack(g);
}
inline void tellRecovered(MGGroup *g)
{
    if (pbs_listener().recovered != nullptr)
        pbs_listener().recovered(g);
}

#endif
