// The check of a resource handle a client gives: its class must be one the class
// database knows and, in management domain scope, its node one of the domain.
#include "resmond_stream.h"

#include "resmond_blocks.h"
#include "resmond_handlers.h"

namespace {

constexpr int kBadHandle = 0x3002C;
constexpr int kMessageBadHandle = 93; // 2610-350
constexpr uint16_t kHighestClassId = 0x1FFF;

} // namespace

int check_resource_handle(const zt_resource_handle_t *handle, uint16_t *class_id, rsm_ced **ced,
                          const rsm_ctb *command)
{
    const uint16_t id = static_cast<uint16_t>(handle->header & kHighestClassId);
    *class_id = id;
    bool ok = resmond_handlers.cdb.class_exists != nullptr && resmond_handlers.cdb.class_exists(id) != 0;
    if (ok && command != nullptr && (command->trk_flags & TRK_SCOPE_DM)) {
        const uint64_t node = static_cast<uint64_t>(handle->id.id1) << 32 | handle->id.id2;
        ok = resmond_handlers.cdb.node_id_known != nullptr && resmond_handlers.cdb.node_id_known(node) != 0;
    }
    if (ok)
        return 0;
    if (ced != nullptr && resmond_handlers.client.mcp_make_ced != nullptr)
        *ced = resmond_handlers.client.mcp_make_ced(command, kMessageBadHandle);
    return kBadHandle;
}
