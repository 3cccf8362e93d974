// The meta groups' transport, their delayed jobs and the two-phase insert: how the group
// object, the name server and the meta-group protocols send through the broadcast
// layer, how the layer's news (sent, acknowledged, refused, incoming) reaches its handler,
// the one protocol each meta group may have in progress (a group-object broadcast made
// meanwhile is held, at most one), and the insert of a daemon into a meta group, from the
// joiner's, the leader's and a member's side.
//
// A received message never ends the daemon: a failed check, a type outside 0 to 9, a
// commit or abort with no phase open is traced at level 2, counted (MGDroppedMessages)
// and dropped. Fatal assertions (ha_assert) guard only this daemon's own bookkeeping and
// the containers it built. Group 0 is the name server's: its messages and broadcast
// outcomes go to the name server through mg_name_server. One thread (the dispatcher's).
#ifndef GRSV_MG_PROTOCOLS_H
#define GRSV_MG_PROTOCOLS_H

#include <grsv_jobs.h>
#include <grsv_meta_group.h>

// ---- what the meta groups tell the name server ------------------------------------------------

// Filled by the name server at start-up: its own meta group's messages (with their
// sender) and broadcast outcomes, the end of its recovery, and for the other meta groups
// the lookups, the sequence numbers reached and the erased groups it keeps in its table.
// An empty slot is not told (a lookup is then answered by nobody).
struct MGNameServer {
    void (*incoming)(unsigned short source, PBContainer *message) = nullptr;
    void (*sent)(MGGroup *group) = nullptr;
    void (*ack)(MGGroup *group) = nullptr;
    void (*nack)(MGGroup *group) = nullptr;
    void (*recovered)() = nullptr;
    void (*lookup)(MGGroup *group, ELookup lookup) = nullptr;
    void (*update)(MGGroup *group) = nullptr;
    void (*erase)(MGGroup *group) = nullptr;
};
MGNameServer &mg_name_server();

// The broadcast layer's news of a meta group (the transport half of the layer), which
// MGListenToBroadcasts puts in the layer's listener (pbs_listener) at start-up.
void MGIncoming(MGGroup *group, unsigned short sender, PBContainer *message);
void MGSent(MGGroup *group);
void MGAck(MGGroup *group);
void MGNack(MGGroup *group);
void MGRecovered(MGGroup *group);
void MGListenToBroadcasts();

// ---- transport ------------------------------------------------------------------------------

// A broadcast of the group object (kSupplicantBroadcast) or of the name server in its own
// meta group: sent now when the meta group is free, else held until the running protocol
// ends. The caller keeps its reference. A second held broadcast, a broadcast after a
// leave request or a container that fails its check ends the daemon.
void MGBcast(MGGroup *group, PBContainer *message, EPBAckFlag ackFlag, EPBMessageType pbMsgType);
// pbs_broadcast, then the number to NS::Update when it is 20001 to 39999 past the last
// one reported (modulo 65535). The caller keeps its reference.
void my_pbs_broadcast(MGGroup *group, PBContainer *message, EPBAckFlag ackFlag);
// The same three sends, each releasing the caller's reference afterwards.
void pbs_broadcast_and_free(MGGroup *group, PBContainer *message, EPBAckFlag ackFlag);
void pbs_send_and_free(MGGroup *group, NodeNum destination, PBContainer *message);
void pbs_submit_and_free(MGGroup *group, PBContainer *message);
// A point-to-point group-object message (kSupplicantMessage): kReliable to destination,
// kBestEffort submitted to the leader. The second form sends to the leader (a meta group
// with no entry ends the daemon). The caller keeps its reference.
void MGSend(MGGroup *group, NodeNum destination, PBContainer *message, EPBReliability reliability);
void MGSend(MGGroup *group, PBContainer *message, EPBReliability reliability);
// The broadcast layer's state of the meta group, made and dropped at most once each.
void my_pbs_create_group(MGGroup *group);
void my_pbs_delete_group(MGGroup *group);
// The name server learns the meta group's current number; it becomes lastUpdateSequenceNum.
void my_ns_update(MGGroup *group, SequenceNum seq);

// kAckRequired and kResponseRequired: supplicantAckedProtocol; else supplicantProtocol.
void setProtocolTypeBasedOnAckFlag(MGGroup *group, unsigned char ackFlag);
// Group 0 always; another when no protocol runs, no recovery, and this daemon leads.
int amIReadyToRunAProtocol(MGGroup *group);
// Both lists to the trace (level 4096); whether this daemon leads.
int dumpListsAndCheckIfIAmGl(MGGroup *group);
// On a meta group just become free: its deletes, else its inserts, else its held
// broadcast; at most one of them.
void doOutstandingProtocols(MGGroup *group);
// False (traced) for a null record; else the container check of its message.
int sanityCheck(DelayedSupplicantBroadcast *held);

void MGIncomingMetagroupBroadcast(MGGroup *group, PBContainer *message);
void MGIncomingMetagroupMessage(MGGroup *group, NodeNum source, PBContainer *message);

// Received messages dropped since the start (or the last reset): by a failed check, a
// meta-group type outside 0 to 9 or out of place (byte 13 and 14 do not fit), a commit or
// abort with no phase open or at a daemon it does not concern.
struct MGDropCounts {
    unsigned long failedCheck = 0;
    unsigned long badType = 0;
    unsigned long misplaced = 0;
    unsigned long total() const { return failedCheck + badType + misplaced; }
};
const MGDropCounts &MGDroppedMessages();
void MGResetDroppedMessages();

// ---- delayed jobs ---------------------------------------------------------------------------

// A low-priority job of one meta group. The four kinds that are not registered in the
// group's MGLayer are listed in its pendingJobs and destroyed with the meta group (and by
// MGLayer::initialize), so none runs on a freed one; a listed job leaves the list when it
// starts to run.
class MGDelayedCallback : public DelayedJob {
public:
    MGDelayedCallback(MGGroup *group, const char *name, unsigned long seconds);
    ~MGDelayedCallback() override;

    MGGroup *group; // not owned; null for a job that does nothing

protected:
    // Into the group's pendingJobs, or out of it (the job is running or going). A job
    // out of the list never touches the group again on its way out: its main may have
    // freed it.
    void list();
    void unlist();

private:
    bool listed = false;
};

// my_ns_lookup with the group's lastLookup, at the next pass.
class MGDelayedLookup : public MGDelayedCallback {
public:
    explicit MGDelayedLookup(MGGroup *group);
    void main() override;
};
// my_ns_update (group, 0), at the next pass.
class MGDelayedUpdate : public MGDelayedCallback {
public:
    explicit MGDelayedUpdate(MGGroup *group);
    void main() override;
};
// The group object's SelfInsertedCallback for a meta group that already existed.
class MGDelayedLookupCallback : public MGDelayedCallback {
public:
    explicit MGDelayedLookupCallback(MGGroup *group);
    void main() override;
};
// The group object's leave, 25 s later (registered in delayedDelete; a second one for the
// same group keeps no group and does nothing).
class MGDelayedSelfDelete : public MGDelayedCallback {
public:
    explicit MGDelayedSelfDelete(MGGroup *group);
    ~MGDelayedSelfDelete() override;
    void main() override;
};
// The delete protocol of the group's deletion list, at the next pass, when it may run.
class MGDelayedDeleteProtocol : public MGDelayedCallback {
public:
    explicit MGDelayedDeleteProtocol(MGGroup *group);
    void main() override;
};
// The join watchdog, every 60 s until the join has progressed (registered in
// restartJoinProtocol; the same object each time).
class MGDelayedRestartJoinProtocol : public MGDelayedCallback {
public:
    explicit MGDelayedRestartJoinProtocol(MGGroup *group);
    ~MGDelayedRestartJoinProtocol() override;
    void main() override;
};

// ---- the insert ------------------------------------------------------------------------------

// The group object asks to be inserted into the meta group of name, as provider or
// subscriber: the meta group, new (looked up) or existing (answered at the next pass), or
// null when it cannot be made (traced). A bad lookup kind, a missing name or object, a
// second insert of a bound meta group that is not leaving end the daemon.
MGGroup *MGInsertSelf(const char *name, ELookup lookup, MGOwner *sGroup);
// NS::Lookup, outstandingLookup set, the join watchdog armed when there is none; a kind
// other than provider or subscriber (a meta group no insert made) is traced and dropped.
void my_ns_lookup(MGGroup *group, ELookup lookup);
// The name server's answer: the leader's node and whether the lookup succeeded; the
// group's id is already in currentGroupToken.
void MGLookupCallback(MGGroup *group, unsigned short gl, int successFlag);
// At the leader: an insert request of source (taken only from a node up in group 0,
// once; dropped at a non-leader).
void MGIncomingkInsertRequest(MGGroup *group, unsigned short source, PBContainer *message);
// The leader's phase 1 for its whole insertion list.
void MGInsertAllP1(MGGroup *group);
// At every other node: a phase 1 arrived. One that fails its check changes nothing (the
// watchdog stays armed, the protocol state as it was) and is counted.
void MGApplyInsertP1ToGroup(MGGroup *group, PBContainer *message);
// The pending insert committed here (MetaGroupInsertDone for each other new entry).
void MGCommitInsertP1(MGGroup *group);
// The leader broadcasts the commit (kNoAck).
void MGSendCommitToAll(MGGroup *group);
// A member: the commit, the abort arrived.
void MGIncomingInsertCommit(MGGroup *group, PBContainer *message);
void MGIncomingInsertAbort(MGGroup *group, PBContainer *message);
// The pending insert aborted here.
void MGAbortInsertP1(MGGroup *group);

// ---- leaving: deletes, crashed nodes, resets -------------------------------------------------

// A failed node (listed by a delete of group 0) leaves every meta group here at once: its
// entries go, it enters each group's deletion list (group 0's excepted: that delete is
// removing it already) and a leader free to run a protocol deletes it at the next pass.
// Declared with the messages (grsv_mg_messages.h): MGDealWithCrashedNode(NodeNum).
//
// Removes the entry (the broadcast layer told); true when it was the leader's. An
// established group then enters recovery (a new leader updates the name server at the
// next pass); a joining one drops its entries and looks the group up again.
int deleteNodeFromNodeInfoList(MGGroup *group, MGNodeInfo *entry);
// At the leader: broadcasts the delete of its deletion list (kAckRequired when one leaves
// voluntarily, else kNoAck).
void MGDeleteProtocol(MGGroup *group);
// A delete broadcast arrived at a member (checked here; one that fails is counted and
// dropped): the listed nodes leave, the group object is told, and a member in recovery
// whose new leader the delete names ends its recovery.
void MGApplyDeleteToGroup(MGGroup *group, PBContainer *message);
// The group object leaves: in 25 s (MGDelayedSelfDelete), which a new insert calls off;
// group 0 only forgets its group object.
void MGDeleteSelf(MGGroup *group);
// The leave itself: asks the leader, or serves the request when this daemon leads.
void MGExecuteVoluntaryDelete(MGGroup *group);
// At the leader: a leave request (message unread; null for this daemon's own). A node
// without a live entry is answered with delete-done at once and not recorded.
void MGIncomingkDeleteRequest(MGGroup *group, NodeNum source, PBContainer *message);
// At the leaver: its leave is done (message null for its own confirmation). Taken only
// from the leader, and from there only when this daemon asked to leave; it ends the
// membership (MGEraseGroup, looked up again when an insert came meanwhile).
void MGIncomingkDeleteDone(MGGroup *group, NodeNum source, PBContainer *message);
// After the acknowledged delete: the leavers' entries go, each other leaver is sent
// delete-done; true when this daemon itself left (the meta group is gone then).
int MGRemoveVoluntaryDeleteNodes(MGGroup *group);
// Back to just created: no broadcast state, entries, lists or protocol; looked up again
// when lookup is set (group 0 never is).
void reinitializeGroup(MGGroup *group, int lookup);
// This daemon's membership ends: the name server told (group 0 aside), the group reset;
// unless reinsert, the group object detached and told (SelfDeletedCallback) and the meta
// group destroyed.
void MGEraseGroup(MGGroup *group, int reinsert);

#endif
