// Recorders of the broadcast layer's news, and of the name server's calls into the meta
// groups (a crashed node, a new domain, the lookups sent again), for the programs that run
// those without the meta-group protocols (the layer's unit tests, pbs_harness, the
// messages' and the runtime's tests): each call is recorded (grsv_standin_calls), in
// order, with the sender and number of an incoming message. Weak: a program that links the
// protocols (grsv_mg_proto: grsvd, gsd_harness, the protocols' tests) takes their real
// handlers instead.
#include <grsv_meta_group.h>
#include <grsv_mg_messages.h>
#include <grsv_ns.h>

#include <string>
#include <utility>

#include <grsv_standin_calls.h>

namespace {

void add(std::string text)
{
    if (grsv_standin_suffix != nullptr)
        text += grsv_standin_suffix();
    grsv_standin_calls().push_back(std::move(text));
    if (grsv_standin_news_hook != nullptr)
        grsv_standin_news_hook(grsv_standin_calls().back());
}

std::string nameOf(MGGroup *group)
{
    return group != nullptr ? group->getName().getText() : "";
}

} // namespace

__attribute__((weak)) void MGIncoming(MGGroup *group, unsigned short node, PBContainer *c)
{
    // The sender and the number: the order of delivery is what the layer's tests check.
    add("MGIncoming(" + nameOf(group) + ",node=" + std::to_string(node) +
        ",seq=" + std::to_string(c != nullptr ? c->header().sequenceNumber().GetValue() : 0) + ")");
}

__attribute__((weak)) void MGSent(MGGroup *group)
{
    add("MGSent(" + nameOf(group) + ")");
}

__attribute__((weak)) void MGAck(MGGroup *group)
{
    add("MGAck(" + nameOf(group) + ")");
}

__attribute__((weak)) void MGNack(MGGroup *group)
{
    add("MGNack(" + nameOf(group) + ")");
}

__attribute__((weak)) void MGRecovered(MGGroup *group)
{
    add("MGRecovered(" + nameOf(group) + ")");
}

__attribute__((weak)) void MGDealWithCrashedNode(NodeNum node)
{
    add("MGDealWithCrashedNode(" + std::to_string(node) + ")");
}

__attribute__((weak)) void MGChangeDomainId(const DomainId &oldId, const DomainId &newId)
{
    add("MGChangeDomainId(" + std::to_string(oldId.nodeNum) + "->" + std::to_string(newId.nodeNum) + ")");
}

__attribute__((weak)) void MGReissueNSLookup()
{
    add("MGReissueNSLookup");
}
