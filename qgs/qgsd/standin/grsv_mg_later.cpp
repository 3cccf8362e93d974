// Stand-ins of the meta groups' later protocols that this layer already calls: each call
// is traced and recorded (grsv_standin_calls) until the delete protocol lands.
#include <grsv_mg_messages.h>

#include <string>

#include <grsv_standin_calls.h>
#include <grsv_trace.h>

void MGDealWithCrashedNode(NodeNum node)
{
    const std::string text = "MGDealWithCrashedNode(" + std::to_string(node) + ")";
    _traceStream << TRACE_FYI << GRSV_HERE << text.c_str() << endl;
    grsv_standin_calls().push_back(text);
}
