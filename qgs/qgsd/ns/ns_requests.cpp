// The requests to the name server: a daemon's lookups, updates and deletes, the name
// server's handling of the request messages, and the lookup answers. At the name server
// a request of its own node goes straight to the table (ns_groups.cpp) and its answer is
// delivered by a job at the dispatcher's next pass, so the meta groups are never re-entered
// from inside their own call. A request from another domain or to a daemon that is not
// the name server is dropped and counted: the requester's lookup stays outstanding and is
// sent again by the meta groups; updates and deletes are never answered.
#include <grsv_ns_groups.h>

#include <string.h>

#include <string>

#include <grsv_meta_group.h>
#include <grsv_mg_messages.h>
#include <grsv_mg_protocols.h>
#include <grsv_ns.h>
#include <grsv_ns_messages.h>
#include <grsv_trace.h>
#include <pbs.h>

#include "ns_requests_internal.h"

using namespace NsMsg;

namespace {

const char kNsGroupName[] = "ZtheNameServerXY";
// The leader a lookup answered for this node names when there is none.
const NodeNum kNoNode = 30000;

int droppedRequests = 0;

NsWireId wire(GroupId g)
{
    return NsWireId{g.groupNum, g.groupIncarnation.GetValue()};
}

GroupId fromWire(NsWireId w)
{
    GroupId g;
    g.groupNum = w.num;
    g.groupIncarnation = SequenceNum(w.inc);
    return g;
}

// A request container: the body, then the name and its NUL; the rest of the payload
// (the sizes are the wire's, a few bytes more than the name needs) stays zero.
template <typename T> PBContainer *request(const T &body, const char *name, unsigned extra)
{
    const size_t length = strlen(name);
    auto *c = new PBContainer(static_cast<unsigned>(length + extra));
    memset(c->PayloadAddr(), 0, c->payloadLength);
    memcpy(c->PayloadAddr(), &body, sizeof body);
    memcpy(c->PayloadAddr() + sizeof body, name, length);
    *pbMessageTypeByte(c) = kSupplicantMessage;
    return c;
}

void sendTo(NodeNum node, PBContainer *c)
{
    pbs_send(gNS.nsGroup, node, c);
    c->DecrementReferenceCount();
}

void newGroupIdWarning(const char *name, GroupId now, GroupId before)
{
    if (!before.IsNotSet() && before != now)
        _traceStream << TRACE_WARNING << GRSV_HERE << "New groupId for " << Escaped(name) << " " << now << " old " << before
                     << endl;
}

// A request from outside the name server's domain, or one to a daemon that is not it.
bool dropUnlessNameServer(const char *what, NodeNum source, const PBContainer *c, const NsLookupMsg *lookup)
{
    if (!gNS.noNS && gNS.NSrUs() && c->header().domain() == gNS.domainId && source != gMyNodeId.nodeNum)
        return false;
    ++droppedRequests;
    _traceStream << TRACE_WARNING << GRSV_HERE << " NsIncoming: Ignoring unexpected " << what;
    if (lookup != nullptr)
        _traceStream << " " << Escaped(NsMessageName(c)) << " " << static_cast<ELookup>(lookup->lookupType);
    _traceStream << " nsState " << gNS.nsState << " noNS " << static_cast<int>(gNS.noNS) << " domainId "
                 << gNS.domainId << " message's domain " << c->header().domain() << endl;
    return true;
}

void checkRequest(const char *name, GroupId id)
{
    HA_ASSERT(!gNS.noNS);
    HA_ASSERT(name != nullptr && strcmp(name, kNsGroupName) != 0);
    HA_ASSERT(id.groupNum != kNsGroupNum);
}

} // namespace

int NsDroppedRequests()
{
    return droppedRequests;
}

// ---- the requesting side --------------------------------------------------------------------

int NS::Lookup(MGGroup *group, ELookup lookup)
{
    HA_ASSERT(group != nullptr && group != nsGroup && !group->isNSGroup());
    HA_ASSERT(lookup == kProvider || lookup == kSubscriber);
    const char *name = group->name.getText();
    if (noNS) {
        _traceStream << TRACE_FYI << GRSV_HERE << "no name server yet: the lookup of " << Escaped(name)
                     << " is queued until there is one" << endl;
        return kQueued;
    }
    if (NSrUs()) {
        NodeNum gl = kNoNode;
        const GroupId before = group->currentGroupToken;
        const ELookupResult result = fLookup(name, gMyNodeId.nodeNum, lookup, gl, group->currentGroupToken);
        if (result == kQueued)
            return kOKReturnNow; // the record answers when the group has a leader
        if (result == kOKReturnNow)
            newGroupIdWarning(name, group->currentGroupToken, before);
        auto *answer = new NsLookupResponseCallBack(lookup);
        answer->group = group;
        answer->groupName = name;
        answer->theGL = gl;
        answer->rc = result == kOKReturnNow ? 1 : 0;
        return kOKReturnNow;
    }
    NsLookupMsg body{};
    body.nsMsgType = kLookup;
    body.lookupType = lookup;
    body.gid = wire(GroupId());
    sendTo(GetNS(), request(body, name, 32));
    return kOKReturnNow;
}

int NS::Update(const char *name, GroupId id, SequenceNum seq)
{
    checkRequest(name, id);
    HA_ASSERT(!seq.isAbsent());
    if (NSrUs())
        return fUpdate(name, id, gMyNodeId.nodeNum, seq);
    NsUpdateMsg body{};
    body.nsMsgType = kUpdate;
    body.gid = wire(id);
    body.seqNum = seq.GetValue();
    sendTo(GetNS(), request(body, name, 16));
    return 0;
}

int NS::Delete(const char *name, GroupId id)
{
    checkRequest(name, id);
    if (NSrUs())
        return fDelete(name, id, gMyNodeId.nodeNum);
    NsDeleteMsg body{};
    body.nsMsgType = kDelete;
    body.gid = wire(id);
    sendTo(GetNS(), request(body, name, 14));
    return 0;
}

namespace {

// What an update or a delete of a group does while no name server is known.
void queueRequest(MGGroup *group, NsDeleteRQE *element)
{
    if (!gNS.inRecovery && !NS::CertainNsState(gNS.nsState))
        _traceStream << TRACE_WARNING << GRSV_HERE << "noNS & not inRecovery! nsState " << gNS.nsState << " group "
                     << group->getName() << endl;
    _traceStream << TRACE_FYI << GRSV_HERE << "Enqueueing for group " << group->getName() << endl;
    gNS.requestQ->Enqueue(element);
}

} // namespace

int NS::Update(MGGroup *group)
{
    HA_ASSERT(group != nullptr && group != nsGroup);
    // A leader whose broadcast layer has numbered nothing yet holds no number: its claim
    // is the first one, 0.
    const SequenceNum seq = group->highWaterMark.isAbsent() ? SequenceNum(0) : group->highWaterMark;
    if (!noNS)
        return Update(group->name.getText(), group->currentGroupToken, seq);
    queueRequest(group, new NsUpdateRQE(group->name.getText(), group->currentGroupToken, seq));
    return 0;
}

int NS::Delete(MGGroup *group)
{
    HA_ASSERT(group != nullptr && group != nsGroup);
    if (!noNS)
        return Delete(group->name.getText(), group->currentGroupToken);
    queueRequest(group, new NsDeleteRQE(group->name.getText(), group->currentGroupToken));
    return 0;
}

// ---- the queued requests --------------------------------------------------------------------

NsDeleteRQE::NsDeleteRQE(const char *name, GroupId id) : groupName(name), groupId(id) {}

NsDeleteRQE::~NsDeleteRQE() = default;

void NsDeleteRQE::Process()
{
    gNS.Delete(groupName.getText(), groupId);
    delete this;
}

void NsDeleteRQE::Trace()
{
    _traceStream << TRACE_FYI << GRSV_HERE << "NsDeleteRQE: group " << groupName << " gid " << groupId << endl;
}

NsUpdateRQE::NsUpdateRQE(const char *name, GroupId id, SequenceNum seq) : NsDeleteRQE(name, id), sequenceNumber(seq)
{
}

NsUpdateRQE::~NsUpdateRQE() = default;

void NsUpdateRQE::Process()
{
    gNS.Update(groupName.getText(), groupId, sequenceNumber);
    delete this;
}

void NsUpdateRQE::Trace()
{
    _traceStream << TRACE_FYI << GRSV_HERE << "NsUpdateRQE: group " << groupName << " gid " << groupId
                 << " seqNum " << sequenceNumber << endl;
}

// ---- the answers ----------------------------------------------------------------------------

NsLookupResponseCallBack::NsLookupResponseCallBack(ELookup type)
    : DelayedJob("NsLookupResponseCallBack", 0, 0, 1), lookupType(type)
{
}

NsLookupResponseCallBack::~NsLookupResponseCallBack() = default;

namespace {

// The meta group is still one of this daemon's: found again by the name it had, and
// compared by address only, never read, as it may have been freed since the answer was
// made.
bool live(const std::string &name, const MGGroup *group)
{
    return MGGroup::lookup(name.c_str()) == group;
}

} // namespace

void NsLookupResponseCallBack::main()
{
    if (!live(groupName, group)) {
        _traceStream << TRACE_WARNING << GRSV_HERE << "NsLookupResponseCallBack: the group no longer exists!  Ignoring."
                     << endl;
        return;
    }
    MGLookupCallback(group, theGL, rc);
}

void NsLookupResponseCallBack::trace()
{
    _traceStream << "NsLookupResponseCallBack";
}

void NsAnswerLookup(NodeNum node, const char *name, ELookup type, NodeNum gl, GroupId gid, bool ok)
{
    if (node == gMyNodeId.nodeNum) {
        MGGroup *group = MGGroup::lookup(name);
        HA_ASSERT(group != nullptr); // its lookup is outstanding until answered
        group->currentGroupToken = gid;
        auto *answer = new NsLookupResponseCallBack(type);
        answer->group = group;
        answer->groupName = name;
        answer->theGL = gl;
        answer->rc = ok ? 1 : 0;
        return;
    }
    NsLookupMsg body{};
    body.nsMsgType = kLookupResponse;
    body.lookupType = type;
    body.GL = gl;
    body.gid = wire(gid);
    body.rc = ok ? 1 : 0;
    sendTo(node, request(body, name, 32));
}

// ---- the request messages -------------------------------------------------------------------

void NS::NsIncoming(NodeNum source, const NsLookupMsg &msg, PBContainer *c)
{
    const char *name = NsMessageName(c); // the checks found its NUL inside the payload
    if (msg.nsMsgType == kLookupResponse) {
        if (noNS || NSrUs() || c->header().domain() != domainId || source != GetNS()) {
            ++droppedRequests;
            _traceStream << TRACE_WARNING << GRSV_HERE << " NsIncoming: Ignoring unexpected LookupResponse " << Escaped(name)
                         << " from node " << source << " nsState " << nsState << " domainId " << domainId
                         << " message's domain " << c->header().domain() << endl;
            return;
        }
        MGGroup *group = MGGroup::lookup(name);
        if (group == nullptr || group == nsGroup) {
            _traceStream << TRACE_WARNING << GRSV_HERE << " LookupResponse for group " << Escaped(name)
                         << ", but the group no longer exists!  Ignoring." << endl;
            return;
        }
        const GroupId gid = fromWire(msg.gid);
        newGroupIdWarning(name, gid, group->currentGroupToken);
        group->currentGroupToken = gid;
        MGLookupCallback(group, msg.GL, msg.rc != 0 ? 1 : 0);
        return;
    }
    if (dropUnlessNameServer("lookup", source, c, &msg))
        return;
    const ELookup type = static_cast<ELookup>(msg.lookupType);
    if (type != kProvider && type != kSubscriber) {
        // A peer's bytes: the table's entry points take only the two kinds.
        ++droppedRequests;
        _traceStream << TRACE_WARNING << GRSV_HERE << " NsIncoming: Ignoring a lookup of " << Escaped(name) << " of kind "
                     << type << " from node " << source << endl;
        return;
    }
    NodeNum gl = msg.GL;
    GroupId gid = fromWire(msg.gid);
    const std::string group(name); // the container is rewritten below
    const ELookupResult result = fLookup(group.c_str(), source, type, gl, gid);
    if (result == kQueued) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Lookup queued. group = " << Escaped(group.c_str()) << endl;
        return;
    }
    NsLookupMsg answer = msg;
    answer.nsMsgType = kLookupResponse;
    answer.rc = result == kOKReturnNow ? 1 : 0;
    answer.GL = result == kOKReturnNow ? gl : 0;
    answer.gid = wire(result == kOKReturnNow ? gid : GroupId());
    memcpy(c->PayloadAddr(), &answer, sizeof answer);
    *pbMessageTypeByte(c) = kSupplicantMessage;
    pbs_send(nsGroup, source, c);
}

void NS::NsIncoming(NodeNum source, const NsUpdateMsg &msg, PBContainer *c)
{
    if (dropUnlessNameServer("Update", source, c, nullptr))
        return;
    if (SequenceNum(msg.seqNum).isAbsent()) {
        ++droppedRequests; // no claim to compare: a sender never sends one
        _traceStream << TRACE_WARNING << GRSV_HERE << " NsIncoming: Ignoring an Update of " << Escaped(NsMessageName(c))
                     << " without a sequence number from node " << source << endl;
        return;
    }
    const int rc = fUpdate(NsMessageName(c), fromWire(msg.gid), source, SequenceNum(msg.seqNum));
    _traceStream << TRACE_FYI << GRSV_HERE << "Update of " << Escaped(NsMessageName(c)) << " from node " << source
                 << ": " << rc << endl;
}

void NS::NsIncoming(NodeNum source, const NsDeleteMsg &msg, PBContainer *c)
{
    if (dropUnlessNameServer("Delete", source, c, nullptr))
        return;
    const int rc = fDelete(NsMessageName(c), fromWire(msg.gid), source);
    _traceStream << TRACE_FYI << GRSV_HERE << "Delete of " << Escaped(NsMessageName(c)) << " from node " << source
                 << ": " << rc << endl;
}
