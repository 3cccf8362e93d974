// Versioned updates spread over a peer domain: an object set of the framework (RMVerUpd)
// that is also a provider of one group services group, of which every instance of the
// resource manager is a member. doUpdates sends the changes recorded here to every member
// in one n-phase protocol and commits them everywhere or nowhere; a node joining the group
// is first brought to the group's version (the members of a quorate group keep theirs);
// sendMessage and broadcastMessage carry the manager's own messages to every member, this
// node included, through applyMessage, commitMessage and abortMessage. Outside a peer
// domain (cluster name "IW") the object is its framework base and never joins a group.
//
// Messages travel in the versioned-update layouts (docs/rmpeer.md): numbers in the
// sender's byte order (peers are one build), chunks of at most 2020 bytes, one a phase.
// A node that fails in a protocol sends its error to the others; the protocol is then
// rejected everywhere and its proposer gets every node's error as one (0x18027).
//
// After group services has died the object has no group: membershipChanged reports every
// member, this node too, as left, and the process's daemon object (pRMDaemon) is asked
// to end with status 1; a new process joins anew.
//
// Threads: the callbacks run on the controller's dispatch threads, one at a time; the
// proposals (doUpdates, sendMessage, broadcastMessage) may come from any thread, one
// protocol of this node at a time. The hooks run on a dispatch thread and must not wait
// for a protocol of this object. They may come until this object's destructor has left
// the group, after a derived class's members are gone: a hook that uses them must not
// outlive them (the notice that group services died, in particular, may come at any
// time). The destructor returns once the group client has finished its last notice.
#ifndef KESTIV_RMF_RMVERUPDGBL_H
#define KESTIV_RMF_RMVERUPDGBL_H

#include <RMController.h>
#include <RMVerUpd.h>
#include <cu_error.h>
#include <gscl.h>
#include <zt.h>

namespace kestiv_rmf {

class RMRmcp;

class ZT_EXPORT RMVerUpdGbl : public RMVerUpd, public kestiv_gscl_V1::GSProvider {
public:
    // objects, count, rmcp, clusterName and setName go to RMVerUpd (setName: the version
    // file's suffix); groupName and instance 1 to the provider. Unless the control point's
    // cluster is "IW", joins the group (attributes: batched joins and leaves, n-phase,
    // default vote reject, no time limits), retrying a rejected or colliding join, and
    // returns once the group has quorum members. A join rejected because this node failed
    // throws CErrorException with its error; another refused join RMOperError ("join").
    RMVerUpdGbl(RMVuObject *objects, unsigned int count, RMRmcp *rmcp, char *clusterName,
                RMController *controller, char *groupName, unsigned int quorum, char *setName);
    // Leaves the group when a member, then the two bases' destructors.
    ~RMVerUpdGbl() override;

    // Sends the changes recorded since the last protocol to every member and commits them
    // everywhere; returns at once when nothing is recorded ("IW": one local cycle). Throws
    // the gathered per-node errors (CErrorException, 0x18027) of a rejected update, the
    // error of a failed request, RMOperError ("sendMessage", -1) when another protocol of
    // this node runs. The changes of a rejected update are dropped.
    void doUpdates() override;

    // The manager's hooks, called on every member (this node too): applyMessage when a
    // sent message is whole (a vote follows), commitMessage when it or a broadcast is
    // approved, abortMessage when it is rejected; data lives for the call only. The
    // defaults do nothing.
    virtual void applyMessage(unsigned int type, int node, void *data, unsigned int length);
    virtual void commitMessage(unsigned int type, int node, void *data, unsigned int length);
    virtual void abortMessage(unsigned int type, int node, void *data, unsigned int length);
    // The group's leader (its first provider) changed; -1 and 0 for none.
    virtual void groupLeaderChanged(int oldNodeNumber, zt_uint64_t oldNodeId, int newNodeNumber,
                                    zt_uint64_t newNodeId);
    // Node numbers that joined and that left, from an approved join or leave.
    virtual void membershipChanged(unsigned int *joined, unsigned int joinedCount, unsigned int *left,
                                   unsigned int leftCount);

    // The provider's callbacks.
    void delayedErrorCb(gr_sv_delayed_error_notification_t *notification) override;
    void nPhaseCb(gr_sv_n_phase_notification_t *notification) override;
    void approvedCb(gr_sv_approved_notification_t *notification) override;
    void rejectedCb(gr_sv_rejected_notification_t *notification) override;
    void announcementCb(gr_sv_announcement_notification_t *notification) override;

    void setQuorum(unsigned int quorum);
    // From the last approved membership: the leader's node number (-1: none) and
    // identifier (0: none), the number of members, and whether a node (0 to 2047) is one.
    int getGroupLeaderNodeNum();
    zt_uint64_t getGroupLeaderNodeId();
    int getMemberCount();
    bool isMember(unsigned int nodeNumber);

    // Starts an n-phase (send) or one-phase (broadcast) protocol that delivers length
    // bytes of data as a message of type to every member. 0 when it started, -1 when
    // another protocol of this node is in progress or the proposal collided. RMOperError
    // ("RMVerUpdGbl::sendMessage", EINVAL) for no data or the types 1 and 2, EMSGSIZE for
    // a broadcast above 2020 bytes (a broadcast delivers one chunk); "GSProvider::
    // send_message" with its code for another refusal. The data is copied.
    int sendMessage(unsigned int type, void *data, unsigned int length);
    int broadcastMessage(unsigned int type, void *data, unsigned int length);
    // Returns once the protocol this node proposed has ended (at once when none runs).
    void waitForProtocolComplete();
    // The outcome of the last protocol: -1 while one is in progress (nothing stored,
    // *error null), else 0 with the notification type (approved 4, rejected 5, delayed
    // error 2, announcement 6), the summary code, whether this node failed, and the error
    // (the caller's, or null).
    int getProtocolResults(gr_sv_notification_type_t *type, gr_sv_summary_code_t *summary,
                           int *localFailure, cu_error_t **error);

private:
    struct RMVerUpdGblData;
    RMVerUpdGblData *pItsGblData;
    int propose(unsigned int type, const void *data, unsigned int length, gr_sv_num_phases_t phases,
                const char *function);
    void leave();
};

} // namespace kestiv_rmf

#endif
