// A notification to a client (SSuppNotice): built once in the client protocol's exact
// form, header and body in one buffer of the notice's own, then rewritten per member
// (its token, a join's proposing provider) or per check (the protocol token) and handed
// to the client's socket, which queues a copy of what it cannot write. Every value is
// written field by field at its offset into that buffer, never through a record laid
// over it. StoreIntegerCount is how every list and value writer stores a count.
#ifndef GRSV_SUPP_NOTICE_H
#define GRSV_SUPP_NOTICE_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <grsv_values.h>

class SSuppContainer;

// A notification's type.
enum ESSuppNoticeTypes : int {
    kSNoTypeFirstType = -1,
    kSNoTypeResponsiveness = 0,
    kSNoTypeQuery = 1,
    kSNoTypeDelayedError = 2,
    kSNoTypeNPhase = 3,
    kSNoTypeApproved = 4,
    kSNoTypeRejected = 5,
    kSNoTypeAnnouncement = 6,
    kSNoTypeSubscription = 7,
    kSNoTypeMerge = 8,
    kSNoTypeFFDC = 9,
    kSNoTypeNodeNumAndLimits = 10,
    kSNoTypeAdapterInfo = 11,
    kSNoTypeDeltaAdapterInfo = 12,
    kSNoTypeLastType = 13,
};
// The client request a notification or daemon message is about.
enum ESSuppRequestTypes : int {
    kSReqTypeResponsiveness = 0,
    kSReqTypeJoin = 1,
    kSReqTypeFailureLeave = 2,
    kSReqTypeLeave = 3,
    kSReqTypeExpel = 4,
    kSReqTypeStateChange = 5,
    kSReqTypePBM = 6,
    kSReqTypeCastOut = 7,
    kSReqTypeSourceReflection = 8,
    kSReqTypeMerge = 9,
    kSReqTypeSubscribe = 10,
    kSReqTypeAttrChange = 11,
    kSReqTypeNodeNumAndLimits = 12,
    kSReqTypeAdapterInfo = 13,
    kSReqTypeDeltaAdapterInfo = 14,
    kSReqTypeInternalReq = 15,
};

// The fields a protocol notification carries (a bit set), in this order in its body.
enum ENotificationFields : uint32_t {
    kSuppNoticeProtocolTokenField = 1,
    kSuppNoticePhaseInfoField = 2,
    kSuppNoticeProposingProviderField = 4,
    kSuppNoticeWhatsChangedField = 8,
    kSuppNoticeCurrentProvidersField = 16,
    kSuppNoticeChangingProvidersField = 32,
    kSuppNoticeLeaveInfoField = 64,
    kSuppNoticeExpelInfoField = 128,
    kSuppNoticeCurrentGroupStateField = 256,
    kSuppNoticeProposedGroupStateField = 512,
    kSuppNoticeSourceGroupStateField = 1024,
    kSuppNoticeProviderMessageField = 2048,
    kSuppNoticeGroupAttributesField = 4096,
    kSuppNoticeLowestGroupField = 8192,
};

class SGroup;
class SGroupAttributes;
class SProvider;
class SSubscriber;
class SVProtocol;
class SProtocolToken;
class SProviderId;
struct FFDCID;
extern long numberOfSSuppNoticesConstructed;
extern long numberOfSSuppNoticesDestructed;

// Writes the low width bytes of value (width 0: none, 1 to 4) at address in host byte
// order; returns the address after them.
uint8_t *StoreIntegerCount(uint8_t *address, uint32_t value, int width);

// A notification: the 4-byte header {u16 type, u16 body length} (host byte order) and
// its body.
class SSuppNotice {
public:
    using ESSuppNoticeTypes = ::ESSuppNoticeTypes;
    using ESSuppRequestTypes = ::ESSuppRequestTypes;
    using enum ::ESSuppNoticeTypes;
    using enum ::ESSuppRequestTypes;

    SSuppNotice(ESSuppNoticeTypes type, ESSuppRequestTypes request);
    // An empty protocol notification of the protocol.
    SSuppNotice(SVProtocol *protocol, ESSuppNoticeTypes type, ESSuppRequestTypes request);
    // An empty subscription notification for the subscriber's gr_sv_subscription_ctrl_t
    // bits.
    explicit SSuppNotice(unsigned subscriptions);
    virtual ~SSuppNotice();
    SSuppNotice(const SSuppNotice &) = delete;
    SSuppNotice &operator=(const SSuppNotice &) = delete;

    // Lays out a protocol notification with the fields asked for (ENotificationFields)
    // and the what-changed bits (gr_sv_updates_t), the protocol's fill operations writing
    // the lists and values into the sizes given; the group's lowest levels when the fields
    // ask for them or the protocol's SendLowestGroupInfo is true; an expel's phase and
    // flag whenever expelSize (the flag's length + 1) is above 0. Returns the length
    // including the header; 0, nothing built, for a body above 65535 bytes (traced).
    int CreateProtocolNotification(uint32_t fields, uint32_t whatChanged, int currentCount, int changingCount,
                                   int leaveCount, int expelSize, int currentStateSize, int proposedStateSize,
                                   int providerMessageSize, int sourceStateSize, SGroupAttributes *attributes);
    // Header with the summary code, the 4-byte count, then count client-form ids:
    // 16 + 4 * count bytes, the body's length returned.
    int CreateAnnouncementNotification(int count);
    // A delayed error for the client's request, with the client error code: 16 bytes of
    // head, then the request's body byte for byte (none without a container). The request
    // token is the member's, written by StoreMemberToken as the member sends it. The
    // body's length.
    int CreateDelayedErrorNotification(const SProtocolToken &memberToken, int clientErrorCode,
                                       SSuppContainer *request);
    // A subscription notification (the subscriber's token, its count of notices, the
    // protocol notice it tells of or null, the group), with what the control bits ask
    // for: the state and providers the protocol notice carries (the group's own in the
    // first notice), its changing providers as a delta join or leave with the leave
    // information and alias blocks; dissolved when told so, when no provider is left or
    // when the group cannot take subscribers. The length; 0 when nothing was built.
    int CreateSubscriptionNotification(int32_t subscriberToken, int whichNotice, const SSuppNotice *providerNotice,
                                       SGroup *group, int dissolve);
    // The length including the 4-byte header, and the header's address.
    int GetMessageLength() const;
    const uint8_t *GetMessageAddress() const { return bytes.empty() ? nullptr : bytes.data(); }
    // Writes the receiving member's token (body offset 4) just before the notice goes to
    // one member's client: protocol, announcement, subscription and delayed-error notices
    // only, the others have no token there. A join's proposing-provider field, when there
    // is one, then names the given provider (instance, node).
    void StoreMemberToken(int32_t token, const SProviderId *provider = nullptr);

    // A responsiveness check (body 32): the type, interval and time limit, no counter
    // location, the counter length, then the protocol token StoreProtocolToken writes.
    int CreateResponsivenessNotification(uint32_t responsivenessType, uint32_t interval, uint16_t timeLimit,
                                         uint32_t counterLength);
    void StoreProtocolToken(const SProtocolToken &token);
    // The failure identifier (body 52): its length 43 and its 43 characters.
    int CreateFFDCNotification(const FFDCID &id);
    // The daemon's node number and its limits (body 20): the longest provider message,
    // state value and group name.
    int CreateNodeNumAndLimitsNotification();

    Boolean IsProtocolNotice() const;
    Boolean IsFinalProtocolNotice() const;
    Boolean IsAnnouncementNotice() const { return type == kSNoTypeAnnouncement; }
    Boolean IsFFDCNotice() const { return type == kSNoTypeFFDC; }
    Boolean IsJoinNotice() const { return request == kSReqTypeJoin; }
    Boolean IsLeaveNotice() const;
    Boolean IsResponseWanted() const { return type == kSNoTypeNPhase; }
    Boolean IsSubscriptionNotice() const { return request == kSReqTypeSubscribe; }
    // A subscription notification built as dissolving the subscription.
    Boolean IsSubscriptionDissolved() const { return dissolved; }
    // A protocol notification's what-changed bits (gr_sv_updates_t), and whether it
    // carries them.
    uint32_t WhatChanged() const { return changed; }
    Boolean CarriesWhatChanged() const { return carriesChanged; }
    // The wire's notification type of a notice type (8 for an unknown one, traced), and
    // the wire's request type of a request type (9 for an unknown one, traced).
    static uint16_t SetTypeInHdr(ESSuppNoticeTypes type);
    static uint32_t SetRequestInHdr(ESSuppRequestTypes request);

    // One package of the adapter table (the adapter-membership layer's): package 1 the
    // network names and types, any later one count entries from start. The body's
    // length.
    int CreateAdapterInfoNotification(int packages, int package, int start, int count, int configId);

    // "Writing for a supplicant notification of type[...] request[...]", at the stream's
    // level or at the one given.
    virtual void WriteData(TraceStream &ts) const;
    virtual void WriteDataLevel(TraceStream &ts, int level) const;
    virtual void WriteMessageType(TraceStream &ts) const;

    const std::vector<uint8_t> &Bytes() const { return bytes; }
    ESSuppNoticeTypes Type() const { return type; }
    ESSuppRequestTypes Request() const { return request; }
    // The protocol whose notification this is; null for any other notice.
    SVProtocol *Protocol() const { return protocol; }

private:
    ESSuppNoticeTypes type;
    ESSuppRequestTypes request;
    SVProtocol *protocol = nullptr; // not owned
    unsigned subRequest = 0;        // a subscription notice's control bits
    Boolean dissolved = gkFALSE;    // a subscription notice's dissolve, as built
    uint32_t changed = 0;           // a protocol notice's what-changed bits, as built
    Boolean carriesChanged = gkFALSE;
    std::vector<uint8_t> bytes;     // header and body
    // Offsets into bytes (0: none) of the proposing provider and of a check's protocol
    // token, rewritten per member and per check.
    size_t proposerAt = 0, protocolTokenAt = 0;
};

#endif
