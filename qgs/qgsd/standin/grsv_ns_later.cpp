// Stand-ins of what the name server calls in its layers still to land: the meta groups'
// reissued lookups and domain change. Each records its call in grsv_standin_calls
// ("MGReissueNSLookup") and traces it.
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

void MGChangeDomainId(const DomainId &oldId, const DomainId &newId)
{
    record("MGChangeDomainId(" + std::to_string(oldId.nodeNum) + "->" + std::to_string(newId.nodeNum) + ")");
}

void MGReissueNSLookup()
{
    record("MGReissueNSLookup");
}
