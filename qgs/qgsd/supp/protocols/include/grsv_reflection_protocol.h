// A source group's new state value reflected into one of its target groups, so that the
// target's providers learn it (and may vote on it). The daemon proposes it itself on
// behalf of the source group, on every daemon of the target group: each submits its own
// copy to its target group and nothing is sent to the leader, whose broadcasts order it.
// The value rides in the first phase's notifications only.
#ifndef GRSV_REFLECTION_PROTOCOL_H
#define GRSV_REFLECTION_PROTOCOL_H

#include <grsv_protocol.h>

class SGroup;
class SStateValue;
class SVSuppMember;

class SReflectionProtocol : public SVProtocol {
public:
    // The source's new value (copied) into the target, under the target's token, phases
    // and time limit of reflection; proposed by the source group's own provider. Submits
    // itself to the target group.
    SReflectionProtocol(SGroup *target, SGroup *source, SVSuppMember *proposer, const SStateValue *reflectedState);
    // From a received broadcast, which fills it; becomes the group's executing protocol.
    explicit SReflectionProtocol(SGroup *group);

    ~SReflectionProtocol() override;
    // A target without providers runs it in one phase.
    void Execute() override;
    void SendToGL(Boolean sticky) override;
    // Any token: every daemon proposes its own copy, whatever the group has taken since.
    Boolean IsProtocolValid() override;
    void WriteData(TraceStream &ts) override;
    void ApprovedPostBroadcast() override;
    void RejectedPostBroadcast() override;
    void ContinuingPostBroadcast() override;
    int BuildMessage() override;
    int ProtocolNotificationType() const override;

    SGroup *GetSourceGroup() const { return sourceGroup; }
    const SDaemonMessage *GetDaemonMessage() const { return daemonMessage; }

    static long numberOfSReflectionProtocolsConstructed;
    static long numberOfSReflectionProtocolsDestructed;

private:
    SGroup *sourceGroup; // not owned; null in the broadcast's copy
};

#endif
