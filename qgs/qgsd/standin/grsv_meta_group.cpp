// Stand-in of the meta groups' transport half: the broadcast layer's news of a meta
// group is only recorded (grsv_standin_calls) until the layer's callbacks land.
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

void record(const char *what, MGGroup *group)
{
    add(std::string(what) + "(" + (group != nullptr ? group->getName().getText() : "") + ")");
}

} // namespace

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
