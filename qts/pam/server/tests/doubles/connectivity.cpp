// Recording doubles of the connectivity handlers.
#include <tpsv_forward.h>

#include "doubles.h"

using tpsv_doubles::record;

void handle_node_connectivity(const GSid_t &from_id, const GSid_t &from_group, GSid_array &reachable)
{
    tpsv_doubles::Call c{"handle_node_connectivity", from_id, from_group, reachable.last_id, true};
    const auto *p = reinterpret_cast<const uint8_t *>(&reachable);
    c.bytes.assign(p, p + GSid_array_used_size(reachable));
    record(std::move(c));
}

void handle_group_connectivity(group_connections *body, int len, const GSid_t &from_group)
{
    record({"handle_group_connectivity", {}, from_group, len, body != nullptr});
}

void set_node_connections()
{
    record({"set_node_connections"});
}
