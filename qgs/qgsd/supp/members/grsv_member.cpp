// The member base: construction into the client's slot, destruction, the list
// positions, the defaults of the virtual operations with their error lines, the trace
// writers, and the deferred deletion job.
#include <grsv_member.h>

#include <iostream>
#include <memory>

#include <grsv_group.h>
#include <grsv_group_names.h>
#include <grsv_node_table.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>
#include <grsv_vote.h>

// The new member is in no list yet: both positions are -1 and the status is kMemberNotIn. Its node
// and group are nevertheless taken from the arguments, so a member built with a non-null group is
// later refused by AddToGroup, and one built with a real node number by AddToNode. Such a member
// gets its positions through SetGroupListPosition and SetNodeListPosition instead.
SVSuppMember::SVSuppMember(SToken tok, SMemberName *nm, unsigned short node, SSupplicant *client, int type,
                           SGroup *group, SVProtocol *request)
    : GSTopObject("SVSuppMember"), token(tok), providerId(gMyNodeId.getNodeNum(), 0xFFFF, static_cast<unsigned short>(0)),
      memberType(type), name(nm), localMember(gkFALSE), supplicant(client), groupStatus(kMemberNotIn),
      sGroup(nullptr), toldGroupWeFailed(gkFALSE), nodeNum(node), groupListPosition(-1), nodeListPosition(-1),
      needVote(gkFALSE), votedYet(gkFALSE), votingProtocol(nullptr), lastRequest(nullptr), delayedDelete(nullptr)
{
    // Only a member with a client counts as local. AddMember runs while sGroup and lastRequest are
    // still null, so it must not rely on either.
    if (client != nullptr) {
        localMember = gkTRUE;
        client->AddMember(this, tok);
    }
    sGroup = group;
    lastRequest = request;
    if (TRACEABLE(TRACE_DEBUG)) {
        _traceStream << TRACE_DEBUG << "\nConstructor: ";
        WriteData(_traceStream);
    }
}

SVSuppMember::~SVSuppMember()
{
    verify_magic_number("SVSuppMember", __FILE__, __LINE__);
    destroying = gkTRUE;
    if (TRACEABLE(TRACE_DEBUG)) {
        _traceStream << TRACE_DEBUG << "SVSuppMember Destructor: ";
        WriteData(_traceStream);
    }
    if (delayedDelete != nullptr) {
        _traceStream << TRACE_FYI << "This member had a delayed delete, we beat it to the punch." << endl;
        // The pointer is cleared before the job goes, and the job must go with the member: its
        // main would otherwise delete this member a second time.
        SDelayedDeleteMember *job = delayedDelete;
        delayedDelete = nullptr;
        delete job;
    }
    if (groupListPosition != -1 || nodeListPosition != -1) {
        _traceStream << TRACE_FYI << "Deleted member still in group: groupListPosition = " << groupListPosition
                     << " nodeListPosition = " << nodeListPosition;
        WriteData(_traceStream);
        // At least one position is set here, so the assertion demands that exactly one is: a
        // member still holding both trips it.
        HA_ASSERT((groupListPosition == -1) || (nodeListPosition == -1));
        // Its node entry would keep a pointer to freed memory: the member leaves it first.
        // (The derived destructors take a member out of its group's list.)
        if (nodeListPosition != -1) {
            _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE << "Member [" << providerId
                         << "] deleted while in its node entry at [" << nodeListPosition << "]: taken out first."
                         << endl;
            // The node table is reachable only through the group, so a member whose sGroup is
            // already null stays in its entry. The slot is compared with this member before
            // removal, so that an outdated position cannot take out another member.
            SNodeTable *table = sGroup != nullptr ? sGroup->nodeTable : nullptr;
            SNodeEntry *entry = table != nullptr ? table->FindNodeEntry(nodeNum, gkFALSE) : nullptr;
            if (entry != nullptr && entry->Member(nodeListPosition) == this)
                table->RemoveMember(nodeNum, nodeListPosition);
        }
    }
    // The member owns its name. The client, the group and the two protocols are only pointed to
    // and are not deleted here.
    delete name;
    name = nullptr;
}

namespace {

// The group's name (a copy the group makes for the caller).
void writeGroupName(TraceStream &ts, const SGroup *group)
{
    if (group == nullptr)
        return;
    if (SGroupName *n = group->GetGroupName()) {
        ts << *n;
        delete n;
    }
}

} // namespace

// Starts an error line with the place and the member's identity and hands back the stream still at
// TRACE_ERROR, since WriteIdLevel restores the level set just before it. The caller adds its text
// and the closing endl.
TraceStream &SVSuppMember::errorLine(const LineNumberAndFileName &where)
{
    _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << where;
    WriteIdLevel(_traceStream, TRACE_ERROR);
    return _traceStream;
}

// Sets only the member's pointer to its group; the group's list and the status bits are left
// alone. A second add is refused even for the same group: RemoveFromGroup has to come first.
Boolean SVSuppMember::AddToGroup(SGroup *group)
{
    if (sGroup == nullptr) {
        sGroup = group;
        if (TRACEABLE(TRACE_DEBUG)) {
            WriteIdLevel(_traceStream, TRACE_DEBUG);
            _traceStream << TRACE_DEBUG << " added to group name: ";
            writeGroupName(_traceStream, group);
            _traceStream << endl;
        }
        return gkTRUE;
    }
    errorLine(GRSV_HERE) << "ERROR:" << "adding to group, but already in group!  Current group name: ";
    writeGroupName(_traceStream, sGroup);
    _traceStream << " trying to add to group name: ";
    writeGroupName(_traceStream, group);
    _traceStream << endl;
    return gkFALSE;
}

// The group goes first because SetGroupListPosition refuses a member without one. If the group is
// refused, the old position stays as it was.
Boolean SVSuppMember::AddToGroup(SGroup *group, int position)
{
    if (!AddToGroup(group))
        return gkFALSE;
    return SetGroupListPosition(position);
}

// Works only while the node number is kMemberNoNode, which is how RemoveFromNode leaves it. A
// refused call changes nothing.
Boolean SVSuppMember::AddToNode(unsigned short node)
{
    if (nodeNum == kMemberNoNode) {
        nodeNum = node;
        if (TRACEABLE(TRACE_DEBUG)) {
            WriteIdLevel(_traceStream, TRACE_DEBUG);
            _traceStream << TRACE_DEBUG << " added to node number: " << node << endl;
        }
        return gkTRUE;
    }
    errorLine(GRSV_HERE) << "ERROR: " << " adding to node, but already in node!  Current node number: " << nodeNum
                         << " new node: " << node << endl;
    return gkFALSE;
}

Boolean SVSuppMember::AddToNode(unsigned short node, int position)
{
    if (!AddToNode(node))
        return gkFALSE;
    return SetNodeListPosition(position);
}

// Undoes the member's side of the link and returns the position it held, or -1 if it had none. The
// group's own list is not touched here.
int SVSuppMember::RemoveFromGroup()
{
    const int old = groupListPosition;
    if (sGroup == nullptr) {
        _traceStream << TRACE_FYI << "Group is NULL, but member [" << providerId << "] being removed from group.";
        WriteData(_traceStream);
        HA_ASSERT(NULL != sGroup);
    }
    if (TRACEABLE(TRACE_DEBUG3)) {
        WriteIdLevel(_traceStream, TRACE_DEBUG3);
        _traceStream << TRACE_DEBUG3 << "removed from group named ";
        writeGroupName(_traceStream, sGroup);
        _traceStream << endl;
    }
    // Only the in and not-in bits change. A member with kMemberIn and kMemberFailed ends with
    // kMemberNotIn and kMemberFailed, so the reason for its leaving survives the removal.
    groupStatus = (groupStatus & ~kMemberIn) | kMemberNotIn;
    groupListPosition = -1;
    sGroup = nullptr;
    return old;
}

// Returns -1 both for a member without a node and for one that had a node but no list position, so
// the result alone does not tell these apart.
int SVSuppMember::RemoveFromNode()
{
    if (nodeNum == kMemberNoNode) {
        errorLine(GRSV_HERE) << "ERROR: " << " member removed from node, but node pointer is -1!" << endl;
        return -1;
    }
    if (TRACEABLE(TRACE_DEBUG3)) {
        WriteIdLevel(_traceStream, TRACE_DEBUG3);
        _traceStream << TRACE_DEBUG3 << " removed from node number " << nodeNum << endl;
    }
    const int old = nodeListPosition;
    nodeNum = kMemberNoNode;
    // The destructor takes any position other than -1 as a sign that the member is still listed,
    // so it has to be reset along with the node.
    nodeListPosition = -1;
    return old;
}

// The position is stored without a range check; it must be the slot the group really uses for this
// member.
Boolean SVSuppMember::SetGroupListPosition(SVSuppIndex position)
{
    if (sGroup == nullptr) {
        errorLine(GRSV_HERE) << "ERROR: " << " trying to set group list position but sGroup == NULL" << endl;
        return gkFALSE;
    }
    groupListPosition = position;
    if (TRACEABLE(TRACE_DEBUG3)) {
        WriteIdLevel(_traceStream, TRACE_DEBUG3);
        _traceStream << TRACE_DEBUG3 << " group list position: " << position << endl;
    }
    return gkTRUE;
}

Boolean SVSuppMember::SetNodeListPosition(SVSuppIndex position)
{
    if (nodeNum == kMemberNoNode) {
        errorLine(GRSV_HERE) << "ERROR: " << " trying to set node list position but nodeNum == -1" << endl;
        return gkFALSE;
    }
    nodeListPosition = position;
    if (TRACEABLE(TRACE_DEBUG)) {
        WriteIdLevel(_traceStream, TRACE_DEBUG);
        _traceStream << TRACE_DEBUG << " node list position: " << position << endl;
    }
    return gkTRUE;
}

// This default takes over the vote: it is traced, deleted and nulled through the reference, so the
// caller is left with no dangling pointer.
void SVSuppMember::RegisterVote(SVote *&vote, int)
{
    errorLine(GRSV_HERE) << "ERROR: Non-voting member is trying to vote.  Not good news.";
    WriteData(_traceStream);
    if (vote != nullptr)
        _traceStream << TRACE_ERROR << *vote;
    _traceStream << endl;
    delete vote;
    vote = nullptr;
}

// Unlike RegisterVote, this default neither deletes the vote nor clears the reference, so the vote
// still belongs to the caller.
void SVSuppMember::RegisterDelayedVote(SVote *&vote)
{
    errorLine(GRSV_HERE) << "ERROR: Non-voting member is trying to delayed vote.  Not good news.";
    WriteData(_traceStream);
    if (vote != nullptr)
        _traceStream << TRACE_ERROR << *vote;
    _traceStream << endl;
}

// The refused protocol is deleted here, after it has been traced. It comes as a plain pointer, so
// the caller's copy is not cleared and must not be used again.
void SVSuppMember::HandleProtocolProposalMessage(const SProviderId *, SVProtocol *protocol)
{
    errorLine(GRSV_HERE) << "ERROR: Ineligible member attempting to issue protocol proposal...";
    WriteData(_traceStream);
    if (protocol != nullptr)
        _traceStream << TRACE_ERROR << *protocol;
    _traceStream << endl;
    delete protocol;
}

// The refusal leaves votingProtocol unchanged and the protocol undeleted; ClearVotingProtocol
// below does the same.
void SVSuppMember::SetVotingProtocol(SVProtocol *protocol)
{
    errorLine(GRSV_HERE) << "ERROR: Non-voting member is being set up in voting protocl.  Not good news.";
    WriteData(_traceStream);
    if (protocol != nullptr)
        _traceStream << TRACE_ERROR << *protocol;
    _traceStream << endl;
}

void SVSuppMember::ClearVotingProtocol(SVProtocol *protocol)
{
    errorLine(GRSV_HERE) << "ERROR: Non-voting member is clearing voting protocl.  Not good news.";
    WriteData(_traceStream);
    if (protocol != nullptr)
        _traceStream << TRACE_ERROR << *protocol;
    _traceStream << endl;
}

// Wider than a crashed process: a lost node, a member being cast out and one saying goodbye count
// as failed too.
Boolean SVSuppMember::IsMemberFailed() const
{
    return IsMemberProcessFailed() || IsMemberNodeFailed() || IsMemberBeingCastOut() || IsMemberSayingGoodbye()
               ? gkTRUE
               : gkFALSE;
}

// Adds a bit without clearing kMemberIn, so a failed member still counts as in its group until
// RemoveFromGroup. The argument is ignored at this level.
void SVSuppMember::MarkAsFailed(int)
{
    groupStatus |= kMemberFailed;
}

void SVSuppMember::ClearLastProtocol(SVProtocol *protocol)
{
    if (lastRequest == nullptr && (TRACEABLE(TRACE_DEBUG) || TRACEABLE(TRACE_DEBUG3))) {
        _traceStream << TRACE_DEBUG << "Told to clear last protocol request, but I have none!";
        WriteData(_traceStream);
    }
    // Only the protocol currently remembered is forgotten; a late call for an older request leaves
    // a newer one in place. The protocol itself is not deleted.
    if (protocol == lastRequest)
        lastRequest = nullptr;
}

// Only the node and instance of the two ids are compared; name, token and group play no part.
Boolean SVSuppMember::MatchNodeAndInst(const SVSuppMember &other) const
{
    return providerId.node == other.providerId.node && providerId.instance == other.providerId.instance ? gkTRUE
                                                                                                         : gkFALSE;
}

// The member is deleted in the job's main, not here. Repeated calls while a job is pending add no
// second one, which would delete the member twice.
void SVSuppMember::DeleteLater()
{
    if (delayedDelete == nullptr)
        delayedDelete = new SDelayedDeleteMember(this, 0);
}

void SVSuppMember::WriteData(TraceStream &ts)
{
    ts << "SVSuppMember: ";
    // The client's identity: its whole data lists its members, this one among them.
    if (supplicant != nullptr) {
        ts << "[owned by:";
        supplicant->WriteId(ts);
        ts << "]";
    }
    ts << " token[" << token << "] ";
    WriteStatus(ts);
    if (name != nullptr)
        ts << " name[" << *name << "]";
    ts << endl;
    // The group and, below, the protocols are written as bare addresses and not read through. The
    // client, by contrast, was followed above for its identity, so it must still exist.
    ts << " supp ptr: " << static_cast<const void *>(supplicant) << " group ptr: " << static_cast<const void *>(sGroup)
       << " groupListPosition: " << groupListPosition << " nodeListPosition: " << nodeListPosition
       << " Need Vote/Voted Yet[" << static_cast<int>(needVote) << "/" << static_cast<int>(votedYet) << "]" << endl;
    if (votingProtocol != nullptr)
        ts << "Voting Protocol:" << static_cast<const void *>(votingProtocol) << endl;
    if (lastRequest != nullptr)
        ts << " Last Request:" << static_cast<const void *>(lastRequest) << endl;
}

void SVSuppMember::WriteDataLevel(TraceStream &ts, const TraceLevel &level)
{
    // Reading a level from the stream fetches its current one, which is put back at the end so
    // that the caller's next output keeps its own level.
    TraceLevel old;
    ts >> old;
    ts << level;
    WriteData(ts);
    ts << old;
}

void SVSuppMember::WriteIdLevel(TraceStream &ts, const TraceLevel &level)
{
    TraceLevel old;
    ts >> old;
    ts << level;
    // Once destruction has begun the plain id is written, without calling WriteId on a member that
    // is partly gone.
    if (destroying)
        ts << "[" << providerId << "]";
    else
        WriteId(ts);
    ts << old;
}

void SVSuppMember::WriteStatus(TraceStream &ts)
{
    static const struct {
        int bit;
        const char *word;
    } words[] = {{kMemberNotIn, "NotIn "},          {kMemberIn, "MemberIn "},         {kMemberBeingDissolved, "MemberDissolving "},
                 {kMemberBeingExpelled, "MemberExpelled "}, {kMemberBeingCastOut, "MemberCastOut "}, {kMemberFailed, "MemberFailed "},
                 {kMemberRejected, "MemberRejected "}};
    ts << "status[";
    // Bits are tested independently and written in table order: kMemberIn with kMemberFailed gives
    // "status[MemberIn MemberFailed ]", and no bits give "status[]".
    for (const auto &w : words)
        if ((groupStatus & w.bit) != 0)
            ts << w.word;
    ts << "]";
}

TraceStream &operator<<(TraceStream &ts, SVSuppMember &member)
{
    member.WriteData(ts);
    return ts;
}

std::ostream &operator<<(std::ostream &os, SVSuppMember &member)
{
    member.WriteData(_traceStream);
    return os;
}

SDelayedDeleteMember::SDelayedDeleteMember(SVSuppMember *v, unsigned int wait)
    : DelayedJob("SDelayedDeleteMember", wait, 0, 0), victim(v), waitTime(wait)
{
}

// Destroying the job leaves the victim alone, which lets the member's destructor delete a pending
// job without being entered again.
SDelayedDeleteMember::~SDelayedDeleteMember() = default;

void SDelayedDeleteMember::main()
{
    SVSuppMember *v = victim;
    victim = nullptr;
    if (v == nullptr)
        return;
    // This has to precede the delete: the member's destructor deletes whatever job delayedDelete
    // still points to, and that would be the one now running.
    v->ClearDelayedDelete();
    delete v;
}
