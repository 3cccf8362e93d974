// One client of grsvd and a notification to it, as the topology client uses them (a
// stand-in: the client layer replaces it). The stand-in client writes each notice to
// its descriptor (a socket the test holds the other end of) as the real one would:
// what the socket does not take now waits in the client's own queue, at most
// kMaxClientUnsentBytes (grsv_sockets.h); a client that lets more pile up is closed
// and gets nothing more.
#ifndef GRSV_SUPPLICANT_H
#define GRSV_SUPPLICANT_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include <gr_sv.h> // a client's socket-control flags (gr_sv_socket_ctrl_t)

#include <grsv_supp_socket.h>
#include <grsv_values.h>

// A notification's type.
enum ESSuppNoticeTypes : int {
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
extern int numberOfSSuppNoticesConstructed;
extern int numberOfSSuppNoticesDestructed;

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

    // Lays out a protocol notification with the fields present (ENotificationFields) and
    // the what-changed bits (gr_sv_updates_t), calling back the protocol's fill
    // operations for the blocks; adds the group's lowest levels when the fields ask for
    // them or the protocol's SendLowestGroupInfo is true. Returns the length.
    int CreateProtocolNotification(uint32_t fields, uint32_t whatChanged, int currentCount, int changingCount,
                                   int leaveCount, int expelSize, int currentStateSize, int proposedStateSize,
                                   int providerMessageSize, int sourceStateSize, SGroupAttributes *attributes);
    // Header with the summary code, the 4-byte count, then count client-form ids:
    // 12 + 4 * count + 4 bytes.
    int CreateAnnouncementNotification(int count);
    // A delayed error for the client's request, with the client error code.
    int CreateDelayedErrorNotification(const SProtocolToken &memberToken, int clientErrorCode,
                                       SSuppContainer *request);
    // A subscription notification (the subscriber's token, its count of notices, the
    // group): the group's state and providers as the bits ask for them, only in the first
    // notice (the client layer passes on later protocol notices); dissolved when told so
    // or the group cannot take subscribers. The length; 0 when nothing was built.
    int CreateSubscriptionNotification(int32_t subscriberToken, int whichNotice, const SSuppNotice *providerNotice,
                                       SGroup *group, int dissolve);
    // The length including the 4-byte header, and the header's address.
    int GetMessageLength() const;
    const uint8_t *GetMessageAddress() const { return bytes.empty() ? nullptr : bytes.data(); }
    // Writes the receiving member's token (body offset 4) just before the notice goes to
    // one member's client; a join's proposing-provider field, when there is one, then
    // names the given provider (instance, node).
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
    // The wire's notification type of a notice type (8 for an unknown one, traced).
    static uint16_t SetTypeInHdr(ESSuppNoticeTypes type);

    // The adapter-information notice of packet sequence of total (the topology client's
    // table: the names for sequence 1, else count entries from start); the body's length.
    int CreateAdapterInfoNotification(int total, int sequence, int start, int count, int configId);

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
    std::vector<uint8_t> bytes;     // header and body
    // Offsets into bytes (0: none) of the proposing provider and of a check's protocol
    // token, rewritten per member and per check.
    size_t proposerAt = 0, protocolTokenAt = 0;
};

// A client's join request as the interim clients give it: the group's name and its
// source group's (bytes as the client sent them; none for no source group), the
// attributes asked for and the joiner's instance, serial and client level.
struct SClientJoin {
    std::string groupName;
    std::string sourceName;
    unsigned short batch = 0, phases = 1, defaultVote = 1, timeLimit = 0;
    unsigned short instance = 0, serial = 0, clientLevel = 2;
    unsigned short reflectionPhases = 1;
};

class SSupplicant {
public:
    // Takes the descriptor (made non-blocking, closed by the destructor).
    SSupplicant(int descriptor, int sockCtrl);
    virtual ~SSupplicant();
    SSupplicant(const SSupplicant &) = delete;
    SSupplicant &operator=(const SSupplicant &) = delete;

    int GetSockCtrl() const { return sockCtrl; }
    // The client's socket, -1 once it is closed.
    int GetSocketFd() const { return descriptor; }
    // Hands a protocol built from this client's request to the proposing provider's record.
    void HandleProtocolProposalMessage(SVProtocol *protocol);
    // A join: the client's provider and its join protocol, into the group of that name
    // (made when this daemon serves none). A name that is empty or the null name's
    // placeholder is refused before anything is built: the client gets a delayed error
    // (GR_SV_INVALID_GROUP). The provider, or null.
    SProvider *HandleJoin(const SClientJoin &request);
    // A subscription to the group of that name (bytes as the client sent them) for the
    // gr_sv_subscription_ctrl_t bits, the client's token of it: its subscriber, owned by
    // this client from then on, or null when it was refused at once (the client then
    // has its delayed error). A name that is empty or the null name's placeholder is
    // refused as a join's is.
    SSubscriber *HandleSubscribe(const std::string &groupName, unsigned subscriptions, int32_t token);
    // Passes a changed responsiveness result to each of the client's providers.
    void ChangedResponsivenessResult(int result);
    // Sends the notice or queues what the socket does not take; the caller destroys the
    // notice. Past the bound the client is closed.
    void SendMessage(SSuppNotice *notice);

    // The socket failed (end of file, an error, a bad header, too much left unread): the
    // failure job is queued, once; it deletes the client on the next pass.
    void HandleSocketFailure(int descriptor);
    Boolean FailureQueued() const { return failureJob != nullptr ? gkTRUE : gkFALSE; }
    // The job runs: the client no longer deletes it.
    void ForgetJob(SSuppFailure *job);
    // The provider of that token said goodbye and its job ran.
    void ProviderSaidGoodbye(SToken token);
    // One complete request of a type from 1 to 13, handled by its job (the body stays
    // the job's).
    virtual void HandleRequest(uint16_t type, int length, const uint8_t *body);
    // The client's one-line identification.
    virtual void WriteIdentification(TraceStream &ts);

    // Stand-in only.
    // Writes what is queued; false when the client has been closed.
    Boolean Flush();
    Boolean IsClosed() const { return descriptor < 0; }
    size_t Unsent() const { return queue.size() - sentOfQueue; }
    int NoticesSent() const { return noticesSent; }
    // The client's providers (not owned); each tells the client when it ends. Closing the
    // client marks them failed and takes its joiners out of their queued joins.
    void AddProvider(SProvider *provider);
    void RemoveProvider(SProvider *provider);
    const std::vector<SProvider *> &Providers() const { return providers; }
    // The client's subscribers, owned: each goes with the client, and one its refused
    // subscription deletes leaves the list first.
    void AddSubscriber(SSubscriber *subscriber);
    void RemoveSubscriber(SSubscriber *subscriber);
    const std::vector<SSubscriber *> &Subscribers() const { return subscribers; }
    // The client ends on purpose: when its socket then closes, each of its providers
    // leaves with kSuppFailureProviderGoodbye instead of kSuppFailureProcess.
    void SayGoodbye();
    // The peer's identity (SO_PEERCRED), kept by whoever accepted the connection, never
    // what the client states: its deactivate script runs as this user and group. The
    // script path and working directory are the client's own.
    uid_t peerUid = static_cast<uid_t>(-1);
    gid_t peerGid = static_cast<gid_t>(-1);
    pid_t peerPid = 0;
    // The program's name as the process table had it at the connection (the displays').
    std::string progName;
    std::string workingDirectory;
    std::string deactivateScript;

private:
    void close();

    std::vector<SProvider *> providers;
    SSuppFailure *failureJob = nullptr; // pending, owned by the job queue
    std::vector<SSubscriber *> subscribers;

    int descriptor;
    int sockCtrl;
    std::vector<uint8_t> queue;
    size_t sentOfQueue = 0;
    int noticesSent = 0;
};

#endif
