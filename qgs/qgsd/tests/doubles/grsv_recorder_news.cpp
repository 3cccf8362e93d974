// The recorders registered in the broadcast layer's and the topology client's listeners:
// each call becomes a line of grsv_recorded_calls, in order, the sender and number of an
// incoming message with it.
#include <grsv_recorder.h>

#include <string>
#include <utility>

#include <grsv_meta_group.h>
#include <grsv_topology_client.h>
#include <pbs.h>
#include <pm_node_list.h>

namespace {

void add(std::string text)
{
    if (grsv_recorder_suffix != nullptr)
        text += grsv_recorder_suffix();
    grsv_recorded_calls().push_back(std::move(text));
    if (grsv_recorder_news_hook != nullptr)
        grsv_recorder_news_hook(grsv_recorded_calls().back());
}

std::string nameOf(MGGroup *group)
{
    return group != nullptr ? group->getName().getText() : "";
}

std::string nodeOf(MGNodeInfo *node)
{
    return std::to_string(node != nullptr ? node->nodeNum : -1);
}

// What the topology client's slots held before the recorders, told after them.
PMListener before;

} // namespace

void grsv_record_broadcast_news()
{
    PBListener &l = pbs_listener();
    // The sender and the number: the order of delivery is what the layer's tests check.
    l.incoming = [](MGGroup *group, unsigned short node, PBContainer *c) {
        add("MGIncoming(" + nameOf(group) + ",node=" + std::to_string(node) +
            ",seq=" + std::to_string(c != nullptr ? c->header().sequenceNumber().GetValue() : 0) + ")");
    };
    l.sent = [](MGGroup *group) { add("MGSent(" + nameOf(group) + ")"); };
    l.ack = [](MGGroup *group) { add("MGAck(" + nameOf(group) + ")"); };
    l.nack = [](MGGroup *group) { add("MGNack(" + nameOf(group) + ")"); };
    l.recovered = [](MGGroup *group) { add("MGRecovered(" + nameOf(group) + ")"); };
    // The name server's judgements are recorded without the hooks, as the name server's
    // own record of them was.
    l.nodeIsQuelm = [](MGGroup *, MGNodeInfo *node) { grsv_recorded_calls().push_back("NodeIsQuelm(" + nodeOf(node) + ")"); };
    l.nodeIsaPotatoe = [](MGGroup *, MGNodeInfo *node) {
        grsv_recorded_calls().push_back("NodeIsaPotatoe(" + nodeOf(node) + ")");
    };
}

void grsv_record_topology_news()
{
    PMListener &l = pm_listener();
    before = l;
    l.nodeEvents = [](PMNodeList &nodes, EPMEvents event) {
        std::string what = "PMEvents(" + std::to_string(static_cast<int>(event)) + ":";
        uint16_t n;
        for (Boolean more = nodes.getFirstNode(n); more; more = nodes.getNextNode(n))
            what += " " + std::to_string(n);
        grsv_recorded_calls().push_back(what + ")");
        if (before.nodeEvents != nullptr)
            before.nodeEvents(nodes, event);
    };
    l.deathSimulationOver = [] {
        grsv_recorded_calls().push_back("PrepareForSupplicants");
        if (before.deathSimulationOver != nullptr)
            before.deathSimulationOver();
    };
}
