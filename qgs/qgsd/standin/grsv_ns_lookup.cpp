// The stand-in name server's answers to the meta groups: a lookup is answered at the next
// dispatcher pass from QGSD_STANDIN_LOOKUP (read here only, alike on every node, so every
// daemon agrees on a group's id and leader); updates and deletes are recorded (grsv_standin_calls); what it receives is the
// name server's own (ns/ns_messages.cpp). A file of its own: only what
// links the meta-group protocols calls it.
#include <grsv_ns.h>

#include <stdlib.h>

#include <string>

#include <grsv_meta_group.h>
#include <grsv_mg_protocols.h>
#include <grsv_standin_calls.h>
#include <grsv_trace.h>

#include <pbs_container.h>

namespace {

void record(const std::string &what)
{
    grsv_standin_calls().push_back(what);
    _traceStream << TRACE_FYI << GRSV_HERE << "Name server stand-in: " << what.c_str() << endl;
}

bool number(const std::string &text, unsigned long &value)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = strtoul(text.c_str(), nullptr, 10);
    return value < 0xFFFF;
}

// "NAME=N.I@L" of the list for name: the id and the leader. False when the name is not
// listed; a malformed entry is traced and passed over.
bool find(const std::string &name, GroupId &id, NodeNum &leader)
{
    const char *env = getenv("QGSD_STANDIN_LOOKUP");
    const std::string list = env != nullptr ? env : "";
    for (size_t at = 0; at <= list.size();) {
        size_t end = list.find(',', at);
        if (end == std::string::npos)
            end = list.size();
        const std::string entry = list.substr(at, end - at);
        at = end + 1;
        const size_t eq = entry.find('='), dot = entry.find('.', eq), atSign = entry.find('@', dot);
        if (eq == std::string::npos || entry.substr(0, eq) != name)
            continue;
        unsigned long num = 0, inc = 0, gl = 0;
        if (dot == std::string::npos || atSign == std::string::npos || !number(entry.substr(eq + 1, dot - eq - 1), num) ||
            !number(entry.substr(dot + 1, atSign - dot - 1), inc) || !number(entry.substr(atSign + 1), gl) ||
            num == kNsGroupNum) {
            _traceStream << TRACE_ERROR << GRSV_HERE << "QGSD_STANDIN_LOOKUP: malformed entry " << entry.c_str() << endl;
            continue;
        }
        id.groupNum = static_cast<GroupNum>(num);
        id.groupIncarnation = static_cast<unsigned short>(inc);
        leader = static_cast<NodeNum>(gl);
        return true;
    }
    return false;
}

// The answer, at the next pass; listed in its meta group, so it dies with it. A leader
// that is not up in the domain is named a second later: the answer makes the meta group
// look again, and an answer due at once would have the dispatcher's pass never end.
class NSLookupAnswer : public MGDelayedCallback {
public:
    NSLookupAnswer(MGGroup *g, unsigned long seconds) : MGDelayedCallback(g, "NSLookupAnswer", seconds) { list(); }
    void main() override
    {
        unlist();
        GroupId id;
        NodeNum leader = 0;
        if (!find(group->name.getText(), id, leader)) {
            MGLookupCallback(group, 0, 0);
            return;
        }
        group->currentGroupToken = id;
        MGLookupCallback(group, leader, 1);
    }
};

std::string nameOf(MGGroup *group)
{
    return group != nullptr ? group->getName().getText() : "";
}

} // namespace

int NS::Lookup(MGGroup *group, ELookup lookup)
{
    record("NSLookup(" + nameOf(group) + "," + std::to_string(static_cast<int>(lookup)) + ")");
    GroupId id;
    NodeNum leader = 0;
    const bool named = group != nullptr && find(group->name.getText(), id, leader);
    new NSLookupAnswer(group, named && MGGroupsInNode::lookup(kNsGroupNum, leader, kOmitFailedNodes) == nullptr ? 1 : 0);
    return 0;
}

int NS::Update(MGGroup *group, SequenceNum seq)
{
    record("NSUpdate(" + nameOf(group) + ",seq=" + std::to_string(seq.GetValue()) + ")");
    return 0;
}

int NS::Delete(MGGroup *group)
{
    record("NSDelete(" + nameOf(group) + ")");
    return 0;
}
