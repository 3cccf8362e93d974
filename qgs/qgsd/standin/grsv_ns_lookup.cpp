// The stand-in outcomes of the name server's own broadcasts (sent, acknowledged, refused):
// recorded (grsv_standin_calls) and traced until the protocol driving lands. A file of its
// own: only what links the meta-group protocols calls it.
#include <grsv_ns.h>

#include <string>

#include <grsv_meta_group.h>
#include <grsv_standin_calls.h>
#include <grsv_trace.h>

namespace {

void record(const std::string &what)
{
    grsv_standin_calls().push_back(what);
    _traceStream << TRACE_FYI << GRSV_HERE << "Name server stand-in: " << what.c_str() << endl;
}

std::string nameOf(MGGroup *group)
{
    return group != nullptr ? group->getName().getText() : "";
}

} // namespace

void NS::Sent(MGGroup *group)
{
    record("NS::Sent(" + nameOf(group) + ")");
}

void NS::Ack(MGGroup *group)
{
    record("NS::Ack(" + nameOf(group) + ")");
}

void NS::Nack(MGGroup *group)
{
    record("NS::Nack(" + nameOf(group) + ")");
}
