// The leave protocol: one provider leaves its group of its own will, with a leave code
// the other providers are told. One-phase, the leaver is taken out at the approval and
// still receives the approved notification; N-phase, it is taken out at the first phase
// (its daemon no longer waits for its vote) and the others vote on the rest. Approved
// or rejected, the leaver's record is deleted: it has left either way.
#ifndef GRSV_LEAVE_PROTOCOL_H
#define GRSV_LEAVE_PROTOCOL_H

#include <stdint.h>

#include <grsv_protocol.h>

class SGroup;
class SProvider;
class SSuppContainer;
struct SWireBcast;
struct SWireLeaveRequest;

class SLeaveProtocol : public SVProtocol {
public:
    // A proposal: the token it was made under, one or N phases, the time limit in
    // seconds, the client's leave code and its request (may be null; taken over). The
    // proposer and group come from the provider it is handed to.
    SLeaveProtocol(const SProtocolToken *token, uint16_t numPhases, uint16_t timeLimit, unsigned int leaveCode,
                   SSuppContainer *request);
    // From a received first broadcast, which fills it; becomes the group's executing
    // protocol.
    explicit SLeaveProtocol(SGroup *group);
    ~SLeaveProtocol() override;

    int NumChangingMembers() const override { return numberLeaving; }
    // The final notifications carry the group's lowest levels.
    Boolean SendLowestGroupInfo() const override;
    uint8_t *FillChangingProviders(int count, int countWidth, uint8_t *position, Boolean external) override;
    // Daemon-message form: the count, then the entry's reason (voluntary) and leave code;
    // the entry's id is left zero (the leaver is the message's proposer). Returns the
    // place after the whole entry.
    uint8_t *FillLeaveInfo(int count, int countWidth, int reasonWidth, int codeWidth, int idWidth,
                           uint8_t *position) override;
    // Notification form: the client leave reason (voluntary) and the leave code.
    uint8_t *FillLeaveInfo(int count, uint8_t *position) override;
    // The local members, and a one-phase leaver of this daemon once it is approved.
    int NumberLocalsToBeNotified() override;
    void WriteData(TraceStream &ts) override;
    // With no provider left there is nothing to vote on: approved.
    void Continuing() override;
    void Rejected() override;
    void ApprovedPostBroadcast() override;
    void RejectedPostBroadcast() override;
    void ContinuingPostBroadcast() override;
    int BuildBroadcast() override;
    int BuildNotification() override;
    int BuildMessage() override;
    int ProtocolNotificationType() const override;

    virtual void SetLeaveCode(unsigned int code) { proposerLeaveCode = code; }
    // The leaver told and taken out of the group, once.
    virtual void RemoveChangingMembersFromGroup();
    // The leaver's record deleted (taken out first if it was not), once.
    virtual void DeleteFailedMembers();

    unsigned int GetLeaveCode() const { return proposerLeaveCode; }
    Boolean ProposerRemoved() const { return proposerRemoved; }
    Boolean ProposerDeleted() const { return proposerDeleted; }
    const SSuppNotice *GetNotice() const { return suppNotice; }
    const SDaemonMessage *GetDaemonMessage() const { return daemonMessage; }

    // A peer's leave request at the leader: one leaver of its own will, the entry naming
    // the header's proposer, a provider of the sending node, one or N phases.
    static bool RequestAcceptable(const SWireLeaveRequest &request);
    // The leave section of a first broadcast into the copy: its leave code, and the
    // leaver (the header's proposer, a provider of the group) as its proposer. False when
    // the section is not one voluntary leaver or the group lacks the leaver.
    bool TakeLeaveSection(const SWireBcast &broadcast);

    static long numberOfSLeaveProtocolsConstructed;
    static long numberOfSLeaveProtocolsDestructed;

private:
    SProvider *leaver() const;

    int numberLeaving = 1;
    unsigned int proposerLeaveCode = 0;
    Boolean proposerRemoved = 0;
    Boolean proposerDeleted = 0;
};

// A client's leave through its provider: the protocol is built with the group's token
// and handed on as a client's request would be. phases kSuppNoPhases takes the group's
// join phases and time limit. Returns the client error code of the delayed error the
// proposer was sent (no group, bad phases, a leave already under way), else 0.
int SubmitClientLeave(SProvider *proposer, uint16_t numPhases, uint16_t timeLimit, unsigned int leaveCode);

#endif
