// Stand-in of the meta groups: a list of every group, each with its own list of nodes.
#include <grsv_meta_group.h>

#include <string>
#include <utility>
#include <vector>

#include <grsv_standin_calls.h>
#include <grsv_trace.h>

namespace {

std::vector<MGGroup *> &groups()
{
    static std::vector<MGGroup *> all;
    return all;
}
size_t groupWalk = 0;

const char *status_name(ENsNodeStatus s)
{
    switch (s) {
    case kUp:
        return "kUp";
    case kPresumedDown:
        return "kPresumedDown";
    case kUnDown:
        return "kUnDown";
    case kPotatoe:
        return "kPotatoe";
    }
    return "Undefined ENsNodeStatus";
}

bool counts_in_ns_group(const MGNodeInfo *n)
{
    return n->nodeStatus == kUp || n->nodeStatus == kUnDown;
}

void add(std::string text)
{
    if (grsv_standin_suffix != nullptr)
        text += grsv_standin_suffix();
    grsv_standin_calls().push_back(std::move(text));
}

void record(const char *what, MGGroup *group)
{
    add(std::string(what) + "(" + (group != nullptr ? group->getName().getText() : "") + ")");
}

} // namespace

TraceStream &operator<<(TraceStream &ts, const MGNodeInfo *n)
{
    if (n == nullptr)
        return ts << "nil";
    ts << static_cast<const NodeId &>(*n);
    return ts;
}

MGGroup::MGGroup(const char *groupName, GroupNum number) : name(groupName)
{
    currentGroupToken.groupNum = number;
    groups().push_back(this);
}

MGGroup::~MGGroup()
{
    std::vector<MGGroup *> &all = groups();
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i] == this) {
            all.erase(all.begin() + static_cast<long>(i));
            break;
        }
    while (!nodeInfoList.isEmpty()) {
        auto *n = static_cast<MGNodeInfo *>(nodeInfoList.firstElement());
        nodeInfoList.removeFirst();
        delete n;
    }
}

MGNodeInfo *MGGroup::AddNode(NodeNum n, NodeIncarnation inc)
{
    auto *node = new MGNodeInfo(n, inc);
    nodeInfoList.addAsLast(node);
    return node;
}

MGNodeInfo *MGGroup::walkFrom(bool first)
{
    Boolean on = first ? nodeInfoList.setToFirst(walk) : (walk.isValid() ? nodeInfoList.setToNext(walk) : gkFALSE);
    while (on) {
        auto *n = static_cast<MGNodeInfo *>(nodeInfoList.elementAt(walk));
        if (!isNSGroup() || counts_in_ns_group(n))
            return n;
        on = nodeInfoList.setToNext(walk);
    }
    return nullptr;
}

MGNodeInfo *MGGroup::groupGL()
{
    EqualitySequence::Cursor c;
    for (Boolean on = nodeInfoList.setToFirst(c); on; on = nodeInfoList.setToNext(c)) {
        auto *n = static_cast<MGNodeInfo *>(nodeInfoList.elementAt(c));
        if (!isNSGroup() || counts_in_ns_group(n))
            return n;
    }
    return nullptr;
}

MGNodeInfo *MGGroup::initIterationMGNodeInfoList()
{
    return walkFrom(true);
}

MGNodeInfo *MGGroup::iterateNextMGNodeInfoList()
{
    return walkFrom(false);
}

MGGroup *MGGroup::initIteration()
{
    groupWalk = 0;
    return iterateNext();
}

MGGroup *MGGroup::iterateNext()
{
    return groupWalk < groups().size() ? groups()[groupWalk++] : nullptr;
}

void MGGroup::DisplayAll()
{
    _traceStream << TRACE_FYI << GRSV_HERE << "Meta groups: " << static_cast<int>(groups().size()) << endl;
    for (MGGroup *g : groups()) {
        _traceStream << TRACE_FYI << GRSV_HERE << "MGGroup[" << g->name << "] " << g->currentGroupToken
                     << " lookup type [" << static_cast<int>(g->lookupType) << "] nodes ["
                     << g->nodeInfoList.numberOfElements() << "]:";
        EqualitySequence::Cursor c;
        for (Boolean on = g->nodeInfoList.setToFirst(c); on; on = g->nodeInfoList.setToNext(c)) {
            auto *n = static_cast<MGNodeInfo *>(g->nodeInfoList.elementAt(c));
            _traceStream << " " << n;
            if (g->isNSGroup())
                _traceStream << "(" << status_name(n->nodeStatus) << ")";
        }
        _traceStream << endl;
    }
}

MGNodeInfo *MGGroupsInNode::lookup(GroupNum group, NodeNum node, EMGLookupType type)
{
    if (node >= 4096)
        return nullptr;
    for (MGGroup *g : groups()) {
        if (g->currentGroupToken.groupNum != group)
            continue;
        EqualitySequence::Cursor c;
        for (Boolean on = g->nodeInfoList.setToFirst(c); on; on = g->nodeInfoList.setToNext(c)) {
            auto *n = static_cast<MGNodeInfo *>(g->nodeInfoList.elementAt(c));
            if (n->nodeNum != node)
                continue;
            if (type == kOmitFailedNodes && !counts_in_ns_group(n))
                return nullptr;
            return n;
        }
    }
    return nullptr;
}

void MGIncoming(MGGroup *group, unsigned short node, PBContainer *c)
{
    // The sender and the number: the order of delivery is what the layer's tests check.
    add("MGIncoming(" + std::string(group != nullptr ? group->getName().getText() : "") + ",node=" +
        std::to_string(node) + ",seq=" + std::to_string(c != nullptr ? c->header().sequenceNumber().GetValue() : 0) +
        ")");
}

void MGSent(MGGroup *group)
{
    record("MGSent", group);
}

void MGAck(MGGroup *group)
{
    record("MGAck", group);
}

void MGNack(MGGroup *group)
{
    record("MGNack", group);
}

void MGRecovered(MGGroup *group)
{
    record("MGRecovered", group);
}
