// Stand-ins of what the name server calls in its layers still to land: the dumps, the die
// broadcast and its handler. Each records its call in grsv_standin_calls
// ("BroadcastDieMessage") and traces it.
#include <grsv_ns.h>
#include <grsv_ns_messages.h>

#include <string>

#include <grsv_meta_group.h>
#include <grsv_standin_calls.h>

namespace {

void record(const std::string &what)
{
    grsv_standin_calls().push_back(what);
    _traceStream << TRACE_FYI << GRSV_HERE << "Name server stand-in: " << what.c_str() << endl;
}

} // namespace

void NS::BroadcastDieMessage()
{
    record("BroadcastDieMessage");
}

void NS::SendDumpStateMessage()
{
    record("SendDumpStateMessage");
}

void NS::NsIncoming(NodeNum source, const NsDumpStateV1Msg &, PBContainer *)
{
    record("NsIncoming(NsDumpStateV1Msg,node=" + std::to_string(source) + ")");
}

void NS::NsIncoming(NodeNum source, const NsDumpStateMsg &, PBContainer *)
{
    record("NsIncoming(NsDumpStateMsg,node=" + std::to_string(source) + ")");
}

void NS::NsIncoming(NodeNum source, const NsDieDomainDieMsgWithFFDC &, PBContainer *)
{
    record("NsIncoming(NsDieDomainDieMsg,node=" + std::to_string(source) + ")");
}

