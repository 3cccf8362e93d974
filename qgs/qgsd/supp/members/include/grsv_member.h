// The base of every member of a group, provider or subscriber: its identity, its client
// and group, its status bits, its places in the group's member list and node table, its
// vote and request bookkeeping and a pending deferred deletion. Groups, node tables,
// clients and protocols reach a member through the virtual operations here; subscribers
// keep the defaults, providers override them. SDelayedDeleteMember deletes a member on
// the dispatcher's next pass, once the work that found its end is done. One thread.
#ifndef GRSV_MEMBER_H
#define GRSV_MEMBER_H

#include <stdint.h>

#include <grsv_jobs.h>
#include <grsv_protocol.h>
#include <grsv_provider_id.h>
#include <grsv_supp_socket.h>
#include <grsv_trace.h>
#include <grsv_values.h>

class SDelayedDeleteMember;
class SGroup;
class SMemberName;
class SSupplicant;
class SSuppNotice;
class SVote;

// A member's group status (a bit set).
enum EMemberStatus : int {
    kMemberNotIn = 1,
    kMemberIn = 2,
    kMemberBeingDissolved = 4,
    kMemberBeingExpelled = 8,
    kMemberLeaving = 16,
    kMemberBeingCastOut = 32,
    kMemberFailed = 256,
    kMemberNodeFailed = 512,
    kMemberSaidGoodbye = 1024,
    kMemberRejected = 4096,
};

// The kinds of member (KindOfMember).
constexpr int gkProviderMember = 1;
constexpr int gkSubscriberMember = 2;

// The node of a member filed under none.
constexpr unsigned short kMemberNoNode = 0xFFFF;

class SVSuppMember : public GSTopObject {
public:
    SVSuppMember(const SVSuppMember &) = delete;
    SVSuppMember &operator=(const SVSuppMember &) = delete;

    // The list positions are the group's and the node table's to clear first: a member
    // still holding both ends the daemon.
    virtual ~SVSuppMember();
    // A member enters one group only: FALSE (an error line) when it has one.
    virtual Boolean AddToGroup(SGroup *group);
    virtual Boolean AddToGroup(SGroup *group, int position);
    // Only a member filed under no node enters one: FALSE (an error line) otherwise.
    virtual Boolean AddToNode(unsigned short node);
    virtual Boolean AddToNode(unsigned short node, int position);
    // The old group list position; a member with no group ends the daemon.
    virtual int RemoveFromGroup();
    // The old node list position; -1 (an error line) when it is filed under no node.
    virtual int RemoveFromNode();
    virtual int GetGroupListPosition() const { return groupListPosition; }
    virtual int GetNodeListPosition() const { return nodeListPosition; }
    // A provider's place in its group's local list; -1 for any other member.
    virtual int GetGroupLocalListPosition() const { return -1; }
    // FALSE (an error line) without a group.
    virtual Boolean SetGroupListPosition(SVSuppIndex position);
    // FALSE (an error line) when filed under no node.
    virtual Boolean SetNodeListPosition(SVSuppIndex position);
    // The member's client failed (TRUE: it said goodbye).
    virtual void SupplicantFailed(Boolean goodbye) = 0;
    // The member's node failed: TRUE when it cast the node's vote.
    virtual Boolean NodeFailed(Boolean needVote, Boolean lastMember) = 0;
    virtual Boolean SourceProvidersGone() { return gkFALSE; }
    virtual Boolean ChangedResponsivenessResult(int) { return 0; }
    virtual const SProviderId *GetProviderId() const { return &providerId; }
    // Delivers a notification to the member's client (the caller keeps the notice).
    virtual void SendMessage(SSuppNotice *notice) = 0;
    // Only providers vote or propose: the base logs the vote or the protocol and drops it
    // (the vote deleted and the reference cleared; a delayed vote left to the caller).
    virtual void RegisterVote(SVote *&vote, int deleteTimeLimit);
    virtual void RegisterDelayedVote(SVote *&vote);
    virtual void HandleProtocolProposalMessage(const SProviderId *proposer, SVProtocol *protocol);
    virtual int KindOfMember() const { return memberType; }
    virtual Boolean IsLocalMember() const { return localMember; }
    virtual unsigned short GetNodeNumber() const { return nodeNum; }
    virtual Boolean MemberInsertedOnNode() const { return nodeListPosition != -1 ? gkTRUE : gkFALSE; }
    virtual SToken GetMemberToken() const { return token; }
    // The status predicates answer the masked bit (non-zero for true).
    virtual int IsMemberSayingGoodbye() const { return groupStatus & kMemberSaidGoodbye; }
    virtual int IsMemberProcessFailed() const { return groupStatus & kMemberFailed; }
    virtual int IsMemberNodeFailed() const { return groupStatus & kMemberNodeFailed; }
    virtual int IsMemberBeingCastOut() const { return groupStatus & kMemberBeingCastOut; }
    // Failed in any way: its process or node failed, it is cast out or said goodbye.
    virtual Boolean IsMemberFailed() const;
    virtual int IsMemberLeaving() const { return groupStatus & kMemberLeaving; }
    virtual int IsMemberBeingExpelled() const { return groupStatus & kMemberBeingExpelled; }
    virtual void MarkAsFailed(int reason);
    virtual void GroupWasToldWeFailed() { toldGroupWeFailed = gkTRUE; }
    virtual void RunningYourFailure(int) { GroupWasToldWeFailed(); }
    // The protocol made from the member's last client request, until it lets go of it.
    virtual SVProtocol *GetProtocol() const { return lastRequest; }
    // Forgets the protocol when it is the last request; another one changes nothing.
    virtual void ClearLastProtocol(SVProtocol *protocol);
    // Only providers vote: the base logs and changes nothing.
    virtual void SetVotingProtocol(SVProtocol *protocol);
    virtual void ClearVotingProtocol(SVProtocol *protocol);
    virtual SVProtocol *GetVotingProtocol() const { return votingProtocol; }
    // The pending deferred deletion runs: the member no longer holds it.
    virtual void ClearDelayedDelete() { delayedDelete = nullptr; }
    virtual void WriteData(TraceStream &ts);
    virtual void WriteDataLevel(TraceStream &ts, const TraceLevel &level);
    virtual void WriteIdLevel(TraceStream &ts, const TraceLevel &level);
    virtual void WriteStatus(TraceStream &ts);
    // One line: the member's identity.
    virtual void WriteId(TraceStream &ts) = 0;

    // Equal provider ids.
    bool operator==(const SVSuppMember &other) const { return providerId == other.providerId; }
    // The same node and instance (serial and levels aside).
    Boolean MatchNodeAndInst(const SVSuppMember &other) const;

    SGroup *GetGroup() const { return sGroup; }
    SSupplicant *GetSupplicant() const { return supplicant; }
    const SMemberName *GetName() const { return name; }
    // The failure and subscription paths set and clear status bits (EMemberStatus).
    void SetMemberStatus(int bits) { groupStatus |= bits; }
    void ClearMemberStatus(int bits) { groupStatus &= ~bits; }
    int GetMemberStatus() const { return groupStatus; }
    Boolean NeedVote() const { return needVote; }
    Boolean VotedYet() const { return votedYet; }
    Boolean WasGroupToldWeFailed() const { return toldGroupWeFailed; }
    SDelayedDeleteMember *GetDelayedDelete() const { return delayedDelete; }
    // A group's own provider takes the subscription its group makes as its last request.
    void SetLastProtocol(SVProtocol *protocol) { lastRequest = protocol; }

protected:
    // Enters the client's member table under the token when a client is given.
    SVSuppMember(SToken token, SMemberName *name, unsigned short node, SSupplicant *client, int memberType,
                 SGroup *group, SVProtocol *lastRequest);

    // Starts an error line: the error label and the member's identity.
    TraceStream &errorLine(const LineNumberAndFileName &where);
    // Deletes the member on the dispatcher's next pass (once: a pending job stays).
    void DeleteLater();

    SToken token;
    SProviderId providerId;
    int memberType;
    SMemberName *name;         // owned, may be null
    Boolean localMember;
    SSupplicant *supplicant;   // not owned; null for another node's member or a failed client
    int groupStatus;           // EMemberStatus bits
    SGroup *sGroup;            // not owned
    Boolean toldGroupWeFailed;
    unsigned short nodeNum;    // kMemberNoNode when filed under none
    SVSuppIndex groupListPosition;
    SVSuppIndex nodeListPosition;
    Boolean needVote;
    Boolean votedYet;
    SVProtocol *votingProtocol; // not owned
    SVProtocol *lastRequest;    // not owned
    SDelayedDeleteMember *delayedDelete; // owned, pending

private:
    // Set while the base destructor runs: the derived identity writer is gone by then.
    Boolean destroying = gkFALSE;
};

TraceStream &operator<<(TraceStream &ts, SVSuppMember &member);
// Onto the global trace stream.
std::ostream &operator<<(std::ostream &os, SVSuppMember &member);

// Deletes the victim waitTime seconds after the dispatcher's current time (0: its next
// pass), in the low-priority queue. The victim keeps the job in its delayedDelete and
// deletes it when it goes first.
class SDelayedDeleteMember : public DelayedJob {
public:
    SDelayedDeleteMember(SVSuppMember *victim, unsigned int waitTime);
    ~SDelayedDeleteMember() override;
    void main() override;

private:
    SVSuppMember *victim; // not owned until it runs
    unsigned int waitTime;
};

#endif
