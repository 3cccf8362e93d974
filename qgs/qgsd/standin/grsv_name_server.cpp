// Stand-in of the name server: the topology client's news of nodes is recorded
// (grsv_standin_calls, "PMEvents(0: 1 2 3)") and traced.
#include <grsv_name_server.h>

#include <string>

#include <grsv_standin_calls.h>
#include <grsv_trace.h>

#include <pm_node_list.h>

NS gNS;

void NS::PMEvents(PMNodeList *nodes, EPMEvents kind)
{
    std::string what = "PMEvents(" + std::to_string(static_cast<int>(kind)) + ":";
    uint16_t n;
    if (nodes != nullptr)
        for (Boolean more = nodes->getFirstNode(n); more; more = nodes->getNextNode(n))
            what += " " + std::to_string(n);
    what += ")";
    grsv_standin_calls().push_back(what);
    _traceStream << TRACE_FYI << GRSV_HERE << "Name server stand-in: " << what.c_str() << endl;
}
