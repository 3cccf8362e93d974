// Until the distributed DIZ table upkeep is built the class schedules nothing.
#include "ManagementServerRccp.h"

namespace nylagent {

void ManagementServerRccp::SetDDIZTable2AllManagementServerResources()
{
    rmsk::traceText(1, "DDIZ table upkeep not available in this build");
}

void ManagementServerRccp::scheduleDDIZInfoDelete(zt_uint64_t)
{
    rmsk::traceText(1, "DDIZ table upkeep not available in this build");
}

} // namespace nylagent
