// One connected client process of grsvd: who it is (its socket's peer credentials and
// what its init stated), its socket (owned), and the table of its memberships, one slot
// per client token, each free, reserved (a join or subscribe is building its member) or
// holding the member. Every request the socket reads reaches one operation here through
// its request job (SSuppMessage); every notification leaves through SendMessage.
//
// A token is the slot's index, so a hostile token must never index anything: tokens
// below 0 or at or above kMaxMembershipSlots are refused before any slot is read, and the
// table never grows past that. When the socket fails the failure job deletes the client,
// which tells each member still in a slot, in slot order, that its client failed.
//
// One thread (the dispatcher's).
#ifndef GRSV_SUPPLICANT_H
#define GRSV_SUPPLICANT_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <vector>

#include <gr_sv.h>

#include <grsv_supp_socket.h>
#include <grsv_values.h>

#include <grsv_supp_notice.h>

class SGroupAttributes;
class SGroupName;
class SMemberName;
class SProtocolToken;
class SProviderId;
class SResponsiveness;
class SSuppMessage;
class STSuppNames;
class SVProtocol;
class SVSuppMember;
class SVote;
struct FFDCID;

using SMemberIndex = int;
using MemberType = int;

class SSupplicant;

// The adapter table (pm_adapter_table.h) to one client in its packages (0); and, after
// the table changed, to every client that asked for adapter information.
int sendMultiAdapterInfoPackets(SSupplicant *client);
void sendAdapterInfoToClients();

class SSupplicant {
public:
    static int fgNumberSupplicants;
    static constexpr SMemberIndex kMembershipBaseSlots = 8;
    // No token at or above this is ever a slot.
    static constexpr SMemberIndex kMaxMembershipSlots = 1024;
    // The lowest and highest client versions an init may state.
    static constexpr int kLowestSuppVersion = 1;
    static constexpr int kHighestSuppVersion = 10;
    static SVSuppMember *const kMemberSlotReserved;

    // The accepted descriptor (owned from now on) and the peer's user and group, to be
    // enforced when idAvailable; the peer's process comes from the socket itself
    // (SO_PEERCRED). Registers the client with the registry.
    SSupplicant(int sfd, unsigned uid, unsigned gid, int idAvailable);
    // Tells each member still in a slot that its client failed, in slot order; deletes
    // the pending request and goodbye jobs, leaves the registry, closes the socket.
    virtual ~SSupplicant();
    SSupplicant(const SSupplicant &) = delete;
    SSupplicant &operator=(const SSupplicant &) = delete;

    // The init (the request decoding checked the credentials): takes the responsiveness
    // checker, the script and the directory (each may be null); a second init only
    // releases them (such a checker never sends a check). Sends the node number and
    // limits notice, then the adapter packages when ctrl asks for them.
    void HandleInitMessage(pid_t pid, SResponsiveness *resp, STSuppNames *deactivate, unsigned uid, unsigned gid,
                           int version, STSuppNames *currDir, gr_sv_socket_ctrl_t ctrl);
    // The same without responsiveness checks.
    void HandleInitMessage(pid_t p, STSuppNames *script, unsigned u, unsigned g, int version, STSuppNames *dir,
                           gr_sv_socket_ctrl_t ctrl)
    {
        HandleInitMessage(p, nullptr, script, u, g, version, dir, ctrl);
    }
    // The socket found the connection broken: gkTRUE when that was reported before,
    // else the failure job is queued and gkFALSE.
    Boolean HandleSocketFailure(int sockFd);
    // Writes the notice or queues it; nothing once the socket failed. The caller keeps
    // the notice.
    void SendMessage(SSuppNotice *notice);
    int send_ffdc_id(FFDCID *fid);
    // The responsiveness result changed: each member in slot order hears of it.
    void ChangedResponsivenessResult(int rc);

    // ---- membership requests (each refused one is traced, its objects released as
    // stated, and the client hears nothing unless said otherwise)
    // On gkTRUE the new provider owns name, attributes and container; on gkFALSE the
    // caller releases them.
    Boolean HandleJoinMessage(SToken token, unsigned short instance, SMemberName *name, SGroupAttributes *attributes,
                              SSuppContainer *container);
    // On gkTRUE the new subscriber owns name, group name and container.
    Boolean HandleSubscribeMessage(SToken token, unsigned ctrl, SMemberName *name, SGroupName *groupName,
                                   SSuppContainer *container);
    void HandleUnsubscribeMessage(SToken token);
    // Always takes the protocol: handed to the member (gkTRUE) or deleted.
    Boolean HandleProtocolProposalMessage(SToken token, SProviderId *provider, SVProtocol *protocol);
    // Always takes the vote; the caller's pointer is cleared when it was deleted.
    void HandleVoteMessage(SToken token, SVote *&vote);
    // Always takes the token: the checker's, or deleted when there is none.
    void HandleResponsivenessMessage(SProtocolToken *token, int rc);
    void HandleGoodbyeMessage(SToken token);
    // Run by the goodbye job.
    void ProviderSaidGoodbye(SToken token);
    // Each request whose body holds what it states, before its handler runs (the body is
    // the job's): a seam for tests; nothing here.
    virtual void HandleRequest(uint16_t type, int length, const uint8_t *body);

    // ---- member slots
    // Whether the token names a slot the table may have (0 to kMaxMembershipSlots - 1);
    // traced when it does not.
    Boolean TokenInRange(SToken token, const char *request) const;
    // Claims the slot (grown first when needed): gkFALSE when it is reserved or held.
    Boolean CheckMemberSlot(SMemberIndex mi);
    int AddMember(SVSuppMember *svm, int mi);
    SVSuppMember *RemoveMember(SMemberIndex mi);
    SVSuppMember *RemoveMember(SVSuppMember *svm);
    int IncrementMemberCounter(SVSuppMember *svm);
    int DecrementMemberCounter(SVSuppMember *svm);
    // No range check: the index is below membershipSlots.
    Boolean MemberSlotValid(int mi) const
    {
        return memberships[mi] != nullptr && memberships[mi] != kMemberSlotReserved ? gkTRUE : gkFALSE;
    }
    Boolean MemberSlotFree(int mi) const { return memberships[mi] == nullptr ? gkTRUE : gkFALSE; }
    Boolean MemberSlotReserved(int mi) const { return memberships[mi] == kMemberSlotReserved ? gkTRUE : gkFALSE; }
    SMemberIndex MembershipSlots() const { return membershipSlots; }
    // The member in the slot, null for a free or reserved one or a token out of range.
    SVSuppMember *MemberAt(SToken token) const;
    int NumberLocalProviders() const { return numberLocalProviders; }
    int NumberLocalSubscribers() const { return numberLocalSubscribers; }
    Boolean GoodbyePending(SToken token) const;
    // The token's goodbye job not yet run, or null.
    SSuppFailure *GoodbyeJob(SToken token) const
    {
        return token >= 0 && token < membershipSlots ? goodbyeElements[token] : nullptr;
    }

    // A harness's bounds on the members of each kind one client holds (a join or
    // subscribe past them is refused with a delayed error GR_SV_NOT_OK); 0: only the
    // slots bound them.
    static void SetMemberBounds(int providers, int subscribers);

    // ---- the request jobs of this client not yet run, deleted with it
    void KeepRequest(SSuppMessage *job);
    void ForgetRequest(SSuppMessage *job);
    // The failure or goodbye job runs: this client no longer holds it.
    void ForgetJob(SSuppFailure *job);

    // ---- accessors
    int GetSocketFd() const;
    SSuppSocket *GetSuppSocket() const { return suppSocket; }
    const char *GetSuppProgName() const { return supp_progname; }
    int GetVersion() const { return suppVersion; }
    pid_t GetPid() const { return pid; }
    uid_t GetUid() const { return uid; }
    gid_t GetGid() const { return gid; }
    uid_t GetConnectedUid() const { return connected_uid; }
    gid_t GetConnectedGid() const { return connected_gid; }
    pid_t GetConnectedPid() const { return connected_pid; }
    Boolean IsConnectedIDAvailable() const { return connected_id_available; }
    Boolean IsInitialized() const { return initMsgReceived; }
    STSuppNames *GetDeactivateScript() const { return deactivate; }
    STSuppNames *GetCurrDirectory() const { return currDirectory; }
    SResponsiveness *GetResponsiveness() const { return responsiveness; }
    int GetSockCtrl() const { return static_cast<int>(sock_ctrl); }
    Boolean FailureQueued() const { return failureElement != nullptr ? gkTRUE : gkFALSE; }
    int StartActiveProtocol() { return ++activeProtocols; }
    // Never below 0: an end without its start (a provider deleted while it held a voting
    // protocol it never counted) must not leave the client busy for good.
    int EndActiveProtocol() { return activeProtocols > 0 ? --activeProtocols : 0; }
    Boolean RunResponsiveness() const { return activeProtocols == 0 ? gkTRUE : gkFALSE; }

    virtual void WriteId(TraceStream &ts);
    virtual void WriteIdLevel(TraceStream &ts, TraceLevel level);
    virtual void WriteData(TraceStream &ts);
    virtual void WriteDataLevel(TraceStream &ts, TraceLevel level);

private:
    // A join or subscribe past the harness's bound: refused with a delayed error.
    Boolean OverBound(int held, int bound, ESSuppRequestTypes request, SSuppContainer *container);
    void SendAdapterInfo();
    int MoveMemberCounter(SVSuppMember *svm, int by);

    static int maxProviders, maxSubscribers; // 0: none but the slots'

    Boolean initMsgReceived = gkFALSE;
    SSuppSocket *suppSocket = nullptr;
    uid_t connected_uid;
    gid_t connected_gid;
    pid_t connected_pid = 0;
    Boolean connected_id_available;
    SSuppFailure *failureElement = nullptr;
    STSuppNames *deactivate = nullptr;
    SResponsiveness *responsiveness = nullptr; // owned; null: no checks
    pid_t pid = 0;
    char supp_progname[101] = {};
    uid_t uid = 0;
    gid_t gid = 0;
    int suppVersion = 0;
    STSuppNames *currDirectory = nullptr;
    gr_sv_socket_ctrl_t sock_ctrl = GR_SV_SOCKET_NO_SIGNAL;
    int activeProtocols = 0;
    SVSuppMember **memberships = nullptr;
    SSuppFailure **goodbyeElements = nullptr;
    SMemberIndex membershipSlots = 0;
    int numberLocalProviders = 0;
    int numberLocalSubscribers = 0;
    std::vector<SSuppMessage *> pendingRequests; // not yet run; owned by the job queue
    int fd = -1;                                  // for the registry after the socket went
};

TraceStream &operator<<(TraceStream &ts, SSupplicant &client);

#endif
