// One topology event per readable indication.
#include <pm_socket.h>

#include <grsv_topology_client.h>

void PMSocket::HandleInput()
{
    TraceBlock block(TRACE_BLOCK, "PMSocket::HandleInput");
    PMRun();
}
