// A provider of a group, its identity and the member base it shares with subscribers, as
// the child records and the group protocols call them: it runs its deactivate script as
// a child and takes the script's wait status.
#ifndef GRSV_PROVIDER_H
#define GRSV_PROVIDER_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include <grsv_member.h>
#include <grsv_protocol.h>
#include <grsv_provider_id.h>
#include <grsv_subscriber.h>
#include <grsv_supp_names.h>
#include <grsv_values.h>

class DelayedJob;
class SExpelProtocol;
class SFailureProtocol;
class SigDeactChild;
class SGroup;
class SGroupAttributes;
class SGroupName;
class SMemberName;
class SSupplicant;
class SVote;
class SSuppContainer;
class SSuppNotice;
class TraceStream;

class PMIPAddr;

// The daemon's serial counter (even) and how often it wrapped; GetNextProviderIdSerialNumber
// draws from it.
extern unsigned short providerIdSerialCounter;
extern unsigned short providerIdSerialWraps;
// Seeds the counter from the node's number and incarnation (inc * (node + 1), made even),
// once at start-up before any provider exists.
void SeedProviderIdSerialCounter(const NodeId &node);

class SProvider : public SVSuppMember {
public:
    // Every group's own provider: its name, and its id node 0xFFFF, instance 0xFFFF,
    // serial 0.
    static const char *const gGroupServicesName;
    static constexpr NodeNum gGroupServicesNode = 0xFFFF;
    static constexpr unsigned short gGroupServicesInstance = 0xFFFF;
    static const SProviderId gGroupServicesProviderId;

    SProvider(NodeNum node, unsigned short instance);
    // The group's own provider, which stands for the daemon in the group; no client.
    explicit SProvider(SGroup *group);
    // A client's join request: the member token (its slot, reserved by the client), the
    // name (taken over), this node, the client, the instance, the client's and the
    // daemon's levels, the request and the attributes asked for (both taken over by the
    // join), the group (null when this daemon serves none yet) and whether it is a
    // joiner. Enters the client's slot, draws a serial, copies the client's identity and
    // makes its join protocol, which makes the group when there is none.
    SProvider(int32_t token, SMemberName *name, NodeNum node, SSupplicant *client, uint16_t instance,
              uint8_t clientLevel, uint8_t suppLevel, SSuppContainer *container, SGroupAttributes *attributes,
              SGroup *group, Boolean conditional);
    // Remote form: with buildJoin true builds the join protocol's remote form with the
    // join-now flag true; otherwise a provider that is not conditional enters its group's
    // lists at once (the local list too when its node is this one).
    SProvider(NodeNum node, uint16_t instance, uint16_t serial, SGroup *group, Boolean conditional, Boolean buildJoin,
              uint8_t clientLevel, uint8_t suppLevel);
    ~SProvider() override;

    // The script ended with this wait status (a script killed by a signal counts as a bad
    // exit). Clears deactivateChild (the dispatcher deletes the record) and the time
    // limit; unless the result was already decided, votes approve for exit code 0 and
    // kSuppVoteDeactBadExit for anything else in the voting protocol.
    virtual void DeactivateScriptDone(int status, void *argument);
    // ---- trace forms (grsv_provider_votes.cpp)
    // "ProviderId[instance/node/(serial/client level/daemon level)]" ("ProviderId[i/n]"
    // into a controller's reply); "[instance/node] ".
    virtual void WriteProviderId(TraceStream &ts);
    virtual void WriteShortProviderId(TraceStream &ts);
    // "[{provider}Member token[t] ", who it is (the daemon's own, the client, a failed
    // client or another node's), the provider id, "]".
    void WriteId(TraceStream &ts) override;
    // "SProvider(", the id, its joiner slot, the member base, its vote and kind, ")[end
    // SProvider]".
    void WriteData(TraceStream &ts) override;
    // The condensed id, then voted, failed and conditional: tab-separated catalogue words,
    // or " Voted: yes/no Failed: yes/no Conditional: yes/no" after "ProviderId: ".
    virtual void WriteVotingData(TraceStream &ts);
    virtual void WriteCanonicalVotingData(TraceStream &ts);

    // ---- what the join protocol calls (defined by the group layer)
    uint8_t GetClientLevel() const;
    uint8_t GetSuppLevel() const;
    // The provider belongs to a built-in adapter- or host-membership group.
    Boolean IsItAnAMHMProvider() const;
    // Marks it a provider of a built-in group, with its alias address (taken over; null
    // for none).
    void SetAsAMHMProvider(PMIPAddr *alias);
    // FALSE when the address equals the one kept (the caller keeps it); otherwise the
    // kept one is released and this one taken over (traced), TRUE.
    Boolean UpdateAlias(PMIPAddr *alias);
    // The alias's size (0 without one); writes it into length bytes at position (zeros
    // without one or when it does not fit).
    int AliasEntrySizeInBytes() const;
    int AliasEntrySizeInWords() const;
    void FillAliasInfo(uint8_t *position, int length) const;
    // Gives the provider the protocol it votes in: it owes a vote (a failed one only in its
    // own failure protocol, none when its node failed) and its client counts the protocol
    // active. Null: it votes in none and owes nothing.
    void SetVotingProtocol(SVProtocol *protocol) override;
    // Only the provider's own voting protocol is cleared, with its time limit and the
    // last vote cast in it; the vote flags stay.
    void ClearVotingProtocol(SVProtocol *protocol) override;
    // The provider's index among the joiners; TRUE.
    Boolean SetGroupConditionalListPosition(int index);
    // A protocol built from the provider's request, or forwarded for it, taken over:
    // refused (traced; a delayed error to the client where the refusal names one;
    // deleted) or kept as its last request and submitted to the group.
    void HandleProtocolProposalMessage(const SProviderId *proposer, SVProtocol *protocol) override;
    // Marks it failed (a goodbye first marks it as having said so) and has its group take
    // it out.
    void SupplicantFailed(Boolean goodbye) override;
    // Failed for the reason: marked failed, with the status bit the reason stands for
    // (process failed, goodbye, node failed, cast out), which the deactivate steps ask.
    void MarkMemberFailed(ESuppFailureReasons reason);
    // The status bit of the failure reason (goodbye and a process failure also end what
    // is owed to the source group); any other reason changes nothing.
    void MarkAsFailed(int reason) override;
    // Another daemon's failure protocol names it: marked, unless its group knew already.
    void RunningYourFailure(int reason) override;
    // Its group's code level lets a client say goodbye (else a goodbye is a failure).
    Boolean ProviderIsAllowedToSayGoodbye() const;
    // The group heard of its failure while no vote was cast for it (a later client
    // failure then takes its queued failure over); it had failed already when given its
    // voting protocol.
    Boolean toldGroupWithoutVote = 0;
    Boolean failedButVoting = 0;
    void MarkMemberFailed() { memberFailed = 1; }
    // Also true once marked failed or its client gone.
    Boolean IsMemberFailed() const override;
    // A notification for the provider's client (the caller keeps the notice): arms the
    // vote it asks for and its time limit, or goes to the failure or expel handling that
    // the provider's status calls for.
    void SendMessage(SSuppNotice *notice) override;
    void JoinRejected();
    Boolean NodeFailed(Boolean needVote, Boolean lastMember) override;
    Boolean SourceProvidersGone() override;
    // Also makes it a real member (no longer a conditional joiner).
    Boolean SetGroupListPosition(int position) override;
    int RemoveFromGroup() override;
    int GetGroupLocalListPosition() const override { return localListPosition; }
    // Its slot in the group's local list; FALSE (traced) for a provider of another node.
    Boolean SetLocalListPosition(int position);

    // ---- what the failure, expel and announcement protocols call
    // For a conditional, failed or leaving provider only traces and returns false; else
    // has the group announce the result and returns true.
    Boolean ChangedResponsivenessResult(int result) override;
    Boolean SourceGroupDone() const;
    // A joiner a join broadcast named with no local join here: its client went and came
    // back; its failure clears the queue's record.
    Boolean IsItAReincarnatedProvider() const { return reincarnated; }
    void SetAsReincarnatedProvider() { reincarnated = 1; }
    Boolean DeactivateOnFailureRequired() const;
    void PrepareForDeactivateOnFailure(SFailureProtocol *failure, Boolean phaseOneOnly);
    void RunTheDeactivateScript(SFailureProtocol *failure);
    void RunTheDeactivateScript(SExpelProtocol *expel);
    void DeactivateScriptOnFailure(SFailureProtocol *failure);
    void DeactivateTheProvider(SSuppNotice *notice, SExpelProtocol *expel);
    Boolean WasDeactivateScriptFired() const;
    // The provider whose script run covers this one; the providers a proxy agent runs the
    // script for, itself included (the new[] array taken over, any previous one freed).
    void SetProxyAgent(SProvider *agent);
    void SetRequestors(int count, SProvider **providers);
    SProvider *ProxyAgent() const { return proxyAgent; }
    int NumberOfRequestors() const { return numberOfRequestors; }
    SProvider *const *Requestors() const { return requestors; }
    Boolean IsLocalSupplicantAlreadyGone() const { return client == nullptr; }

    // ---- deactivate scripts (grsv_provider_deact.cpp)
    enum EProviderDeactivateResult : int {
        EDeactResultNotDone = -1,
        EDeactResultSuccessful = 0,
        EDeactResultBadExitCode = 1,
        EDeactResultTimedOut = 2,
    };
    // Runs the script for an expel, failure-leave or cast-out protocol in its deactivate
    // phase: forks it as the client's user and groups in its working directory (execve, no
    // shell, PATH alone, standard descriptors on /dev/null, a process group of its own)
    // and arms the job whose expiry (the limit, kDeactDefaultLimit without one) ends the
    // script and, where a vote waits on it, votes kSuppVoteDeactTimeLimit. A script that
    // cannot be started votes kSuppVoteDeactBadExit at once. 0 when a child runs (or the
    // proxy agent runs it), -1 otherwise.
    int RunTheDeactivateScript(SVProtocol *protocol, uint16_t deactPhase, int thisPhase, uint16_t numPhases,
                               uint16_t timeLimit);
    // The forms above on the protocol base: what the failure and expel protocols call.
    void PrepareDeactivateOnFailure(SVProtocol *failure);
    void DeactivateOnFailureStep(SVProtocol *failure);
    void RunFailureDeactivateScript(SVProtocol *failure);
    void RunExpelDeactivateScript(SVProtocol *expel);
    // The script's argument vector for the protocol (argv[0] the path); empty when it
    // cannot run (no group, a flag with a NUL or above kMaxDeactivateFlag bytes).
    std::vector<std::string> DeactivateScriptArguments(SVProtocol *protocol, uint16_t timeLimit) const;
    static constexpr size_t kMaxDeactivateFlag = 4096;
    // A script's limit when its protocol has none, and how long a script's group has
    // between SIGTERM and SIGKILL once its limit has passed.
    static constexpr unsigned long kDeactDefaultLimit = 300;
    static constexpr unsigned long kDeactKillGrace = 5;
    // Ends the watched script, if any: its record goes (its end reaches no provider), its
    // process group gets SIGTERM now and SIGKILL kDeactKillGrace s later if it lives.
    void EndWatchedDeactivateScript();
    // Of the failed providers that need their script in one failure protocol, each set
    // sharing uid, gid, script and directory gets its first as the proxy agent of all of
    // the set (one run under that identity lists their instances); a provider alone in
    // its set runs its own.
    static void ChooseProxyAgents(const std::vector<SProvider *> &needing);
    // Gives the provider's vote through a job due at once (never inside this call): a
    // negative value is a failure vote naming this provider. It counts only while the
    // protocol is still the provider's voting protocol with the same token and the
    // provider owes a vote; remote votes register as the node's. A proxy agent repeats
    // it for each of its requestors.
    void VoteForTheProvider(int value, SVProtocol *protocol, int remote, unsigned short node);
    // (grsv_delayed_vote.cpp.) A time limit on the provider's vote in the protocol (none
    // for a limit of 0); a vote registered for the provider (taken over; the time-limit
    // job deleted, or with FALSE only forgotten while it runs), dropped unless the
    // provider still owes one to the vote's protocol; a delayed vote come due (taken when
    // wanted, else left with the caller); a remote vote as the node's.
    void StartVoteTimeLimit(SVProtocol *protocol);
    // Deletes a pending time limit on the provider's vote (a deactivate script's stays).
    void EndVoteTimeLimit();
    // The job is running out: the provider no longer holds it (the dispatcher deletes it).
    void ForgetVoteTimeLimit(DelayedJob *job);
    void RegisterVote(SVote *&vote, int deleteTimeLimit) override;
    void RegisterDelayedVote(SVote *&vote) override;
    void RegisterRemoteVote(SVote *&vote, NodeNum voteNode);
    // The vote registered last (owned), and whether the provider votes in its protocol.
    const SVote *GetLastVote() const { return lastVote; }
    Boolean IsVotingParticipant() const { return votingParticipant; }
    Boolean IsFailedButVoting() const { return failedButVoting; }
    // The delayed votes pending for the provider, deleted with it.
    void KeepPendingVote(DelayedJob *job);
    void ForgetPendingVote(DelayedJob *job);

    // The client's identity, copied from its connection by the local constructors; the
    // failure paths set pid to 0 once the client is gone.
    std::string deactivate; // the script path, empty when none
    pid_t pid = -1; // -1 unless built from its client's join request
    int suppVersion = -1;
    uid_t uid = static_cast<uid_t>(-1); // unknown: no script runs
    gid_t gid = static_cast<gid_t>(-1);
    std::string currDirectory;
    void YouAreBeingExpelled(uint16_t deactivatePhase);
    // Its leave is taken out of the group: marked leaving, and the group's queued failure
    // and responsiveness news of it go.
    void ProviderLeaving();
    // Clears the queued failure protocols and deletes this record.
    void YourExpelWasApproved(SGroup *oldGroup);
    void YourExpelWasRejected();

    SigDeactChild *deactivateChild = nullptr;
    int deactivateScriptResult = EDeactResultNotDone; // EProviderDeactivateResult
    int deactivateScriptExitCode = -1;
    int deactivateScriptStatus = -1; // the wait status received

    // A local provider of the client (its join built by the caller); the
    // client hears of the provider's notifications and its end.
    SProvider(SSupplicant *client, const SProviderId &id, SGroup *group);
    SSupplicant *GetClient() const { return client; }
    void SetGroup(SGroup *g) { sGroup = g; }
    // The client said goodbye: its end is no failure of its process.
    void SayGoodbye() { saidGoodbye = 1; }
    Boolean SaidGoodbye() const { return saidGoodbye; }
    // This daemon's joiner of the group with the id (a client's provider not yet made a
    // provider), or null.
    static SProvider *FindLocalJoiner(const SGroup *group, const SProviderId &id);
    int GetConditionalListPosition() const { return conditionalPosition; }
    // Marked by YouAreBeingExpelled: the expel protocol it votes in answers for it, and
    // its protocol notifications go through DeactivateTheProvider.
    int IsMemberBeingExpelled() const override { return beingExpelled; }
    // To the client, as it is (the expel's own notices go through DeactivateTheProvider).
    void SendToClient(SSuppNotice *notice);

private:
    // The client's provider, in the slot found for it (none below 0).
    SProvider(int slot, SSupplicant *client, const SProviderId &id, SGroup *group);
    Boolean amhm = 0;
    Boolean memberFailed = 0; // marked failed, or its client gone
    PMIPAddr *alias = nullptr; // owned
    friend class DeactTimeLimitJob;
    void copyClientIdentity();
    void startClientJoin(SGroupAttributes *attributes, SSuppContainer *container);
    void deactivateTimeLimitPassed(SVProtocol *protocol);
    void voteBadStart(SVProtocol *protocol);
    void releaseDeactivateState();
    // Its failure protocol leaves the group's queues: kind 0 leaving, 1 a rejected join,
    // 2 an approved expel (grsv_provider_leaving.cpp).
    void removeOwnFailure(SGroup *group, int kind);
    // Deletes the time-limit job, or (FALSE: the job itself runs) only forgets it.
    void endTimeLimit(int deleteIt);
    SVote *lastVote = nullptr;           // owned
    Boolean votingParticipant = 0;
    Boolean countsActiveProtocol = 0;    // the client counts the voting protocol

    NodeNum node;
    unsigned short instance;
    Boolean deactOnFailureRequired = 0;
    int numberOfDeactivateScriptFired = 0;
    SProvider *proxyAgent = nullptr;     // not owned
    SProvider **requestors = nullptr;    // owned array of providers not owned
    int numberOfRequestors = 0;
    DelayedJob *timeLimitExceededCallBack = nullptr; // owned
    std::vector<DelayedJob *> pendingVotes;          // owned, not yet registered
    SSupplicant *client = nullptr; // not owned; null for a remote provider
    Boolean conditional = 0;       // a joiner, not yet a provider
    int localListPosition = -1;    // the slot in the group's local list
    Boolean saidGoodbye = 0;
    int conditionalPosition = -1;
    Boolean beingExpelled = 0;
    Boolean reincarnated = 0;
    Boolean sourceGroupDone = 0;
};

TraceStream &operator<<(TraceStream &ts, SProvider &provider);
// Onto the global trace stream; the given stream is returned untouched.
std::ostream &operator<<(std::ostream &os, SProvider &provider);

#endif
