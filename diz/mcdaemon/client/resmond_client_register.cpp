// The client area's handlers in the base's table: the sockets made at start and by the
// controller's requests, the response queue's writer and finisher, the error data of the
// base's handle check, the security thread's start and the long status's lines.
#include "resmond_client.h"
#include "resmond_handlers.h"

namespace {

rsm_ced *ced_for_command(const rsm_ctb *command, int message)
{
    return mcp_make_ced(command != nullptr ? command->trk_msg_locale : nullptr, message, "");
}

int remote_connections() { return remote_client_count; }

} // namespace

void resmond_register_client()
{
    rsm_register_client({cci_make_Unix_server, cci_make_Internet_server, cci_rm_Internet_server, cci_send_rsp,
                         mcp_complete_response_queue, ced_for_command, dsec_enable_security, cci_status_connections,
                         remote_connections});
}
