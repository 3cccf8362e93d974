// The attribute change: a provider proposes a complete new set of group attributes; at
// approval every daemon's group takes them. One-phase or N-phase like any provider
// request; refused while any provider of the group is too old to know the feature.
#ifndef GRSV_CHANGE_ATTR_PROTOCOL_H
#define GRSV_CHANGE_ATTR_PROTOCOL_H

#include <stdint.h>

#include <grsv_protocol.h>

class SGroup;
class SGroupAttributes;
class SProvider;
class SSuppContainer;

class SChangeAttrProtocol : public SVProtocol {
public:
    // Form 1: a client's request on its daemon, or the leader's copy of another daemon's
    // request (validSrcRefGiven then true, no request). Takes the attributes over.
    SChangeAttrProtocol(const SProtocolToken *token, uint16_t numPhases, uint16_t timeLimit, Boolean validSrcRefGiven,
                        SGroupAttributes *attributes, SSuppContainer *request);
    // Form 2: from a received broadcast; becomes the group's executing protocol. The
    // reader gives it the phases, token, proposer and attributes.
    explicit SChangeAttrProtocol(SGroup *group);
    ~SChangeAttrProtocol() override;

    // The proposed attributes take the group's own names, whatever the request carried.
    void SetGroup(SGroup *group) override;
    // The token, then: back-level providers, this daemon's code level, a source group
    // without valid source-reflection phases.
    Boolean IsProtocolValid() override;
    void SetProposedGroupAttributes(SGroupAttributes *attributes) override;
    SGroupAttributes *GetProposedGroupAttributes() const override { return proposedAttributes; }
    int FlattenSize() const override;
    uint8_t *FillAttributeInfo(uint8_t *position) override;
    void WriteData(TraceStream &ts) override;
    void ApprovedPostBroadcast() override;
    void RejectedPostBroadcast() override;
    int BuildBroadcast() override;
    int BuildNotification() override;
    int BuildMessage() override;
    int ProtocolNotificationType() const override;

    Boolean ValidSrcRefPhasesGiven() const { return validSrcRefPhasesGiven; }
    const SSuppNotice *GetNotice() const { return suppNotice; }
    const SDaemonMessage *GetDaemonMessage() const { return daemonMessage; }

    static long numberOfSChangeAttrProtocolsConstructed;
    static long numberOfSChangeAttrProtocolsDestructed;

private:
    SGroupAttributes *proposedAttributes = nullptr; // owned until the group takes them
    Boolean validSrcRefPhasesGiven = 1;
};

// A client's attribute change through its provider: builds the protocol with the group's
// token and hands it on as a client's request would. Takes the attributes over. Returns
// 0, or the client error code of the delayed error the proposer was sent.
int SubmitClientAttributeChange(SProvider *proposer, uint16_t numPhases, uint16_t timeLimit, Boolean validSrcRefGiven,
                                SGroupAttributes *attributes);

#endif
