// The twin protocols that change nothing of a group's membership: a provider proposes a
// new group state value (SStateProtocol), or a message for the group's providers
// (SPBMProtocol). Everything but the kind, the request message, the counters and the
// trace is the base protocol's: its broadcasts carry the value or message, its
// notifications show them, and its approval stores the state value as the group's.
#ifndef GRSV_STATE_PROTOCOL_H
#define GRSV_STATE_PROTOCOL_H

#include <stdint.h>

#include <grsv_protocol.h>

class SGroup;
class SProvider;
class SStateValue;
class SSuppContainer;

// The largest state value and provider message a provider may propose.
constexpr int kMaxStateValueBytes = 256;
constexpr int kMaxProviderMessageBytes = 2048;

// What the twins share; each is one of its kinds.
class SValueProtocol : public SVProtocol {
public:
    struct Kind;

    ~SValueProtocol() override;
    void WriteData(TraceStream &ts) override;
    void ApprovedPostBroadcast() override;
    void RejectedPostBroadcast() override;
    int BuildMessage() override;
    int ProtocolNotificationType() const override;

    const SSuppNotice *GetNotice() const { return suppNotice; }
    const SDaemonMessage *GetDaemonMessage() const { return daemonMessage; }

protected:
    // A proposal: the token it was made under, one or N phases, the time limit in
    // seconds, the value (taken over) and the client's request (may be null).
    SValueProtocol(const Kind &kind, const SProtocolToken *token, uint16_t numPhases, uint16_t timeLimit,
                   SStateValue *value, SSuppContainer *request);
    // From a received broadcast, which fills it; becomes the group's executing protocol.
    SValueProtocol(const Kind &kind, SGroup *group);

private:
    const Kind &kind;
};

class SStateProtocol : public SValueProtocol {
public:
    SStateProtocol(const SProtocolToken *token, uint16_t numPhases, uint16_t timeLimit, SStateValue *stateValue,
                   SSuppContainer *request);
    explicit SStateProtocol(SGroup *group);

    static long numberOfSStateProtocolsConstructed;
    static long numberOfSStateProtocolsDestructed;
};

class SPBMProtocol : public SValueProtocol {
public:
    SPBMProtocol(const SProtocolToken *token, uint16_t numPhases, uint16_t timeLimit, SStateValue *pbmValue,
                 SSuppContainer *request);
    explicit SPBMProtocol(SGroup *group);

    static long numberOfSPBMProtocolsConstructed;
    static long numberOfSPBMProtocolsDestructed;
};

// A client's new state value or provider message through its provider: the protocol is
// built with the group's token and handed on as a client's request would be. phases
// kSuppNoPhases takes the group's join phases and time limit. Copies the bytes. Returns
// the client error code of the delayed error the proposer was sent for a value past its
// largest size, no group or bad phases; else 0 (a failed proposer or an old token is
// then refused as the leader would refuse it).
int SubmitClientStateChange(SProvider *proposer, uint16_t numPhases, uint16_t timeLimit, const uint8_t *bytes,
                            int length);
int SubmitClientProviderMessage(SProvider *proposer, uint16_t numPhases, uint16_t timeLimit, const uint8_t *bytes,
                                int length);

#endif
