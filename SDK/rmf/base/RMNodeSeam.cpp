// The node the framework sees (rmf_node_seam.h): the system's, or one put in place by
// the fuzz target or a test.
#include "rmf_node_seam.h"

#include <atomic>

#include <cu_rsrc_ids.h>

namespace rmfi {

namespace {
std::atomic<const NodeSeam *> current{nullptr};
std::atomic<zt_uint32_t> counter{0};
} // namespace

void setNodeSeam(const NodeSeam *seam)
{
    current = seam;
}

const NodeSeam *nodeSeam()
{
    return current;
}

std::string systemPath(const std::string &path)
{
    const NodeSeam *s = current;
    return s && s->root ? std::string(s->root) + path : path;
}

int newResourceIds(zt_uint64_t node, zt_resource_id_t *ids, zt_uint32_t count)
{
    if (!current)
        return cu_gen_rsrc_ids_for_specified_node_1(node, ids, count);
    for (zt_uint32_t i = 0; i < count; ++i) {
        const zt_uint32_t n = ++counter;
        ids[i] = zt_resource_id_t{static_cast<zt_uint32_t>(node >> 32), static_cast<zt_uint32_t>(node), 0x5eed, n};
    }
    return 0;
}

} // namespace rmfi
