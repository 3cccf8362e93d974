// Recorders of the broadcast layer's news for the programs that test the layer without
// the meta-group protocols (the layer's unit tests, pbs_harness, the runtime's tests):
// each call is recorded (grsv_standin_calls), in order, with the sender and number of an
// incoming message. Weak: a program that links the protocols (grsv_mg_proto: grsvd,
// gsd_harness, the protocols' tests) takes their real handlers instead.
#include <grsv_meta_group.h>

#include <string>
#include <utility>

#include <grsv_standin_calls.h>

namespace {

void add(std::string text)
{
    if (grsv_standin_suffix != nullptr)
        text += grsv_standin_suffix();
    grsv_standin_calls().push_back(std::move(text));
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
