// The expel protocol: a provider asks that other providers of its group leave it. The
// proposer names the targets, the phases and time limit, and may name a deactivate phase
// and a flag that the expelled clients' deactivate scripts receive. Every daemon answers
// for its own expelled providers (they take no part in the vote) and runs their scripts
// in the phase asked for; approved, the targets leave and their records go; rejected,
// every target stays.
#ifndef GRSV_EXPEL_PROTOCOL_H
#define GRSV_EXPEL_PROTOCOL_H

#include <stdint.h>

#include <string>
#include <vector>

#include <grsv_expel_wire.h>
#include <grsv_protocol.h>

class SGroup;
class SProvider;
class SProviderId;
class SSuppContainer;
class STSuppNames;

// The lowest client level that takes part in an expel.
constexpr int ourSuppExpelLevel = 2;
class SExpelProtocol : public SVProtocol {
public:
    // One expelled member.
    struct SuppArrayEntry {
        Boolean isLocal;            // from the provider's IsLocalMember when added
        ESuppFailureReasons reason; // kSuppFailureExpulsion
        SProvider *provider;        // the group's record
    };

    // From a client's request (proposer's daemon) or a forwarded one (leader): takes over
    // targets (new[]) and flag; group and proposer come from the proposer's record.
    SExpelProtocol(const SProtocolToken &token, uint16_t phases, uint16_t timeLimit, uint16_t deactivatePhase,
                   int targetCount, SProviderId *targets, STSuppNames *flag, SSuppContainer *request);
    // The empty protocol of a first broadcast; it becomes the group's executing protocol.
    explicit SExpelProtocol(SGroup *group);
    ~SExpelProtocol() override;

    void Execute() override;
    void ExecutePostBroadcast() override;
    // On the first call refuses a request that cannot be one (ExpelRequestFault) and
    // resolves the targets, then checks the client levels.
    Boolean IsProtocolValid() override;
    // The refused request's own code (GR_SV_INVALID_DEACTIVATE_PHASE, GR_SV_NOT_OK), which
    // no protocol error gives.
    int DelayedErrorCode() const override;
    int AppendChangingMember(SProvider *provider) override;
    int AppendChangingMember(SProvider *provider, ESuppFailureReasons reason) override;
    int NumChangingMembers() const override { return changingCount; }
    // Approved notifications carry the group's lowest levels.
    Boolean SendLowestGroupInfo() const override;
    void SetExpelFlag(STSuppNames *flag) override;
    STSuppNames *GetExpelFlag() const override { return deactivateFlag; }
    void SetExpelPhase(uint16_t phase) override { deactivatePhase = phase; }
    uint16_t GetExpelPhase() const override { return deactivatePhase; }
    uint8_t *FillChangingProviders(int count, int countWidth, uint8_t *position, Boolean external) override;
    // Notification form: per member the client leave reason (always expelled), then 0.
    uint8_t *FillLeaveInfo(int count, uint8_t *position) override;
    using SVProtocol::FillLeaveInfo;
    // Phase, flag length and count at consecutive places of the given widths, the ids,
    // then the flag's bytes from the next 4-byte place; the end padded to 4.
    uint8_t *FillExpelInfo(int phaseWidth, int flagLengthWidth, int countWidth, uint8_t *position,
                           Boolean external) override;
    int NumberLocalsToBeNotified() override;
    // Every local provider of the group votes once a phase, an expelled one through its
    // daemon.
    void WriteData(TraceStream &ts) override;
    void WriteChangingIDs(TraceStream &ts, int level) override;
    void ApprovedPostBroadcast() override;
    void RejectedPostBroadcast() override;
    void ContinuingPostBroadcast() override;
    int BuildBroadcast() override;
    int BuildNotification() override;
    int BuildMessage() override;
    int ProtocolNotificationType() const override;

    // The group's provider count after the last expelled member left it.
    virtual int RemoveChangingMembersFromGroup();
    // Each expelled record finished (YourExpelWasApproved); the counts cleared.
    virtual void DeleteFailedMembers();
    // The local expelled members told through their DeactivateTheProvider.
    virtual void NotifyExpelledProviders();
    virtual Boolean MyExpelProtocol(const SProvider *provider) const;

    int GetDeactivateFlagLength() const { return deactivateFlagLength; }
    const SuppArrayEntry &Entry(int i) const { return changingMembers[i]; }
    int NumRawTargets() const { return expelCount; }

    // The bytes of the expel block FillExpelInfo writes for count members and a flag
    // of flagLength bytes with 4-byte fields and daemon (or client) ids.
    static size_t ExpelBlockBytes(int count, int flagLength, Boolean external);

    static long numberOfSExpelProtocolsConstructed;
    static long numberOfSExpelProtocolsDestructed;

private:
    // A fill asked for another count than the protocol's: traced; false.
    bool countMatches(int count, const char *what);
    bool noMembers(const char *outcome);

    SVSuppIndex changingCount = 0;
    SVSuppIndex localChangingCount = 0;
    int expelCount = 0;
    SProviderId *expelTargets = nullptr; // owned until resolved
    uint16_t deactivatePhase = 0;
    int deactivateFlagLength = 0;
    STSuppNames *deactivateFlag = nullptr; // owned
    SVSuppIndex changingMemberSlots = 0;
    SuppArrayEntry *changingMembers = nullptr; // owned
    bool membersMarked = false; // YouAreBeingExpelled told, once
    int refusedCode = 0;        // the client's code of a request IsProtocolValid refused
};

// Why an expel request cannot be one, or null: *code the client's error then. Phases
// other than one or N (GR_SV_NOT_OK); a deactivate phase past a one-phase expel's only
// step, or past 65535 (GR_SV_INVALID_DEACTIVATE_PHASE).
const char *ExpelPhasesFault(uint16_t numPhases, uint32_t deactivatePhase, int *code);
// The phases as ExpelPhasesFault; a flag holding a NUL or longer than kMaxExpelFlagBytes
// and more than kMaxExpelTargets targets (GR_SV_NOT_OK); no target
// (GR_SV_UNKNOWN_PROVIDER). A flag with a NUL would leave the expel's broadcast unbuilt.
const char *ExpelRequestFault(uint16_t numPhases, uint32_t deactivatePhase, const void *flag, size_t flagLength,
                              size_t targetCount, int *code);

// A client's expel request, from its provider of the group: targets in the client form
// (node and instance; the serial number is ignored). Builds the protocol and hands it to
// the proposer's record as the client's request would; a request that cannot be one (a
// flag with a NUL or longer than kMaxExpelFlagBytes, a one-phase expel whose deactivate
// phase is not 0 or 1, no target, bad phases) is answered with the proposer's delayed
// error at once. Returns 0, or the client error code sent.
int SubmitClientExpel(SProvider *proposer, const std::vector<SProviderId> &targets, uint16_t numPhases,
                      uint16_t timeLimit, uint16_t deactivatePhase, const std::string &flag);

#endif
