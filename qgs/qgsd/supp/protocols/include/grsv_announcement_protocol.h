// Announcements: providers told about other providers without a vote. The time-limit kind
// rides on the protocol whose vote some providers missed (its broadcasts report them, each
// daemon keeps a copy, and it is announced when the protocol ends); the responsiveness
// kind runs on its own, one phase, always approved.
#ifndef GRSV_ANNOUNCEMENT_PROTOCOL_H
#define GRSV_ANNOUNCEMENT_PROTOCOL_H

#include <stdint.h>

#include <grsv_protocol.h>
#include <grsv_provider.h>

class SGroup;

// One announced provider: it names no provider object, so a daemon may announce one it
// does not know.
struct SAnnouncementEntry {
    ESuppFailureReasons reason;
    SProviderId id;
};

class SAnnouncementProtocol : public SVProtocol {
public:
    // Form 1, time limit: born approved; the provider, when given, appended.
    SAnnouncementProtocol(SGroup *group, SProvider *provider);
    // Form 2, responsiveness: the provider's changed result (non-zero: it answers).
    SAnnouncementProtocol(int result, SGroup *group, SProvider *provider);
    // Form 3, from a received broadcast; the group's executing protocol.
    SAnnouncementProtocol(ESVProtocolType type, SGroup *group);
    ~SAnnouncementProtocol() override;

    void ExecutePostBroadcast() override;
    void SendToGL(Boolean sticky) override;
    Boolean IsProtocolValid() override { return 1; }
    Boolean IsProtocolTransient() const override { return 0; }
    // An announcement does not advance the group's token.
    void CommitProtocolToken(int, unsigned short) override {}
    void CommitGroupProtocolToken(const SProtocolToken &) override {}
    int AppendChangingMember(SProvider *provider) override;
    int AppendChangingMember(SProvider *provider, ESuppFailureReasons reason) override;
    int NumChangingMembers() const override { return changingCount; }
    uint8_t *FillChangingProviders(int count, int countWidth, uint8_t *position, Boolean external) override;
    int NumberLocalVoters() override;
    int NumberLocalsToBeNotified() override;
    void WriteData(TraceStream &ts) override;
    void ApprovedPostBroadcast() override;
    void RejectedPostBroadcast() override;
    void ContinuingPostBroadcast() override;
    void SendLocalNotification() override;
    int BuildBroadcast() override;
    int BuildNotification() override;
    int BuildMessage() override;
    int ProtocolNotificationType() const override;
    uint32_t OnePhaseSummaryCode() const override;

    virtual void SetSendToGL(Boolean send);
    // Appends unless an equal id is there; the count after.
    virtual int AppendChangingMember(const SProviderId *id, ESuppFailureReasons reason);
    virtual int AppendChangingMember(const SProviderId *id);
    // Providers not yet reported in a broadcast.
    virtual int NewMembers() const { return changingCount - oldChangingCount; }
    virtual Boolean MyAnnouncementProtocol(const SProviderId *id) const;
    // Writes only the providers not yet reported, then counts them as reported.
    virtual uint8_t *ReportChangingProviders(int count, int countWidth, uint8_t *position, Boolean external);

    int GetResponseRC() const { return responseRC; }
    SVSuppIndex Slots() const { return changingMemberSlots; }
    const SAnnouncementEntry &Entry(SVSuppIndex i) const { return changingMembers[i]; }
    const SSuppNotice *GetNotice() const { return suppNotice; }
    const SDaemonMessage *GetDaemonMessage() const { return daemonMessage; }

    static long numberOfSAnnouncementProtocolsConstructed;
    static long numberOfSAnnouncementProtocolsDestructed;

private:
    void initAnnouncement();
    void traceConstructed(const char *what);

    Boolean batchingAllowed = 1;
    Boolean sendToGL = 0;
    int responseRC = -1;
    Boolean interimReport = 0;
    SVSuppIndex changingCount = 0;
    SVSuppIndex oldChangingCount = 0;
    int32_t changingMemberFlag = 0;
    SVSuppIndex changingMemberSlots = 0;
    SAnnouncementEntry *changingMembers = nullptr; // owned
};

#endif
