// The protocol queue of the host-membership group. Every daemon leads that group alone
// and runs its joins and failures itself: SendToGL ships nothing but cuts the unsent
// protocols into runs of one type, each run batched into one protocol kept in sent, and
// GetNextProtocol takes them from there, oldest first. Only unsent, sent and subscribe
// are used.
#ifndef GRSV_PROTOCOL_MGR_HOST_H
#define GRSV_PROTOCOL_MGR_HOST_H

#include <ostream>

#include <grsv_protocol_mgr.h>

class SProtocolMgrHostMbr : public SProtocolMgr {
public:
    SProtocolMgrHostMbr(SGroup *group, SProtIndex slots) : SProtocolMgr(group, slots) {}

    // ---- the overrides, in the base's slot order
    ~SProtocolMgrHostMbr() override;
    // The oldest protocol of sent (the caller's), or null.
    SVProtocol *GetNextProtocol() override;
    // Moves the unsent protocols, a run of one type batched into one, to sent: invalid
    // ones are reported and deleted; a type other than join or failure ends the daemon.
    // The number put into sent.
    int SendToGL() override;
    // Every waiting subscription runs once (approved when still valid, else rejected, its
    // subscriber told) and goes; anything else there ends the daemon.
    void RejectUnsentSubscriptions() override;
};

TraceStream &operator<<(TraceStream &ts, SProtocolMgrHostMbr &mgr);
std::ostream &operator<<(std::ostream &os, SProtocolMgrHostMbr &mgr);

#endif
