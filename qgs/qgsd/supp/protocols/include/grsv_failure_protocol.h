// The failure protocol: group services take out of a group the providers that failed
// without leaving (client process or connection gone, node gone, adapter died or removed,
// cast out because their source provider left). Whatever the vote, the failed providers
// leave: an explicit rejection still removes them, an implicit one is retried. Failures
// of a group that batches leaves merge into one protocol in the leader's failure queue.
#ifndef GRSV_FAILURE_PROTOCOL_H
#define GRSV_FAILURE_PROTOCOL_H

#include <stdint.h>

#include <grsv_protocol.h>

class SGroup;
class SProvider;
class SProviderId;

class SFailureProtocol : public SVProtocol {
public:
    // One failed member.
    struct SuppArrayEntry {
        Boolean isLocal;            // from the provider's IsLocalMember when added
        Boolean sourceDone;         // the provider's source group has finished with it
        ESuppFailureReasons reason;
        SProvider *provider;        // the group's record; deleted by DeleteFailedMembers
    };

    // A failure found on this daemon: the failed provider is the proposer.
    SFailureProtocol(ESuppFailureReasons whyFailed, SProvider *member, SGroup *group);
    // Built by the broadcast reader, which then appends each member with its reason;
    // proposed by the group's own record and made the group's executing protocol.
    explicit SFailureProtocol(SGroup *group);
    // The retry of an implicitly rejected protocol: same members and settings, phase 1.
    explicit SFailureProtocol(const SFailureProtocol &failed);

    ~SFailureProtocol() override;
    void Execute() override;
    void ExecutePostBroadcast() override;
    void SendToGL(Boolean sticky) override;
    // A failure is never refused for a stale token: it cannot be lost.
    Boolean IsProtocolValid() override { return 1; }
    Boolean IsProtocolTransient() const override { return 0; }
    int AppendChangingMember(SProvider *provider) override;
    int AppendChangingMember(SProvider *provider, ESuppFailureReasons reason) override;
    int NumChangingMembers() const override { return changingCount; }
    int NumDeconfiguredMembers() const override { return deconfiguredCount; }
    int NumDiedMembers() const override { return adapterDiedCount; }
    Boolean SendLowestGroupInfo() const override;
    uint8_t *FillChangingProviders(int count, int countWidth, uint8_t *position, Boolean external) override;
    uint8_t *FillLeaveInfo(int count, int countWidth, int reasonWidth, int codeWidth, int idWidth,
                           uint8_t *position) override;
    uint8_t *FillLeaveInfo(int count, uint8_t *position) override;
    void FillAliasInfo(uint8_t *position, int count, int entryLength) override;
    int NumberLocalVoters() override;
    int NumberLocalsToBeNotified() override;
    Boolean MyFailureProtocol(const SProviderId *provider) override;
    void WriteData(TraceStream &ts) override;
    void WriteChangingIDs(TraceStream &ts, int level) override;
    void ApprovedPostBroadcast() override;
    void RejectedPostBroadcast() override;
    void ContinuingPostBroadcast() override;
    void SendLocalNotification() override;
    int BuildBroadcast() override;
    int BuildNotification() override;
    int BuildMessage() override;
    int ProtocolNotificationType() const override;

    virtual void SetSendToGL(Boolean send) { sendToGL = send; }
    // Folds the other protocol's members into this one; the worse (larger) reason wins
    // for a provider in both.
    virtual void BatchTogether(SFailureProtocol *other);
    // The group removes every failed member; the group's result for the last.
    virtual int RemoveChangingMembersFromGroup();
    virtual void DeleteFailedMembers();
    virtual void NotifyCastOutProviders();
    virtual void DeactivateScriptForTheFailedProviders();
    // Takes the member with the id out. *membersLeft is the count after it (-1: no such
    // member); a one-member protocol is left as it is and the caller disposes of it.
    virtual SProvider *CancelFailure(const SProviderId *id, int *membersLeft);
    // Whether the source group has finished with every member.
    virtual Boolean SourceGroupDone();
    void InitializeDeactivateOnFailure();

    Boolean GetSendToGL() const { return sendToGL; }
    Boolean GetBatchingAllowed() const { return batchingAllowed; }
    int NumCastOut() const { return castOutCount; }
    int NumLocalCastOut() const { return localCastOutCount; }
    int NumLocalChanging() const { return localChangingCount; }
    int NumSlots() const { return changingMemberSlots; }
    const SuppArrayEntry &Entry(int i) const { return changingMembers[i]; }

    static long numberOfSFailureProtocolsConstructed;
    static long numberOfSFailureProtocolsDestructed;

private:
    // Counts, flags and settings every constructor starts from.
    void initFailure();
    // Capacity for at least needed entries (the old ones copied).
    void growTo(SVSuppIndex slots);
    // The counts that follow the entries' reasons, again from the entries.
    void recount();
    // A post-broadcast step without members: traced, true (an internal invariant).
    bool noMembers(const char *outcome);
    bool explicitReject() const;
    // Approval or explicit rejection: the members leave, the locals and the cast-out
    // members hear of it, the records go, the manager counts it.
    void removeAndTell(bool approved);

    Boolean batchingAllowed = 2;
    Boolean sendToGL = 0;
    Boolean sourceGroupDone = 1;
    SVSuppIndex changingCount = 0;
    SVSuppIndex localChangingCount = 0;
    SVSuppIndex deconfiguredCount = 0;
    SVSuppIndex adapterDiedCount = 0;
    SVSuppIndex castOutCount = 0;
    SVSuppIndex localCastOutCount = 0;
    SVSuppIndex changingMemberSlots = 0;
    SuppArrayEntry *changingMembers = nullptr; // owned
};

#endif
